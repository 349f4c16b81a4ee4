// The settings key in the registry: values of every kind stored straight through the registry
// calls, read back through the program's key; and what the program writes, read back raw.
#include "settings/RegistryKeyWin.h"
#include "settings/SettingsStore.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>
#include <windows.h>

namespace {

// The key is under HKEY_LOCAL_MACHINE, so SetUp's create fails and every test stops unless the
// test runs with write rights there.
const wchar_t* const Path = L"SOFTWARE\\Holvenka\\Velunor\\General";

// Utf16z includes the terminating zero: "COM7" becomes 5 UTF-16 units, or 10 bytes, and "" becomes
// 2 zero bytes.
std::vector<BYTE> Utf16z(const std::wstring& text) {
    const auto* p = reinterpret_cast<const BYTE*>(text.c_str());
    return {p, p + (text.size() + 1) * sizeof(wchar_t)};
}

// The bytes are in memory order, so on Windows 1 becomes {1, 0, 0, 0}.
std::vector<BYTE> Dword(DWORD value) {
    const auto* p = reinterpret_cast<const BYTE*>(&value);
    return {p, p + sizeof value};
}

struct Raw {
    DWORD type = REG_NONE;
    std::vector<BYTE> bytes;
};

class RegistryKindsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Any key left by an earlier run is deleted first, so each test starts with an empty key;
        // the result is ignored because the key is usually absent.
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, Path);
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, Path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &key_, nullptr),
                  ERROR_SUCCESS);
    }
    void TearDown() override {
        // key_ is nullptr here when a test closed it itself, and neither call's result is checked.
        RegCloseKey(key_);
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, Path);
    }

    void Store(const wchar_t* name, DWORD type, const std::vector<BYTE>& bytes) {
        ASSERT_EQ(RegSetValueExW(key_, name, 0, type, bytes.data(), DWORD(bytes.size())),
                  ERROR_SUCCESS);
    }

    // The first query gets only the type and size; the second fills the buffer and may report a
    // smaller size, hence the second resize. A missing value gives nullopt.
    std::optional<Raw> Stored(const wchar_t* name) {
        Raw raw;
        DWORD size = 0;
        if (RegQueryValueExW(key_, name, nullptr, &raw.type, nullptr, &size) != ERROR_SUCCESS)
            return std::nullopt;
        raw.bytes.resize(size);
        RegQueryValueExW(key_, name, nullptr, &raw.type, raw.bytes.data(), &size);
        raw.bytes.resize(size);
        return raw;
    }

    HKEY key_ = nullptr;
};

struct KindCase {
    const char* what;
    DWORD type;
    std::vector<BYTE> bytes;
    bool present;
    RegistryValue expected; // when present
};

TEST_F(RegistryKindsTest, EachKindReadsAsTextIntegerOrNothing) {
    const std::vector<BYTE> noTerminator = {'C', 0, 'O', 0, 'M', 0, '5', 0};
    // REG_SZ reads as text even without its terminator or with a leading '@'; a DWORD reads as a
    // signed 32-bit integer, so 0xFFFFFFFE is -2; other kinds are present but read as an empty
    // RegistryValue, and only a missing value reads as nothing.
    const KindCase cases[] = {
        {"text", REG_SZ, Utf16z(L"COM7"), true, RegistryValue::Text("COM7")},
        {"Cyrillic text", REG_SZ, Utf16z(L"пароль"), true, RegistryValue::Text("пароль")},
        {"empty text", REG_SZ, Utf16z(L""), true, RegistryValue::Text("")},
        {"text without its terminator", REG_SZ, noTerminator, true, RegistryValue::Text("COM5")},
        {"text with '@' first", REG_SZ, Utf16z(L"@ByteArray(1)"), true,
         RegistryValue::Text("@ByteArray(1)")},
        {"DWORD 1", REG_DWORD, Dword(1), true, RegistryValue::Integer(1)},
        {"DWORD above 2^31", REG_DWORD, Dword(0xFFFFFFFEu), true, RegistryValue::Integer(-2)},
        {"binary", REG_BINARY, {0x31, 0x00}, true, RegistryValue()},
        {"expand-string", REG_EXPAND_SZ, Utf16z(L"%SystemRoot%"), true, RegistryValue()},
        {"multi-string", REG_MULTI_SZ, Utf16z(L"1\0"), true, RegistryValue()},
        {"QWORD", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}, true, RegistryValue()},
        {"missing", REG_NONE, {}, false, RegistryValue()},
    };
    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The previous case's value is removed first; the first time there is none, and the result
        // is ignored.
        RegDeleteValueW(key_, L"Value");
        if (c.present)
            Store(L"Value", c.type, c.bytes);
        const std::optional<RegistryValue> read =
            SettingsStore::OpenKey(SettingsLocation{})->Read("Value");
        ASSERT_EQ(read.has_value(), c.present);
        if (c.present) {
            EXPECT_EQ(*read, c.expected) << read->AsText().toStdString();
        }
    }
}

// A value of the wrong kind does not fall back to the default: binary bytes 1,0,0,0 are not the
// number one, a DWORD reads as its decimal text, and an expand-string reads as "", while only a
// missing value gets "COM2".
TEST_F(RegistryKindsTest, WrongKindsFallToWhatTheSettingsMake) {
    Store(L"EnableAudio", REG_BINARY, {0x01, 0x00, 0x00, 0x00});
    Store(L"Password", REG_DWORD, Dword(4711));
    Store(L"ComPort", REG_EXPAND_SZ, Utf16z(L"COM3"));
    auto key = SettingsStore::OpenKey(SettingsLocation{});
    EXPECT_FALSE(ReadRegistryValue(*key, "EnableAudio", RegistryValue::Text("1")).IsNumberOne());
    EXPECT_EQ(ReadRegistryValue(*key, "Password", RegistryValue::Text({})).AsText(), "4711");
    EXPECT_EQ(ReadRegistryValue(*key, "ComPort", RegistryValue::Text("COM2")).AsText(), "");
    EXPECT_EQ(ReadRegistryValue(*key, "Missing", RegistryValue::Text("COM2")).AsText(), "COM2");
}

// Text is stored as REG_SZ UTF-16 with its terminator: a leading '@' is kept, "" is two zero
// bytes, and Cyrillic text is stored as its UTF-16 units.
TEST_F(RegistryKindsTest, TextIsWrittenAsPlainStringUnchanged) {
    const struct {
        const wchar_t* name;
        QString text;
    } cases[] = {{L"Password", "@secret"},
                 {L"ComPort", "COM12"},
                 {L"Password", ""},
                 {L"EnableAudio", "0"},
                 {L"Password", "ключ"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // Each case opens the key afresh and overwrites the same name, so Stored sees only this
        // case's write.
        ASSERT_TRUE(WriteRegistryValue(*SettingsStore::OpenKey(SettingsLocation{}),
                                       QString::fromWCharArray(c.name),
                                       RegistryValue::Text(c.text)));
        const std::optional<Raw> raw = Stored(c.name);
        ASSERT_TRUE(raw);
        EXPECT_EQ(raw->type, DWORD(REG_SZ));
        EXPECT_EQ(raw->bytes, Utf16z(c.text.toStdWString()));
    }
}

// Integer(1) must become REG_DWORD with four bytes, not text.
TEST_F(RegistryKindsTest, IntegerIsWrittenAsDword) {
    ASSERT_TRUE(WriteRegistryValue(*SettingsStore::OpenKey(SettingsLocation{}), "EnableAudio",
                                   RegistryValue::Integer(1)));
    const std::optional<Raw> raw = Stored(L"EnableAudio");
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->type, DWORD(REG_DWORD));
    EXPECT_EQ(raw->bytes, Dword(1));
}

TEST_F(RegistryKindsTest, MissingKeyIsCreatedOnOpen) {
    RegCloseKey(key_);
    key_ = nullptr;
    // The test's handle is closed before the tree is deleted, so the key is truly gone when
    // OpenKey runs.
    ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, Path), ERROR_SUCCESS);
    ASSERT_TRUE(WriteRegistryValue(*SettingsStore::OpenKey(SettingsLocation{}), "ComPort",
                                   RegistryValue::Text("COM2")));
    // key_ is reopened so that Stored can read the raw value and TearDown can close the key.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, Path, 0, KEY_ALL_ACCESS, &key_), ERROR_SUCCESS);
    EXPECT_EQ(Stored(L"ComPort")->bytes, Utf16z(L"COM2"));
}

// Without the right to write under HKEY_LOCAL_MACHINE the key is opened read-only: stored values
// are still read, and a write is refused rather than lost silently.
TEST_F(RegistryKindsTest, ReadOnlyKeyReadsAndRefusesWrites) {
    Store(L"Password", REG_SZ, Utf16z(L"secret"));
    auto key = SettingsStore::OpenRegistryKey(SettingsStore::RegistryAccess::ReadOnly);
    EXPECT_EQ(ReadRegistryValue(*key, "Password", RegistryValue::Text({})).AsText(), "secret");
    EXPECT_FALSE(WriteRegistryValue(*key, "Password", RegistryValue::Text("other")));
    EXPECT_FALSE(WriteRegistryValue(*key, "EnableAudio", RegistryValue::Integer(0)));
    // The refused writes leave the stored value as it was and create no new one.
    EXPECT_EQ(Stored(L"Password")->bytes, Utf16z(L"secret"));
    EXPECT_FALSE(Stored(L"EnableAudio"));
}

// With the key absent, a read-only open still gives a key object; it reads nothing and refuses
// writes.
TEST_F(RegistryKindsTest, KeyThatCannotBeOpenedReadsDefaultsAndRefusesWrites) {
    RegCloseKey(key_);
    key_ = nullptr;
    ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, Path), ERROR_SUCCESS);
    auto key = SettingsStore::OpenRegistryKey(SettingsStore::RegistryAccess::ReadOnly);
    EXPECT_FALSE(key->Read("Password"));
    EXPECT_FALSE(WriteRegistryValue(*key, "Password", RegistryValue::Text("x")));
}

} // namespace
