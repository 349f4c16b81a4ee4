#pragma once
// Raw byte strings as they travel on the line and sit in the device state table.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

namespace velunor {

using Bytes = std::string;

inline uint8_t ByteAt(const Bytes& s, std::size_t i) {
    return static_cast<uint8_t>(s[i]);
}

inline Bytes MakeBytes(std::initializer_list<int> values) {
    Bytes out;
    out.reserve(values.size());
    for (int v : values)
        out.push_back(static_cast<char>(static_cast<uint8_t>(v)));
    return out;
}

// "AA 05 01" style text, for messages and logs.
std::string ToHex(const Bytes& s);

} // namespace velunor
