#include "PollingThread.h"

#include "DebugLog.h"
#include "SerialPort.h"
#include "TraceLine.h"
#include "bus/Transfer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMutexLocker>

PollingThread::PollingThread(const velunor::SerialPortSettings& lineSettings,
                             velunor::StateTable& table, velunor::SectionMaskBytes& sectionMasks,
                             TraceFile* trace, QObject* parent)
    : PollingThread(lineSettings, table, sectionMasks, nullptr, trace, parent) {}

PollingThread::PollingThread(velunor::Session& session, TraceFile* trace, QObject* parent)
    : PollingThread(session.LineSettings, session.DeviceStateTable, session.SectionMasks, &session,
                    trace, parent) {}

PollingThread::PollingThread(const velunor::SerialPortSettings& lineSettings,
                             velunor::StateTable& table, velunor::SectionMaskBytes& sectionMasks,
                             velunor::Session* session, TraceFile* trace, QObject* parent)
    : QThread(parent), BusEngine(Clock, Handoff, table, sectionMasks), trace_(trace) {
    settings_.BaudRate = lineSettings.BaudRate;
    settings_.DataBits = lineSettings.DataBits;
    settings_.StopBits = lineSettings.StopBits;
    settings_.Port = lineSettings.Port;

    Handoff.SetTarget(this);
    // Nothing is handed to a user-interface thread that may itself be waiting for the stop.
    Handoff.SetCancel([this] { return StopRequested(); });
    // The session's running thread must not outlive the run; connected before the start, so
    // that even a port failing at once is seen.
    if (session)
        connect(this, &QThread::finished, this, [this, session] { session->PollingEnded(this); });
    start();
}

PollingThread::~PollingThread() {
    RequestStop();
    requestInterruption();
    // Hand-offs are withdrawn and queued messages left once the stop is requested, so this
    // ends within one request and its reply window.
    wait();
}

bool PollingThread::StopAndWait(int ms) {
    RequestStop();
    requestInterruption();
    const QDeadlineTimer deadline(ms);
    while (!wait(10)) {
        QCoreApplication::processEvents();
        if (deadline.hasExpired())
            return false;
    }
    return true;
}

bool PollingThread::RunOnLine(LineJob job) {
    if (!job || !isRunning() || StopRequested())
        return false;
    QMutexLocker lock(&jobMutex_);
    if (lineBusy_.load(std::memory_order_acquire))
        return false;
    lineJob_ = std::move(job);
    lineBusy_.store(true, std::memory_order_release);
    return true;
}

void PollingThread::RunLineJob(velunor::ILine& line, velunor::ILog& log) {
    LineJob job;
    {
        QMutexLocker lock(&jobMutex_);
        job = std::move(lineJob_);
        lineJob_ = nullptr;
    }
    // Cleared however the job ends, a line failure included, so the windows are never left
    // waiting for a job that is gone.
    struct Done {
        PollingThread* thread;
        ~Done() {
            thread->lineBusy_.store(false, std::memory_order_release);
            emit thread->LineJobFinished();
        }
    };
    emit LineJobStarted();
    const Done done{this};
    velunor::Transfer transfer(line, Clock, velunor::TransferOptions{.Log = &log});
    job(transfer);
}

QString PollingThread::PortError() const {
    QMutexLocker lock(&errorMutex_);
    return portError_;
}

void PollingThread::run() {
    // Created here so that it lives on this thread.
    SerialPort port;
    port.BaudRate = settings_.BaudRate;
    port.DataBits = settings_.DataBits;
    port.StopBits = settings_.StopBits;
    port.Port = settings_.Port;
    // A stop need not wait for a network server that does not answer.
    port.GiveUpWaiting = [this] { return StopRequested(); };
    TraceLine traced(port, trace_); // passes bytes straight through unless --trace was given
    SetLine(&traced);
    EngineLog log; // velunor.engine, off unless switched on
    SetLog(&log);

    QString failure;
    try {
        port.Close();
        port.Open();
        if (port.Connected()) // else the stop came while it was connecting
            do {
                RunCycle();
                if (lineBusy_.load(std::memory_order_acquire) && !StopRequested())
                    RunLineJob(traced, log);
            } while (!StopRequested());
        port.Close();
    } catch (const velunor::SerialPortException& e) {
        failure = QString::fromStdString(e.what());
        if (!e.Detail().empty())
            failure += QLatin1Char('\n') + QString::fromStdString(e.Detail());
    } catch (const std::exception& e) {
        failure = QString::fromStdString(e.what());
    }
    SetLine(nullptr);
    SetLog(nullptr);
    if (failure.isEmpty())
        return;

    try {
        port.Close();
    } catch (const velunor::SerialPortException&) {
        // Released anyway; the first error is the one worth telling.
    }
    {
        QMutexLocker lock(&errorMutex_);
        portError_ = failure;
    }
    Handoff.RunOnUi([this, &failure] {
        if (ErrorSink())
            ErrorSink()->ShowLinkError(failure.toStdString());
    });
    emit PortFailed(failure);
}

velunor::Session::EngineFactory PollingThreadFactory(TraceFile* trace) {
    return [trace](velunor::Session& session) -> std::unique_ptr<velunor::BusEngine> {
        return std::make_unique<PollingThread>(session, trace);
    };
}
