#pragma once
// Cuts the byte stream from the PC into frames. 0xAA only ever starts a frame on the line, so a
// start byte in the middle of a frame abandons the unfinished one.
#include "bus/Bytes.h"

#include <vector>

namespace velunor::sim {

struct ReceivedFrame {
    Bytes frame;          // unescaped
    Bytes raw;            // as it came on the line
    bool complete = true; // false: cut short by the next start byte
};

class RequestAssembler {
public:
    std::vector<ReceivedFrame> Feed(const Bytes& bytes);
    void Reset();

private:
    bool collecting = false;
    bool escape = false;
    Bytes frame;
    Bytes raw;

    void Put(uint8_t b, std::vector<ReceivedFrame>& out);
};

} // namespace velunor::sim
