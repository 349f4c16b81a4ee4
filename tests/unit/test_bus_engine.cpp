/*
 * Unit tests drive the bus engine through the fixture's fake line, virtual clock, device panel and
 * error sink, then check the frames written, their spacing in virtual milliseconds, the miss count
 * and the device state table. Requests leave through SendRequest, replies are consumed by
 * ReceiveReply, and RunCycle pairs a poll with a state request that comes round only every few
 * hundred milliseconds. A request set with SetPendingRequest goes out in place of the next
 * acknowledgement or poll. Saves queued by SaveRelay or SaveSection become writes once the
 * matching loop-type reply arrives. Frames are checked by byte: byte 1 is the length field, byte 4
 * the command, byte 5 onward the data.
 */
#include "EngineFixture.h"

#include <gtest/gtest.h>

using namespace velunor;
using namespace velunor::testing;

namespace {

TEST_F(Engine, QueuedEventsAreAcknowledgedOneByOneAndEndInAMiss) {
    int queued = 2;
    // Each poll or acknowledgement written while events remain queues one more event message, so
    // the controller answers two events and then falls silent: poll, ack, ack, and a third read
    // that misses.
    line.OnWrite = [&](const Bytes& f) {
        if ((f[4] == cmd::Poll || f[4] == cmd::Acknowledge) && queued > 0) {
            --queued;
            line.replies.push_back(ReplyLine(cmd::EventMessage, MakeBytes({0x11})));
        }
    };
    engine.SendRequest(1, cmd::Poll, MakeBytes({0}));
    engine.ReceiveReply();
    EXPECT_EQ(line.Commands(), (std::vector<int>{0x00, 0x02, 0x02}));
    EXPECT_EQ(line.reads, 3);
    EXPECT_EQ(engine.MissCount(), 1);
    // The first reply is read with no wait after the poll, so its acknowledgement goes out at the
    // same virtual tick as the poll.
    EXPECT_EQ(line.written[1].at - line.written[0].at, 0u);  // ack at once
    EXPECT_EQ(line.written[2].at - line.written[1].at, 70u); // 70 ms before the next read
}

TEST_F(Engine, ReceivingAgainIsALoopNotRecursion) {
    // With one read per queued event, recursing per event would nest 20000 calls; the single miss
    // comes from the read after the last event.
    const int queued = 20000;
    for (int i = 0; i < queued; ++i)
        line.replies.push_back(ReplyLine(cmd::EventMessage, {}));
    engine.ReceiveReply();
    // Nothing but acknowledgements is written, one per event, because no request was sent first.
    EXPECT_EQ(static_cast<int>(line.written.size()), queued);
    EXPECT_EQ(engine.MissCount(), 1);
}

TEST_F(Engine, PendingRequestIsSentInPlaceOfTheAcknowledgement) {
    line.replies.push_back(ReplyLine(cmd::EventMessage, {}));
    // Write data is device, count, address: a read of 3 bytes at 0x20 from device 3.
    engine.SetPendingRequest({0xAA, 1, 0, cmd::ReadConfig, MakeBytes({3, 0x20, 0x3C})});
    EXPECT_TRUE(engine.RequestPending());
    engine.ReceiveReply();
    // Only the pending read is written; no acknowledgement follows the event in addition to it.
    ASSERT_EQ(line.written.size(), 1u);
    EXPECT_EQ(ToHex(line.written[0].line), "AA 08 01 00 38 03 20 3C AB FF");
    EXPECT_FALSE(engine.RequestPending());
}

TEST_F(Engine, PollAndAcknowledgementCarryNoData) {
    // Poll and Acknowledge frames are sent without their data bytes, so the length field drops to
    // 5, while RequestState keeps its one data byte (05) and gets length 6.
    engine.SendRequest(1, cmd::Poll, MakeBytes({7, 8}));
    engine.SendRequest(1, cmd::Acknowledge, MakeBytes({0}));
    engine.SendRequest(1, cmd::RequestState, MakeBytes({5}));
    EXPECT_EQ(ToHex(line.written[0].line), "AA 05 01 00 00 2A");
    EXPECT_EQ(ToHex(line.written[1].line), "AA 05 01 00 02 96");
    EXPECT_EQ(ToHex(line.written[2].line), "AA 06 01 00 3F 05 19");
}

TEST_F(Engine, VariantWriteIsFollowedByTheTwentyTwoByteRead) {
    // A write of one byte (16) at address 0x15 to device 21; the expected read that follows is 22
    // bytes (0x16) from address 0 of the same device.
    engine.SetPendingRequest({0xAA, 1, 0, cmd::WriteConfig, MakeBytes({21, 1, 0x15, 16})});
    engine.SendRequest(1, cmd::Poll, MakeBytes({0}));
    ASSERT_EQ(line.written.size(), 2u);
    EXPECT_EQ(ToHex(line.written[0].frame.substr(4, 5)), "37 15 01 15 10");
    // The read goes out 70 ms after the write, not in place of another request.
    EXPECT_EQ(ToHex(line.written[1].line), "AA 08 01 00 38 15 16 00 AB 00");
    EXPECT_EQ(line.written[1].at - line.written[0].at, 70u);
}

TEST_F(Engine, VerifiedWritesAreReadBackInPlaceOfTheNextRequest) {
    // Loop types, a relay and the section table are read back once, exactly the range written,
    // as the next request after the write's own reply window; any other write is not.
    struct Case {
        const char* what;
        Bytes write;
        const char* readBack; // data of the read sent in place of the next poll; "" = the poll
    };
    const Case cases[] = {
        {"loop types", MakeBytes({21, 30, 0x3E}) + Bytes(30, '\x01'), "15 1E 3E"},
        {"relay 2", MakeBytes({21, 5, 0x88, 1, 5, 0, 0, 0}), "15 05 88"},
        {"sections", MakeBytes({21, 16, 0x70}) + Bytes(16, '\x03'), "15 10 70"},
        {"one byte at 0x70", MakeBytes({21, 1, 0x70, 16}), ""},
        {"relay record, wrong length", MakeBytes({21, 4, 0x88, 1, 5, 0, 0}), ""},
        {"not a relay address", MakeBytes({21, 5, 0x84, 1, 5, 0, 0, 0}), ""},
    };
    for (const Case& c : cases) {
        // SetUp runs again so each case starts from a fresh fixture and earlier cases leave no
        // read-back queued.
        SetUp();
        line.written.clear();
        engine.SetPendingRequest({0xAA, 1, 0, cmd::WriteConfig, c.write});
        engine.SendRequest(1, cmd::Poll, MakeBytes({0}));
        EXPECT_EQ(line.written.size(), 1u) << c.what; // no read straight after the write
        // The clock passes the write's reply window and the unanswered read is consumed before the
        // next request is made.
        clock.Sleep(70);
        engine.ReceiveReply();
        engine.SendRequest(1, cmd::Poll, MakeBytes({0}));
        ASSERT_EQ(line.written.size(), 2u) << c.what;
        const Bytes next = line.written[1].frame;
        if (*c.readBack) {
            EXPECT_EQ(ToHex(next.substr(4, 4)), std::string("38 ") + c.readBack) << c.what;
            // A read carrying its three data bytes has length field 8.
            EXPECT_EQ(ByteAt(next, 1), 8) << c.what;
        } else {
            EXPECT_EQ(ByteAt(next, 4), cmd::Poll) << c.what;
        }
        // Only once.
        engine.SendRequest(1, cmd::Poll, MakeBytes({0}));
        // The next poll after the read-back is a plain poll, so the read-back is made once per
        // write.
        EXPECT_EQ(ByteAt(line.written.back().frame, 4), cmd::Poll) << c.what;
    }
}

TEST_F(Engine, StateRecordOfTheSelectedDevicePatchesItsHeaderOnly) {
    engine.SelectedDevice = 7;
    panel.showing = true;
    Bytes& entry = DeviceStateTable[7];
    // The edit sits past the record's nine header bytes; the test checks it survives the incoming
    // record.
    SetNibble(1, 1, entry, RecordBase); // the operator's edit
    const Bytes before = entry;
    // Data is 0, device 7, type 0, 16, then two more bytes that must not reach the entry past its
    // header.
    line.replies.push_back(ReplyLine(cmd::StateRecordReply, MakeBytes({0, 7, 0, 16, 0x21, 0x43})));
    engine.ReceiveReply();
    // The header (start, length, the 3E reply command, and the first four data bytes) is copied
    // into the entry.
    EXPECT_EQ(ToHex(entry.substr(0, 9)), "AA 0B 00 01 3E 00 07 00 10");
    EXPECT_EQ(entry.substr(9), before.substr(9));
    EXPECT_EQ(entry.size(), before.size());
    // The record is only acknowledged, and the already showing panel is not opened again.
    EXPECT_EQ(line.Commands(), (std::vector<int>{0x02}));
    EXPECT_EQ(panel.opened, 0);
}

TEST_F(Engine, StateRecordOpensTheDevicePanelOnlyForTypeZero) {
    struct Case {
        uint8_t type;
        int opened;
        uint8_t selectedAfter;
    };
    // Type 0 opens the panel and keeps device 7 selected with a blank record; type 1 opens nothing
    // and clears the selection to NoDevice.
    for (const Case c : {Case{0, 1, 7}, Case{1, 0, NoDevice}}) {
        SetUp();
        panel = FakeDevicePanel{};
        panel.number = 7;
        engine.SelectedDevice = 7;
        line.replies.push_back(ReplyLine(cmd::StateRecordReply, MakeBytes({0, 7, c.type, 8, 0})));
        engine.ReceiveReply();
        EXPECT_EQ(panel.opened, c.opened) << "type " << int(c.type);
        // SelectedDevice is read with load(), so it is an atomic shared with the thread that
        // changes the selection.
        EXPECT_EQ(engine.SelectedDevice.load(), c.selectedAfter) << "type " << int(c.type);
        if (c.opened) {
            EXPECT_EQ(DeviceStateTable[7], BlankRecord);
        }
    }
}

TEST_F(Engine, ControllerRecordBecomesEntryZero) {
    engine.SelectedDevice = 4;
    const Bytes reply =
        ReplyLine(cmd::StateRecordReply, MakeBytes({0, 0, ControllerType, MaxDevice, 0xF0, 0xFF}));
    line.replies.push_back(reply);
    engine.ReceiveReply();
    // The whole extracted frame is stored in entry 0, not only its header, unlike a device record.
    EXPECT_EQ(ToHex(DeviceStateTable[0]), ToHex(*ExtractFrame(reply)));
    // Selected device 4's entry is left blank.
    EXPECT_EQ(DeviceStateTable[4], BlankRecord);
}

TEST_F(Engine, RelayAssignmentWritesTypeAndQualifyingLoops) {
    SaveRelay(0x88, 4, SelectLoops({1, 2, 3}));
    // Loops 1, 2 and 3 are selected; their types are 1, 2 and 1.
    line.replies.push_back(LoopTypeReply(4, {1, 2, 1}));
    engine.ReceiveReply();

    const auto q =
        BusEngine::QualifyLoops(*ExtractFrame(LoopTypeReply(4, {1, 2, 1})), SelectLoops({1, 2, 3}));
    // QualifyLoops takes the type of the first selected loop (loop 1, type 1) and keeps only the
    // selected loops of that type: loops 1 and 3, mask 0x05; loop 2 of type 2 is dropped.
    EXPECT_EQ(q.FirstSelectedLoop, 1);
    EXPECT_EQ(q.FirstLoopType, 1);
    EXPECT_EQ(q.Mask, 0x05u);

    ASSERT_EQ(line.written.size(), 2u);
    EXPECT_EQ(line.written[0].frame[4], cmd::Acknowledge);
    // The write to device 4 carries 5 bytes at 0x88: type 01 and the four-byte loop mask 05 00 00
    // 00.
    EXPECT_EQ(ToHex(LastWritten().substr(4, 9)), "37 04 05 88 01 05 00 00 00");
    EXPECT_EQ(line.written[1].at - line.written[0].at, 70u);
    EXPECT_FALSE(engine.WithdrawSave(1)); // taken: too late to give it up
    // The assignment write ends the receive: no read follows it in this call.
    EXPECT_EQ(line.reads, 1);             // no further receive
}

TEST_F(Engine, AssignmentWaitsForTheLoopTypeReply) {
    // A late reply to the relay read arrives after the save: it is stored as usual, and the
    // write is made from the loop-type reply that follows.
    SaveRelay(0x80, 4, SelectLoops({2}));
    // A relay reply for address 0x80 is stored as a normal config reply and does not trigger the
    // save.
    line.replies.push_back(ConfigReply(4, 0x80, MakeBytes({2, 0x01, 0, 0, 0})));
    line.replies.push_back(LoopTypeReply(4, {2, 2}));
    engine.ReceiveReply();
    // Both replies are acknowledged, and the write follows the second one.
    EXPECT_EQ(line.Commands(), (std::vector<int>{0x02, 0x02, 0x37}));
    // Loops 1 and 2 are both type 2, but only selected loop 2 enters the mask: type 02, mask 02.
    EXPECT_EQ(ToHex(LastWritten().substr(4, 9)), "37 04 05 80 02 02 00 00 00");
    EXPECT_FALSE(engine.WithdrawSave(1)); // taken: too late to give it up
}

TEST_F(Engine, RelayAssignmentWithNoLoopSelectedWritesTypeZero) {
    SaveRelay(0x80, 4, SelectLoops({}));
    line.replies.push_back(LoopTypeReply(4, std::vector<int>(30, 1)));
    engine.ReceiveReply();
    // With nothing selected there is no first loop to take a type from, so type and mask are both
    // zero.
    EXPECT_EQ(ToHex(LastWritten().substr(4, 9)), "37 04 05 80 00 00 00 00 00");
}

TEST_F(Engine, SectionAssignmentMovesTheLoopsIntoTheChosenSection) {
    // Sections 1..4 as read from 0x70: every one holds loops 1..8 and loop 9.
    std::array<uint8_t, 16> sections{};
    // Each section's four-byte mask is FF 01 00 00: loops 1 to 8 in the first byte and loop 9 in
    // the second.
    for (int s = 0; s < 4; ++s) {
        sections[4 * s] = 0xFF;
        sections[4 * s + 1] = 0x01;
    }
    SaveSection(2, 4, SelectLoops({1, 2, 3}), sections);
    line.replies.push_back(LoopTypeReply(4, {1, 2, 1}));
    // Qualifying loops are 1 and 3 (mask 0x05), as in the relay case, with loop 2 of type 2 left
    // out.
    engine.ReceiveReply();
    // The 16 bytes at 0x70 come back with section 2 holding just 05 00 00 00 and sections 1, 3 and
    // 4 each losing bits 0 and 2: FF becomes FA, loop 9's byte kept.
    EXPECT_EQ(ToHex(LastWritten().substr(4, 20)),
              "37 04 10 70 FA 01 00 00 05 00 00 00 FA 01 00 00 FA 01 00 00");
    EXPECT_FALSE(engine.WithdrawSave(1)); // taken: too late to give it up
}

TEST_F(Engine, ConfigRepliesFillTheWorkingCopy) {
    // Relay reply for device 5: type 1, mask bytes 05 80 00 00, selecting loops 1, 3 and 16.
    line.replies.push_back(ConfigReply(5, 0x88, MakeBytes({1, 0x05, 0x80, 0, 0})));
    line.replies.push_back(LoopTypeReply(6, {1, 2, 3, 4}));
    Bytes sections(16, '\0');
    // Bits 0 and 1 of section 2's first mask byte, loops 1 and 2.
    sections[4] = 0x03; // section 2: loops 1 and 2
    sections[0] = 0x7F;
    line.replies.push_back(ConfigReply(8, mem::Sections, sections));
    engine.ReceiveReply();

    const Bytes& relay = DeviceStateTable[5];
    // Loops in the mask read 1 from the nibbles at base 9 and loops outside it 0.
    EXPECT_EQ(GetNibble(1, relay, 9), 1);
    EXPECT_EQ(GetNibble(2, relay, 9), 0);
    EXPECT_EQ(GetNibble(3, relay, 9), 1);
    EXPECT_EQ(GetNibble(16, relay, 9), 1);
    EXPECT_EQ(GetNibble(17, relay, 9), 0);
    EXPECT_EQ(static_cast<uint8_t>(relay[9]), 0x01); // odd nibble sets the whole byte

    const Bytes& types = DeviceStateTable[6];
    // Loop 1 fills the low nibble of byte 9 and loop 2 the high nibble, so types 1, 2, 3, 4 give
    // 21 43.
    EXPECT_EQ(ToHex(types.substr(9, 3)), "21 43 00");

    // The sixteen section bytes go into SectionMasks rather than into device 8's entry.
    EXPECT_EQ(SectionMasks[0], 0x7F);
    EXPECT_EQ(SectionMasks[4], 0x03);
    // Which section the working copy shows is the device editor's to decide.
    EXPECT_EQ(DeviceStateTable[8], BlankRecord);
    // Each of the three replies is acknowledged once.
    EXPECT_EQ(line.Commands(), (std::vector<int>{0x02, 0x02, 0x02}));
}

TEST_F(Engine, BadRepliesNeverWriteOutsideTheirEntry) {
    const StateTable before = DeviceStateTable;
    const auto masksBefore = SectionMasks;
    // Devices 0 and above 30 name no device entry.
    line.replies.push_back(ConfigReply(31, 0x3C, Bytes(32, '\x01')));
    line.replies.push_back(ConfigReply(255, 0x80, Bytes(5, '\x01')));
    line.replies.push_back(ConfigReply(0, 0x3C, Bytes(32, '\x01')));
    line.replies.push_back(ConfigReply(200, mem::Sections, Bytes(16, '\x01')));
    engine.ReceiveReply();
    // Comparing the whole table proves no entry was written, not even one next to a bad device
    // number.
    EXPECT_EQ(DeviceStateTable, before);
    EXPECT_EQ(SectionMasks, masksBefore);
}

TEST_F(Engine, ShortRepliesAreDecodedOnlyAsFarAsTheyGo) {
    // Loop types for three loops only, a relay reply with one mask byte, a section reply
    // that stops in section 4's mask.
    line.replies.push_back(ConfigReply(3, 0x3C, MakeBytes({0, 0, 1, 2, 3})));
    line.replies.push_back(ConfigReply(5, 0x80, MakeBytes({1, 0xFF})));
    line.replies.push_back(ConfigReply(9, mem::Sections, Bytes(13, '\x0F')));
    engine.ReceiveReply();
    // Types 1 and 2 give 0x21, type 3 gives 0x03, and the byte past them keeps its blank value.
    EXPECT_EQ(ToHex(DeviceStateTable[3].substr(9, 3)), "21 03 30");
    EXPECT_EQ(DeviceStateTable[3].size(), BlankRecord.size());
    // One mask byte 0xFF puts loops 1 to 8 in: four bytes of 11, with the blank record's byte
    // after them untouched.
    EXPECT_EQ(ToHex(DeviceStateTable[5].substr(9, 5)), "11 11 11 11 30");
    EXPECT_EQ(SectionMasks[12], 0x0F);
    // Thirteen bytes reach only masks 0 to 12; mask 13 keeps its prior zero.
    EXPECT_EQ(SectionMasks[13], 0x00);
    // Entry 0 starts as 43 bytes of 0xFF and every other entry blank, and none of them may change.
    for (int d : {0, 1, 2, 4, 6, 9, 10})
        EXPECT_TRUE(d == 0 ? DeviceStateTable[0] == Bytes(43, '\xFF')
                           : DeviceStateTable[d] == BlankRecord)
            << d;
}

TEST_F(Engine, LoopTypesAboveANibbleDoNotSpillIntoTheNeighbour) {
    // Erased memory reads 0xFF; the even loops beside it keep their own types.
    line.replies.push_back(ConfigReply(4, 0x3C, MakeBytes({0, 0, 0xFF, 1, 0xFF, 2, 0x13, 3})));
    engine.ReceiveReply();
    // Each value is cut to its low nibble: 0xFF becomes 0x0F and 0x13 becomes 0x03, so the
    // neighbour's half of the byte is not overwritten.
    const uint8_t expected[] = {0x0F, 1, 0x0F, 2, 0x03, 3};
    for (uint8_t loop = 1; loop <= 6; ++loop)
        EXPECT_EQ(GetNibble(loop, DeviceStateTable[4], RecordBase), expected[loop - 1]) << +loop;
}

TEST_F(Engine, SelectedDeviceOutsideTheTableNeverIndexesIt) {
    const StateTable before = DeviceStateTable;
    // The panel shows a number that none of the records name, so a match there cannot open it.
    panel.number = 200;
    // Device numbers 31 and above lie beyond the table's entries.
    for (uint8_t selected : {31, 100, 254}) {
        engine.SelectedDevice = selected;
        line.replies.push_back(ReplyLine(cmd::StateRecordReply, MakeBytes({0, selected, 0, 8, 0})));
        engine.ReceiveReply();
    }
    EXPECT_EQ(DeviceStateTable, before);
    EXPECT_EQ(panel.opened, 0);
}

TEST_F(Engine, StateRequestsAlternateBetweenControllerAndSelectedDevice) {
    engine.SelectedDevice = 5;
    std::vector<int> asked;
    line.OnWrite = [&](const Bytes& f) {
        // Data byte 5 of a state request is the device asked about.
        if (f[4] == cmd::RequestState)
            asked.push_back(static_cast<uint8_t>(f[5]));
    };
    while (asked.size() < 4)
        engine.RunCycle();
    // Requests alternate between the controller (0) and the selected device.
    EXPECT_EQ(asked, (std::vector<int>{0, 5, 0, 5}));

    // With no device selected every request asks for the controller.
    asked.clear();
    engine.SelectedDevice = NoDevice;
    while (asked.size() < 3)
        engine.RunCycle();
    EXPECT_EQ(asked, (std::vector<int>{0, 0, 0}));
}

TEST_F(Engine, FirstCycleIsAPollAndAStateRequestForTheController) {
    engine.RunCycle();
    EXPECT_EQ(line.Commands(), (std::vector<int>{0x00, 0x3F}));
    EXPECT_EQ(ToHex(line.written[1].line), "AA 06 01 00 3F 00 26");
    EXPECT_EQ(line.written[1].at - line.written[0].at, 70u);
}

TEST_F(Engine, StateRequestIntervalSurvivesTheTickWrapping) {
    // The 32-bit tick is 256 ms short of wrapping, so the next state request falls after the wrap.
    clock.now = 0xFFFFFF00u;
    engine.RunCycle(); // state request at the wrap's edge
    int requests = 0;
    line.OnWrite = [&](const Bytes& f) { requests += f[4] == cmd::RequestState; };
    const uint32_t start = clock.now;
    while (requests == 0)
        engine.RunCycle();
    // Unsigned subtraction gives the real elapsed time across the wrap; an engine comparing raw
    // ticks would send at once or wait about 49 days.
    const uint32_t waited = clock.now - start;
    // The wait must sit within one interval whichever side of the wrap each tick lies on.
    EXPECT_GT(waited, 400u);
    EXPECT_LT(waited, 700u);
}

TEST_F(Engine, SilentControllerIsReportedOncePerLossOfContact) {
    std::vector<std::size_t> reportsAfterCycle;
    for (int cycle = 1; cycle <= 12; ++cycle) {
        engine.RunCycle();
        reportsAfterCycle.push_back(errors.shown.size());
    }
    // Two misses in the first cycle, one in each following: the fifth miss ends cycle 4.
    EXPECT_EQ(reportsAfterCycle[2], 0u);
    EXPECT_EQ(reportsAfterCycle[3], 1u);
    EXPECT_EQ(reportsAfterCycle[11], 1u);
    EXPECT_EQ(errors.shown[0], "Отсутствует связь с Велунором !");
    // The miss count stops growing after the report.
    EXPECT_LE(engine.MissCount(), 6);

    // Contact comes back for one reply, then is lost again: a second report.
    line.replies.push_back(ReplyLine(0x01, {}));
    engine.RunCycle();
    EXPECT_FALSE(engine.LossReported());
    for (int cycle = 0; cycle < 8; ++cycle)
        engine.RunCycle();
    EXPECT_EQ(errors.shown.size(), 2u);
}

TEST_F(Engine, LossIsReportedWhenTheCountJumpsPastFive) {
    // Four misses, then a cycle with a poll and a state request that both miss: 4 -> 6.
    int cycles = 0;
    while (engine.MissCount() < 4) {
        engine.RunCycle();
        ++cycles;
        if (engine.MissCount() == 4)
            break;
    }
    // Make the next cycle carry a state request.
    clock.now += 1000;
    errors.shown.clear();
    engine.RunCycle();
    // Going from 4 to 6 skips the count of exactly 5, and the report still appears.
    EXPECT_EQ(engine.MissCount(), 6);
    EXPECT_EQ(errors.shown.size(), 1u);
}

TEST_F(Engine, OtherValidReplyClearsTheMissCountAndChangesNothing) {
    const StateTable before = DeviceStateTable;
    engine.RunCycle();
    engine.RunCycle();
    ASSERT_GT(engine.MissCount(), 0);
    // Command 0x55 has no handler of its own, but a valid frame still counts as an answer.
    line.replies.push_back(ReplyLine(0x55, MakeBytes({1, 2, 3})));
    engine.ReceiveReply();
    EXPECT_EQ(engine.MissCount(), 0);
    EXPECT_EQ(DeviceStateTable, before);
}

TEST_F(Engine, FrameWithoutCommandByteIsAReplyOfNoKind) {
    engine.RunCycle();
    ASSERT_GT(engine.MissCount(), 0);
    line.written.clear();
    // L = 3 and L = 4 (whose checksum, 0x28, must not be taken for an event message).
    line.replies.push_back(MakeBytes({0xAA, 0x03, 0x00, 0x55, 0x10})); // a read of 5 bytes
    engine.ReceiveReply();
    EXPECT_EQ(engine.MissCount(), 0);
    Bytes shortFrame = MakeBytes({0xAA, 0x04, 0x00, 0xF8});
    shortFrame.push_back(static_cast<char>(FrameCrc(shortFrame)));
    line.replies.push_back(shortFrame);
    engine.ReceiveReply();
    EXPECT_EQ(engine.MissCount(), 0);
    // Neither frame is acknowledged: with no command byte they are taken for no kind of reply.
    EXPECT_TRUE(line.written.empty());
}

// The 30 loop types of device 4, the first n of them 0xAA.
Bytes LoopTypes(std::size_t n) {
    // Bytes 4, 30, 0x3E are device, count and address; each 0xAA type needs an escape on the line,
    // lengthening it by one byte.
    return MakeBytes({4, 30, 0x3E}) + Bytes(n, '\xAA') + Bytes(30 - n, '\x01');
}

TEST_F(Engine, RequestLongerThanTheControllerTakesIsNotSent) {
    struct Case {
        const char* name;
        Bytes data;
        bool sent;
    };
    for (const Case& c : {Case{"58 data bytes", MakeBytes({4, 55, 0x90}) + Bytes(55, '\x01'), true},
                          Case{"59 data bytes", Bytes(59, '\x01'), false},
                          // 39 bytes of loop types, 64 with the escapes of 25 types 0xAA
                          Case{"escapes to 64", LoopTypes(25), true},
                          Case{"escapes to 65", LoopTypes(26), false}}) {
        line.written.clear();
        engine.SetPendingRequest({0xAA, 1, 0, cmd::WriteConfig, c.data});
        engine.SendRequest(1, cmd::Poll, MakeBytes({0}));
        // A request over the limit is dropped, not cut short or split.
        ASSERT_EQ(line.written.size(), c.sent ? 1u : 0u) << c.name;
        if (c.sent) {
            EXPECT_LE(line.written[0].line.size(), MaxRequestLine) << c.name;
        }
    }
}

} // namespace
