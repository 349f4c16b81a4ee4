// Configuring a device end to end: the program's own windows and polling thread, started as the
// program starts them, against the simulator playing the demo installation over a real
// pseudo-terminal. The operator's steps are clicks on the panels; the witness is the simulated
// device (its memory, key lists and relay time) and the simulator's frame log.
//
// Under Xvfb, VELUNOR_SHOT_DIR=DIR (with QT_QPA_PLATFORM=xcb) makes the tests leave pictures of
// the device panel and the key dialog in DIR at the moments worth showing.
#include "app/Application.h"
#include "app/Forms.h"
#include "app/SettingsStore.h"
#include "app/TMainForm.h"
#include "bus/BusEngine.h"
#include "bus/Commands.h"
#include "bus/DeviceStateTable.h"
#include "bus/RecordFields.h"
#include "controls/TVexButton.h"
#include "panels/TConfigDlg2Form.h"
#include "panels/TVelunorLed.h"
#include "panels/TViewMainForm.h"
#include "panels/TViewPriborForm.h"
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

using velunor::Bytes;
using velunor::MakeBytes;
using velunor::test::FromHex;
using velunor::test::LoggedFrame;

namespace {

constexpr int Bound = 60000; // a hang guard, not a deadline: the test fails instead of hanging

std::string Hex(const Bytes& bytes) {
    std::string s;
    char buf[4];
    for (char c : bytes) {
        std::snprintf(buf, sizeof buf, s.empty() ? "%02X" : " %02X", unsigned(uint8_t(c)));
        s += buf;
    }
    return s;
}

// Configuration round trips are long on a loaded machine.
bool WaitFor(const std::function<bool()>& done, int bound = Bound) {
    return velunor::test::WaitFor(done, bound);
}

void Settle(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
}

// Key cells as the operator types them: first row, second row.
using KeyCells = std::array<const char*, 6>;

class ConfigurationTest : public ::testing::Test {
protected:
    void TearDown() override { velunor::test::EndProgram(); }

    // The program as it starts, connected to the simulator, with the controller panel open.
    void Start(bool paced = false) {
        ASSERT_TRUE(sim_.Start(velunor::test::ScenarioFile("demo.json"),
                               paced ? QStringList{} : QStringList{"--no-pace"}))
            << "simulator did not start";
        ASSERT_TRUE(velunor::test::StartProgram(
            dir_, "[General]\nComPort=COM2\nEnableAudio=0\nPassword=\n"));
        MainForm->show();
        MainForm->ComPort.Port = sim_.Pty().toStdString();

        ViewMainForm->SetMessageFunction(
            [this](QWidget*, const QString&, const QString& text) { messages_ << text; });
        ViewPriborForm->SetMessageFunction([this](QWidget*, QMessageBox::Icon, const QString&,
                                                  const QString& text,
                                                  QMessageBox::StandardButtons) {
            messages_ << text;
            return QMessageBox::Yes;
        });
        ConfigDlg2Form->SetMessageFunction(
            [this](QWidget*, const QString&, const QString& text) { messages_ << text; });
        ViewPriborForm->SetKeyDialogRunner([this](TConfigDlg2Form& dialog) {
            dialog.show();
            for (int k = 0; k < 6; ++k) {
                QTest::keyClicks(dialog.FirstRow()[k], QString::fromLatin1(keyCode_[k]));
                QTest::keyClicks(dialog.SecondRow()[k], QString::fromLatin1(keyCode_[k]));
            }
            if (++keyDialogRuns_ == 1)
                Shoot("key-dialog");
            dialog.VexButton1->Click();
            const int result = dialog.result();
            if (dialog.isVisible())
                dialog.reject();
            return result;
        });
        MainForm->VelunorModeMIClick();
        ASSERT_TRUE(ViewMainForm->isVisible());
    }

    // Chooses the device on the controller panel once its lamp shows it, and waits for its panel.
    void Open(int device) {
        TVelunorLed* lamp = ViewMainForm->DeviceLamps[device];
        ASSERT_TRUE(WaitFor([&] {
            lamp->TimerTimer();
            return lamp->State != 15;
        })) << "device "
            << device << " never showed on the controller panel";
        ViewMainForm->DeviceButtons[device]->Click();
        ASSERT_TRUE(WaitFor([&] {
            return ViewPriborForm->isVisible() && ViewPriborForm->DeviceNumber() == device;
        })) << "device panel did not open";
        device_ = device;
        opened_ = sim_.Log().size();
    }

    void Choose(QAction* function) {
        ASSERT_TRUE(function->isEnabled());
        function->trigger();
    }
    void Press(const std::vector<int>& loops) {
        for (int n : loops) {
            ASSERT_NE(ViewPriborForm->LoopButtons[n], nullptr) << "loop " << n;
            QTest::mouseClick(ViewPriborForm->LoopButtons[n], Qt::LeftButton);
        }
    }
    void Save() {
        ASSERT_TRUE(ViewPriborForm->SaveButton->isEnabled());
        ViewPriborForm->SaveButton->Click();
    }

    // The working copy's marks and values, loops 1..count.
    std::vector<int> Nibbles(int count) const {
        std::vector<int> out;
        for (int k = 1; k <= count; ++k)
            out.push_back(velunor::GetNibble(uint8_t(k), velunor::DeviceStateTable[device_],
                                             velunor::RecordBase));
        return out;
    }
    // The last read handed over has been answered and unpacked into the working copy: the
    // request has left, a state request of the device came after it (replies are taken in
    // turn), and the marks are what the device holds.
    void AwaitWorkingCopy(const std::vector<int>& expected) {
        ASSERT_TRUE(WaitFor([] { return !velunor::PollingThread->RequestPending(); }));
        LetCyclesPass(1);
        ASSERT_TRUE(WaitFor([&] { return Nibbles(int(expected.size())) == expected; }))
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
        WaitFor([&] {
            seen = Memory(device_, address, int(expected.size()));
            return seen == expected;
        });
        return seen;
    }
    QJsonObject AwaitDump(const std::function<bool(const QJsonObject&)>& done) {
        QJsonObject seen;
        WaitFor([&] {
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
        ASSERT_TRUE(WaitFor([&] { return count() >= from + n; }));
    }

    void Shoot(const QString& name) {
        const QString dir = qEnvironmentVariable("VELUNOR_SHOT_DIR");
        if (dir.isEmpty())
            return;
        Settle(400); // the lamps show the working copy on their next ticks
        QProcess::execute("import", {"-window", "root", QDir(dir).filePath(name + ".png")});
    }

    QTemporaryDir dir_;
    velunor::test::SimProcess sim_;
    QStringList messages_;
    KeyCells keyCode_ = {"", "", "", "", "", ""};
    int device_ = 0;
    int keyDialogRuns_ = 0;
    std::size_t opened_ = 0;
};

const QString ConfirmSave =
    QStringLiteral("Вы действительно хотите сохранить сделанные изменения?");

int Buttons() {
    int n = 0;
    for (auto* b : ViewPriborForm->LoopButtons)
        n += b != nullptr;
    return n;
}

} // namespace

// Paced at the line's own speed: the read after the variant write meets real timing.
TEST_F(ConfigurationTest, VariantWriteIsFollowedByTheReadOfTheFirst22Bytes) {
    Start(/*paced=*/true);
    Open(2); // 16 loops
    Choose(ViewPriborForm->N1);
    ViewPriborForm->InputCB->setCurrentIndex(5); // " -30 ШС"
    ASSERT_EQ(Buttons(), 30);
    Save();
    EXPECT_EQ(messages_, QStringList{ConfirmSave});

    EXPECT_EQ(Hex(AwaitMemory(velunor::mem::Variant, MakeBytes({30}))), "1E");
    EXPECT_EQ(AwaitDump([](const QJsonObject& d) { return d.value("loops").toInt() == 30; })
                  .value("loops")
                  .toInt(),
              30);
    LetCyclesPass(1);
    const auto sent = Requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].Command(), velunor::cmd::WriteConfig);
    EXPECT_EQ(Hex(sent[0].Data()), "02 01 15 1E");
    EXPECT_EQ(sent[1].Command(), velunor::cmd::ReadConfig);
    EXPECT_EQ(Hex(sent[1].Data()), "02 16 00");
    // Nothing of the program's came between the write and its read.
    const auto log = sim_.Log();
    std::size_t write = 0;
    for (std::size_t i = opened_; i < log.size(); ++i)
        if (log[i].fromPc && log[i].Command() == velunor::cmd::WriteConfig)
            write = i;
    std::size_t next = write + 1;
    while (next < log.size() && !log[next].fromPc)
        ++next;
    ASSERT_LT(next, log.size());
    EXPECT_EQ(log[next].Command(), velunor::cmd::ReadConfig);

    // The panel keeps the new grid and is idle again.
    EXPECT_EQ(Buttons(), 30);
    EXPECT_EQ(ViewPriborForm->windowTitle(), QStringLiteral("  ОРСАНТ 30   №2"));
    EXPECT_EQ(ViewPriborForm->CurrentFunction, 0);
    EXPECT_FALSE(ViewPriborForm->SaveButton->isEnabled());
}

TEST_F(ConfigurationTest, LoopTypesAreWrittenFromTheReadValuesAndTheToggles) {
    Start();
    Open(1); // types 1 1 2 2 1 3 1 1
    Choose(ViewPriborForm->N2);
    AwaitWorkingCopy({1, 1, 2, 2, 1, 3, 1, 1});
    Press({1, 3, 6, 8, 8}); // 1 -> 0, 2 -> 1, 3 -> 1, 8 twice: 1 -> 0 -> 1
    Save();

    Bytes expected = MakeBytes({0, 1, 1, 2, 1, 1, 1, 1});
    expected += Bytes(22, '\0');
    EXPECT_EQ(Hex(AwaitMemory(0x3E, expected)), Hex(expected));
    // Only the 30 type bytes changed: the two bytes before them and the section table after.
    EXPECT_EQ(Hex(Memory(1, 0x3C, 2)), "00 00");
    EXPECT_EQ(Hex(Memory(1, 0x70, 8)), "0F 00 00 00 F0 00 00 00");
    EXPECT_EQ(ViewPriborForm->CurrentFunction, 0);
}

// Relay r's record at 0x80 + 8 (r - 1): the first marked loop's type, then the mask of the marked
// loops whose "exactly 1" matches bit 0 of that type.
TEST_F(ConfigurationTest, RelayGetsTheTypeAndTheMaskOfTheQualifyingLoops) {
    Start();
    Open(1); // types 1 1 2 2 1 3 1 1; relay 1 = loops 1, 2; relay 2 = loops 3, 4
    Choose(ViewPriborForm->N3);
    AwaitWorkingCopy({1, 1, 0, 0, 0, 0, 0, 0});

    // Relay 3 (empty): loops 2 (type 1) first, so the loops of type exactly 1 qualify: 2 and 5.
    ViewPriborForm->InputCB->setCurrentIndex(2);
    AwaitWorkingCopy({0, 0, 0, 0, 0, 0, 0, 0});
    Press({2, 3, 5, 6});
    Save();
    EXPECT_EQ(Hex(AwaitMemory(0x90, MakeBytes({1, 0x12, 0, 0, 0}))), "01 12 00 00 00");

    // Relay 2 keeps loop 3 (type 2) first: then only loops not of type exactly 1 qualify.
    Choose(ViewPriborForm->N3);
    ViewPriborForm->InputCB->setCurrentIndex(1);
    AwaitWorkingCopy({0, 0, 1, 1, 0, 0, 0, 0});
    Press({4, 5, 7});
    Save();
    EXPECT_EQ(Hex(AwaitMemory(0x88, MakeBytes({2, 0x04, 0, 0, 0}))), "02 04 00 00 00");

    // Relay 1 and the bytes between the records are untouched.
    EXPECT_EQ(Hex(Memory(1, 0x80, 24)),
              "01 03 00 00 00 00 00 00 02 04 00 00 00 00 00 00 01 12 00 00 00 00 00 00");
}

struct SectionCase {
    int device, loops, section;
    std::vector<int> shown; // the chosen section's loops as read
    std::vector<int> presses;
    const char* table; // the 16 bytes at 0x70 afterwards
};

// The chosen section holds exactly the qualifying marked loops and no other section keeps any
// of them; the panels of 8, 16 and 30 loops.
TEST_F(ConfigurationTest, SectionTableGetsTheMarkedLoopsInTheChosenSectionOnly) {
    const std::vector<SectionCase> cases = {
        // Types 1 1 2 2 1 3 1 1; sections 1 = loops 1-4, 2 = loops 5-8. Loop 2 (type 1) is first,
        // so loop 3 (type 2) does not qualify and stays in section 1.
        {1,
         8,
         3,
         {0, 0, 0, 0, 0, 0, 0, 0},
         {2, 3, 5, 7},
         "0D 00 00 00 A0 00 00 00 52 00 00 00 00 00 00 00"},
        // Types 1x4 2x4 1x4 3x4; sections 1 = loops 1-8, 2 = loops 9-16. Section 2 is read with
        // its loops marked; loop 5 (type 2) first, so types 2 and 3 qualify.
        {2,
         16,
         2,
         {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1},
         {9, 10, 11, 12, 5, 6},
         "CF 00 00 00 30 F0 00 00 00 00 00 00 00 00 00 00"},
        // Types 1x10 2x10 3x5 1x5; no sections yet. Loops beyond 24 reach the mask's top byte.
        {5,
         30,
         4,
         std::vector<int>(30, 0),
         {9, 12, 22, 26, 30},
         "00 00 00 00 00 00 00 00 00 00 00 00 00 01 00 22"},
    };
    Start();
    for (const SectionCase& c : cases) {
        SCOPED_TRACE(c.device);
        Open(c.device);
        ASSERT_EQ(Buttons(), c.loops);
        Choose(ViewPriborForm->N4);
        ViewPriborForm->InputCB->setCurrentIndex(c.section - 1);
        AwaitWorkingCopy(c.shown);
        Press(c.presses);
        Shoot(QStringLiteral("device-panel-%1").arg(c.loops));
        Save();
        const Bytes expected = FromHex(c.table);
        EXPECT_EQ(Hex(AwaitMemory(0x70, expected)), c.table);
        ViewPriborForm->close();
    }
}

struct KeyCase {
    QAction* TViewPriborForm::*function;
    int channel;
    KeyCells code;
    const char* request; // command, then data
    const char* keys;    // the device's key lists afterwards, as dumped
};

TEST_F(ConfigurationTest, KeysReachTheirChannelInReverseCellOrderAndTheListIsCleared) {
    const std::vector<KeyCase> cases = {
        {&TViewPriborForm::OUCH1,
         4,
         {"01", "02", "03", "04", "05", "ab"},
         "23 01 04 AB 05 04 03 02 01",
         R"({"4":[["security","AB0504030201"]]})"},
        // One digit is a whole cell, and "." passes the filter but is no number.
        {&TViewPriborForm::OUCH2,
         4,
         {"1", "F", ".", "10", "9", "c0"},
         "25 01 04 C0 09 10 00 0F 01",
         R"({"4":[["security","AB0504030201"],["access","C00910000F01"]]})"},
        {&TViewPriborForm::OUCH2,
         2,
         {"", "", "", "", "", ""},
         "25 01 02",
         R"({"2":[["access",""]],"4":[["security","AB0504030201"],["access","C00910000F01"]]})"},
        {&TViewPriborForm::OUCH3, 4, {}, "24 01 04", R"({"2":[["access",""]]})"},
    };
    Start();
    Open(1);
    auto keys = [](const QJsonObject& dump) {
        return QJsonDocument(dump.value("keys").toObject())
            .toJson(QJsonDocument::Compact)
            .toStdString();
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.request);
        Choose(ViewPriborForm->*c.function);
        EXPECT_EQ(ViewPriborForm->KeyChannel, 1); // loop 1 until another is pressed
        Press({c.channel});
        keyCode_ = c.code;
        Save();
        EXPECT_EQ(ViewPriborForm->CurrentFunction, 0);
        EXPECT_EQ(keys(AwaitDump([&](const QJsonObject& d) { return keys(d) == c.keys; })), c.keys);
        const auto sent = Requests();
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(Hex(sent.back().frame.substr(4, 1) + sent.back().Data()), c.request);
    }
}

TEST_F(ConfigurationTest, RelayTimeIsTheChosenItemPlusOne) {
    Start();
    Open(1); // relay time 1
    for (int item : {1, 0}) {
        SCOPED_TRACE(item);
        Choose(ViewPriborForm->N6);
        ViewPriborForm->InputCB->setCurrentIndex(item);
        Save();
        const QJsonObject d = AwaitDump(
            [&](const QJsonObject& o) { return o.value("relay_time").toInt() == item + 1; });
        EXPECT_EQ(d.value("relay_time").toInt(), item + 1);
    }
    const auto sent = Requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(Hex(sent[0].Data()), "01 02");
    EXPECT_EQ(Hex(sent[1].Data()), "01 01");
}

TEST_F(ConfigurationTest, CancelSendsNothingAndRestoresTheGridOfTheVariant) {
    Start();
    Open(2); // 16 loops
    const QJsonObject before = sim_.Dump(2);

    Choose(ViewPriborForm->N1);
    ViewPriborForm->InputCB->setCurrentIndex(5); // " -30 ШС"
    ASSERT_EQ(Buttons(), 30);
    ViewPriborForm->CancelButton->Click();
    EXPECT_EQ(Buttons(), 16);
    EXPECT_EQ(ViewPriborForm->LoopCount, 16);
    EXPECT_EQ(ViewPriborForm->DeviceType, 0);
    EXPECT_EQ(ViewPriborForm->windowTitle(), QStringLiteral("  ОРСАНТ 16   №2"));
    EXPECT_EQ(ViewPriborForm->LoopButtons[16]->pos(), QPoint(230, 128));

    // Every other function, with edits, then Cancel.
    Choose(ViewPriborForm->N2);
    AwaitWorkingCopy({1, 1, 1, 1, 2, 2, 2, 2});
    Press({1, 5});
    ViewPriborForm->CancelButton->Click();
    Choose(ViewPriborForm->N3);
    Press({3});
    ViewPriborForm->CancelButton->Click();
    Choose(ViewPriborForm->N4);
    Press({3});
    ViewPriborForm->CancelButton->Click();
    for (QAction* key : {ViewPriborForm->OUCH1, ViewPriborForm->OUCH2, ViewPriborForm->OUCH3}) {
        Choose(key);
        Press({7});
        ViewPriborForm->CancelButton->Click();
    }
    Choose(ViewPriborForm->N6);
    ViewPriborForm->InputCB->setCurrentIndex(1);
    ViewPriborForm->CancelButton->Click();
    EXPECT_EQ(ViewPriborForm->CurrentFunction, 0);

    LetCyclesPass(3);
    for (const LoggedFrame& f : Requests())
        EXPECT_EQ(f.Command(), velunor::cmd::ReadConfig) << Hex(f.frame);
    const QJsonObject after = sim_.Dump(2);
    for (const char* field : {"memory", "keys", "relay_time", "loops"})
        EXPECT_EQ(after.value(field), before.value(field)) << field;
    EXPECT_TRUE(messages_.isEmpty());
}
