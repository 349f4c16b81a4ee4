#include "CliCommands.h"

#include "Console.h"
#include "bus/Commands.h"
#include "bus/SerialPortException.h"
#include "bus/TransferJobs.h"
#include "bus/qt/DebugLog.h"
#include "bus/qt/SerialPort.h"
#include "bus/qt/SerialPortList.h"
#include "bus/qt/TerminationSignals.h"
#include "bus/qt/ThreadSeams.h"
#include "bus/qt/TraceLine.h"
#include "installation/FileComparison.h"
#include "installation/InstallationJobs.h"
#include "settings/SettingsStore.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <array>
#include <csignal>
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

QString PortErrorText(const SerialPortException& e) {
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
    // Throws SerialPortException when the port cannot be opened.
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
    SerialPort port_;
    SystemClock clock_;
    EngineLog log_;
    std::unique_ptr<TraceLine> traced_;
    std::unique_ptr<Transfer> transfer_;
};

// Opens the port or says why not (the same words the configurator uses).
std::unique_ptr<Link> OpenLink(const CliRequest& r, int* exitCode) {
    try {
        return std::make_unique<Link>(r.Port, r.Trace);
    } catch (const SerialPortException& e) {
        Say(r.Port + QStringLiteral(": ") + PortErrorText(e));
        *exitCode = ExitCode::PortUnavailable;
        return nullptr;
    }
}

int LineFailure(const CliRequest& r, const LineFault& fault) {
    Say(r.Port + QStringLiteral(": ") + fault.What +
        (fault.Detail.isEmpty() ? QString() : QLatin1Char('\n') + fault.Detail));
    return ExitCode::LineFailed;
}

int LineFailure(const CliRequest& r, const SerialPortException& e) {
    Say(r.Port + QStringLiteral(": ") + PortErrorText(e));
    return ExitCode::LineFailed;
}

int ControllerSilent(const CliRequest& r) {
    Say(r.Port + QStringLiteral(": the controller does not answer"));
    return ExitCode::LineFailed;
}

// The job's end as an exit code, when the job did not end whole.
std::optional<int> EndCode(const CliRequest& r, const JobEnd& end) {
    if (end.ControllerSilent)
        return ControllerSilent(r);
    if (end.Line)
        return LineFailure(r, *end.Line);
    return std::nullopt;
}

QString DeviceText(const Placement& p) {
    return p.FileDevice == p.LiveDevice
               ? QStringLiteral("device %1").arg(p.LiveDevice)
               : QStringLiteral("device %1 (file device %2)").arg(p.LiveDevice).arg(p.FileDevice);
}

int StopSignal(const CliRequest& r) {
    return r.Stop ? r.Stop->Received() : 0;
}

QString SignalName(int signal) {
    return signal == SIGTERM ? QStringLiteral("SIGTERM") : QStringLiteral("SIGINT");
}

// Progress of a job on stderr; SIGINT and SIGTERM ask it to stop.
class ConsoleProgress : public CompareObserver {
public:
    ConsoleProgress(const CliRequest& r, const char* doing)
        : progress_(r.Quiet), doing_(doing), stop_(r.Stop) {}
    void DeviceStarted(int index, int count, int device) override {
        progress_.Device(index, count, device, doing_);
    }
    void BytesDone(std::size_t done, std::size_t total) override {
        progress_.Bytes(done, total);
        // A restore finishes the device it has begun; say why it does not stop at once.
        if (finishesDevice && !stopSaid_ && stop_ && stop_->Received() != 0) {
            progress_.Done();
            Say(SignalName(stop_->Received()) +
                QStringLiteral(": stopping once this device is written and read back, so that it "
                               "is not left half-written"));
            stopSaid_ = true;
        }
    }
    void DeviceFinished() override { progress_.Done(); }
    bool StopRequested() override { return stop_ && stop_->Received() != 0; }

    bool finishesDevice = false;

private:
    Progress progress_;
    const char* doing_;
    TerminationSignals* stop_;
    bool stopSaid_ = false;
};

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
        ListSerialPorts(names);
    } catch (const SerialPortException& e) {
        Say(PortErrorText(e));
        return ExitCode::PortUnavailable;
    }
    if (names.isEmpty())
        Say(QStringLiteral("no serial ports found"));
    for (const QString& name : names)
        Out(name + QLatin1Char('\t') + SerialPort::DeviceName(name.toStdString()));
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
            const auto states = ReadDeviceStates(link->Bus());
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
            // Ctrl+C is the way out of --watch: the port is closed on the way.
            if (r.Stop->Wait(500) != 0)
                return ExitCode::Ok;
        }
    } catch (const SerialPortException& e) {
        return LineFailure(r, e);
    }
}

int Backup(const CliRequest& r) {
    // A wrong -o is refused before the line is touched.
    if (const QString problem = OutputProblem(r.File); !problem.isEmpty()) {
        Say(r.File + QStringLiteral(": ") + problem);
        return ExitCode::BadFile;
    }
    int code = ExitCode::Ok;
    auto link = OpenLink(r, &code);
    if (!link)
        return code;
    BackupRequest request;
    request.Devices = r.Devices;
    request.ReadAt = UtcNow();
    request.Port = r.Port;
    request.PortDevice = SerialPort::DeviceName(r.Port.toStdString());
    ConsoleProgress progress(r, "reading");
    const BackupOutcome backup = RunBackup(link->Bus(), request, progress);
    if (backup.End.ControllerSilent)
        return ControllerSilent(r);
    if (backup.End.Line)
        code = LineFailure(r, *backup.End.Line);
    if (backup.End.Cancelled) {
        Say(SignalName(StopSignal(r)) +
            QStringLiteral(": backup stopped; the devices read so far are kept as below"));
        code = ExitCode::Stopped;
    }

    for (const QString& note : backup.File.Notes)
        Say(note);
    const SavedBackup saved = SaveBackup(r.File, backup, r.Force);
    if (!saved.Saved) {
        Say(saved.Error);
        return ExitCode::BadFile;
    }
    if (saved.KeptExisting)
        Say(QStringLiteral("%1 holds devices this backup could not read; it is kept as it was. "
                           "The %2 device(s) read are in %3 (--force replaces the file)")
                .arg(r.File)
                .arg(backup.File.Devices.size())
                .arg(saved.Path));
    else if (!r.Quiet)
        Say(QStringLiteral("%1 device(s) written to %2")
                .arg(backup.File.Devices.size())
                .arg(saved.Path));
    if (code != ExitCode::Ok)
        return code;
    return backup.File.Notes.isEmpty() ? ExitCode::Ok : ExitCode::NotAll;
}

namespace {

// The request without progress: for observers that print results instead.
CliRequest Silenced(const CliRequest& r) {
    CliRequest quiet = r;
    quiet.Quiet = true;
    return quiet;
}

// Prints each device of a diff as soon as it is compared.
class DiffPrinter : public ConsoleProgress {
public:
    explicit DiffPrinter(const CliRequest& r) : ConsoleProgress(Silenced(r), "") {}
    bool Different = false;
    bool Unknown = false;

    void Compared(const DeviceComparison& c) override {
        const QString who = DeviceText(c.Place);
        switch (c.Check.Status) {
        case DeviceStatus::Ready:
            break;
        case DeviceStatus::Silent:
            Out(who + QStringLiteral(": ") + CheckText(c.Check));
            Unknown = true;
            return;
        default:
            Out(who + QStringLiteral(": ") + CheckText(c.Check));
            Different = true;
            return;
        }
        if (c.Differences.empty())
            Out(who + QStringLiteral(": equal"));
        for (const FieldDifference& d : c.Differences)
            Out(QStringLiteral("%1: %2: file %3, device %4")
                    .arg(who, QString::fromStdString(d.Field), QString::fromStdString(d.Expected),
                         QString::fromStdString(d.Actual)));
        Different |= !c.Differences.empty();
    }
};

} // namespace

int Diff(const CliRequest& r) {
    int code = ExitCode::Ok;
    const auto plan = LoadPlan(r, &code);
    if (!plan)
        return code;
    auto link = OpenLink(r, &code);
    if (!link)
        return code;
    DiffPrinter printer(r);
    const CompareOutcome outcome = RunCompare(link->Bus(), plan->File, plan->Places, printer);
    if (const auto failed = EndCode(r, outcome.End))
        return *failed;
    if (outcome.End.Cancelled) {
        Say(SignalName(StopSignal(r)) + QStringLiteral(": diff stopped after %1 of %2 device(s)")
                                            .arg(outcome.Devices.size())
                                            .arg(plan->Places.size()));
        return ExitCode::Stopped;
    }
    if (printer.Unknown)
        return ExitCode::LineFailed;
    return printer.Different ? ExitCode::NotAll : ExitCode::Ok;
}

int DiffFiles(const CliRequest& r) {
    QString error;
    const auto first = LoadInstallation(r.File, &error);
    const auto second = first ? LoadInstallation(r.Other, &error) : std::nullopt;
    if (!first || !second) {
        Say(error);
        return ExitCode::BadFile;
    }
    bool different = false;
    for (const FileDeviceComparison& c : CompareInstallations(*first, *second)) {
        const QString who = QStringLiteral("device %1").arg(c.Device);
        if (!c.First || !c.Second) {
            Out(who + QStringLiteral(": only in ") + (c.First ? r.File : r.Other));
            different = true;
            continue;
        }
        if (c.Differences.empty())
            Out(who + QStringLiteral(": equal"));
        for (const FieldDifference& d : c.Differences)
            Out(QStringLiteral("%1: %2: first %3, second %4")
                    .arg(who, QString::fromStdString(d.Field), QString::fromStdString(d.Expected),
                         QString::fromStdString(d.Actual)));
        different |= !c.Differences.empty();
    }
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

// "loop types, relays 1-4, 7"; withOffset names each range with where it differs.
QString RangeNames(const std::vector<RangeOutcome>& ranges, bool withOffset = false) {
    QStringList names;
    std::vector<int> relays;
    for (const RangeOutcome& o : ranges) {
        if (o.Range.Address >= mem::Relays && !withOffset) {
            relays.push_back((o.Range.Address - mem::Relays) / 8 + 1);
            continue;
        }
        names << QString::fromStdString(RangeName(o.Range.Address)) +
                     (withOffset ? QStringLiteral(" (from byte %1)").arg(o.DiffersAt) : QString());
    }
    if (!relays.empty())
        names << RelayRuns(relays);
    return names.join(QStringLiteral(", "));
}

QString RangeList(const RestoreReport& report, RangeOutcome::Status status) {
    std::vector<RangeOutcome> chosen;
    std::copy_if(report.Ranges.begin(), report.Ranges.end(), std::back_inserter(chosen),
                 [&](const RangeOutcome& o) { return o.State == status; });
    return RangeNames(chosen, status == RangeOutcome::Differs);
}

void PrintReport(const DeviceRestore& d) {
    const RestoreReport& report = d.Report;
    const QString who = DeviceText(d.Place);
    if (d.AlreadyHeld()) {
        Out(who + QStringLiteral(": confirmed, it already held this; nothing written"));
        return;
    }
    if (!d.Begun) {
        Out(who + QStringLiteral(": NOT CONFIRMED\n  not written"));
        return;
    }
    Out(who + (d.Confirmed() ? QStringLiteral(": confirmed") : QStringLiteral(": NOT CONFIRMED")));
    if (report.VariantChanged())
        Out(QStringLiteral("  variant changed from %1 to %2, as in the file")
                .arg(*report.VariantBefore)
                .arg(report.VariantAfter));
    for (auto status : {RangeOutcome::Confirmed, RangeOutcome::Differs, RangeOutcome::Unread,
                        RangeOutcome::Written, RangeOutcome::Unanswered, RangeOutcome::NotWritten})
        if (const QString list = RangeList(report, status); !list.isEmpty())
            Out(QStringLiteral("  %1: %2").arg(QString::fromLatin1(StatusText(status)), list));
    std::vector<RangeOutcome> already;
    for (const ConfigRange& range : d.Already)
        already.push_back({range});
    if (!already.empty())
        Out(QStringLiteral("  already held, not written: ") + RangeNames(already));
    if (report.RelayTime)
        Out(!report.RelayTimeSent      ? QStringLiteral("  relay time: not sent")
            : report.RelayTimeAnswered ? QStringLiteral("  relay time: sent and answered (it "
                                                        "cannot be read back)")
                                       : QStringLiteral("  relay time: sent, NOT answered"));
    if (report.LineFailed)
        Out(QStringLiteral("  the line failed while this device was written"));
}

enum class PasswordCheck { Accepted, Wrong, Interrupted };

PasswordCheck CheckPassword(const CliRequest& r) {
    const QString stored = SettingsStore::ProgramPassword();
    if (stored.isEmpty())
        return PasswordCheck::Accepted;
    std::optional<QString> given = r.Password;
    if (!r.PasswordGiven)
        given = AskPassword(QStringLiteral("Password: "), *r.Stop);
    if (!given)
        return PasswordCheck::Interrupted;
    if (*given == stored)
        return PasswordCheck::Accepted;
    Say(QStringLiteral("wrong password; nothing written"));
    return PasswordCheck::Wrong;
}

// Reads the devices to be written, with progress, and prints what writing would change on each
// as soon as it is read.
class ChangePrinter : public ConsoleProgress {
public:
    ChangePrinter(const CliRequest& r, const Installation& file)
        : ConsoleProgress(r, "reading"), file_(file) {}
    void Compared(const DeviceComparison& c) override {
        const int n = c.Place.LiveDevice;
        if (c.Check.Status != DeviceStatus::Ready) {
            Out(QStringLiteral("  device %1 now: ").arg(n) + CheckText(c.Check));
            return;
        }
        const InstalledDevice& source = *file_.Find(c.Place.FileDevice);
        if (c.Differences.empty() && !source.RelayTimeSeconds)
            Out(QStringLiteral("  device %1 already holds this").arg(n));
        for (const FieldDifference& d : c.Differences)
            Out(QStringLiteral("  device %1: %2: %3 -> %4")
                    .arg(n)
                    .arg(QString::fromStdString(d.Field), QString::fromStdString(d.Expected),
                         QString::fromStdString(d.Actual)));
        if (source.RelayTimeSeconds)
            Out(QStringLiteral("  device %1: relay time -> %2 s (it cannot be read: always sent)")
                    .arg(n)
                    .arg(*source.RelayTimeSeconds));
    }

private:
    const Installation& file_;
};

QString StopNote(const QString& copy) {
    return QStringLiteral("to finish, run the same restore again (it writes only what still "
                          "differs); to undo what was written, restore %1")
        .arg(copy);
}

} // namespace

int Restore(const CliRequest& r) {
    int code = ExitCode::Ok;
    const auto loaded = LoadPlan(r, &code);
    if (!loaded)
        return code;
    const Installation& inst = loaded->File;
    const std::vector<Placement>& placed = loaded->Places;
    if (placed.empty()) {
        Say(QStringLiteral("the file holds no device; nothing to write"));
        return ExitCode::Ok;
    }
    if (!r.DryRun) {
        switch (CheckPassword(r)) {
        case PasswordCheck::Accepted:
            break;
        case PasswordCheck::Wrong:
            return ExitCode::Refused;
        case PasswordCheck::Interrupted:
            Say(SignalName(StopSignal(r)) + QStringLiteral(": nothing written"));
            return ExitCode::Stopped;
        }
    }
    auto link = OpenLink(r, &code);
    if (!link)
        return code;

    // The plan, before anything is written.
    const RestorePlan plan = PlanRestore(link->Bus(), placed);
    if (const auto failed = EndCode(r, plan.End))
        return *failed;
    bool otherType = false;
    for (const RestoreTarget& t : plan.Targets)
        if (t.Check.Status != DeviceStatus::Ready) {
            otherType |= t.Check.Status != DeviceStatus::Absent;
            Out(DeviceText(t.Place) + QStringLiteral(": ") + CheckText(t.Check) +
                QStringLiteral("; will not be written"));
        }
    const std::vector<Placement> writable = plan.Writable();
    if (writable.empty() && !r.DryRun) {
        Say(otherType ? QStringLiteral("no device of the file can be written; nothing written")
                      : QStringLiteral("no device of the file is on the bus; nothing written"));
        return ExitCode::NotAll;
    }

    // One reading per device: what will change, the copy kept before writing, and which
    // ranges are written all come from it.
    const QString readAt = UtcNow();
    if (!writable.empty())
        Out(QStringLiteral("what will change:"));
    ChangePrinter printer(r, inst);
    const CompareOutcome read = PreviewRestore(link->Bus(), inst, plan, printer);
    if (read.End.Line) {
        LineFailure(r, *read.End.Line);
        Say(QStringLiteral("nothing written"));
        return ExitCode::LineFailed;
    }
    if (read.End.Cancelled) {
        Say(SignalName(StopSignal(r)) + QStringLiteral(": stopped while reading; nothing written"));
        return ExitCode::Stopped;
    }
    if (r.DryRun) {
        Out(QStringLiteral("dry run: nothing written"));
        return read.AllRead() ? ExitCode::Ok : ExitCode::NotAll;
    }
    if (!read.AllRead()) {
        Say(QStringLiteral("what the devices hold now could not be read whole, so no copy of it "
                           "can be kept; nothing written (--devices leaves a device out)"));
        return ExitCode::NotAll;
    }
    const bool skipped = writable.size() != placed.size();
    const auto toWrite = std::count_if(read.Devices.begin(), read.Devices.end(),
                                       [&](const auto& d) { return NeedsWriting(d, inst); });
    if (toWrite == 0) {
        Out(QStringLiteral("restore: %1 of %2 device(s) already hold this; nothing written")
                .arg(read.Devices.size())
                .arg(placed.size()));
        return skipped ? ExitCode::NotAll : ExitCode::Ok;
    }
    if (!r.Yes) {
        const Answer answer =
            AskYes(QStringLiteral("Write %1 device(s) on %2?").arg(toWrite).arg(r.Port), *r.Stop);
        if (answer == Answer::Interrupted) {
            Say(SignalName(StopSignal(r)) + QStringLiteral(": nothing written"));
            return ExitCode::Stopped;
        }
        if (answer == Answer::No) {
            Say(QStringLiteral("nothing written"));
            return ExitCode::Refused;
        }
    }

    // Every restore can be undone: what it overwrites is on disk before the first write.
    const SavedBackup copy = SaveCopyBeforeRestore(
        r.File, CopyBeforeRestore(read, inst, readAt, r.Port,
                                  SerialPort::DeviceName(r.Port.toStdString()), r.File));
    if (!copy.Saved) {
        Say(QStringLiteral("no copy of what the devices hold now can be kept: %1; nothing written")
                .arg(copy.Error));
        return ExitCode::BadFile;
    }
    Out(QStringLiteral("what the devices held before: %1 (restore it to undo)").arg(copy.Path));

    ConsoleProgress progress(r, "writing");
    progress.finishesDevice = true;
    const RestoreOutcome outcome = RunRestore(link->Bus(), inst, read, progress);
    if (outcome.End.Line)
        LineFailure(r, *outcome.End.Line);
    if (outcome.End.Cancelled)
        Say(SignalName(StopSignal(r)) + QStringLiteral(": restore stopped"));

    bool allConfirmed = true;
    for (const DeviceRestore& d : outcome.Devices) {
        PrintReport(d);
        allConfirmed &= d.Confirmed();
    }
    Out(QStringLiteral("restore: %1 of %2 device(s) confirmed")
            .arg(outcome.ConfirmedCount())
            .arg(placed.size()));
    if (!outcome.End.Whole())
        Out(StopNote(copy.Path));
    if (outcome.End.Line)
        return ExitCode::LineFailed;
    if (outcome.End.Cancelled)
        return ExitCode::Stopped;
    return allConfirmed && !skipped ? ExitCode::Ok : ExitCode::NotAll;
}
