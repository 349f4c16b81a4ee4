// The backup, compare and restore jobs against the simulator's controller on an in-process line,
// in virtual time.
#include "FakeSeams.h"
#include "bus/Commands.h"
#include "bus/FrameCodec.h"
#include "bus/SerialPortException.h"
#include "installation/InstallationJobs.h"
#include "sim/SimController.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace velunor;
using velunor::sim::SimController;
using velunor::testing::VirtualClock;

namespace {

// Hands each request to the controller and its reply back on the next reads.
class SimLine : public ILine {
public:
    explicit SimLine(SimController& controller) : controller_(controller) {}

    struct Request {
        uint8_t command = 0;
        uint8_t device = 0;
        uint8_t address = 0; // of a memory read or write
    };
    std::vector<Request> requests;
    std::function<void(const Request&)> BeforeAnswer; // may change the controller
    int failAfter = -1;     // requests that still go through before the line fails
    bool failReads = false; // the line fails while an answer is awaited

    // Runs in a fixed order: the failure countdown, the record of the request, the BeforeAnswer
    // hook, and only then the controller. A hook can therefore change the controller before this
    // very request is answered, while a failAfter it sets only affects the next write.
    void Write(const Bytes& bytes) override {
        // With failAfter at 0 the write throws before anything is recorded, so the refused request
        // never shows in requests. At -1 the count never moves and the line never fails this way.
        if (failAfter == 0)
            throw SerialPortException(SerialPortException::WriteFailed, 5, "the line hung up");
        if (failAfter > 0)
            --failAfter;
        std::size_t n = 0;
        // Only the length that UnescapeBytes reports through n is kept, and the rest is dropped
        // before the fields are picked.
        Bytes frame = UnescapeBytes(bytes, &n);
        frame.resize(n);
        // Byte 4 is taken as the command, byte 5 as the device and byte 7 as the address; each is
        // read only when the frame is long enough to carry it, and is 0 otherwise.
        const Request r{ByteAt(frame, 4), frame.size() > 6 ? ByteAt(frame, 5) : uint8_t(0),
                        frame.size() > 8 ? ByteAt(frame, 7) : uint8_t(0)};
        requests.push_back(r);
        if (BeforeAnswer)
            BeforeAnswer(r);
        // A request the controller leaves unanswered adds nothing, so the next reads come back
        // empty, as from a silent line.
        if (const auto t = controller_.HandleRequest(frame))
            pending_ += t->line;
    }
    Bytes Read(std::size_t maxBytes) override {
        if (failReads)
            throw SerialPortException(SerialPortException::ReadFailed, 5, "the line hung up");
        // Replies queue in pending_ and leave in order, at most maxBytes per read, so one read can
        // carry the end of one reply and the start of the next.
        const Bytes out = pending_.substr(0, maxBytes);
        pending_.erase(0, out.size());
        return out;
    }
    // Requests of a command to a device.
    int Sent(uint8_t command, uint8_t device) const {
        return int(std::count_if(requests.begin(), requests.end(), [&](const Request& r) {
            return r.command == command && r.device == device;
        }));
    }
    // Addresses of the memory writes to a device, in order.
    std::vector<uint8_t> WrittenAt(uint8_t device) const {
        std::vector<uint8_t> out;
        for (const Request& r : requests)
            if (r.command == cmd::WriteConfig && r.device == device)
                out.push_back(r.address);
        return out;
    }

private:
    // Held by reference, so the controller must outlive the line; Bench ensures this by declaring
    // the controller first.
    SimController& controller_;
    Bytes pending_;
};

// A device whose memory is erased: every byte 0xFF but the variant (its loop count).
void Erased(SimController& c, int n) {
    auto& d = c.Devices[n];
    d.present = true;
    d.memory.fill(0xFF);
    d.memory[sim::VariantAddress] = 30;
}

// A device with a configuration of its own: every byte differs from its neighbours.
void Patterned(SimController& c, int n, uint8_t type = 0) {
    auto& d = c.Devices[n];
    d.present = true;
    d.type = type;
    for (std::size_t a = 0; a < d.memory.size(); ++a)
        d.memory[a] = static_cast<uint8_t>(a * 7 + n);
    // Written after the pattern, so every patterned device carries variant 16 whatever its number.
    d.memory[sim::VariantAddress] = 16;
}

// The bytes of the ranges a configuration occupies.
Bytes ConfigBytesOf(const sim::SimDevice& d) {
    Bytes out;
    // Only the ranges that ConfigRanges(1) lists are joined, in its order, so bytes outside them
    // never count when two devices are compared.
    for (const ConfigRange& r : ConfigRanges(1))
        out.append(reinterpret_cast<const char*>(d.memory.data()) + r.Address, r.Count);
    return out;
}

// Members are built in declaration order: the line needs the controller, and the bus needs the
// line and the clock. Moving a member above what it uses would hand it an unbuilt object.
struct Bench {
    SimController controller;
    VirtualClock clock;
    SimLine line{controller};
    Transfer bus{line, clock};
};

// Stops a job after a given number of progress reports. Each BytesDone counts one down, and from
// the report that reaches zero onward StopRequested answers true. When line is set, that report
// also records how many requests had gone out, so a test can show that none followed.
class StopAfter : public CompareObserver {
public:
    explicit StopAfter(int progressCalls) : left_(progressCalls) {}
    std::vector<int> started;
    std::size_t requestsAtStop = 0;
    SimLine* line = nullptr;

    void DeviceStarted(int, int, int device) override { started.push_back(device); }
    void BytesDone(std::size_t, std::size_t) override {
        if (--left_ == 0 && line)
            requestsAtStop = line->requests.size();
    }
    bool StopRequested() override { return left_ <= 0; }

private:
    int left_;
};

// A restore as the tool runs it: the plan, one reading of each device, then the writing.
RestoreOutcome ReadAndRestore(Bench& b, const Installation& file,
                              const std::vector<Placement>& places, JobObserver& writing) {
    CompareObserver quiet;
    const RestorePlan plan = PlanRestore(b.bus, places);
    // RunRestore works from this reading of the preview rather than reading the devices again.
    const CompareOutcome read = PreviewRestore(b.bus, file, plan, quiet);
    return RunRestore(b.bus, file, read, writing);
}

// All is turned off and the given numbers are kept in the order given.
DeviceList Only(std::vector<int> numbers) {
    DeviceList list;
    list.All = false;
    list.Numbers = std::move(numbers);
    return list;
}

// ---- which devices are touched ----

TEST(InstallationJobs, BackupReadsTypeZeroDevicesOnlyAndKeepsEveryBitRead) {
    Bench b;
    Erased(b.controller, 1);
    Patterned(b.controller, 2, 1);
    Patterned(b.controller, 4);
    JobObserver quiet;
    const BackupOutcome out =
        RunBackup(b.bus, {Only({1, 2, 3, 4}), "2026-12-13T10:20:30.000Z", "COM2", ""}, quiet);

    ASSERT_EQ(out.Devices.size(), 4u);
    const DeviceStatus expected[] = {DeviceStatus::Ready, DeviceStatus::OtherType,
                                     DeviceStatus::Absent, DeviceStatus::Ready};
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(out.Devices[i].Status, expected[i]) << "device " << out.Devices[i].Device;
    EXPECT_EQ(out.Devices[1].Type, 1);
    EXPECT_EQ(b.line.Sent(cmd::ReadConfig, 2), 0) << "a type-1 device was read";
    EXPECT_FALSE(out.FailedHalfWay());
    // Not Complete, because two of the devices asked for are not in the file, although nothing
    // failed.
    EXPECT_FALSE(out.Complete());
    EXPECT_EQ(out.File.Notes,
              QStringList({"device 2: type 1, not a type 0 device; left alone; not in this file",
                           "device 3: not on the bus; not in this file"}));

    // Through the file and back: every bit of the erased memory, loops 31 and 32 included.
    QString error;
    // The file is turned into JSON and parsed back, so the checks cover what would be written to
    // disk and not just the structure in memory.
    const auto back = ParseInstallation(InstallationJson(out.File), "site.json", &error);
    ASSERT_TRUE(back) << error.toStdString();
    ASSERT_EQ(back->Devices.size(), 2u);
    // Index 0 is device 1, the erased one, and index 1 is device 4.
    const DeviceConfig& erased = back->Devices[0].Config;
    for (uint32_t mask : erased.Sections)
        EXPECT_EQ(mask, 0xFFFFFFFFu);
    for (const RelayRecord& r : erased.Relays)
        EXPECT_EQ(r, (RelayRecord{0xFF, 0xFFFFFFFFu}));
    EXPECT_EQ(back->Devices[1].Config, out.File.Devices[1].Config);
}

// Placement {3, 4} puts the file's device 3 onto device 4 on the bus, which is of type 1. Compare,
// plan and restore must each report the other type and send the device no read or write.
TEST(InstallationJobs, CompareAndRestoreLeaveADeviceOfAnotherTypeAlone) {
    Bench b;
    Patterned(b.controller, 3);
    Patterned(b.controller, 4, 1);
    const auto before = b.controller.Devices[4].memory;
    JobObserver quiet;
    const BackupOutcome read = RunBackup(b.bus, {Only({3}), "", "", ""}, quiet);
    ASSERT_TRUE(read.Complete());
    const std::vector<Placement> onto4{{3, 4}};

    CompareObserver compareQuiet;
    const CompareOutcome diff = RunCompare(b.bus, read.File, onto4, compareQuiet);
    ASSERT_EQ(diff.Devices.size(), 1u);
    EXPECT_EQ(diff.Devices[0].Check.Status, DeviceStatus::OtherType);

    const RestorePlan plan = PlanRestore(b.bus, onto4);
    // The plan's reading is whole, so the refusal below comes from the type and not from a failed
    // reading.
    ASSERT_TRUE(plan.End.Whole());
    EXPECT_EQ(plan.Targets[0].Check.Status, DeviceStatus::OtherType);
    EXPECT_TRUE(plan.Writable().empty());
    const RestoreOutcome restore = ReadAndRestore(b, read.File, onto4, quiet);
    EXPECT_TRUE(restore.Devices.empty());

    EXPECT_EQ(b.line.Sent(cmd::ReadConfig, 4), 0);
    EXPECT_EQ(b.line.Sent(cmd::WriteConfig, 4), 0);
    EXPECT_EQ(b.controller.Devices[4].memory, before);
}

// Backup, JSON round trip, then a restore onto a second controller whose devices 5 and 6 are
// present but hold whatever the simulator starts with. Afterwards their configuration ranges must
// match the originals byte for byte.
TEST(InstallationJobs, RestoreOfAnUneditedBackupGivesBackTheBytesRead) {
    Bench site;
    Erased(site.controller, 5);
    Patterned(site.controller, 6);
    JobObserver quiet;
    // A default-constructed DeviceList; here it yields a complete backup of devices 5 and 6.
    const BackupOutcome read = RunBackup(site.bus, {DeviceList{}, "", "", ""}, quiet);
    ASSERT_TRUE(read.Complete());
    QString error;
    const auto file = ParseInstallation(InstallationJson(read.File), "site.json", &error);
    ASSERT_TRUE(file) << error.toStdString();

    Bench blank;
    blank.controller.Devices[5].present = blank.controller.Devices[6].present = true;
    const RestoreOutcome out = ReadAndRestore(blank, *file, {{5, 5}, {6, 6}}, quiet);
    EXPECT_EQ(out.ConfirmedCount(), 2u);
    for (int n : {5, 6})
        EXPECT_EQ(ConfigBytesOf(blank.controller.Devices[n]),
                  ConfigBytesOf(site.controller.Devices[n]))
            << "device " << n;
}

// ---- what a restore writes ----

TEST(InstallationJobs, RestoreWritesOnlyTheRangesThatDifferAndReadsBackOnlyThose) {
    // Address of the third relay: the records lie 8 apart from mem::Relays, so index 2 is 16 past
    // it.
    const uint8_t relay3 = uint8_t(mem::Relays + 2 * 8);
    // The address of every range that ConfigRanges(4) lists, in order. This is what a restore
    // writes when the whole configuration must go.
    const std::vector<uint8_t> every = [] {
        std::vector<uint8_t> out;
        for (const ConfigRange& r : ConfigRanges(4))
            out.push_back(r.Address);
        return out;
    }();
    // Each case edits the backup of device 4 and gives the range addresses the restore must write,
    // in order, and whether it must send the relay time.
    struct Case {
        const char* name;
        std::function<void(InstalledDevice&)> edit; // the file against what device 4 holds
        std::vector<uint8_t> written;
        bool relayTimeSent;
    } cases[] = {
        {"already holds the file", [](InstalledDevice&) {}, {}, false},
        {"one loop type",
         [](InstalledDevice& d) { d.Config.LoopTypes[6] ^= 1; },
         {mem::LoopTypesWrite},
         false},
        {"relay 3 and a section",
         [](InstalledDevice& d) {
             d.Config.Relays[2].Loops ^= 4;
             d.Config.Sections[1] = 0;
         },
         {mem::Sections, relay3},
         false},
        // A new variant may change how the device takes the rest: everything goes.
        {"variant", [](InstalledDevice& d) { d.Config.Variant = 20; }, every, false},
        // The relay time cannot be read, so a file that carries one always sends it.
        {"relay time only", [](InstalledDevice& d) { d.RelayTimeSeconds = 5; }, {}, true},
    };
    // Each case starts from a fresh bench, so requests and memory from one case never reach the
    // next.
    for (const Case& c : cases) {
        Bench b;
        Patterned(b.controller, 4);
        JobObserver quiet;
        Installation file = RunBackup(b.bus, {Only({4}), "", "", ""}, quiet).File;
        ASSERT_EQ(file.Devices.size(), 1u) << c.name;
        c.edit(file.Devices[0]);
        // Cleared so the counts below cover only the restore and not the backup that produced the
        // file.
        b.line.requests.clear();

        const RestoreOutcome out = ReadAndRestore(b, file, {{4, 4}}, quiet);
        ASSERT_EQ(out.Devices.size(), 1u) << c.name;
        const DeviceRestore& d = out.Devices[0];
        EXPECT_TRUE(d.Confirmed()) << c.name;
        EXPECT_EQ(b.line.WrittenAt(4), c.written) << c.name;
        // The ranges reported plus those already held add up to the full count of ranges, so none
        // goes unaccounted for.
        EXPECT_EQ(d.Report.Ranges.size() + d.Already.size(), every.size()) << c.name;
        // A device counts as already holding the file only when nothing was written and no relay
        // time was sent; only then is it not marked Begun.
        EXPECT_EQ(d.AlreadyHeld(), c.written.empty() && !c.relayTimeSent) << c.name;
        EXPECT_EQ(d.Begun, !d.AlreadyHeld()) << c.name;
        EXPECT_EQ(b.line.Sent(cmd::SetRelayTime, 4), c.relayTimeSent ? 1 : 0) << c.name;
        // One reading of every range, then a read-back of each range written.
        EXPECT_EQ(b.line.Sent(cmd::ReadConfig, 4), int(every.size() + c.written.size())) << c.name;
        // A fresh backup after the restore must read back exactly the edited configuration; only
        // Config is compared, so the relay time plays no part here.
        const auto after = RunBackup(b.bus, {Only({4}), "", "", ""}, quiet).File;
        ASSERT_EQ(after.Devices.size(), 1u) << c.name;
        EXPECT_EQ(after.Devices[0].Config, file.Devices[0].Config) << c.name;
    }
}

// Each case spoils the reading before the writing in its own way: a device that falls silent, a
// line that fails, or a stop. RunRestore must refuse and write to neither device.
TEST(InstallationJobs, RestoreWritesNothingUnlessEveryDeviceWasReadWhole) {
    struct Case {
        const char* name;
        std::function<void(Bench&)> duringReading;
        bool stop;
    } cases[] = {
        {"device 2 silent",
         [](Bench& b) {
             // The hook runs before each answer and is recomputed on every request, so the
             // controller is silent only for reads of device 2 and answers everything else.
             b.line.BeforeAnswer = [&b](const SimLine::Request& r) {
                 b.controller.Faults.silent = r.command == cmd::ReadConfig && r.device == 2;
             };
         },
         false},
        {"line hangs up", [](Bench& b) { b.line.failAfter = 30; }, false},
        {"stopped", [](Bench&) {}, true},
    };
    for (const Case& c : cases) {
        Bench site;
        for (int n : {1, 2})
            Patterned(site.controller, n);
        JobObserver quiet;
        const Installation file = RunBackup(site.bus, {DeviceList{}, "", "", ""}, quiet).File;
        Bench b;
        for (int n : {1, 2})
            Erased(b.controller, n);
        // The plan is made before the case arms its fault, so planning goes through and only the
        // preview's reading is spoiled.
        const RestorePlan plan = PlanRestore(b.bus, {{1, 1}, {2, 2}});
        c.duringReading(b);
        // Used only by the stopped case; it asks to stop once 25 progress reports have come in.
        StopAfter stop(25);
        CompareObserver going;
        const CompareOutcome read =
            PreviewRestore(b.bus, file, plan, c.stop ? static_cast<CompareObserver&>(stop) : going);
        EXPECT_FALSE(read.AllRead()) << c.name;
        // Whatever went wrong has passed; the writing must still not begin.
        b.line.BeforeAnswer = nullptr;
        b.line.failAfter = -1;
        b.controller.Faults.silent = false;
        const RestoreOutcome out = RunRestore(b.bus, file, read, quiet);
        EXPECT_TRUE(out.Refused) << c.name;
        EXPECT_EQ(out.ConfirmedCount(), 0u) << c.name;
        for (uint8_t n : {1, 2})
            EXPECT_EQ(b.line.Sent(cmd::WriteConfig, n), 0) << c.name << ", device " << int(n);
    }
}

// Device 7 is erased apart from one loop type, so it differs from the file and its bytes belong in
// the copy. Device 5 already matches the file, so it stays out of the copy and is written nowhere.
TEST(InstallationJobs, CopyBeforeRestoreHoldsWhatWillBeOverwrittenAndUndoesIt) {
    // The file's device 3 goes onto live device 7; device 5 already holds the file's.
    Bench site;
    Patterned(site.controller, 3);
    Patterned(site.controller, 5);
    JobObserver quiet;
    const Installation file = RunBackup(site.bus, {DeviceList{}, "", "", ""}, quiet).File;

    Bench b;
    Patterned(b.controller, 5);
    Erased(b.controller, 7);
    b.controller.Devices[7].memory[0x3E + 4] = 9; // loop 5 of type 9
    // Captured before any job touches device 7, for the undo check at the end.
    const Bytes held7 = ConfigBytesOf(b.controller.Devices[7]);
    const std::vector<Placement> places{{3, 7}, {5, 5}};
    CompareObserver reading;
    const CompareOutcome read = PreviewRestore(b.bus, file, PlanRestore(b.bus, places), reading);
    ASSERT_TRUE(read.AllRead());

    // The copy's file name comes from the timestamp given here. The name is the stem of the
    // restored file, then ".before-", then the timestamp with colons turned to dashes and the
    // fraction of a second dropped.
    const Installation copy = CopyBeforeRestore(read, file, "2026-12-13T10:20:30.456Z", "COM2",
                                                "/dev/ttyS1", "/somewhere/site.json");
    ASSERT_EQ(copy.Devices.size(), 1u) << "only what will be overwritten";
    EXPECT_EQ(copy.Devices[0].Number, 7) << "under its number on the bus";
    EXPECT_EQ(copy.Devices[0].Config, *read.Devices[0].Live);
    // The copy carries no relay time, since one cannot be read from a device.
    EXPECT_FALSE(copy.Devices[0].RelayTimeSeconds);

    QTemporaryDir dir;
    const QString restored = dir.filePath("site.json");
    const SavedBackup saved = SaveCopyBeforeRestore(restored, copy);
    ASSERT_TRUE(saved.Saved) << saved.Error.toStdString();
    EXPECT_EQ(saved.Path, dir.filePath("site.before-2026-12-13T10-20-30.json"));
    // A second save in the same second must take another name rather than overwrite the first.
    const SavedBackup again = SaveCopyBeforeRestore(restored, copy);
    EXPECT_NE(again.Path, saved.Path) << "a copy of the same second replaced the first";
    // A folder that does not exist gives an unsaved result with an error text; it does not throw.
    const SavedBackup nowhere = SaveCopyBeforeRestore(dir.filePath("gone/site.json"), copy);
    EXPECT_FALSE(nowhere.Saved);
    EXPECT_FALSE(nowhere.Error.isEmpty());

    const RestoreOutcome out = RunRestore(b.bus, file, read, quiet);
    ASSERT_EQ(out.ConfirmedCount(), 2u);
    // No write reaches device 5, which already held the file's bytes.
    EXPECT_TRUE(b.line.WrittenAt(5).empty());
    EXPECT_EQ(ConfigBytesOf(b.controller.Devices[7]), ConfigBytesOf(site.controller.Devices[3]));

    // Restoring the copy from disk gives device 7 back what it held.
    const auto undo = LoadInstallation(saved.Path, nullptr);
    ASSERT_TRUE(undo);
    EXPECT_EQ(ReadAndRestore(b, *undo, {{7, 7}}, quiet).ConfirmedCount(), 1u);
    EXPECT_EQ(ConfigBytesOf(b.controller.Devices[7]), held7);
}

// ---- failures and stops half-way ----

TEST(InstallationJobs, BackupThatFailsHalfWaySaysWhatItDidNotRead) {
    struct Case {
        const char* name;
        bool hangUp; // else the controller falls silent
        DeviceStatus second, third;
    } cases[] = {
        {"controller falls silent", false, DeviceStatus::Silent, DeviceStatus::Silent},
        {"line hangs up", true, DeviceStatus::NotReached, DeviceStatus::NotReached},
    };
    for (const Case& c : cases) {
        Bench b;
        for (int n : {1, 2, 3})
            Patterned(b.controller, n);
        // Armed by device 2's read. A silent controller leaves that read and everything after it
        // unanswered. A failAfter of 0 lets that read through and answered, but makes the line
        // throw on the next write. Either way only device 1 reaches the file.
        b.line.BeforeAnswer = [&](const SimLine::Request& r) {
            if (r.command == cmd::ReadConfig && r.device == 2) {
                if (c.hangUp)
                    b.line.failAfter = 0;
                else
                    b.controller.Faults.silent = true;
            }
        };
        JobObserver quiet;
        const BackupOutcome out = RunBackup(b.bus, {DeviceList{}, "", "", ""}, quiet);
        EXPECT_TRUE(out.FailedHalfWay()) << c.name;
        ASSERT_EQ(out.Devices.size(), 3u) << c.name;
        EXPECT_EQ(out.Devices[0].Status, DeviceStatus::Ready) << c.name;
        EXPECT_EQ(out.Devices[1].Status, c.second) << c.name;
        EXPECT_EQ(out.Devices[2].Status, c.third) << c.name;
        // Only the hang-up leaves a line fault in the outcome; a silent controller does not.
        EXPECT_EQ(out.End.Line.has_value(), c.hangUp) << c.name;
        ASSERT_EQ(out.File.Devices.size(), 1u) << c.name;
        EXPECT_EQ(out.File.Devices[0].Number, 1) << c.name;
    }
}

// The device takes the write, then the line fails while its answer is awaited.
TEST(InstallationJobs, AWriteWhoseAnswerTheLineLostIsNotReportedUnwritten) {
    Bench site;
    Patterned(site.controller, 1);
    JobObserver quiet;
    const Installation file = RunBackup(site.bus, {DeviceList{}, "", "", ""}, quiet).File;
    Bench b;
    Erased(b.controller, 1);
    CompareObserver going;
    const CompareOutcome read = PreviewRestore(b.bus, file, PlanRestore(b.bus, {{1, 1}}), going);
    const auto before = b.controller.Devices[1].memory;
    // The hook runs before HandleRequest, so the controller has applied the write by the time Read
    // throws. The flag is recomputed on every request, so it is set only while a write's answer is
    // awaited.
    b.line.BeforeAnswer = [&b](const SimLine::Request& r) {
        b.line.failReads = r.command == cmd::WriteConfig;
    };
    const RestoreOutcome out = RunRestore(b.bus, file, read, quiet);
    EXPECT_TRUE(out.End.Line.has_value());
    ASSERT_EQ(out.Devices.size(), 1u);
    ASSERT_FALSE(out.Devices[0].Report.Ranges.empty());
    EXPECT_NE(b.controller.Devices[1].memory, before) << "the device did not take the write";
    EXPECT_EQ(out.Devices[0].Report.Ranges[0].State, RangeOutcome::Unanswered);
    EXPECT_FALSE(out.Devices[0].Confirmed());
}

// A stop during a backup ends it with no further request and no device in the file. A stop during
// a restore lets the device under way finish and be confirmed, and the next device is never begun.
TEST(InstallationJobs, StoppedBackupAsksNothingMoreButARestoreFinishesTheDeviceBegun) {
    Bench b;
    for (int n : {1, 2})
        Patterned(b.controller, n);
    // Stops after the third progress report; with line set, the request count at that moment is
    // kept to show that nothing was sent afterwards.
    StopAfter stopReading(3);
    stopReading.line = &b.line;
    const BackupOutcome read = RunBackup(b.bus, {DeviceList{}, "", "", ""}, stopReading);
    EXPECT_TRUE(read.End.Cancelled);
    EXPECT_TRUE(read.FailedHalfWay());
    EXPECT_EQ(b.line.requests.size(), stopReading.requestsAtStop);
    EXPECT_TRUE(read.File.Devices.empty());

    JobObserver quiet;
    const BackupOutcome whole = RunBackup(b.bus, {DeviceList{}, "", "", ""}, quiet);
    Bench blank;
    blank.controller.Devices[1].present = blank.controller.Devices[2].present = true;
    // No line is set here, so requestsAtStop stays 0; only started and the outcome are checked.
    StopAfter stopWriting(3);
    const RestoreOutcome out = ReadAndRestore(blank, whole.File, {{1, 1}, {2, 2}}, stopWriting);
    EXPECT_TRUE(out.End.Cancelled);
    EXPECT_EQ(stopWriting.started, std::vector<int>{1});
    ASSERT_EQ(out.Devices.size(), 2u);
    EXPECT_TRUE(out.Devices[0].Confirmed());
    EXPECT_EQ(ConfigBytesOf(blank.controller.Devices[1]), ConfigBytesOf(b.controller.Devices[1]));
    EXPECT_FALSE(out.Devices[1].Begun);
    EXPECT_EQ(blank.line.Sent(cmd::WriteConfig, 2), 0);
}

// ---- where a backup is written ----

Installation WithDevices(std::vector<int> numbers) {
    // Each device gets an empty configuration and no relay time; only the numbers and ReadAt
    // matter to the saving rules below.
    Installation inst;
    inst.ReadAt = "2026-12-13T10:20:30.456Z";
    for (int n : numbers)
        inst.Devices.push_back({n, {}, std::nullopt});
    return inst;
}

// A backup replaces an existing file unless it failed, is not forced, and the existing file holds
// a device the new one lacks. In that case the existing file stays byte for byte, and the new one
// goes beside it as a partial copy.
TEST(InstallationJobs, AFailedBackupNeverReplacesAFileWithDevicesItLacks) {
    struct Case {
        const char* name;
        std::vector<int> existing; // empty: no file yet
        std::vector<int> read;
        bool failed, force, kept;
    } cases[] = {
        {"failed, fewer devices", {1, 2, 3}, {1}, true, false, true},
        {"failed, other devices", {1, 2}, {1, 3}, true, false, true},
        {"failed, but forced", {1, 2, 3}, {1}, true, true, false},
        {"failed, nothing lost", {1}, {1, 2}, true, false, false},
        {"failed, no file yet", {}, {1}, true, false, false},
        {"whole, fewer devices", {1, 2, 3}, {1}, false, false, false},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        const QString path = dir.filePath("site.json");
        QByteArray before;
        // The existing file's bytes are kept so the check below can show that a kept file was not
        // rewritten at all.
        if (!c.existing.empty()) {
            ASSERT_TRUE(SaveInstallation(path, WithDevices(c.existing), nullptr));
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            before = f.readAll();
        }
        BackupOutcome backup;
        backup.File = WithDevices(c.read);
        // A line fault in End marks the backup as failed for SaveBackup.
        if (c.failed)
            backup.End.Line = LineFault{"the line hung up", ""};
        const SavedBackup saved = SaveBackup(path, backup, c.force);
        ASSERT_TRUE(saved.Saved) << c.name << ": " << saved.Error.toStdString();
        EXPECT_EQ(saved.KeptExisting, c.kept) << c.name;
        const auto onDisk = LoadInstallation(path, nullptr);
        ASSERT_TRUE(onDisk) << c.name;
        if (c.kept) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.readAll(), before) << c.name;
            // The partial copy's name: the stem, then ".partial-", then the timestamp with colons
            // as dashes and no fraction of a second.
            EXPECT_EQ(saved.Path, dir.filePath("site.partial-2026-12-13T10-20-30.json")) << c.name;
            const auto partial = LoadInstallation(saved.Path, nullptr);
            ASSERT_TRUE(partial) << c.name;
            EXPECT_EQ(partial->Devices.size(), c.read.size()) << c.name;
        } else {
            EXPECT_EQ(saved.Path, path) << c.name;
            EXPECT_EQ(onDisk->Devices.size(), c.read.size()) << c.name;
        }
    }
}

// Two cancelled backups with fewer devices, saved in the same second, must both keep the existing
// file and land under two different names, both on disk.
TEST(InstallationJobs, PartialBackupsOfOneSecondKeepEachOther) {
    QTemporaryDir dir;
    const QString path = dir.filePath("site.json");
    ASSERT_TRUE(SaveInstallation(path, WithDevices({1, 2}), nullptr));
    BackupOutcome backup;
    backup.File = WithDevices({1});
    backup.End.Cancelled = true;
    const SavedBackup first = SaveBackup(path, backup, false);
    const SavedBackup second = SaveBackup(path, backup, false);
    EXPECT_TRUE(first.KeptExisting && second.KeptExisting);
    EXPECT_NE(first.Path, second.Path);
    EXPECT_TRUE(QFileInfo::exists(first.Path) && QFileInfo::exists(second.Path));
}

// OutputProblem judges paths alone. Writable ones, existing or new, give an empty text; a path
// under a plain file counts as having no such folder, and a folder itself is refused.
TEST(InstallationJobs, OutputThatCannotBeWrittenIsNamedBeforeAnyRequest) {
    QTemporaryDir dir;
    const QString existing = dir.filePath("site.json");
    ASSERT_TRUE(SaveInstallation(existing, WithDevices({1}), nullptr));
    struct Case {
        QString path;
        const char* says; // "" when fine
    } cases[] = {
        {dir.filePath("site.json"), ""},
        {dir.filePath("new.json"), ""},
        {dir.filePath("no-such-folder/site.json"), "no such folder"},
        {existing + "/site.json", "no such folder"},
        {dir.path(), "is a folder"},
    };
    for (const Case& c : cases) {
        const QString problem = OutputProblem(c.path);
        // An empty expectation means the path must pass; otherwise the problem text must contain
        // the expected words.
        if (*c.says == '\0')
            EXPECT_TRUE(problem.isEmpty()) << c.path.toStdString() << ": " << problem.toStdString();
        else
            EXPECT_TRUE(problem.contains(c.says))
                << c.path.toStdString() << ": " << problem.toStdString();
    }
}

} // namespace
