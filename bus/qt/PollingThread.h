#pragma once
// The polling thread: owns its serial port and talks to the bus controller in a fixed rhythm,
// handing everything that touches windows or the device state table to the user-interface
// thread.
#include "ThreadSeams.h"
#include "bus/BusEngine.h"
#include "bus/PortSettings.h"
#include "bus/Session.h"

#include <QMutex>
#include <QString>
#include <QThread>
#include <atomic>
#include <functional>

class SerialPort;
class TraceFile;

namespace velunor {
class Transfer;
}

namespace detail {
// Built before the engine, which keeps references to them.
struct PollingSeams {
    SystemClock Clock;
    UiHandoff Handoff;
};
} // namespace detail

class PollingThread : public QThread, private detail::PollingSeams, public velunor::BusEngine {
    Q_OBJECT
public:
    // Copies BaudRate, DataBits, StopBits and Port from lineSettings (later changes do not reach
    // the thread) and starts at once; replies are stored into table and sectionMasks. Every
    // read and write on the port goes to trace (none: null), which must outlive the thread.
    // Error sink and device panel may be set right after: the engine reaches them only on the
    // user-interface thread.
    PollingThread(const velunor::SerialPortSettings& lineSettings, velunor::StateTable& table,
                  velunor::SectionMaskBytes& sectionMasks, TraceFile* trace,
                  QObject* parent = nullptr);
    // The same with the session's line settings, table and masks; once the run has ended the
    // session no longer counts it as its running thread.
    PollingThread(velunor::Session& session, TraceFile* trace, QObject* parent = nullptr);
    // Requests the stop and waits for the current cycle to end.
    ~PollingThread() override;

    // Also receives the port error's message when the thread ends on a port failure.

    // Requests the stop and waits at most ms for the run to end, serving hand-offs meanwhile.
    // True when the thread has ended.
    bool StopAndWait(int ms);

    bool IsAlive() const { return isRunning(); }
    // The port settings the thread works with.
    const velunor::SerialPortSettings& PortSettings() const { return settings_; }
    // The message of the port error that ended the thread; empty otherwise.
    QString PortError() const;

    // Work that needs the line to itself (a whole site read or written). It runs on this thread,
    // on its open port, between two polling cycles; polling resumes once it returns, so the port
    // never has a second opener. Line failures thrown by it end the thread like a failing cycle.
    using LineJob = std::function<void(velunor::Transfer& line)>;
    // Queues job; false when the thread has ended or is stopping, or a job is queued or running.
    bool RunOnLine(LineJob job);
    // A job is queued or running: the polling cycles are paused.
    bool LineBusy() const { return lineBusy_.load(std::memory_order_acquire); }

signals:
    // From the polling thread, when a port failure has ended the run (finished() follows).
    void PortFailed(const QString& message);
    // From the polling thread, around a job given to RunOnLine.
    void LineJobStarted();
    void LineJobFinished();

protected:
    void run() override;

private:
    PollingThread(const velunor::SerialPortSettings& lineSettings, velunor::StateTable& table,
                  velunor::SectionMaskBytes& sectionMasks, velunor::Session* session,
                  TraceFile* trace, QObject* parent);

    void RunLineJob(velunor::ILine& line, velunor::ILog& log);

    velunor::SerialPortSettings settings_;
    TraceFile* const trace_;
    QMutex jobMutex_;
    LineJob lineJob_;
    std::atomic<bool> lineBusy_{false};
    mutable QMutex errorMutex_;
    QString portError_;
};

// What the configurator's session makes its polling threads with; trace (or null) is handed to
// each of them and must outlive the session.
velunor::Session::EngineFactory PollingThreadFactory(TraceFile* trace);
