/*
 * Runs the bus jobs on an installation: backup, compare, and a restore done in several steps. Each
 * job first reads the state record of device 0 to learn which devices are present, then asks each
 * chosen device for its own record and touches only devices of type LayoutDeviceType. A restore
 * goes through PlanRestore, PreviewRestore, optionally CopyBeforeRestore with
 * SaveCopyBeforeRestore, and then RunRestore, which refuses unless the preview's AllRead holds.
 * Progress and stop requests go through JobObserver. A Stopped thrown from the progress callback,
 * or a SerialPortException, ends a job and keeps the results gathered so far.
 */
#include "InstallationJobs.h"

#include "bus/DeviceStateTable.h"
#include "bus/RecordFields.h"
#include "bus/SerialPortException.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <algorithm>

using namespace velunor;

namespace {

// Thrown from a progress callback to leave a transfer between two requests.
struct Stopped {};

// what() gives the headline and Detail() the second part, both converted from std::string.
LineFault FaultOf(const SerialPortException& e) {
    return {QString::fromStdString(e.what()), QString::fromStdString(e.Detail())};
}

// Asks the device for its record: its type decides whether it is touched at all.
DeviceCheck CheckDevice(Transfer& bus, const DeviceStates& states, int device) {
    DeviceCheck check;
    check.Device = device;
    // Absent in the state record of device 0, so no request is sent to the device.
    if (states[device] == AbsentState) {
        check.Status = DeviceStatus::Absent;
        return check;
    }
    const auto record = bus.StateRecord(static_cast<uint8_t>(device));
    // No record, or a record too short to hold the type byte, counts as Silent.
    if (!record || record->size() <= rec::DeviceType) {
        check.Status = DeviceStatus::Silent;
        check.Failure = QStringLiteral("no answer to the state request");
        return check;
    }
    // Any type other than LayoutDeviceType is left alone as OtherType.
    check.Type = ByteAt(*record, rec::DeviceType);
    check.Status = check.Type == LayoutDeviceType ? DeviceStatus::Ready : DeviceStatus::OtherType;
    return check;
}

// The lambda holds observer by reference and must not outlive it. With stoppable false, a stop
// request is not checked during a device's transfer, so a stop cannot break off that transfer
// between two requests.
TransferProgress Reporting(JobObserver& observer, bool stoppable) {
    return [&observer, stoppable](std::size_t done, std::size_t total) {
        observer.BytesDone(done, total);
        if (stoppable && observer.StopRequested())
            throw Stopped{};
    };
}

// Compares the placed devices with the file; liveFirst puts the device's values first. Without
// states the devices are known to be present and of the right type.
CompareOutcome Compare(Transfer& bus, const Installation& file,
                       const std::vector<Placement>& places, const DeviceStates* states,
                       bool liveFirst, CompareObserver& observer) {
    CompareOutcome out;
    std::size_t index = 0;
    try {
        for (; index < places.size(); ++index) {
            if (observer.StopRequested()) {
                out.End.Cancelled = true;
                break;
            }
            const Placement& p = places[index];
            // Without states the check starts as Ready, so every placed device is read without a
            // type check.
            DeviceComparison result{p, {p.LiveDevice, DeviceStatus::Ready, 0, {}}, {}, {}};
            if (states)
                result.Check = CheckDevice(bus, *states, p.LiveDevice);
            if (result.Check.Status == DeviceStatus::Ready) {
                observer.DeviceStarted(int(index + 1), int(places.size()), p.LiveDevice);
                // A read that returns no config marks only this device Silent; a thrown
                // SerialPortException ends the whole comparison.
                const BackupResult live =
                    ReadDeviceConfig(bus, uint8_t(p.LiveDevice), Reporting(observer, true));
                observer.DeviceFinished();
                if (!live.Config) {
                    result.Check.Status = DeviceStatus::Silent;
                    result.Check.Failure = QString::fromStdString(live.Failure);
                } else {
                    result.Live = live.Config;
                    // Find is used without a null check, so each place's FileDevice must be a
                    // device of file.
                    const DeviceConfig& inFile = file.Find(p.FileDevice)->Config;
                    result.Differences = liveFirst ? CompareConfigs(*live.Config, inFile)
                                                   : CompareConfigs(inFile, *live.Config);
                }
            }
            out.Devices.push_back(result);
            observer.Compared(result);
        }
    } catch (const SerialPortException& e) {
        // Sent on every early end so that an observer showing a device in progress can close it;
        // when the state request itself failed, no DeviceStarted came before it.
        observer.DeviceFinished();
        // Devices compared before the failure stay in out.Devices; later ones are not listed.
        out.End.Line = FaultOf(e);
    } catch (const Stopped&) {
        observer.DeviceFinished();
        out.End.Cancelled = true;
    }
    return out;
}

// "site.partial-2026-12-13T10-20-30.json" for tag "partial": beside path, stamped with the UTC
// time readAt names (now, when it names none), never the name of a file that exists.
QString StampedName(const QString& path, const QString& tag, const QString& readAt) {
    // For site.json and tag "before", this gives site.before-<stamp>.json, then
    // site.before-<stamp>-2.json, -3 and so on while such names exist.
    const QFileInfo info(path);
    QDateTime at = QDateTime::fromString(readAt, Qt::ISODateWithMs);
    // An empty or unparsable readAt falls back to the current UTC time.
    if (!at.isValid())
        at = QDateTime::currentDateTimeUtc();
    const QString stamp = at.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH-mm-ss"));
    const QString suffix = info.suffix().isEmpty() ? QString() : '.' + info.suffix();
    // For a name such as ".json" the complete base name is empty, so the whole file name is used
    // as the base.
    const QString base =
        info.completeBaseName().isEmpty() ? info.fileName() : info.completeBaseName();
    const QString stem = base + QLatin1Char('.') + tag + QLatin1Char('-') + stamp;
    QString name = info.dir().filePath(stem + suffix);
    // Two files of one second keep both.
    for (int n = 2; QFileInfo::exists(name); ++n)
        name = info.dir().filePath(QStringLiteral("%1-%2%3").arg(stem).arg(n).arg(suffix));
    return name;
}

// Devices an existing installation file holds that the backup lacks; none when there is no
// readable file.
bool LosesDevices(const QString& path, const Installation& backup) {
    // A missing, unreadable or invalid existing file counts as losing nothing, so SaveBackup
    // replaces it.
    if (!QFileInfo::exists(path))
        return false;
    const auto existing = LoadInstallation(path, nullptr);
    if (!existing)
        return false;
    for (const InstalledDevice& d : existing->Devices)
        if (!backup.Find(d.Number))
            return true;
    return false;
}

} // namespace

// Default observer: ignores all progress and never asks to stop; a subclass overrides only what it
// needs.
void JobObserver::DeviceStarted(int, int, int) {}
void JobObserver::BytesDone(std::size_t, std::size_t) {}
void JobObserver::DeviceFinished() {}
bool JobObserver::StopRequested() {
    return false;
}
void CompareObserver::Compared(const DeviceComparison&) {}

// Device 0's record holds one nibble per device, and GetNibble unpacks devices 1..30 starting at
// RecordBase. Entry 0 stays zero from the value-initialisation.
std::optional<DeviceStates> ReadDeviceStates(Transfer& bus) {
    const auto record = bus.StateRecord(0);
    if (!record)
        return std::nullopt;
    DeviceStates states{};
    for (uint8_t n = 1; n <= 30; ++n)
        states[n] = GetNibble(n, *record, RecordBase);
    return states;
}

// Empty for Ready and NotReached, which need no explanation.
QString CheckText(const DeviceCheck& check) {
    switch (check.Status) {
    case DeviceStatus::Absent:
        return QStringLiteral("not on the bus");
    case DeviceStatus::Silent:
        return check.Failure;
    case DeviceStatus::OtherType:
        return QStringLiteral("type %1, not a type %2 device; left alone")
            .arg(check.Type)
            .arg(LayoutDeviceType);
    case DeviceStatus::Ready:
    case DeviceStatus::NotReached:
        break;
    }
    return {};
}

// ---- backup ----

bool BackupOutcome::FailedHalfWay() const {
    if (!End.Whole())
        return true;
    return std::any_of(Devices.begin(), Devices.end(), [](const DeviceCheck& d) {
        return d.Status == DeviceStatus::Silent || d.Status == DeviceStatus::NotReached;
    });
}

// Stricter than !FailedHalfWay: an Absent or OtherType device also makes a backup incomplete.
bool BackupOutcome::Complete() const {
    return End.Whole() && std::all_of(Devices.begin(), Devices.end(), [](const DeviceCheck& d) {
               return d.Status == DeviceStatus::Ready;
           });
}

BackupOutcome RunBackup(Transfer& bus, const BackupRequest& request, JobObserver& observer) {
    BackupOutcome out;
    Installation& inst = out.File;
    inst.ReadAt = request.ReadAt;
    inst.Port = request.Port;
    inst.PortDevice = request.PortDevice;
    std::size_t reached = 0;
    try {
        const auto states = ReadDeviceStates(bus);
        if (!states) {
            out.End.ControllerSilent = true;
            return out;
        }
        const std::vector<int>& listed = request.Devices.Numbers;
        // With All, every device the state record shows present is taken. Otherwise exactly the
        // listed numbers are taken, even ones shown absent, which CheckDevice then marks Absent.
        for (int n = 1; n <= 30; ++n)
            if (request.Devices.All ? (*states)[n] != AbsentState
                                    : std::count(listed.begin(), listed.end(), n) > 0)
                out.Devices.push_back({n, DeviceStatus::NotReached, 0, {}});
        if (out.Devices.empty())
            inst.Notes << QStringLiteral("no device on the bus");

        for (; reached < out.Devices.size(); ++reached) {
            if (observer.StopRequested())
                throw Stopped{};
            DeviceCheck& check = out.Devices[reached];
            const int n = check.Device;
            // Replaces the whole entry, including Device, with the check's result.
            check = CheckDevice(bus, *states, n);
            if (check.Status == DeviceStatus::Ready) {
                observer.DeviceStarted(int(reached + 1), int(out.Devices.size()), n);
                const BackupResult result =
                    ReadDeviceConfig(bus, uint8_t(n), Reporting(observer, true));
                observer.DeviceFinished();
                if (result.Config) {
                    // A device cannot report its relay time, so a backup always leaves it unset.
                    inst.Devices.push_back({n, *result.Config, std::nullopt});
                    continue;
                }
                check.Status = DeviceStatus::Silent;
                check.Failure = QString::fromStdString(result.Failure);
            }
            // Every device left out of the file gets a note saying why.
            inst.Notes
                << QStringLiteral("device %1: %2; not in this file").arg(n).arg(CheckText(check));
        }
    } catch (const SerialPortException& e) {
        observer.DeviceFinished();
        // reached is the index of the device in progress when the failure came.
        if (reached < out.Devices.size())
            out.Devices[reached].Status = DeviceStatus::NotReached;
        out.End.Line = FaultOf(e);
        inst.Notes << QStringLiteral("the line failed: ") + out.End.Line->What;
    } catch (const Stopped&) {
        observer.DeviceFinished();
        if (reached < out.Devices.size())
            out.Devices[reached].Status = DeviceStatus::NotReached;
        out.End.Cancelled = true;
        inst.Notes << QStringLiteral("the backup was stopped");
    }
    return out;
}

// An empty result means no problem was found. The folder is taken from the absolute path, so a
// bare file name checks the working folder.
QString OutputProblem(const QString& path) {
    const QFileInfo file(path);
    if (file.isDir())
        return QStringLiteral("is a folder");
    const QFileInfo folder(file.absolutePath());
    if (!folder.isDir())
        return QStringLiteral("no such folder: %1").arg(QDir::toNativeSeparators(file.path()));
    if (!folder.isWritable())
        return QStringLiteral("the folder %1 cannot be written")
            .arg(QDir::toNativeSeparators(file.path()));
    if (file.exists() && !file.isWritable())
        return QStringLiteral("the file cannot be replaced (no rights)");
    return {};
}

// Redirects to a stamped "partial" file only when all three hold: not forced, the backup failed
// half way, and the existing file holds a device this backup lacks. Otherwise path is replaced.
SavedBackup SaveBackup(const QString& path, const BackupOutcome& backup, bool force) {
    SavedBackup saved;
    saved.Path = path;
    if (!force && backup.FailedHalfWay() && LosesDevices(path, backup.File)) {
        saved.Path = StampedName(path, QStringLiteral("partial"), backup.File.ReadAt);
        saved.KeptExisting = true;
    }
    saved.Saved = SaveInstallation(saved.Path, backup.File, &saved.Error);
    return saved;
}

// ---- compare ----

CompareOutcome RunCompare(Transfer& bus, const Installation& file,
                          const std::vector<Placement>& places, CompareObserver& observer) {
    // Only the state request is guarded here; Compare catches failures of its own.
    std::optional<DeviceStates> states;
    try {
        states = ReadDeviceStates(bus);
    } catch (const SerialPortException& e) {
        CompareOutcome out;
        out.End.Line = FaultOf(e);
        return out;
    }
    if (!states) {
        CompareOutcome out;
        out.End.ControllerSilent = true;
        return out;
    }
    return Compare(bus, file, places, &*states, false, observer);
}

// ---- restore ----

std::vector<Placement> RestorePlan::Writable() const {
    std::vector<Placement> out;
    for (const RestoreTarget& t : Targets)
        if (t.Check.Status == DeviceStatus::Ready)
            out.push_back(t.Place);
    return out;
}

// Targets start NotReached, so a silent controller or a line failure leaves all of them out of
// Writable.
RestorePlan PlanRestore(Transfer& bus, const std::vector<Placement>& places) {
    RestorePlan plan;
    for (const Placement& p : places)
        plan.Targets.push_back({p, {p.LiveDevice, DeviceStatus::NotReached, 0, {}}});
    try {
        const auto states = ReadDeviceStates(bus);
        if (!states) {
            plan.End.ControllerSilent = true;
            return plan;
        }
        for (RestoreTarget& t : plan.Targets)
            t.Check = CheckDevice(bus, *states, t.Place.LiveDevice);
    } catch (const SerialPortException& e) {
        plan.End.Line = FaultOf(e);
    }
    return plan;
}

CompareOutcome PreviewRestore(Transfer& bus, const Installation& file, const RestorePlan& plan,
                              CompareObserver& observer) {
    // No states are passed because PlanRestore has already checked each target; liveFirst puts the
    // device's values before the file's.
    return Compare(bus, file, plan.Writable(), nullptr, true, observer);
}

bool CompareOutcome::AllRead() const {
    return End.Whole() && std::all_of(Devices.begin(), Devices.end(), [](const auto& d) {
               return d.Check.Status == DeviceStatus::Ready && d.Live;
           });
}

// A relay time in the file always needs writing, since devices cannot report it. A missing read or
// any config difference needs writing too. A device the file lacks needs nothing.
bool NeedsWriting(const DeviceComparison& read, const Installation& file) {
    const InstalledDevice* source = file.Find(read.Place.FileDevice);
    return source && (source->RelayTimeSeconds || !read.Live || *read.Live != source->Config);
}

// Keeps only devices that were read and would be changed, numbered by live device, so restoring
// the copy puts back exactly what they held.
Installation CopyBeforeRestore(const CompareOutcome& read, const Installation& file,
                               const QString& readAt, const QString& port,
                               const QString& portDevice, const QString& restored) {
    Installation copy;
    copy.ReadAt = readAt;
    copy.Port = port;
    copy.PortDevice = portDevice;
    for (const DeviceComparison& d : read.Devices)
        if (d.Live && NeedsWriting(d, file))
            copy.Devices.push_back({d.Place.LiveDevice, *d.Live, std::nullopt});
    std::sort(copy.Devices.begin(), copy.Devices.end(),
              [](const auto& a, const auto& b) { return a.Number < b.Number; });
    copy.Notes << QStringLiteral("what these devices held before %1 was restored onto them; "
                                 "restore this file to undo that (relay time and keys cannot be "
                                 "read, so they are not in it)")
                      .arg(QFileInfo(restored).fileName());
    return copy;
}

SavedBackup SaveCopyBeforeRestore(const QString& restored, const Installation& copy) {
    SavedBackup saved;
    saved.Path = StampedName(restored, QStringLiteral("before"), copy.ReadAt);
    saved.Saved = SaveInstallation(saved.Path, copy, &saved.Error);
    return saved;
}

bool DeviceRestore::Confirmed() const {
    // A device that already holds everything counts as confirmed without being written.
    if (AlreadyHeld())
        return true;
    // Otherwise writing must have begun, a requested relay time must have been answered, and every
    // range must have read back Confirmed.
    if (!Begun || (Report.RelayTime && !Report.RelayTimeAnswered))
        return false;
    return std::all_of(Report.Ranges.begin(), Report.Ranges.end(),
                       [](const RangeOutcome& r) { return r.State == RangeOutcome::Confirmed; });
}

std::size_t RestoreOutcome::ConfirmedCount() const {
    return static_cast<std::size_t>(std::count_if(
        Devices.begin(), Devices.end(), [](const DeviceRestore& d) { return d.Confirmed(); }));
}

namespace {

// What one device needs: the ranges whose bytes differ from the file's, or all of them when the
// variant differs; the rest is noted as already held.
DeviceRestore PlanDevice(const DeviceComparison& read, const InstalledDevice& source) {
    DeviceRestore d;
    d.Place = read.Place;
    RestoreReport& report = d.Report;
    report.Device = uint8_t(read.Place.LiveDevice);
    report.VariantBefore = read.Live->Variant;
    report.VariantAfter = source.Config.Variant;
    if (source.RelayTimeSeconds)
        report.RelayTime = RelayTimeCode(*source.RelayTimeSeconds);
    const auto wanted = ConfigWrites(report.Device, source.Config);
    const auto held = ConfigWrites(report.Device, *read.Live);
    const bool newVariant = read.Live->Variant != source.Config.Variant;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        if (newVariant || wanted[i].Payload != held[i].Payload)
            report.Ranges.push_back({wanted[i].Range});
        else
            d.Already.push_back(wanted[i].Range);
    }
    return d;
}

// Writes the ranges the plan names, the relay time, then reads back what was written. A device
// that stops answering is not written further; what was written is still read back.
void WriteDevice(Transfer& bus, const DeviceConfig& config, DeviceRestore& d,
                 const TransferProgress& progress) {
    RestoreReport& report = d.Report;
    std::vector<ConfigWrite> writes;
    // Keeps only the writes whose range the plan lists, so ranges already held are not sent again.
    for (const ConfigWrite& w : ConfigWrites(report.Device, config))
        if (std::any_of(report.Ranges.begin(), report.Ranges.end(),
                        [&](const RangeOutcome& r) { return r.Range == w.Range; }))
            writes.push_back(w);
    std::size_t total = 0, done = 0;
    // Each range counts twice, once for the write and once for the read-back, so a range with
    // Count 16 adds 32 to total.
    for (const ConfigWrite& w : writes)
        total += 2 * w.Range.Count;
    auto advance = [&](std::size_t n) {
        done += n;
        progress(done, total);
    };

    // Set before writing, so a line failure in the middle still shows this device as begun.
    d.Begun = true;
    WriteAndReadBack(bus, writes, report, advance);
}

} // namespace

// Plans every device that was read before any check, so even a refused restore reports what each
// device would need.
RestoreOutcome RunRestore(Transfer& bus, const Installation& file, const CompareOutcome& read,
                          JobObserver& observer) {
    RestoreOutcome out;
    for (const DeviceComparison& c : read.Devices)
        if (c.Live)
            if (const InstalledDevice* source = file.Find(c.Place.FileDevice))
                out.Devices.push_back(PlanDevice(c, *source));
    // Nothing is written unless every placed device was read; the preview's end, such as a line
    // failure, is passed on.
    if (!read.AllRead()) {
        out.Refused = true;
        out.End = read.End;
        return out;
    }
    std::vector<std::size_t> toWrite;
    for (std::size_t i = 0; i < out.Devices.size(); ++i)
        if (!out.Devices[i].AlreadyHeld())
            toWrite.push_back(i);
    std::size_t reached = 0;
    try {
        for (; reached < toWrite.size(); ++reached) {
            // Stops are checked only between devices, because the progress callback of a write
            // does not stop.
            if (observer.StopRequested()) {
                out.End.Cancelled = true;
                break;
            }
            DeviceRestore& d = out.Devices[toWrite[reached]];
            observer.DeviceStarted(int(reached + 1), int(toWrite.size()), d.Place.LiveDevice);
            WriteDevice(bus, file.Find(d.Place.FileDevice)->Config, d, Reporting(observer, false));
            observer.DeviceFinished();
        }
    } catch (const SerialPortException& e) {
        observer.DeviceFinished();
        // The device in progress is marked; devices after it keep their plan with Begun unset.
        out.Devices[toWrite[reached]].Report.LineFailed = true;
        out.End.Line = FaultOf(e);
    }
    return out;
}
