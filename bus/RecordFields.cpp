/*
 * Reads and writes 4-bit fields and single bits inside record strings. Get and set share
 * NibbleOffset, so both touch the same byte and half for a given k. Both treat base 0 and
 * positions past the end as absent.
 */
#include "RecordFields.h"

namespace velunor {

uint8_t GetNibble(uint8_t k, const Bytes& text, uint8_t base) {
    const std::size_t at = NibbleOffset(k, base);
    if (base == 0 || at >= text.size())
        return 0;
    const uint8_t b = ByteAt(text, at);
    // Odd k is the low half and even k the high. With base 9, k = 3 reads the low half of offset
    // 10 and k = 4 the high half.
    return (k % 2) ? (b & 0x0F) : (b >> 4);
}

void SetNibble(uint8_t k, uint8_t value, Bytes& text, uint8_t base) {
    const std::size_t at = NibbleOffset(k, base);
    if (base == 0 || at >= text.size())
        return;
    const uint8_t b = ByteAt(text, at);
    // The other half of the byte is kept as it was.
    const uint8_t result = (k % 2) ? static_cast<uint8_t>((b & 0xF0) | value)
                                   : static_cast<uint8_t>((b & 0x0F) | (value << 4));
    text[at] = static_cast<char>(result);
}

void ChangeBit(uint8_t& byte, uint8_t n, uint8_t operation) {
    if (n < 1 || n > 8)
        return;
    // For example, n = 3 gives mask 0x04.
    const uint8_t mask = static_cast<uint8_t>(1u << (n - 1));
    if (operation == 1)
        byte = static_cast<uint8_t>(byte | mask);
    else if (operation == 0)
        byte = static_cast<uint8_t>(byte & ~mask);
}

uint8_t TestBit(uint8_t byte, uint8_t n) {
    if (n < 1 || n > 8)
        return 0;
    return (byte >> (n - 1)) & 1u;
}

} // namespace velunor
