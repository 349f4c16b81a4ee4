/*
 * Owns the engine made by the factory. A separate running pointer is cleared when the thread ends,
 * so Engine and RunningEngine can differ.
 */
#include "Session.h"

#include "BusEngine.h"

namespace velunor {

Session::Session() = default;

Session::Session(EngineFactory makeEngine) : makeEngine_(std::move(makeEngine)) {}

Session::~Session() {
    ReleaseEngine();
}

BusEngine* Session::StartPolling() {
    ReleaseEngine();
    if (!makeEngine_)
        return nullptr;
    engine_ = makeEngine_(*this);
    running_ = engine_.get();
    return running_;
}

void Session::PollingEnded(const BusEngine* engine) {
    // The identity check means a late call from a replaced engine cannot clear the new one.
    if (engine && running_ == engine)
        running_ = nullptr;
}

void Session::ReleaseEngine() {
    running_ = nullptr;
    engine_.reset();
}

} // namespace velunor
