/*
 * RegistryValue is a tagged value that is either nothing, text or a 32-bit integer. OpenKey opens
 * a QSettings on the INI file, if one was set. Otherwise it opens the native store on Windows, or
 * a per-user INI file elsewhere. Reads fall back to a default when the name is missing. Writes
 * flush at once and report access errors.
 */
#include "SettingsStore.h"

#include <QMetaType>
#include <limits>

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
        return QString::number(integer_);
    case Kind::Nothing:
        break;
    }
    return {};
}

// Exact matches only. For example, text "01" or " 1" is not one.
bool RegistryValue::IsNumberOne() const {
    return (kind_ == Kind::Integer && integer_ == 1) ||
           (kind_ == Kind::Text && text_ == QLatin1String("1"));
}

namespace {
// A function-local static shared by every OpenKey call. An empty path means the platform default.
QString& IniPath() {
    static QString path;
    return path;
}

// Any type other than string or 32-bit integer gives an empty value, whose AsText is empty.
RegistryValue FromVariant(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::QString:
        return RegistryValue::Text(v.toString());
    case QMetaType::Int:
        return RegistryValue::Integer(v.toInt());
    case QMetaType::UInt: // a REG_DWORD may arrive unsigned; keep its 32 bits
        // For example, 0xFFFFFFFF becomes -1.
        return RegistryValue::Integer(static_cast<qint32>(v.toUInt()));
    default:
        return {};
    }
}
} // namespace

namespace SettingsStore {

void SetIniFile(const QString& path) {
    IniPath() = path;
}

QString IniFile() {
    return IniPath();
}

std::unique_ptr<QSettings> OpenKey() {
    if (!IniPath().isEmpty())
        return std::make_unique<QSettings>(IniPath(), QSettings::IniFormat);
#ifdef Q_OS_WIN
    return std::make_unique<QSettings>(
        QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Holvenka\\Velunor\\General"),
        QSettings::NativeFormat);
#else
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                       QStringLiteral("Holvenka"), QStringLiteral("Velunor"));
#endif
}

} // namespace SettingsStore

RegistryValue ReadRegistryValue(QSettings& key, const QString& name, const RegistryValue& def) {
    // A name that is present but holds an unsupported type gives an empty value, not def.
    if (!key.contains(name))
        return def;
    return FromVariant(key.value(name));
}

bool WriteRegistryValue(QSettings& key, const QString& name, const RegistryValue& value) {
    switch (value.kind()) {
    case RegistryValue::Kind::Text:
        key.setValue(name, value.AsText());
        break;
    case RegistryValue::Kind::Integer:
        key.setValue(name, value.IntegerValue());
        break;
    // An empty value writes nothing and counts as success.
    case RegistryValue::Kind::Nothing:
        return true;
    }
    // Flush now so that a refusal is seen at this value and not at some later one.
    key.sync();
    return key.status() != QSettings::AccessError;
}
