#pragma once
// What one run of the configurator works on: the device state table, the copy taken for a relay
// or section save, the section masks, the line settings and the engine of the polling thread.
// Touched only on the user-interface thread; the polling thread gets the table by reference
// and reaches it through its blocking hand-off.
#include "DeviceStateTable.h"
#include "PortSettings.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

namespace velunor {

class BusEngine;

class Session {
public:
    // Makes and starts the engine of a new polling thread over this session's table, masks and
    // line settings. Supplied by the program's start-up, which knows the thread and port types.
    using EngineFactory = std::function<std::unique_ptr<BusEngine>(Session&)>;

    Session();
    explicit Session(EngineFactory makeEngine);
    // The engine goes first: its thread may still hand work to this table.
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Entry 0 the controller, entry n device n or, while device n is shown, its working copy.
    StateTable DeviceStateTable;
    // Copy of the table taken when a relay or section assignment is saved.
    StateTable ConfigSnapshot;
    // The four 32-bit loop masks of sections 1..4, least significant byte first.
    SectionMaskBytes SectionMasks{};
    // Line settings only; a polling thread copies them when it is made.
    SerialPortSettings LineSettings;

    // The engine of the running polling thread: null until polling starts, and again once the
    // thread has ended (a port failure), so that the next start makes a new one.
    BusEngine* RunningEngine() const { return running_; }
    // The same slot, for a window that keeps a reference to it rather than asking each time.
    BusEngine* const& PollingThreadSlot() const { return running_; }
    // The engine last made, kept after its thread has ended until it is replaced or released.
    BusEngine* Engine() const { return engine_.get(); }

    // Releases any earlier engine and makes a new one; null without a factory.
    BusEngine* StartPolling();
    // The engine's thread has ended: it is no longer the running one. Stale calls are ignored.
    void PollingEnded(const BusEngine* engine);
    // Destroys the engine, whose destructor stops its thread.
    void ReleaseEngine();

private:
    EngineFactory makeEngine_;
    std::unique_ptr<BusEngine> engine_;
    BusEngine* running_ = nullptr;
};

} // namespace velunor
