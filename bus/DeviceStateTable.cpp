#include "DeviceStateTable.h"

namespace velunor {

StateTable DeviceStateTable;
StateTable ConfigSnapshot;
std::array<uint8_t, 16> SectionMasks{};
const Bytes BlankRecord(28, '0');

} // namespace velunor
