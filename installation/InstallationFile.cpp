/*
 * Writes an Installation as indented JSON and reads such text back, checking every field. Saving
 * builds an "about" object and a "devices" list, puts each number list on one line, and writes
 * through QSaveFile. Reading runs LoadInstallation, then ParseInstallation, ReadInstallation and
 * ReadDevice. The helpers throw a Bad naming the failing field's path, such as
 * devices[2].relays.07.loops. Only ParseInstallation catches it, and it turns the Bad into the
 * error text. Loop types, sections and relays must each name every number exactly once.
 */
#include "InstallationFile.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <cmath>
#include <set>

using velunor::ConfigLoops;
using velunor::ConfigRelays;
using velunor::ConfigSections;
using velunor::DeviceConfig;

namespace {

// Written into about.format and required exactly on read; any other value means the JSON is not an
// installation file.
const QString FormatName = QStringLiteral("velunor-installation");

// The list holds what velunor::MaskLoops yields for mask; ReadLoops turns such a list back into a
// mask.
QJsonArray LoopArray(uint32_t mask) {
    QJsonArray list;
    for (int loop : velunor::MaskLoops(mask))
        list.append(loop);
    return list;
}

// Loops and relays as "01".."30": keys sort as text, and so stay in order.
QString TwoDigits(int n) {
    // Width 2 with zero fill, so 7 becomes "07" and 12 stays "12".
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

// Puts each list of numbers on one line ("loops": [1, 2, 5]) instead of a line a number. JSON
// text holds no raw line break inside a string, so a bracket followed by a line break is a list.
QByteArray OneLineNumberLists(const QByteArray& json) {
    // Matches an opening bracket, a line break, then only whitespace, digits and commas up to the
    // closing bracket. Lists of strings, such as the notes, or lists of objects hold other
    // characters and keep their layout.
    static const QRegularExpression list(QStringLiteral("\\[\\s*\\n[\\s\\d,]*\\]"));
    QString text = QString::fromUtf8(json);
    QString out;
    qsizetype from = 0;
    for (auto it = list.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        // Copies the text between the previous match and this one unchanged.
        out += QStringView(text).mid(from, m.capturedStart() - from);
        // Drops the brackets, splits on commas and trims the indentation and line breaks around
        // each number, so "[\n  1,\n  2\n]" becomes "[1, 2]".
        QStringList numbers =
            m.captured().mid(1, m.capturedLength() - 2).split(QLatin1Char(','), Qt::SkipEmptyParts);
        for (QString& n : numbers)
            n = n.trimmed();
        out += QLatin1Char('[') + numbers.join(QStringLiteral(", ")) + QLatin1Char(']');
        from = m.capturedEnd();
    }
    // The tail after the last match; with no match at all the whole text passes through.
    out += QStringView(text).mid(from);
    return out.toUtf8();
}

// A failed read of the file: where, and why.
struct Bad {
    // Dotted path of the failing value, for example devices[0].sections.3, or the table's own path
    // when an entry is missing.
    QString field;
    QString why;
};

int IntegerIn(const QJsonValue& v, int low, int high, const QString& field, const char* what) {
    const double d = v.toDouble(std::nan(""));
    if (!v.isDouble() || std::floor(d) != d)
        throw Bad{field, QStringLiteral("%1 must be a whole number").arg(what)};
    if (d < low || d > high)
        throw Bad{field,
                  QStringLiteral("%1 %2 outside %3..%4").arg(what).arg(d).arg(low).arg(high)};
    // The range check has already kept d within int bounds, so the cast cannot overflow.
    return static_cast<int>(d);
}

// Table keys are text. toInt accepts leading zeros, so "07" and "7" both give 7, and
// ReadNumbered's duplicate check then catches a table holding both.
int KeyIn(const QString& key, int low, int high, const QString& field, const char* what) {
    bool ok = false;
    const int n = key.toInt(&ok);
    if (!ok)
        throw Bad{field, QStringLiteral("'%1' is not a %2 number").arg(key, what)};
    if (n < low || n > high)
        throw Bad{field,
                  QStringLiteral("%1 %2 outside %3..%4").arg(what).arg(n).arg(low).arg(high)};
    return n;
}

// A missing key and a key of the wrong kind give different messages.
QJsonObject ObjectAt(const QJsonObject& o, const QString& key, const QString& field) {
    const QJsonValue v = o.value(key);
    if (v.isUndefined())
        throw Bad{field, QStringLiteral("missing")};
    if (!v.isObject())
        throw Bad{field, QStringLiteral("must be an object")};
    return v.toObject();
}

QJsonArray ArrayAt(const QJsonObject& o, const QString& key, const QString& field) {
    const QJsonValue v = o.value(key);
    if (v.isUndefined())
        throw Bad{field, QStringLiteral("missing")};
    if (!v.isArray())
        throw Bad{field, QStringLiteral("must be a list")};
    return v.toArray();
}

// Each number sets bit loop-1, so loop 1 is bit 0 and loop 32 is bit 31. A repeated number sets
// the same bit again and is not refused.
uint32_t ReadLoops(const QJsonValue& v, const QString& field) {
    if (!v.isArray())
        throw Bad{field, QStringLiteral("must be a list of loop numbers")};
    uint32_t mask = 0;
    const QJsonArray list = v.toArray();
    for (qsizetype i = 0; i < list.size(); ++i) {
        const int loop =
            IntegerIn(list[i], 1, MaskLoopCount, field + QStringLiteral("[%1]").arg(i), "loop");
        // The unsigned 1u keeps the shift by 31 for loop 32 inside unsigned arithmetic.
        mask |= 1u << (loop - 1);
    }
    return mask;
}

// A table keyed by number 1..count ("7" and "07" alike) that must name each number exactly
// once; read takes each entry with its place in the file.
template <class Read>
void ReadNumbered(const QJsonObject& o, const QString& key, const QString& at, int count,
                  const char* what, Read read) {
    const QString tableAt = at + '.' + key;
    const QJsonObject table = ObjectAt(o, key, tableAt);
    std::set<int> seen;
    for (auto it = table.begin(); it != table.end(); ++it) {
        const QString field = tableAt + '.' + it.key();
        const int n = KeyIn(it.key(), 1, count, field, what);
        // Two spellings of one number, such as "7" and "07", are refused here.
        if (!seen.insert(n).second)
            throw Bad{field, QStringLiteral("%1 %2 appears twice").arg(what).arg(n)};
        read(n, it.value(), field);
    }
    // Once every entry is read, the lowest number never seen is reported against the whole table.
    for (int n = 1; n <= count; ++n)
        if (!seen.count(n))
            throw Bad{
                tableAt,
                QStringLiteral("%1 %2 missing (all %3 are needed)").arg(what).arg(n).arg(count)};
}

// Reads the number, the variant, the three numbered tables and an optional relay time; any failure
// throws with a path under at.
InstalledDevice ReadDevice(const QJsonObject& o, const QString& at) {
    InstalledDevice d;
    DeviceConfig& c = d.Config;
    d.Number = IntegerIn(o.value(QStringLiteral("device")), 1, velunor::MaxDevice,
                         at + QStringLiteral(".device"), "device");
    c.Variant = static_cast<uint8_t>(
        IntegerIn(o.value(QStringLiteral("variant")), 0, 255, at + ".variant", "variant"));

    ReadNumbered(o, QStringLiteral("loop_types"), at, ConfigLoops, "loop",
                 [&](int loop, const QJsonValue& v, const QString& field) {
                     // Numbers are 1-based in the file and 0-based in the arrays.
                     c.LoopTypes[loop - 1] =
                         static_cast<uint8_t>(IntegerIn(v, 0, 255, field, "type"));
                 });
    ReadNumbered(o, QStringLiteral("sections"), at, ConfigSections, "section",
                 [&](int s, const QJsonValue& v, const QString& field) {
                     c.Sections[s - 1] = ReadLoops(v, field);
                 });
    ReadNumbered(o, QStringLiteral("relays"), at, ConfigRelays, "relay",
                 [&](int n, const QJsonValue& v, const QString& field) {
                     if (!v.isObject())
                         throw Bad{field, QStringLiteral("must be an object")};
                     const QJsonObject r = v.toObject();
                     c.Relays[n - 1].Type = static_cast<uint8_t>(IntegerIn(
                         r.value(QStringLiteral("type")), 0, 255, field + ".type", "type"));
                     c.Relays[n - 1].Loops =
                         ReadLoops(r.value(QStringLiteral("loops")), field + ".loops");
                 });

    const QJsonValue time = o.value(QStringLiteral("relay_time"));
    // An absent key and a null value both leave the relay time unset.
    if (!time.isUndefined() && !time.isNull()) {
        const QString field = at + QStringLiteral(".relay_time");
        // IntegerIn bounds the value to 1..5 first, then RelayTimeCode keeps only 1 and 5, so 3
        // passes the range check but is refused here.
        const int seconds = IntegerIn(time, 1, 5, field, "relay time");
        if (!RelayTimeCode(seconds))
            throw Bad{field, QStringLiteral("relay time must be 1 or 5 seconds")};
        d.RelayTimeSeconds = seconds;
    }
    return d;
}

// Checks the format name and version before reading anything else, so a foreign JSON file is
// reported as such rather than by its first odd field.
Installation ReadInstallation(const QJsonObject& root) {
    const QJsonObject about = ObjectAt(root, QStringLiteral("about"), QStringLiteral("about"));
    const QJsonValue format = about.value(QStringLiteral("format"));
    // toString gives an empty string for a missing or non-string value, so those fail the same way
    // as a wrong name.
    if (format.toString() != FormatName)
        throw Bad{QStringLiteral("about.format"),
                  QStringLiteral("not \"%1\": not an installation file").arg(FormatName)};
    const QJsonValue version = about.value(QStringLiteral("version"));
    if (version.isUndefined())
        throw Bad{QStringLiteral("about.version"), QStringLiteral("missing")};
    if (version.toDouble(-1) != InstallationVersion)
        throw Bad{QStringLiteral("about.version"),
                  QStringLiteral("version %1 is not known (this program reads version %2)")
                      .arg(version.toVariant().toString())
                      .arg(InstallationVersion)};

    Installation inst;
    // These fields are optional: a missing or non-string value reads as empty, and notes that are
    // not a list read as no notes.
    inst.ReadAt = about.value(QStringLiteral("read_at")).toString();
    inst.Port = about.value(QStringLiteral("port")).toString();
    inst.PortDevice = about.value(QStringLiteral("port_device")).toString();
    for (const QJsonValue& note : about.value(QStringLiteral("notes")).toArray())
        inst.Notes << note.toString();

    const QJsonArray devices = ArrayAt(root, QStringLiteral("devices"), QStringLiteral("devices"));
    std::set<int> numbers;
    for (qsizetype i = 0; i < devices.size(); ++i) {
        const QString at = QStringLiteral("devices[%1]").arg(i);
        if (!devices[i].isObject())
            throw Bad{at, QStringLiteral("must be an object")};
        InstalledDevice d = ReadDevice(devices[i].toObject(), at);
        // Device numbers must be unique across the list. Each device's own fields are checked
        // first, so a bad field is reported before a repeated number.
        if (!numbers.insert(d.Number).second)
            throw Bad{at + QStringLiteral(".device"),
                      QStringLiteral("device %1 appears twice").arg(d.Number)};
        inst.Devices.push_back(d);
    }
    return inst;
}

} // namespace

// Linear search returning the first match. The pointer points into Devices and is valid only while
// Devices is not changed.
const InstalledDevice* Installation::Find(int number) const {
    for (const InstalledDevice& d : Devices)
        if (d.Number == number)
            return &d;
    return nullptr;
}

std::optional<uint8_t> RelayTimeCode(int seconds) {
    if (seconds == 1)
        return 1;
    if (seconds == 5)
        return 2;
    return std::nullopt;
}

// Loop types and relays are keyed with TwoDigits and sections with plain numbers; on read, KeyIn
// accepts both forms.
QByteArray InstallationJson(const Installation& inst) {
    QJsonArray devices;
    for (const InstalledDevice& d : inst.Devices) {
        const DeviceConfig& c = d.Config;
        QJsonObject types;
        for (int m = 1; m <= ConfigLoops; ++m)
            types.insert(TwoDigits(m), c.LoopTypes[m - 1]);
        QJsonObject sections;
        for (int s = 1; s <= ConfigSections; ++s)
            sections.insert(QString::number(s), LoopArray(c.Sections[s - 1]));
        QJsonObject relays;
        for (int r = 1; r <= ConfigRelays; ++r)
            relays.insert(TwoDigits(r),
                          QJsonObject{{QStringLiteral("type"), c.Relays[r - 1].Type},
                                      {QStringLiteral("loops"), LoopArray(c.Relays[r - 1].Loops)}});
        QJsonObject device{{QStringLiteral("device"), d.Number},
                           {QStringLiteral("variant"), c.Variant},
                           {QStringLiteral("loop_types"), types},
                           {QStringLiteral("sections"), sections},
                           {QStringLiteral("relays"), relays}};
        // relay_time is written only when it is set, matching ReadDevice, which treats an absent
        // value as unset.
        if (d.RelayTimeSeconds)
            device.insert(QStringLiteral("relay_time"), *d.RelayTimeSeconds);
        devices.append(device);
    }
    // Keys come out in alphabetical order: "about" before "devices" keeps the facts on top.
    QJsonObject about{{QStringLiteral("format"), FormatName},
                      {QStringLiteral("version"), InstallationVersion},
                      {QStringLiteral("read_at"), inst.ReadAt},
                      {QStringLiteral("port"), inst.Port},
                      {QStringLiteral("port_device"), inst.PortDevice}};
    if (!inst.Notes.isEmpty())
        about.insert(QStringLiteral("notes"), QJsonArray::fromStringList(inst.Notes));
    const QJsonObject root{{QStringLiteral("about"), about}, {QStringLiteral("devices"), devices}};
    // Indented output puts each number on its own line; OneLineNumberLists then joins the numbers
    // of each list.
    return OneLineNumberLists(QJsonDocument(root).toJson(QJsonDocument::Indented));
}

bool SaveInstallation(const QString& path, const Installation& inst, QString* error) {
    QSaveFile file(path);
    // Evaluation stops at the first failure, so commit runs only after a successful open and
    // write. Without commit, QSaveFile does not replace the file at path.
    if (file.open(QIODevice::WriteOnly) && file.write(InstallationJson(inst)) >= 0 && file.commit())
        return true;
    if (error)
        *error = path + QStringLiteral(": ") + file.errorString();
    return false;
}

std::optional<Installation> ParseInstallation(const QByteArray& text, const QString& fileName,
                                              QString* error) {
    QJsonParseError parse{};
    const QJsonDocument doc = QJsonDocument::fromJson(text, &parse);
    if (parse.error != QJsonParseError::NoError) {
        // offset counts bytes into text, and counting line breaks before it gives a 1-based line:
        // an error on the third line has two breaks before it, which gives 3.
        const int line = text.left(parse.offset).count('\n') + 1;
        if (error)
            // One arg() call: a file name holding "%1" must not take the later values.
            *error = QStringLiteral("%1:%2: not JSON: %3")
                         .arg(fileName, QString::number(line), parse.errorString());
        return std::nullopt;
    }
    if (!doc.isObject()) {
        if (error)
            *error = fileName + QStringLiteral(": not an installation file (no JSON object)");
        return std::nullopt;
    }
    try {
        // Only Bad is caught here; every reading helper reports its failures through it.
        return ReadInstallation(doc.object());
    } catch (const Bad& bad) {
        if (error)
            *error = QStringLiteral("%1: %2: %3").arg(fileName, bad.field, bad.why);
        return std::nullopt;
    }
}

std::optional<Installation> LoadInstallation(const QString& path, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = path + QStringLiteral(": ") + file.errorString();
        return std::nullopt;
    }
    // Far beyond any real file (30 devices take some 40 KB); a stray huge file is refused.
    if (file.size() > 16 * 1024 * 1024) {
        if (error)
            *error = path + QStringLiteral(": too large for an installation file");
        return std::nullopt;
    }
    // The size check above keeps readAll from loading an arbitrarily large file.
    return ParseInstallation(file.readAll(), path, error);
}
