#pragma once
// Command codes of requests and replies (offset 4 of a frame).
#include "BusConstants.h"

#include <cstdint>

namespace velunor::cmd {

constexpr uint8_t Poll = 0x00;
constexpr uint8_t Acknowledge = 0x02;
constexpr uint8_t AddSecurityKey = 0x23;
constexpr uint8_t ClearKeys = 0x24;
constexpr uint8_t AddAccessKey = 0x25;
constexpr uint8_t EventMessage = 0x28;
constexpr uint8_t WriteConfig = 0x37;
constexpr uint8_t ReadConfig = 0x38; // also the code of its reply
constexpr uint8_t SetRelayTime = 0x39;
constexpr uint8_t StateRecordReply = 0x3E;
constexpr uint8_t RequestState = 0x3F;

using velunor::ControllerAddress;
using velunor::PcAddress;

} // namespace velunor::cmd

namespace velunor::mem {

// Configuration memory of a device, as read and written through 0x38 / 0x37.
constexpr uint8_t Variant = 0x15;
constexpr uint8_t LoopTypesRead = 0x3C;  // 32 bytes: two, then loops 1..30
constexpr uint8_t LoopTypesWrite = 0x3E; // 30 bytes
constexpr uint8_t Sections = 0x70;       // four 32-bit masks
constexpr uint8_t Relays = 0x80;         // relay r (0..15) at 0x80 + 8 r: type, 32-bit mask
constexpr uint8_t VariantReadLength = 0x16;

} // namespace velunor::mem
