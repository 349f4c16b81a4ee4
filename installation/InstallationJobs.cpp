#include "InstallationJobs.h"

#include "bus/ComPortError.h"
#include "bus/DeviceStateTable.h"
#include "bus/RecordFields.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <algorithm>

using namespace velunor;

namespace {

// Thrown from a progress callback to leave a transfer between two requests.
struct Stopped {};

LineFault FaultOf(const EComPort& e) {
    return {QString::fromStdString(e.what()), QString::fromStdString(e.Detail())};
}

// Asks the device for its record: its type decides whether it is touched at all.
DeviceCheck CheckDevice(Transfer& bus, const DeviceStates& states, int device) {
    DeviceCheck check;
    check.Device = device;
    if (states[device] == AbsentState) {
        check.Status = DeviceStatus::Absent;
        return check;
    }
    const auto record = bus.StateRecord(static_cast<uint8_t>(device));
    if (!record || record->size() <= rec::DeviceType) {
        check.Status = DeviceStatus::Silent;
        check.Failure = QStringLiteral("no answer to the state request");
        return check;
    }
    check.Type = ByteAt(*record, rec::DeviceType);
    check.Status = check.Type == LayoutDeviceType ? DeviceStatus::Ready : DeviceStatus::OtherType;
    return check;
}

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
            DeviceComparison result{p, {p.LiveDevice, DeviceStatus::Ready, 0, {}}, {}};
            if (states)
                result.Check = CheckDevice(bus, *states, p.LiveDevice);
            if (result.Check.Status == DeviceStatus::Ready) {
                observer.DeviceStarted(int(index + 1), int(places.size()), p.LiveDevice);
                const BackupResult live =
                    ReadDeviceConfig(bus, uint8_t(p.LiveDevice), Reporting(observer, true));
                observer.DeviceFinished();
                if (!live.Config) {
                    result.Check.Status = DeviceStatus::Silent;
                    result.Check.Failure = QString::fromStdString(live.Failure);
                } else {
                    const DeviceConfig& inFile = file.Find(p.FileDevice)->Config;
                    result.Differences = liveFirst ? CompareConfigs(*live.Config, inFile)
                                                   : CompareConfigs(inFile, *live.Config);
                }
            }
            out.Devices.push_back(result);
            observer.Compared(result);
        }
    } catch (const EComPort& e) {
        observer.DeviceFinished();
        out.End.Line = FaultOf(e);
    } catch (const Stopped&) {
        observer.DeviceFinished();
        out.End.Cancelled = true;
    }
    return out;
}

QString PartialName(const QString& path, const QString& readAt) {
    const QFileInfo info(path);
    QDateTime at = QDateTime::fromString(readAt, Qt::ISODateWithMs);
    if (!at.isValid())
        at = QDateTime::currentDateTimeUtc();
    const QString stamp = at.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH-mm-ss"));
    const QString suffix = info.suffix().isEmpty() ? QString() : '.' + info.suffix();
    const QString base =
        info.completeBaseName().isEmpty() ? info.fileName() : info.completeBaseName();
    QString name = info.dir().filePath(base + QStringLiteral(".partial-") + stamp + suffix);
    // Two partial backups in one second keep both.
    for (int n = 2; QFileInfo::exists(name); ++n)
        name = info.dir().filePath(
            QStringLiteral("%1.partial-%2-%3%4").arg(base, stamp).arg(n).arg(suffix));
    return name;
}

// Devices an existing installation file holds that the backup lacks; none when there is no
// readable file.
bool LosesDevices(const QString& path, const Installation& backup) {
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

void JobObserver::DeviceStarted(int, int, int) {}
void JobObserver::BytesDone(std::size_t, std::size_t) {}
void JobObserver::DeviceFinished() {}
bool JobObserver::StopRequested() {
    return false;
}
void CompareObserver::Compared(const DeviceComparison&) {}

std::optional<DeviceStates> ReadDeviceStates(Transfer& bus) {
    const auto record = bus.StateRecord(0);
    if (!record)
        return std::nullopt;
    DeviceStates states{};
    for (uint8_t n = 1; n <= 30; ++n)
        states[n] = GetNibble(n, *record, RecordBase);
    return states;
}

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
            check = CheckDevice(bus, *states, n);
            if (check.Status == DeviceStatus::Ready) {
                observer.DeviceStarted(int(reached + 1), int(out.Devices.size()), n);
                const BackupResult result =
                    ReadDeviceConfig(bus, uint8_t(n), Reporting(observer, true));
                observer.DeviceFinished();
                if (result.Config) {
                    inst.Devices.push_back({n, *result.Config, std::nullopt});
                    continue;
                }
                check.Status = DeviceStatus::Silent;
                check.Failure = QString::fromStdString(result.Failure);
            }
            inst.Notes
                << QStringLiteral("device %1: %2; not in this file").arg(n).arg(CheckText(check));
        }
    } catch (const EComPort& e) {
        observer.DeviceFinished();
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

SavedBackup SaveBackup(const QString& path, const BackupOutcome& backup, bool force) {
    SavedBackup saved;
    saved.Path = path;
    if (!force && backup.FailedHalfWay() && LosesDevices(path, backup.File)) {
        saved.Path = PartialName(path, backup.File.ReadAt);
        saved.KeptExisting = true;
    }
    saved.Saved = SaveInstallation(saved.Path, backup.File, &saved.Error);
    return saved;
}

// ---- compare ----

CompareOutcome RunCompare(Transfer& bus, const Installation& file,
                          const std::vector<Placement>& places, CompareObserver& observer) {
    std::optional<DeviceStates> states;
    try {
        states = ReadDeviceStates(bus);
    } catch (const EComPort& e) {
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
    } catch (const EComPort& e) {
        plan.End.Line = FaultOf(e);
    }
    return plan;
}

CompareOutcome PreviewRestore(Transfer& bus, const Installation& file, const RestorePlan& plan,
                              CompareObserver& observer) {
    return Compare(bus, file, plan.Writable(), nullptr, true, observer);
}

std::size_t RestoreOutcome::ConfirmedCount() const {
    return static_cast<std::size_t>(
        std::count_if(Devices.begin(), Devices.end(),
                      [](const DeviceRestore& d) { return d.Begun && d.Report.Confirmed(); }));
}

RestoreOutcome RunRestore(Transfer& bus, const Installation& file, const RestorePlan& plan,
                          JobObserver& observer) {
    RestoreOutcome out;
    for (const Placement& p : plan.Writable())
        out.Devices.push_back({p, false, {}});
    std::size_t reached = 0;
    try {
        for (; reached < out.Devices.size(); ++reached) {
            if (observer.StopRequested()) {
                out.End.Cancelled = true;
                break;
            }
            DeviceRestore& d = out.Devices[reached];
            const InstalledDevice& source = *file.Find(d.Place.FileDevice);
            std::optional<uint8_t> relayTime;
            if (source.RelayTimeSeconds)
                relayTime = RelayTimeCode(*source.RelayTimeSeconds);
            observer.DeviceStarted(int(reached + 1), int(out.Devices.size()), d.Place.LiveDevice);
            d.Begun = true;
            RestoreDeviceConfig(bus, uint8_t(d.Place.LiveDevice), source.Config, relayTime,
                                d.Report, Reporting(observer, false));
            observer.DeviceFinished();
        }
    } catch (const EComPort& e) {
        observer.DeviceFinished();
        out.Devices[reached].Report.LineFailed = true;
        out.End.Line = FaultOf(e);
    }
    return out;
}
