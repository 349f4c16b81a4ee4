// The polling thread against the controller simulator over a real pseudo-terminal. The
// simulator's frame log is the witness of what went over the line.
#include "bus/Commands.h"
#include "bus/qt/PollingThread.h"
#include "support/SimProcess.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QThread>
#include <functional>
#include <memory>

using velunor::test::LoggedFrame;
using velunor::test::WaitFor;

namespace {

// The error window as the thread sees it; it also notes how far the loss had gone.
class RecordingSink : public velunor::ILinkErrorSink {
public:
    std::function<void()> onShow;
    std::vector<std::string> texts;
    void ShowLinkError(const std::string& text) override {
        texts.push_back(text);
        if (onShow)
            onShow();
    }
};

class PollingThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim.Start(velunor::test::ScenarioFile("one-device.json")))
            << "simulator did not start";
        settings.Port = sim.Pty().toStdString();
        settings.StopBits = velunor::sbTwoStopBits;
    }
    void TearDown() override {
        if (thread) {
            EXPECT_TRUE(thread->StopAndWait(10000));
        }
        thread.reset();
    }
    void StartThread() {
        thread = std::make_unique<PollingThread>(settings, session.DeviceStateTable,
                                                 session.SectionMasks, nullptr);
        thread->SetErrorSink(&sink);
    }
    velunor::test::SimProcess sim;
    velunor::SerialPortSettings settings;
    RecordingSink sink;
    velunor::Session session{PollingThreadFactory(nullptr)};
    std::unique_ptr<PollingThread> thread;
};

const std::string LinkLost = "Отсутствует связь с Велунором !";

} // namespace

TEST_F(PollingThreadTest, FirstCycleIsAPollAndAStateRequestForTheController) {
    StartThread();
    ASSERT_TRUE(WaitFor([&] { return sim.Log().size() >= 3; }));
    std::vector<LoggedFrame> pc;
    for (const LoggedFrame& f : sim.Log())
        if (f.fromPc)
            pc.push_back(f);
    ASSERT_GE(pc.size(), 2u);
    EXPECT_EQ(pc[0].frame.substr(0, 5), velunor::MakeBytes({0xAA, 0x05, 0x01, 0x00, 0x00}));
    EXPECT_EQ(pc[1].Command(), velunor::cmd::RequestState);
    EXPECT_EQ(pc[1].Data(), velunor::MakeBytes({0}));
    EXPECT_TRUE(sink.texts.empty());
}

TEST_F(PollingThreadTest, StateRequestsAlternateBetweenControllerAndSelectedDevice) {
    StartThread();
    thread->SelectedDevice = 5;
    ASSERT_TRUE(WaitFor([&] { return sim.Sent(velunor::cmd::RequestState).size() >= 5; }));
    const auto requests = sim.Sent(velunor::cmd::RequestState);
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_EQ(requests[i].Data(), velunor::MakeBytes({i % 2 ? 5 : 0})) << "request " << i;

    thread->SelectedDevice = 255; // none: every request asks for the controller
    const std::size_t from = sim.Sent(velunor::cmd::RequestState).size();
    ASSERT_TRUE(WaitFor([&] { return sim.Sent(velunor::cmd::RequestState).size() >= from + 3; }));
    const auto later = sim.Sent(velunor::cmd::RequestState);
    for (std::size_t i = from; i < later.size(); ++i)
        EXPECT_EQ(later[i].Data(), velunor::MakeBytes({0})) << "request " << i;
}

TEST_F(PollingThreadTest, QueuedEventsAreEachAcknowledgedOnce) {
    StartThread();
    ASSERT_TRUE(WaitFor([&] { return sim.Sent(velunor::cmd::Poll).size() >= 2; }));
    EXPECT_EQ(sim.Control("event 01 02 03"), "ok");
    EXPECT_EQ(sim.Control("event 04 05 06"), "ok");
    // Run on for a while after both have come, so that a lost acknowledgement would show as a
    // delivery again.
    std::size_t polls = 0;
    ASSERT_TRUE(WaitFor([&] {
        std::size_t events = 0;
        for (const LoggedFrame& f : sim.Log())
            events += !f.fromPc && f.Command() == velunor::cmd::EventMessage;
        if (events >= 2 && polls == 0)
            polls = sim.Sent(velunor::cmd::Poll).size();
        return polls && sim.Sent(velunor::cmd::Poll).size() >= polls + 10;
    }));
    // A reply that misses its 70 ms window on a loaded machine is read a cycle later and the
    // event is delivered again meanwhile, so the checks hold whatever the timing: every
    // acknowledgement answers a reply that needs one, none is sent twice for one delivery, and
    // both events end acknowledged.
    const auto log = sim.Log();
    int events = 0;
    int needingAck = 0;
    int acks = 0;
    int lastReply = -1; // command of the simulator's last frame, -1 once answered
    for (const LoggedFrame& f : log) {
        const int c = f.Command();
        if (!f.fromPc) {
            events += c == velunor::cmd::EventMessage;
            const bool needs =
                c == velunor::cmd::EventMessage || c == velunor::cmd::StateRecordReply;
            needingAck += needs;
            lastReply = needs ? c : -1;
        } else if (c == velunor::cmd::Acknowledge) {
            ++acks;
            EXPECT_NE(lastReply, -1) << "an acknowledgement that answers nothing";
            lastReply = -1;
        }
    }
    EXPECT_GE(events, 2);
    EXPECT_LE(acks, needingAck);
    EXPECT_EQ(sim.Dump(7).value("events_queued").toInt(-1), 0);
    EXPECT_TRUE(sink.texts.empty());
}

TEST_F(PollingThreadTest, SilentControllerIsReportedOncePerLossOfContact) {
    EXPECT_EQ(sim.Control("fault silent on"), "ok");
    int missesAtReport = -1;
    std::size_t pollsAtReport = 0;
    sink.onShow = [&] {
        if (sink.texts.size() != 1)
            return;
        missesAtReport = thread->MissCount();
        // The thread waits in this call, so no fifth poll can come; let the log catch up.
        WaitFor([&] { return sim.Sent(velunor::cmd::Poll).size() >= 4; }, 1000);
        pollsAtReport = sim.Sent(velunor::cmd::Poll).size();
    };
    StartThread();
    ASSERT_TRUE(WaitFor([&] { return sink.texts.size() == 1; }));
    EXPECT_EQ(sink.texts[0], LinkLost);
    EXPECT_EQ(missesAtReport, 5); // two in the first cycle, one in each of the next three
    EXPECT_EQ(pollsAtReport, 4u);

    // Still silent: no second report, however long it lasts.
    const std::size_t polls = sim.Sent(velunor::cmd::Poll).size();
    ASSERT_TRUE(WaitFor([&] { return sim.Sent(velunor::cmd::Poll).size() >= polls + 10; }));
    EXPECT_EQ(sink.texts.size(), 1u);
    EXPECT_EQ(thread->MissCount(), velunor::BusEngine::MaxMissCount);

    // Contact comes back: no report; lost again: one more.
    EXPECT_EQ(sim.Control("fault silent off"), "ok");
    ASSERT_TRUE(WaitFor([&] { return !thread->LossReported() && thread->MissCount() == 0; }));
    EXPECT_EQ(sink.texts.size(), 1u);
    EXPECT_EQ(sim.Control("fault silent on"), "ok");
    ASSERT_TRUE(WaitFor([&] { return sink.texts.size() == 2; }));
    EXPECT_EQ(sink.texts[1], LinkLost);
}

TEST_F(PollingThreadTest, HangUpEndsTheThreadWithAPortErrorReport) {
    // The session's own thread, as the configurator starts it.
    session.LineSettings = settings;
    auto* thread = dynamic_cast<PollingThread*>(session.StartPolling());
    ASSERT_NE(thread, nullptr);
    thread->SetErrorSink(&sink);
    QSignalSpy failed(thread, &PollingThread::PortFailed);
    ASSERT_TRUE(WaitFor([&] { return sim.Sent(velunor::cmd::Poll).size() >= 2; }));
    EXPECT_EQ(sim.Control("hangup"), "ok");
    ASSERT_TRUE(WaitFor([&] { return !thread->IsAlive() && failed.count() == 1; }));
    ASSERT_EQ(sink.texts.size(), 1u);
    EXPECT_EQ(QString::fromStdString(sink.texts[0]), thread->PortError());
    EXPECT_TRUE(thread->PortError().startsWith("ReadFile function failed (system error ") ||
                thread->PortError().startsWith("WriteFile function failed (system error "))
        << thread->PortError().toStdString();
    // The session no longer counts it as running once it has ended, but keeps it until replaced.
    ASSERT_TRUE(WaitFor([&] { return session.RunningEngine() == nullptr; }));
    EXPECT_EQ(session.Engine(), thread);
}

TEST_F(PollingThreadTest, StopEndsTheThreadEvenWhenItWaitsForTheUserInterface) {
    // A plain stop, with hand-offs served.
    StartThread();
    ASSERT_TRUE(WaitFor([&] { return sim.Sent(velunor::cmd::Poll).size() >= 2; }));
    EXPECT_TRUE(thread->StopAndWait(10000));
    EXPECT_FALSE(thread->IsAlive());
    EXPECT_TRUE(thread->PortError().isEmpty());
    thread.reset();

    // Blocked in the loss report while this thread does not serve it: ending must not hang.
    EXPECT_EQ(sim.Control("fault silent on"), "ok");
    StartThread();
    QElapsedTimer timer;
    timer.start();
    while (!thread->LossReported() && timer.elapsed() < 20000)
        QThread::msleep(5); // deliberately no event processing
    ASSERT_TRUE(thread->LossReported());
    thread.reset();                    // the destructor stops it and waits
    QCoreApplication::processEvents(); // the withdrawn report must not run now
    EXPECT_TRUE(sink.texts.empty());
}

TEST(PollingThreadPort, MissingPortEndsTheThreadAndTellsTheOperator) {
    velunor::SerialPortSettings settings;
    settings.Port = "/dev/velunor-no-such-port";
    RecordingSink sink;
    velunor::Session session;
    PollingThread thread(settings, session.DeviceStateTable, session.SectionMasks, nullptr);
    thread.SetErrorSink(&sink);
    ASSERT_TRUE(WaitFor([&] { return !thread.IsAlive() && !sink.texts.empty(); }));
    ASSERT_EQ(sink.texts.size(), 1u);
    EXPECT_EQ(sink.texts[0].rfind(
                  "Unable to open com port (system error 2: No such file or directory)", 0),
              0u)
        << sink.texts[0];
    EXPECT_EQ(thread.MissCount(), 0); // not a single request went out
}

TEST(PollingThreadPort, CopiesFourSettingsOnce) {
    velunor::SerialPortSettings settings;
    settings.Port = "/dev/velunor-no-such-port";
    settings.StopBits = velunor::sbTwoStopBits;
    settings.BaudRate = velunor::br19200;
    settings.Parity.Bits = velunor::prEven; // not one of the four
    velunor::Session session;
    PollingThread thread(settings, session.DeviceStateTable, session.SectionMasks, nullptr);
    settings.Port = "COM7";
    EXPECT_EQ(thread.PortSettings().Port, "/dev/velunor-no-such-port");
    EXPECT_EQ(thread.PortSettings().StopBits, velunor::sbTwoStopBits);
    EXPECT_EQ(thread.PortSettings().BaudRate, velunor::br19200);
    EXPECT_EQ(thread.PortSettings().DataBits, velunor::dbEight);
    EXPECT_EQ(thread.PortSettings().Parity.Bits, velunor::prNone);
    EXPECT_TRUE(thread.StopAndWait(10000));
}
