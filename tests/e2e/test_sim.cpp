// The simulator against the program's own frame codec: what it answers, byte for byte, what a
// request leaves in a device, the faults, scenario errors, and the real executable on its pty.
#include "bus/Commands.h"
#include "bus/FrameCodec.h"
#include "bus/RecordFields.h"
#include "sim/ControlCommand.h"
#include "sim/RequestAssembler.h"
#include "sim/Scenario.h"
#include "sim/SimController.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

using namespace velunor;
using namespace velunor::sim;

namespace {

// Device 7 with 8 loops, device 9 of type 1; everything else absent.
const char* TwoDevices = R"({
  "devices": [
    {"number": 7, "type": 0, "loops": 8, "state": 1, "loop_states": {"2": 1, "4": 4, "30": 9},
     "memory": {"0x3E": "01 02 01 01"}},
    {"number": 9, "type": 1, "loops": 4, "state": 12}
  ]
})";

// Fails the current test on text that is not hex bytes, but still returns b as ParseHexBytes left
// it, so the test goes on.
Bytes Hex(const std::string& text) {
    Bytes b;
    EXPECT_TRUE(ParseHexBytes(text, b)) << text;
    return b;
}

// A request frame as the program builds it: destination 1, source 0; checksum filled in.
Bytes Frame(uint8_t command, const Bytes& data = {}) {
    // HandleRequest takes requests in this unescaped form; Request below gives the bytes that
    // actually go over the wire.
    return BuildFrame(ControllerAddress, PcAddress, command, data);
}

// The same on the line, escaped.
Bytes Request(uint8_t command, const Bytes& data = {}) {
    // The event test further down shows the escaping: AA inside a frame becomes AB FF and AB
    // becomes AB 00, while the leading start byte stays as it is.
    return EscapeFrame(Frame(command, data));
}

class SimProtocol : public ::testing::Test {
protected:
    // Each test gets a fresh controller with TwoDevices applied, so changes to memory, keys or
    // events never carry over from one test to the next.
    SimController sim{7};
    void SetUp() override { ParseScenario(TwoDevices).ApplyTo(sim); }

    // What the PC would accept from the reply's bytes on the line; nothing when no reply.
    std::optional<Bytes> Ask(uint8_t command, const Bytes& data = {}) {
        // The reply's line is run through ExtractFrame, so every check made through Ask also
        // proves that the escaping and the destination check accept it. An unaccepted reply fails
        // the test and comes back as an empty optional, the same as no reply.
        const auto t = sim.HandleRequest(Frame(command, data));
        if (!t)
            return std::nullopt;
        const auto accepted = ExtractFrame(t->line);
        EXPECT_TRUE(accepted) << "reply not accepted: " << ToHex(t->line);
        return accepted;
    }
};

TEST_F(SimProtocol, RepliesAreByteExact) {
    struct Case {
        const char* what;
        uint8_t command;
        const char* data;
        const char* reply;
    } cases[] = {
        {"poll, nothing queued", cmd::Poll, "", "AA 05 00 01 00 45"},
        {"acknowledgement, nothing queued", cmd::Acknowledge, "", "AA 05 00 01 00 45"},
        {"controller record", cmd::RequestState, "00",
         "AA 18 00 01 3E 00 00 03 1E FF FF FF F1 FC FF FF FF FF FF FF FF FF FF FF DF"},
        {"device record", cmd::RequestState, "07",
         "AA 18 00 01 3E 00 07 00 08 10 40 00 00 00 00 00 00 00 00 00 00 00 00 90 44"},
        {"memory read", cmd::ReadConfig, "07 04 3E", "AA 0C 00 01 38 07 04 3E 01 02 01 01 E0"},
        {"unknown command", 0x11, "", "AA 05 00 01 00 45"},
    };
    for (const auto& c : cases) {
        // An empty data string gives an empty Bytes, so requests without data are listed with "".
        const auto reply = Ask(c.command, Hex(c.data));
        ASSERT_TRUE(reply) << c.what;
        EXPECT_EQ(ToHex(*reply), c.reply) << c.what;
    }
}

TEST_F(SimProtocol, AbsentDevicesAndBadRequestsGetNoReply) {
    struct Case {
        const char* what;
        Bytes line;
    } cases[] = {
        {"state of an absent device", Frame(cmd::RequestState, Hex("08"))},
        {"state of device 200", Frame(cmd::RequestState, Hex("C8"))},
        {"read from an absent device", Frame(cmd::ReadConfig, Hex("08 16 00"))},
        {"write to an absent device", Frame(cmd::WriteConfig, Hex("1E 01 15 08"))},
        {"key for device 0", Frame(cmd::AddSecurityKey, Hex("00 01"))},
        {"relay time for an absent device", Frame(cmd::SetRelayTime, Hex("01 01"))},
        {"state request without data", Frame(cmd::RequestState)},
        {"read without address", Frame(cmd::ReadConfig, Hex("07 16"))},
        {"key with a short code", Frame(cmd::AddAccessKey, Hex("07 01 01 02 03"))},
        {"bad checksum", Hex("AA 05 01 00 00 2B")},
        {"addressed to the PC", Hex("AA 05 00 00 00 2A")},
        {"length below 5", Hex("AA 04 01 00 27")},
    };
    // Two kinds go unanswered here: frames the codec rejects (checksum, destination, length) and
    // well-formed requests whose device is absent or whose data is too short.
    for (const auto& c : cases)
        EXPECT_FALSE(sim.HandleRequest(c.line)) << c.what;
    // The AddAccessKey for device 7 with a three-byte code must also add nothing, not just go
    // unanswered.
    EXPECT_TRUE(sim.Devices[7].keys.empty());
}

TEST_F(SimProtocol, EventsLeaveOnePerAcknowledgementAndRepeatUntilAcknowledged) {
    sim.Events = {Hex("01"), Hex("02 AA AB"), Bytes()};
    // A poll shows the head of the queue without taking it off.
    EXPECT_EQ(ToHex(*Ask(cmd::Poll)), "AA 06 00 01 28 01 DE");
    // Not acknowledged (the reply was lost): the next poll brings the same message.
    const auto again = sim.HandleRequest(Frame(cmd::Poll));
    ASSERT_TRUE(again);
    EXPECT_EQ(ByteAt(again->frame, 5), 0x01);

    // The acknowledgement answers the message just delivered, so 01 leaves the queue and the next
    // message comes back in its reply.
    const auto second = sim.HandleRequest(Frame(cmd::Acknowledge));
    ASSERT_TRUE(second);
    EXPECT_EQ(ToHex(second->frame), "AA 08 00 01 28 02 AA AB 99");
    // On the line the 02 AA AB data gains two escapes: AA becomes AB FF and AB becomes AB 00.
    // ExtractFrame undoes both.
    EXPECT_EQ(ToHex(second->line), "AA 08 00 01 28 02 AB FF AB 00 99");
    EXPECT_EQ(ToHex(*ExtractFrame(second->line)), "AA 08 00 01 28 02 AA AB 99");

    // Trace from here: this acknowledgement removes 02 AA AB, the next removes the empty message,
    // and after that only the idle reply is left.
    EXPECT_EQ(ByteAt(*Ask(cmd::Acknowledge), 4), cmd::EventMessage); // the empty one
    EXPECT_EQ(ByteAt(*Ask(cmd::Acknowledge), 1), 5);
    EXPECT_EQ(ToHex(*Ask(cmd::Acknowledge)), "AA 05 00 01 00 45");
    EXPECT_TRUE(sim.Events.empty());

    // An acknowledgement of a state record also fetches what was queued meanwhile.
    sim.Events.push_back(Hex("05"));
    // A state record is also a reply that needs acknowledging. Its acknowledgement takes nothing
    // off the queue but brings the queued 05.
    Ask(cmd::RequestState, Hex("00"));
    EXPECT_EQ(ToHex(*Ask(cmd::Acknowledge)), "AA 06 00 01 28 05 BF");

    // That event's acknowledgement got lost; the next record's acknowledgement must not count
    // for it.
    sim.Events.push_back(Hex("06"));
    // The queue is now 05, 06. The acknowledgement after this record answers the record, not 05,
    // so 05 is sent again and both stay queued.
    Ask(cmd::RequestState, Hex("00"));
    EXPECT_EQ(ByteAt(*Ask(cmd::Acknowledge), 5), 0x05);
    EXPECT_EQ(sim.Events.size(), 2u);
}

TEST_F(SimProtocol, MemoryWritesLandAndTheVariantSetsTheLoopCount) {
    // Device 7, one byte at address 0x15, value 0x0C. The device record then reports 12 at offset
    // 8, and a read of 0x16 bytes from address 0 shows it at 8 + 0x15, because read data starts at
    // offset 8, after the echoed device, count and address.
    EXPECT_TRUE(Ask(cmd::WriteConfig, Hex("07 01 15 0C")));
    EXPECT_EQ(ByteAt(*Ask(cmd::RequestState, Hex("07")), 8), 12);
    EXPECT_EQ(ByteAt(*Ask(cmd::ReadConfig, Hex("07 16 00")), 8 + 0x15), 12);

    // A 16-byte write at 0x70 reads back unchanged, with the escape-prone AA and AB values
    // included.
    EXPECT_TRUE(
        Ask(cmd::WriteConfig, Hex("07 10 70 05 00 00 00 00 00 00 00 FA FF FF 3F AA AB 00 01")));
    EXPECT_EQ(ToHex(*Ask(cmd::ReadConfig, Hex("07 10 70"))),
              "AA 18 00 01 38 07 10 70 05 00 00 00 00 00 00 00 FA FF FF 3F AA AB 00 01 97");
}

TEST_F(SimProtocol, MemoryAccessNeverLeavesThe256Bytes) {
    // Count beyond what came, and beyond the end of memory.
    EXPECT_TRUE(Ask(cmd::WriteConfig, Hex("07 08 FE 11 22 33 44")));
    EXPECT_EQ(sim.Devices[7].memory[0xFE], 0x11);
    EXPECT_EQ(sim.Devices[7].memory[0xFF], 0x22);
    EXPECT_EQ(sim.Devices[7].memory[0x00], 0x00);
    // Here a count of 4 meets a single data byte, so only 0x20 is written.
    EXPECT_TRUE(Ask(cmd::WriteConfig, Hex("07 04 20 99")));
    EXPECT_EQ(sim.Devices[7].memory[0x20], 0x99);
    EXPECT_EQ(sim.Devices[7].memory[0x21], 0x00);

    // A 0x20-byte read at 0xF8 is clipped to the 8 bytes left. The length byte is 8 plus the data
    // count, as in the four-byte read in RepliesAreByteExact, whose length is 0x0C.
    const auto tail = Ask(cmd::ReadConfig, Hex("07 20 F8"));
    ASSERT_TRUE(tail);
    EXPECT_EQ(ByteAt(*tail, 6), 8); // only the eight bytes there are
    EXPECT_EQ(ByteAt(*tail, 1), 8 + 8);
    // A read of 0xFF bytes would give a length of 8 + 255. The reply is shortened so that its
    // length byte stops at 255 instead of wrapping.
    const auto big = Ask(cmd::ReadConfig, Hex("07 FF 00"));
    ASSERT_TRUE(big);
    EXPECT_EQ(ByteAt(*big, 1), 255); // still fits the length byte
}

TEST_F(SimProtocol, KeyListsAndRelayTime) {
    // Channel 3 gets a security key with a six-byte code and an access key with no code; channel 5
    // gets an access key. An empty code is accepted here, while the three-byte code in the
    // no-reply test is not.
    EXPECT_TRUE(Ask(cmd::AddSecurityKey, Hex("07 03 01 02 03 04 05 AB")));
    EXPECT_TRUE(Ask(cmd::AddAccessKey, Hex("07 03")));
    EXPECT_TRUE(Ask(cmd::AddAccessKey, Hex("07 05 A0 A1 A2 A3 A4 A5")));
    EXPECT_TRUE(Ask(cmd::SetRelayTime, Hex("07 02")));
    // The dump lists keys per channel in the order they were added, and security codes per channel
    // with an empty array where a channel has none.
    const std::string dump = sim.DumpJson(7);
    EXPECT_NE(
        dump.find(
            R"("keys":{"3":[["security","0102030405AB"],["access",""]],"5":[["access","A0A1A2A3A4A5"]]})"),
        std::string::npos)
        << dump;
    EXPECT_NE(dump.find(R"("security":{"3":["0102030405AB"],"5":[]})"), std::string::npos) << dump;
    EXPECT_NE(dump.find(R"("relay_time":2)"), std::string::npos) << dump;

    // Clearing channel 3 drops its entry entirely and leaves channel 5 alone.
    EXPECT_TRUE(Ask(cmd::ClearKeys, Hex("07 03")));
    EXPECT_EQ(sim.Devices[7].keys.count(3), 0u);
    EXPECT_EQ(sim.Devices[7].keys[5].size(), 1u);

    // A hundred additions on channel 6 stop at MaxKeysPerChannel; the extra ones are not kept.
    for (int i = 0; i < 100; ++i)
        Ask(cmd::AddAccessKey, Hex("07 06"));
    EXPECT_EQ(sim.Devices[7].keys[6].size(), MaxKeysPerChannel);
}

TEST_F(SimProtocol, Faults) {
    // Parses and runs one control line as the simulator's stdin would. Each fault below is
    // switched off again before the next one, so their effects never mix.
    auto set = [&](const std::string& line) {
        std::string why;
        const auto c = ParseControl(line, why);
        ASSERT_TRUE(c) << line << ": " << why;
        EXPECT_EQ(sim.Execute(*c), "ok") << line;
    };
    const Bytes write = Frame(cmd::WriteConfig, Hex("07 01 60 77"));

    set("fault silent on");
    EXPECT_FALSE(sim.HandleRequest(write));
    EXPECT_EQ(sim.Devices[7].memory[0x60], 0) << "a silent controller hears nothing";
    set("fault silent off");

    set("fault drop 100");
    EXPECT_FALSE(sim.HandleRequest(write));
    EXPECT_EQ(sim.Devices[7].memory[0x60], 0x77) << "only the reply is lost";
    set("fault drop 0");

    set("fault corrupt 100");
    // Corruption spoils the frame itself, not just its escaping, so FrameIsValid fails too.
    auto t = sim.HandleRequest(Frame(cmd::RequestState, Hex("00")));
    ASSERT_TRUE(t);
    EXPECT_FALSE(ExtractFrame(t->line));
    EXPECT_FALSE(FrameIsValid(t->frame));
    set("fault clear");

    set("fault wrongdest on");
    // Wrong destination leaves a valid frame that ExtractFrame still refuses, as it would any
    // reply not meant for the PC.
    t = sim.HandleRequest(Frame(cmd::Poll));
    ASSERT_TRUE(t);
    EXPECT_TRUE(FrameIsValid(t->frame));
    EXPECT_FALSE(ExtractFrame(t->line));
    set("fault wrongdest off");

    set("fault noise on");
    // Noise is random, so twenty rounds check that the line never begins with the start byte and
    // that the frame is still found after the leading bytes.
    for (int i = 0; i < 20; ++i) {
        t = sim.HandleRequest(Frame(cmd::RequestState, Hex("07")));
        ASSERT_TRUE(t);
        EXPECT_NE(ByteAt(t->line, 0), StartByte);
        EXPECT_EQ(ToHex(*ExtractFrame(t->line)), ToHex(t->frame)) << "noise hides the frame";
    }
    set("fault noise off");

    set("fault split on 90");
    // The reply is marked to be cut at splitAt with a 90 ms gap. The bytes before the cut must not
    // pass as a frame on their own, while the whole line does.
    t = sim.HandleRequest(Frame(cmd::RequestState, Hex("00")));
    ASSERT_TRUE(t);
    ASSERT_GT(t->splitAt, 0u);
    EXPECT_EQ(t->gapMs, 90);
    EXPECT_FALSE(ExtractFrame(t->line.substr(0, t->splitAt)));
    EXPECT_TRUE(ExtractFrame(t->line));
    set("fault split off");

    set("fault late on 200");
    // Lateness shows only as delayMs on the reply; the frame itself is normal.
    t = sim.HandleRequest(Frame(cmd::Poll));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->delayMs, 200);
    set("fault clear");

    set("fault ignore-writes on");
    t = sim.HandleRequest(Frame(cmd::WriteConfig, Hex("07 01 61 55")));
    ASSERT_TRUE(t) << "the write is answered";
    EXPECT_EQ(sim.Devices[7].memory[0x61], 0) << "but not kept";
    set("fault ignore-writes off");

    set("fault drop-read 0x3C");
    // A read that starts at the dropped address gets no reply, while one at 0x70 still does. The
    // address is accepted in hex or in decimal, 112 being 0x70.
    EXPECT_FALSE(sim.HandleRequest(Frame(cmd::ReadConfig, Hex("07 20 3C"))));
    EXPECT_TRUE(sim.HandleRequest(Frame(cmd::ReadConfig, Hex("07 10 70"))));
    set("fault drop-read 112");
    EXPECT_FALSE(sim.HandleRequest(Frame(cmd::ReadConfig, Hex("07 10 70"))));
    set("fault drop-read off");
    EXPECT_TRUE(sim.HandleRequest(Frame(cmd::ReadConfig, Hex("07 10 70"))));
}

TEST_F(SimProtocol, FloodAnswersEveryRequestWithAnEventAndKeepsTheQueue) {
    std::string why;
    // One event is queued first, to show that flood replies are not taken from the queue.
    sim.Events.push_back(Hex("06"));
    ASSERT_EQ(sim.Execute(*ParseControl("fault flood on", why)), "ok");
    const Bytes requests[] = {Frame(cmd::Poll), Frame(cmd::Acknowledge),
                              Frame(cmd::ReadConfig, Hex("07 20 3C")),
                              Frame(cmd::WriteConfig, Hex("07 01 62 44")),
                              Frame(cmd::RequestState, Hex("09"))}; // 9 is not on the bus
    for (const Bytes& request : requests) {
        // Each flood reply must also pass ExtractFrame, so it is a well-formed reply to the PC and
        // not just a matching command byte.
        const auto t = sim.HandleRequest(request);
        ASSERT_TRUE(t) << ToHex(request);
        EXPECT_EQ(ByteAt(t->frame, 4), cmd::EventMessage) << ToHex(request);
        EXPECT_TRUE(ExtractFrame(t->line)) << ToHex(request);
    }
    EXPECT_EQ(sim.Devices[7].memory[0x62], 0x44) << "requests still take effect";
    EXPECT_EQ(sim.Events.size(), 1u) << "acknowledging the flood takes no queued event";

    ASSERT_EQ(sim.Execute(*ParseControl("fault flood off", why)), "ok");
    // With flood off, the poll brings the event queued before the flood, its data at offset 5.
    const auto t = sim.HandleRequest(Frame(cmd::Poll));
    ASSERT_TRUE(t);
    EXPECT_EQ(ToHex(t->frame.substr(5, 1)), "06") << "the queued event comes next";
}

TEST_F(SimProtocol, FaultsOfSingleRepliesAndDevices) {
    auto set = [&](const std::string& line) {
        std::string why;
        const auto c = ParseControl(line, why);
        ASSERT_TRUE(c) << line << ": " << why;
        EXPECT_EQ(sim.Execute(*c), "ok") << line;
    };
    const Bytes read = Frame(cmd::ReadConfig, Hex("07 01 3E"));

    set("fault corrupt-next 2");
    // corrupt-next counts replies, not commands: the read and the poll that follow are both
    // spoiled, and the third reply is not.
    EXPECT_FALSE(FrameIsValid(sim.HandleRequest(read)->frame));
    EXPECT_FALSE(FrameIsValid(sim.HandleRequest(Frame(cmd::Poll))->frame));
    EXPECT_TRUE(FrameIsValid(sim.HandleRequest(read)->frame)) << "only the next two";

    set("fault wrong-device 1");
    // wrong-device 1 changes only the next reply's device byte, from 07 to 08; the reply after it
    // is correct again.
    EXPECT_EQ(ToHex(sim.HandleRequest(read)->frame.substr(5, 1)), "08");
    EXPECT_EQ(ToHex(sim.HandleRequest(read)->frame.substr(5, 1)), "07");

    set("fault flood-next 1");
    // flood-next 1 swaps just one reply for an event message; the next read gets its own
    // ReadConfig reply.
    EXPECT_EQ(ByteAt(sim.HandleRequest(read)->frame, 4), cmd::EventMessage);
    EXPECT_EQ(ByteAt(sim.HandleRequest(read)->frame, 4), cmd::ReadConfig);

    set("fault mute 7");
    EXPECT_FALSE(sim.HandleRequest(read)) << "a muted device is not answered";
    EXPECT_FALSE(sim.HandleRequest(Frame(cmd::RequestState, Hex("07"))));
    // Muting silences requests for device 7 only; the controller's record still shows it present
    // rather than AbsentState.
    auto record = sim.HandleRequest(Frame(cmd::RequestState, Hex("00")));
    ASSERT_TRUE(record);
    EXPECT_NE(GetNibble(7, record->frame, RecordBase), AbsentState) << "but still reported";
    set("fault mute off");
    EXPECT_TRUE(sim.HandleRequest(read));

    set("fault stuck 0x61");
    // The three-byte write at 0x60 lands around the stuck byte at 0x61: 0x60 and 0x62 take 11 and
    // 33, and 0x61 stays 0.
    ASSERT_TRUE(sim.HandleRequest(Frame(cmd::WriteConfig, Hex("07 03 60 11 22 33"))));
    EXPECT_EQ(sim.Devices[7].memory[0x60], 0x11);
    EXPECT_EQ(sim.Devices[7].memory[0x61], 0x00) << "the stuck byte keeps its value";
    EXPECT_EQ(sim.Devices[7].memory[0x62], 0x33);
}

TEST_F(SimProtocol, QuietAcknowledgementsAnswerOnlyWhatIsQueued) {
    std::string why;
    // With quiet-ack, an acknowledgement with nothing queued gets silence instead of the idle
    // reply, while polls are still answered.
    ASSERT_EQ(sim.Execute(*ParseControl("fault quiet-ack on", why)), "ok");
    EXPECT_FALSE(sim.HandleRequest(Frame(cmd::Acknowledge))) << "nothing queued: silence";
    EXPECT_TRUE(sim.HandleRequest(Frame(cmd::Poll))) << "a poll is still answered";
    sim.Events = {Hex("01"), Hex("02")};
    // Trace: the poll before gave the idle reply, so this acknowledgement answers no event and 01
    // comes out still queued. The next one removes 01 and brings 02. The third removes 02 and,
    // with the queue empty, gets silence.
    EXPECT_EQ(ToHex(sim.HandleRequest(Frame(cmd::Acknowledge))->frame.substr(4, 2)), "28 01");
    EXPECT_EQ(ToHex(sim.HandleRequest(Frame(cmd::Acknowledge))->frame.substr(4, 2)), "28 02");
    EXPECT_FALSE(sim.HandleRequest(Frame(cmd::Acknowledge))) << "the last one taken";
    EXPECT_TRUE(sim.Events.empty());
}

TEST_F(SimProtocol, CoalescedRepliesLeaveInPairs) {
    std::string why;
    // With coalesce on, a reply is held back and leaves joined to the next one.
    ASSERT_EQ(sim.Execute(*ParseControl("fault coalesce on", why)), "ok");
    const Bytes read = Frame(cmd::ReadConfig, Hex("07 01 3E"));
    EXPECT_FALSE(sim.HandleRequest(read)) << "held for the next reply";
    const auto both = sim.HandleRequest(Frame(cmd::Poll));
    ASSERT_TRUE(both);
    // The held read reply comes first on the line, then the poll's. The data 07 01 3E 01 is device
    // 7's byte at 0x3E from the scenario's memory.
    EXPECT_EQ(ToHex(both->line),
              ToHex(ReplyLine(cmd::ReadConfig, Hex("07 01 3E 01")) + ReplyLine(cmd::Poll, {})));
    // Once a pair has gone, the next reply is held again.
    EXPECT_FALSE(sim.HandleRequest(read));
    // A request that gets no reply of its own lets the held one go alone.
    const auto alone = sim.HandleRequest(Frame(cmd::ReadConfig, Hex("08 01 3E")));
    // Device 8 is absent, so this read has no reply of its own and the held reply goes out alone.
    ASSERT_TRUE(alone);
    EXPECT_EQ(ToHex(alone->line), ToHex(ReplyLine(cmd::ReadConfig, Hex("07 01 3E 01"))));
}

TEST(SimFaults, DropShareIsRoughlyKept) {
    // Over 1000 polls with 30 percent dropping, about 300 should be lost; the range of 200 to 400
    // leaves room for chance.
    SimController sim(42);
    sim.Faults.dropPercent = 30;
    int lost = 0;
    for (int i = 0; i < 1000; ++i)
        lost += !sim.HandleRequest(Frame(cmd::Poll));
    EXPECT_GT(lost, 200);
    EXPECT_LT(lost, 400);
}

TEST(SimAssembler, CutsTheStreamIntoFrames) {
    // The data AA AB gets escaped on the line, so the assembler must take those bytes as part of
    // the frame and not as a new start.
    const Bytes write = Request(cmd::WriteConfig, Hex("07 03 3E AA AB 01")); // escapes inside
    RequestAssembler a;
    std::vector<ReceivedFrame> got;
    // Byte by byte, after stray bytes, then a frame cut short by the next start byte.
    for (const char c : Hex("00 55") + write + Hex("AA 06 01") + Request(cmd::Poll))
        for (auto& f : a.Feed(Bytes(1, c)))
            got.push_back(f);
    // 00 55 come before any start byte and yield nothing. AA 06 01 is cut short by the poll's AA,
    // so three frames come out: the write, the incomplete one and the poll.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_TRUE(got[0].complete);
    // raw keeps the bytes as they came, escapes included, while frame is unescaped.
    EXPECT_EQ(ToHex(got[0].raw), ToHex(write));
    EXPECT_EQ(ToHex(got[0].frame), "AA 0B 01 00 37 07 03 3E AA AB 01 F7");
    EXPECT_FALSE(got[1].complete);
    EXPECT_EQ(ToHex(got[2].frame), "AA 05 01 00 00 2A");

    // A length byte below 2 still ends the frame instead of waiting forever.
    const auto shortOne = a.Feed(Hex("AA 00 AA 01"));
    // AA 00 ends at its length byte of 0 and AA 01 likewise, so both come out at once with nothing
    // after them.
    ASSERT_EQ(shortOne.size(), 2u);
    EXPECT_EQ(ToHex(shortOne[0].frame), "AA 00");
}

TEST(SimScenario, ShippedScenariosLoad) {
    const std::string dir = VELUNOR_SOURCE_DIR "/sim/scenarios/";
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        // Only .json files count; anything else in the folder is skipped.
        if (entry.path().extension() != ".json")
            continue;
        ++files;
        EXPECT_NO_THROW(LoadScenarioFile(entry.path().string())) << entry.path();
    }
    EXPECT_GT(files, 0) << "the folder was found";

    const Scenario demo = LoadScenarioFile(dir + "demo.json");
    int devices = 0, typeOne = 0;
    std::set<int> loopCounts;
    for (const auto& d : demo.devices) {
        if (!d.present)
            continue;
        ++devices;
        typeOne += d.type == 1;
        loopCounts.insert(d.LoopCount());
    }
    EXPECT_GE(devices, 5);
    EXPECT_EQ(typeOne, 1);
    EXPECT_GE(loopCounts.size(), 4u);
    EXPECT_FALSE(demo.timeline.empty());
}

// A syntax error names its line; a wrong value names its place in the document.
TEST(SimScenario, ErrorsNameTheLineOrThePlace) {
    static const std::string DeepNesting(200, '[');
    struct Case {
        std::string text;
        int line;          // syntax errors
        const char* place; // wrong values
        const char* says;
    } cases[] = {
        {"scenario: demo\n", 1, "", "illegal value"},
        {"", 1, "", ""},
        {"{\n\"devices\": [\n  {\"number\": 1, \"loops\": 8},\n]\n}", 4, "", ""},
        {"{\n\"devices\": [\n  {\"number\": 1 \"loops\": 8}\n]}", 3, "", ""},
        {"{\"devices\": [\"a\" \n", 2, "", ""},
        {"{\"name\": \"Учебный объект\",\n\"devices\": [{\"number\": 1,, \"loops\": 8}]}", 2, "",
         ""},
        {DeepNesting, 1, "", ""},
        {"{\"devices\": [{\"number\": \"7\", \"loops\": 8}]}", 0, "devices[0].number",
         "must be a whole number 1..30"},
        {"{\"devices\": {}}", 0, "devices", "must be an array"},
        {"{\"devices\": [{\"number\": 2, \"loops\": 8},\n{\"number\": 31, \"loops\": 8}]}", 0,
         "devices[1].number", "must be a whole number 1..30"},
        {"{\"devices\": [\n{\"number\": 2, \"loops\": 8},\n{\"number\": 2, \"loops\": 4}]}", 0,
         "devices[1].number", "listed twice"},
        {"{\"devices\": [{\"number\": 2}]}", 0, "devices[0]", "needs \"loops\""},
        {"{\"devices\": [{\"number\": 2, \"loops\": 8,\n \"memory\": {\"0x10\": \"00 00 00 00 00 "
         "0C\"}}]}",
         0, "devices[0].memory.0x10", "0x15"},
        {"{\"devices\": [{\"number\": 2, \"loops\": 8,\n \"memory\": {\"0xFE\": \"01 02 03\"}}]}",
         0, "devices[0].memory.0xFE", "past the end"},
        {"{\"devices\": [{\"number\": 2, \"loops\": 8, \"loop_states\": {\"31\": 1}}]}", 0,
         "devices[0].loop_states.31", "must be 1..30"},
        {"{\"devices\": [{\"number\": 2,\n \"lops\": 8}]}", 0, "devices[0].lops",
         "unknown member \"lops\""},
        {"{\"devices\": [{\"number\": 2, \"loops\": 8}],\n\"timeline\": [{\"at\": 1,\n \"do\": "
         "\"state 2 16\"}]}",
         0, "timeline[0].do", "state must be 0..15"},
        {"{\"devices\": [{\"number\": 2, \"loops\": 8}],\n\"timeline\": [{\"at\": 1, \"do\": "
         "[\"state 2 1\",\n \"state 3 1\"]}]}",
         0, "timeline[0].do[1]", "device 3 is not on the bus"},
        {"{\"devices\": [],\n\"timeline\": [{\"at\": 1, \"do\": \"quit\"}]}", 0, "timeline[0].do",
         "cannot be timed"},
        {"{\"devices\": [],\n\"timeline\": [{\"at\": 5, \"do\": \"event\"}],\n\"repeat\": 5}", 0,
         "repeat", "longer than the last"},
        {"{\"devices\": [],\n\"faults\": [\"drop 101\"]}", 0, "faults[0]", "percent"},
        {"{\"devices\": [],\n\"events\": [\"0G\"]}", 0, "events[0]", "hex bytes"},
        {"[\n]", 0, "", "must be a JSON object"},
    };
    // Each case must throw ScenarioError. A text that is accepted counts as a failure, and any
    // other exception type ends the test.
    for (const auto& c : cases) {
        try {
            ParseScenario(c.text);
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const ScenarioError& e) {
            EXPECT_EQ(e.Line, c.line) << c.text << "\n" << e.what();
            EXPECT_EQ(e.Place, c.place) << c.text << "\n" << e.what();
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << c.text << "\n"
                                                                             << e.what();
        }
    }
}

TEST(SimControl, BadCommandsAreRefusedWithAReason) {
    // Each line must fail to parse and give a reason. Out-of-range device numbers (0, 31), states
    // (16), loops (31), percents (101) and addresses (256) are refused, and so are missing or
    // extra words.
    const char* bad[] = {"",
                         "jump",
                         "state 1",
                         "state 0 1",
                         "state 1 16",
                         "loop 1 31 1",
                         "event 0",
                         "event zz",
                         "fault",
                         "fault drop",
                         "fault drop 101",
                         "fault noise maybe",
                         "fault fire on",
                         "dump",
                         "dump 31",
                         "quit now",
                         "fault late on -5",
                         "fault flood",
                         "fault ignore-writes maybe",
                         "fault drop-read",
                         "fault drop-read 256",
                         "fault drop-read 0x",
                         "fault drop-read 0x3C 1",
                         "fault mute 31",
                         "fault stuck",
                         "fault corrupt-next",
                         "fault quiet-ack",
                         "fault coalesce maybe"};
    for (const char* line : bad) {
        std::string why;
        EXPECT_FALSE(ParseControl(line, why)) << line;
        EXPECT_FALSE(why.empty()) << line;
    }
    SimController sim;
    std::string why;
    // state 4 1 parses; only execution against this controller finds device 4 absent, and it
    // answers with an error line instead of ok.
    EXPECT_EQ(sim.Execute(*ParseControl("state 4 1", why)), "error: device 4 is not on the bus");
    EXPECT_EQ(sim.Execute(*ParseControl("event 01 02", why)), "ok");
    EXPECT_EQ(sim.Events.size(), 1u);
}

// ---- the real executable on its pseudo-terminal ----

class SimProcess : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QProcess sim;
    // The PC's end of the simulator's pseudo-terminal; -1 until OpenPc.
    int pc = -1;

    // Closes the PC end and kills any simulator a test left running, so no process outlives its
    // test.
    void TearDown() override {
        if (pc >= 0)
            ::close(pc);
        if (sim.state() != QProcess::NotRunning) {
            sim.kill();
            sim.waitForFinished(5000);
        }
    }

    // The simulator's first line on stdout is taken as its pty path. An empty string means the
    // process did not start or printed nothing within 10 s.
    std::string Start(const QStringList& extra, const QString& scenario = VELUNOR_SOURCE_DIR
                                                "/sim/scenarios/one-device.json") {
        sim.start(VELUNOR_BINARY_DIR "/sim/velunor-sim",
                  QStringList{"--scenario", scenario} + extra);
        if (!sim.waitForStarted(10000) || !sim.waitForReadyRead(10000))
            return {};
        return sim.readLine().trimmed().toStdString();
    }

    // Control lines go to the simulator's stdin and each answer is one stdout line. Ten seconds of
    // silence give "(no answer)" instead of a hang.
    std::string Control(const std::string& line) {
        sim.write((line + "\n").c_str());
        while (!sim.canReadLine())
            if (!sim.waitForReadyRead(10000))
                return "(no answer)";
        return sim.readLine().trimmed().toStdString();
    }

    void OpenPc(const std::string& path) {
        pc = ::open(path.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(pc, 0) << path;
        // Raw mode on the PC end, so escaped frame bytes pass unaltered in both directions.
        termios tio{};
        ::tcgetattr(pc, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(pc, TCSANOW, &tio);
    }

    // Writes a request as the program does and collects the reply until a whole frame came.
    std::optional<Bytes> Exchange(const Bytes& request, int tries = 50) {
        // Waits at most tries rounds of 100 ms, retrying ExtractFrame on everything gathered after
        // each round. An end of file or a read error stops early with no frame.
        EXPECT_EQ(::write(pc, request.data(), request.size()),
                  static_cast<ssize_t>(request.size()));
        Bytes got;
        for (int i = 0; i < tries; ++i) {
            pollfd p{pc, POLLIN, 0};
            if (::poll(&p, 1, 100) > 0) {
                char buf[256];
                const ssize_t n = ::read(pc, buf, sizeof buf);
                if (n <= 0)
                    break;
                got.append(buf, static_cast<std::size_t>(n));
            }
            if (auto f = ExtractFrame(got))
                return f;
        }
        return std::nullopt;
    }
};

TEST_F(SimProcess, ServesItsPtyLogsAndObeysControl) {
    const QString link = dir.filePath("ttyVelunor");
    const QString logFile = dir.filePath("frames.log");
    // The link is a symlink to the pty, and the log gets one line per frame, each marked with its
    // direction.
    const std::string path = Start({"--link", link, "--log", logFile});
    ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
    EXPECT_EQ(QFile::symLinkTarget(link).toStdString(), path);

    OpenPc(link.toStdString());

    // The record names device 7 at offset 6, as the device record in RepliesAreByteExact does.
    const auto record = Exchange(Request(cmd::RequestState, Hex("07")));
    ASSERT_TRUE(record);
    EXPECT_EQ(ByteAt(*record, 6), 7);
    EXPECT_EQ(ByteAt(*record, 8), 8);

    // Writes 01 AA at 0x80 in device 7. The dump shows memory as two hex digits per byte, so each
    // address is doubled to find its place, and the scenario's bytes at 0x15, 0x3E and 0x70 must
    // be there too.
    ASSERT_TRUE(Exchange(Request(cmd::WriteConfig, Hex("07 02 80 01 AA"))));
    const std::string dump = Control("dump 7");
    EXPECT_NE(dump.find("\"memory\":\"" +
                        std::string(2 * 0x80, '0')
                            .replace(0x15 * 2, 2, "08")
                            .replace(0x3E * 2, 16, "0102010101010101")
                            .replace(0x70 * 2, 2, "05") +
                        "01AA"),
              std::string::npos)
        << dump;
    // 16 is out of range for a state, so the control line is answered with an error.
    EXPECT_EQ(Control("state 7 16").rfind("error: ", 0), 0u);
    EXPECT_EQ(Control("event 0A"), "ok");
    const auto event = Exchange(Request(cmd::Poll));
    ASSERT_TRUE(event);
    EXPECT_EQ(ToHex(*event), "AA 06 00 01 28 0A FE");

    // Requests for absent devices are logged too, though unanswered.
    EXPECT_FALSE(Exchange(Request(cmd::RequestState, Hex("05")), 5));

    // Unplugged: the PC's end reports the hang-up instead of staying quiet.
    EXPECT_EQ(Control("hangup"), "ok");
    pollfd p{pc, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    EXPECT_TRUE(p.revents & (POLLHUP | POLLERR));

    EXPECT_EQ(Control("quit"), "ok");
    ASSERT_TRUE(sim.waitForFinished(10000));
    EXPECT_EQ(sim.exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(link)) << "the link goes with the simulator";

    QFile logText(logFile);
    ASSERT_TRUE(logText.open(QIODevice::ReadOnly));
    const std::string log = logText.readAll().toStdString();
    // The PC's state request for device 05 is logged though unanswered. The write's raw entry
    // still has AA escaped as AB FF, while frame entries are unescaped.
    EXPECT_NE(log.find(R"("dir":"pc","frame":"AA 06 01 00 3F 05 )"), std::string::npos) << log;
    EXPECT_NE(log.find(R"("dir":"sim","frame":"AA 18 00 01 3E 00 07 )"), std::string::npos) << log;
    EXPECT_NE(log.find(R"("raw":"AA 0A 01 00 37 07 02 80 01 AB FF )"), std::string::npos) << log;
}

TEST_F(SimProcess, TimelineChangesWhatTheControllerReports) {
    const QString file = dir.filePath("timeline.json");
    {
        // Device 2 starts in state 1; 0.3 s in, the timeline sets it to 8 and queues event 2A.
        std::ofstream out(file.toStdString());
        out << R"({"devices": [{"number": 2, "loops": 4, "state": 1}],
                   "timeline": [{"at": 0.3, "do": ["state 2 8", "event 2A"]}]})";
    }
    OpenPc(Start({"--no-pace"}, file));
    // Device 2 is the high nibble of offset 9.
    uint8_t state = 0;
    // Up to 100 requests, 50 ms apart, wait about 5 s for the timeline step.
    for (int i = 0; i < 100 && state != 8; ++i) {
        const auto record = Exchange(Request(cmd::RequestState, Hex("00")));
        ASSERT_TRUE(record);
        state = ByteAt(*record, 9) >> 4;
        if (state != 8)
            ::usleep(50000);
    }
    EXPECT_EQ(state, 8);
    // The event queued by the same step is what the next poll brings.
    const auto event = Exchange(Request(cmd::Poll));
    ASSERT_TRUE(event);
    EXPECT_EQ(ToHex(*event), "AA 06 00 01 28 2A DD");
}

TEST_F(SimProcess, StartUpErrorsNameFileAndLineOrPlace) {
    const struct {
        const char* text;
        std::string says;
    } files[] = {
        {"{\n  \"devices\": [\n    {\"number\": 3,\n     \"loops\": 99}\n  ]\n}\n",
         ": devices[0].loops: "},
        {"{\n  \"name\": \"Учебный объект\",\n  \"devices\": [\n    {\"number\": 3, \"loops\": 8},"
         "\n  ]\n}\n",
         ":5: "},
    };
    // Each bad file must end the simulator with a non-zero code and a normal exit. Its error names
    // the file followed by a place for a wrong value or a line number for a syntax error, and
    // nothing goes to stdout.
    for (const auto& f : files) {
        const QString bad = dir.filePath("bad.json");
        {
            std::ofstream out(bad.toStdString());
            out << f.text;
        }
        sim.start(VELUNOR_BINARY_DIR "/sim/velunor-sim", {"--scenario", bad});
        ASSERT_TRUE(sim.waitForFinished(10000));
        EXPECT_NE(sim.exitCode(), 0);
        EXPECT_EQ(sim.exitStatus(), QProcess::NormalExit);
        const std::string err = sim.readAllStandardError().toStdString();
        EXPECT_NE(err.find(bad.toStdString() + f.says), std::string::npos) << err;
        EXPECT_TRUE(sim.readAllStandardOutput().isEmpty());
    }

    // --scenario with no file name is refused the same way.
    sim.start(VELUNOR_BINARY_DIR "/sim/velunor-sim", {"--scenario"});
    ASSERT_TRUE(sim.waitForFinished(10000));
    EXPECT_NE(sim.exitCode(), 0);
    EXPECT_EQ(sim.exitStatus(), QProcess::NormalExit);
}

TEST_F(SimProcess, LinkNeverReplacesAFile) {
    // A --link that points at an existing regular file must stop the simulator with an error
    // naming that file and leave the file's content untouched.
    const QString taken = dir.filePath("notes.txt");
    {
        std::ofstream out(taken.toStdString());
        out << "keep me";
    }
    sim.start(VELUNOR_BINARY_DIR "/sim/velunor-sim",
              {"--scenario", VELUNOR_SOURCE_DIR "/sim/scenarios/one-device.json", "--link", taken});
    ASSERT_TRUE(sim.waitForFinished(10000));
    EXPECT_NE(sim.exitCode(), 0);
    EXPECT_NE(sim.readAllStandardError().toStdString().find(taken.toStdString()),
              std::string::npos);
    QFile file(taken);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().toStdString(), "keep me");
}

} // namespace
