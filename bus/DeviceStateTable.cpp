#include "DeviceStateTable.h"

namespace velunor {

const Bytes BlankRecord(28, '0');

} // namespace velunor
