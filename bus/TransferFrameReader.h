#pragma once
// Cuts reply frames out of the bytes as they arrive, chunk by chunk, so that a transfer can act
// on a reply the moment its last byte is in instead of waiting out a fixed window.
#include "Bytes.h"

#include <optional>

namespace velunor {

struct ArrivedFrame {
    Bytes Frame;          // unescaped, start byte up to the checksum (or as far as it came)
    bool Valid = false;   // start byte, destination 0, length and checksum all hold
    bool Complete = true; // false: cut short by the next start byte
};

class TransferFrameReader {
public:
    void Feed(const Bytes& raw) { buffer_ += raw; }
    // The next frame that is complete, or was cut short by the start of another one. Noise
    // before a start byte is dropped; an unfinished frame stays for the next Feed.
    std::optional<ArrivedFrame> Next();
    void Clear() { buffer_.clear(); }
    bool Empty() const { return buffer_.empty(); }

private:
    Bytes buffer_; // as on the line, escapes included
};

} // namespace velunor
