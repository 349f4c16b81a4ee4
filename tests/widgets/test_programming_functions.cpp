// The editing rules of the working copy and the requests each programming function hands over.
#include "bus/DeviceStateTable.h"
#include "bus/ProgrammingFunctions.h"
#include "bus/RecordFields.h"

#include <gtest/gtest.h>
#include <vector>

using namespace velunor;
using namespace velunor::prog;

namespace {

// Nibbles reads loops 1..count into plain ints, so failed comparisons print readable values. The
// default of 30 covers every loop.
std::vector<int> Nibbles(const Bytes& entry, int count = 30) {
    std::vector<int> out;
    for (int k = 1; k <= count; ++k)
        out.push_back(GetNibble(static_cast<uint8_t>(k), entry, RecordBase));
    return out;
}

// A working copy holding the given nibble values for loops 1, 2, 3 ...; the rest blank.
Bytes With(std::initializer_list<int> values) {
    // With starts from BlankRecord, so loops past the list keep their blank values, and writes the
    // values to loops 1, 2, 3 and so on in order.
    Bytes entry = BlankRecord;
    uint8_t k = 1;
    for (int v : values)
        SetNibble(k++, static_cast<uint8_t>(v), entry, RecordBase);
    return entry;
}

// PressCase: presses are loop numbers applied in order with the given function, and start is the
// record before them.
struct PressCase {
    const char* name;
    uint8_t function;
    Bytes start;
    std::vector<int> presses;
    std::vector<int> expectFirstFour; // nibbles 1..4 afterwards
    int expectChannel;                // KeyChannel afterwards (starts at 1)
};

// Each row starts with channel 1 and checks the first four loops, the channel, and that the record
// neither grows nor shrinks.
TEST(ProgrammingFunctions, LoopPressesEditTheWorkingCopy) {
    // Relay and section loops toggle between 1 and their blank value; for example, presses 1 and 2
    // on a blank record give 1, 1. Loop types count down 2, 1, 0. The key functions move the
    // channel, clear older marks and mark the pressed loop. fnNone, fnVariant, fnRelayTime and
    // out-of-range loops change nothing.
    const std::vector<PressCase> cases = {
        // Blank odd nibbles read 0 and even ones 3: both become marks.
        {"toggle marks blank loops", fnRelayLoops, BlankRecord, {1, 2}, {1, 1, 0, 3}, 1},
        {"toggle twice clears", fnSectionLoops, BlankRecord, {3, 3}, {0, 3, 0, 3}, 1},
        {"loop type 2 becomes 1 then 0", fnLoopTypes, With({2, 2, 5, 1}), {1}, {1, 2, 5, 1}, 1},
        {"loop type 2 pressed twice", fnLoopTypes, With({2, 2, 5, 1}), {2, 2}, {2, 0, 5, 1}, 1},
        {"mark 1 clears to 0", fnLoopTypes, With({2, 2, 5, 1}), {4}, {2, 2, 5, 0}, 1},
        {"key channel moves", fnSecurityKey, With({1}), {7}, {0, 3, 0, 3}, 7},
        {"key channel back to 2", fnAccessKey, With({1}), {7, 2}, {0, 1, 0, 3}, 2},
        {"clear keys channel", fnClearKeys, With({1}), {4}, {0, 3, 0, 1}, 4},
        {"no function", fnNone, With({1, 2}), {1, 2}, {1, 2, 0, 3}, 1},
        {"variant ignores presses", fnVariant, With({1, 2}), {1, 2}, {1, 2, 0, 3}, 1},
        {"relay time ignores presses", fnRelayTime, With({1, 2}), {2}, {1, 2, 0, 3}, 1},
        {"loop outside 1..30", fnRelayLoops, With({1, 2}), {0, 31, 255}, {1, 2, 0, 3}, 1},
        {"key loop outside 1..30", fnClearKeys, With({1}), {0, 31}, {1, 3, 0, 3}, 1},
    };
    for (const PressCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes entry = c.start;
        // The channel is reset for each row, so expectChannel is measured from 1.
        uint8_t channel = 1;
        for (int n : c.presses)
            PressLoop(c.function, static_cast<uint8_t>(n), entry, channel);
        EXPECT_EQ(Nibbles(entry, 4), c.expectFirstFour);
        EXPECT_EQ(channel, c.expectChannel);
        EXPECT_EQ(entry.size(), c.start.size());
        // The record header never belongs to the editor.
        EXPECT_EQ(entry.substr(0, 9), c.start.substr(0, 9));
    }
}

// Eight marks are set, then a key press on loop 30 is made. Comparing the whole record against a
// blank one with only loop 30 set proves every other loop went back to blank.
TEST(ProgrammingFunctions, KeyChannelLeavesExactlyOneMark) {
    Bytes entry = With({1, 1, 1, 1, 1, 1, 1, 1});
    uint8_t channel = 1;
    PressLoop(fnSecurityKey, 30, entry, channel);
    Bytes expected = BlankRecord;
    SetNibble(30, 1, expected, RecordBase);
    EXPECT_EQ(entry, expected);
    EXPECT_EQ(channel, 30);
}

// A 12-byte entry holds loops up to 6. A press on loop 9 returns false and writes nothing; a press
// on loop 6 returns true and marks it.
TEST(ProgrammingFunctions, PressOnAShortEntryWritesNothingBeyondIt) {
    Bytes entry = BlankRecord.substr(0, 12); // holds loops 1..6 only
    uint8_t channel = 1;
    EXPECT_FALSE(PressLoop(fnRelayLoops, 9, entry, channel));
    EXPECT_EQ(entry, BlankRecord.substr(0, 12));
    EXPECT_TRUE(PressLoop(fnRelayLoops, 6, entry, channel));
    EXPECT_EQ(GetNibble(6, entry, RecordBase), 1);
}

// PayloadCase pairs a built request with its expected command and data bytes.
struct PayloadCase {
    const char* name;
    Request request;
    int command;
    Bytes data;
};

// Every request must start with 0xAA, destination 1 and source 0. Data is compared as hex so a
// mismatch prints readably.
TEST(ProgrammingFunctions, RequestsCarryTheirPayloads) {
    // After the address and channel, the key payload lists the cells from last to first: "$B"
    // gives 0x0B, "." gives 0, "ff" gives 0xFF, "A3" gives 0xA3, "2" gives 2 and "01" gives 1.
    const std::array<std::string, 6> code = {"01", "2", "A3", "ff", ".", "$B"};
    const std::array<std::string, 6> none = {"", "", "", "", "", ""};
    // Only the first cell decides whether a code is sent: a blank first cell drops the code even
    // though the second cell holds "12".
    const std::array<std::string, 6> blankFirst = {"  ", "12", "", "", "", ""};
    // Relay reads put 0x80 plus 8 times the index in their last byte (0 gives 0x80, 15 gives
    // 0xF8). Relay time sends the index plus 1.
    const std::vector<PayloadCase> cases = {
        {"variant write", VariantWrite(5, 30), 0x37, MakeBytes({5, 1, 0x15, 30})},
        {"loop-type read", LoopTypesRead(5), 0x38, MakeBytes({5, 0x20, 0x3C})},
        {"relay 1 read", RelayRead(5, 0), 0x38, MakeBytes({5, 5, 0x80})},
        {"relay 16 read", RelayRead(5, 15), 0x38, MakeBytes({5, 5, 0xF8})},
        {"section read", SectionsRead(12), 0x38, MakeBytes({12, 0x10, 0x70})},
        {"assignment read", AssignmentRead(5), 0x38, MakeBytes({5, 0x20, 0x3C})},
        {"security key with code", KeyRequest(fnSecurityKey, 5, 7, code), 0x23,
         MakeBytes({5, 7, 0x0B, 0, 0xFF, 0xA3, 2, 1})},
        {"access key with code", KeyRequest(fnAccessKey, 5, 7, code), 0x25,
         MakeBytes({5, 7, 0x0B, 0, 0xFF, 0xA3, 2, 1})},
        {"security key without code", KeyRequest(fnSecurityKey, 5, 3, none), 0x23,
         MakeBytes({5, 3})},
        {"blank first cell means no code", KeyRequest(fnAccessKey, 5, 3, blankFirst), 0x25,
         MakeBytes({5, 3})},
        {"clear keys", ClearKeysRequest(5, 9), 0x24, MakeBytes({5, 9})},
        {"relay time 1 s", RelayTimeRequest(5, 0), 0x39, MakeBytes({5, 1})},
        {"relay time 5 s", RelayTimeRequest(5, 1), 0x39, MakeBytes({5, 2})},
    };
    for (const PayloadCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.request.StartByte, 0xAA);
        EXPECT_EQ(c.request.Destination, 1);
        EXPECT_EQ(c.request.Source, 0);
        EXPECT_EQ(c.request.Command, c.command);
        EXPECT_EQ(ToHex(c.request.Data), ToHex(c.data));
    }
}

// Loop k starts as k % 4. Loop 1 is pressed twice (1, then 0, then 1) and loop 3 once (3, then 1).
// The write must carry a 3-byte header followed by loop k at index 2 + k.
TEST(ProgrammingFunctions, LoopTypeWriteSendsNibblesOneToThirty) {
    // Types as a loop-type read left them, then loops 1 and 3 marked.
    Bytes entry = BlankRecord;
    for (uint8_t k = 1; k <= 30; ++k)
        SetNibble(k, static_cast<uint8_t>(k % 4), entry, RecordBase);
    // Loop-type presses leave the channel alone, so its value here does not matter.
    uint8_t channel = 0;
    PressLoop(fnLoopTypes, 1, entry, channel); // type 1 -> 0
    PressLoop(fnLoopTypes, 1, entry, channel); // 0 -> 1
    PressLoop(fnLoopTypes, 3, entry, channel); // type 3 -> 1
    const Request r = LoopTypesWrite(7, entry);
    EXPECT_EQ(r.Command, 0x37);
    ASSERT_EQ(r.Data.size(), 33u);
    EXPECT_EQ(ToHex(r.Data.substr(0, 3)), ToHex(MakeBytes({7, 30, 0x3E})));
    for (int k = 1; k <= 30; ++k) {
        const int expected = (k == 1 || k == 3) ? 1 : k % 4;
        EXPECT_EQ(ByteAt(r.Data, 2 + k), expected) << "loop " << k;
    }
}

// An empty copy still yields 33 bytes: the header, then 0 for every loop the copy cannot supply.
TEST(ProgrammingFunctions, LoopTypeWriteOfAShortCopyFillsZeros) {
    const Request r = LoopTypesWrite(7, Bytes());
    ASSERT_EQ(r.Data.size(), 33u);
    EXPECT_EQ(r.Data.substr(3), Bytes(30, '\0'));
}

// Cells read as hexadecimal with an optional leading '$' and surrounding spaces ignored; anything
// else gives 0. "1FF" yields 0xFF, not 0x1FF.
TEST(ProgrammingFunctions, KeyCellsReadAsHexadecimalBytes) {
    const std::vector<std::pair<std::string, int>> cases = {
        {"", 0},   {"0", 0},  {"7", 7},   {"1F", 0x1F}, {"ff", 0xFF}, {"$A", 10},    {".", 0},
        {"1.", 0}, {"G1", 0}, {" 5 ", 5}, {"1$", 0},    {"$", 0},     {"1FF", 0xFF}, {"-1", 0},
    };
    for (const auto& [text, value] : cases)
        EXPECT_EQ(KeyCellValue(text), value) << '"' << text << '"';
}

// MenuCaptions and FunctionNames agree at indices 1 to 6 and differ at 7 and 8 only by a trailing
// space and a doubled space. VariantIndexOf gives the VariantTable index (8 gives 0, 30 gives 5)
// and -1 for a value absent from the table, such as 2.
TEST(ProgrammingFunctions, NamesAndVariants) {
    EXPECT_STREQ(FunctionNames[0], "Режим программирования не выбран");
    // The pop-up differs from the tool bar in exactly these two captions.
    EXPECT_STREQ(MenuCaptions[7], "Очистка списка ключей в TOUCH канале ");
    EXPECT_STREQ(FunctionNames[7], "Очистка списка ключей в TOUCH канале");
    EXPECT_STREQ(MenuCaptions[8], "Задание времени срабатывания реле  МД");
    EXPECT_STREQ(FunctionNames[8], "Задание времени срабатывания реле МД");
    for (int i = 1; i <= 6; ++i)
        EXPECT_STREQ(MenuCaptions[i], FunctionNames[i]);
    EXPECT_EQ(VariantIndexOf(8), 0);
    EXPECT_EQ(VariantIndexOf(30), 5);
    EXPECT_EQ(VariantIndexOf(2), -1);
    EXPECT_STREQ(VariantTable[5].Caption, " -30 ШС");
}

} // namespace
