/*
 * Checks the record helpers on plain byte strings: nibbles counted from 1, two per byte from a
 * given offset, and bits numbered 1 to 8 from the lowest.
 */
#include "bus/DeviceStateTable.h"
#include "bus/RecordFields.h"

#include <gtest/gtest.h>

using namespace velunor;

TEST(Nibbles, SetAndGetOnTheBlankRecord) {
    Bytes text = BlankRecord;
    // Nibble k lives in byte offset + (k-1)/2, odd k in the low half. Nibble 1 fills the low half
    // of byte 9 below the blank's 3.
    SetNibble(1, 5, text, 9);
    EXPECT_EQ(static_cast<uint8_t>(text[9]), 0x35);
    SetNibble(2, 5, text, 9);
    EXPECT_EQ(static_cast<uint8_t>(text[9]), 0x55);
    EXPECT_EQ(GetNibble(2, text, 9), 5);
    EXPECT_EQ(GetNibble(3, text, 9), 0);
    EXPECT_EQ(text.size(), BlankRecord.size());
    EXPECT_EQ(text.substr(10), BlankRecord.substr(10)); // nothing else changed
}

TEST(Nibbles, BlankRecordReadsZeroForOddAndThreeForEven) {
    for (uint8_t k = 1; k <= 30; ++k)
        EXPECT_EQ(GetNibble(k, BlankRecord, 9), k % 2 ? 0 : 3) << "nibble " << int(k);
}

TEST(Nibbles, PositionsAndBounds) {
    Bytes text(25, '\0');
    SetNibble(29, 0xA, text, 9);
    SetNibble(30, 0xB, text, 9);
    SetNibble(32, 0xC, text, 9);
    EXPECT_EQ(static_cast<uint8_t>(text[23]), 0xBA);
    EXPECT_EQ(static_cast<uint8_t>(text[24]), 0xC0);
    // Beyond the string: no write, and a read gives 0.
    Bytes shortText(9, '\x77');
    SetNibble(1, 5, shortText, 9);
    EXPECT_EQ(shortText, Bytes(9, '\x77'));
    EXPECT_EQ(GetNibble(1, shortText, 9), 0);
}

TEST(Bits, ChangeAndTest) {
    struct Case {
        uint8_t byte, n, op, expected;
    };
    // Op 0 clears bit n and op 1 sets it; op 2, or n outside 1 to 8, leaves the byte unchanged.
    const Case cases[] = {
        {0xFF, 3, 0, 0xFB}, {0x00, 8, 1, 0x80}, {0x12, 9, 1, 0x12}, {0x12, 0, 1, 0x12},
        {0x12, 1, 2, 0x12}, {0x01, 1, 0, 0x00}, {0x80, 8, 0, 0x00}, {0x10, 5, 1, 0x10},
    };
    for (const Case& c : cases) {
        uint8_t b = c.byte;
        ChangeBit(b, c.n, c.op);
        EXPECT_EQ(b, c.expected) << std::hex << int(c.byte) << " n=" << int(c.n)
                                 << " op=" << int(c.op);
    }
    EXPECT_EQ(TestBit(0x05, 1), 1);
    EXPECT_EQ(TestBit(0x05, 2), 0);
    EXPECT_EQ(TestBit(0x05, 3), 1);
    EXPECT_EQ(TestBit(0x80, 8), 1);
}
