/*
 * Runs the command-line commands: listing ports, showing device states once or under --watch,
 * backup, comparing a file with the bus or with another file, and restore. Each bus command opens
 * a Link, which is the serial port with fixed line settings, wrapped in a TraceLine and a
 * Transfer. It then runs a job from the transfer or installation layers with a ConsoleProgress
 * observer and turns the job's end into an ExitCode. Messages and progress go to stderr through
 * Say, results to stdout through Out. SIGINT and SIGTERM reach the jobs through r.Stop, which they
 * poll.
 */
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

// Only messages go to stderr, and each one carries the tool's prefix, so stdout holds nothing but
// results that can be piped.
void Say(const QString& text) {
    std::fprintf(stderr, "velunor-cli: %s\n", qUtf8Printable(text));
}

void Out(const QString& text) {
    std::fprintf(stdout, "%s\n", qUtf8Printable(text));
    // Flushed after every line, so --watch output reaches a pipe as it happens rather than when a
    // buffer fills.
    std::fflush(stdout);
}

QString PortErrorText(const CliRequest& r, const QString& what, const QString& detail) {
    // The wording gets both the name the user gave and the system device it maps to, so a failure
    // names both.
    return r.Words->PortFailure(r.Port, SerialPort::DeviceName(r.Port.toStdString()), what, detail);
}

QString PortErrorText(const CliRequest& r, const SerialPortException& e) {
    return PortErrorText(r, QString::fromStdString(e.what()), QString::fromStdString(e.Detail()));
}

QString UtcNow() {
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

// The open port, traced when asked, and a transfer on it.
class Link {
public:
    // Throws SerialPortException when the port cannot be opened.
    Link(const QString& name, TraceFile* trace) {
        // The line settings are fixed here, and a Link has no way to change them.
        port_.Port = name.toStdString();
        port_.BaudRate = br9600;
        port_.DataBits = dbEight;
        port_.StopBits = sbTwoStopBits;
        // Open throws before the trace and the transfer exist, so a failed open leaves no
        // half-built Link behind.
        port_.Open();
        traced_ = std::make_unique<TraceLine>(port_, trace);
        // The transfer talks through the TraceLine, so with --trace every request and every
        // non-empty read is recorded.
        transfer_ = std::make_unique<Transfer>(*traced_, clock_, TransferOptions{.Log = &log_});
    }
    Transfer& Bus() { return *transfer_; }

private:
    // The members are declared port first, so they are destroyed transfer first and port last, and
    // nothing outlives the port it points at.
    SerialPort port_;
    SystemClock clock_;
    EngineLog log_;
    std::unique_ptr<TraceLine> traced_;
    std::unique_ptr<Transfer> transfer_;
};

// Opens the port or says why not (the same words the configurator uses).
std::unique_ptr<Link> OpenLink(const CliRequest& r, int* exitCode) {
    try {
        // Only SerialPortException is turned into an exit code here. Any other exception passes to
        // the caller.
        return std::make_unique<Link>(r.Port, r.Trace);
    } catch (const SerialPortException& e) {
        Say(PortErrorText(r, e));
        *exitCode = ExitCode::PortUnavailable;
        return nullptr;
    }
}

int LineFailure(const CliRequest& r, const LineFault& fault) {
    Say(PortErrorText(r, fault.What, fault.Detail));
    return ExitCode::LineFailed;
}

int LineFailure(const CliRequest& r, const SerialPortException& e) {
    Say(PortErrorText(r, e));
    return ExitCode::LineFailed;
}

int ControllerSilent(const CliRequest& r) {
    Say(r.Port + QStringLiteral(": ") + (*r.Words)(Text::ControllerSilent));
    return ExitCode::LineFailed;
}

// The job's end as an exit code, when the job did not end whole.
std::optional<int> EndCode(const CliRequest& r, const JobEnd& end) {
    // Silence is checked before a line fault, so an end that has both is reported as a silent
    // controller. A cancelled or whole end gives nullopt, and each command words a stop in its own
    // way.
    if (end.ControllerSilent)
        return ControllerSilent(r);
    if (end.Line)
        return LineFailure(r, *end.Line);
    return std::nullopt;
}

QString DeviceText(const Wording& w, const Placement& p) {
    // When a device keeps its number, one number is shown. When file device 3 is placed on live
    // device 5, both are shown.
    return p.FileDevice == p.LiveDevice
               ? w(Text::Device).arg(p.LiveDevice)
               : w(Text::DeviceFromFile).arg(p.LiveDevice).arg(p.FileDevice);
}

// How a device was found, in the tool's language.
QString CheckWords(const Wording& w, const DeviceCheck& check) {
    return w.Shared(CheckText(check));
}

int StopSignal(const CliRequest& r) {
    // Returns 0 when no TerminationSignals was given or when no signal has arrived yet.
    return r.Stop ? r.Stop->Received() : 0;
}

QString SignalName(int signal) {
    // Any value other than SIGTERM is named SIGINT, since these are the only two signals
    // TerminationSignals takes.
    return signal == SIGTERM ? QStringLiteral("SIGTERM") : QStringLiteral("SIGINT");
}

// Progress of a job on stderr; SIGINT and SIGTERM ask it to stop.
class ConsoleProgress : public CompareObserver {
public:
    // doing: the head of a device's progress line, "reading device %1 of %2 (device %3)".
    ConsoleProgress(const CliRequest& r, Text doing)
        : words_(*r.Words), progress_(r.Quiet, *r.Words), doing_(doing), stop_(r.Stop) {}
    void DeviceStarted(int index, int count, int device) override {
        progress_.Device(words_(doing_).arg(index).arg(count).arg(device));
    }
    void BytesDone(std::size_t done, std::size_t total) override {
        progress_.Bytes(done, total);
        // A restore finishes the device it has begun; say why it does not stop at once.
        if (finishesDevice && !stopSaid_ && stop_ && stop_->Received() != 0) {
            progress_.Done();
            Say(words_(Text::StoppingAfterDevice).arg(SignalName(stop_->Received())));
            stopSaid_ = true;
        }
    }
    void DeviceFinished() override { progress_.Done(); }
    // Polled by the jobs. Because Received keeps the first signal, this stays true from the first
    // signal on.
    bool StopRequested() override { return stop_ && stop_->Received() != 0; }

    bool finishesDevice = false;

protected:
    // Protected so that the printers deriving from this class use the same wording.
    const Wording& words_;

private:
    Progress progress_;
    Text doing_;
    TerminationSignals* stop_;
    bool stopSaid_ = false;
};

// The installation file and where each of its chosen devices goes.
struct FilePlan {
    Installation File;
    std::vector<Placement> Places;
};

// A file that cannot be loaded gives BadFile. A device selection or map that does not fit the
// file's devices gives Usage.
std::optional<FilePlan> LoadPlan(const CliRequest& r, int* exitCode) {
    QString error;
    auto inst = LoadInstallation(r.File, &error);
    if (!inst) {
        Say(r.Words->Shared(error));
        *exitCode = ExitCode::BadFile;
        return std::nullopt;
    }
    // Only the file's device numbers go to PlaceDevices, which matches them against r.Devices and
    // r.Map.
    std::vector<int> numbers;
    for (const InstalledDevice& d : inst->Devices)
        numbers.push_back(d.Number);
    auto placed = PlaceDevices(numbers, r.Devices, r.Map, &error);
    if (!placed) {
        Say(r.Words->Shared(error));
        *exitCode = ExitCode::Usage;
        return std::nullopt;
    }
    return FilePlan{std::move(*inst), std::move(*placed)};
}

QString StatesText(const Wording& w, const DeviceStates& states) {
    QStringList lines;
    // Devices 1 to MaxDevice are listed, and absent ones are left out. When nothing is present,
    // the output says so rather than being empty.
    for (int n = 1; n <= MaxDevice; ++n)
        if (states[n] != AbsentState)
            lines << w(Text::StateLine).arg(n, 2).arg(w.State(states[n]));
    if (lines.isEmpty())
        lines << w(Text::NoDeviceOnBus);
    return lines.join('\n');
}

// Gives one compact object per change, with the raw state number for each present device, for
// example {"device":3,"state":2}.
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

int ListPorts(const Wording& words) {
    QStringList names;
    try {
        // An empty list is still Ok. The notice about it goes to stderr, so stdout stays empty.
        ListSerialPorts(names);
    } catch (const SerialPortException& e) {
        Say(words.PortFailure({}, {}, QString::fromStdString(e.what()),
                              QString::fromStdString(e.Detail())));
        return ExitCode::PortUnavailable;
    }
    if (names.isEmpty())
        Say(words(Text::NoSerialPorts));
    for (const QString& name : names)
        Out(name + QLatin1Char('\t') + SerialPort::DeviceName(name.toStdString()));
    return ExitCode::Ok;
}

int ShowStatus(const CliRequest& r) {
    const Wording& w = *r.Words;
    int code = ExitCode::Ok;
    auto link = OpenLink(r, &code);
    if (!link)
        return code;
    try {
        // last holds the states printed most recently, so under --watch only changes are printed.
        // silentSaid stops a silent controller from being reported on every poll.
        std::optional<DeviceStates> last;
        bool silentSaid = false;
        for (;;) {
            const auto states = ReadDeviceStates(link->Bus());
            // Without --watch, one silent poll ends the command with LineFailed.
            if (!states && !r.Watch)
                return ControllerSilent(r);
            if (!states && !silentSaid) {
                Say(UtcNow() + QLatin1Char(' ') + w(Text::ControllerSilent));
                silentSaid = true;
            }
            if (states && states != last) {
                if (r.Json)
                    Out(QString::fromUtf8(
                        QJsonDocument(StatesJson(r, *states)).toJson(QJsonDocument::Compact)));
                else
                    Out((r.Watch ? UtcNow() + QLatin1Char(' ') : QString()) +
                        w(Text::ControllerOn).arg(r.Port) + QLatin1Char('\n') +
                        StatesText(w, *states));
                last = states;
                // Cleared once states arrive again, so a controller that falls silent a second
                // time is reported a second time.
                silentSaid = false;
            }
            // Under --watch, r.Stop must be set. Wait returns as soon as a signal has been taken,
            // so Ctrl+C ends the loop within one poll.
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
    const Wording& w = *r.Words;
    // A wrong -o is refused before the line is touched.
    if (const QString problem = OutputProblem(r.File); !problem.isEmpty()) {
        Say(r.File + QStringLiteral(": ") + w.Shared(problem));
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
    ConsoleProgress progress(r, Text::Reading);
    // A line fault or a stop does not skip the save below. The exit code is kept for the end, and
    // only a silent controller returns without saving.
    const BackupOutcome backup = RunBackup(link->Bus(), request, progress);
    if (backup.End.ControllerSilent)
        return ControllerSilent(r);
    if (backup.End.Line)
        code = LineFailure(r, *backup.End.Line);
    if (backup.End.Cancelled) {
        Say(w(Text::BackupStopped).arg(SignalName(StopSignal(r))));
        code = ExitCode::Stopped;
    }

    // The notes stay in English in the file; the terminal gets them in its language.
    for (const QString& note : backup.File.Notes)
        Say(w.Shared(note));
    // r.Force is passed on, and SaveBackup decides between writing to r.File and keeping the
    // existing file, which it reports through KeptExisting and Path.
    const SavedBackup saved = SaveBackup(r.File, backup, r.Force);
    if (!saved.Saved) {
        Say(w.Shared(saved.Error));
        return ExitCode::BadFile;
    }
    if (saved.KeptExisting)
        Say(w(Text::KeptExisting).arg(r.File).arg(backup.File.Devices.size()).arg(saved.Path));
    else if (!r.Quiet)
        Say(w(Text::DevicesWritten).arg(backup.File.Devices.size()).arg(saved.Path));
    // A line fault or a stop outranks NotAll. Notes in the file make even a whole run NotAll.
    if (code != ExitCode::Ok)
        return code;
    return backup.File.Notes.isEmpty() ? ExitCode::Ok : ExitCode::NotAll;
}

namespace {

// The request without progress: for observers that print results instead.
CliRequest Silenced(const CliRequest& r) {
    // Works on a copy, so the caller's request keeps its Quiet flag.
    CliRequest quiet = r;
    quiet.Quiet = true;
    return quiet;
}

// Prints each device of a diff as soon as it is compared.
class DiffPrinter : public ConsoleProgress {
public:
    explicit DiffPrinter(const CliRequest& r) : ConsoleProgress(Silenced(r), Text::Reading) {}
    bool Different = false;
    bool Unknown = false;

    // A silent device makes the outcome unknown rather than different. Any other status that is
    // not Ready counts as a difference.
    void Compared(const DeviceComparison& c) override {
        const QString who = DeviceText(words_, c.Place);
        switch (c.Check.Status) {
        case DeviceStatus::Ready:
            break;
        case DeviceStatus::Silent:
            Out(who + QStringLiteral(": ") + CheckWords(words_, c.Check));
            Unknown = true;
            return;
        default:
            Out(who + QStringLiteral(": ") + CheckWords(words_, c.Check));
            Different = true;
            return;
        }
        if (c.Differences.empty())
            Out(words_(Text::Equal).arg(who));
        for (const FieldDifference& d : c.Differences)
            Out(words_(Text::FileAndDevice)
                    .arg(who, words_.Shared(QString::fromStdString(d.Field)),
                         words_.Shared(QString::fromStdString(d.Expected)),
                         words_.Shared(QString::fromStdString(d.Actual))));
        // Uses |= so that an equal device cannot clear a difference found on an earlier one.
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
    // A silent controller or a line fault ends the command first. A stop then reports how many of
    // the placed devices were compared.
    if (const auto failed = EndCode(r, outcome.End))
        return *failed;
    if (outcome.End.Cancelled) {
        Say((*r.Words)(Text::DiffStopped)
                .arg(SignalName(StopSignal(r)))
                .arg(outcome.Devices.size())
                .arg(plan->Places.size()));
        return ExitCode::Stopped;
    }
    // Unknown outranks Different: one device that did not answer gives LineFailed even when others
    // differ.
    if (printer.Unknown)
        return ExitCode::LineFailed;
    return printer.Different ? ExitCode::NotAll : ExitCode::Ok;
}

int DiffFiles(const CliRequest& r) {
    const Wording& w = *r.Words;
    QString error;
    const auto first = LoadInstallation(r.File, &error);
    // The second file is loaded only when the first one loaded, so error keeps the first failure.
    const auto second = first ? LoadInstallation(r.Other, &error) : std::nullopt;
    if (!first || !second) {
        Say(w.Shared(error));
        return ExitCode::BadFile;
    }
    bool different = false;
    for (const FileDeviceComparison& c : CompareInstallations(*first, *second)) {
        const QString who = w(Text::Device).arg(c.Device);
        // A device found in only one of the files counts as a difference.
        if (!c.First || !c.Second) {
            Out(w(Text::OnlyIn).arg(who, c.First ? r.File : r.Other));
            different = true;
            continue;
        }
        if (c.Differences.empty())
            Out(w(Text::Equal).arg(who));
        for (const FieldDifference& d : c.Differences)
            Out(w(Text::FirstAndSecond)
                    .arg(who, w.Shared(QString::fromStdString(d.Field)),
                         w.Shared(QString::fromStdString(d.Expected)),
                         w.Shared(QString::fromStdString(d.Actual))));
        different |= !c.Differences.empty();
    }
    return different ? ExitCode::NotAll : ExitCode::Ok;
}

namespace {

// "relays 1-4, 7" for relay numbers in ascending order.
QString RelayRuns(const Wording& w, const std::vector<int>& relays) {
    // Needs the numbers in ascending order. For {1,2,3,4,7}, i=0 runs j up to 3, giving "1-4", and
    // then i=4 gives "7". A repeated number breaks the run and is listed twice.
    QStringList runs;
    for (std::size_t i = 0; i < relays.size();) {
        std::size_t j = i;
        while (j + 1 < relays.size() && relays[j + 1] == relays[j] + 1)
            ++j;
        runs << (i == j ? QString::number(relays[i])
                        : QStringLiteral("%1-%2").arg(relays[i]).arg(relays[j]));
        i = j + 1;
    }
    // The singular word is used only when there is exactly one relay.
    return w(relays.size() == 1 ? Text::Relay : Text::Relays) + runs.join(QStringLiteral(", "));
}

// "loop types, relays 1-4, 7"; withOffset names each range with where it differs.
QString RangeNames(const Wording& w, const std::vector<RangeOutcome>& ranges,
                   bool withOffset = false) {
    QStringList names;
    std::vector<int> relays;
    for (const RangeOutcome& o : ranges) {
        // Without offsets, every range at or above mem::Relays is a relay block of 8 bytes. For
        // example, address mem::Relays+16 gives relay 3. Relays are listed after the other names,
        // as runs. With offsets, each relay range is named separately along with its byte.
        if (o.Range.Address >= mem::Relays && !withOffset) {
            relays.push_back((o.Range.Address - mem::Relays) / 8 + 1);
            continue;
        }
        names << w.Shared(QString::fromStdString(RangeName(o.Range.Address))) +
                     (withOffset ? w(Text::FromByte).arg(o.DiffersAt) : QString());
    }
    if (!relays.empty())
        names << RelayRuns(w, relays);
    return names.join(QStringLiteral(", "));
}

QString RangeList(const Wording& w, const RestoreReport& report, RangeOutcome::Status status) {
    std::vector<RangeOutcome> chosen;
    std::copy_if(report.Ranges.begin(), report.Ranges.end(), std::back_inserter(chosen),
                 [&](const RangeOutcome& o) { return o.State == status; });
    // Only Differs ranges are named with the byte where they differ.
    return RangeNames(w, chosen, status == RangeOutcome::Differs);
}

void PrintReport(const Wording& w, const DeviceRestore& d) {
    const RestoreReport& report = d.Report;
    const QString who = DeviceText(w, d.Place);
    // A device that already held everything, or whose restore never began, gets one line and no
    // list of ranges.
    if (d.AlreadyHeld()) {
        Out(who + w(Text::AlreadyHeldNothingWritten));
        return;
    }
    if (!d.Begun) {
        Out(who + w(Text::NotConfirmedNotWritten));
        return;
    }
    Out(who + w(d.Confirmed() ? Text::Confirmed : Text::NotConfirmed));
    if (report.VariantChanged())
        Out(w(Text::VariantChanged).arg(*report.VariantBefore).arg(report.VariantAfter));
    // The statuses are printed in this fixed order, and a status that no range has is left out.
    for (auto status : {RangeOutcome::Confirmed, RangeOutcome::Differs, RangeOutcome::Unread,
                        RangeOutcome::Written, RangeOutcome::Unanswered, RangeOutcome::NotWritten})
        if (const QString list = RangeList(w, report, status); !list.isEmpty())
            Out(QStringLiteral("  %1: %2")
                    .arg(w.Shared(QString::fromLatin1(StatusText(status))), list));
    // d.Already holds bare ranges, so each is wrapped as a RangeOutcome to reuse RangeNames
    // without offsets.
    std::vector<RangeOutcome> already;
    for (const ConfigRange& range : d.Already)
        already.push_back({range});
    if (!already.empty())
        Out(w(Text::AlreadyHeldNotWritten) + RangeNames(w, already));
    // Gives one of three lines: not sent, sent and answered, or sent without an answer.
    if (report.RelayTime)
        Out(w(!report.RelayTimeSent      ? Text::RelayTimeNotSent
              : report.RelayTimeAnswered ? Text::RelayTimeAnswered
                                         : Text::RelayTimeNotAnswered));
    if (report.LineFailed)
        Out(w(Text::LineFailedOnDevice));
}

enum class PasswordCheck { Accepted, Wrong, Interrupted };

PasswordCheck CheckPassword(const CliRequest& r) {
    const QString stored = SettingsStore::ProgramPassword(r.Settings);
    // Without a stored password, no check is made.
    if (stored.isEmpty())
        return PasswordCheck::Accepted;
    std::optional<QString> given = r.Password;
    // A password on the command line is used as given. Otherwise the user is asked, and an empty
    // result from the prompt counts as interrupted.
    if (!r.PasswordGiven)
        given = AskPassword((*r.Words)(Text::PasswordPrompt), *r.Stop);
    if (!given)
        return PasswordCheck::Interrupted;
    if (*given == stored)
        return PasswordCheck::Accepted;
    Say((*r.Words)(Text::WrongPassword));
    return PasswordCheck::Wrong;
}

// Reads the devices to be written, with progress, and prints what writing would change on each
// as soon as it is read.
class ChangePrinter : public ConsoleProgress {
public:
    ChangePrinter(const CliRequest& r, const Installation& file)
        : ConsoleProgress(r, Text::Reading), file_(file) {}
    void Compared(const DeviceComparison& c) override {
        const int n = c.Place.LiveDevice;
        if (c.Check.Status != DeviceStatus::Ready) {
            Out(words_(Text::DeviceNow).arg(n) + CheckWords(words_, c.Check));
            return;
        }
        // Dereferenced without a check because the placement came from this same file's device
        // numbers in LoadPlan.
        const InstalledDevice& source = *file_.Find(c.Place.FileDevice);
        // A relay time in the file is always sent, so a device that has one is never reported as
        // already holding the file.
        if (c.Differences.empty() && !source.RelayTimeSeconds)
            Out(words_(Text::DeviceAlreadyHolds).arg(n));
        for (const FieldDifference& d : c.Differences)
            Out(words_(Text::Change)
                    .arg(n)
                    .arg(words_.Shared(QString::fromStdString(d.Field)),
                         words_.Shared(QString::fromStdString(d.Expected)),
                         words_.Shared(QString::fromStdString(d.Actual))));
        if (source.RelayTimeSeconds)
            Out(words_(Text::RelayTimeAlwaysSent).arg(n).arg(*source.RelayTimeSeconds));
    }

private:
    const Installation& file_;
};

} // namespace

int Restore(const CliRequest& r) {
    const Wording& w = *r.Words;
    int code = ExitCode::Ok;
    const auto loaded = LoadPlan(r, &code);
    if (!loaded)
        return code;
    const Installation& inst = loaded->File;
    const std::vector<Placement>& placed = loaded->Places;
    // No placed device is Ok, not NotAll, because there was nothing to write.
    if (placed.empty()) {
        Say(w(Text::FileHoldsNoDevice));
        return ExitCode::Ok;
    }
    // A dry run writes nothing, so no password is asked. The check happens before the port is
    // opened.
    if (!r.DryRun) {
        switch (CheckPassword(r)) {
        case PasswordCheck::Accepted:
            break;
        case PasswordCheck::Wrong:
            return ExitCode::Refused;
        case PasswordCheck::Interrupted:
            Say(SignalName(StopSignal(r)) + QStringLiteral(": ") + w(Text::NothingWritten));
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
            // Absent devices only change the wording. Any other status that is not Ready means a
            // device of another type.
            otherType |= t.Check.Status != DeviceStatus::Absent;
            Out(DeviceText(w, t.Place) + QStringLiteral(": ") + CheckWords(w, t.Check) +
                w(Text::WillNotBeWritten));
        }
    const std::vector<Placement> writable = plan.Writable();
    // A dry run goes on to the preview even when nothing can be written.
    if (writable.empty() && !r.DryRun) {
        Say(w(otherType ? Text::NoneWritable : Text::NoneOnBus));
        return ExitCode::NotAll;
    }

    // One reading per device: what will change, the copy kept before writing, and which
    // ranges are written all come from it.
    const QString readAt = UtcNow();
    if (!writable.empty())
        Out(w(Text::WhatWillChange));
    ChangePrinter printer(r, inst);
    const CompareOutcome read = PreviewRestore(link->Bus(), inst, plan, printer);
    // The line failed while reading, which is before any write, so the message can say that
    // nothing was written.
    if (read.End.Line) {
        LineFailure(r, *read.End.Line);
        Say(w(Text::NothingWritten));
        return ExitCode::LineFailed;
    }
    if (read.End.Cancelled) {
        Say(w(Text::StoppedWhileReading).arg(SignalName(StopSignal(r))));
        return ExitCode::Stopped;
    }
    if (r.DryRun) {
        Out(w(Text::DryRun));
        return read.AllRead() ? ExitCode::Ok : ExitCode::NotAll;
    }
    // Writing needs every device read whole, because both the copy kept before writing and the
    // choice of ranges come from this reading.
    if (!read.AllRead()) {
        Say(w(Text::NotReadWhole));
        return ExitCode::NotAll;
    }
    // When some placed devices were not writable, even a fully confirmed restore ends with NotAll.
    const bool skipped = writable.size() != placed.size();
    const auto toWrite = std::count_if(read.Devices.begin(), read.Devices.end(),
                                       [&](const auto& d) { return NeedsWriting(d, inst); });
    if (toWrite == 0) {
        Out(w(Text::AllAlreadyHold).arg(read.Devices.size()).arg(placed.size()));
        return skipped ? ExitCode::NotAll : ExitCode::Ok;
    }
    // --yes skips the question. A signal while asking still writes nothing.
    if (!r.Yes) {
        const Answer answer = AskYes(w(Text::WriteQuestion).arg(toWrite).arg(r.Port), w, *r.Stop);
        if (answer == Answer::Interrupted) {
            Say(SignalName(StopSignal(r)) + QStringLiteral(": ") + w(Text::NothingWritten));
            return ExitCode::Stopped;
        }
        if (answer == Answer::No) {
            Say(w(Text::NothingWritten));
            return ExitCode::Refused;
        }
    }

    // Every restore can be undone: what it overwrites is on disk before the first write.
    const SavedBackup copy = SaveCopyBeforeRestore(
        r.File, CopyBeforeRestore(read, inst, readAt, r.Port,
                                  SerialPort::DeviceName(r.Port.toStdString()), r.File));
    // Without the copy on disk, nothing is written.
    if (!copy.Saved) {
        Say(w(Text::NoCopy).arg(w.Shared(copy.Error)));
        return ExitCode::BadFile;
    }
    Out(w(Text::CopyKept).arg(copy.Path));

    ConsoleProgress progress(r, Text::Writing);
    progress.finishesDevice = true;
    // A stop lets the device already begun finish, and ConsoleProgress says so once.
    const RestoreOutcome outcome = RunRestore(link->Bus(), inst, read, progress);
    if (outcome.End.Line)
        LineFailure(r, *outcome.End.Line);
    if (outcome.End.Cancelled)
        Say(w(Text::RestoreStopped).arg(SignalName(StopSignal(r))));

    bool allConfirmed = true;
    for (const DeviceRestore& d : outcome.Devices) {
        PrintReport(w, d);
        // Uses &= so that one unconfirmed device makes the result NotAll.
        allConfirmed &= d.Confirmed();
    }
    Out(w(Text::RestoreSummary).arg(outcome.ConfirmedCount()).arg(placed.size()));
    // When the restore did not end whole, the note points to the copy that can undo it.
    if (!outcome.End.Whole())
        Out(w(Text::StopNote).arg(copy.Path));
    // A line fault outranks a stop, and both outrank NotAll.
    if (outcome.End.Line)
        return ExitCode::LineFailed;
    if (outcome.End.Cancelled)
        return ExitCode::Stopped;
    return allConfirmed && !skipped ? ExitCode::Ok : ExitCode::NotAll;
}
