#pragma once
// The programming functions of the device editor: their names, the variant table, the
// loop-button editing rules on the working copy and the requests each function hands to the
// polling thread. Kept free of widgets so every rule and payload can be checked on its own.
#include "bus/BusEngine.h"
#include "bus/Bytes.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace velunor::prog {

enum Function : uint8_t {
    fnNone = 0,
    fnVariant = 1,
    fnLoopTypes = 2,
    fnRelayLoops = 3,
    fnSectionLoops = 4,
    fnSecurityKey = 5,
    fnAccessKey = 6,
    fnClearKeys = 7,
    fnRelayTime = 8,
};
constexpr int FunctionCount = 9;

// Shown on the tool bar, indexed by the function in progress.
extern const std::array<const char*, FunctionCount> FunctionNames;
// Captions of the pop-up items for functions 1..8 (index 0 unused); two differ from the names.
extern const std::array<const char*, FunctionCount> MenuCaptions;

struct Variant {
    const char* Caption;
    uint8_t LoopCount;
};
extern const std::array<Variant, 6> VariantTable;
// Item of the variant with that loop count, -1 when none has it.
int VariantIndexOf(uint8_t loopCount);

extern const std::array<const char*, 2> RelayTimeItems;
constexpr int RelayCount = 16;
constexpr int SectionCount = 4;

// Configuration address of relay item i (0-based): 0x80 + 8 i.
uint8_t RelayAddressOf(int item);

// A loop-button press during a function. Functions 2..4 toggle the loop's mark (any value other
// than 1 becomes 1); 5..7 move the single TOUCH-channel mark to the loop; others do nothing.
// Returns whether the entry changed.
bool PressLoop(uint8_t function, uint8_t loop, Bytes& entry, uint8_t& keyChannel);
// Working copy := blank record with only the loop marked; the key functions' channel choice.
void MarkKeyChannel(uint8_t loop, Bytes& entry, uint8_t& keyChannel);

// Reads of configuration memory.
Request LoopTypesRead(uint8_t device);
Request RelayRead(uint8_t device, int item);
Request SectionsRead(uint8_t device);
// The loop-type read that the relay and section saves queue; the thread finishes on its reply.
Request AssignmentRead(uint8_t device);

// Writes and commands of Save.
Request VariantWrite(uint8_t device, uint8_t loopCount);
Request LoopTypesWrite(uint8_t device, const Bytes& workingCopy);
// cells are Code11..Code16; they travel Code16 first. A blank Code11 means "no code".
Request KeyRequest(uint8_t function, uint8_t device, uint8_t channel,
                   const std::array<std::string, 6>& cells);
Request ClearKeysRequest(uint8_t device, uint8_t channel);
Request RelayTimeRequest(uint8_t device, int item);

// A key cell's byte: its text read as a hexadecimal number ("$1F" style accepted as well);
// anything that is not a valid number gives 0.
uint8_t KeyCellValue(std::string_view text);

} // namespace velunor::prog
