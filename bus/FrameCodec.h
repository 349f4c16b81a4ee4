#pragma once
// Frame layout on the line: AA, L, destination, source, command, data..., checksum at offset L.
// Offsets 1..L are escaped on the line so that 0xAA only ever marks a frame start.
#include "BusConstants.h"
#include "Bytes.h"

#include <optional>

namespace velunor {

// The most data a frame carries: L = 5 + data is one byte and the checksum sits at offset L.
constexpr std::size_t MaxFrameData = 250;

// CRC-8/MAXIM (reflected polynomial 0x8C, initial 0, no final inversion).
uint8_t Crc8Maxim(const uint8_t* data, std::size_t n);

// CRC-8/MAXIM over offsets 1..L-1 of an unescaped frame; 0 when L < 2.
uint8_t FrameCrc(const Bytes& frame);

// True when the byte at offset L equals FrameCrc.
bool FrameIsValid(const Bytes& frame);

// n copies of ch.
Bytes FillString(uint8_t ch, std::size_t n);

// The frame before escaping: start, L = 5 + data, destination, source, command, data, checksum
// at offset L. Empty when the data is longer than MaxFrameData.
Bytes BuildFrame(uint8_t destination, uint8_t source, uint8_t command, const Bytes& data,
                 uint8_t start = StartByte);

// The line form of a whole unescaped frame, its checksum taken as it stands (a damaged one
// included): offset 0 as is, every later 0xAA and 0xAB escaped.
Bytes EscapeFrame(const Bytes& frame);

// A request from the PC as it goes on the line. A poll and an acknowledgement go bare: their
// data is not sent. Empty when the data cannot be framed.
Bytes RequestLine(uint8_t command, const Bytes& data, uint8_t destination = ControllerAddress,
                  uint8_t source = PcAddress, uint8_t start = StartByte);

// A reply of the controller as it goes on the line.
Bytes ReplyLine(uint8_t command, const Bytes& data, uint8_t destination = PcAddress);

// Stores the checksum at offset L of an unescaped frame (offsets 0..L-1 filled) and returns
// the line form: offset 0 as is, offsets 1..L escaped. The frame is resized to L + 1 bytes.
Bytes EncodeFrame(Bytes& frame);

// Undoes the escaping over a whole read. The result keeps the input's length; the decoded
// bytes come first and the tail is 0x00. decodedLength (if given) receives the count of
// decoded bytes. An escape byte followed by anything but 0x00 / 0xFF is kept as 0xAB and the
// following byte is decoded on its own.
Bytes UnescapeBytes(const Bytes& raw, std::size_t* decodedLength = nullptr);

// The receive steps: un-escape, drop bytes before the first 0xAA, then accept only a frame
// with start byte 0xAA, destination 0 and a valid checksum that lies within the decoded bytes.
// Returns the frame, offsets 0..L; bytes after L are ignored.
std::optional<Bytes> ExtractFrame(const Bytes& raw);

} // namespace velunor
