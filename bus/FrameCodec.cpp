/*
 * Turns frames into line bytes and back. BuildFrame lays out start, length, destination, source,
 * command, data and CRC. EscapeFrame hides every later start or escape byte so a start byte marks
 * only a frame's head. UnescapeBytes and ExtractFrame undo this, then check the CRC before a frame
 * is trusted.
 */
#include "FrameCodec.h"

#include "Commands.h"

#include <algorithm>
#include <cstdio>

namespace velunor {

std::string ToHex(const Bytes& s) {
    std::string out;
    char buf[4];
    for (std::size_t i = 0; i < s.size(); ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", ByteAt(s, i));
        out += buf;
    }
    return out;
}

// Reflected CRC-8 with polynomial 0x8C and initial value 0, taking each byte least significant bit
// first.
uint8_t Crc8Maxim(const uint8_t* data, std::size_t n) {
    uint8_t crc = 0;
    for (std::size_t i = 0; i < n; ++i) {
        uint8_t byte = data[i];
        for (int bit = 0; bit < 8; ++bit) {
            if ((crc ^ byte) & 0x01)
                crc = static_cast<uint8_t>((crc >> 1) ^ 0x8C);
            else
                crc = static_cast<uint8_t>(crc >> 1);
            byte = static_cast<uint8_t>(byte >> 1);
        }
    }
    return crc;
}

// The length byte is also the CRC's index. With 2 data bytes, length is 7, the CRC covers bytes
// 1..6 (start byte excluded) and sits at byte 7. The range is clamped to the bytes present.
uint8_t FrameCrc(const Bytes& frame) {
    if (frame.size() < 2)
        return 0;
    const std::size_t length = ByteAt(frame, 1);
    if (length < 2)
        return 0;
    const std::size_t end = std::min(length, frame.size());
    return Crc8Maxim(reinterpret_cast<const uint8_t*>(frame.data()) + 1, end - 1);
}

bool FrameIsValid(const Bytes& frame) {
    if (frame.size() < 2)
        return false;
    const std::size_t length = ByteAt(frame, 1);
    // The frame must hold length + 1 bytes so that byte `length` exists.
    return length < frame.size() && ByteAt(frame, length) == FrameCrc(frame);
}

Bytes FillString(uint8_t ch, std::size_t n) {
    return Bytes(n, static_cast<char>(ch));
}

// Data beyond MaxFrameData gives an empty frame rather than a length byte that could not describe
// it.
Bytes BuildFrame(uint8_t destination, uint8_t source, uint8_t command, const Bytes& data,
                 uint8_t start) {
    if (data.size() > MaxFrameData)
        return {};
    Bytes frame =
        MakeBytes({start, static_cast<int>(5 + data.size()), destination, source, command});
    frame += data;
    frame.push_back(static_cast<char>(FrameCrc(frame)));
    return frame;
}

Bytes EscapeFrame(const Bytes& frame) {
    Bytes line;
    line.reserve(2 * frame.size());
    if (!frame.empty())
        line.push_back(frame[0]);
    // The first byte is copied as it stands. Later start bytes become escape, 0xFF and escape
    // bytes become escape, 0x00, so the line can be up to twice as long.
    for (std::size_t i = 1; i < frame.size(); ++i) {
        const uint8_t b = ByteAt(frame, i);
        if (b == StartByte) {
            line.push_back(static_cast<char>(EscapeByte));
            line.push_back(static_cast<char>(0xFF));
        } else if (b == EscapeByte) {
            line.push_back(static_cast<char>(EscapeByte));
            line.push_back('\0');
        } else {
            line.push_back(static_cast<char>(b));
        }
    }
    return line;
}

Bytes RequestLine(uint8_t command, const Bytes& data, uint8_t destination, uint8_t source,
                  uint8_t start) {
    // Poll and Acknowledge always go out with no data, whatever data is passed.
    const bool bare = command == cmd::Poll || command == cmd::Acknowledge;
    return EscapeFrame(BuildFrame(destination, source, command, bare ? Bytes() : data, start));
}

Bytes ReplyLine(uint8_t command, const Bytes& data, uint8_t destination) {
    return EscapeFrame(BuildFrame(destination, ControllerAddress, command, data));
}

// Works in place: cuts or zero-pads the frame to length + 1 bytes and writes the CRC over the last
// one.
Bytes EncodeFrame(Bytes& frame) {
    const std::size_t length = frame.size() > 1 ? ByteAt(frame, 1) : 0;
    frame.resize(length + 1, '\0');
    frame[length] = static_cast<char>(FrameCrc(frame));
    return EscapeFrame(frame);
}

Bytes UnescapeBytes(const Bytes& raw, std::size_t* decodedLength) {
    // Output is raw-sized. Only the first *decodedLength bytes count. An escape byte followed by
    // anything else is kept as is.
    Bytes out = FillString(0x00, raw.size());
    std::size_t p = 0, q = 0;
    while (p < raw.size()) {
        const uint8_t b = ByteAt(raw, p);
        if (b == EscapeByte) {
            const uint8_t next = p + 1 < raw.size() ? ByteAt(raw, p + 1) : 0x00;
            if (next == 0x00) {
                out[q++] = static_cast<char>(EscapeByte);
                p += 2;
                continue;
            }
            if (next == 0xFF) {
                out[q++] = static_cast<char>(StartByte);
                p += 2;
                continue;
            }
        }
        out[q++] = static_cast<char>(b);
        ++p;
    }
    if (decodedLength)
        *decodedLength = q;
    return out;
}

std::optional<Bytes> ExtractFrame(const Bytes& raw) {
    std::size_t decoded = 0;
    Bytes u = UnescapeBytes(raw, &decoded);
    u.resize(decoded);
    // Anything before the first start byte is dropped. Only frames whose destination byte is 0x00
    // are accepted.
    const std::size_t start = u.find(static_cast<char>(StartByte));
    if (start != Bytes::npos)
        u.erase(0, start);
    if (u.size() < 3 || ByteAt(u, 0) != StartByte || ByteAt(u, 2) != 0x00)
        return std::nullopt;
    if (!FrameIsValid(u))
        return std::nullopt;
    // Bytes after the CRC are cut off.
    u.resize(ByteAt(u, 1) + 1u);
    return u;
}

} // namespace velunor
