#pragma once
// The program's settings key in the Windows registry, reached by direct registry calls so that
// value kinds are exactly the registry's: REG_SZ is text, REG_DWORD an integer, every other
// type nothing; text is written as REG_SZ, unchanged.
#include "SettingsStore.h"

#include <memory>

namespace SettingsStore {

enum class RegistryAccess {
    // Read and write, creating the key; where that is refused (no administrator rights under
    // HKEY_LOCAL_MACHINE), read-only, so stored values are still read and writes fail.
    WriteWhereAllowed,
    ReadOnly,
};

// HKEY_LOCAL_MACHINE\SOFTWARE\Holvenka\Velunor\General.
std::unique_ptr<RegistryKey>
OpenRegistryKey(RegistryAccess access = RegistryAccess::WriteWhereAllowed);

} // namespace SettingsStore
