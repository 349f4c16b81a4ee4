/*
 * Lays one device configuration over its memory ranges and back again. ConfigRanges fixes the
 * order: variant, loop types, sections, then the 16 relay records. ConfigWrites and TakeRange each
 * pick the field by the range's start address, and the remaining functions turn masks and
 * differences into operator text. Masks are stored as four bytes, lowest first.
 */
#include "DeviceConfig.h"

#include "Commands.h"

#include <cstdio>

namespace velunor {

namespace {

// Relay records start 8 bytes apart, but only 5 of them are used: the type and a 4-byte mask.
constexpr uint8_t RelayStride = 8;
constexpr uint8_t RelayBytes = 5;

// Appends the mask low byte first, so 0x00000105 gives 05 01 00 00; GetMask reads it back the same
// way.
void PutMask(Bytes& out, uint32_t mask) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((mask >> (8 * i)) & 0xFF));
}

// Four bytes from at must exist, since ByteAt indexes without a bounds check.
uint32_t GetMask(const Bytes& in, std::size_t at) {
    uint32_t mask = 0;
    for (int i = 0; i < 4; ++i)
        mask |= static_cast<uint32_t>(ByteAt(in, at + i)) << (8 * i);
    return mask;
}

// Relays are counted from 1: relay 1 lies at 0x80, and relay 3 at 0x80 + 16 = 0x90.
uint8_t RelayAddress(int relay) {
    return static_cast<uint8_t>(mem::Relays + RelayStride * (relay - 1));
}

} // namespace

// The loop types range starts at the write address, so its bytes are the types alone, without the
// two leading bytes of the 0x3C read.
std::vector<ConfigRange> ConfigRanges(uint8_t device) {
    std::vector<ConfigRange> ranges{{device, mem::Variant, 1},
                                    {device, mem::LoopTypesWrite, ConfigLoops},
                                    {device, mem::Sections, 4 * ConfigSections}};
    for (int r = 1; r <= ConfigRelays; ++r)
        ranges.push_back({device, RelayAddress(r), RelayBytes});
    return ranges;
}

std::vector<ConfigWrite> ConfigWrites(uint8_t device, const DeviceConfig& config) {
    std::vector<ConfigWrite> writes;
    for (const ConfigRange& range : ConfigRanges(device)) {
        Bytes bytes;
        if (range.Address == mem::Variant) {
            bytes.push_back(static_cast<char>(config.Variant));
        } else if (range.Address == mem::LoopTypesWrite) {
            bytes.assign(config.LoopTypes.begin(), config.LoopTypes.end());
        } else if (range.Address == mem::Sections) {
            for (uint32_t mask : config.Sections)
                PutMask(bytes, mask);
        } else {
            // The relay index comes from the address: 0x90 gives (0x90 - 0x80) / 8 = 2, which is
            // relay 3.
            const RelayRecord& relay = config.Relays[(range.Address - mem::Relays) / RelayStride];
            bytes.push_back(static_cast<char>(relay.Type));
            PutMask(bytes, relay.Loops);
        }
        writes.push_back({range, bytes});
    }
    return writes;
}

bool TakeRange(DeviceConfig& config, uint8_t address, const Bytes& bytes) {
    // A range is taken only when both its start address and its exact byte count match; on false,
    // config is left untouched.
    if (address == mem::Variant && bytes.size() == 1) {
        config.Variant = ByteAt(bytes, 0);
    } else if (address == mem::LoopTypesWrite && bytes.size() == ConfigLoops) {
        for (int m = 0; m < ConfigLoops; ++m)
            config.LoopTypes[m] = ByteAt(bytes, m);
    } else if (address == mem::Sections && bytes.size() == 4 * ConfigSections) {
        for (int s = 0; s < ConfigSections; ++s)
            config.Sections[s] = GetMask(bytes, 4 * s);
    } else if (address >= mem::Relays && (address - mem::Relays) % RelayStride == 0 &&
               bytes.size() == RelayBytes) {
        RelayRecord& relay = config.Relays[(address - mem::Relays) / RelayStride];
        relay.Type = ByteAt(bytes, 0);
        relay.Loops = GetMask(bytes, 1);
    } else {
        return false;
    }
    return true;
}

std::string RangeName(uint8_t address) {
    if (address == mem::Variant)
        return "variant";
    if (address == mem::LoopTypesWrite)
        return "loop types";
    if (address == mem::Sections)
        return "sections";
    // Any 8-byte step from 0x80 is named as a relay, so 0x88 gives relay 2; other addresses fall
    // back to hex.
    if (address >= mem::Relays && (address - mem::Relays) % RelayStride == 0)
        return "relay " + std::to_string((address - mem::Relays) / RelayStride + 1);
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", address);
    return buf;
}

std::size_t ConfigBytes() {
    std::size_t n = 0;
    // The device number does not change the counts, so any device gives the total.
    for (const ConfigRange& range : ConfigRanges(1))
        n += range.Count;
    return n;
}

// Bit 0 is loop 1, so 0x05 gives loops 1 and 3.
std::vector<int> MaskLoops(uint32_t mask) {
    std::vector<int> loops;
    for (int bit = 0; bit < 32; ++bit)
        if (mask & (1u << bit))
            loops.push_back(bit + 1);
    return loops;
}

std::string LoopListText(uint32_t mask) {
    std::string text;
    for (int loop : MaskLoops(mask))
        text += (text.empty() ? "" : ", ") + std::to_string(loop);
    return text.empty() ? "none" : text;
}

// Fields are listed in memory order, and a relay whose type and mask both differ gives two
// entries.
std::vector<FieldDifference> CompareConfigs(const DeviceConfig& expected,
                                            const DeviceConfig& actual) {
    std::vector<FieldDifference> out;
    auto number = [](int v) { return std::to_string(v); };
    if (expected.Variant != actual.Variant)
        out.push_back({"variant", number(expected.Variant), number(actual.Variant)});
    for (int m = 0; m < ConfigLoops; ++m)
        if (expected.LoopTypes[m] != actual.LoopTypes[m])
            out.push_back({"loop " + number(m + 1) + " type", number(expected.LoopTypes[m]),
                           number(actual.LoopTypes[m])});
    for (int s = 0; s < ConfigSections; ++s)
        if (expected.Sections[s] != actual.Sections[s])
            out.push_back({"section " + number(s + 1) + " loops",
                           LoopListText(expected.Sections[s]), LoopListText(actual.Sections[s])});
    for (int r = 0; r < ConfigRelays; ++r) {
        const RelayRecord& e = expected.Relays[r];
        const RelayRecord& a = actual.Relays[r];
        if (e.Type != a.Type)
            out.push_back({"relay " + number(r + 1) + " type", number(e.Type), number(a.Type)});
        if (e.Loops != a.Loops)
            out.push_back({"relay " + number(r + 1) + " loops", LoopListText(e.Loops),
                           LoopListText(a.Loops)});
    }
    return out;
}

} // namespace velunor
