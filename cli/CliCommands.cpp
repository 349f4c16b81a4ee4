#include "CliCommands.h"

#include "Console.h"
#include "InstallationFile.h"
#include "app/SettingsStore.h"
#include "bus/ComPortError.h"
#include "bus/Commands.h"
#include "bus/RecordFields.h"
#include "bus/TransferJobs.h"
#include "bus/qt/ComPortList.h"
#include "bus/qt/DebugLog.h"
#include "bus/qt/TComPort.h"
#include "bus/qt/ThreadSeams.h"
#include "bus/qt/TraceLine.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <array>
#include <cstdio>
#include <memory>

using namespace velunor;

namespace {

void Say(const QString& text) {
    std::fprintf(stderr, "velunor-cli: %s\n", qPrintable(text));
}

void Out(const QString& text) {
    std::fprintf(stdout, "%s\n", qPrintable(text));
    std::fflush(stdout);
}

QString PortErrorText(const EComPort& e) {
    QString text = QString::fromStdString(e.what());
    if (!e.Detail().empty())
        text += QLatin1Char('\n') + QString::fromStdString(e.Detail());
    return text;
}

QString UtcNow() {
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

// The open port, traced when asked, and a transfer on it.
class Link {
public:
    // Throws EComPort when the port cannot be opened.
    Link(const QString& name, TraceFile* trace) {
        port_.Port = name.toStdString();
        port_.BaudRate = br9600;
        port_.DataBits = dbEight;
        port_.StopBits = sbTwoStopBits;
        port_.Open();
        traced_ = std::make_unique<TraceLine>(port_, trace);
        transfer_ = std::make_unique<Transfer>(*traced_, clock_, TransferOptions{.Log = &log_});
    }
    Transfer& Bus() { return *transfer_; }

private:
    TComPort port_;
    SystemClock clock_;
    EngineLog log_;
    std::unique_ptr<TraceLine> traced_;
    std::unique_ptr<Transfer> transfer_;
};

// Opens the port or says why not (the same words the configurator uses).
std::unique_ptr<Link> OpenLink(const CliRequest& r, int* exitCode) {
    try {
        return std::make_unique<Link>(r.Port, r.Trace);
    } catch (const EComPort& e) {
        Say(r.Port + QStringLiteral(": ") + PortErrorText(e));
        *exitCode = ExitCode::PortUnavailable;
        return nullptr;
    }
}

// States of devices 1..30 from the controller's record (15: not on the bus); index 0 unused.
using DeviceStates = std::array<uint8_t, MaxDevice + 1>;

std::optional<DeviceStates> ReadStates(Transfer& bus) {
    const auto record = bus.StateRecord(0);
    if (!record)
        return std::nullopt;
    DeviceStates states{};
    for (uint8_t n = 1; n <= MaxDevice; ++n)
        states[n] = GetNibble(n, *record, RecordBase);
    return states;
}

int LineFailure(const CliRequest& r, const EComPort& e) {
    Say(r.Port + QStringLiteral(": ") + PortErrorText(e));
    return ExitCode::LineFailed;
}

int ControllerSilent(const CliRequest& r) {
    Say(r.Port + QStringLiteral(": the controller does not answer"));
    return ExitCode::LineFailed;
}

QString DeviceText(const Placement& p) {
    return p.FileDevice == p.LiveDevice
               ? QStringLiteral("device %1").arg(p.LiveDevice)
               : QStringLiteral("device %1 (file device %2)").arg(p.LiveDevice).arg(p.FileDevice);
}

// The installation file and where each of its chosen devices goes.
struct FilePlan {
    Installation File;
    std::vector<Placement> Places;
};

std::optional<FilePlan> LoadPlan(const CliRequest& r, int* exitCode) {
    QString error;
    auto inst = LoadInstallation(r.File, &error);
    if (!inst) {
        Say(error);
        *exitCode = ExitCode::BadFile;
        return std::nullopt;
    }
    std::vector<int> numbers;
    for (const InstalledDevice& d : inst->Devices)
        numbers.push_back(d.Number);
    auto placed = PlaceDevices(numbers, r.Devices, r.Map, &error);
    if (!placed) {
        Say(error);
        *exitCode = ExitCode::Usage;
        return std::nullopt;
    }
    return FilePlan{std::move(*inst), std::move(*placed)};
}

QString StatesText(const DeviceStates& states) {
    QStringList lines;
    for (int n = 1; n <= MaxDevice; ++n)
        if (states[n] != AbsentState)
            lines << QStringLiteral("  device %1: state %2").arg(n, 2).arg(states[n]);
    if (lines.isEmpty())
        lines << QStringLiteral("  no device on the bus");
    return lines.join('\n');
}

QJsonObject StatesJson(const CliRequest& r, const DeviceStates& states) {
    QJsonArray devices;
    for (int n = 1; n <= MaxDevice; ++n)
        if (states[n] != AbsentState)
            devices.append(
                QJsonObject{{QStringLiteral("device"), n}, {QStringLiteral("state"), states[n]}});
    return QJsonObject{{QStringLiteral("utc"), UtcNow()},
                       {QStringLiteral("port"), r.Port},
                       {QStringLiteral("devices"), devices}};
}

} // namespace

int ListPorts() {
    QStringList names;
    try {
        ListComPorts(names);
    } catch (const EComPort& e) {
        Say(PortErrorText(e));
        return ExitCode::PortUnavailable;
    }
    if (names.isEmpty())
        Say(QStringLiteral("no serial ports found"));
    for (const QString& name : names)
        Out(name + QLatin1Char('\t') + TComPort::DeviceName(name.toStdString()));
    return ExitCode::Ok;
}

int ShowStatus(const CliRequest& r) {
    int code = ExitCode::Ok;
    auto link = OpenLink(r, &code);
    if (!link)
        return code;
    try {
        std::optional<DeviceStates> last;
        bool silentSaid = false;
        for (;;) {
            const auto states = ReadStates(link->Bus());
            if (!states && !r.Watch)
                return ControllerSilent(r);
            if (!states && !silentSaid) {
                Say(UtcNow() + QStringLiteral(" the controller does not answer"));
                silentSaid = true;
            }
            if (states && states != last) {
                if (r.Json)
                    Out(QString::fromUtf8(
                        QJsonDocument(StatesJson(r, *states)).toJson(QJsonDocument::Compact)));
                else
                    Out((r.Watch ? UtcNow() + QLatin1Char(' ') : QString()) +
                        QStringLiteral("controller on %1:\n").arg(r.Port) + StatesText(*states));
                last = states;
                silentSaid = false;
            }
            if (!r.Watch)
                return ExitCode::Ok;
            QThread::msleep(500);
        }
    } catch (const EComPort& e) {
        return LineFailure(r, e);
    }
}

int Backup(const CliRequest& r) {
    int code = ExitCode::Ok;
    auto link = OpenLink(r, &code);
    if (!link)
        return code;
    Installation inst;
    inst.ReadAt = UtcNow();
    inst.Port = r.Port;
    inst.PortDevice = TComPort::DeviceName(r.Port.toStdString());
    Progress progress(r.Quiet);
    try {
        const auto states = ReadStates(link->Bus());
        if (!states)
            return ControllerSilent(r);
        std::vector<int> wanted;
        for (int n = 1; n <= MaxDevice; ++n)
            if (r.Devices.All ? (*states)[n] != AbsentState
                              : std::count(r.Devices.Numbers.begin(), r.Devices.Numbers.end(), n))
                wanted.push_back(n);
        for (std::size_t i = 0; i < wanted.size(); ++i) {
            const int n = wanted[i];
            if ((*states)[n] == AbsentState) {
                inst.Notes << QStringLiteral("device %1: not on the bus; not in this file").arg(n);
                continue;
            }
            progress.Device(int(i + 1), int(wanted.size()), n, "reading");
            const BackupResult result =
                ReadDeviceConfig(link->Bus(), uint8_t(n), [&](std::size_t done, std::size_t all) {
                    progress.Bytes(done, all);
                });
            progress.Done();
            if (!result.Config) {
                inst.Notes << QStringLiteral("device %1: %2; not in this file")
                                  .arg(n)
                                  .arg(QString::fromStdString(result.Failure));
                continue;
            }
            const DeviceConfig& c = *result.Config;
            bool beyond = false;
            for (uint32_t mask : c.Sections)
                beyond |= (mask >> ConfigLoops) != 0;
            for (const RelayRecord& relay : c.Relays)
                beyond |= (relay.Loops >> ConfigLoops) != 0;
            if (beyond)
                inst.Notes << QStringLiteral("device %1: a loop mask has bits beyond loop 30 set; "
                                             "they are not kept")
                                  .arg(n);
            inst.Devices.push_back({n, c, std::nullopt});
        }
        if (wanted.empty())
            inst.Notes << QStringLiteral("no device on the bus");
    } catch (const EComPort& e) {
        progress.Done();
        Say(r.Port + QStringLiteral(": ") + PortErrorText(e));
        inst.Notes << QStringLiteral("the line failed: ") + QString::fromStdString(e.what());
        code = ExitCode::LineFailed;
    }

    for (const QString& note : inst.Notes)
        Say(note);
    QString error;
    if (!SaveInstallation(r.File, inst, &error)) {
        Say(error);
        return ExitCode::BadFile;
    }
    if (!r.Quiet)
        Say(QStringLiteral("%1 device(s) written to %2").arg(inst.Devices.size()).arg(r.File));
    if (code != ExitCode::Ok)
        return code;
    return inst.Notes.isEmpty() ? ExitCode::Ok : ExitCode::NotAll;
}

int Diff(const CliRequest& r) {
    int code = ExitCode::Ok;
    const auto plan = LoadPlan(r, &code);
    if (!plan)
        return code;
    const Installation* inst = &plan->File;
    const std::vector<Placement>* placed = &plan->Places;
    auto link = OpenLink(r, &code);
    if (!link)
        return code;
    bool different = false, unknown = false;
    try {
        const auto states = ReadStates(link->Bus());
        if (!states)
            return ControllerSilent(r);
        for (const Placement& p : *placed) {
            const QString who = DeviceText(p);
            if ((*states)[p.LiveDevice] == AbsentState) {
                Out(who + QStringLiteral(": not on the bus"));
                different = true;
                continue;
            }
            const BackupResult live = ReadDeviceConfig(link->Bus(), uint8_t(p.LiveDevice));
            if (!live.Config) {
                Out(who + QStringLiteral(": ") + QString::fromStdString(live.Failure));
                unknown = true;
                continue;
            }
            const auto differences = CompareConfigs(inst->Find(p.FileDevice)->Config, *live.Config);
            if (differences.empty())
                Out(who + QStringLiteral(": equal"));
            for (const FieldDifference& d : differences)
                Out(QStringLiteral("%1: %2: file %3, device %4")
                        .arg(who, QString::fromStdString(d.Field),
                             QString::fromStdString(d.Expected), QString::fromStdString(d.Actual)));
            different |= !differences.empty();
        }
    } catch (const EComPort& e) {
        return LineFailure(r, e);
    }
    if (unknown)
        return ExitCode::LineFailed;
    return different ? ExitCode::NotAll : ExitCode::Ok;
}

namespace {

// "relays 1-4, 7" for relay numbers in ascending order.
QString RelayRuns(const std::vector<int>& relays) {
    QStringList runs;
    for (std::size_t i = 0; i < relays.size();) {
        std::size_t j = i;
        while (j + 1 < relays.size() && relays[j + 1] == relays[j] + 1)
            ++j;
        runs << (i == j ? QString::number(relays[i])
                        : QStringLiteral("%1-%2").arg(relays[i]).arg(relays[j]));
        i = j + 1;
    }
    return (relays.size() == 1 ? QStringLiteral("relay ") : QStringLiteral("relays ")) +
           runs.join(QStringLiteral(", "));
}

QString RangeList(const RestoreReport& report, RangeOutcome::Status status) {
    QStringList names;
    std::vector<int> relays;
    for (const RangeOutcome& o : report.Ranges) {
        if (o.State != status)
            continue;
        if (o.Range.Address >= mem::Relays && status != RangeOutcome::Differs) {
            relays.push_back((o.Range.Address - mem::Relays) / 8 + 1);
            continue;
        }
        names << QString::fromStdString(RangeName(o.Range.Address)) +
                     (status == RangeOutcome::Differs
                          ? QStringLiteral(" (from byte %1)").arg(o.DiffersAt)
                          : QString());
    }
    if (!relays.empty())
        names << RelayRuns(relays);
    return names.join(QStringLiteral(", "));
}

void PrintReport(const Placement& p, const RestoreReport& report) {
    const QString who = DeviceText(p);
    Out(who +
        (report.Confirmed() ? QStringLiteral(": confirmed") : QStringLiteral(": NOT CONFIRMED")));
    if (report.VariantChanged())
        Out(QStringLiteral("  variant changed from %1 to %2, as in the file")
                .arg(*report.VariantBefore)
                .arg(report.VariantAfter));
    for (auto status : {RangeOutcome::Confirmed, RangeOutcome::Differs, RangeOutcome::Unread,
                        RangeOutcome::Written, RangeOutcome::Unanswered, RangeOutcome::NotWritten})
        if (const QString list = RangeList(report, status); !list.isEmpty())
            Out(QStringLiteral("  %1: %2").arg(QString::fromLatin1(StatusText(status)), list));
    if (report.RelayTime)
        Out(!report.RelayTimeSent      ? QStringLiteral("  relay time: not sent")
            : report.RelayTimeAnswered ? QStringLiteral("  relay time: sent and answered (it "
                                                        "cannot be read back)")
                                       : QStringLiteral("  relay time: sent, NOT answered"));
    if (report.LineFailed)
        Out(QStringLiteral("  the line failed while this device was written"));
}

bool PasswordAccepted(const CliRequest& r) {
    const QString stored = SettingsStore::ProgramPassword();
    if (stored.isEmpty())
        return true;
    const QString given = r.PasswordGiven ? r.Password : AskPassword(QStringLiteral("Password: "));
    if (given == stored)
        return true;
    Say(QStringLiteral("wrong password; nothing written"));
    return false;
}

} // namespace

int Restore(const CliRequest& r) {
    int code = ExitCode::Ok;
    const auto plan = LoadPlan(r, &code);
    if (!plan)
        return code;
    const Installation* inst = &plan->File;
    const std::vector<Placement>* placed = &plan->Places;
    if (placed->empty()) {
        Say(QStringLiteral("the file holds no device; nothing to write"));
        return ExitCode::Ok;
    }
    if (!r.DryRun && !PasswordAccepted(r))
        return ExitCode::Refused;
    auto link = OpenLink(r, &code);
    if (!link)
        return code;

    std::optional<DeviceStates> states;
    try {
        states = ReadStates(link->Bus());
    } catch (const EComPort& e) {
        return LineFailure(r, e);
    }
    if (!states)
        return ControllerSilent(r);

    // The plan, before anything is written.
    std::vector<Placement> writable;
    for (const Placement& p : *placed) {
        const InstalledDevice& d = *inst->Find(p.FileDevice);
        if ((*states)[p.LiveDevice] == AbsentState) {
            Out(DeviceText(p) + QStringLiteral(": not on the bus; will not be written"));
            continue;
        }
        writable.push_back(p);
        Out(DeviceText(p) +
            QStringLiteral(": variant %1, loop types, sections, 16 relays%2")
                .arg(d.Config.Variant)
                .arg(d.RelayTimeSeconds
                         ? QStringLiteral(", relay time %1 s").arg(*d.RelayTimeSeconds)
                         : QString()));
    }
    if (r.DryRun) {
        try {
            for (const Placement& p : writable) {
                const BackupResult live = ReadDeviceConfig(link->Bus(), uint8_t(p.LiveDevice));
                if (!live.Config) {
                    Out(QStringLiteral("  device %1 now: ").arg(p.LiveDevice) +
                        QString::fromStdString(live.Failure));
                    continue;
                }
                const auto changes = CompareConfigs(*live.Config, inst->Find(p.FileDevice)->Config);
                if (changes.empty())
                    Out(QStringLiteral("  device %1 already holds this").arg(p.LiveDevice));
                for (const FieldDifference& d : changes)
                    Out(QStringLiteral("  device %1: %2: %3 -> %4")
                            .arg(p.LiveDevice)
                            .arg(QString::fromStdString(d.Field),
                                 QString::fromStdString(d.Expected),
                                 QString::fromStdString(d.Actual)));
            }
        } catch (const EComPort& e) {
            return LineFailure(r, e);
        }
        Out(QStringLiteral("dry run: nothing written"));
        return ExitCode::Ok;
    }
    if (writable.empty()) {
        Say(QStringLiteral("no device of the file is on the bus; nothing written"));
        return ExitCode::NotAll;
    }
    if (!r.Yes &&
        !AskYes(QStringLiteral("Write %1 device(s) on %2?").arg(writable.size()).arg(r.Port))) {
        Say(QStringLiteral("nothing written"));
        return ExitCode::Refused;
    }

    Progress progress(r.Quiet);
    std::vector<RestoreReport> reports(writable.size());
    std::size_t reached = 0;
    bool lineFailed = false;
    try {
        for (; reached < writable.size(); ++reached) {
            const Placement& p = writable[reached];
            const InstalledDevice& d = *inst->Find(p.FileDevice);
            std::optional<uint8_t> relayTime;
            if (d.RelayTimeSeconds)
                relayTime = RelayTimeCode(*d.RelayTimeSeconds);
            progress.Device(int(reached + 1), int(writable.size()), p.LiveDevice, "writing");
            RestoreDeviceConfig(
                link->Bus(), uint8_t(p.LiveDevice), d.Config, relayTime, reports[reached],
                [&](std::size_t done, std::size_t all) { progress.Bytes(done, all); });
            progress.Done();
        }
    } catch (const EComPort& e) {
        progress.Done();
        lineFailed = true;
        reports[reached].LineFailed = true;
        Say(r.Port + QStringLiteral(": ") + PortErrorText(e));
    }

    bool allConfirmed = true;
    for (std::size_t i = 0; i < writable.size(); ++i) {
        if (i > reached || (i == reached && reports[i].Ranges.empty())) {
            Out(DeviceText(writable[i]) + QStringLiteral(": NOT CONFIRMED\n  not written"));
            allConfirmed = false;
            continue;
        }
        PrintReport(writable[i], reports[i]);
        allConfirmed &= reports[i].Confirmed();
    }
    const bool skipped = writable.size() != placed->size();
    Out(QStringLiteral("restore: %1 of %2 device(s) confirmed")
            .arg(std::count_if(reports.begin(), reports.end(),
                               [](const RestoreReport& x) { return x.Confirmed(); }))
            .arg(placed->size()));
    if (lineFailed)
        return ExitCode::LineFailed;
    return allConfirmed && !skipped ? ExitCode::Ok : ExitCode::NotAll;
}
