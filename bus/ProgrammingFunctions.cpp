/*
 * Holds the device editor's programming functions: their caption tables, the variant list, the
 * loop-button editing of the working copy, and the Request values each function hands to the
 * polling thread. Every request here is built through Make, so each carries the start byte, the
 * controller as destination and the PC as source; callers choose only the command and data. Loop
 * marks live as nibbles counted from RecordBase, and LoopTypesWrite reads those same nibbles back
 * for loops 1..MaxLoop. The key functions keep a single marked channel instead, recorded in
 * keyChannel by MarkKeyChannel.
 */
#include "bus/ProgrammingFunctions.h"

#include "bus/Commands.h"
#include "bus/DeviceStateTable.h"
#include "bus/FrameCodec.h"
#include "bus/RecordFields.h"

namespace velunor::prog {

const std::array<const char*, FunctionCount> FunctionNames = {
    "Режим программирования не выбран",
    "Выбор исполнения прибора",
    "Назначение типов ШС",
    "Назначение ШС для срабатывания на реле",
    "Назначение ШС в раздел",
    "Добавление охранного ключа в TOUCH канал",
    "Добавление ключа доступа в TOUCH канал",
    "Очистка списка ключей в TOUCH канале",
    "Задание времени срабатывания реле МД",
};

// Entries 7 and 8 differ from FunctionNames only in whitespace: one has a trailing space, the
// other a doubled space.
const std::array<const char*, FunctionCount> MenuCaptions = {
    "",
    "Выбор исполнения прибора",
    "Назначение типов ШС",
    "Назначение ШС для срабатывания на реле",
    "Назначение ШС в раздел",
    "Добавление охранного ключа в TOUCH канал",
    "Добавление ключа доступа в TOUCH канал",
    "Очистка списка ключей в TOUCH канале ",
    "Задание времени срабатывания реле  МД",
};

// Item order is what VariantIndexOf returns; for example, loop count 16 gives item 2.
const std::array<Variant, 6> VariantTable = {{
    {" -8 ШС", 8},
    {" -12 ШС", 12},
    {" -16 ШС", 16},
    {" -20 ШС", 20},
    {" -24 ШС", 24},
    {" -30 ШС", 30},
}};

const std::array<const char*, 2> RelayTimeItems = {"1 сек.", "5 сек."};

// Linear search that returns the first match; 20 gives 3, while 10, which no variant has, gives
// -1.
int VariantIndexOf(uint8_t loopCount) {
    for (std::size_t i = 0; i < VariantTable.size(); ++i)
        if (VariantTable[i].LoopCount == loopCount)
            return static_cast<int>(i);
    return -1;
}

// The sum is cut to 8 bits and the item is not range-checked. Item 2 gives mem::Relays + 16; a
// negative or large item wraps around.
uint8_t RelayAddressOf(int item) {
    return static_cast<uint8_t>(mem::Relays + 8 * item);
}

// The whole entry is replaced by BlankRecord, so any earlier mark is gone and only this loop's
// nibble is 1. keyChannel keeps the loop as the chosen channel.
void MarkKeyChannel(uint8_t loop, Bytes& entry, uint8_t& keyChannel) {
    entry = BlankRecord;
    SetNibble(loop, 1, entry, RecordBase);
    keyChannel = loop;
}

bool PressLoop(uint8_t function, uint8_t loop, Bytes& entry, uint8_t& keyChannel) {
    // Only loops the working copy can hold; a stray number must not mark a neighbour's half.
    if (loop < 1 || loop > MaxLoop)
        return false;
    switch (function) {
    case fnLoopTypes:
    case fnRelayLoops:
    case fnSectionLoops: {
        // An entry shorter than the loop's byte is left alone and reported unchanged; otherwise
        // SetNibble would silently do nothing while true was returned. Loop 5 sits at offset (6 /
        // 2) + 9 - 1 = 11, so the entry needs at least 12 bytes.
        if (NibbleOffset(loop, RecordBase) >= entry.size())
            return false;
        const uint8_t now = GetNibble(loop, entry, RecordBase);
        // Only a value of exactly 1 clears. A 0, or any 2..15 read from the device, becomes 1.
        SetNibble(loop, now == 1 ? 0 : 1, entry, RecordBase);
        return true;
    }
    case fnSecurityKey:
    case fnAccessKey:
    case fnClearKeys:
        // The entry's previous content does not matter here; the press always moves the single
        // mark.
        MarkKeyChannel(loop, entry, keyChannel);
        return true;
    default:
        return false;
    }
}

namespace {

// The fixed framing fields of every request from this editor: start byte, controller destination,
// PC source.
Request Make(uint8_t command, Bytes data) {
    return Request{StartByte, cmd::ControllerAddress, cmd::PcAddress, command, std::move(data)};
}

// Strips only spaces and tabs; other whitespace stays and makes KeyCellValue return 0.
std::string_view Trim(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

} // namespace

// Data is device, byte count 0x20, start address.
Request LoopTypesRead(uint8_t device) {
    return Make(cmd::ReadConfig, MakeBytes({device, 0x20, mem::LoopTypesRead}));
}

// Reads the 5 configuration bytes of one relay item.
Request RelayRead(uint8_t device, int item) {
    return Make(cmd::ReadConfig, MakeBytes({device, 5, RelayAddressOf(item)}));
}

Request SectionsRead(uint8_t device) {
    return Make(cmd::ReadConfig, MakeBytes({device, 0x10, mem::Sections}));
}

Request AssignmentRead(uint8_t device) {
    return LoopTypesRead(device);
}

Request VariantWrite(uint8_t device, uint8_t loopCount) {
    return Make(cmd::WriteConfig, MakeBytes({device, 1, mem::Variant, loopCount}));
}

// Header is device, count MaxLoop and address, followed by one byte per loop holding its nibble
// 0..15. Loops 1 and 2 come from the low and high halves of offset 9, and loop 3 from offset 10.
Request LoopTypesWrite(uint8_t device, const Bytes& workingCopy) {
    Bytes data = MakeBytes({device, MaxLoop, mem::LoopTypesWrite});
    for (uint8_t k = 1; k <= MaxLoop; ++k)
        data.push_back(static_cast<char>(GetNibble(k, workingCopy, RecordBase)));
    return Make(cmd::WriteConfig, data);
}

Request KeyRequest(uint8_t function, uint8_t device, uint8_t channel,
                   const std::array<std::string, 6>& cells) {
    // Any function other than fnAccessKey, fnClearKeys included, gets the security-key command.
    const uint8_t command = function == fnAccessKey ? cmd::AddAccessKey : cmd::AddSecurityKey;
    Bytes data = MakeBytes({device, channel});
    // When Code11 is blank, only device and channel are sent, whatever the other five cells hold.
    if (!Trim(cells[0]).empty())
        for (int i = 5; i >= 0; --i)
            data.push_back(static_cast<char>(KeyCellValue(cells[i])));
    return Make(command, data);
}

Request ClearKeysRequest(uint8_t device, uint8_t channel) {
    return Make(cmd::ClearKeys, MakeBytes({device, channel}));
}

// Item 0 sends 1 and item 1 sends 2.
Request RelayTimeRequest(uint8_t device, int item) {
    return Make(cmd::SetRelayTime, MakeBytes({device, item + 1}));
}

uint8_t KeyCellValue(std::string_view text) {
    std::string_view s = Trim(text);
    if (!s.empty() && s.front() == '$')
        s.remove_prefix(1);
    if (s.empty())
        return 0;
    unsigned value = 0;
    // Each hex digit shifts in at the bottom, and the 0xFFF mask keeps the last three. " $1a3 "
    // yields 0x1A3 and sends 0xA3; "$1F" sends 0x1F. "G1", "$" and blank text all give 0.
    for (char c : s) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else
            return 0;
        // Only the low byte is sent; keep the sum bounded for long texts.
        value = ((value << 4) | digit) & 0xFFFu;
    }
    return static_cast<uint8_t>(value & 0xFF);
}

} // namespace velunor::prog
