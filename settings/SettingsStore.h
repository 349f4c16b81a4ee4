#pragma once
// The program's stored settings: three named values under one key.
//
// Windows: the registry key HKEY_LOCAL_MACHINE\SOFTWARE\Holvenka\Velunor\General.
// Elsewhere: an INI file, per user, with the machine-wide file (MachineWideFile) as read
// fallback, or the file a SettingsLocation names (--settings FILE). The values are top-level keys,
// so they sit in the [General] section.
//
// A non-empty "Password" in the machine-wide file holds for every user, whatever the per-user
// file or --settings says; only who may write that file changes it.
//
// Kinds of a read value: text, 32-bit integer or nothing. In the registry REG_SZ is text,
// REG_DWORD is an integer and every other type is nothing. In an INI file a plain value is text
// (also a plain number an outside tool wrote: "1" and 1 mean the same to every reader here), an
// @Variant(...) holding a 32-bit integer is an integer, and anything else QSettings decodes
// (@ByteArray, lists, other @Variant types) is nothing.
#include <QString>
#include <memory>
#include <optional>

class RegistryValue {
public:
    enum class Kind { Nothing, Text, Integer };

    RegistryValue() = default;
    static RegistryValue Text(const QString& text);
    static RegistryValue Integer(qint32 value);

    Kind kind() const { return kind_; }
    bool IsNothing() const { return kind_ == Kind::Nothing; }
    qint32 IntegerValue() const { return integer_; }
    // Where text is needed: an integer in decimal, nothing as empty text.
    QString AsText() const;
    // True for the text "1" and the integer 1 only.
    bool IsNumberOne() const;

    friend bool operator==(const RegistryValue&, const RegistryValue&) = default;

private:
    Kind kind_ = Kind::Nothing;
    QString text_;
    qint32 integer_ = 0;
};

// An open settings key of whichever store the platform uses.
class RegistryKey {
public:
    virtual ~RegistryKey() = default;
    // nullopt when the key holds no value of that name; a value of a kind the program does not
    // read is present but nothing.
    virtual std::optional<RegistryValue> Read(const QString& name) = 0;
    // Writes a text or an integer and makes it reach the store. False when the store refused.
    virtual bool Write(const QString& name, const RegistryValue& value) = 0;
};

namespace SettingsStore {
// The administrator's settings file. A fixed path: a user must not be able to point it
// elsewhere through the environment.
QString MachineWideFile();
} // namespace SettingsStore

// Where the program's settings are kept: chosen once by the program's start-up and handed to
// whatever reads or writes them.
struct SettingsLocation {
    // This INI file instead of the platform's store; empty: the platform's store.
    QString IniFile;
    // The machine-wide file behind the per-user one; only tests put it elsewhere.
    QString MachineWideFile = SettingsStore::MachineWideFile();
};

namespace SettingsStore {

// Opens the program's key (created on first write where the store allows it).
std::unique_ptr<RegistryKey> OpenKey(const SettingsLocation& where);

// The password that guards the program's start ("Password"), empty when none is stored. A
// machine-wide password comes first.
QString ProgramPassword(const SettingsLocation& where);

// "Password" of the machine-wide file as text; empty when there is none.
QString MachineWidePassword(const SettingsLocation& where);
// True when this process may write the machine-wide file (in practice: root).
bool MayWriteMachineWide(const SettingsLocation& where);
// Replaces the machine-wide password. False when the file refused the write.
bool WriteMachineWidePassword(const SettingsLocation& where, const QString& password);

// A key kept in the INI file at path.
std::unique_ptr<RegistryKey> OpenIniKey(const QString& path);

} // namespace SettingsStore

// The value named name, or def when the key holds no such value.
RegistryValue ReadRegistryValue(RegistryKey& key, const QString& name, const RegistryValue& def);
// Writes a text or an integer; a value of kind nothing is not written. Returns false when the
// store refused the write.
bool WriteRegistryValue(RegistryKey& key, const QString& name, const RegistryValue& value);
