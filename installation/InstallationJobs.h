#pragma once
// Backup, compare and restore of whole installations on an open line. Whoever runs a job (the
// command-line tool, a progress window) hears of its progress through a JobObserver, may stop it
// through the same, asks its own questions between the steps of a restore (plan, then write),
// and gets every result back as data. Nothing here prints, and a failing line ends a job with
// what it had done so far rather than with an exception.
#include "DeviceSelection.h"
#include "InstallationFile.h"
#include "bus/BusConstants.h"
#include "bus/DeviceConfig.h"
#include "bus/Transfer.h"
#include "bus/TransferJobs.h"

#include <QString>
#include <array>
#include <cstddef>
#include <optional>
#include <vector>

// Only devices of this type keep their configuration where an installation file says.
constexpr uint8_t LayoutDeviceType = 0;

// States of devices 1..30 from the controller's record (AbsentState: not on the bus); index 0
// unused.
using DeviceStates = std::array<uint8_t, velunor::MaxDevice + 1>;

// The controller's record, or nullopt when it did not come. Throws SerialPortException.
std::optional<DeviceStates> ReadDeviceStates(velunor::Transfer& bus);

// What a device was found to be.
enum class DeviceStatus {
    Ready,      // on the bus, of the type the file describes, answering (backup: read)
    Absent,     // the controller reports it not on the bus
    Silent,     // on the bus, but a request to it got no answer
    OtherType,  // of another type: left alone
    NotReached, // the job ended before it
};

struct DeviceCheck {
    int Device = 0;
    DeviceStatus Status = DeviceStatus::NotReached;
    uint8_t Type = 0; // as its record gave it, once one came
    QString Failure;  // with Silent: the request that got no answer
};

// "not on the bus", "no answer to the read of sections", "type 1, not a type 0 device; left
// alone"; empty for Ready and NotReached.
QString CheckText(const DeviceCheck& check);

struct LineFault {
    QString What;
    QString Detail; // may be empty
};

// How a job ended, beside its results per device.
struct JobEnd {
    bool ControllerSilent = false; // the controller's record did not come: nothing was done
    std::optional<LineFault> Line; // the line failed; nothing after it was done
    bool Cancelled = false;

    bool Whole() const { return !ControllerSilent && !Line && !Cancelled; }
};

// Told of a job's progress, and asked whether to go on. Every member may be left as it is.
class JobObserver {
public:
    virtual ~JobObserver() = default;
    // Device `index` of `count` (1-based) is about to be transferred; `device` is its number.
    virtual void DeviceStarted(int index, int count, int device);
    virtual void BytesDone(std::size_t done, std::size_t total);
    virtual void DeviceFinished();
    // Asked between requests. The writing of a restore asks between devices only: a device
    // begun is written and read back whole, since half a configuration that nobody checked
    // helps no one (it takes a second or two).
    virtual bool StopRequested();
};

// ---- backup ----

struct BackupRequest {
    DeviceList Devices;
    QString ReadAt; // ISO 8601 UTC with milliseconds: when the backup began
    QString Port;
    QString PortDevice;
};

struct BackupOutcome {
    Installation File;                // the devices read, and notes on the others
    std::vector<DeviceCheck> Devices; // every device asked for, ascending; Ready: read
    JobEnd End;

    // The backup stopped short of a device that is on the bus (it fell silent, the line
    // failed, the job was stopped): it may hold fewer devices than the installation has.
    bool FailedHalfWay() const;
    // Every device asked for was read.
    bool Complete() const;
};

BackupOutcome RunBackup(velunor::Transfer& bus, const BackupRequest& request,
                        JobObserver& observer);

// "" when a backup can be written to path; else why not (the folder is missing or cannot be
// written, the path is a folder or a file that cannot be replaced). Asked before the first
// request, so that a wrong -o costs no time on the line.
QString OutputProblem(const QString& path);

struct SavedBackup {
    bool Saved = false;
    QString Path;              // where it was written
    bool KeptExisting = false; // it went beside the file asked for, which was kept
    QString Error;             // when not Saved
};

// Writes the backup to path, atomically. A backup that failed half-way does not replace an
// existing installation file holding a device it lacks, unless force: it is written beside it
// as "site.partial-2026-12-13T10-20-30.json" (the time the backup began, UTC).
SavedBackup SaveBackup(const QString& path, const BackupOutcome& backup, bool force);

// ---- compare ----

struct DeviceComparison {
    Placement Place;
    DeviceCheck Check; // Ready: compared
    // The file's value first ("Expected"), the device's second; restore previews the other way.
    std::vector<velunor::FieldDifference> Differences;
    std::optional<velunor::DeviceConfig> Live; // what the device holds, once read
};

struct CompareOutcome {
    std::vector<DeviceComparison> Devices; // those reached, in the order of the placements
    JobEnd End;

    // The job ended whole and every device it was to compare was read.
    bool AllRead() const;
};

class CompareObserver : public JobObserver {
public:
    // Each device once compared (or found absent, silent, of another type).
    virtual void Compared(const DeviceComparison& result);
};

// Reads the controller's record, then each placed device's type and configuration, and
// compares it with the file's.
CompareOutcome RunCompare(velunor::Transfer& bus, const Installation& file,
                          const std::vector<Placement>& places, CompareObserver& observer);

// ---- restore ----

struct RestoreTarget {
    Placement Place;
    DeviceCheck Check; // Ready: to be written
};

struct RestorePlan {
    std::vector<RestoreTarget> Targets; // every placement, in order
    JobEnd End;

    std::vector<Placement> Writable() const;
};

// Reads the controller's record and the type of each present target; writes nothing.
RestorePlan PlanRestore(velunor::Transfer& bus, const std::vector<Placement>& places);

// Reads each writable device of the plan once, and compares it with the file: the device's
// value first, the file's second. This one reading is what a restore shows before it asks,
// what it keeps a copy of, and what decides which ranges it writes.
CompareOutcome PreviewRestore(velunor::Transfer& bus, const Installation& file,
                              const RestorePlan& plan, CompareObserver& observer);

// Whether a restore sends anything to the device read: some range differs from the file, or the
// file carries a relay time (which no reading can show).
bool NeedsWriting(const DeviceComparison& read, const Installation& file);

// What the devices a restore will write hold now, under their numbers on the bus, so that
// restoring it undoes the restore (the relay time and keys cannot be read, so it has neither).
// readAt: when the reading began; restored: the file that is being restored.
Installation CopyBeforeRestore(const CompareOutcome& read, const Installation& file,
                               const QString& readAt, const QString& port,
                               const QString& portDevice, const QString& restored);

// Writes the copy beside the file being restored, atomically, as
// "site.before-2026-12-13T10-20-30.json" (when the reading began, UTC).
SavedBackup SaveCopyBeforeRestore(const QString& restored, const Installation& copy);

struct DeviceRestore {
    Placement Place;
    bool Begun = false;                        // anything was sent to it
    std::vector<velunor::ConfigRange> Already; // held the file's bytes when read: not written
    velunor::RestoreReport Report;             // Ranges: those written

    // Read equal before, or every range written read back equal (and the relay time answered).
    bool Confirmed() const;
    // Nothing had to be sent: the device held the file's configuration when it was read.
    bool AlreadyHeld() const { return Report.Ranges.empty() && !Report.RelayTime; }
};

struct RestoreOutcome {
    // Every device read, in order; Report.Ranges lists what is to be written from the start.
    std::vector<DeviceRestore> Devices;
    JobEnd End;
    bool Refused = false; // the reading was not whole: nothing was written

    std::size_t ConfirmedCount() const;
};

// Writes, per device read, only the ranges that differ from the file (every range when the
// variant differs: a new variant may change how the device takes the rest), the variant first,
// then the relay time; then reads back every range written. Writes nothing at all unless read
// holds every device whole (AllRead): a restore that cannot keep a copy of what it overwrites
// does not overwrite.
RestoreOutcome RunRestore(velunor::Transfer& bus, const Installation& file,
                          const CompareOutcome& read, JobObserver& observer);
