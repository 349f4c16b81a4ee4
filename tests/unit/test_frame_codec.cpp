/*
 * Checks the serial frame codec against worked byte sequences. Hex text becomes bytes, and frames
 * are built, checksummed and escaped into line bytes. Line bytes are then unescaped and searched
 * for a frame addressed to the PC. A frame is the start byte 0xAA, a length L, address bytes at
 * offsets 2 and 3, a command at offset 4, data from offset 5 and the checksum at offset L, so L
 * counts every byte before the checksum. A frame is accepted only when offset 2 is 00.
 */
#include "bus/FrameCodec.h"

#include <gtest/gtest.h>

using namespace velunor;

namespace {

// Reads two hex digits per byte and skips spaces, so "AA 0f" gives 0xAA 0x0F; a lone trailing
// digit is dropped because a byte is pushed only after its second digit.
Bytes Hex(const char* text) {
    Bytes out;
    unsigned v = 0;
    int digits = 0;
    for (const char* p = text; *p; ++p) {
        if (*p == ' ')
            continue;
        v = v * 16 +
            static_cast<unsigned>(std::isdigit(*p) ? *p - '0' : std::toupper(*p) - 'A' + 10);
        if (++digits == 2) {
            out.push_back(static_cast<char>(v));
            v = 0;
            digits = 0;
        }
    }
    return out;
}

// Shorthand for the line bytes of a frame written without its checksum.
Bytes Encoded(const char* unescaped) {
    Bytes f = Hex(unescaped);
    return EncodeFrame(f);
}

struct WorkedFrame {
    const char* name;
    const char* unescaped; // offsets 0..L-1, checksum still to be added
    // The same frame as sent: checksum appended, and any 0xAA or 0xAB after the start byte written
    // as AB FF or AB 00.
    const char* line;
};

void PrintTo(const WorkedFrame& w, std::ostream* os) {
    *os << w.name;
}

class WorkedFrames : public ::testing::TestWithParam<WorkedFrame> {};

TEST_P(WorkedFrames, EncodeGivesTheLineBytesAndDecodesBack) {
    const WorkedFrame& w = GetParam();
    Bytes frame = Hex(w.unescaped);
    EXPECT_EQ(ToHex(EncodeFrame(frame)), ToHex(Hex(w.line)));

    std::size_t n = 0;
    // UnescapeBytes keeps the input length and zero-fills the tail, and n says how many bytes are
    // real; for dataAAandAB, 10 line bytes give n = 8 and resize drops the two zeros.
    Bytes back = UnescapeBytes(Hex(w.line), &n);
    back.resize(n);
    EXPECT_EQ(ToHex(back), ToHex(frame));
    EXPECT_TRUE(FrameIsValid(back));

    // The builder lays out the same bytes from the frame's fields.
    const Bytes f = Hex(w.unescaped);
    // The builder gets offsets 2, 3 and 4 and the data, and works out the length and the checksum
    // itself.
    const Bytes built = BuildFrame(ByteAt(f, 2), ByteAt(f, 3), ByteAt(f, 4), f.substr(5));
    EXPECT_EQ(ToHex(built), ToHex(frame));
    EXPECT_EQ(ToHex(EscapeFrame(built)), ToHex(Hex(w.line)));
    // RequestLine puts 01 00 at offsets 2 and 3, as every request case here has them.
    EXPECT_EQ(ToHex(RequestLine(ByteAt(f, 4), f.substr(5))), ToHex(Hex(w.line)));
}

// A lone 00 data byte is dropped for commands 0x00 and 0x02, giving L = 5, but kept for 0x3F,
// giving L = 6.
TEST(FrameBuilder, PollAndAcknowledgeGoBare) {
    EXPECT_EQ(ToHex(RequestLine(0x00, Hex("00"))), "AA 05 01 00 00 2A");
    EXPECT_EQ(ToHex(RequestLine(0x02, Hex("00"))), "AA 05 01 00 02 96");
    EXPECT_EQ(ToHex(RequestLine(0x3F, Hex("00"))), "AA 06 01 00 3F 00 26");
}

// Replies carry 00 01 at offsets 2 and 3; the third argument overrides offset 2, here to 01.
TEST(FrameBuilder, RepliesComeFromTheControllerToThePc) {
    EXPECT_EQ(ToHex(ReplyLine(0x28, {})), "AA 05 00 01 28 A4");
    EXPECT_EQ(ToHex(ReplyLine(0x38, Hex("AA AB"))), ToHex(Encoded("AA 07 00 01 38 AA AB")));
    EXPECT_EQ(ToHex(ReplyLine(0x28, {}, 1)), ToHex(Encoded("AA 05 01 01 28")));
}

// MaxFrameData data bytes plus five header bytes and a checksum make MaxFrameData + 6; one more
// data byte gives an empty result, not a cut frame.
TEST(FrameBuilder, DataBeyondOneLengthByteIsNotFramed) {
    EXPECT_EQ(BuildFrame(1, 0, 0x37, Bytes(MaxFrameData, '\x11')).size(), MaxFrameData + 6);
    EXPECT_TRUE(BuildFrame(1, 0, 0x37, Bytes(MaxFrameData + 1, '\x11')).empty());
    EXPECT_TRUE(RequestLine(0x37, Bytes(MaxFrameData + 1, '\x11')).empty());
}

// A wrong checksum 0xAA (the right one is A4) is escaped like any byte, not recomputed.
TEST(FrameBuilder, EscapingKeepsADamagedChecksumAsItStands) {
    EXPECT_EQ(ToHex(EscapeFrame(Hex("AA 05 00 01 28 AA"))), "AA 05 00 01 28 AB FF");
    EXPECT_EQ(ToHex(EscapeFrame({})), "");
}

INSTANTIATE_TEST_SUITE_P(
    Requests, WorkedFrames,
    ::testing::Values(
        WorkedFrame{"poll", "AA 05 01 00 00", "AA 05 01 00 00 2A"},
        WorkedFrame{"ack", "AA 05 01 00 02", "AA 05 01 00 02 96"},
        WorkedFrame{"state0", "AA 06 01 00 3F 00", "AA 06 01 00 3F 00 26"},
        WorkedFrame{"state5", "AA 06 01 00 3F 05", "AA 06 01 00 3F 05 19"},
        // checksums 0xAA and 0xAB must be escaped too
        WorkedFrame{"crcAA", "AA 08 01 00 38 03 20 3C", "AA 08 01 00 38 03 20 3C AB FF"},
        WorkedFrame{"crcAB", "AA 08 01 00 38 15 16 00", "AA 08 01 00 38 15 16 00 AB 00"},
        // data bytes 0xAA and 0xAB (checksum 0x6A)
        WorkedFrame{"dataAAandAB", "AA 07 01 00 37 AA AB", "AA 07 01 00 37 AB FF AB 00 6A"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FrameCrc, CheckValueAndShortLengths) {
    const Bytes digits = "123456789";
    EXPECT_EQ(Crc8Maxim(reinterpret_cast<const uint8_t*>(digits.data()), digits.size()), 0xA1);
    // L below 2 has checksum 0, which never matches the byte at offset L (0xAA or L itself).
    EXPECT_EQ(FrameCrc(Hex("AA 01 00")), 0);
    EXPECT_EQ(FrameCrc(Hex("AA 00")), 0);
    EXPECT_EQ(FrameCrc(Hex("AA")), 0);
    EXPECT_FALSE(FrameIsValid(Hex("AA 01 00")));
    EXPECT_FALSE(FrameIsValid(Hex("AA 00")));
}

TEST(UnescapeBytes, KeepsLengthAndZeroFillsTheTail) {
    // Five bytes in give five out: AB 00 becomes AB, AB FF becomes AA, 05 passes, and the two
    // freed places are zero.
    EXPECT_EQ(ToHex(UnescapeBytes(Hex("AB 00 AB FF 05"))), "AB AA 05 00 00");
    EXPECT_EQ(ToHex(UnescapeBytes(Hex("AB"))), "AB");             // missing follower counts as 0x00
    EXPECT_EQ(ToHex(UnescapeBytes(Hex("AB 05 06"))), "AB 05 06"); // undefined pair: kept as is
    EXPECT_EQ(ToHex(FillString(0x30, 3)), "30 30 30");
}

struct ReceiveCase {
    const char* name;
    Bytes raw;
    bool accepted;
    const char* frame; // unescaped, checksum included
};

void PrintTo(const ReceiveCase& c, std::ostream* os) {
    *os << c.name;
}

class Receive : public ::testing::TestWithParam<ReceiveCase> {};

TEST_P(Receive, AcceptsOnlyAFrameForThePcWithItsChecksum) {
    const ReceiveCase& c = GetParam();
    // ExtractFrame gives the unescaped frame with its checksum, or nothing.
    auto frame = ExtractFrame(c.raw);
    ASSERT_EQ(frame.has_value(), c.accepted);
    if (c.accepted) {
        EXPECT_EQ(ToHex(*frame), ToHex(Hex(c.frame)));
    }
}

// In startInsideNoise the AA in the noise claims L = 19 with only ten bytes read, and the read is
// refused although a real frame follows. In noCommandByte, L = 3 puts the checksum at offset 3, so
// the trailing 10 is ignored.
INSTANTIATE_TEST_SUITE_P(
    Reads, Receive,
    ::testing::Values(ReceiveCase{"plain", Encoded("AA 05 00 01 28"), true, "AA 05 00 01 28 A4"},
                      ReceiveCase{"noiseBefore", Hex("01 02 03") + Encoded("AA 05 00 01 28"), true,
                                  "AA 05 00 01 28 A4"},
                      ReceiveCase{"wrongDestination", Encoded("AA 05 01 01 28"), false, ""},
                      ReceiveCase{"lengthPastRead", Hex("AA 09 00 01 28 00 00"), false, ""},
                      ReceiveCase{"startInsideNoise",
                                  Hex("00 AA 13 55") + Encoded("AA 05 00 01 28"), false, ""},
                      ReceiveCase{"twoFramesFirstOnly",
                                  Encoded("AA 06 00 01 28 07") + Encoded("AA 06 00 01 28 09"), true,
                                  "AA 06 00 01 28 07 03"},
                      ReceiveCase{"badChecksum", Hex("AA 05 00 01 28 00"), false, ""},
                      ReceiveCase{"noCommandByte", Hex("AA 03 00 55 10"), true, "AA 03 00 55"},
                      ReceiveCase{"noStartByte", Hex("05 00 01 28 12 13"), false, ""},
                      ReceiveCase{"escapedDataAA", Encoded("AA 07 00 01 38 AA AB"), true,
                                  "AA 07 00 01 38 AA AB 77"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
