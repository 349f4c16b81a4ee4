// What the user interface hands the polling thread when it saves, and what comes back: the
// pending request with its copy of the marks, the one-byte fields, the read-back of a write and
// the stop request, all in virtual time.
#include "EngineFixture.h"

#include <gtest/gtest.h>

using namespace velunor;
using namespace velunor::testing;

namespace {

class Save : public Engine {
protected:
    // Memory of device 4 as the scripted controller keeps it: reads answer from it, writes go
    // into it unless keepWrites is off, and reads of dropRead go unanswered.
    Bytes memory = Bytes(256, '\0');
    bool keepWrites = true;
    int dropRead = -1;

    // Also between the rows of a table: each row starts with a quiet line and fresh memory.
    void SetUp() override {
        Engine::SetUp();
        line.written.clear();
        line.replies.clear();
        observer.stored.clear();
        observer.checked.clear();
        memory = Bytes(256, '\0');
        keepWrites = true;
        dropRead = -1;
        line.OnWrite = [this](const Bytes& f) { Answer(f); };
    }

    void Answer(const Bytes& f) {
        const uint8_t command = ByteAt(f, 4);
        if (command == cmd::WriteConfig && f.size() >= 8) {
            const uint8_t count = ByteAt(f, 6), at = ByteAt(f, 7);
            if (keepWrites)
                memory.replace(at, count, f.substr(8, count));
            line.replies.push_back(ReplyLine(0x37, MakeBytes({ByteAt(f, 5)})));
        } else if (command == cmd::ReadConfig && f.size() >= 8) {
            const uint8_t device = ByteAt(f, 5), count = ByteAt(f, 6), at = ByteAt(f, 7);
            if (at != dropRead)
                line.replies.push_back(ConfigReply(device, at, memory.substr(at, count)));
        }
    }

    // A request handed over, then cycles until nothing more is asked of the line.
    void Hand(const Request& r) { engine.SetPendingRequest(r); }
    void Cycles(int n) {
        for (int i = 0; i < n; ++i)
            engine.RunCycle();
    }
    static Request Write(const Bytes& data) { return {0xAA, 1, 0, cmd::WriteConfig, data}; }
    std::vector<std::string> Sent(uint8_t command) const {
        std::vector<std::string> out;
        for (const auto& w : line.written)
            if (ByteAt(w.frame, 4) == command)
                out.push_back(ToHex(w.frame.substr(5, 3)));
        return out;
    }
};

TEST_F(Save, ReadBackConfirmsOrRefutesEachVerifiedWrite) {
    struct Case {
        const char* what;
        Bytes write;
        bool keep;
        int dropRead;
        WriteCheck result;
    };
    const Bytes types = MakeBytes({4, 30, 0x3E}) + Bytes(30, '\x02');
    const Bytes relay = MakeBytes({4, 5, 0x90, 1, 0x0F, 0, 0, 0});
    const Bytes sections = MakeBytes({4, 16, 0x70}) + Bytes(16, '\x05');
    const Case cases[] = {
        {"loop types kept", types, true, -1, WriteCheck::Confirmed},
        {"relay kept", relay, true, -1, WriteCheck::Confirmed},
        {"sections kept", sections, true, -1, WriteCheck::Confirmed},
        {"loop types not kept", types, false, -1, WriteCheck::Differs},
        {"relay not kept", relay, false, -1, WriteCheck::Differs},
        {"sections not kept", sections, false, -1, WriteCheck::Differs},
        {"loop types unanswered", types, true, 0x3E, WriteCheck::Unanswered},
        {"relay unanswered", relay, true, 0x90, WriteCheck::Unanswered},
    };
    for (const Case& c : cases) {
        SetUp();
        keepWrites = c.keep;
        dropRead = c.dropRead;
        const StateTable before = DeviceStateTable;
        Hand(Write(c.write));
        // Well over 2 s of virtual time: an unanswered read-back has run out.
        Cycles(40);
        ASSERT_EQ(observer.checked.size(), 1u) << c.what;
        EXPECT_EQ(observer.checked[0].device, 4) << c.what;
        EXPECT_EQ(observer.checked[0].result, c.result) << c.what;
        // Exactly one read of exactly the range written; never unpacked into the table.
        EXPECT_EQ(Sent(cmd::ReadConfig), std::vector<std::string>{ToHex(c.write.substr(0, 3))})
            << c.what;
        EXPECT_EQ(DeviceStateTable, before) << c.what;
        EXPECT_TRUE(observer.stored.empty()) << c.what;
    }
}

TEST_F(Save, UnansweredReadBackEndsTwoSecondsAfterTheWrite) {
    dropRead = 0x3E;
    Hand(Write(MakeBytes({4, 30, 0x3E}) + Bytes(30, '\x01')));
    engine.RunCycle();
    const uint32_t written = line.written.front().at;
    while (observer.checked.empty() && clock.now - written < 5000)
        engine.RunCycle();
    ASSERT_EQ(observer.checked.size(), 1u);
    EXPECT_GE(clock.now - written, BusEngine::WriteCheckMs);
    EXPECT_LT(clock.now - written, BusEngine::WriteCheckMs + 700);
}

TEST_F(Save, ReadBackMatchesOnlyItsOwnDeviceAndRange) {
    // Replies of another device, another address or too few bytes arrive first: they are
    // stored as usual and do not end the check; the device's own reply does.
    memory.replace(0x3E, 30, Bytes(30, '\x01'));
    keepWrites = false;
    line.OnWrite = nullptr;
    Hand(Write(MakeBytes({4, 30, 0x3E}) + Bytes(30, '\x01')));
    engine.SendRequest(1, cmd::Poll, MakeBytes({0}));
    engine.SendRequest(1, cmd::Poll, MakeBytes({0})); // the read-back
    line.replies.push_back(ConfigReply(5, 0x3E, Bytes(30, '\x01')));
    line.replies.push_back(ConfigReply(4, 0x3C, Bytes(32, '\x01')));
    line.replies.push_back(ConfigReply(4, 0x3E, Bytes(29, '\x01')));
    line.replies.push_back(ConfigReply(4, 0x3E, Bytes(30, '\x01')));
    engine.ReceiveReply();
    ASSERT_EQ(observer.checked.size(), 1u);
    EXPECT_EQ(observer.checked[0].result, WriteCheck::Confirmed);
    EXPECT_EQ(observer.stored.size(), 3u);
}

TEST_F(Save, VariantIsComparedWithByte0x15OfItsOwnRead) {
    for (const bool keep : {true, false}) {
        SetUp();
        keepWrites = keep;
        memory[0x15] = 8;
        Hand(Write(MakeBytes({4, 1, 0x15, 16})));
        Cycles(3);
        EXPECT_EQ(Sent(cmd::ReadConfig), std::vector<std::string>{"04 16 00"}) << keep;
        ASSERT_EQ(observer.checked.size(), 1u) << keep;
        EXPECT_EQ(observer.checked[0].result, keep ? WriteCheck::Confirmed : WriteCheck::Differs)
            << keep;
    }
}

TEST_F(Save, AssignmentWriteIsReadBackOnlyAfterItsReplyWindow) {
    // The thread writes the relay inside a receive and receives no further: the request that
    // follows at once is the rhythm's own, the read-back the one after the next receive.
    line.OnWrite = nullptr;
    SaveRelay(0x88, 4, SelectLoops({1}));
    line.replies.push_back(LoopTypeReply(4, {1}));
    engine.ReceiveReply();
    ASSERT_EQ(ByteAt(LastWritten(), 4), cmd::WriteConfig);
    engine.SendRequest(1, cmd::RequestState, MakeBytes({0}));
    EXPECT_EQ(ByteAt(LastWritten(), 4), cmd::RequestState);
    clock.Sleep(70);
    engine.ReceiveReply();
    engine.SendRequest(1, cmd::Poll, MakeBytes({0}));
    EXPECT_EQ(ToHex(LastWritten().substr(4, 4)), "38 04 05 88");
}

TEST_F(Save, KeysAndRelayTimeAreNotReadBack) {
    for (const Request& r : {Request{0xAA, 1, 0, cmd::AddSecurityKey, MakeBytes({4, 1})},
                             Request{0xAA, 1, 0, cmd::SetRelayTime, MakeBytes({4, 2})}}) {
        SetUp();
        Hand(r);
        Cycles(20);
        EXPECT_TRUE(Sent(cmd::ReadConfig).empty());
        EXPECT_TRUE(observer.checked.empty());
    }
}

TEST_F(Save, AssignmentIsComputedFromTheCopyHandedOver) {
    // After the hand-over the user interface blanks the working copy and the session's
    // snapshot and masks change: the write still uses the copy that came with the request.
    std::array<uint8_t, 16> masks{};
    masks[0] = 0xFF; // section 1 holds loops 1..8
    memory.replace(0x3E, 3, MakeBytes({1, 2, 1}));
    SaveSection(2, 4, SelectLoops({1, 3}), masks);
    ConfigSnapshot = {};
    SectionMasks.fill(0xAA);
    DeviceStateTable[4] = BlankRecord;
    engine.ReceiveReply();
    EXPECT_EQ(ToHex(LastWritten().substr(4, 12)), "37 04 10 70 FA 00 00 00 05 00 00 00");
    EXPECT_EQ(SectionMasks[0], 0xAA); // the session's masks are not the thread's to change
}

TEST_F(Save, AssignmentWaitsForTheLoopTypesOfItsOwnDevice) {
    line.OnWrite = nullptr;
    SaveRelay(0x80, 4, SelectLoops({2}));
    // Another device's loop types (a late reply) are stored, not taken for the assignment.
    line.replies.push_back(LoopTypeReply(6, {1, 1}));
    line.replies.push_back(LoopTypeReply(4, {2, 2}));
    engine.ReceiveReply();
    EXPECT_EQ(line.Commands(), (std::vector<int>{0x02, 0x02, 0x37}));
    EXPECT_EQ(ToHex(LastWritten().substr(4, 5)), "37 04 05 80 02");
    EXPECT_FALSE(engine.WithdrawSave(1)); // taken: too late to give it up
    ASSERT_EQ(observer.stored.size(), 1u);
    EXPECT_EQ(observer.stored[0].device, 6);
}

TEST_F(Save, AbandonedAssignmentIsNotWrittenWhenItsReplyComesLate) {
    // The user interface takes the save back (its 2 s ran out) before the reply arrives.
    line.OnWrite = nullptr;
    SaveRelay(0x80, 4, SelectLoops({1}));
    ASSERT_TRUE(engine.WithdrawSave(1));
    line.replies.push_back(LoopTypeReply(4, {1}));
    engine.ReceiveReply();
    EXPECT_TRUE(Sent(cmd::WriteConfig).empty());

    // Once the thread has taken it, taking it back fails: the write is on its way.
    SetUp();
    line.OnWrite = nullptr;
    SaveRelay(0x80, 4, SelectLoops({1}));
    line.OnWrite = [this](const Bytes& f) {
        if (ByteAt(f, 4) == cmd::WriteConfig) {
            EXPECT_FALSE(engine.WithdrawSave(1));
        }
    };
    line.replies.push_back(LoopTypeReply(4, {1}));
    engine.ReceiveReply();
    EXPECT_EQ(Sent(cmd::WriteConfig), std::vector<std::string>{"04 05 80"});
}

TEST_F(Save, WithdrawnSaveNeverLeaves) {
    const Request types = Write(MakeBytes({4, 30, 0x3E}) + Bytes(30, '\x01'));
    struct Case {
        const char* what;
        bool sentFirst;   // the thread takes the save before it is withdrawn
        uint32_t handed;  // id of the save handed over
        uint32_t taken;   // id withdrawn
        bool withdrawn;   // what WithdrawSave answers
        std::size_t sent; // frames of the save on the line afterwards
    };
    const Case cases[] = {
        {"still waiting: taken out", false, 7, 7, true, 0},
        {"another save's id: stays", false, 7, 8, false, 2},
        {"already left: too late", true, 7, 7, false, 2},
        {"id 0 names no save", false, 0, 0, false, 2},
    };
    for (const Case& c : cases) {
        SetUp();
        SaveHandoff save;
        save.Id = c.handed;
        save.Send = types;
        engine.HandSave(save);
        if (c.sentFirst)
            engine.SendRequest(1, cmd::Poll, MakeBytes({0}));
        EXPECT_EQ(engine.WithdrawSave(c.taken), c.withdrawn) << c.what;
        Cycles(4);
        EXPECT_EQ(Sent(cmd::WriteConfig).size() + Sent(cmd::ReadConfig).size(), c.sent) << c.what;
        EXPECT_FALSE(engine.RequestPending()) << c.what;
    }
}

TEST_F(Save, WriteCheckNamesTheSaveThatArmedIt) {
    // Two saves back to back: the first one's check is cut short by the second write and is
    // reported under its own id, the second under its id.
    SaveHandoff first;
    first.Id = 11;
    first.Send = Write(MakeBytes({4, 1, 0x15, 8}));
    engine.HandSave(first);
    engine.SendRequest(1, cmd::Poll, MakeBytes({0}));
    SaveHandoff second;
    second.Id = 12;
    second.Send = Write(MakeBytes({4, 5, 0x88, 1, 1, 0, 0, 0}));
    engine.HandSave(second);
    engine.SendRequest(1, cmd::Poll, MakeBytes({0}));
    ASSERT_EQ(observer.checked.size(), 1u);
    EXPECT_EQ(observer.checked[0].saveId, 11u);
    EXPECT_EQ(observer.checked[0].result, WriteCheck::Unanswered);
    Cycles(4);
    ASSERT_EQ(observer.checked.size(), 2u);
    EXPECT_EQ(observer.checked[1].saveId, 12u);
    EXPECT_EQ(observer.checked[1].result, WriteCheck::Confirmed);
}

TEST_F(Save, ConfigRepliesReportDeviceAddressAndBytesCarried) {
    line.replies.push_back(ConfigReply(5, 0x70, Bytes(16, '\0')));
    line.replies.push_back(ConfigReply(7, 0x3C, Bytes(20, '\0')));
    line.replies.push_back(ConfigReply(40, 0x3C, Bytes(32, '\0'))); // names no entry
    engine.ReceiveReply();
    ASSERT_EQ(observer.stored.size(), 2u);
    EXPECT_EQ(observer.stored[0].device, 5);
    EXPECT_EQ(observer.stored[0].address, 0x70);
    EXPECT_EQ(observer.stored[0].count, 16u);
    EXPECT_EQ(observer.stored[1].device, 7);
    EXPECT_EQ(observer.stored[1].count, 20u);
}

TEST_F(Save, StopIsHonouredInsideAnEndlessQueueOfMessages) {
    // Every request, acknowledgements included, is answered with an event message.
    int acks = 0;
    line.OnWrite = [&](const Bytes& f) {
        acks += ByteAt(f, 4) == cmd::Acknowledge;
        line.replies.push_back(ReplyLine(cmd::EventMessage, {}));
        if (acks == 50)
            engine.RequestStop();
    };
    engine.RunCycle();
    EXPECT_EQ(acks, 50);
    EXPECT_TRUE(line.replies.size() <= 1u);
    // The cycle ends there: no state request follows the interrupted receive.
    EXPECT_EQ(Sent(cmd::RequestState).size(), 0u);
}

TEST_F(Save, CheckRunsOutEvenWhileMessagesKeepComing) {
    // A flood answers the read-back with an event: the drain loop itself ends the check after
    // 2 s, and the stop that follows ends the loop.
    line.OnWrite = [this](const Bytes&) {
        line.replies.push_back(ReplyLine(cmd::EventMessage, {}));
    };
    observer.OnChecked = [this](const FakeConfigObserver::Checked&) { engine.RequestStop(); };
    Hand(Write(MakeBytes({4, 5, 0x80, 1, 1, 0, 0, 0})));
    const uint32_t start = clock.now;
    engine.RunCycle();
    ASSERT_EQ(observer.checked.size(), 1u);
    EXPECT_EQ(observer.checked[0].result, WriteCheck::Unanswered);
    EXPECT_LT(clock.now - start, BusEngine::WriteCheckMs + 500);
}

} // namespace
