/*
 * Tests the configuration-memory helpers. They match a read reply frame to the ConfigRange asked
 * for, build and parse read and write request data, and find where a read-back departs from what
 * was written. Match cases run as gtest parameters, each holding a reply, a range and the expected
 * bytes or nullopt.
 */
#include "bus/ConfigMemory.h"
#include "bus/FrameCodec.h"

#include <gtest/gtest.h>

using namespace velunor;

namespace {

// An accepted reply frame (0xAA up to its checksum) carrying bytes read from address.
Bytes Reply(uint8_t command, uint8_t device, uint8_t address, const Bytes& bytes) {
    // Data runs device, count, address, then the bytes, while ConfigRange is {device, address,
    // count}: range {5, 0x88, 5} matches five bytes from 0x88.
    return BuildFrame(PcAddress, ControllerAddress, command,
                      MakeBytes({device, static_cast<int>(bytes.size()), address}) + bytes);
}

struct MatchCase {
    const char* name;
    Bytes reply;
    ConfigRange range;
    std::optional<Bytes> expected;
};

// gtest prints a parameter through this overload, so a failing case shows up by its name.
void PrintTo(const MatchCase& c, std::ostream* os) {
    *os << c.name;
}

class ConfigReplyMatch : public ::testing::TestWithParam<MatchCase> {};

TEST_P(ConfigReplyMatch, UsesOnlyTheReplyToTheReadAskedFor) {
    const MatchCase& c = GetParam();
    EXPECT_EQ(MatchConfigReply(c.reply, c.range), c.expected);
}

const Bytes relay = MakeBytes({0x01, 0x05, 0x00, 0x00, 0x00});

// Device, address and at least the count must match, and surplus bytes are cut off; command 0x3E
// in place of 0x38 is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigReplyMatch,
    ::testing::Values(
        MatchCase{"exact", Reply(0x38, 5, 0x88, relay), {5, 0x88, 5}, relay},
        MatchCase{"longer reply gives the bytes asked for",
                  Reply(0x38, 5, 0x88, relay + MakeBytes({7, 7})),
                  {5, 0x88, 5},
                  relay},
        MatchCase{"other device", Reply(0x38, 7, 0x88, relay), {5, 0x88, 5}, std::nullopt},
        MatchCase{"other address", Reply(0x38, 5, 0x80, relay), {5, 0x88, 5}, std::nullopt},
        MatchCase{
            "short reply", Reply(0x38, 5, 0x88, relay.substr(0, 4)), {5, 0x88, 5}, std::nullopt},
        MatchCase{"state record", Reply(0x3E, 5, 0x88, relay), {5, 0x88, 5}, std::nullopt},
        MatchCase{
            "no bytes at all", MakeBytes({0xAA, 0x07, 0, 1, 0x38, 5, 0}), {5, 0, 0}, std::nullopt},
        // L says more than the frame holds: only the bytes present count
        MatchCase{"length beyond the frame",
                  MakeBytes({0xAA, 0x30, 0, 1, 0x38, 5, 5, 0x88, 1, 2}),
                  {5, 0x88, 5},
                  std::nullopt}));

TEST(ConfigWriteData, RoundTripsAndRefusesACountThatDoesNotMatch) {
    const ConfigWrite write{{5, 0x70, 4}, MakeBytes({1, 2, 3, 4})};
    const Bytes data = WriteRequestData(write);
    // Range {5, 0x70, 4} goes out as 05 04 70 and then the payload, while read data is that header
    // with no payload.
    EXPECT_EQ(ToHex(data), "05 04 70 01 02 03 04");
    const auto parsed = ParseWriteData(data);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->Range, write.Range);
    EXPECT_EQ(parsed->Payload, write.Payload);

    // Refused: a count of 4 over three bytes, and data shorter than the header.
    EXPECT_FALSE(ParseWriteData(MakeBytes({5, 4, 0x70, 1, 2, 3})));
    EXPECT_FALSE(ParseWriteData(MakeBytes({5, 1})));
    EXPECT_EQ(ToHex(ReadRequestData({5, 0x3C, 0x20})), "05 20 3C");
}

TEST(ReadBack, FirstDifferenceNamesWhereTheDeviceDisagrees) {
    const Bytes written = MakeBytes({1, 2, 3});
    EXPECT_EQ(FirstDifference(written, written), std::nullopt);
    EXPECT_EQ(FirstDifference(written, MakeBytes({1, 9, 3})), 1u);
    // A shorter read-back differs at its end, index 2 here; bytes past the written length are not
    // compared.
    EXPECT_EQ(FirstDifference(written, MakeBytes({1, 2})), 2u);
    EXPECT_EQ(FirstDifference(written, MakeBytes({1, 2, 3, 4})), std::nullopt);
}

} // namespace
