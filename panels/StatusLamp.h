#pragma once
// A status lamp: shows one four-bit state of one device state table entry as a colour and a
// blink pattern. It is never told about table changes; it reads the table on each of its own ticks.
#include "bus/DeviceStateTable.h"
#include "panels/Shapes.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <cstdint>
#include <string>

class StatusLamp : public QObject {
    Q_OBJECT
public:
    static constexpr int TickMs = 125;
    // A lamp that is off, and a device panel lamp of a loop not shown.
    static inline const QColor OffColor{128, 128, 128};

    // The owner becomes the parent of the lamp, of Led and of Timer. The timer starts at once.
    // table is read on every tick and must outlive the lamp.
    StatusLamp(const velunor::StateTable& table, QWidget* owner);
    // Takes Led and Timer with it if they still exist, so discarding a lamp alone leaves no stray
    // circle or timer behind; deleting Led or Timer first is also safe.
    ~StatusLamp() override;

    DrawnShape* Led = nullptr;
    QTimer* Timer = nullptr;
    uint8_t NibbleIndex = 0; // 1-based nibble of the record
    uint8_t RecordIndex = 0; // table entry: 0 the controller, n device n
    uint8_t State = 255;     // nibble read at the last tick; 255 until the first tick
    uint8_t Phase = 1;       // blink phase 0..15
    int Tag = 0;             // rule set: 3 controller panel, 0 device panel

    // One tick: advance the phase, read the nibble, colour the circle.
    void onTick();
    // Stop, Phase := 0, start: lamps restarted one after another blink in step.
    void Restart();

    // The colour of a state at a phase; an invalid colour for an unknown rule set (the circle is
    // then left as it is).
    static QColor ColorFor(int ruleSet, uint8_t state, uint8_t phase);
    // The nibble a lamp reads from a record; 15 (not reported) when the record is too short.
    static uint8_t NibbleOf(const std::string& record, uint8_t nibbleIndex);

private:
    const velunor::StateTable& table_;
    QPointer<DrawnShape> ledGuard_;
    QPointer<QTimer> timerGuard_;
};
