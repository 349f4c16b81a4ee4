#include "RequestAssembler.h"

#include "bus/FrameCodec.h"

namespace velunor::sim {

void RequestAssembler::Reset() {
    collecting = false;
    escape = false;
    frame.clear();
    raw.clear();
}

void RequestAssembler::Put(uint8_t b, std::vector<ReceivedFrame>& out) {
    frame.push_back(static_cast<char>(b));
    // Offset 1 holds L and the frame ends at offset L; a length below 1 still needs two bytes.
    const std::size_t length = frame.size() >= 2 ? ByteAt(frame, 1) : 0;
    if (frame.size() >= 2 && frame.size() >= length + 1) {
        out.push_back({frame, raw, true});
        Reset();
    }
}

std::vector<ReceivedFrame> RequestAssembler::Feed(const Bytes& bytes) {
    std::vector<ReceivedFrame> out;
    for (const char c : bytes) {
        const auto b = static_cast<uint8_t>(c);
        if (b == StartByte) {
            if (collecting)
                out.push_back({frame, raw, false});
            Reset();
            collecting = true;
            frame.push_back(static_cast<char>(b));
            raw.push_back(c);
            continue;
        }
        if (!collecting)
            continue; // stray bytes between frames
        raw.push_back(c);
        if (escape) {
            escape = false;
            if (b == 0x00) {
                Put(EscapeByte, out);
                continue;
            }
            if (b == 0xFF) {
                Put(StartByte, out);
                continue;
            }
            // Undefined pair: keep the escape byte and take this one on its own.
            Put(EscapeByte, out);
            if (!collecting)
                continue;
        }
        if (b == EscapeByte) {
            escape = true;
            continue;
        }
        Put(b, out);
    }
    return out;
}

} // namespace velunor::sim
