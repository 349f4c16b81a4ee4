/*
 * Rebuilds one reply frame per call from the raw bytes fed so far, undoing escapes as it goes.
 * Each call starts again at the first start byte in the buffer, so an unfinished frame is decoded
 * anew once more bytes arrive, and only the bytes of a returned frame are removed.
 */
#include "TransferFrameReader.h"

#include "Commands.h"
#include "FrameCodec.h"

namespace velunor {

std::optional<ArrivedFrame> TransferFrameReader::Next() {
    {
        const std::size_t start = buffer_.find(static_cast<char>(StartByte));
        if (start == Bytes::npos) {
            buffer_.clear();
            return std::nullopt;
        }
        buffer_.erase(0, start);

        Bytes frame(1, static_cast<char>(StartByte));
        std::size_t p = 1;
        while (p < buffer_.size()) {
            const uint8_t b = ByteAt(buffer_, p);
            if (b == StartByte) {
                // A new frame begins before this one ended: this one is lost.
                buffer_.erase(0, p);
                return ArrivedFrame{frame, false, false};
            }
            if (b == EscapeByte) {
                if (p + 1 >= buffer_.size())
                    break; // the second byte of the pair is still on its way
                const uint8_t next = ByteAt(buffer_, p + 1);
                // An escape followed by 0xFF stands for a start byte, by 0x00 for an escape byte;
                // followed by anything else it counts as an escape byte and the next byte is read
                // on its own.
                frame.push_back(static_cast<char>(next == 0xFF ? StartByte : EscapeByte));
                p += next == 0x00 || next == 0xFF ? 2 : 1;
            } else {
                frame.push_back(static_cast<char>(b));
                ++p;
            }
            if (frame.size() >= 2) {
                const std::size_t length = ByteAt(frame, 1);
                // Lengths below 5 are given up at once: the frame so far comes back complete but
                // invalid.
                if (length < 5) {
                    buffer_.erase(0, p);
                    return ArrivedFrame{frame, false, true};
                }
                // The length byte counts every byte after the start byte: length 6 means 7
                // unescaped bytes.
                if (frame.size() == length + 1) {
                    buffer_.erase(0, p);
                    const bool valid = ByteAt(frame, 2) == cmd::PcAddress && FrameIsValid(frame);
                    return ArrivedFrame{frame, valid, true};
                }
            }
        }
        return std::nullopt; // incomplete: wait for more
    }
}

} // namespace velunor
