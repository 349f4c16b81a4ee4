/*
 * Start hands the wrapped work to the runner. A guard in the wrapper emits WorkDone on the job's
 * thread once the work returns or throws. A queued connection turns that signal into Finish(true)
 * on this object's thread. Abandon finishes the job with false instead. Because running_ guards
 * Finish, Ended is emitted at most once per job. The observer methods forward progress as signals,
 * and StopRequested combines the cancel flag with the optional stopping check.
 */
#include "SiteLineJob.h"

LineRunner PollingThreadRunner(PollingThread& thread) {
    // The runner holds the thread by reference, so it must not outlive it.
    return [&thread](PollingThread::LineJob job) { return thread.RunOnLine(std::move(job)); };
}

SiteLineJob::SiteLineJob(QObject* parent) : QObject(parent) {
    // Emitted on the job's thread, received here: always queued.
    connect(
        this, &SiteLineJob::WorkDone, this, [this] { Finish(true); }, Qt::QueuedConnection);
}

bool SiteLineJob::Start(const LineRunner& runner, std::function<void(velunor::Transfer&)> work) {
    if (running_ || !runner)
        return false;
    // The flag is cleared before the work is handed over, so an earlier job's cancel cannot stop
    // this one.
    cancel_.store(false, std::memory_order_release);
    const bool taken = runner([this, work = std::move(work)](velunor::Transfer& line) {
        // Told even when a line failure passes through the work.
        struct Done {
            SiteLineJob* job;
            ~Done() { emit job->WorkDone(); }
        } done{this};
        work(line);
    });
    if (!taken)
        return false;
    // Setting running_ after the runner returns is enough: WorkDone is queued, so Finish runs
    // later on this thread and sees it set.
    running_ = true;
    emit RunningChanged(true);
    return true;
}

void SiteLineJob::Abandon() {
    Finish(false);
}

void SiteLineJob::Finish(bool ran) {
    // A second finish is ignored, for example Abandon after WorkDone.
    if (!running_)
        return;
    running_ = false;
    emit RunningChanged(false);
    emit Ended(ran);
}

void SiteLineJob::DeviceStarted(int index, int count, int device) {
    emit DeviceBegun(index, count, device);
}

void SiteLineJob::BytesDone(std::size_t done, std::size_t total) {
    emit BytesMoved(done, total);
}

bool SiteLineJob::StopRequested() {
    return CancelRequested() || (stopping_ && stopping_());
}
