#pragma once
// The configuration of one device that this program edits, and where it lies in the device's
// configuration memory: the variant, the types of loops 1..30, the loop masks of sections 1..4
// and the 16 relay records (a type byte and a loop mask). No other byte of the memory has a
// known meaning, so none is read or written.
#include "BusConstants.h"
#include "Bytes.h"
#include "ConfigMemory.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace velunor {

constexpr int ConfigLoops = MaxLoop;
constexpr int ConfigSections = 4;
constexpr int ConfigRelays = 16;

struct RelayRecord {
    uint8_t Type = 0;
    uint32_t Loops = 0; // bit m - 1 for loop m
    friend bool operator==(const RelayRecord&, const RelayRecord&) = default;
};

struct DeviceConfig {
    uint8_t Variant = 0;
    std::array<uint8_t, ConfigLoops> LoopTypes{};    // loop m at m - 1
    std::array<uint32_t, ConfigSections> Sections{}; // section s at s - 1
    std::array<RelayRecord, ConfigRelays> Relays{};  // relay r at r - 1
    friend bool operator==(const DeviceConfig&, const DeviceConfig&) = default;
};

// The ranges a configuration occupies, the variant first: a new variant may change how the
// device takes the rest.
std::vector<ConfigRange> ConfigRanges(uint8_t device);
// The same ranges with the configuration's bytes.
std::vector<ConfigWrite> ConfigWrites(uint8_t device, const DeviceConfig& config);
// Takes the bytes read from one of ConfigRanges into config. False for any other range or a
// byte count that does not fit it.
bool TakeRange(DeviceConfig& config, uint8_t address, const Bytes& bytes);
// "variant", "loop types", "sections", "relay 5"; the address in hex for anything else.
std::string RangeName(uint8_t address);
// Bytes of all ranges together.
std::size_t ConfigBytes();

// Loops of a mask, ascending: bit m - 1 gives loop m (1..32).
std::vector<int> MaskLoops(uint32_t mask);
// "1, 2, 5" or "none".
std::string LoopListText(uint32_t mask);

// One field where two configurations differ, as text for the operator.
struct FieldDifference {
    std::string Field;    // "variant", "loop 7 type", "section 2 loops", "relay 3 type" ...
    std::string Expected; // the first configuration's value
    std::string Actual;   // the second's
};
std::vector<FieldDifference> CompareConfigs(const DeviceConfig& expected,
                                            const DeviceConfig& actual);

} // namespace velunor
