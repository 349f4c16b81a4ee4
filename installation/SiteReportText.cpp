/*
 * Turns the jobs' results into the Russian lines that the installation windows show.
 * SiteDifferences walks two configurations field by field, and each line builder names the two
 * sides with a SideNames pair, so the same difference reads "в файле / в приборе" in a compare,
 * "сейчас / будет" in a restore preview and "в первом файле / во втором" for two files.
 * ComparisonLines, FileComparisonLines, ChangeLines and RestoreLines return either one title line,
 * or a title followed by lines indented two spaces. BackupSummary and JobEndText sum up how a job
 * ended.
 */
#include "SiteReportText.h"

#include "bus/Commands.h"

#include <algorithm>

using velunor::DeviceConfig;

namespace {

// Byte step between relay records, as RangeText uses it: a range starting at mem::Relays + 16
// gives (16 / 8) + 1, so it is named "реле 3".
constexpr int RelayStride = 8;

// Joins the loop numbers that velunor::MaskLoops yields with ", ". When it yields none, the line
// shows "нет" rather than an empty value.
QString LoopList(uint32_t mask) {
    QStringList loops;
    for (int loop : velunor::MaskLoops(mask))
        loops << QString::number(loop);
    return loops.isEmpty() ? QStringLiteral("нет") : loops.join(QStringLiteral(", "));
}

// Names a written range by its start address. The three named addresses are tested before the
// relay test, and any address at or above mem::Relays counts as a relay. Anything else is printed
// in hex with a 0x prefix.
QString RangeText(uint8_t address) {
    namespace mem = velunor::mem;
    if (address == mem::Variant)
        return QStringLiteral("исполнение");
    if (address == mem::LoopTypesWrite)
        return QStringLiteral("типы ШС");
    if (address == mem::Sections)
        return QStringLiteral("разделы");
    if (address >= mem::Relays)
        return QStringLiteral("реле %1").arg((address - mem::Relays) / RelayStride + 1);
    return QStringLiteral("0x%1").arg(address, 2, 16, QLatin1Char('0'));
}

// Gives one wording for each RangeOutcome status. The empty string after the switch is reached
// only for a value outside the enum.
QString RangeStatusText(velunor::RangeOutcome::Status status) {
    using S = velunor::RangeOutcome::Status;
    switch (status) {
    case S::NotWritten:
        return QStringLiteral("не записано");
    case S::Unanswered:
        return QStringLiteral("нет ответа на запись");
    case S::Written:
        return QStringLiteral("записано, не прочитано");
    case S::Confirmed:
        return QStringLiteral("подтверждено");
    case S::Differs:
        return QStringLiteral("прочитано другое");
    case S::Unread:
        return QStringLiteral("нет ответа на чтение");
    }
    return {};
}

// A file device without a relay time reads "не задано", so two files that differ only in having
// one still produce a readable line.
QString RelayTimeText(const InstalledDevice& device) {
    return device.RelayTimeSeconds ? QStringLiteral("%1 сек.").arg(*device.RelayTimeSeconds)
                                   : QStringLiteral("не задано");
}

} // namespace

// Compares in a fixed order: the variant, each loop type, each section's loop mask, then each
// relay's type and its loops. The numbers in the labels count from 1, so index 6 becomes "тип ШС
// 7". Masks are shown as loop lists, and identical configurations yield an empty vector.
std::vector<SiteDifference> SiteDifferences(const DeviceConfig& first, const DeviceConfig& second) {
    std::vector<SiteDifference> out;
    const auto number = [](int v) { return QString::number(v); };
    if (first.Variant != second.Variant)
        out.push_back(
            {QStringLiteral("исполнение"), number(first.Variant), number(second.Variant)});
    for (int m = 0; m < velunor::ConfigLoops; ++m)
        if (first.LoopTypes[m] != second.LoopTypes[m])
            out.push_back({QStringLiteral("тип ШС %1").arg(m + 1), number(first.LoopTypes[m]),
                           number(second.LoopTypes[m])});
    for (int s = 0; s < velunor::ConfigSections; ++s)
        if (first.Sections[s] != second.Sections[s])
            out.push_back({QStringLiteral("ШС раздела %1").arg(s + 1), LoopList(first.Sections[s]),
                           LoopList(second.Sections[s])});
    // A relay can add two entries, one for its type and one for its loops, because the two fields
    // are checked independently.
    for (int r = 0; r < velunor::ConfigRelays; ++r) {
        const velunor::RelayRecord& a = first.Relays[r];
        const velunor::RelayRecord& b = second.Relays[r];
        if (a.Type != b.Type)
            out.push_back(
                {QStringLiteral("тип реле %1").arg(r + 1), number(a.Type), number(b.Type)});
        if (a.Loops != b.Loops)
            out.push_back(
                {QStringLiteral("ШС реле %1").arg(r + 1), LoopList(a.Loops), LoopList(b.Loops)});
    }
    return out;
}

// Field first, then each side's name followed by its value. For example, {"тип ШС 7", "2", "1"}
// with FileAndDevice gives "тип ШС 7: в файле 2, в приборе 1".
QString DifferenceLine(const SiteDifference& d, const SideNames& sides) {
    return QStringLiteral("%1: %2 %3, %4 %5")
        .arg(d.Field, sides.First, d.First, sides.Second, d.Second);
}

QStringList DifferenceLines(const DeviceConfig& first, const DeviceConfig& second,
                            const SideNames& sides) {
    QStringList lines;
    for (const SiteDifference& d : SiteDifferences(first, second))
        lines << DifferenceLine(d, sides);
    return lines;
}

// Both numbers are shown only when the placement moved the file's device to another bus number.
QString DeviceTitle(const Placement& place) {
    return place.FileDevice == place.LiveDevice ? QStringLiteral("Прибор %1").arg(place.LiveDevice)
                                                : QStringLiteral("Прибор %1 (в файле прибор %2)")
                                                      .arg(place.LiveDevice)
                                                      .arg(place.FileDevice);
}

// Ready and NotReached leave the switch and return empty. OtherType names the type that was found
// alongside LayoutDeviceType.
QString DeviceStateText(const DeviceCheck& check) {
    switch (check.Status) {
    case DeviceStatus::Absent:
        return QStringLiteral("нет на линии");
    case DeviceStatus::Silent:
        return QStringLiteral("не отвечает");
    case DeviceStatus::OtherType:
        return QStringLiteral("тип %1, не прибор типа %2; пропущен")
            .arg(check.Type)
            .arg(LayoutDeviceType);
    case DeviceStatus::Ready:
    case DeviceStatus::NotReached:
        break;
    }
    return {};
}

// Lists differences only for a device that is Ready, was read and exists in the file. Any other
// device gets a single line with its state. The file's configuration is the first side, so each
// line reads "в файле … , в приборе …".
QStringList ComparisonLines(const DeviceComparison& c, const Installation& file) {
    const InstalledDevice* source = file.Find(c.Place.FileDevice);
    if (c.Check.Status != DeviceStatus::Ready || !c.Live || !source)
        return {DeviceTitle(c.Place) + QStringLiteral(": ") + DeviceStateText(c.Check)};
    const QStringList differences = DifferenceLines(source->Config, *c.Live, FileAndDevice);
    if (differences.isEmpty())
        return {DeviceTitle(c.Place) + QStringLiteral(": ") + SameText};
    QStringList lines{DeviceTitle(c.Place) + QLatin1Char(':')};
    for (const QString& line : differences)
        lines << QStringLiteral("  ") + line;
    return lines;
}

// A null First or Second means the device is in only one file. The relay time is compared here
// because both files can carry it, whereas a device reading cannot.
QStringList FileComparisonLines(const FileDeviceComparison& c) {
    const QString title = QStringLiteral("Прибор %1").arg(c.Device);
    if (!c.First)
        return {title + QStringLiteral(": только во втором файле")};
    if (!c.Second)
        return {title + QStringLiteral(": только в первом файле")};
    QStringList differences =
        DifferenceLines(c.First->Config, c.Second->Config, FirstAndSecondFile);
    if (c.First->RelayTimeSeconds != c.Second->RelayTimeSeconds)
        differences << DifferenceLine(
            {QStringLiteral("время реле МД"), RelayTimeText(*c.First), RelayTimeText(*c.Second)},
            FirstAndSecondFile);
    if (differences.isEmpty())
        return {title + QStringLiteral(": ") + SameText};
    QStringList lines{title + QLatin1Char(':')};
    for (const QString& line : differences)
        lines << QStringLiteral("  ") + line;
    return lines;
}

// Puts the reading first and the file second, matching "сейчас / будет". A relay time in the file
// is always listed, because it cannot be read and is sent whenever present. Only when nothing at
// all is listed does the text say nothing will be written.
QStringList ChangeLines(const DeviceComparison& read, const Installation& file) {
    const InstalledDevice* source = file.Find(read.Place.FileDevice);
    if (read.Check.Status != DeviceStatus::Ready || !read.Live || !source)
        return {DeviceStateText(read.Check) + QStringLiteral("; не будет записан")};
    QStringList lines = DifferenceLines(*read.Live, source->Config, DeviceAndFile);
    if (source->RelayTimeSeconds)
        lines << QStringLiteral("время реле МД: будет %1 (прочитать его нельзя, оно "
                                "передаётся всегда)")
                     .arg(RelayTimeText(*source));
    if (lines.isEmpty())
        lines << QStringLiteral("уже содержит эти данные; ничего не будет записано");
    return lines;
}

// A silent controller means no device was asked for, so the counts would mean nothing. The summary
// says that instead.
QString BackupSummary(const BackupOutcome& backup) {
    if (backup.End.ControllerSilent)
        return QStringLiteral("Велунор не отвечает: ничего не прочитано.");
    const auto count = [&](DeviceStatus status) {
        return std::count_if(backup.Devices.begin(), backup.Devices.end(),
                             [&](const DeviceCheck& d) { return d.Status == status; });
    };
    // Every device is asked for only on the controller's word that it is present; the rest of
    // the thirty are absent, together with any listed device it reported absent.
    const auto absent =
        velunor::MaxDevice - static_cast<long>(backup.Devices.size()) + count(DeviceStatus::Absent);
    // For example, with 5 devices in Devices, one of them Absent, the absent count is 30 − 5 + 1 =
    // 26. The cast keeps the subtraction signed against count_if's difference type.
    return QStringLiteral("Прочитано приборов: %1. Нет на линии: %2. Не отвечают: %3. "
                          "Других типов (пропущены): %4.")
        .arg(count(DeviceStatus::Ready))
        .arg(absent)
        .arg(count(DeviceStatus::Silent))
        .arg(count(DeviceStatus::OtherType));
}

// AlreadyHeld is checked before Begun. A device that needed no range and no relay time was never
// begun, yet it reads as confirmed. An unbegun device that did need writing reads "не записан".
QStringList RestoreLines(const DeviceRestore& d) {
    const QString title = DeviceTitle(d.Place) + QStringLiteral(": ");
    if (d.AlreadyHeld())
        return {title + QStringLiteral("подтверждён, уже содержал эти данные; ничего не записано")};
    if (!d.Begun)
        return {title + QStringLiteral("не записан")};
    const velunor::RestoreReport& report = d.Report;
    QStringList lines{title + (d.Confirmed() ? QStringLiteral("подтверждён чтением")
                                             : QStringLiteral("НЕ подтверждён"))};
    if (report.VariantChanged())
        lines << QStringLiteral("  исполнение изменено с %1 на %2")
                     .arg(*report.VariantBefore)
                     .arg(report.VariantAfter);
    // Confirmed ranges are omitted, so a device confirmed by reading lists only a variant change,
    // if it had one.
    for (const velunor::RangeOutcome& range : report.Ranges)
        if (range.State != velunor::RangeOutcome::Confirmed)
            lines << QStringLiteral("  %1: %2")
                         .arg(RangeText(range.Range.Address), RangeStatusText(range.State));
    // Separates a relay time that was sent but got no answer from one that was never sent.
    if (report.RelayTime && !report.RelayTimeAnswered)
        lines << (report.RelayTimeSent ? QStringLiteral("  время реле МД: нет ответа")
                                       : QStringLiteral("  время реле МД: не передано"));
    if (report.LineFailed)
        lines << QStringLiteral("  во время записи этого прибора отказала линия");
    return lines;
}

// Only one cause is named, in this order of precedence: silent controller, line fault, then
// cancellation. Only the fault's What is shown; its Detail is not.
QString JobEndText(const JobEnd& end) {
    if (end.ControllerSilent)
        return QStringLiteral("Велунор не отвечает.");
    if (end.Line)
        return QStringLiteral("Отказ линии: ") + end.Line->What;
    if (end.Cancelled)
        return QStringLiteral("Остановлено оператором.");
    return {};
}
