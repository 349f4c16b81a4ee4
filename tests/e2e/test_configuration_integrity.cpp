// Every save reaches the device shown with exactly the chosen bytes, or the operator is told it
// did not: one row per way a save can go wrong, each against the simulator with the fault that
// provokes it. Witnesses: the simulator's frame log and memory, the message boxes and the error
// window.
#include "ConfigurationFixture.h"

#include "app/ErrorWindow.h"
#include "bus/qt/PollingThread.h"
#include "bus/qt/TraceLine.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <gtest/gtest.h>

using namespace velunor::test;
using velunor::Bytes;
using velunor::MakeBytes;
namespace cmd = velunor::cmd;

namespace {

struct Row {
    const char* name;
    QStringList faults; // control commands sent once the simulator runs
    std::function<void()> act;
    bool traced = false; // the program writes its protocol trace (into the fixture's folder)
};

void PrintTo(const Row& r, std::ostream* os) {
    *os << r.name << " [" << r.faults.join(", ").toStdString() << "]"
        << (r.traced ? " traced" : "");
}

class IntegrityTest : public ConfigurationTest, public ::testing::WithParamInterface<Row> {
public:
    static std::vector<Row> Rows();

protected:
    void SetUp() override { current = this; }

    void Begin() {
        if (GetParam().traced) {
            QString error;
            ASSERT_TRUE(trace_.Open(TracePath(), &error)) << qPrintable(error);
            program.Trace = &trace_;
        }
        Start();
        for (const QString& f : GetParam().faults)
            ASSERT_EQ(sim_.Control(f), QStringLiteral("ok")) << qPrintable(f);
    }
    QString SaveOutcome() const {
        // A loss of contact a loaded machine may cause is told beside the outcome, not in it.
        return errorWindow->isVisible() ? errorWindow->SaveOutcome() : QString();
    }
    bool MenuLocked() const {
        for (QAction* a : {devicePanel->VariantAction, devicePanel->LoopTypesAction,
                           devicePanel->RelayLoopsAction, devicePanel->SectionLoopsAction,
                           devicePanel->SecurityKeyAction, devicePanel->AccessKeyAction,
                           devicePanel->ClearKeysAction, devicePanel->RelayTimeAction})
            if (a->isEnabled())
                return false;
        return true;
    }
    // The save has ended once the thread has finished with it and the menu is back.
    void AwaitSaveEnded() {
        ASSERT_TRUE(WaitLong([this] { return devicePanel->SavingFunction() == 0; }));
        EXPECT_FALSE(MenuLocked());
    }
    // Data of what the PC sent with this command since the panel opened.
    std::vector<std::string> SentData(uint8_t command) const {
        std::vector<std::string> out;
        for (const LoggedFrame& f : sim_.Sent(command, opened_))
            out.push_back(Hex(f.Data()));
        return out;
    }
    // The loop-type write of device 1 with loop 1 turned from type 1 to 0, and its witness.
    void SaveLoopTypes() {
        Open(1); // types 1 1 2 2 1 3 1 1
        Choose(devicePanel->LoopTypesAction);
        AwaitWorkingCopy({1, 1, 2, 2, 1, 3, 1, 1});
        Press({1});
        Save();
        AwaitSaveEnded();
        const std::vector<std::string> writes = SentData(cmd::WriteConfig);
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_EQ(writes[0].substr(0, 32), "01 1E 3E 00 01 02 02 01 03 01 01");
        // One read-back of exactly the range written.
        const std::vector<std::string> reads = SentData(cmd::ReadConfig);
        EXPECT_EQ(std::count(reads.begin(), reads.end(), "01 1E 3E"), 1);
    }

    QString TracePath() const { return dir_.filePath("trace.jsonl"); }
    TraceFile trace_; // ends after TearDown has stopped the polling thread
    // How many frames with this command the program itself wrote, by its own trace.
    std::size_t Written(uint8_t command) const {
        QFile file(TracePath());
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        std::size_t n = 0;
        for (const QByteArray& line : file.readAll().split('\n')) {
            const QJsonObject entry = QJsonDocument::fromJson(line).object();
            if (entry.value("dir").toString() != "pc")
                continue;
            for (const QJsonValue frame : entry.value("frames").toArray()) {
                const Bytes bytes = FromHex(frame.toObject().value("frame").toString());
                n += bytes.size() > 4 && uint8_t(bytes[4]) == command;
            }
        }
        return n;
    }

    static inline IntegrityTest* current = nullptr;
    static inline const QString LoopTypesNotConfirmed =
        QStringLiteral("Запись в прибор №1 не подтверждена: Назначение типов ШС!");
};

std::vector<Row> IntegrityTest::Rows() {
    return {
        {"AfterAReplugThePanelNeverAddressesAnotherDevice",
         {},
         [] {
             IntegrityTest* t = current;
             t->Open(2);
             t->sim_.Control("hangup");
             // The thread ends on the lost line, and the panel it was showing closes with it.
             ASSERT_TRUE(WaitLong(
                 [t] { return !t->session.RunningEngine() && !t->devicePanel->isVisible(); }));
             EXPECT_TRUE(t->errorWindow->isVisible() &&
                         !t->errorWindow->ErrorLabel->text().isEmpty());
             const QJsonObject replug =
                 QJsonDocument::fromJson(t->sim_.Control("replug").toUtf8()).object();
             ASSERT_FALSE(replug.value("pty").toString().isEmpty());
             t->mainWindow->LineSettings.Port = replug.value("pty").toString().toStdString();
             t->mainWindow->onControllerModeTriggered(); // Ctrl+F2
             // A re-plug starts clean: the device is chosen again, and only it is addressed.
             t->Open(2);
             t->Choose(t->devicePanel->RelayTimeAction);
             t->Save();
             ASSERT_TRUE(WaitLong([&] { return !t->SentData(cmd::SetRelayTime).empty(); }));
             EXPECT_EQ(t->SentData(cmd::SetRelayTime), std::vector<std::string>{"02 01"});
             for (const LoggedFrame& f : t->sim_.Log()) {
                 if (f.fromPc && f.Command() >= cmd::AddSecurityKey) {
                     EXPECT_NE(f.FirstData(), 0xFF) << Hex(f.frame);
                 }
             }
         }},
        {"LoopTypesThatNeverArrivedAreNotWritten",
         {"fault drop-read 0x3C"},
         [] {
             IntegrityTest* t = current;
             t->Open(1);
             t->Choose(t->devicePanel->LoopTypesAction);
             t->LetCyclesPass(2);
             t->Press({1});
             t->Save();
             EXPECT_EQ(t->messages_,
                       (QStringList{ConfirmSave, QStringLiteral("Данные прибора №1 не получены. "
                                                                "Изменения не сохранены!")}));
             EXPECT_EQ(t->devicePanel->Editor().Function(), 2);
             EXPECT_TRUE(t->devicePanel->SaveButton->isEnabled());
             t->LetCyclesPass(1);
             EXPECT_TRUE(t->SentData(cmd::WriteConfig).empty());
             EXPECT_EQ(Hex(t->Memory(1, 0x3E, 8)), "01 01 02 02 01 03 01 01");
         }},
        {"ARelayThatNeverArrivedIsNotWritten",
         {"fault drop-read 0x80"},
         [] {
             // Relay 1's read goes unanswered: Save must not build the relay from the blank
             // working copy.
             IntegrityTest* t = current;
             t->Open(1);
             t->Choose(t->devicePanel->RelayLoopsAction);
             t->LetCyclesPass(2);
             t->Press({1});
             t->Save();
             EXPECT_EQ(t->messages_,
                       (QStringList{ConfirmSave, QStringLiteral("Данные прибора №1 не получены. "
                                                                "Изменения не сохранены!")}));
             EXPECT_EQ(t->devicePanel->Editor().Function(), 3);
             t->LetCyclesPass(1);
             EXPECT_TRUE(t->SentData(cmd::WriteConfig).empty());
             EXPECT_EQ(Hex(t->Memory(1, 0x80, 5)), "01 03 00 00 00");
         }},
        {"AnotherDevicesSectionsAreNotWritten",
         {},
         [] {
             IntegrityTest* t = current;
             t->Open(7);
             t->Choose(t->devicePanel->SectionLoopsAction);
             t->AwaitWorkingCopy({0, 0, 0, 0});
             t->devicePanel->CancelButton->Click();
             ASSERT_EQ(t->sim_.Control("fault drop-read 0x70"), QStringLiteral("ok"));
             const Bytes before = t->Memory(5, 0x70, 16);
             t->Open(5);
             t->Choose(t->devicePanel->SectionLoopsAction);
             t->LetCyclesPass(2);
             t->Press({1});
             t->Save();
             EXPECT_EQ(t->messages_.value(1), QStringLiteral("Данные прибора №5 не получены. "
                                                             "Изменения не сохранены!"));
             t->LetCyclesPass(1);
             EXPECT_TRUE(t->SentData(cmd::WriteConfig).empty());
             EXPECT_EQ(Hex(t->Memory(5, 0x70, 16)), Hex(before));
         }},
        {"ASavedRelayIsNotLostToTheNextFunction",
         {},
         [] {
             IntegrityTest* t = current;
             t->Open(1); // relay 1 = loops 1, 2
             t->Choose(t->devicePanel->RelayLoopsAction);
             t->AwaitWorkingCopy({1, 1, 0, 0, 0, 0, 0, 0});
             t->Press({5});
             t->Save();
             // Nothing can reset the step or replace the waiting read.
             EXPECT_TRUE(t->MenuLocked());
             EXPECT_EQ(Hex(t->AwaitMemory(0x80, MakeBytes({1, 0x13, 0, 0, 0}))), "01 13 00 00 00");
             t->AwaitSaveEnded();
             EXPECT_EQ(t->SentData(cmd::WriteConfig),
                       std::vector<std::string>{"01 05 80 01 13 00 00 00"});
             EXPECT_EQ(t->SaveOutcome(), QString());
             // The read-back leaves after the write's own reply window: another request of the
             // rhythm comes between them.
             const auto log = t->sim_.Log();
             std::vector<int> order; // commands of the PC's frames from the write on
             for (const LoggedFrame& f : log)
                 if (f.fromPc && (!order.empty() || f.Command() == cmd::WriteConfig))
                     order.push_back(f.Command());
             ASSERT_GE(order.size(), 3u);
             EXPECT_NE(order[1], cmd::ReadConfig);
             EXPECT_EQ(std::count(order.begin(), order.end(), cmd::ReadConfig), 1);
         }},
        {"AnEndlessQueueOfMessagesDoesNotHoldTheExit",
         {},
         [] {
             IntegrityTest* t = current;
             t->LetCyclesPass(1);
             ASSERT_EQ(t->sim_.Control("fault flood on"), QStringLiteral("ok"));
             const std::size_t from = t->sim_.LogSize();
             ASSERT_TRUE(
                 WaitLong([&] { return t->sim_.Sent(cmd::Acknowledge, from).size() > 20; }));
             // The operator closes the main window: the thread ends, the flood notwithstanding.
             t->mainWindow->close();
             PollingThread* thread = t->mainWindow->PollingThreadObject();
             ASSERT_NE(thread, nullptr);
             ASSERT_TRUE(thread->StopAndWait(Bound));
             // Counted by the program's own trace: what the thread wrote just before it ended may
             // still be crossing the pseudo-terminal (or be dropped with the closing port), so
             // the simulator's log is only an upper bound, never the count.
             const std::size_t written = t->Written(cmd::Acknowledge);
             ASSERT_GT(written, 20u);
             Settle(300);
             EXPECT_EQ(t->Written(cmd::Acknowledge), written);
             EXPECT_LE(t->sim_.Sent(cmd::Acknowledge).size(), written);
         },
         true},
        {"AConfirmedSaveShowsNothing",
         {},
         [] {
             IntegrityTest* t = current;
             t->SaveLoopTypes();
             EXPECT_EQ(Hex(t->Memory(1, 0x3E, 8)), "00 01 02 02 01 03 01 01");
             EXPECT_TRUE(t->SaveOutcome().isEmpty());
             EXPECT_EQ(t->messages_, QStringList{ConfirmSave});
         }},
        {"AWriteTheDeviceDidNotKeepIsReported",
         {"fault ignore-writes on"},
         [] {
             IntegrityTest* t = current;
             t->SaveLoopTypes();
             EXPECT_EQ(Hex(t->Memory(1, 0x3E, 8)), "01 01 02 02 01 03 01 01");
             EXPECT_EQ(t->SaveOutcome(), LoopTypesNotConfirmed);
             t->Shoot("save-not-confirmed");
         }},
        {"AnUnansweredReadBackIsReported",
         {"fault drop-read 0x3E"},
         [] {
             IntegrityTest* t = current;
             t->SaveLoopTypes();
             EXPECT_EQ(Hex(t->Memory(1, 0x3E, 8)), "00 01 02 02 01 03 01 01");
             EXPECT_EQ(t->SaveOutcome(), LoopTypesNotConfirmed);
         }},
        {"AnUnansweredAssignmentIsAbandoned",
         {"fault drop-read 0x3C"},
         [] {
             IntegrityTest* t = current;
             t->Open(1);
             t->Choose(t->devicePanel->RelayLoopsAction);
             t->AwaitWorkingCopy({1, 1, 0, 0, 0, 0, 0, 0});
             t->Press({5});
             t->Save();
             EXPECT_TRUE(t->MenuLocked());
             t->AwaitSaveEnded();
             EXPECT_EQ(t->SaveOutcome(),
                       QStringLiteral("Прибор №1 не ответил. Изменения не записаны!"));
             t->Shoot("save-abandoned");
             t->LetCyclesPass(1);
             EXPECT_TRUE(t->SentData(cmd::WriteConfig).empty());
             EXPECT_EQ(Hex(t->Memory(1, 0x80, 5)), "01 03 00 00 00");
             EXPECT_EQ(t->SentData(cmd::ReadConfig).size(), 2u) << "relay 1, then the loop types";
         }},
    };
}

TEST_P(IntegrityTest, Row) {
    Begin();
    GetParam().act();
}

INSTANTIATE_TEST_SUITE_P(Saves, IntegrityTest, ::testing::ValuesIn(IntegrityTest::Rows()),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
