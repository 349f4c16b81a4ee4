/*
 * Implements RegistryValue and the INI-backed keys, built on QSettings. Away from Windows it adds
 * a key that reads the per-user file first and the machine-wide file second, and writes to the
 * user's file only. OpenKey picks an explicit INI file, the Windows registry key, or that pair.
 * The password helpers read and write "Password" through these keys, and a machine-wide value
 * takes precedence. Every read goes through ReadRegistryValue, where a default stands in for an
 * absent name.
 */
#include "SettingsStore.h"

#include <QMetaType>
#include <QSettings>
#include <limits>

#ifdef Q_OS_WIN
#include "RegistryKeyWin.h"
#else
#include <fcntl.h>
#include <unistd.h>
#endif

RegistryValue RegistryValue::Text(const QString& text) {
    RegistryValue v;
    v.kind_ = Kind::Text;
    v.text_ = text;
    return v;
}

RegistryValue RegistryValue::Integer(qint32 value) {
    RegistryValue v;
    v.kind_ = Kind::Integer;
    v.integer_ = value;
    return v;
}

QString RegistryValue::AsText() const {
    switch (kind_) {
    case Kind::Text:
        return text_;
    case Kind::Integer:
        // Integers render in decimal, so Integer(-5) gives "-5".
        return QString::number(integer_);
    case Kind::Nothing:
        break;
    }
    return {};
}

bool RegistryValue::IsNumberOne() const {
    // Only an exact match counts: the text " 1" or "01" is not one.
    return (kind_ == Kind::Integer && integer_ == 1) ||
           (kind_ == Kind::Text && text_ == QLatin1String("1"));
}

namespace {
const QString kPassword = QStringLiteral("Password");

// A plain INI value comes back from QSettings as QString and an @Variant integer as Int; every
// other decoded type becomes nothing.
RegistryValue FromVariant(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::QString:
        return RegistryValue::Text(v.toString());
    case QMetaType::Int:
        return RegistryValue::Integer(v.toInt());
    case QMetaType::UInt: // a REG_DWORD may arrive unsigned; keep its 32 bits
        // The bit pattern is kept, so 4294967295 becomes -1.
        return RegistryValue::Integer(static_cast<qint32>(v.toUInt()));
    default:
        return {};
    }
}
} // namespace

// The INI store.
class SettingsKey : public RegistryKey {
public:
    explicit SettingsKey(std::unique_ptr<QSettings> settings) : settings_(std::move(settings)) {}

    std::optional<RegistryValue> Read(const QString& name) override {
        // contains separates an absent name (nullopt) from a present value of a kind the program
        // does not read (nothing).
        if (!settings_->contains(name))
            return std::nullopt;
        return FromVariant(settings_->value(name));
    }

    bool Write(const QString& name, const RegistryValue& value) override {
        switch (value.kind()) {
        case RegistryValue::Kind::Text:
            settings_->setValue(name, value.AsText());
            break;
        case RegistryValue::Kind::Integer:
            settings_->setValue(name, value.IntegerValue());
            break;
        case RegistryValue::Kind::Nothing:
            return true;
        }
        // Flush now so that a refusal is seen at this value and not at some later one.
        settings_->sync();
        // AccessError covers a file that could not be written; other statuses count as success.
        return settings_->status() != QSettings::AccessError;
    }

private:
    std::unique_ptr<QSettings> settings_;
};

#ifndef Q_OS_WIN
// The per-user file, with the machine-wide file behind it for values the user has not stored.
// Writes go to the user's file only.
class UserKey : public RegistryKey {
public:
    UserKey(std::unique_ptr<RegistryKey> user, std::unique_ptr<RegistryKey> machine)
        : user_(std::move(user)), machine_(std::move(machine)) {}

    std::optional<RegistryValue> Read(const QString& name) override {
        // A value present in the user's file wins even when its kind is nothing; only an absent
        // name falls through to the machine-wide file.
        if (std::optional<RegistryValue> v = user_->Read(name))
            return v;
        return machine_->Read(name);
    }

    bool Write(const QString& name, const RegistryValue& value) override {
        return user_->Write(name, value);
    }

private:
    std::unique_ptr<RegistryKey> user_;
    std::unique_ptr<RegistryKey> machine_;
};
#endif

namespace SettingsStore {

std::unique_ptr<RegistryKey> OpenIniKey(const QString& path) {
    return std::make_unique<SettingsKey>(std::make_unique<QSettings>(path, QSettings::IniFormat));
}

std::unique_ptr<RegistryKey> OpenKey(const SettingsLocation& where) {
    // An explicit INI file overrides the platform's store on every platform.
    if (!where.IniFile.isEmpty())
        return OpenIniKey(where.IniFile);
#ifdef Q_OS_WIN
    return OpenRegistryKey();
#else
    // QSettings' own fallbacks follow XDG_CONFIG_DIRS, which the user controls: the machine-wide
    // file is read from its fixed path instead.
    auto user = std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                            QStringLiteral("Holvenka"), QStringLiteral("Velunor"));
    // With fallbacks off, this object reads only the user's own file, and UserKey supplies the
    // machine-wide file from its fixed path.
    user->setFallbacksEnabled(false);
    return std::make_unique<UserKey>(std::make_unique<SettingsKey>(std::move(user)),
                                     OpenIniKey(where.MachineWideFile));
#endif
}

QString ProgramPassword(const SettingsLocation& where) {
    const QString machineWide = MachineWidePassword(where);
    if (!machineWide.isEmpty())
        return machineWide;
    // An integer stored as Password is returned as its decimal text; a value of kind nothing gives
    // empty text.
    return ReadRegistryValue(*OpenKey(where), kPassword, RegistryValue::Text({})).AsText();
}

QString MachineWideFile() {
    return QStringLiteral("/etc/xdg/Holvenka/Velunor.ini");
}

QString MachineWidePassword(const SettingsLocation& where) {
#ifdef Q_OS_WIN
    (void)where;
    return {}; // the registry key is machine-wide already
#else
    // A missing file contains no value, so the empty-text default is returned.
    return ReadRegistryValue(*OpenIniKey(where.MachineWideFile), kPassword, RegistryValue::Text({}))
        .AsText();
#endif
}

bool MayWriteMachineWide(const SettingsLocation& where) {
#ifdef Q_OS_WIN
    (void)where;
    return false;
#else
    // The effective user decides, as it does for the write itself.
    return ::faccessat(AT_FDCWD, where.MachineWideFile.toLocal8Bit().constData(), W_OK,
                       AT_EACCESS) == 0;
#endif
}

bool WriteMachineWidePassword(const SettingsLocation& where, const QString& password) {
    // A fresh key is opened for each call, and SettingsKey::Write syncs it, so the result tells
    // whether the file accepted the value.
    return WriteRegistryValue(*OpenIniKey(where.MachineWideFile), kPassword,
                              RegistryValue::Text(password));
}

} // namespace SettingsStore

RegistryValue ReadRegistryValue(RegistryKey& key, const QString& name, const RegistryValue& def) {
    // value_or replaces only an absent name with def; a present value of kind nothing is returned
    // as it is.
    return key.Read(name).value_or(def);
}

bool WriteRegistryValue(RegistryKey& key, const QString& name, const RegistryValue& value) {
    return key.Write(name, value);
}
