#pragma once
// The table of device records: entry 0 the controller, entry n device n or, while device n is
// shown, its configuration working copy. A Session owns the program's one.
#include "BusConstants.h"
#include "Bytes.h"

#include <array>

namespace velunor {

constexpr int TableSize = MaxDevice + 1;
constexpr uint8_t NoDevice = 255;

using StateTable = std::array<Bytes, TableSize>;

// The four 32-bit loop masks of sections 1..4, least significant byte first.
using SectionMaskBytes = std::array<uint8_t, 16>;

// 28 characters '0': starts and clears a working copy.
extern const Bytes BlankRecord;

// Offsets of a state record.
namespace rec {
constexpr std::size_t DeviceNumber = 6;
constexpr std::size_t DeviceType = 7;
constexpr std::size_t LoopCount = 8;
} // namespace rec

} // namespace velunor
