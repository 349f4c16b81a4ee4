#include "TComPortThread.h"

#include "TComPort.h"
#include "TraceLine.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMutexLocker>

TComPortThread::TComPortThread(const velunor::TComPortSettings& comPort, velunor::StateTable& table,
                               velunor::SectionMaskBytes& sectionMasks, QObject* parent)
    : TComPortThread(comPort, table, sectionMasks, nullptr, parent) {}

TComPortThread::TComPortThread(velunor::Session& session, QObject* parent)
    : TComPortThread(session.ComPort, session.DeviceStateTable, session.SectionMasks, &session,
                     parent) {}

TComPortThread::TComPortThread(const velunor::TComPortSettings& comPort, velunor::StateTable& table,
                               velunor::SectionMaskBytes& sectionMasks, velunor::Session* session,
                               QObject* parent)
    : QThread(parent), BusEngine(Clock, Handoff, table, sectionMasks) {
    settings_.BaudRate = comPort.BaudRate;
    settings_.DataBits = comPort.DataBits;
    settings_.StopBits = comPort.StopBits;
    settings_.Port = comPort.Port;

    Handoff.SetTarget(this);
    // Nothing is handed to a user-interface thread that may itself be waiting for the stop.
    Handoff.SetCancel([this] { return StopRequested(); });
    // The session's running thread must not outlive the run; connected before the start, so
    // that even a port failing at once is seen.
    if (session)
        connect(this, &QThread::finished, this, [this, session] { session->PollingEnded(this); });
    start();
}

TComPortThread::~TComPortThread() {
    RequestStop();
    requestInterruption();
    // Hand-offs are withdrawn and queued messages left once the stop is requested, so this
    // ends within one request and its reply window.
    wait();
}

bool TComPortThread::StopAndWait(int ms) {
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

QString TComPortThread::PortError() const {
    QMutexLocker lock(&errorMutex_);
    return portError_;
}

void TComPortThread::run() {
    // Created here so that it lives on this thread.
    TComPort port;
    port.BaudRate = settings_.BaudRate;
    port.DataBits = settings_.DataBits;
    port.StopBits = settings_.StopBits;
    port.Port = settings_.Port;
    TraceLine traced(port); // passes bytes straight through unless --trace was given
    SetLine(&traced);

    QString failure;
    try {
        port.Close();
        port.Open();
        do
            RunCycle();
        while (!StopRequested());
        port.Close();
    } catch (const velunor::EComPort& e) {
        failure = QString::fromStdString(e.what());
        if (!e.Detail().empty())
            failure += QLatin1Char('\n') + QString::fromStdString(e.Detail());
    } catch (const std::exception& e) {
        failure = QString::fromStdString(e.what());
    }
    SetLine(nullptr);
    if (failure.isEmpty())
        return;

    try {
        port.Close();
    } catch (const velunor::EComPort&) {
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

velunor::Session::EngineFactory PollingThreadFactory() {
    return [](velunor::Session& session) -> std::unique_ptr<velunor::BusEngine> {
        return std::make_unique<TComPortThread>(session);
    };
}
