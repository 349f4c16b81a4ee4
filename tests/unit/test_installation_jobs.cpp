// The backup, compare and restore jobs against the simulator's controller on an in-process line,
// in virtual time.
#include "FakeSeams.h"
#include "bus/ComPortError.h"
#include "bus/Commands.h"
#include "bus/FrameCodec.h"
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
    };
    std::vector<Request> requests;
    std::function<void(const Request&)> BeforeAnswer; // may change the controller
    int failAfter = -1; // requests that still go through before the line fails

    void Write(const Bytes& bytes) override {
        if (failAfter == 0)
            throw EComPort(EComPort::WriteFailed, 5, "the line hung up");
        if (failAfter > 0)
            --failAfter;
        std::size_t n = 0;
        Bytes frame = UnescapeBytes(bytes, &n);
        frame.resize(n);
        const Request r{ByteAt(frame, 4), frame.size() > 6 ? ByteAt(frame, 5) : uint8_t(0)};
        requests.push_back(r);
        if (BeforeAnswer)
            BeforeAnswer(r);
        if (const auto t = controller_.HandleRequest(frame))
            pending_ += t->line;
    }
    Bytes Read(std::size_t maxBytes) override {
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

private:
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
    d.memory[sim::VariantAddress] = 16;
}

// The bytes of the ranges a configuration occupies.
Bytes ConfigBytesOf(const sim::SimDevice& d) {
    Bytes out;
    for (const ConfigRange& r : ConfigRanges(1))
        out.append(reinterpret_cast<const char*>(d.memory.data()) + r.Address, r.Count);
    return out;
}

struct Bench {
    SimController controller;
    VirtualClock clock;
    SimLine line{controller};
    Transfer bus{line, clock};
};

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
    EXPECT_FALSE(out.Complete());
    EXPECT_EQ(out.File.Notes,
              QStringList({"device 2: type 1, not a type 0 device; left alone; not in this file",
                           "device 3: not on the bus; not in this file"}));

    // Through the file and back: every bit of the erased memory, loops 31 and 32 included.
    QString error;
    const auto back = ParseInstallation(InstallationJson(out.File), "site.json", &error);
    ASSERT_TRUE(back) << error.toStdString();
    ASSERT_EQ(back->Devices.size(), 2u);
    const DeviceConfig& erased = back->Devices[0].Config;
    for (uint32_t mask : erased.Sections)
        EXPECT_EQ(mask, 0xFFFFFFFFu);
    for (const RelayRecord& r : erased.Relays)
        EXPECT_EQ(r, (RelayRecord{0xFF, 0xFFFFFFFFu}));
    EXPECT_EQ(back->Devices[1].Config, out.File.Devices[1].Config);
}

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
    ASSERT_TRUE(plan.End.Whole());
    EXPECT_EQ(plan.Targets[0].Check.Status, DeviceStatus::OtherType);
    EXPECT_TRUE(plan.Writable().empty());
    const RestoreOutcome restore = RunRestore(b.bus, read.File, plan, quiet);
    EXPECT_TRUE(restore.Devices.empty());

    EXPECT_EQ(b.line.Sent(cmd::ReadConfig, 4), 0);
    EXPECT_EQ(b.line.Sent(cmd::WriteConfig, 4), 0);
    EXPECT_EQ(b.controller.Devices[4].memory, before);
}

TEST(InstallationJobs, RestoreOfAnUneditedBackupGivesBackTheBytesRead) {
    Bench site;
    Erased(site.controller, 5);
    Patterned(site.controller, 6);
    JobObserver quiet;
    const BackupOutcome read = RunBackup(site.bus, {DeviceList{}, "", "", ""}, quiet);
    ASSERT_TRUE(read.Complete());
    QString error;
    const auto file = ParseInstallation(InstallationJson(read.File), "site.json", &error);
    ASSERT_TRUE(file) << error.toStdString();

    Bench blank;
    blank.controller.Devices[5].present = blank.controller.Devices[6].present = true;
    const RestorePlan plan = PlanRestore(blank.bus, {{5, 5}, {6, 6}});
    const RestoreOutcome out = RunRestore(blank.bus, *file, plan, quiet);
    EXPECT_EQ(out.ConfirmedCount(), 2u);
    for (int n : {5, 6})
        EXPECT_EQ(ConfigBytesOf(blank.controller.Devices[n]),
                  ConfigBytesOf(site.controller.Devices[n]))
            << "device " << n;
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
        EXPECT_EQ(out.End.Line.has_value(), c.hangUp) << c.name;
        ASSERT_EQ(out.File.Devices.size(), 1u) << c.name;
        EXPECT_EQ(out.File.Devices[0].Number, 1) << c.name;
    }
}

TEST(InstallationJobs, StoppedBackupAsksNothingMoreButARestoreFinishesTheDeviceBegun) {
    Bench b;
    for (int n : {1, 2})
        Patterned(b.controller, n);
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
    const RestorePlan plan = PlanRestore(blank.bus, {{1, 1}, {2, 2}});
    StopAfter stopWriting(3);
    const RestoreOutcome out = RunRestore(blank.bus, whole.File, plan, stopWriting);
    EXPECT_TRUE(out.End.Cancelled);
    EXPECT_EQ(stopWriting.started, std::vector<int>{1});
    ASSERT_EQ(out.Devices.size(), 2u);
    EXPECT_TRUE(out.Devices[0].Report.Confirmed());
    EXPECT_FALSE(out.Devices[1].Begun);
    EXPECT_EQ(blank.line.Sent(cmd::WriteConfig, 2), 0);
}

// ---- where a backup is written ----

Installation WithDevices(std::vector<int> numbers) {
    Installation inst;
    inst.ReadAt = "2026-12-13T10:20:30.456Z";
    for (int n : numbers)
        inst.Devices.push_back({n, {}, std::nullopt});
    return inst;
}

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
        if (!c.existing.empty()) {
            ASSERT_TRUE(SaveInstallation(path, WithDevices(c.existing), nullptr));
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            before = f.readAll();
        }
        BackupOutcome backup;
        backup.File = WithDevices(c.read);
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
        if (*c.says == '\0')
            EXPECT_TRUE(problem.isEmpty()) << c.path.toStdString() << ": " << problem.toStdString();
        else
            EXPECT_TRUE(problem.contains(c.says))
                << c.path.toStdString() << ": " << problem.toStdString();
    }
}

} // namespace
