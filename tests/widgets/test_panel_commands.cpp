// The main window's panel commands on the real windows made by the start-up: the mode menu,
// Ctrl+F2 (controller panel and the one polling thread), Ctrl+F3 (device-number chooser).
// The polling thread talks to a pseudo-terminal that this test holds and never answers, so it
// stays alive without a controller and never changes the controller's record.
#include "app/Application.h"
#include "app/DeviceChooser.h"
#include "app/ErrorWindow.h"
#include "app/MainWindow.h"
#include "app/SettingsDialog.h"
#include "bus/DeviceStateTable.h"
#include "bus/qt/PollingThread.h"
#include "controls/FlatButton.h"
#include "panels/ControllerPanel.h"
#include "panels/DevicePanel.h"
#include "panels/StatusLamp.h"
#include "settings/SettingsStore.h"
#include "support/ProgramStart.h"
#include "support/Wait.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

using velunor::test::WaitFor;

// The PC's end of a line nobody answers on. What the thread writes is read away, so the
// pseudo-terminal's buffer never fills however long a test runs.
class SilentLine {
public:
    SilentLine() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
            return;
        if (const char* name = ::ptsname(master_))
            path_ = name;
        QObject::connect(&drain_, &QTimer::timeout, [this] {
            char buffer[256];
            while (::read(master_, buffer, sizeof buffer) > 0) {
            }
        });
        drain_.start(20);
    }
    ~SilentLine() {
        drain_.stop();
        if (master_ >= 0)
            ::close(master_);
    }
    const std::string& Path() const { return path_; }

private:
    int master_ = -1;
    std::string path_;
    QTimer drain_;
};

// The controller's record: 43 bytes of 0xFF (every device not reported), with the given
// device nibbles set.
velunor::Bytes ControllerRecord(std::initializer_list<std::pair<int, uint8_t>> states) {
    velunor::Bytes record(43, char(0xFF));
    record[0] = char(0xAA);
    record[6] = 0;
    record[7] = char(velunor::ControllerType);
    for (const auto& [device, state] : states) {
        char& byte = record[8 + (device + 1) / 2];
        byte = device % 2 ? char((byte & 0xF0) | state) : char((byte & 0x0F) | (state << 4));
    }
    return record;
}

class PanelCommandsTest : public ::testing::Test, public velunor::test::ProgramObjects {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_FALSE(line_.Path().empty()) << "no pseudo-terminal";

        ASSERT_TRUE(velunor::test::StartProgram(program, dir_));
        mainWindow->LineSettings.Port = line_.Path();
        controllerPanel->SetMessageFunction(
            [this](QWidget*, const QString&, const QString& text) { messages_ << text; });
        mainWindow->show();
        ASSERT_TRUE(Activate(mainWindow));
    }
    void TearDown() override {
        velunor::test::EndProgram(program);
        EXPECT_EQ(session.RunningEngine(), nullptr);
    }

    static bool Activate(QWidget* window) {
        window->activateWindow();
        return QTest::qWaitForWindowActive(window);
    }
    // Short-cut keys reach the main window's items while a window of the program is active.
    void PressOnMainWindow(Qt::Key key) {
        ASSERT_TRUE(Activate(mainWindow));
        QTest::keyClick(mainWindow, key, Qt::ControlModifier);
    }
    // Opens the controller panel and lets the loss report of the silent line come and go, so
    // that the error window cannot take the activation from under a later key press.
    void OpenPanelAndSettle() {
        PressOnMainWindow(Qt::Key_F2);
        ASSERT_NE(session.RunningEngine(), nullptr);
        ASSERT_TRUE(WaitFor([this] { return errorWindow->isVisible(); }));
        errorWindow->onOkClicked();
    }
    void ShowControllerRecord(const velunor::Bytes& record) {
        DeviceStateTable[0] = record;
        for (int n = 1; n <= velunor::MaxDevice; ++n)
            controllerPanel->DeviceLamps[n]->onTick();
    }

    QTemporaryDir dir_;
    SilentLine line_;
    QStringList messages_;
};

TEST_F(PanelCommandsTest, StartLeavesConfigurationModeAndNoThread) {
    EXPECT_EQ(mainWindow->InfoPanel->text(), QStringLiteral("Режим конфигурирования приборов !"));
    EXPECT_FALSE(mainWindow->PollingModeAction->isVisible());
    EXPECT_FALSE(mainWindow->PollingModeAction->isChecked());
    EXPECT_TRUE(mainWindow->ConfigurationModeAction->isChecked());
    EXPECT_EQ(mainWindow->ServiceMenu->defaultAction(), mainWindow->ConfigurationModeAction);

    // What the opened menu lists: the settings item, a separator and the greyed mode item.
    mainWindow->ServiceMenu->popup(mainWindow->mapToGlobal(QPoint(0, 0)));
    QStringList listed;
    for (QAction* action : mainWindow->ServiceMenu->actions())
        if (action->isVisible())
            listed << (action->isSeparator() ? QStringLiteral("-") : action->text());
    EXPECT_EQ(listed, QStringList({QStringLiteral("Настройки"), QStringLiteral("-"),
                                   QStringLiteral("Режим конфигурирования приборов")}));
    EXPECT_FALSE(mainWindow->ConfigurationModeAction->isEnabled());
    mainWindow->ServiceMenu->close();

    // The working copies are blank; the controller's record still reads "not reported".
    EXPECT_EQ(DeviceStateTable[0], velunor::Bytes(43, char(0xFF)));
    for (int n = 1; n <= velunor::MaxDevice; ++n)
        ASSERT_EQ(DeviceStateTable[n], "0000000000000000000000000000") << n;
    EXPECT_EQ(devicePanel->Editor().Function(), 0);

    EXPECT_EQ(session.RunningEngine(), nullptr);
    EXPECT_EQ(mainWindow->PollingThreadObject(), nullptr);
    EXPECT_FALSE(controllerPanel->isVisible());
}

TEST_F(PanelCommandsTest, OneThreadHowEverOftenThePanelIsOpened) {
    PressOnMainWindow(Qt::Key_F2);
    PollingThread* const first = mainWindow->PollingThreadObject();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(session.RunningEngine(), first);
    EXPECT_TRUE(first->IsAlive());
    EXPECT_EQ(first->PortSettings().Port, line_.Path());
    // A replacement at the same address would pass the identity checks; this would not.
    // The connection ends with this test (the guard goes first): the thread is destroyed after it.
    bool destroyed = false;
    QObject guard;
    QObject::connect(first, &QObject::destroyed, &guard, [&destroyed] { destroyed = true; });

    ASSERT_TRUE(controllerPanel->isVisible());
    EXPECT_EQ(controllerPanel->focusWidget(), controllerPanel->DeviceButtons[1]);

    // Second Ctrl+F2 with the panel open: nothing changes, not even the focus.
    controllerPanel->DeviceButtons[9]->setFocus();
    PressOnMainWindow(Qt::Key_F2);
    EXPECT_EQ(session.RunningEngine(), first);
    EXPECT_TRUE(controllerPanel->isVisible());
    EXPECT_EQ(controllerPanel->focusWidget(), controllerPanel->DeviceButtons[9]);

    // Closed and opened again, by the key and by the tool button: the same thread.
    for (const bool byToolButton : {false, true}) {
        controllerPanel->close();
        ASSERT_FALSE(controllerPanel->isVisible());
        EXPECT_TRUE(first->IsAlive()) << "closing the panel must leave the thread running";
        if (byToolButton)
            QTest::mouseClick(mainWindow->ControllerModeButton, Qt::LeftButton);
        else
            PressOnMainWindow(Qt::Key_F2);
        EXPECT_TRUE(controllerPanel->isVisible()) << byToolButton;
        EXPECT_EQ(session.RunningEngine(), first) << byToolButton;
        EXPECT_EQ(mainWindow->PollingThreadObject(), first) << byToolButton;
    }
    QCoreApplication::processEvents();
    EXPECT_FALSE(destroyed);
    EXPECT_TRUE(first->IsAlive());
    EXPECT_TRUE(messages_.isEmpty());
}

TEST_F(PanelCommandsTest, ChooserListsReportedDevicesAndSelectsTheChosenOne) {
    OpenPanelAndSettle();
    ShowControllerRecord(ControllerRecord({{3, 1}, {17, 4}}));
    ASSERT_EQ(controllerPanel->DeviceLamps[3]->State, 1);
    ASSERT_EQ(controllerPanel->DeviceLamps[17]->State, 4);

    enum class Answer { OkAsOffered, OkOnSecond, Cancel };
    const struct {
        Answer answer;
        uint8_t selected; // SelectedDevice afterwards
    } cases[] = {{Answer::OkAsOffered, 3}, {Answer::OkOnSecond, 17}, {Answer::Cancel, 255}};

    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.answer));
        devicePanel->CloseDevicePanel();
        session.RunningEngine()->SelectedDevice = 255;
        devicePanel->SetDeviceNumber(0);

        QStringList offered;
        int current = -1;
        bool wasEnabled = false;
        QTimer answerer;
        QObject::connect(&answerer, &QTimer::timeout, [&] {
            if (QApplication::activeModalWidget() != deviceChooser)
                return;
            answerer.stop();
            QComboBox* numbers = deviceChooser->NumberCombo;
            for (int i = 0; i < numbers->count(); ++i)
                offered << numbers->itemText(i);
            current = numbers->currentIndex();
            wasEnabled = numbers->isEnabled();
            if (c.answer == Answer::OkOnSecond)
                numbers->setCurrentIndex(1);
            QTest::mouseClick(c.answer == Answer::Cancel ? deviceChooser->CancelButton
                                                         : deviceChooser->OkButton,
                              Qt::LeftButton);
        });
        answerer.start(10);
        // The dialog could never be answered once the answerer has given up: close it then.
        QTimer::singleShot(20000, deviceChooser, [this] {
            if (deviceChooser->isVisible())
                deviceChooser->reject();
        });

        PressOnMainWindow(Qt::Key_F3);

        EXPECT_FALSE(answerer.isActive()) << "the chooser was not shown";
        EXPECT_EQ(offered, QStringList({QStringLiteral("3"), QStringLiteral("17")}));
        EXPECT_EQ(current, 0);
        EXPECT_TRUE(wasEnabled);
        EXPECT_EQ(session.RunningEngine()->SelectedDevice.load(), c.selected);
        EXPECT_EQ(devicePanel->DeviceNumber(), c.selected == 255 ? 0 : c.selected);
    }
    EXPECT_TRUE(messages_.isEmpty());
}

TEST_F(PanelCommandsTest, MenuKeysWorkWhileTheControllerPanelIsActive) {
    OpenPanelAndSettle();
    ASSERT_TRUE(Activate(controllerPanel));
    QWidget* focus =
        controllerPanel->focusWidget() ? controllerPanel->focusWidget() : controllerPanel;
    QTest::keyClick(focus, Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(settingsDialog->isVisible());
    settingsDialog->hide();
}

TEST_F(PanelCommandsTest, ChooserStaysClosedWithoutPanelOrReportedDevice) {
    const struct {
        const char* what;
        bool panelOpen;
        velunor::Bytes record;
    } cases[] = {
        {"controller panel not shown", false, ControllerRecord({{3, 1}})},
        {"every lamp at 15", true, ControllerRecord({})},
    };
    bool chooserShown = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (deviceChooser->isVisible()) {
            chooserShown = true;
            deviceChooser->reject();
        }
    });
    watch.start(10);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        chooserShown = false;
        if (c.panelOpen)
            OpenPanelAndSettle();
        // A list left over from an earlier run must go too.
        deviceChooser->NumberCombo->clear();
        deviceChooser->NumberCombo->addItem(QStringLiteral("5"), 5);
        deviceChooser->NumberCombo->setEnabled(true);
        ShowControllerRecord(c.record);

        PressOnMainWindow(Qt::Key_F3);
        QTest::qWait(50);

        EXPECT_FALSE(chooserShown);
        if (c.panelOpen) {
            EXPECT_EQ(deviceChooser->NumberCombo->count(), 0);
            EXPECT_TRUE(deviceChooser->NumberCombo->currentText().isEmpty());
            EXPECT_FALSE(deviceChooser->NumberCombo->isEnabled());
            EXPECT_EQ(session.RunningEngine()->SelectedDevice.load(), 255);
        } else {
            EXPECT_EQ(deviceChooser->NumberCombo->count(), 1) << "nothing is touched";
        }
    }
    EXPECT_TRUE(messages_.isEmpty());
}

} // namespace
