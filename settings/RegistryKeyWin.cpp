/*
 * Implements the Windows side of the settings store. OpenRegistryKey opens the program's key under
 * HKEY_LOCAL_MACHINE, creating it with write access when asked and otherwise opening it read-only.
 * It wraps the handle, possibly null, in a WinRegistryKey that owns it for its lifetime. On read,
 * REG_DWORD becomes an integer, REG_SZ becomes text, and any other type becomes a present value of
 * kind nothing; writes store text as REG_SZ and integers as REG_DWORD.
 */
#include "RegistryKeyWin.h"

#include <vector>
#include <windows.h>

namespace {

const wchar_t* const KeyPath = L"SOFTWARE\\Holvenka\\Velunor\\General";

// On Windows wchar_t is the same 16-bit unit as QString's UTF-16, so the buffer is reused as is;
// the pointer is valid only while text lives.
const wchar_t* Wide(const QString& text) {
    return reinterpret_cast<const wchar_t*>(text.utf16());
}

class WinRegistryKey : public RegistryKey {
public:
    // key may be null: a key that could not be opened at all reads as empty and refuses writes.
    explicit WinRegistryKey(HKEY key) : key_(key) {}
    ~WinRegistryKey() override {
        if (key_)
            RegCloseKey(key_);
    }
    // Copying is deleted so that no two objects close the same handle.
    WinRegistryKey(const WinRegistryKey&) = delete;
    WinRegistryKey& operator=(const WinRegistryKey&) = delete;

    std::optional<RegistryValue> Read(const QString& name) override {
        if (!key_)
            return std::nullopt;
        DWORD type = 0;
        DWORD size = 0;
        // This first query passes no buffer and only learns the type and the byte size the value
        // needs.
        LONG rc = RegQueryValueExW(key_, Wide(name), nullptr, &type, nullptr, &size);
        if (rc != ERROR_SUCCESS) // missing, or not readable: the caller's default
            return std::nullopt;
        // A DWORD is read again into a fixed four-byte buffer; a type or size that changed in
        // between gives a present value of kind nothing, not the caller's default.
        if (type == REG_DWORD) {
            DWORD value = 0;
            size = sizeof value;
            rc = RegQueryValueExW(key_, Wide(name), nullptr, &type, reinterpret_cast<BYTE*>(&value),
                                  &size);
            if (rc != ERROR_SUCCESS || type != REG_DWORD || size != sizeof value)
                return RegistryValue();
            return RegistryValue::Integer(static_cast<qint32>(value));
        }
        if (type != REG_SZ)
            return RegistryValue();
        // The value may change between the two calls: ask again while it has grown.
        std::vector<wchar_t> text;
        do {
            // Room for size bytes plus two spare zero units, so a text stored without its
            // terminator still ends in one; a 10-byte value gives 7 units. On ERROR_MORE_DATA size
            // already holds the new need, so the loop retries with it.
            text.assign(size / sizeof(wchar_t) + 2, 0);
            size = DWORD(text.size() * sizeof(wchar_t));
            rc = RegQueryValueExW(key_, Wide(name), nullptr, &type,
                                  reinterpret_cast<BYTE*>(text.data()), &size);
        } while (rc == ERROR_MORE_DATA);
        // The value vanished between the two queries: it reads as absent, the same as in the first
        // query.
        if (rc == ERROR_FILE_NOT_FOUND)
            return std::nullopt;
        if (rc != ERROR_SUCCESS || type != REG_SZ)
            return RegistryValue();
        // A stored text need not end with its terminator; it ends at the first one if it does.
        std::size_t length = 0;
        const std::size_t chars = size / sizeof(wchar_t);
        while (length < chars && text[length] != 0)
            ++length;
        return RegistryValue::Text(QString::fromWCharArray(text.data(), int(length)));
    }

    bool Write(const QString& name, const RegistryValue& value) override {
        if (!key_)
            return false;
        LONG rc = ERROR_SUCCESS;
        switch (value.kind()) {
        case RegistryValue::Kind::Text: {
            const QString text = value.AsText();
            // The byte count includes the terminating zero unit that utf16() keeps after the last
            // character.
            rc = RegSetValueExW(key_, Wide(name), 0, REG_SZ,
                                reinterpret_cast<const BYTE*>(Wide(text)),
                                DWORD((text.size() + 1) * sizeof(wchar_t)));
            break;
        }
        case RegistryValue::Kind::Integer: {
            const DWORD number = static_cast<DWORD>(value.IntegerValue());
            rc = RegSetValueExW(key_, Wide(name), 0, REG_DWORD,
                                reinterpret_cast<const BYTE*>(&number), sizeof number);
            break;
        }
        case RegistryValue::Kind::Nothing:
            return true;
        }
        return rc == ERROR_SUCCESS;
    }

private:
    HKEY key_;
};

} // namespace

namespace SettingsStore {

std::unique_ptr<RegistryKey> OpenRegistryKey(RegistryAccess access) {
    HKEY key = nullptr;
    // If creating or opening with write access fails, for example without rights under
    // HKEY_LOCAL_MACHINE, the read-only open below is tried instead.
    if (access == RegistryAccess::WriteWhereAllowed &&
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, KeyPath, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_READ | KEY_WRITE, nullptr, &key, nullptr) == ERROR_SUCCESS)
        return std::make_unique<WinRegistryKey>(key);
    // If even that fails, the key stays null and the object reads every name as absent and refuses
    // writes.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, KeyPath, 0, KEY_READ, &key) != ERROR_SUCCESS)
        key = nullptr;
    return std::make_unique<WinRegistryKey>(key);
}

} // namespace SettingsStore
