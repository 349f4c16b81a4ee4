/*
 * Tests the transfer layer: a frame reader cutting frames out of a byte stream, and a Transfer
 * that reads and writes device memory through a simulated controller on a line in virtual time.
 * TransferTest builds a VirtualClock, a SimController whose devices 3 and 7 hold a known byte
 * pattern, a BusLine that records every frame and can fail reads on demand, and a Transfer over
 * both. Tests change sim.Faults or sim.Events before a call, then check the frames that went out,
 * the simulator's memory, the clock against LineTime, and the reports of RestoreDeviceConfig and
 * ReadDeviceConfig. The last tests exercise the configuration model without any line.
 */
#include "FakeSeams.h"
#include "bus/Commands.h"
#include "bus/DeviceConfig.h"
#include "bus/SerialPortException.h"
#include "bus/Transfer.h"
#include "bus/TransferFrameReader.h"
#include "bus/TransferJobs.h"
#include "sim/SimLine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

using namespace velunor;
using namespace velunor::testing;

namespace {

// ---- cutting frames out of a stream ----

struct StreamCase {
    const char* name;
    std::vector<Bytes> chunks;
    // Each expected frame is unescaped and paired with whether the reader should mark it valid; an
    // empty list means nothing may come out for these chunks.
    std::vector<std::pair<Bytes, bool>> frames; // unescaped frame, valid
};

// Gtest finds this overload by argument lookup and prints only the case name for a failing
// parameter.
void PrintTo(const StreamCase& c, std::ostream* os) {
    *os << c.name;
}

// Builds expected frames the same way BusLine::Write does: unescape, then keep only the n bytes
// the call reports.
Bytes Unescaped(const Bytes& line) {
    std::size_t n = 0;
    Bytes f = UnescapeBytes(line, &n);
    f.resize(n);
    return f;
}

// A reply with no data, so no byte of it needs escaping.
const Bytes plain = ReplyLine(cmd::Poll, {});
// Data AA AB: both escaped on the line.
const Bytes escaped = ReplyLine(cmd::ReadConfig, MakeBytes({3, 2, 0x10, 0xAA, 0xAB}));
// XOR with 0x11 always changes the byte, for example 0x20 becomes 0x31, so the last byte of the
// frame no longer matches what was sent.
Bytes Damaged(Bytes line) {
    line.back() = static_cast<char>(ByteAt(line, line.size() - 1) ^ 0x11);
    return line;
}

class FrameStream : public ::testing::TestWithParam<StreamCase> {};

// Next is drained after every Feed, so each frame is collected as soon as the chunk that completes
// it has been fed, and frames stay in stream order.
TEST_P(FrameStream, GivesEachFrameOnceItsLastByteIsIn) {
    const StreamCase& c = GetParam();
    TransferFrameReader reader;
    std::vector<std::pair<Bytes, bool>> got;
    for (const Bytes& chunk : c.chunks) {
        reader.Feed(chunk);
        while (auto f = reader.Next())
            got.emplace_back(f->Frame, f->Valid);
    }
    EXPECT_EQ(got, c.frames);
}

// Each case states the frames expected after all chunks, including damaged, truncated or
// misaddressed ones, which must come out invalid rather than be dropped.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameStream,
    ::testing::Values(
        StreamCase{"whole", {plain}, {{Unescaped(plain), true}}},
        StreamCase{"byte by byte with escapes",
                   [] {
                       // One chunk per byte, so every escape pair is split between two Feed calls.
                       std::vector<Bytes> v;
                       for (char b : escaped)
                           v.push_back(Bytes(1, b));
                       return v;
                   }(),
                   {{Unescaped(escaped), true}}},
        StreamCase{"split inside an escape pair",
                   {escaped.substr(0, 9), escaped.substr(9)},
                   {{Unescaped(escaped), true}}},
        StreamCase{"not yet complete", {plain.substr(0, 4)}, {}},
        StreamCase{"noise before", {MakeBytes({1, 2, 3}) + plain}, {{Unescaped(plain), true}}},
        StreamCase{"two frames in one read",
                   {plain + escaped},
                   {{Unescaped(plain), true}, {Unescaped(escaped), true}}},
        StreamCase{"cut short by the next start",
                   {escaped.substr(0, 6) + plain},
                   {{Unescaped(escaped.substr(0, 6)), false}, {Unescaped(plain), true}}},
        StreamCase{"bad checksum", {Damaged(plain)}, {{Unescaped(Damaged(plain)), false}}},
        StreamCase{"addressed to the controller",
                   {ReplyLine(cmd::Poll, {}, 1)},
                   {{Unescaped(ReplyLine(cmd::Poll, {}, 1)), false}}},
        StreamCase{
            "length below a header", {MakeBytes({0xAA, 3})}, {{MakeBytes({0xAA, 3}), false}}}));

// ---- the simulator's controller with devices 3 and 7, on a line in virtual time ----

// The line to the controller: what was written, a hook on each write, and a hang-up on demand.
class BusLine : public sim::SimLine {
public:
    // The clock is kept to stamp each written frame with the virtual time it left.
    BusLine(sim::SimController& controller, VirtualClock& clock)
        : SimLine(controller, clock), clock_(clock) {}

    // Each entry holds the time, the unescaped frame and the raw bytes as they went on the line.
    std::vector<Written> written;
    std::function<void(const Bytes& frame)> OnWrite;
    // At -1 the hang-up is off.
    int hangupAfterWrites = -1; // reads fail once this many memory writes went out

    // The frame is recorded and the hook runs before the simulator gets the bytes, so faults a
    // hook sets are already in force for this very write.
    void Write(const Bytes& bytes) override {
        std::size_t n = 0;
        Bytes frame = UnescapeBytes(bytes, &n);
        frame.resize(n);
        written.push_back({clock_.now, frame, bytes});
        if (OnWrite)
            OnWrite(frame);
        SimLine::Write(bytes);
    }
    // Writes still pass through, so with hangupAfterWrites = 4 the fourth memory write reaches the
    // controller and only the read of its answer throws.
    Bytes Read(std::size_t maxBytes) override {
        if (hangupAfterWrites >= 0 && Count(cmd::WriteConfig) >= hangupAfterWrites)
            throw SerialPortException(SerialPortException::ReadFailed, 5, "the line hung up");
        return SimLine::Read(maxBytes);
    }
    // Byte 4 of each unescaped frame is taken as its command.
    std::vector<int> Commands() const {
        std::vector<int> out;
        for (const Written& w : written)
            out.push_back(ByteAt(w.frame, 4));
        return out;
    }
    int Count(uint8_t command) const {
        const std::vector<int> commands = Commands();
        return static_cast<int>(std::count(commands.begin(), commands.end(), command));
    }

private:
    VirtualClock& clock_;
};

class TransferTest : public ::testing::Test {
protected:
    // Members are initialised in declaration order, and line and transfer hold references to clock
    // and sim, so those two must stay declared first.
    VirtualClock clock;
    sim::SimController sim;
    BusLine line{sim, clock};
    Transfer transfer{line, clock};

    // Memory holds (a * 7 + d) mod 256, for example 0x20 * 7 + 3 = 227 on device 3. Some tests
    // call SetUp again to reset memory; it clears neither faults nor line.written.
    void SetUp() override {
        for (int d : {3, 7}) {
            sim.Devices[d].present = true;
            for (int a = 0; a < 256; ++a)
                sim.Devices[d].memory[a] = static_cast<uint8_t>(a * 7 + d);
        }
    }
    // Data byte counts of the memory requests written (reads: count; writes: payload).
    std::vector<int> MemoryCounts(uint8_t command) const {
        std::vector<int> out;
        // Byte 6 of a memory request is its count: the bytes asked for on a read, the payload
        // length on a write.
        for (const Written& w : line.written)
            if (ByteAt(w.frame, 4) == command)
                out.push_back(ByteAt(w.frame, 6));
        return out;
    }
    // No bounds check: callers keep address + count within the 256 bytes.
    Bytes Memory(int d, int address, int count) const {
        const auto& m = sim.Devices[d].memory;
        return Bytes(m.begin() + address, m.begin() + address + count);
    }
    // The time every byte written and read needs on the line.
    uint32_t LineTime() const {
        // Every byte both ways counts, so timing bounds below are relative to the traffic actually
        // produced, not a fixed figure.
        return transfer.LineMs(transfer.Stats().BytesSent + transfer.Stats().BytesReceived);
    }
};

TEST_F(TransferTest, ReadSplitsIntoRequestsOfAtMost32AndAcknowledgesEachReply) {
    // 70 bytes split as 32 + 32 + 6, each reply followed by an acknowledgement (0x02).
    const auto bytes = transfer.Read({3, 0x20, 70});
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, Memory(3, 0x20, 70));
    EXPECT_EQ(MemoryCounts(cmd::ReadConfig), (std::vector<int>{32, 32, 6}));
    EXPECT_EQ(line.Commands(), (std::vector<int>{0x38, 0x02, 0x38, 0x02, 0x38, 0x02}));
    // Each next request left as soon as an answer was in: no window was waited out (one
    // would take 100 ms beyond the line).
    EXPECT_LE(clock.now, LineTime() + 20);
}

TEST_F(TransferTest, WriteSplitsIntoRequestsOfAtMost32) {
    // 40 bytes go out as 32 + 8, and the simulator's memory must hold the whole payload
    // afterwards.
    const Bytes payload(40, '\x5C');
    EXPECT_TRUE(transfer.Write({{7, 0x90, 40}, payload}));
    EXPECT_EQ(MemoryCounts(cmd::WriteConfig), (std::vector<int>{32, 8}));
    EXPECT_EQ(Memory(7, 0x90, 40), payload);
}

struct DisturbanceCase {
    const char* name;
    // Sets faults or queued events before the read; answered says whether the read must still
    // return the bytes.
    std::function<void(sim::FaultSettings&, std::deque<Bytes>& events)> disturb;
    bool answered;
};

void PrintTo(const DisturbanceCase& c, std::ostream* os) {
    *os << c.name;
}

class Disturbed : public TransferTest, public ::testing::WithParamInterface<DisturbanceCase> {};

TEST_P(Disturbed, UsesOnlyTheMatchingAnswerAndEnds) {
    GetParam().disturb(sim.Faults, sim.Events);
    const auto bytes = transfer.Read({7, 0x3E, 30});
    EXPECT_EQ(bytes.has_value(), GetParam().answered);
    if (bytes) {
        EXPECT_EQ(*bytes, Memory(7, 0x3E, 30));
    }
    // Events that came were acknowledged, so the controller's queue has moved on.
    if (GetParam().answered) {
        // Only checked when answered: a failed read may leave events queued.
        EXPECT_TRUE(sim.Events.empty());
    }
    // Guards against endless retry loops when the disturbance never ends.
    EXPECT_LT(line.written.size(), 100u) << "the transfer must give up in bounded time";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Disturbed,
    ::testing::Values(
        DisturbanceCase{"damaged answer, then a good one",
                        [](sim::FaultSettings& f, auto&) { f.corruptNext = 1; }, true},
        DisturbanceCase{"answer for another device",
                        [](sim::FaultSettings& f, auto&) { f.wrongDeviceNext = 1; }, true},
        DisturbanceCase{"event first", [](sim::FaultSettings& f, auto&) { f.floodNext = 2; }, true},
        DisturbanceCase{"queued events",
                        [](sim::FaultSettings&, std::deque<Bytes>& events) {
                            // Three queued one-byte events the controller reports before
                            // answering.
                            events = {"\x01", "\x02", "\x03"};
                        },
                        true},
        DisturbanceCase{"queued events, acknowledgements otherwise unanswered",
                        [](sim::FaultSettings& f, std::deque<Bytes>& events) {
                            // Acknowledgements get no reply unless an event is queued.
                            f.quietAck = true;
                            events = {"\x01", "\x02", "\x03"};
                        },
                        true},
        DisturbanceCase{"every answer damaged",
                        [](sim::FaultSettings& f, auto&) { f.corruptPercent = 100; }, false},
        DisturbanceCase{"silent device", [](sim::FaultSettings& f, auto&) { f.mutedDevice = 7; },
                        false},
        DisturbanceCase{"endless event queue", [](sim::FaultSettings& f, auto&) { f.flood = true; },
                        false}));

TEST_F(TransferTest, EventsAreAcknowledgedAndTheRequestAskedAgain) {
    // One event answers the first read; it is acknowledged and the read asked again, and this does
    // not count as a retry.
    sim.Faults.floodNext = 1;
    ASSERT_TRUE(transfer.Read({3, 0x15, 1}));
    // read -> event; ack -> plain; read again -> reply; ack -> plain
    EXPECT_EQ(line.Commands(), (std::vector<int>{0x38, 0x02, 0x38, 0x02}));
    EXPECT_EQ(transfer.Stats().Retries, 0u);
}

TEST_F(TransferTest, SilentDeviceIsAskedAttemptsTimesThenGivenUp) {
    sim.Faults.mutedDevice = 3;
    // Three requests and two retries: retries count the attempts after the first.
    EXPECT_FALSE(transfer.Read({3, 0x15, 1}));
    EXPECT_EQ(MemoryCounts(cmd::ReadConfig).size(), 3u);
    EXPECT_EQ(transfer.Stats().Retries, 2u);
}

TEST_F(TransferTest, StateRecordOfTheControllerIsAcknowledged) {
    // The reply frame is returned whole, so its command is still at byte 4; one request and one
    // acknowledgement go out.
    const auto record = transfer.StateRecord(0);
    ASSERT_TRUE(record);
    EXPECT_EQ(ByteAt(*record, 4), cmd::StateRecordReply);
    EXPECT_EQ(line.Commands(), (std::vector<int>{0x3F, 0x02}));
}

// ---- whole devices ----

DeviceConfig SampleConfig() {
    DeviceConfig c;
    c.Variant = 12;
    for (int m = 0; m < ConfigLoops; ++m)
        c.LoopTypes[m] = static_cast<uint8_t>(m % 4);
    c.Sections = {0x0000000F, 0x000000F0, 0x3FFF0000, 0};
    for (int r = 0; r < ConfigRelays; ++r)
        c.Relays[r] = {static_cast<uint8_t>(r % 2 + 1), 1u << r};
    c.Relays[4].Type = 0xAA; // escaped on the line
    return c;
}

TEST_F(TransferTest, RestoreWritesVariantFirstThenVerifiesEveryRange) {
    const DeviceConfig config = SampleConfig();
    RestoreReport report;
    // The fourth argument is optional; other tests pass std::nullopt, and only this one checks
    // VariantChanged.
    RestoreDeviceConfig(transfer, 7, config, uint8_t{2}, report);
    EXPECT_TRUE(report.Confirmed());
    EXPECT_TRUE(report.VariantChanged());

    std::vector<int> writtenAddresses;
    for (const Written& w : line.written)
        if (ByteAt(w.frame, 4) == cmd::WriteConfig)
            writtenAddresses.push_back(ByteAt(w.frame, 7));
    ASSERT_FALSE(writtenAddresses.empty());
    EXPECT_EQ(writtenAddresses.front(), mem::Variant);

    // Reading the device back must give the exact configuration written.
    const auto back = ReadDeviceConfig(transfer, 7);
    ASSERT_TRUE(back.Config);
    EXPECT_EQ(*back.Config, config);
    // Bytes between the relay records have no known meaning and stay as they were.
    EXPECT_EQ(sim.Devices[7].memory[0x85], static_cast<uint8_t>(0x85 * 7 + 7));
    // Both values are the SetUp pattern for device 7, so neither byte was written.
    EXPECT_EQ(sim.Devices[7].memory[0x16], static_cast<uint8_t>(0x16 * 7 + 7));
}

TEST_F(TransferTest, RestoreReportsAByteThatDidNotTake) {
    // Sections start at 0x70 (see RangesCoverOnlyTheKnownBytes), so a byte stuck at 0x72 is
    // reported at offset 2 of that range.
    sim.Faults.stuckAddress = 0x72;
    RestoreReport report;
    RestoreDeviceConfig(transfer, 7, SampleConfig(), std::nullopt, report);
    EXPECT_FALSE(report.Confirmed());
    const auto sections = std::find_if(report.Ranges.begin(), report.Ranges.end(),
                                       [](auto& r) { return r.Range.Address == mem::Sections; });
    ASSERT_NE(sections, report.Ranges.end());
    EXPECT_EQ(sections->State, RangeOutcome::Differs);
    EXPECT_EQ(sections->DiffersAt, 2u);
}

TEST_F(TransferTest, RestoreToADeviceThatFallsSilentClaimsNothingUnread) {
    RestoreReport report;
    int writes = 0;
    // Because the hook runs before the simulator sees the fourth write, the device is already
    // silent for it and for every request after.
    line.OnWrite = [&](const Bytes& f) {
        if (ByteAt(f, 4) == cmd::WriteConfig && ++writes == 4)
            sim.Faults.mutedDevice = 7;
    };
    RestoreDeviceConfig(transfer, 7, SampleConfig(), std::nullopt, report);
    EXPECT_FALSE(report.Confirmed());
    for (const RangeOutcome& r : report.Ranges)
        EXPECT_NE(r.State, RangeOutcome::Confirmed) << RangeName(r.Range.Address);
    // Ranges after the device fell silent are never written, so the last one must say so.
    EXPECT_EQ(report.Ranges.back().State, RangeOutcome::NotWritten);
}

TEST_F(TransferTest, LineFailureMidRestoreLeavesAReportOfWhatWasWritten) {
    RestoreReport report;
    // The fourth memory write goes out and the read of its answer throws, after the report has
    // begun filling.
    line.hangupAfterWrites = 4; // a few ranges into the writes
    EXPECT_THROW(RestoreDeviceConfig(transfer, 7, SampleConfig(), std::nullopt, report),
                 SerialPortException);
    EXPECT_FALSE(report.Confirmed());
    int written = 0, notWritten = 0;
    for (const RangeOutcome& r : report.Ranges) {
        EXPECT_NE(r.State, RangeOutcome::Confirmed);
        written += r.State == RangeOutcome::Written;
        notWritten += r.State == RangeOutcome::NotWritten;
    }
    EXPECT_GT(written, 0);
    EXPECT_GT(notWritten, 0);
}

TEST_F(TransferTest, WriteThatLeftBeforeTheLineFailedIsNotReportedUnwritten) {
    // The controller takes the write; the line fails while its answer is awaited.
    for (const int writes : {1, 2, 5}) {
        // Each pass resets memory through SetUp and clears the recorded frames, since the hang-up
        // counts writes in line.written.
        SetUp();
        line.written.clear();
        line.hangupAfterWrites = writes;
        const auto before = sim.Devices[7].memory;
        RestoreReport report;
        EXPECT_THROW(RestoreDeviceConfig(transfer, 7, SampleConfig(), std::nullopt, report),
                     SerialPortException);
        for (const RangeOutcome& r : report.Ranges) {
            const auto& now = sim.Devices[7].memory;
            // A range whose bytes now differ from the snapshot was written by the controller,
            // whatever the exception says.
            const bool changed = !std::equal(now.begin() + r.Range.Address,
                                             now.begin() + r.Range.Address + r.Range.Count,
                                             before.begin() + r.Range.Address);
            if (changed) {
                EXPECT_NE(r.State, RangeOutcome::NotWritten)
                    << RangeName(r.Range.Address) << " after " << writes << " writes";
            }
        }
    }
}

TEST_F(TransferTest, BackupOfASilentDeviceSaysWhichRangeFailed) {
    sim.Faults.mutedDevice = 3;
    // Variant is the first range read, so a silent device fails there and the failure text names
    // it.
    const BackupResult result = ReadDeviceConfig(transfer, 3);
    EXPECT_FALSE(result.Config);
    EXPECT_NE(result.Failure.find("variant"), std::string::npos);
}

struct RecordingLog : ILog {
    bool on = false;
    std::vector<std::string> lines;
    bool Enabled() const override { return on; }
    // Lines are kept only so the test can search them; Enabled decides whether Transfer writes at
    // all.
    void Write(const std::string& text) override { lines.push_back(text); }
};

TEST_F(TransferTest, DebugLogTellsRetriesOnlyWhenOn) {
    RecordingLog log;
    // A separate Transfer with the log attached; the fixture's transfer stays without one.
    Transfer logged{line, clock, TransferOptions{.Log = &log}};
    sim.Faults.quietAck = true;
    sim.Faults.corruptNext = 1;
    ASSERT_TRUE(logged.Read({3, 0x15, 1}));
    // The damaged answer was retried with the log off, so an empty log shows the check on Enabled.
    EXPECT_TRUE(log.lines.empty()) << "nothing is written while the log is off";

    log.on = true;
    sim.Faults.corruptNext = 1;
    ASSERT_TRUE(logged.Read({3, 0x15, 1}));
    const std::string all = [&] {
        std::string text;
        for (const std::string& l : log.lines)
            text += l + "\n";
        return text;
    }();
    EXPECT_NE(all.find("read device 3 15+1"), std::string::npos) << all;
    EXPECT_NE(all.find("damaged answer"), std::string::npos) << all;
    EXPECT_NE(all.find("attempt 2"), std::string::npos) << all;
}

// ---- the kinds of line and controller a transfer meets ----

struct LineKind {
    const char* name;
    std::function<void(sim::FaultSettings&)> set;
    // Untimed kinds add delays or extra reads of their own, so only the first two are held to the
    // bound.
    bool timed; // held to 1.3 times the line time
};

void PrintTo(const LineKind& k, std::ostream* os) {
    *os << k.name;
}

class OnEveryLine : public TransferTest, public ::testing::WithParamInterface<LineKind> {};

TEST_P(OnEveryLine, RestoreAndBackupAgreeAndWaitNoLongerThanTheLineNeeds) {
    GetParam().set(sim.Faults);
    RestoreReport report;
    RestoreDeviceConfig(transfer, 7, SampleConfig(), uint8_t{2}, report);
    EXPECT_TRUE(report.Confirmed());
    const BackupResult back = ReadDeviceConfig(transfer, 7);
    ASSERT_TRUE(back.Config) << back.Failure;
    EXPECT_EQ(*back.Config, SampleConfig());
    if (GetParam().timed) {
        // The first acknowledgement may wait a whole window to learn the controller's habit;
        // none after it may.
        EXPECT_LE(clock.now, LineTime() * 13 / 10 + 120)
            << "line time " << LineTime() << " ms, " << transfer.Stats().Requests << " requests";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, OnEveryLine,
    ::testing::Values(LineKind{"acknowledgements answered", [](sim::FaultSettings&) {}, true},
                      LineKind{"acknowledgements unanswered with nothing queued",
                               [](sim::FaultSettings& f) { f.quietAck = true; }, true},
                      LineKind{"replies coalesced in pairs",
                               [](sim::FaultSettings& f) { f.coalesce = true; }, false},
                      LineKind{"replies split over reads",
                               [](sim::FaultSettings& f) {
                                   f.split = true;
                                   f.splitGapMs = 30;
                               },
                               false},
                      LineKind{"replies after the 70 ms window",
                               [](sim::FaultSettings& f) {
                                   f.late = true;
                                   f.lateMs = 80;
                               },
                               false},
                      LineKind{"noise before replies",
                               [](sim::FaultSettings& f) { f.noise = true; }, false}));

TEST_F(TransferTest, EscapesNeverMakeARequestLongerThanTheControllerTakes) {
    DeviceConfig config = SampleConfig();
    // Filling with 0xAA and 0xAB gives every data byte an escape pair, the longest line a payload
    // can make.
    config.LoopTypes.fill(0xAA);
    config.Relays.fill({0xAB, 0xAAAAAAAAu});
    config.Sections.fill(0xABABABABu);
    RestoreReport report;
    RestoreDeviceConfig(transfer, 7, config, std::nullopt, report);
    EXPECT_TRUE(report.Confirmed());
    for (const Written& w : line.written)
        EXPECT_LE(w.line.size(), MaxRequestLine) << ToHex(w.line);
    const BackupResult back = ReadDeviceConfig(transfer, 7);
    ASSERT_TRUE(back.Config);
    EXPECT_EQ(*back.Config, config);
}

// ---- the configuration model ----

TEST(DeviceConfigModel, WritesAndReadsBackTheSameConfiguration) {
    const DeviceConfig config = SampleConfig();
    DeviceConfig back;
    // Each write covers exactly one range, and TakeRange accepts its payload back into an empty
    // configuration.
    for (const ConfigWrite& w : ConfigWrites(5, config)) {
        EXPECT_EQ(w.Range.Device, 5);
        EXPECT_EQ(w.Payload.size(), w.Range.Count);
        EXPECT_TRUE(TakeRange(back, w.Range.Address, w.Payload));
    }
    EXPECT_EQ(back, config);
    // TakeRange refuses a payload one byte short of the 16-byte sections range, and an address
    // that starts no range: 0x84 lies inside the relay range from 0x80.
    EXPECT_FALSE(TakeRange(back, mem::Sections, Bytes(15, '\0')));
    EXPECT_FALSE(TakeRange(back, 0x84, Bytes(5, '\0')));
}

TEST(DeviceConfigModel, RangesCoverOnlyTheKnownBytes) {
    std::vector<std::pair<int, int>> ranges;
    for (const ConfigRange& r : ConfigRanges(1))
        ranges.emplace_back(r.Address, r.Count);
    // 0x15, 0x3E and 0x70 make three ranges, and indices 3 to 18 make sixteen 5-byte ranges from
    // 0x80 to 0xF8: 3 + 16 = 19.
    ASSERT_EQ(ranges.size(), 19u);
    EXPECT_EQ(ranges[0], std::make_pair(0x15, 1));
    EXPECT_EQ(ranges[1], std::make_pair(0x3E, 30));
    EXPECT_EQ(ranges[2], std::make_pair(0x70, 16));
    EXPECT_EQ(ranges[3], std::make_pair(0x80, 5));
    EXPECT_EQ(ranges[18], std::make_pair(0xF8, 5));
}

TEST(DeviceConfigModel, ComparisonNamesEachDifferingField) {
    // Field names and loop numbers count from 1: LoopTypes[6] is loop 7, Sections[1] is section 2,
    // and mask 0x000000F0 lists loops 5 to 8 while 0x5 lists loops 1 and 3.
    DeviceConfig a = SampleConfig(), b = SampleConfig();
    b.Variant = 30;
    b.LoopTypes[6] = 9;
    b.Sections[1] = 0x5;
    // Relay 3 had loop bit 2 (1u << 2), reported as loop 3, and an empty mask reads "none".
    b.Relays[2].Loops = 0;
    std::vector<std::string> fields;
    for (const FieldDifference& d : CompareConfigs(a, b))
        fields.push_back(d.Field + ": " + d.Expected + " / " + d.Actual);
    EXPECT_EQ(fields, (std::vector<std::string>{"variant: 12 / 30", "loop 7 type: 2 / 9",
                                                "section 2 loops: 5, 6, 7, 8 / 1, 3",
                                                "relay 3 loops: 3 / none"}));
    EXPECT_TRUE(CompareConfigs(a, a).empty());
}

} // namespace
