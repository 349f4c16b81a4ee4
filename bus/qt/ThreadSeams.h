#pragma once
// The polling thread's clock and its hand-off to the user-interface thread.
#include "bus/Seams.h"

#include <QObject>
#include <functional>

// Milliseconds of the system's steady clock (since boot on Linux), wrapping at 32 bits like the
// system tick count. Starting from boot, not from the thread, makes the first cycle's
// state request fall due.
class SystemClock : public velunor::IClock {
public:
    uint32_t Tick() override;
    void Sleep(uint32_t ms) override;
};

// Runs a routine on the thread of target (the user-interface thread) and waits for it. The wait
// is given up when cancelled() turns true before the routine has begun, so a user-interface
// thread that is itself waiting for the polling thread to end can never deadlock with it.
class UiHandoff : public velunor::IUiHandoff {
public:
    void SetTarget(QObject* target) { target_ = target; }
    void SetCancel(std::function<bool()> cancelled) { cancelled_ = std::move(cancelled); }
    void RunOnUi(const std::function<void()>& fn) override;

private:
    QObject* target_ = nullptr;
    std::function<bool()> cancelled_;
};
