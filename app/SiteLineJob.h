#pragma once
// One whole-site job on the line: handed to whoever owns the port (the polling thread), with its
// progress coming back to the window as queued signals and the operator's "Отмена" reaching it
// through an atomic flag that the job asks between requests.
#include "bus/qt/PollingThread.h"
#include "installation/InstallationJobs.h"

#include <QObject>
#include <atomic>
#include <functional>

// Runs a job on the line's owner's thread; false when the line is not free (nothing runs then).
using LineRunner = std::function<bool(PollingThread::LineJob job)>;

// The polling thread as a runner.
LineRunner PollingThreadRunner(PollingThread& thread);

class SiteLineJob : public QObject, public CompareObserver {
    Q_OBJECT
public:
    explicit SiteLineJob(QObject* parent = nullptr);

    // Hands work to runner. Ended follows once it has run (or the owner gave it up: Abandon).
    // False when the runner refused it or a job of this object still runs.
    bool Start(const LineRunner& runner, std::function<void(velunor::Transfer&)> work);
    // The line's owner is gone (its thread ended): a job not yet done never will be.
    void Abandon();
    // Asks the job to stop after the current request. Any thread.
    void Cancel() { cancel_.store(true, std::memory_order_release); }
    bool CancelRequested() const { return cancel_.load(std::memory_order_acquire); }
    bool Running() const { return running_; }
    // A further reason to stop, asked on the job's thread (the program is closing).
    void SetStopping(std::function<bool()> stopping) { stopping_ = std::move(stopping); }

    // JobObserver, on the job's thread.
    void DeviceStarted(int index, int count, int device) override;
    void BytesDone(std::size_t done, std::size_t total) override;
    bool StopRequested() override;

signals:
    void DeviceBegun(int index, int count, int device);
    void BytesMoved(qulonglong done, qulonglong total);
    // ran: the work ran to its end; false when it never ran.
    void Ended(bool ran);
    // True from Start, false once Ended is told.
    void RunningChanged(bool running);

    // From the job's thread; a queued connection turns it into Ended on this object's thread.
    void WorkDone();

private:
    void Finish(bool ran);

    std::atomic<bool> cancel_{false};
    std::function<bool()> stopping_;
    bool running_ = false;
};
