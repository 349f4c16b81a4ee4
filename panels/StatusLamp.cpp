/*
 * Turns a device state nibble into a lamp colour over a 16-step blink cycle. Each StatusLamp
 * creates a circle and a 125 ms timer under its owner. Every tick advances Phase, reads the nibble
 * from the shared table and colours the circle by the rule set in Tag: ControllerRule for 3,
 * LoopRule for 0.
 */
#include "panels/StatusLamp.h"

namespace {

const QColor Red(255, 0, 0);
const QColor Green(0, 255, 0);
const QColor Gray = StatusLamp::OffColor;

// Lamps of the controller panel: one per device, from the controller's record.
QColor ControllerRule(uint8_t state, uint8_t phase) {
    // Phase runs 0..15, one cycle in 2 s. phase0 holds for one tick in sixteen, a short flash
    // every 2 s. bit1 is set for phases 2,3,6,7,10,11,14,15, two ticks on and two off.
    const bool phase0 = phase == 0;
    const bool bit1 = (phase & 2) != 0;
    switch (state) {
    case 0:
        return phase0 ? Green : Gray;
    case 1:
        return Green;
    case 3:
        // Red at phase 0 and green at phase 8, so the flashes alternate a second apart with gray
        // between.
        return phase0 ? Red : phase == 8 ? Green : Gray;
    case 4:
        return phase0 ? Gray : Green;
    case 6:
        return bit1 ? Red : Green;
    case 7:
        return phase0 ? Red : Gray;
    case 8:
    case 9:
        return bit1 ? Red : Gray;
    case 12:
        return Red;
    default:
        return Gray;
    }
}

// Loop lamps of the device panel; never green.
QColor LoopRule(uint8_t state, uint8_t phase) {
    const bool phase0 = phase == 0;
    const bool bit1 = (phase & 2) != 0;
    switch (state) {
    case 1:
        return Red;
    case 4:
    case 6:
        return phase0 ? Gray : Red;
    case 5:
    case 7:
        return phase0 ? Red : Gray;
    case 8:
        return bit1 ? Gray : Red;
    case 9:
        return bit1 ? Red : Gray;
    default:
        return Gray;
    }
}

} // namespace

StatusLamp::StatusLamp(const velunor::StateTable& table, QWidget* owner)
    : QObject(owner), table_(table) {
    // The circle is a child of the owner, not of the lamp, so the caller sets its geometry inside
    // the owner.
    Led = new DrawnShape(owner);
    Led->SetShape(DrawnShape::stCircle);
    Led->SetBrushColor(Gray);
    Led->SetPenColor(Qt::white);
    Led->resize(11, 11);
    Timer = new QTimer(owner);
    Timer->setInterval(TickMs);
    // Precise, so that lamps restarted together stay in step.
    Timer->setTimerType(Qt::PreciseTimer);
    Phase = 1;
    connect(Timer, &QTimer::timeout, this, &StatusLamp::onTick);
    State = 255;
    // The QPointer guards go null if the owner deletes Led or Timer first; onTick, Restart and the
    // destructor check them.
    ledGuard_ = Led;
    timerGuard_ = Timer;
    Timer->start();
}

StatusLamp::~StatusLamp() {
    delete timerGuard_.data();
    delete ledGuard_.data();
}

uint8_t StatusLamp::NibbleOf(const std::string& record, uint8_t nibbleIndex) {
    // Nibbles count from byte 8: index 1 is the low nibble of byte 9, index 2 its high nibble,
    // index 3 the low nibble of byte 10. Index 0 reads the high nibble of byte 8.
    const std::size_t offset = 8 + (static_cast<std::size_t>(nibbleIndex) + 1) / 2;
    if (offset >= record.size())
        return velunor::AbsentState;
    const auto byte = static_cast<uint8_t>(record[offset]);
    return (nibbleIndex % 2 == 1) ? (byte & 0x0F) : (byte >> 4);
}

void StatusLamp::onTick() {
    Phase = static_cast<uint8_t>((Phase + 1) % 16);
    // A record index beyond the table reads as absent.
    State = RecordIndex < velunor::TableSize ? NibbleOf(table_[RecordIndex], NibbleIndex)
                                             : velunor::AbsentState;
    const QColor color = ColorFor(Tag, State, Phase);
    if (color.isValid() && ledGuard_)
        ledGuard_->SetBrushColor(color);
}

void StatusLamp::Restart() {
    if (!timerGuard_)
        return;
    timerGuard_->stop();
    // The first tick after a restart shows phase 1, and phase 0 comes round again after 16 ticks.
    Phase = 0;
    timerGuard_->start();
}

QColor StatusLamp::ColorFor(int ruleSet, uint8_t state, uint8_t phase) {
    // Callers outside onTick may pass any phase; only its value mod 16 counts.
    phase %= 16;
    switch (ruleSet) {
    case 3:
        return ControllerRule(state, phase);
    case 0:
        return LoopRule(state, phase);
    default:
        return QColor();
    }
}
