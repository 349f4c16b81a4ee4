// The read-back of a verified write against lines as real ones behave: the write's own answer and
// the read-back's reply in one read, events queued in the controller. The check must find its
// reply, and the rhythm around it (acknowledgements, state requests) must stay whole.
#include "EngineFixture.h"

#include <gtest/gtest.h>

using namespace velunor;
using namespace velunor::testing;

namespace {

class RealLineReadBack : public Engine {
protected:
    // Device 4's memory as the controller keeps it. Reads get their bytes; writes, polls and
    // acknowledgements get the next queued event, or else the plain answer (an acknowledgement
    // nothing at all).
    Bytes memory = Bytes(256, '\0');
    bool keepWrites = true;
    int eventsQueued = 0;
    int toAcknowledge = 0; // events and configuration replies sent

    void SetUp() override {
        Engine::SetUp();
        line.OnWrite = [this](const Bytes& f) { Answer(f); };
    }

    void Answer(const Bytes& f) {
        const uint8_t command = ByteAt(f, 4);
        if (command == cmd::ReadConfig && f.size() >= 8) {
            const uint8_t count = ByteAt(f, 6), at = ByteAt(f, 7);
            line.replies.push_back(ConfigReply(ByteAt(f, 5), at, memory.substr(at, count)));
            ++toAcknowledge;
            return;
        }
        if (command == cmd::WriteConfig && f.size() >= 8 && keepWrites)
            memory.replace(ByteAt(f, 7), ByteAt(f, 6), f.substr(8, ByteAt(f, 6)));
        if (eventsQueued > 0) {
            --eventsQueued;
            ++toAcknowledge;
            line.replies.push_back(ReplyLine(cmd::EventMessage, MakeBytes({1, 2, 3})));
        } else if (command != cmd::Acknowledge) {
            line.replies.push_back(ReplyLine(cmd::Poll, {}));
        }
    }
    void Cycles(int n) {
        for (int i = 0; i < n; ++i)
            engine.RunCycle();
    }
    int Count(uint8_t command) const {
        int n = 0;
        for (const auto& w : line.written)
            n += ByteAt(w.frame, 4) == command;
        return n;
    }
};

TEST_F(RealLineReadBack, FindsItsReplyWhereverItStandsInTheRead) {
    struct Case {
        const char* what;
        Bytes write;
        bool coalesce;
        bool keep;
        WriteCheck result;
    };
    const Bytes variant = MakeBytes({4, 1, 0x15, 16});
    const Bytes types = MakeBytes({4, 30, 0x3E}) + Bytes(30, '\x02');
    const Case cases[] = {
        {"variant, one reply per read", variant, false, true, WriteCheck::Confirmed},
        {"variant, answer and read-back in one read", variant, true, true, WriteCheck::Confirmed},
        {"variant not kept, in one read", variant, true, false, WriteCheck::Differs},
        {"loop types, in one read", types, true, true, WriteCheck::Confirmed},
        {"loop types not kept, in one read", types, true, false, WriteCheck::Differs},
    };
    for (const Case& c : cases) {
        SetUp();
        line.written.clear();
        line.replies.clear();
        observer.checked.clear();
        memory = Bytes(256, '\0');
        memory[0x15] = 8;
        line.coalesce = c.coalesce;
        keepWrites = c.keep;
        engine.SetPendingRequest({0xAA, 1, 0, cmd::WriteConfig, c.write});
        Cycles(40); // well past the 2 s a check may wait
        ASSERT_EQ(observer.checked.size(), 1u) << c.what;
        EXPECT_EQ(observer.checked[0].result, c.result) << c.what;
    }
}

TEST_F(RealLineReadBack, NeverTakesThePlaceOfAnAcknowledgementOrAStateRequest) {
    // Events keep coming while the loop types are saved: each one is acknowledged, the state
    // requests keep their period, and the read-back still confirms the write.
    const auto run = [this](bool save) {
        SetUp();
        line.written.clear();
        line.replies.clear();
        observer.checked.clear();
        eventsQueued = 12;
        toAcknowledge = 0;
        engine.SelectedDevice = 4;
        if (save)
            engine.SetPendingRequest(
                {0xAA, 1, 0, cmd::WriteConfig, MakeBytes({4, 30, 0x3E}) + Bytes(30, '\x01')});
        Cycles(30);
        EXPECT_EQ(Count(cmd::Acknowledge), toAcknowledge) << save;
        return Count(cmd::RequestState);
    };
    const int withoutSave = run(false);
    const int withSave = run(true);
    EXPECT_EQ(withSave, withoutSave);
    ASSERT_EQ(observer.checked.size(), 1u);
    EXPECT_EQ(observer.checked[0].result, WriteCheck::Confirmed);
}

TEST_F(RealLineReadBack, AHandedOverReadIsNotLostBehindALateAnswer) {
    // A busy controller answers late: the plain answer to the previous request and the reply to
    // the read the device panel handed over arrive in one read. The reply still reaches the
    // working copy, and is acknowledged.
    line.OnWrite = nullptr;
    memory.replace(0x3C, 32, MakeBytes({0, 0, 2, 1, 3}) + Bytes(27, '\0'));
    engine.SetPendingRequest({0xAA, 1, 0, cmd::ReadConfig, MakeBytes({4, 0x20, 0x3C})});
    engine.SendRequest(1, cmd::Poll, MakeBytes({0}));
    line.replies.push_back(ReplyLine(cmd::Poll, {}) +
                           ConfigReply(4, 0x3C, memory.substr(0x3C, 32)));
    engine.ReceiveReply();
    ASSERT_EQ(observer.stored.size(), 1u);
    EXPECT_EQ(observer.stored[0].device, 4);
    EXPECT_EQ(observer.stored[0].address, 0x3C);
    EXPECT_EQ(Count(cmd::Acknowledge), 1);
}

TEST_F(RealLineReadBack, TheDebugLogTellsMissesTheLossAndTheCheckOnlyWhenOn) {
    struct CaptureLog : ILog {
        bool on = true;
        std::vector<std::string> lines;
        bool Enabled() const override { return on; }
        void Write(const std::string& text) override { lines.push_back(text); }
    };
    for (const bool on : {true, false}) {
        CaptureLog log;
        log.on = on;
        engine.SetLog(&log);
        keepWrites = false;
        engine.SetPendingRequest(
            {0xAA, 1, 0, cmd::WriteConfig, MakeBytes({4, 30, 0x3E}) + Bytes(30, '\x01')});
        Cycles(3);
        line.OnWrite = nullptr; // the controller falls silent
        Cycles(6);
        const auto told = [&](const std::string& text) {
            return std::count(log.lines.begin(), log.lines.end(), text);
        };
        EXPECT_EQ(told("read-back of device 4 at 62: differs"), on ? 1 : 0);
        EXPECT_EQ(told("loss of contact told"), on ? 1 : 0);
        EXPECT_EQ(told("no reply (misses 5)") > 0, on);
        engine.SetLog(nullptr);
        SetUp();
    }
}

} // namespace
