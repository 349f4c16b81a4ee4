#pragma once
// Nibble and bit fields of records. Nibble k (from 1) relative to base position B (from 1)
// lies at 0-based offset (k + 1) / 2 + B - 1: low half for odd k, high half for even k.
#include "Bytes.h"

namespace velunor {

constexpr uint8_t RecordBase = 9;

// 0..15; 0 when the byte lies beyond the string.
uint8_t GetNibble(uint8_t k, const Bytes& text, uint8_t base);

// Changes one byte in place; value is not masked (callers pass 0..15). Nothing happens when
// the byte lies beyond the string.
void SetNibble(uint8_t k, uint8_t value, Bytes& text, uint8_t base);

// Offset of nibble k's byte.
inline std::size_t NibbleOffset(uint8_t k, uint8_t base) {
    return static_cast<std::size_t>((k + 1) / 2) + base - 1;
}

// operation 1 sets bit n (1..8, bit 1 least significant), 0 clears it, anything else does
// nothing; n outside 1..8 leaves the byte alone.
void ChangeBit(uint8_t& byte, uint8_t n, uint8_t operation);

// Bit n (1..8) of the byte, 0 or 1; 0 for n outside 1..8.
uint8_t TestBit(uint8_t byte, uint8_t n);

} // namespace velunor
