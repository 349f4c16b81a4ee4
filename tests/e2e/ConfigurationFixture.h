#pragma once
// The program's own windows and polling thread against the simulator over a real
// pseudo-terminal, with the operator's steps as helpers: what the configuration tests share.
#include "app/Application.h"
#include "app/MainWindow.h"
#include "bus/BusEngine.h"
#include "bus/Commands.h"
#include "bus/DeviceStateTable.h"
#include "bus/RecordFields.h"
#include "bus/Session.h"
#include "controls/FlatButton.h"
#include "panels/ControllerPanel.h"
#include "panels/DevicePanel.h"
#include "panels/KeyCodeDialog.h"
#include "panels/StatusLamp.h"
#include "settings/SettingsStore.h"
#include "support/ProgramStart.h"
#include "support/SimProcess.h"
#include "support/Wait.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QToolButton>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace velunor::test {

using velunor::Bytes;
using velunor::MakeBytes;

inline constexpr int Bound =
    60000; // a hang guard, not a deadline: the test fails instead of hanging

inline std::string Hex(const Bytes& bytes) {
    std::string s;
    char buf[4];
    for (char c : bytes) {
        std::snprintf(buf, sizeof buf, s.empty() ? "%02X" : " %02X", unsigned(uint8_t(c)));
        s += buf;
    }
    return s;
}

// Configuration round trips take long on a loaded machine: the longer hang guard.
inline bool WaitLong(const std::function<bool()>& done, int bound = Bound) {
    return velunor::test::WaitFor(done, bound);
}

inline void Settle(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
}

// Key cells as the operator types them: first row, second row.
using KeyCells = std::array<const char*, 6>;

class ConfigurationTest : public ::testing::Test, public ProgramObjects {
protected:
    void TearDown() override { velunor::test::EndProgram(program); }

    // The program as it starts, connected to the simulator, with the controller panel open.
    void Start(bool paced = false) {
        ASSERT_NO_FATAL_FAILURE(StartSimulator(paced));
        ASSERT_NO_FATAL_FAILURE(StartProgramOn(sim_.Pty()));
    }
    void StartSimulator(bool paced, const QStringList& extra = {}) {
        ASSERT_TRUE(sim_.Start(velunor::test::ScenarioFile("demo.json"),
                               (paced ? QStringList{} : QStringList{"--no-pace"}) + extra))
            << "simulator did not start";
    }
    // The program on the given port name (the simulator's line, or a way to it).
    void StartProgramOn(const QString& port) {
        ASSERT_TRUE(velunor::test::StartProgram(
            program, dir_, "[General]\nComPort=COM2\nEnableAudio=0\nPassword=\n"));
        mainWindow->show();
        mainWindow->LineSettings.Port = port.toStdString();

        controllerPanel->SetMessageFunction(
            [this](QWidget*, const QString&, const QString& text) { messages_ << text; });
        devicePanel->SetMessageFunction([this](QWidget*, QMessageBox::Icon, const QString&,
                                               const QString& text, QMessageBox::StandardButtons) {
            messages_ << text;
            return QMessageBox::Yes;
        });
        keyCodeDialog->SetMessageFunction(
            [this](QWidget*, const QString&, const QString& text) { messages_ << text; });
        devicePanel->SetKeyDialogRunner([this](KeyCodeDialog& dialog) {
            dialog.show();
            for (int k = 0; k < 6; ++k) {
                QTest::keyClicks(dialog.FirstRow()[k], QString::fromLatin1(keyCode_[k]));
                QTest::keyClicks(dialog.SecondRow()[k], QString::fromLatin1(keyCode_[k]));
            }
            if (++keyDialogRuns_ == 1)
                Shoot("key-dialog");
            dialog.OkButton->Click();
            const int result = dialog.result();
            if (dialog.isVisible())
                dialog.reject();
            return result;
        });
        mainWindow->onControllerModeTriggered();
        ASSERT_TRUE(controllerPanel->isVisible());
    }

    // Chooses the device on the controller panel once its lamp shows it, and waits for its panel.
    void Open(int device) {
        StatusLamp* lamp = controllerPanel->DeviceLamps[device];
        ASSERT_TRUE(WaitLong([&] {
            lamp->onTick();
            return lamp->State != velunor::AbsentState;
        })) << "device "
            << device << " never showed on the controller panel";
        controllerPanel->DeviceButtons[device]->Click();
        ASSERT_TRUE(WaitLong([&] {
            return devicePanel->isVisible() && devicePanel->DeviceNumber() == device;
        })) << "device panel did not open";
        device_ = device;
        opened_ = sim_.Log().size();
    }

    // The menu stays locked while the thread finishes and checks a save: the operator waits.
    void Choose(QAction* function) {
        ASSERT_TRUE(WaitLong([&] { return function->isEnabled(); }));
        function->trigger();
    }
    void Press(const std::vector<int>& loops) {
        for (int n : loops) {
            ASSERT_NE(devicePanel->LoopButtons[n], nullptr) << "loop " << n;
            QTest::mouseClick(devicePanel->LoopButtons[n], Qt::LeftButton);
        }
    }
    void Save() {
        ASSERT_TRUE(devicePanel->SaveButton->isEnabled());
        devicePanel->SaveButton->Click();
    }

    // The working copy's marks and values, loops 1..count.
    std::vector<int> Nibbles(int count) const {
        std::vector<int> out;
        for (int k = 1; k <= count; ++k)
            out.push_back(
                velunor::GetNibble(uint8_t(k), DeviceStateTable[device_], velunor::RecordBase));
        return out;
    }
    // The last read handed over has been answered and unpacked into the working copy: the
    // request has left, a state request of the device came after it (replies are taken in
    // turn), and the marks are what the device holds.
    void AwaitWorkingCopy(const std::vector<int>& expected) {
        ASSERT_TRUE(WaitLong([this] { return !session.RunningEngine()->RequestPending(); }));
        LetCyclesPass(1);
        ASSERT_TRUE(WaitLong([&] { return Nibbles(int(expected.size())) == expected; }))
            << "working copy never became the expected values";
    }
    // The simulated device's memory as dumped, from the given address on.
    Bytes Memory(int device, int address, int count) {
        const Bytes memory = FromHex(sim_.Dump(device).value("memory").toString());
        return std::size_t(address) <= memory.size() ? memory.substr(address, count) : Bytes();
    }
    // The simulated device's bytes once they are what is expected (or the last seen).
    Bytes AwaitMemory(int address, const Bytes& expected) {
        Bytes seen;
        WaitLong([&] {
            seen = Memory(device_, address, int(expected.size()));
            return seen == expected;
        });
        return seen;
    }
    QJsonObject AwaitDump(const std::function<bool(const QJsonObject&)>& done) {
        QJsonObject seen;
        WaitLong([&] {
            seen = sim_.Dump(device_);
            return done(seen);
        });
        return seen;
    }
    // Frames the program wrote since the panel opened, apart from the rhythm's own.
    std::vector<LoggedFrame> Requests() const {
        std::vector<LoggedFrame> out;
        const auto log = sim_.Log();
        for (std::size_t i = opened_; i < log.size(); ++i) {
            const uint8_t c = log[i].Command();
            if (log[i].fromPc && c != velunor::cmd::Poll && c != velunor::cmd::Acknowledge &&
                c != velunor::cmd::RequestState)
                out.push_back(log[i]);
        }
        return out;
    }
    // Lets the thread run n more state requests for the device: anything pending has gone.
    void LetCyclesPass(int n) {
        auto count = [&] {
            int c = 0;
            for (const LoggedFrame& f : sim_.Log())
                c += f.fromPc && f.Command() == velunor::cmd::RequestState &&
                     f.Data() == MakeBytes({device_});
            return c;
        };
        const int from = count();
        ASSERT_TRUE(WaitLong([&] { return count() >= from + n; }));
    }

    void Shoot(const QString& name) {
        const QString dir = qEnvironmentVariable("VELUNOR_SHOT_DIR");
        if (dir.isEmpty())
            return;
        Settle(400); // the lamps show the working copy on their next ticks
        QProcess::execute("import", {"-window", "root", QDir(dir).filePath(name + ".png")});
    }

    int Buttons() const {
        int n = 0;
        for (auto* b : devicePanel->LoopButtons)
            n += b != nullptr;
        return n;
    }

    QTemporaryDir dir_;
    velunor::test::SimProcess sim_;
    QStringList messages_;
    KeyCells keyCode_ = {"", "", "", "", "", ""};
    int device_ = 0;
    int keyDialogRuns_ = 0;
    std::size_t opened_ = 0;
};

inline const QString ConfirmSave =
    QStringLiteral("Вы действительно хотите сохранить сделанные изменения?");

} // namespace velunor::test
