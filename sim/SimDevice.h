#pragma once
// What the simulator knows of the controller and of each device on its bus.
#include "bus/BusConstants.h"
#include "bus/Bytes.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velunor::sim {

constexpr int MemorySize = 256;
constexpr uint8_t VariantAddress = 0x15; // the variant byte is the device's loop count
// Keys a channel keeps; further keys are refused so a flood cannot grow the list without end.
constexpr std::size_t MaxKeysPerChannel = 64;

enum class KeyKind { Security, Access };

struct KeyEntry {
    KeyKind kind = KeyKind::Security;
    Bytes code; // six bytes in the order they came, or empty when none was entered
};

struct SimDevice {
    bool present = false;
    uint8_t type = 0;
    uint8_t state = 0;                             // what the controller reports for the device
    std::array<uint8_t, MaxLoop + 1> loopStates{}; // index 1..30
    std::array<uint8_t, MemorySize> memory{};
    std::map<uint8_t, std::vector<KeyEntry>> keys; // by TOUCH channel
    std::optional<uint8_t> relayTime;

    uint8_t LoopCount() const { return memory[VariantAddress]; }
};

// Faults of the line and of the controller; all off by default.
struct FaultSettings {
    bool silent = false;    // nothing is heard or answered
    int dropPercent = 0;    // share of replies lost on the way
    int corruptPercent = 0; // share of replies with a wrong checksum
    bool noise = false;     // stray bytes before every reply
    bool split = false;     // a reply leaves in two writes with a gap between
    int splitGapMs = 100;
    bool wrongDest = false; // replies addressed to the controller instead of the PC
    bool late = false;      // replies leave after the PC's read window
    int lateMs = 150;
    bool flood = false;        // every request answered with an event message
    bool ignoreWrites = false; // memory writes answered but not kept
    int dropReadAddress = -1;  // reads starting here get no reply; -1: none
    int mutedDevice = -1;      // reported present, but requests naming it get no reply; -1: none
    int stuckAddress = -1;     // writes never change the byte here; -1: none
    int corruptNext = 0;       // so many next replies with a wrong checksum
    int wrongDeviceNext = 0;   // so many next memory-read replies naming the next device
    int floodNext = 0;         // so many next requests answered with an event message instead
    bool quietAck = false;     // an acknowledgement with nothing queued gets no reply
    bool coalesce = false;     // a reply leaves together with the next one, in one write
};

} // namespace velunor::sim
