#pragma once
// The controller and its devices as the PC sees them through the bus protocol: takes one
// request frame, changes its state, and says what goes back on the line. No I/O here, so the
// whole protocol side is testable without a pseudo-terminal.
#include "ControlCommand.h"
#include "SimDevice.h"
#include "bus/Bytes.h"

#include <array>
#include <deque>
#include <optional>
#include <random>
#include <string>

namespace velunor::sim {

// A reply as it will leave: the frame as built (after faults) and its bytes on the line.
struct Transmission {
    Bytes frame;             // unescaped
    Bytes line;              // escaped, noise included
    int delayMs = 0;         // wait before the first byte
    std::size_t splitAt = 0; // when non-zero, bytes from here leave gapMs later
    int gapMs = 0;
    std::string fault; // faults applied, for the log ("" when none)
};

class SimController {
public:
    explicit SimController(uint32_t seed = 1);

    std::array<SimDevice, MaxDevice + 1> Devices; // 1..30; entry 0 unused
    std::deque<Bytes> Events;                     // data of queued event messages
    FaultSettings Faults;

    // A complete request frame as read from the line (unescaped, possibly invalid).
    std::optional<Transmission> HandleRequest(const Bytes& frame);

    // State, Loop, Event, Fault and Dump; "ok", "error: ..." or a JSON object.
    std::string Execute(const ControlCommand& command);

    // Checks what Execute would refuse, without changing anything ("" when fine).
    std::string Check(const ControlCommand& command) const;

    std::string DumpJson(int device) const;

    // The plain frame that answers a request with nothing to report.
    static Bytes PlainReply();
    Bytes ControllerRecord() const;
    Bytes DeviceRecord(int device) const;

private:
    std::mt19937 random;
    bool eventDelivered = false; // the head of Events went out and waits for its acknowledgement

    // A reply of the coalesce fault that waits for the next one.
    std::optional<Transmission> held;

    std::optional<Transmission> Respond(const Bytes& frame);
    std::optional<Bytes> Answer(uint8_t command, const Bytes& data);
    Bytes NextEventOrPlain();
    bool Chance(int percent);
    SimDevice* Present(uint8_t device);
};

} // namespace velunor::sim
