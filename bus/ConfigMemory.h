#pragma once
// Ranges of a device's configuration memory as requests name them, and the checks a reply must
// pass before its bytes are used: it must answer exactly the read that was asked for. Shared by
// the verified save of the polling thread and by whole-device transfers.
#include "Bytes.h"

#include <cstdint>
#include <optional>

namespace velunor {

struct ConfigRange {
    uint8_t Device = 0;
    uint8_t Address = 0;
    uint8_t Count = 0;
    friend bool operator==(const ConfigRange&, const ConfigRange&) = default;
};

// A write of configuration memory: where, and the bytes written there.
struct ConfigWrite {
    ConfigRange Range;
    Bytes Payload; // Range.Count bytes
};

// Data bytes of a read request (command 0x38): device, count, start address.
Bytes ReadRequestData(const ConfigRange& range);
// Data bytes of a write request (command 0x37): device, count, start address, the bytes.
Bytes WriteRequestData(const ConfigWrite& write);
// The write a request's data describes; nullopt when the count does not match the bytes given.
std::optional<ConfigWrite> ParseWriteData(const Bytes& data);

// The bytes a configuration-memory reply carries for range, exactly Count of them, or nullopt
// when the reply does not answer a read of that range. reply is an accepted frame (0xAA up to
// the checksum at offset L): command 0x38, device at 5, start address at 7, bytes from 8 up to
// the checksum. Byte 6 is not relied on. A reply carrying more bytes than asked for still
// answers; one carrying fewer does not.
std::optional<Bytes> MatchConfigReply(const Bytes& reply, const ConfigRange& range);

// Offset within the range of the first byte where the read-back differs from what was written
// (a read-back shorter than the write differs where it ends); nullopt when they agree.
std::optional<std::size_t> FirstDifference(const Bytes& written, const Bytes& readBack);

} // namespace velunor
