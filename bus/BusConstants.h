#pragma once
// Numbers of the bus that the engine, the windows, the tools and the simulator all share.
#include <cstddef>
#include <cstdint>

namespace velunor {

constexpr int MaxDevice = 30; // devices on one controller, numbered 1..30
constexpr int MaxLoop = 30;   // loops of one device, numbered 1..30

// The state nibble of a device the controller does not see, or has not reported yet.
constexpr uint8_t AbsentState = 15;
// The device type byte of the controller's own state record.
constexpr uint8_t ControllerType = 3;

constexpr uint8_t ControllerAddress = 1; // destination of every request
constexpr uint8_t PcAddress = 0;         // destination of every accepted reply

constexpr uint8_t StartByte = 0xAA;
constexpr uint8_t EscapeByte = 0xAB;

// The controller takes no request longer than this on the line, escapes included.
constexpr std::size_t MaxRequestLine = 64;

} // namespace velunor
