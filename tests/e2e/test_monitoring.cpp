// Monitoring end to end: the program's own windows, made by the start-up, watch the simulated
// controller over a real pseudo-terminal. What the operator sees is read from the lamps and the
// error window; what went over the line is read from the simulator's frame log.
#include "app/Application.h"
#include "app/ErrorWindow.h"
#include "app/MainWindow.h"
#include "bus/Commands.h"
#include "bus/DeviceStateTable.h"
#include "bus/qt/PollingThread.h"
#include "controls/FlatButton.h"
#include "panels/ControllerPanel.h"
#include "panels/DevicePanel.h"
#include "panels/StatusLamp.h"
#include "settings/SettingsStore.h"
#include "support/ProgramStart.h"
#include "support/SimProcess.h"
#include "support/Wait.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

namespace {

using velunor::test::LoggedFrame;
using velunor::test::WaitFor;

const QString LinkLost = QStringLiteral("Отсутствует связь с Велунором !");
const QColor Red(255, 0, 0);
const QColor Green(0, 255, 0);
const QColor Gray(128, 128, 128);

// The scenario's devices and the state the controller reports for each.
const std::map<int, uint8_t> Present = {{2, 1}, {5, 12}, {11, 4}};

// Counts how often a window is shown.
class ShowCounter : public QObject {
public:
    int shows = 0;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show)
            ++shows;
        return QObject::eventFilter(watched, event);
    }
};

class MonitoringTest : public ::testing::Test, public velunor::test::ProgramObjects {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // The port name the program uses: it follows the simulator across a re-plug.
        link_ = sim.FilePath(QStringLiteral("ttyVelunor"));
        ASSERT_TRUE(sim.Start(velunor::test::ScenarioFile(QStringLiteral("e2e-monitoring.json")),
                              {QStringLiteral("--link"), link_}))
            << "simulator did not start";

        ASSERT_TRUE(velunor::test::StartProgram(program, dir_));
        mainWindow->LineSettings.Port = link_.toStdString();
        controllerPanel->SetMessageFunction(
            [this](QWidget*, const QString&, const QString& text) { messages << text; });
        devicePanel->SetMessageFunction([this](QWidget*, QMessageBox::Icon, const QString&,
                                               const QString& text, QMessageBox::StandardButtons) {
            messages << text;
            return QMessageBox::Ok;
        });
        errorWindow->installEventFilter(&errorShows);
        mainWindow->show();
    }
    void TearDown() override {
        if (errorWindow)
            errorWindow->removeEventFilter(&errorShows);
        velunor::test::EndProgram(program);
    }

    // Ctrl+F2 as the operator presses it on the main window.
    void OpenControllerPanel() {
        mainWindow->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(mainWindow));
        QTest::keyClick(mainWindow, Qt::Key_F2, Qt::ControlModifier);
        ASSERT_TRUE(controllerPanel->isVisible());
    }
    bool LampsShowTheScenario() const {
        for (const auto& [device, state] : Present)
            if (controllerPanel->DeviceLamps[device]->State != state)
                return false;
        return true;
    }
    void OpenAndWaitForContact() {
        ASSERT_NO_FATAL_FAILURE(OpenControllerPanel());
        ASSERT_TRUE(WaitFor([this] { return LampsShowTheScenario(); }))
            << "the controller's record never arrived";
    }

    QTemporaryDir dir_;
    velunor::test::SimProcess sim;
    QString link_;
    ShowCounter errorShows;
    QStringList messages;
};

TEST_F(MonitoringTest, ControllerRecordLightsThePresentDevicesOnly) {
    // Before polling every lamp reads "not reported" and is gray.
    for (int n = 1; n <= velunor::MaxDevice; ++n) {
        StatusLamp* lamp = controllerPanel->DeviceLamps[n];
        lamp->onTick();
        ASSERT_EQ(lamp->State, velunor::AbsentState) << n;
        ASSERT_EQ(lamp->Led->BrushColor(), Gray) << n;
    }

    ASSERT_NO_FATAL_FAILURE(OpenAndWaitForContact());
    EXPECT_EQ(uint8_t(DeviceStateTable[0].at(7)), 3) << "entry 0 is the controller's";

    // Stepped from a known phase, so blinking states show a known colour.
    for (int n = 1; n <= velunor::MaxDevice; ++n) {
        controllerPanel->DeviceLamps[n]->Restart();
        controllerPanel->DeviceLamps[n]->onTick(); // phase 1
    }
    const std::map<int, QColor> lit = {{2, Green}, {5, Red}, {11, Green}};
    for (int n = 1; n <= velunor::MaxDevice; ++n) {
        const StatusLamp* lamp = controllerPanel->DeviceLamps[n];
        const auto colour = lit.find(n);
        EXPECT_EQ(lamp->Led->BrushColor(), colour == lit.end() ? Gray : colour->second) << n;
        EXPECT_EQ(lamp->State, colour == lit.end() ? velunor::AbsentState : Present.at(n)) << n;
    }
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(MonitoringTest, ClickOnAPresentDeviceAlternatesTheStateRequests) {
    ASSERT_NO_FATAL_FAILURE(OpenAndWaitForContact());
    // Until a device is chosen every state request is for the controller.
    for (const LoggedFrame& f : sim.Sent(velunor::cmd::RequestState))
        ASSERT_EQ(f.FirstData(), 0);

    const std::size_t from = sim.LogSize();
    QTest::mouseClick(controllerPanel->DeviceButtons[5], Qt::LeftButton);
    EXPECT_EQ(session.RunningEngine()->SelectedDevice.load(), 5);
    EXPECT_TRUE(messages.isEmpty());

    // The device's record opens the device panel on it.
    ASSERT_TRUE(WaitFor([this] { return devicePanel->isVisible(); }));
    EXPECT_EQ(devicePanel->DeviceNumber(), 5);
    EXPECT_EQ(devicePanel->Editor().LoopCount(), 8);
    ASSERT_TRUE(WaitFor([&] { return sim.Sent(velunor::cmd::RequestState, from).size() >= 7; }));

    // The first request after the choice may be either; from then on they take turns.
    const std::vector<LoggedFrame> requests = sim.Sent(velunor::cmd::RequestState, from);
    for (std::size_t i = 1; i < requests.size(); ++i) {
        const std::set<int> pair = {requests[i - 1].FirstData(), requests[i].FirstData()};
        EXPECT_EQ(pair, (std::set<int>{0, 5})) << "requests " << i - 1 << " and " << i;
    }
    // Both records keep arriving: the controller's lamps stay lit meanwhile.
    EXPECT_TRUE(LampsShowTheScenario());

    // A click on an absent device is refused and leaves the choice as it was.
    QTest::mouseClick(controllerPanel->DeviceButtons[4], Qt::LeftButton);
    EXPECT_EQ(messages, QStringList{QStringLiteral("Прибор №4 не подключен!")});
    EXPECT_EQ(session.RunningEngine()->SelectedDevice.load(), 5);
}

TEST_F(MonitoringTest, SilenceShowsTheLossOnceUntilContactReturns) {
    // A heavily loaded machine may already lose a reply window or five before the silence;
    // that is a report of its own, so the counts below are taken relative to what was shown.
    ASSERT_NO_FATAL_FAILURE(OpenAndWaitForContact());
    ASSERT_EQ(sim.Control(QStringLiteral("fault silent on")), QStringLiteral("ok"));
    ASSERT_TRUE(WaitFor([this] { return errorWindow->isVisible(); }));
    EXPECT_EQ(errorWindow->ErrorLabel->text(), LinkLost);
    // Five misses in a row after the silence began: whatever reply was still on its way has
    // been counted by now.
    const std::size_t silentFrom = sim.LogSize();
    ASSERT_TRUE(WaitFor([&] { return sim.Sent(velunor::cmd::Poll, silentFrom).size() >= 5; }));
    ASSERT_TRUE(WaitFor([this] { return session.RunningEngine()->LossReported(); }));
    ASSERT_TRUE(WaitFor([this] { return errorWindow->isVisible(); }));

    // Silence goes on, the operator closes the window: it stays closed.
    errorWindow->onOkClicked();
    const int shown = errorShows.shows;
    const std::size_t from = sim.LogSize();
    ASSERT_TRUE(WaitFor([&] { return sim.Sent(velunor::cmd::Poll, from).size() >= 15; }));
    EXPECT_FALSE(errorWindow->isVisible());
    EXPECT_EQ(errorShows.shows, shown);
    EXPECT_TRUE(session.RunningEngine()) << "a silent line is no port failure";

    // Contact returns and is lost again: one more report.
    ASSERT_EQ(sim.Control(QStringLiteral("fault silent off")), QStringLiteral("ok"));
    ASSERT_TRUE(WaitFor([this] { return !session.RunningEngine()->LossReported(); }));
    EXPECT_EQ(errorShows.shows, shown);
    ASSERT_EQ(sim.Control(QStringLiteral("fault silent on")), QStringLiteral("ok"));
    ASSERT_TRUE(WaitFor([this] { return errorWindow->isVisible(); }));
    EXPECT_EQ(errorWindow->ErrorLabel->text(), LinkLost);
    EXPECT_EQ(errorShows.shows, shown + 1);
}

TEST_F(MonitoringTest, HangUpShowsThePortErrorAndCtrlF2PollsAgainAfterReplug) {
    ASSERT_NO_FATAL_FAILURE(OpenAndWaitForContact());
    QPointer<PollingThread> first = mainWindow->PollingThreadObject();
    ASSERT_TRUE(first);

    ASSERT_EQ(sim.Control(QStringLiteral("hangup")), QStringLiteral("ok"));
    ASSERT_TRUE(WaitFor([this] { return session.RunningEngine() == nullptr; }));
    ASSERT_TRUE(WaitFor([this] { return errorWindow->isVisible(); }));
    const QString portError = errorWindow->ErrorLabel->text();
    EXPECT_TRUE(portError.startsWith(QStringLiteral("ReadFile function failed")) ||
                portError.startsWith(QStringLiteral("WriteFile function failed")))
        << portError.toStdString();

    // Ctrl+F2 while the line is still gone: a new attempt fails the same way, and says so.
    ASSERT_NO_FATAL_FAILURE(OpenControllerPanel());
    ASSERT_TRUE(WaitFor([this] { return session.RunningEngine() == nullptr; }));

    // Plugged back in: the next Ctrl+F2 polls again on the same port name.
    const QString replug = sim.Control(QStringLiteral("replug"));
    ASSERT_TRUE(replug.startsWith(QStringLiteral("{\"pty\":"))) << replug.toStdString();
    const std::size_t from = sim.LogSize();
    ASSERT_NO_FATAL_FAILURE(OpenControllerPanel());
    ASSERT_NE(session.RunningEngine(), nullptr);
    ASSERT_TRUE(WaitFor([&] { return sim.Sent(velunor::cmd::Poll, from).size() >= 3; }));
    EXPECT_TRUE(session.RunningEngine());
    EXPECT_TRUE(mainWindow->PollingThreadObject()->IsAlive());
    EXPECT_EQ(mainWindow->PollingThreadObject()->PortError(), QString());

    // The controller's record flows again: a change made now reaches the lamp.
    ASSERT_EQ(sim.Control(QStringLiteral("state 2 12")), QStringLiteral("ok"));
    ASSERT_TRUE(WaitFor([this] { return controllerPanel->DeviceLamps[2]->State == 12; }));
}

} // namespace
