// The status lamp: colour rules, blink sequences after a restart, and which nibble it reads.
#include "bus/DeviceStateTable.h"
#include "panels/StatusLamp.h"

#include <QPointer>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>

namespace {

// One character per phase 0..15: R red, G green, . gray.
char Letter(const QColor& c) {
    // Letter compares exact RGB values, and any other colour gives '?', so an unexpected shade
    // fails a row comparison instead of passing as gray.
    if (c == QColor(255, 0, 0))
        return 'R';
    if (c == QColor(0, 255, 0))
        return 'G';
    if (c == QColor(128, 128, 128))
        return '.';
    return '?';
}

// Row asks StatusLamp::ColorFor for each phase 0..15 and joins the letters; for example, Row(3, 6)
// is expected to give "GGRRGGRRGGRRGGRR".
std::string Row(int ruleSet, uint8_t state) {
    std::string row;
    for (uint8_t phase = 0; phase < 16; ++phase)
        row += Letter(StatusLamp::ColorFor(ruleSet, state, phase));
    return row;
}

//                               phase 0123456789abcdef
const char* const ControllerRules[16] = {"G...............",  // 0 short green flash
                                         "GGGGGGGGGGGGGGGG",  // 1 steady green
                                         "................",  // 2
                                         "R.......G.......",  // 3 red at 0, green at 8
                                         ".GGGGGGGGGGGGGGG",  // 4 green, short dark blink
                                         "................",  // 5
                                         "GGRRGGRRGGRRGGRR",  // 6 red/green at 2 Hz
                                         "R...............",  // 7 short red flash
                                         "..RR..RR..RR..RR",  // 8 red 2 Hz
                                         "..RR..RR..RR..RR",  // 9
                                         "................",  // 10
                                         "................",  // 11
                                         "RRRRRRRRRRRRRRRR",  // 12 steady red
                                         "................",  // 13
                                         "................",  // 14
                                         "................"}; // 15 not reported

// Rule set 0 shares the 2 Hz period with rule set 3, but state 8 is red in the first half of each
// four-phase period and state 9 in the second.
const char* const LoopRules[16] = {"................", // 0
                                   "RRRRRRRRRRRRRRRR", // 1
                                   "................", // 2
                                   "................", // 3
                                   ".RRRRRRRRRRRRRRR", // 4
                                   "R...............", // 5
                                   ".RRRRRRRRRRRRRRR", // 6
                                   "R...............", // 7
                                   "RR..RR..RR..RR..", // 8 bit 1 clear
                                   "..RR..RR..RR..RR", // 9 bit 1 set
                                   "................", "................", "................",
                                   "................", "................", "................"};

// Rule set 3 is checked for every one of the 16 states at each of the 16 phases against
// ControllerRules.
TEST(LampRules, ControllerPanelRuleSetForEveryStateAndPhase) {
    for (uint8_t state = 0; state < 16; ++state)
        EXPECT_EQ(Row(3, state), ControllerRules[state]) << "state " << int(state);
}

TEST(LampRules, DevicePanelRuleSetForEveryStateAndPhase) {
    for (uint8_t state = 0; state < 16; ++state)
        EXPECT_EQ(Row(0, state), LoopRules[state]) << "state " << int(state);
}

// State 255 is what a lamp holds before it has read anything, and it is gray at every phase in
// both rule sets.
TEST(LampRules, StateNotYetReadIsGray) {
    EXPECT_EQ(Row(3, 255), "................");
    EXPECT_EQ(Row(0, 255), "................");
}

class LampTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each entry is filled with 43 bytes of 0xFF, so any nibble reads 0xF (not reported)
        // unless a test sets it; 43 bytes cover offset 23, the highest offset used here.
        for (auto& entry : DeviceStateTable)
            entry.assign(43, static_cast<char>(0xFF));
        owner_ = std::make_unique<QWidget>();
        // owner_ is the Qt parent, so TearDown's reset of owner_ deletes the lamp, and no test
        // deletes lamp_ itself.
        lamp_ = new StatusLamp(DeviceStateTable, owner_.get());
        // Once stopped, only the explicit onTick calls advance Phase, so the tick sequences below
        // are exact.
        lamp_->Timer->stop(); // the test steps the ticks itself
    }
    void TearDown() override { owner_.reset(); }

    // Entry `record` with the given byte at `offset`.
    void SetByte(int record, std::size_t offset, uint8_t value) {
        DeviceStateTable[record][offset] = static_cast<char>(value);
    }

    // The colours of the next `ticks` ticks, one letter each.
    std::string Ticks(int ticks) {
        std::string out;
        for (int i = 0; i < ticks; ++i) {
            // Each onTick advances the phase, reads the state and repaints, so the colour is
            // sampled once per tick.
            lamp_->onTick();
            out += Letter(lamp_->Led->BrushColor());
        }
        return out;
    }

    // The table is declared before owner_, so it is destroyed after the widgets that read it.
    velunor::StateTable DeviceStateTable; // what the lamps read
    std::unique_ptr<QWidget> owner_;
    StatusLamp* lamp_ = nullptr;
};

TEST_F(LampTest, ConstructionStartsTheTimerWithGrayCircle) {
    auto* fresh = new StatusLamp(DeviceStateTable, owner_.get());
    EXPECT_EQ(fresh->State, 255);
    EXPECT_EQ(fresh->Phase, 1);
    EXPECT_TRUE(fresh->Timer->isActive());
    // 16 phases at 125 ms make a 2 s cycle, so a four-phase pattern such as "..RR" repeats at 2
    // Hz.
    EXPECT_EQ(fresh->Timer->interval(), 125);
    EXPECT_EQ(fresh->Led->parentWidget(), owner_.get());
    EXPECT_EQ(fresh->Led->Shape(), DrawnShape::stCircle);
    EXPECT_EQ(fresh->Led->size(), QSize(11, 11));
    EXPECT_EQ(fresh->Led->BrushColor(), QColor(128, 128, 128));
    EXPECT_EQ(fresh->Led->PenColor(), QColor(Qt::white));
}

// Construction leaves Phase at 1 and Restart sets it to 0; each tick then increments the phase
// before the colour is chosen, so tick n after a restart shows phase n mod 16.
TEST_F(LampTest, FirstTickSeesPhaseTwoAfterConstructionAndOneAfterRestart) {
    lamp_->onTick();
    EXPECT_EQ(lamp_->Phase, 2);
    lamp_->Restart();
    EXPECT_EQ(lamp_->Phase, 0);
    EXPECT_TRUE(lamp_->Timer->isActive());
    lamp_->onTick();
    EXPECT_EQ(lamp_->Phase, 1);
}

// 16 increments from 0 wrap back to 0, which is why tick 16 in the sequences below shows phase 0.
TEST_F(LampTest, PhaseWrapsAfterSixteenTicks) {
    lamp_->Restart();
    Ticks(16);
    EXPECT_EQ(lamp_->Phase, 0);
}

// Each expected string is the rule row rotated left by one: for state 3, tick 8 is phase 8 (G) and
// tick 16 is phase 0 (R), then ticks 17..20 repeat phases 1..4.
TEST_F(LampTest, BlinkSequencesAfterRestart) {
    struct Case {
        uint8_t state;
        const char* ticks; // ticks 1..16 after a restart, then 17..20
    };
    const Case cases[] = {
        {3, ".......G.......R...."},  // green on the 8th tick, red on the 16th
        {6, "GRRGGRRGGRRGGRRGGRRG"},  // tick 1 green, 2-3 red, 4-5 green ...
        {0, "...............G...."},  // the green flash on phase 0
        {15, "...................."}, // not reported
    };
    // Tag 3 selects the controller rule set, and nibble 1 is the low nibble of byte 9.
    lamp_->Tag = 3;
    lamp_->NibbleIndex = 1;
    for (const Case& c : cases) {
        // The whole byte is written, and its high nibble is 0, so nibble 1 reads exactly c.state.
        SetByte(0, 9, c.state);
        // Restart between cases makes each sequence begin at phase 0, whatever phase the previous
        // case ended on.
        lamp_->Restart();
        EXPECT_EQ(Ticks(20), c.ticks) << "state " << int(c.state);
    }
}

// Nibble n lives in byte 9 + (n - 1) / 2, the low nibble for odd n and the high nibble for even n:
// nibble 30 reads byte 23 = 0x73 and gets 0x7; RecordIndex picks the entry.
TEST_F(LampTest, ReadsItsOwnNibbleOfItsOwnEntry) {
    struct Case {
        uint8_t nibble;
        uint8_t record;
        std::size_t offset;
        uint8_t byte;
        uint8_t state;
    };
    const Case cases[] = {
        {1, 0, 9, 0x4C, 0xC},  {2, 0, 9, 0x4C, 0x4},   {3, 0, 10, 0x21, 0x1},
        {4, 0, 10, 0x21, 0x2}, {29, 0, 23, 0x73, 0x3}, {30, 0, 23, 0x73, 0x7},
        {1, 7, 9, 0x06, 0x6},
    };
    for (const Case& c : cases) {
        // The table is refilled for each case, so a byte set by an earlier case cannot be read by
        // a later one.
        for (auto& entry : DeviceStateTable)
            entry.assign(43, static_cast<char>(0xFF));
        SetByte(c.record, c.offset, c.byte);
        lamp_->NibbleIndex = c.nibble;
        lamp_->RecordIndex = c.record;
        lamp_->onTick();
        EXPECT_EQ(lamp_->State, c.state) << "nibble " << int(c.nibble);
    }
}

// Nibble 30 needs byte 23, but a 23-byte record ends at offset 22; an empty record, and an entry
// index past the table, also read as 15.
TEST_F(LampTest, RecordTooShortOrEntryOutsideTheTableReadsNotReported) {
    lamp_->NibbleIndex = 30; // needs offset 23
    DeviceStateTable[0] = std::string(23, '\0');
    lamp_->onTick();
    EXPECT_EQ(lamp_->State, 15);

    DeviceStateTable[0].clear();
    lamp_->NibbleIndex = 1;
    lamp_->onTick();
    EXPECT_EQ(lamp_->State, 15);

    lamp_->RecordIndex = 200;
    lamp_->onTick();
    EXPECT_EQ(lamp_->State, 15);
}

// With a rule set other than 0 or 3, the state is still read (1 here), but the brush keeps
// whatever colour it had.
TEST_F(LampTest, UnknownRuleSetLeavesTheCircleAlone) {
    lamp_->Tag = 7;
    lamp_->NibbleIndex = 1;
    SetByte(0, 9, 1);
    lamp_->Led->SetBrushColor(Qt::blue);
    lamp_->onTick();
    EXPECT_EQ(lamp_->State, 1);
    EXPECT_EQ(lamp_->Led->BrushColor(), QColor(Qt::blue));
}

// Deleting the lamp also deletes its circle and timer, which the QPointers confirm by turning
// null.
TEST_F(LampTest, DiscardingALampInEitherOrderLeavesNothingBehind) {
    auto* lamp = new StatusLamp(DeviceStateTable, owner_.get());
    QPointer<DrawnShape> led = lamp->Led;
    QPointer<QTimer> timer = lamp->Timer;
    delete lamp;
    EXPECT_TRUE(led.isNull());
    EXPECT_TRUE(timer.isNull());

    // The device panel's own order: circle, timer, then the lamp.
    lamp = new StatusLamp(DeviceStateTable, owner_.get());
    // After the circle is deleted, onTick and later Restart must cope with the missing members;
    // this half of the test passes if nothing crashes.
    delete lamp->Led;
    lamp->onTick(); // a tick after the circle is gone must not touch it
    delete lamp->Timer;
    lamp->Restart();
    delete lamp;
}

} // namespace
