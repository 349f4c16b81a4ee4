// The session: what its polling engine writes lands in its own table, and its running slot
// follows the engines it makes.
#include "FakeSeams.h"
#include "bus/BusEngine.h"
#include "bus/Commands.h"
#include "bus/Session.h"

#include <gtest/gtest.h>

#include <memory>

using namespace velunor;
using namespace velunor::testing;

namespace {

// Engines over scripted seams; counts how many it made and how many are gone, and notes what the
// session's table held when each went.
struct EngineMaker {
    VirtualClock clock;
    ScriptedLine line{clock};
    DirectHandoff ui;
    int made = 0;
    int gone = 0;
    Bytes entryZeroAtEnd;

    struct Engine : BusEngine {
        Engine(EngineMaker& maker, Session& s)
            : BusEngine(maker.clock, maker.ui, s.DeviceStateTable, s.SectionMasks), maker_(maker),
              seen_(s.DeviceStateTable) {}
        ~Engine() override {
            ++maker_.gone;
            maker_.entryZeroAtEnd = seen_[0];
        }
        EngineMaker& maker_;
        const StateTable& seen_;
    };

    Session::EngineFactory Factory() {
        return [this](Session& s) -> std::unique_ptr<BusEngine> {
            ++made;
            auto engine = std::make_unique<Engine>(*this, s);
            engine->SetLine(&line);
            return engine;
        };
    }
};

TEST(Session, WithoutAFactoryNothingPolls) {
    Session session;
    EXPECT_EQ(session.StartPolling(), nullptr);
    EXPECT_EQ(session.RunningEngine(), nullptr);
    EXPECT_EQ(session.Engine(), nullptr);
}

TEST(Session, ItsEngineStoresIntoItsOwnTableOnly) {
    EngineMaker maker;
    Session polled(maker.Factory());
    Session other(maker.Factory());
    polled.DeviceStateTable[0] = other.DeviceStateTable[0] = Bytes(43, '\xFF');
    BusEngine* engine = polled.StartPolling();
    ASSERT_NE(engine, nullptr);

    const Bytes record = MakeBytes({0, 0, ControllerType, 30, 0x21, 0x43});
    maker.line.replies.push_back(ReplyLine(cmd::StateRecordReply, record));
    engine->ReceiveReply();
    EXPECT_EQ(ByteAt(polled.DeviceStateTable[0], rec::DeviceType), ControllerType);
    EXPECT_EQ(other.DeviceStateTable[0], Bytes(43, '\xFF'));
}

TEST(Session, RunningSlotFollowsStartsAndEnds) {
    EngineMaker maker;
    Session session(maker.Factory());
    BusEngine* first = session.StartPolling();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(session.RunningEngine(), first);

    // A report from an engine that is not the running one changes nothing.
    EngineMaker strangers;
    Session elsewhere(strangers.Factory());
    session.PollingEnded(elsewhere.StartPolling());
    session.PollingEnded(nullptr);
    EXPECT_EQ(session.RunningEngine(), first);

    // An ended thread is no longer running, but stays until a new start replaces it.
    session.PollingEnded(first);
    EXPECT_EQ(session.RunningEngine(), nullptr);
    EXPECT_EQ(session.Engine(), first);
    EXPECT_EQ(maker.gone, 0);

    BusEngine* second = session.StartPolling();
    EXPECT_EQ(maker.made, 2);
    EXPECT_EQ(maker.gone, 1);
    EXPECT_EQ(session.RunningEngine(), second);
    EXPECT_EQ(session.Engine(), second);

    session.ReleaseEngine();
    EXPECT_EQ(maker.gone, 2);
    EXPECT_EQ(session.RunningEngine(), nullptr);
    EXPECT_EQ(session.Engine(), nullptr);
}

TEST(Session, TheEngineGoesWhileTheTableIsStillThere) {
    EngineMaker maker;
    {
        Session session(maker.Factory());
        session.StartPolling();
        session.DeviceStateTable[0] = "controller";
    }
    EXPECT_EQ(maker.gone, 1);
    EXPECT_EQ(maker.entryZeroAtEnd, "controller");
}

} // namespace
