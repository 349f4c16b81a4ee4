// Configuring a device end to end: the program's own windows and polling thread, started as the
// program starts them, against the simulator playing the demo installation over a real
// pseudo-terminal. The operator's steps are clicks on the panels; the witness is the simulated
// device (its memory, key lists and relay time) and the simulator's frame log.
//
// Under Xvfb, VELUNOR_SHOT_DIR=DIR (with QT_QPA_PLATFORM=xcb) makes the tests leave pictures of
// the device panel and the key dialog in DIR at the moments worth showing.
#include "ConfigurationFixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace velunor::test;
using velunor::Bytes;
using velunor::MakeBytes;

// Paced at the line's own speed: the read after the variant write meets real timing.
TEST_F(ConfigurationTest, VariantWriteIsFollowedByTheReadOfTheFirst22Bytes) {
    Start(/*paced=*/true);
    Open(2); // 16 loops
    Choose(devicePanel->VariantAction);
    devicePanel->ItemCombo->setCurrentIndex(5); // " -30 ШС"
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
    EXPECT_EQ(devicePanel->windowTitle(), QStringLiteral("  ОРСАНТ 30   №2"));
    EXPECT_EQ(devicePanel->Editor().Function(), 0);
    EXPECT_FALSE(devicePanel->SaveButton->isEnabled());
}

TEST_F(ConfigurationTest, LoopTypesAreWrittenFromTheReadValuesAndTheToggles) {
    Start();
    Open(1); // types 1 1 2 2 1 3 1 1
    Choose(devicePanel->LoopTypesAction);
    AwaitWorkingCopy({1, 1, 2, 2, 1, 3, 1, 1});
    Press({1, 3, 6, 8, 8}); // 1 -> 0, 2 -> 1, 3 -> 1, 8 twice: 1 -> 0 -> 1
    Save();

    Bytes expected = MakeBytes({0, 1, 1, 2, 1, 1, 1, 1});
    expected += Bytes(22, '\0');
    EXPECT_EQ(Hex(AwaitMemory(0x3E, expected)), Hex(expected));
    // Only the 30 type bytes changed: the two bytes before them and the section table after.
    EXPECT_EQ(Hex(Memory(1, 0x3C, 2)), "00 00");
    EXPECT_EQ(Hex(Memory(1, 0x70, 8)), "0F 00 00 00 F0 00 00 00");
    EXPECT_EQ(devicePanel->Editor().Function(), 0);
}

// Relay r's record at 0x80 + 8 (r - 1): the first marked loop's type, then the mask of the marked
// loops whose "exactly 1" matches bit 0 of that type.
TEST_F(ConfigurationTest, RelayGetsTheTypeAndTheMaskOfTheQualifyingLoops) {
    Start();
    Open(1); // types 1 1 2 2 1 3 1 1; relay 1 = loops 1, 2; relay 2 = loops 3, 4
    Choose(devicePanel->RelayLoopsAction);
    AwaitWorkingCopy({1, 1, 0, 0, 0, 0, 0, 0});

    // Relay 3 (empty): loops 2 (type 1) first, so the loops of type exactly 1 qualify: 2 and 5.
    devicePanel->ItemCombo->setCurrentIndex(2);
    AwaitWorkingCopy({0, 0, 0, 0, 0, 0, 0, 0});
    Press({2, 3, 5, 6});
    Save();
    EXPECT_EQ(Hex(AwaitMemory(0x90, MakeBytes({1, 0x12, 0, 0, 0}))), "01 12 00 00 00");

    // Relay 2 keeps loop 3 (type 2) first: then only loops not of type exactly 1 qualify.
    Choose(devicePanel->RelayLoopsAction);
    devicePanel->ItemCombo->setCurrentIndex(1);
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
        Choose(devicePanel->SectionLoopsAction);
        devicePanel->ItemCombo->setCurrentIndex(c.section - 1);
        AwaitWorkingCopy(c.shown);
        Press(c.presses);
        Shoot(QStringLiteral("device-panel-%1").arg(c.loops));
        Save();
        const Bytes expected = FromHex(c.table);
        EXPECT_EQ(Hex(AwaitMemory(0x70, expected)), c.table);
        devicePanel->close();
    }
}

struct KeyCase {
    QAction* DevicePanel::*function;
    int channel;
    KeyCells code;
    const char* request; // command, then data
    const char* keys;    // the device's key lists afterwards, as dumped
};

TEST_F(ConfigurationTest, KeysReachTheirChannelInReverseCellOrderAndTheListIsCleared) {
    const std::vector<KeyCase> cases = {
        {&DevicePanel::SecurityKeyAction,
         4,
         {"01", "02", "03", "04", "05", "ab"},
         "23 01 04 AB 05 04 03 02 01",
         R"({"4":[["security","AB0504030201"]]})"},
        // One digit is a whole cell, and "." passes the filter but is no number.
        {&DevicePanel::AccessKeyAction,
         4,
         {"1", "F", ".", "10", "9", "c0"},
         "25 01 04 C0 09 10 00 0F 01",
         R"({"4":[["security","AB0504030201"],["access","C00910000F01"]]})"},
        {&DevicePanel::AccessKeyAction,
         2,
         {"", "", "", "", "", ""},
         "25 01 02",
         R"({"2":[["access",""]],"4":[["security","AB0504030201"],["access","C00910000F01"]]})"},
        {&DevicePanel::ClearKeysAction, 4, {}, "24 01 04", R"({"2":[["access",""]]})"},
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
        Choose(devicePanel->*c.function);
        EXPECT_EQ(devicePanel->Editor().KeyChannel(), 1); // loop 1 until another is pressed
        Press({c.channel});
        keyCode_ = c.code;
        Save();
        EXPECT_EQ(devicePanel->Editor().Function(), 0);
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
        Choose(devicePanel->RelayTimeAction);
        devicePanel->ItemCombo->setCurrentIndex(item);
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

    Choose(devicePanel->VariantAction);
    devicePanel->ItemCombo->setCurrentIndex(5); // " -30 ШС"
    ASSERT_EQ(Buttons(), 30);
    devicePanel->CancelButton->Click();
    EXPECT_EQ(Buttons(), 16);
    EXPECT_EQ(devicePanel->Editor().LoopCount(), 16);
    EXPECT_EQ(devicePanel->Editor().DeviceType(), 0);
    EXPECT_EQ(devicePanel->windowTitle(), QStringLiteral("  ОРСАНТ 16   №2"));
    EXPECT_EQ(devicePanel->LoopButtons[16]->pos(), QPoint(230, 128));

    // Every other function, with edits, then Cancel.
    Choose(devicePanel->LoopTypesAction);
    AwaitWorkingCopy({1, 1, 1, 1, 2, 2, 2, 2});
    Press({1, 5});
    devicePanel->CancelButton->Click();
    Choose(devicePanel->RelayLoopsAction);
    Press({3});
    devicePanel->CancelButton->Click();
    Choose(devicePanel->SectionLoopsAction);
    Press({3});
    devicePanel->CancelButton->Click();
    for (QAction* key : {devicePanel->SecurityKeyAction, devicePanel->AccessKeyAction,
                         devicePanel->ClearKeysAction}) {
        Choose(key);
        Press({7});
        devicePanel->CancelButton->Click();
    }
    Choose(devicePanel->RelayTimeAction);
    devicePanel->ItemCombo->setCurrentIndex(1);
    devicePanel->CancelButton->Click();
    EXPECT_EQ(devicePanel->Editor().Function(), 0);

    LetCyclesPass(3);
    for (const LoggedFrame& f : Requests())
        EXPECT_EQ(f.Command(), velunor::cmd::ReadConfig) << Hex(f.frame);
    const QJsonObject after = sim_.Dump(2);
    for (const char* field : {"memory", "keys", "relay_time", "loops"})
        EXPECT_EQ(after.value(field), before.value(field)) << field;
    EXPECT_TRUE(messages_.isEmpty());
}
