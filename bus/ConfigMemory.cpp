/*
 * Builds the data of configuration read and write requests, turns write data back into a range and
 * payload, and accepts a reply only when it answers the exact read that was asked for.
 */
#include "ConfigMemory.h"

#include "Commands.h"

#include <algorithm>

namespace velunor {

Bytes ReadRequestData(const ConfigRange& range) {
    return MakeBytes({range.Device, range.Count, range.Address});
}

Bytes WriteRequestData(const ConfigWrite& write) {
    Bytes data = MakeBytes({write.Range.Device, write.Range.Count, write.Range.Address});
    return data + write.Payload;
}

std::optional<ConfigWrite> ParseWriteData(const Bytes& data) {
    // Byte 1 is the count, so five data bytes with count 2 pass; the range is rebuilt from bytes
    // 0, 2 and 1.
    if (data.size() < 3 || data.size() - 3 != ByteAt(data, 1))
        return std::nullopt;
    return ConfigWrite{{ByteAt(data, 0), ByteAt(data, 2), ByteAt(data, 1)}, data.substr(3)};
}

std::optional<Bytes> MatchConfigReply(const Bytes& reply, const ConfigRange& range) {
    if (reply.size() < 8)
        return std::nullopt;
    // The checksum sits at offset L; the bytes read lie between offset 8 and it.
    const std::size_t end = std::min<std::size_t>(ByteAt(reply, 1), reply.size());
    if (ByteAt(reply, 4) != cmd::ReadConfig || ByteAt(reply, 5) != range.Device ||
        ByteAt(reply, 7) != range.Address || end < 8 || end - 8 < range.Count)
        return std::nullopt;
    return reply.substr(8, range.Count);
}

std::optional<std::size_t> FirstDifference(const Bytes& written, const Bytes& readBack) {
    // The four-iterator mismatch stops at the shorter string, so a shorter read-back reports the
    // offset where it ends.
    const auto [w, r] =
        std::mismatch(written.begin(), written.end(), readBack.begin(), readBack.end());
    if (w == written.end())
        return std::nullopt;
    return static_cast<std::size_t>(w - written.begin());
}

} // namespace velunor
