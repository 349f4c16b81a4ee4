#include "ThreadSeams.h"

#include <QSemaphore>
#include <QThread>
#include <atomic>
#include <chrono>
#include <memory>

uint32_t SystemClock::Tick() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

void SystemClock::Sleep(uint32_t ms) {
    QThread::msleep(ms);
}

namespace {

// One call in flight. Whoever moves it out of Queued first decides: the user-interface thread
// runs it, or the waiting thread withdraws it.
struct Call {
    enum State { Queued, Running, Withdrawn };
    std::atomic<int> state{Queued};
    std::function<void()> fn;
    QSemaphore done;
};

} // namespace

void UiHandoff::RunOnUi(const std::function<void()>& fn) {
    if (!target_ || QThread::currentThread() == target_->thread()) {
        fn();
        return;
    }
    if (cancelled_ && cancelled_())
        return;
    auto call = std::make_shared<Call>();
    call->fn = fn;
    QMetaObject::invokeMethod(
        target_,
        [call] {
            int queued = Call::Queued;
            if (!call->state.compare_exchange_strong(queued, Call::Running))
                return;
            call->fn();
            call->done.release();
        },
        Qt::QueuedConnection);
    for (;;) {
        if (call->done.tryAcquire(1, 10))
            return;
        if (cancelled_ && cancelled_()) {
            int queued = Call::Queued;
            if (call->state.compare_exchange_strong(queued, Call::Withdrawn))
                return;
            call->done.acquire(); // already running: it finishes on its own
            return;
        }
    }
}
