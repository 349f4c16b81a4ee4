// velunor-cli against the simulator over a real pseudo-terminal: what an installer does with
// whole installations, and what lands in the simulated devices' memory.
#include "bus/qt/PollingThread.h"
#include "bus/qt/SerialPort.h"
#include "bus/qt/TraceLine.h"
#include "support/SimProcess.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <csignal>

using velunor::Bytes;
using velunor::test::FromHex;
using velunor::test::ScenarioFile;
using velunor::test::SimProcess;

namespace {

// Filled by Finish: code stays -1 when the tool did not exit normally, for example after it
// crashed or was killed, so no exit code can be taken from it.
struct CliRun {
    int code = -1;
    QString out;
    QString err;
};

// The tool under test, found under the build directory that is fixed at compile time.
const QString Cli = QStringLiteral(VELUNOR_BINARY_DIR "/cli/velunor-cli");

// The environment with only the given locale variables set: the tool speaks the language they
// give, whatever the machine running the tests uses.
QProcessEnvironment Locale(const std::map<QString, QString>& vars) {
    // Starts from the whole environment and removes all four locale variables before adding the
    // given ones. With an empty map no locale variable is set at all, which is what the "no locale
    // at all" case relies on.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"})
        env.remove(QString::fromLatin1(name));
    for (const auto& [name, value] : vars)
        env.insert(name, value);
    return env;
}

// The default environment for Start and RunCli, so the English texts the tests look for do not
// depend on the locale of the machine running them.
QProcessEnvironment English() {
    return Locale({{"LANG", "C.UTF-8"}});
}

QProcessEnvironment Russian() {
    return Locale({{"LANG", "ru_RU.UTF-8"}});
}

// Starts the tool; the caller waits.
void Start(QProcess& p, const QStringList& args, const QByteArray& input = {},
           const QProcessEnvironment& env = English()) {
    // The environment has to be set before start, because it is read only when the process is
    // launched.
    p.setProcessEnvironment(env);
    p.start(Cli, args);
    ASSERT_TRUE(p.waitForStarted(10000));
    // Closing the write channel straight after the input lets the tool see end of input after the
    // given bytes; with empty input it sees end of input at once, which the question cases treat
    // as the answer no.
    p.write(input);
    p.closeWriteChannel();
}

CliRun Finish(QProcess& p) {
    // Waits up to 180 s. If the tool is still running after that, the expectation fails and the
    // output read so far is returned.
    EXPECT_TRUE(p.waitForFinished(180000)) << "velunor-cli did not end";
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

// Starts the tool, feeds it the input and blocks until it ends. Used for every run that needs no
// action from the test while the tool is running.
CliRun RunCli(const QStringList& args, const QByteArray& input = {},
              const QProcessEnvironment& env = English()) {
    QProcess p;
    Start(p, args, input, env);
    return Finish(p);
}

// The device's memory in the ranges a configuration occupies: the variant, the loop types,
// the sections and the 16 relay records.
Bytes ConfigBytes(const Bytes& memory) {
    // Only a full 256-byte dump is cut up; any other size gives an empty result. The result is 1 +
    // 30 + 16 + 16 * 5 = 127 bytes.
    if (memory.size() != 256)
        return {};
    Bytes out = memory.substr(0x15, 1) + memory.substr(0x3E, 30) + memory.substr(0x70, 16);
    // Record r starts at 0x80 + 8 * r and only its first 5 bytes count, so record 2 is 0x90..0x94
    // and 0x85..0x87, the tail of record 0, is left out.
    for (int r = 0; r < 16; ++r)
        out += memory.substr(0x80 + 8 * r, 5);
    return out;
}

// Decodes the hex "memory" field of the simulator's dump of that device.
Bytes Memory(SimProcess& sim, int device) {
    return FromHex(sim.Dump(device).value("memory").toString());
}

// True once the simulator has logged any command-0x37 frame since it started, the frame these
// tests count as a write.
bool AnyWrites(const SimProcess& sim) {
    return !sim.Sent(0x37).empty();
}

// Waits (serving nothing: no Qt objects of ours are busy) until the log holds a frame.
bool WaitForLog(const SimProcess& sim,
                const std::function<bool(const velunor::test::LoggedFrame&)>& f) {
    // Only frames the PC sent are tested. The 60 s bound keeps a test that never sees the frame
    // from hanging.
    return velunor::test::WaitFor(
        [&] {
            for (const auto& frame : sim.Log())
                if (frame.fromPc && f(frame))
                    return true;
            return false;
        },
        60000);
}

// The lock file the port layer keeps for a port while it is open: /dev/pts/3 is LCK..pts_3.
QString LockFile(const QString& port) {
    // Only a leading /dev/ is removed, so a port elsewhere keeps every part of its path:
    // /tmp/x/tty becomes /var/lock/LCK.._tmp_x_tty.
    QString name = port;
    name.remove(QRegularExpression(QStringLiteral("^/dev/")));
    return QStringLiteral("/var/lock/LCK..") + name.replace(QLatin1Char('/'), QLatin1Char('_'));
}

const char* SignalName(int signal) {
    // Any signal other than SIGTERM is named SIGINT; only these two are ever passed in.
    return signal == SIGTERM ? "SIGTERM" : "SIGINT";
}

// Sends signal to the running tool once the simulator has heard `when`, lets it end, and says
// whether the port's lock file outlived it.
CliRun Interrupt(QProcess& cli, const SimProcess& sim, int signal,
                 const std::function<bool(const velunor::test::LoggedFrame&)>& when,
                 bool* lockLeft) {
    EXPECT_TRUE(WaitForLog(sim, when));
    // The lock file is checked after the trigger frame and before the signal, so a lock the tool
    // never made is not counted as one left behind.
    const bool locked = QFile::exists(LockFile(sim.Pty()));
    ::kill(static_cast<pid_t>(cli.processId()), signal);
    const CliRun r = Finish(cli);
    // Where the port layer keeps no lock file here, nothing can be left either.
    *lockLeft = locked && QFile::exists(LockFile(sim.Pty()));
    return r;
}

// Matches command-0x37 frames whose first data byte is the device number. Interrupt uses it to
// send the signal while that device is being written.
auto WritingDevice(int device) {
    return [device](const velunor::test::LoggedFrame& f) {
        return f.Command() == 0x37 && f.FirstData() == device;
    };
}

// Matches command-0x38 frames whose first data byte is the device number. The signal cases use it
// to stop a backup, diff or question while that device is being read.
auto ReadingDevice(int device) {
    return [device](const velunor::test::LoggedFrame& f) {
        return f.Command() == 0x38 && f.FirstData() == device;
    };
}

// Frames of a command the simulator heard for a device, from log entry `from` on.
int SentTo(const SimProcess& sim, uint8_t command, int device, std::size_t from = 0) {
    // Counts only frames from log entry `from` on, so a second run can be told apart from the one
    // before it.
    int n = 0;
    for (const auto& f : sim.Sent(command, from))
        n += f.FirstData() == device;
    return n;
}

// The demo's devices of type 0; device 9 is of type 1, and no command touches it.
const int DemoDevices[] = {1, 2, 3, 5, 7};

// Each test gets its own temporary directory, so backups, partial files and before-copies of one
// test are never seen by another.
class CliTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString Path(const QString& name) const { return dir.filePath(name); }

    // A backup of the demo installation, read over an unpaced line.
    QString DemoBackup() {
        // A simulator of its own, separate from the one the test then checks. The demo memory
        // recorded here is what later tests compare restored devices against.
        SimProcess demo;
        EXPECT_TRUE(demo.Start(ScenarioFile("demo.json"), {"--no-pace"}));
        const QString file = Path("demo-backup.json");
        const CliRun r = RunCli({"--port", demo.Pty(), "--quiet", "backup", "-o", file});
        // Exit code 1 even though every device of type 0 is saved, because device 9 is skipped
        // with a note.
        EXPECT_EQ(r.code, 1) << r.err.toStdString(); // device 9 is left alone
        EXPECT_TRUE(r.err.contains("device 9: type 1, not a type 0 device; left alone"))
            << r.err.toStdString();
        // At least one read went out, and none of them to device 9: a device of another type is
        // not even read.
        EXPECT_TRUE(demo.Sent(0x38).size() > 0);
        for (const auto& read : demo.Sent(0x38))
            EXPECT_NE(read.FirstData(), 9);
        // Kept per device so a test can compare any device it restores against the original demo
        // contents.
        for (int n : DemoDevices)
            demoMemory[n] = Memory(demo, n);
        return file;
    }
    std::map<int, Bytes> demoMemory;
};

TEST_F(CliTest, RoundTripRestoresEveryConfigurationByteAndDiffSaysEqual) {
    const QString file = DemoBackup();

    SimProcess blank;
    ASSERT_TRUE(blank.Start(ScenarioFile("demo-blank.json"), {"--no-pace"}));
    // Diff exits 1 while a difference remains and names it by device and loop; after the restore
    // the same diff must exit 0.
    const CliRun diffBefore = RunCli({"--port", blank.Pty(), "diff", file});
    EXPECT_EQ(diffBefore.code, 1) << diffBefore.out.toStdString();
    EXPECT_TRUE(diffBefore.out.contains("device 5: loop 11 type: file 2, device 0"))
        << diffBefore.out.toStdString();

    // A relay time cannot be read back, but the file may carry one to send.
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        QJsonObject root = QJsonDocument::fromJson(f.readAll()).object();
        QJsonArray devices = root["devices"].toArray();
        QJsonObject first = devices[0].toObject();
        first["relay_time"] = 5;
        devices[0] = first;
        root["devices"] = devices;
        // Truncating before the write replaces the whole file; without it, a shorter JSON text
        // would leave the old tail behind it.
        f.resize(0);
        f.write(QJsonDocument(root).toJson());
    }
    const CliRun restore = RunCli({"--port", blank.Pty(), "--quiet", "restore", file, "--yes"});
    EXPECT_EQ(restore.code, 0) << restore.out.toStdString() << restore.err.toStdString();
    EXPECT_TRUE(restore.out.contains("restore: 5 of 5 device(s) confirmed"))
        << restore.out.toStdString();

    EXPECT_TRUE(restore.out.contains("relay time: sent and answered")) << restore.out.toStdString();
    EXPECT_EQ(blank.Dump(1).value("relay_time").toInt(), 2); // 5 s
    for (int n : DemoDevices) {
        const Bytes memory = Memory(blank, n);
        EXPECT_EQ(ConfigBytes(memory), ConfigBytes(demoMemory[n])) << "device " << n;
        // Bytes of no known meaning were neither written nor needed.
        EXPECT_EQ(memory.substr(0x00, 0x15), Bytes(0x15, '\0')) << "device " << n;
        EXPECT_EQ(memory.substr(0x85, 3), Bytes(3, '\0')) << "device " << n;
    }
    // Restore is checked for device 9 as well, not only backup.
    for (const auto& w : blank.Sent(0x37))
        EXPECT_NE(w.FirstData(), 9) << "the type-1 device was written";
    const CliRun diffAfter = RunCli({"--port", blank.Pty(), "diff", file});
    EXPECT_EQ(diffAfter.code, 0) << diffAfter.out.toStdString();
    // One ": equal" line for each of the five demo devices of type 0.
    EXPECT_EQ(diffAfter.out.count(": equal"), 5) << diffAfter.out.toStdString();
}

TEST_F(CliTest, CloneOntoADeviceOfAnotherVariantRestoresTheFilesVariant) {
    const QString file = DemoBackup();
    SimProcess sim;
    ASSERT_TRUE(sim.Start(ScenarioFile("demo.json"), {"--no-pace"}));
    // The file's device 5 (30 loops) onto live device 7 (20 loops).
    const CliRun r = RunCli({"--port", sim.Pty(), "--quiet", "restore", file, "--devices", "5",
                             "--map", "5=7", "--yes"});
    // Device 5 of the file is written to live device 7 through --map. Its variant is rewritten as
    // well, so the loop count the simulator reports rises from 20 to 30.
    EXPECT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("device 7 (file device 5): confirmed")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("variant changed from 20 to 30")) << r.out.toStdString();
    EXPECT_EQ(ConfigBytes(Memory(sim, 7)), ConfigBytes(demoMemory[5]));
    EXPECT_EQ(sim.Dump(7).value("loops").toInt(), 30);
    EXPECT_EQ(Memory(sim, 5), demoMemory[5]); // the source is only read
}

TEST_F(CliTest, BadFilesAreRefusedBeforeAnythingIsWritten) {
    const QString good = DemoBackup();
    QFile in(good);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QJsonObject root = QJsonDocument::fromJson(in.readAll()).object();
    // Copies the root for each case, so each bad file carries exactly one change.
    auto withDevice = [&](int index, const char* key, const QJsonValue& v) {
        QJsonObject r = root;
        QJsonArray devices = r["devices"].toArray();
        QJsonObject d = devices[index].toObject();
        d[key] = v;
        devices[index] = d;
        r["devices"] = devices;
        return QJsonDocument(r).toJson();
    };
    struct Case {
        const char* name;
        QByteArray text;
        const char* says;
    } cases[] = {
        {"garbage.json", "{\"about\": [1,\n 2", "garbage.json:2: not JSON"},
        {"device31.json", withDevice(0, "device", 31),
         "devices[0].device: device 31 outside 1..30"},
        {"twice.json", withDevice(1, "device", 1), "devices[1].device: device 1 appears twice"},
    };
    SimProcess sim;
    ASSERT_TRUE(sim.Start(ScenarioFile("demo-blank.json"), {"--no-pace"}));
    for (const Case& c : cases) {
        QFile f(Path(c.name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.text);
        f.close();
        const CliRun r = RunCli({"--port", sim.Pty(), "restore", f.fileName(), "--yes"});
        // Every bad file gives exit code 3 and a message naming the file. The check after the loop
        // shows that none of the three caused a single write.
        EXPECT_EQ(r.code, 3) << c.name;
        EXPECT_TRUE(r.err.contains(f.fileName())) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.says)) << r.err.toStdString();
    }
    EXPECT_FALSE(AnyWrites(sim));
}

TEST_F(CliTest, AbsentOrSilentDevicesAreNotedAndTheRestIsStillWritten) {
    SimProcess sim;
    // Pacing keeps the backup slow enough that the fault lands while device 2 is being read.
    ASSERT_TRUE(sim.Start(ScenarioFile("demo.json"))); // paced: time to fall silent mid-way
    const QString file = Path("partial.json");
    QProcess cli;
    Start(cli, {"--port", sim.Pty(), "--quiet", "backup", "--devices", "1-5", "-o", file});
    // Device 4 is not on the bus; once device 2 is being read the controller falls silent.
    ASSERT_TRUE(
        WaitForLog(sim, [](const auto& f) { return f.Command() == 0x38 && f.FirstData() == 2; }));
    // From then on the controller stays silent, so devices 2, 3 and 5 are noted as not answering,
    // while device 4 is noted as not on the bus.
    EXPECT_EQ(sim.Control("fault silent on"), "ok");
    const CliRun r = Finish(cli);
    EXPECT_EQ(r.code, 1) << r.err.toStdString();

    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QJsonObject root = QJsonDocument::fromJson(f.readAll()).object();
    const QJsonArray devices = root["devices"].toArray();
    const QString notes =
        QString::fromUtf8(QJsonDocument(root["about"].toObject()["notes"].toArray()).toJson());
    // Only device 1 was read before the fault, so the file holds it alone and the notes explain
    // the rest.
    ASSERT_EQ(devices.size(), 1) << notes.toStdString();
    EXPECT_EQ(devices[0].toObject()["device"].toInt(), 1);
    for (const char* note : {"device 2: no answer", "device 3: no answer",
                             "device 4: not on the bus", "device 5: no answer"})
        EXPECT_TRUE(notes.contains(note)) << note << "\n" << notes.toStdString();
    EXPECT_TRUE(r.err.contains("device 4: not on the bus")) << r.err.toStdString();
}

TEST_F(CliTest, HangUpMidRestoreClaimsNothingThatWasNotReadBack) {
    const QString file = DemoBackup();
    SimProcess blank;
    const QString link = blank.FilePath("tty");
    // The port is reached through a link, so the "hangup" control acts on a line the tool opened
    // by that name.
    ASSERT_TRUE(blank.Start(ScenarioFile("demo-blank.json"), {"--link", link}));
    QProcess cli;
    Start(cli, {"--port", link, "--quiet", "restore", file, "--yes"});
    // Pull the cable while device 2 is being written.
    ASSERT_TRUE(
        WaitForLog(blank, [](const auto& f) { return f.Command() == 0x37 && f.FirstData() == 2; }));
    EXPECT_EQ(blank.Control("hangup"), "ok");
    const CliRun r = Finish(cli);
    // Exit code 5 after a hangup. Device 7 was never reached, so it is reported as not written.
    EXPECT_EQ(r.code, 5) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("hung up")) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("device 2: NOT CONFIRMED")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("device 7: NOT CONFIRMED\n  not written")) << r.out.toStdString();
    // Whatever is called confirmed is in the device's memory.
    for (int n : DemoDevices)
        if (r.out.contains(QStringLiteral("device %1: confirmed").arg(n))) {
            EXPECT_EQ(ConfigBytes(Memory(blank, n)), ConfigBytes(demoMemory[n])) << n;
        }
}

TEST_F(CliTest, RestoreAsksForTheStoredPasswordAndBeforeWriting) {
    const QString file = DemoBackup();
    const QString settings = Path("settings.ini");
    {
        QFile ini(settings);
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        // The stored password is "secret"; the "Secret" case below shows the comparison is
        // case-sensitive.
        ini.write("[General]\nPassword=secret\n");
    }
    SimProcess sim;
    ASSERT_TRUE(sim.Start(ScenarioFile("demo-blank.json"), {"--no-pace"}));
    const QStringList restore{"--settings", settings, "--port",    sim.Pty(), "--quiet",
                              "restore",    file,     "--devices", "1"};

    // A wrong password from the option, a wrong one typed on stdin, and the right one followed by
    // "n" to the question all give exit code 6, and none of them writes.
    EXPECT_EQ(RunCli(restore + QStringList{"--yes", "--password", "Secret"}).code, 6);
    EXPECT_EQ(RunCli(restore + QStringList{"--yes"}, "wrong\n").code, 6);
    EXPECT_EQ(RunCli(restore, "secret\nn\n").code, 6); // the question answered no
    EXPECT_FALSE(AnyWrites(sim));

    // Reading commands need no password.
    EXPECT_EQ(RunCli({"--settings", settings, "--port", sim.Pty(), "status"}).code, 0);
    // Typed on stdin: the password, then "y" to the question.
    const CliRun r = RunCli(restore, "secret\ny\n");
    EXPECT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_EQ(ConfigBytes(Memory(sim, 1)), ConfigBytes(demoMemory[1]));
}

TEST_F(CliTest, PortHeldElsewhereOrMissingGetsItsOwnExitCode) {
    SimProcess sim;
    const QString link = sim.FilePath("tty");
    ASSERT_TRUE(sim.Start(ScenarioFile("demo.json"), {"--no-pace", "--link", link}));
    // The port is opened in this process through the same port layer as the tool, so the tool
    // finds it busy.
    SerialPort held;
    held.Port = link.toStdString();
    held.Open();
    const CliRun busy = RunCli({"--port", link, "status"});
    EXPECT_EQ(busy.code, 4);
    EXPECT_TRUE(busy.err.contains("in use by another program")) << busy.err.toStdString();
    // Closed before the missing-port case, so that case fails only because the path does not
    // exist.
    held.Close();

    const CliRun missing = RunCli({"--port", dir.filePath("no-such-port"), "status"});
    EXPECT_EQ(missing.code, 4);
    EXPECT_TRUE(missing.err.contains("no such port")) << missing.err.toStdString();

    // One line each, with the system's number and words, in the tool's language.
    const struct {
        QProcessEnvironment env;
        const char* says;
    } languages[] = {
        {English(), "no such port; Unable to open com port (system error 2: "},
        {Russian(), "нет такого порта; не удалось открыть порт (системная ошибка 2: "}};
    for (const auto& language : languages) {
        const CliRun r =
            RunCli({"--port", dir.filePath("no-such-port"), "status"}, {}, language.env);
        EXPECT_EQ(r.code, 4);
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(language.says))) << r.err.toStdString();
        // The system error text must be on the same single line on stderr, with no second line of
        // detail.
        EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
        EXPECT_FALSE(r.err.contains("win error code")) << r.err.toStdString();
    }
}

TEST_F(CliTest, MessagesFollowTheLocaleAndStatesSayWhatTheLampShows) {
    const QString file = DemoBackup();
    SimProcess sim;
    ASSERT_TRUE(sim.Start(ScenarioFile("demo.json"), {"--no-pace"}));
    SimProcess blank;
    ASSERT_TRUE(blank.Start(ScenarioFile("demo-blank.json"), {"--no-pace"}));
    const QStringList status{"--port", sim.Pty(), "status"};
    const QStringList diff{"--port", blank.Pty(), "diff", file};
    // Device 5 in state 7, a string shared by several cases so that which language wins can be
    // seen from one line.
    const char* englishState = "  device  5: state 7: red flash every 2 s";
    const char* russianState = "  прибор  5: состояние 7: красная вспышка раз в 2 с";
    struct Case {
        const char* name;
        std::map<QString, QString> locale;
        QStringList args;
        int code;
        std::vector<const char*> says;
    } cases[] = {
        {"C",
         {{"LANG", "C"}},
         status,
         0,
         {"controller on ", englishState, "  device  1: state 1: green, steady"}},
        {"ru",
         {{"LANG", "ru_RU.UTF-8"}},
         status,
         0,
         {"контроллер на ", russianState, "  прибор  1: состояние 1: зелёный, горит постоянно",
          "  прибор  7: состояние 3: красная вспышка, через секунду зелёная, раз в 2 с"}},
        {"LC_ALL over LANG", {{"LC_ALL", "C"}, {"LANG", "ru_RU.UTF-8"}}, status, 0, {englishState}},
        {"LC_MESSAGES over LANG",
         {{"LC_MESSAGES", "ru_RU.UTF-8"}, {"LANG", "C"}},
         status,
         0,
         {russianState}},
        {"no locale at all", {}, status, 0, {englishState}},
        {"ru diff",
         {{"LANG", "ru_RU.UTF-8"}},
         diff,
         1,
         {"прибор 5: тип ШС 11: в файле 2, в приборе 0"}},
        {"ru help",
         {{"LANG", "ru_RU.UTF-8"}},
         {"--help"},
         0,
         {"velunor-cli — программа командной строки конфигуратора", "Коды выхода:", "restore FILE",
          "--dry-run"}},
        {"C help",
         {{"LANG", "C"}},
         {"--help"},
         0,
         {"Reads, compares and restores the configurations", "Exit codes:"}},
        {"ru mistake",
         {{"LANG", "ru_RU.UTF-8"}},
         {"frobnicate"},
         2,
         {"velunor-cli: неизвестная команда «frobnicate»"}},
        {"ru file",
         {{"LANG", "ru_RU.UTF-8"}},
         {"--port", blank.Pty(), "diff", dir.filePath("none.json")},
         3,
         {"none.json: "}},
    };
    for (const Case& c : cases) {
        const CliRun r = RunCli(c.args, {}, Locale(c.locale));
        EXPECT_EQ(r.code, c.code) << c.name << "\n" << r.err.toStdString();
        for (const char* text : c.says)
            EXPECT_TRUE((r.out + r.err).contains(QString::fromUtf8(text)))
                << c.name << ": " << text << "\n"
                << r.out.toStdString() << r.err.toStdString();
        // Nothing English is left where Russian was asked for.
        const bool russian = !c.locale.count("LC_ALL") && c.locale.count("LANG") &&
                             c.locale.at("LANG").startsWith("ru");
        if (russian) {
            EXPECT_FALSE((r.out + r.err)
                             .contains(QRegularExpression("\\b(device|state|controller|file)\\b")))
                << c.name << "\n"
                << r.out.toStdString() << r.err.toStdString();
        }
    }

    // What programs read stays as it is.
    const CliRun json = RunCli(status + QStringList{"--json"}, {}, Russian());
    ASSERT_EQ(json.code, 0) << json.err.toStdString();
    const QJsonObject o = QJsonDocument::fromJson(json.out.toUtf8()).object();
    ASSERT_TRUE(o["devices"].isArray()) << json.out.toStdString();
    // The devices come in the order 1, 2, 3, 5, 7, 9, so index 3 is device 5, the one whose state
    // 7 the text cases show.
    EXPECT_EQ(o["devices"].toArray()[3].toObject()["state"].toInt(), 7);
    EXPECT_FALSE(json.out.contains(QRegularExpression("[а-яА-Я]"))) << json.out.toStdString();
}

TEST_F(CliTest, TheQuestionBeforeWritingTakesYesAndNoInEitherLanguageAndAsksAgain) {
    const QString file = DemoBackup();
    struct Case {
        const char* typed;
        bool russian;
        bool writes;
        int asked;
    } cases[] = {
        {"y\n", false, true, 1},
        {"YES\n", false, true, 1},
        {"д\n", true, true, 1},
        {" Да \n", true, true, 1},
        {"н\n", false, false, 1}, // a Russian answer under an English locale
        {"No\n", true, false, 1}, // ... and the other way round
        {"n\n", false, false, 1},
        {"НЕТ\n", true, false, 1},
        {"\n", false, false, 1}, // Enter: the default, no
        {"", true, false, 1},    // end of input: no
        {"maybe\nyes\n", false, true, 2},
        {"da\nд\n", true, true, 2}, // a transliteration is not understood
        {"может быть\nнет\n", true, false, 2},
        {"ok\n", false, false, 2}, // not understood, then the input ends
    };
    // A fresh blank simulator for each case, so AnyWrites reflects only that case's answer.
    for (const Case& c : cases) {
        SimProcess sim;
        ASSERT_TRUE(sim.Start(ScenarioFile("demo-blank.json"), {"--no-pace"}));
        const CliRun r = RunCli({"--port", sim.Pty(), "--quiet", "restore", file, "--devices", "1"},
                                QByteArray(c.typed), c.russian ? Russian() : English());
        const QString question =
            c.russian ? QString::fromUtf8("Записать приборы на %1 (1 шт.)? [д/Н]").arg(sim.Pty())
                      : QStringLiteral("Write 1 device(s) on %1? [y/N]").arg(sim.Pty());
        // Asked once per reading of the answer: an answer that is not understood asks again.
        // "please answer" therefore appears one time fewer than the question.
        EXPECT_EQ(r.err.count(question), c.asked) << c.typed << "\n" << r.err.toStdString();
        EXPECT_EQ(r.err.count(c.russian ? QString::fromUtf8("ответьте «д» или «н»")
                                        : QStringLiteral("please answer y or n")),
                  c.asked - 1)
            << c.typed;
        EXPECT_EQ(r.code, c.writes ? 0 : 6) << c.typed << "\n" << r.err.toStdString();
        EXPECT_EQ(AnyWrites(sim), c.writes) << c.typed;
        if (c.writes) {
            EXPECT_EQ(ConfigBytes(Memory(sim, 1)), ConfigBytes(demoMemory[1])) << c.typed;
        }
        if (c.russian) {
            EXPECT_FALSE((r.out + r.err)
                             .contains(QRegularExpression("\\b(device|written|confirmed|file)\\b")))
                << r.out.toStdString() << r.err.toStdString();
        }
    }
}

TEST_F(CliTest, StatusAsJsonAndTheTraceOfEveryReadAndWrite) {
    SimProcess sim;
    ASSERT_TRUE(sim.Start(ScenarioFile("demo.json")));
    const QString trace = Path("trace.jsonl");
    const CliRun r = RunCli({"--port", sim.Pty(), "--trace", trace, "status", "--json"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const QJsonObject status = QJsonDocument::fromJson(r.out.toUtf8()).object();
    QList<int> present;
    for (const QJsonValue& d : status["devices"].toArray())
        present << d.toObject()["device"].toInt();
    EXPECT_EQ(present, (QList<int>{1, 2, 3, 5, 7, 9}));

    QFile f(trace);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // pc counts trace lines sent by the PC; ctrlFrames counts every frame on the controller's
    // lines, since one such line may carry several frames.
    int pc = 0, ctrlFrames = 0;
    Bytes fromCtrl;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        ASSERT_FALSE(o.isEmpty()) << line.toStdString();
        EXPECT_TRUE(QDateTime::fromString(o["utc"].toString(), Qt::ISODateWithMs).isValid());
        EXPECT_TRUE(o["utc"].toString().endsWith('Z'));
        EXPECT_TRUE(o["ms"].isDouble());
        const QString dir = o["dir"].toString();
        // Every frame on either side must have been decoded as ok.
        for (const QJsonValue& frame : o["frames"].toArray())
            EXPECT_TRUE(frame.toObject()["ok"].toBool()) << line.toStdString();
        if (dir == "pc") {
            ++pc;
            EXPECT_EQ(o["frames"].toArray().size(), 1);
        } else {
            ASSERT_EQ(dir, "ctrl");
            // The controller's raw bytes from all its trace lines, joined in order, to compare
            // with what the simulator logged as sent.
            fromCtrl += FromHex(o["raw"].toString());
            ctrlFrames += o["frames"].toArray().size();
        }
    }
    // A state request, its acknowledgement and what the controller said, byte for byte.
    EXPECT_GE(pc, 2);
    // Each frame from the PC got exactly one frame in reply, and the joined bytes match the
    // simulator's log byte for byte.
    EXPECT_EQ(ctrlFrames, pc);
    Bytes simSent;
    for (const auto& frame : sim.Log())
        if (!frame.fromPc)
            simSent += frame.raw;
    EXPECT_EQ(fromCtrl, simSent);
}

TEST_F(CliTest, PacedSimulatorActsOnARequestOnlyAfterItsLineTime) {
    const QString file = DemoBackup();
    SimProcess sim;
    // Paced, unlike most tests, so line time is actually spent.
    ASSERT_TRUE(sim.Start(ScenarioFile("demo-blank.json")));
    const QString trace = Path("paced.jsonl");
    const CliRun r = RunCli({"--port", sim.Pty(), "--quiet", "--trace", trace, "restore", file,
                             "--devices", "2", "--yes"});
    ASSERT_EQ(r.code, 0) << r.out.toStdString();

    // When the tool wrote the loop types (39 bytes on the line, 44.7 ms at 9600 baud) ...
    QFile f(trace);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    Bytes written;
    QDateTime wroteAt;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        const Bytes raw = FromHex(o["raw"].toString());
        // The first frame from the PC longer than 7 bytes whose byte 4 is 0x37 and byte 7 is 0x3E:
        // the loop-types write named above. The length check keeps both indexes inside the frame.
        if (o["dir"] == "pc" && raw.size() > 7 && uint8_t(raw[4]) == 0x37 && raw[7] == 0x3E) {
            written = raw;
            wroteAt = QDateTime::fromString(o["utc"].toString(), Qt::ISODateWithMs);
            break;
        }
    }
    ASSERT_FALSE(written.empty());
    // ... and when the simulator took it as arrived: not before the line could carry it.
    QFile logFile(sim.FilePath("frames.log"));
    ASSERT_TRUE(logFile.open(QIODevice::ReadOnly));
    QDateTime arrivedAt;
    for (const QByteArray& line : logFile.readAll().split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        // The simulator's log entry is found by the same raw bytes, so both times refer to one
        // frame.
        if (o["dir"] == "pc" && FromHex(o["raw"].toString()) == written) {
            arrivedAt = QDateTime::fromString(o["utc"].toString(), Qt::ISODateWithMs);
            break;
        }
    }
    ASSERT_TRUE(arrivedAt.isValid());
    // 39 bytes × 11 bits × 1000 / 9600 = 44.6875, which integer division makes 44 ms.
    const qint64 lineMs = qint64(written.size()) * 11 * 1000 / 9600;
    EXPECT_GE(wroteAt.msecsTo(arrivedAt), lineMs - 2); // both times are whole milliseconds
}

TEST_F(CliTest, StatusWatchShowsEachChange) {
    SimProcess sim;
    ASSERT_TRUE(sim.Start(ScenarioFile("one-device.json"), {"--no-pace"}));
    QProcess cli;
    Start(cli, {"--port", sim.Pty(), "status", "--watch", "--json"});
    // Returns -1 for a line in which device 7 is missing, so such a line shows up as a wrong value
    // in seen.
    auto stateOf7 = [](const QByteArray& line) {
        for (const QJsonValue& d : QJsonDocument::fromJson(line).object()["devices"].toArray())
            if (d.toObject()["device"].toInt() == 7)
                return d.toObject()["state"].toInt();
        return -1;
    };
    QList<int> seen;
    auto readLines = [&] {
        // Reads only whole lines. A half-written line stays in the buffer until its end arrives.
        while (cli.canReadLine())
            seen << stateOf7(cli.readLine());
    };
    ASSERT_TRUE(velunor::test::WaitFor([&] {
        cli.waitForReadyRead(50);
        readLines();
        return !seen.isEmpty();
    }));
    // Changing the state in the simulator must produce exactly one more line; a line printed with
    // no change would make seen longer than [1, 8].
    EXPECT_EQ(sim.Control("state 7 8"), "ok");
    EXPECT_TRUE(velunor::test::WaitFor([&] {
        cli.waitForReadyRead(50);
        readLines();
        return seen.size() >= 2;
    }));
    // The watch never ends by itself, so the test kills it.
    cli.kill();
    cli.waitForFinished(5000);
    EXPECT_EQ(seen, (QList<int>{1, 8})); // one line a change, none while nothing changed
}

TEST_F(CliTest, ConfiguratorsPollingThreadWritesTheTraceWhenAsked) {
    SimProcess sim;
    ASSERT_TRUE(sim.Start(ScenarioFile("demo.json"), {"--no-pace"}));
    const QString trace = Path("configurator.jsonl");
    QString error;
    TraceFile traceFile;
    ASSERT_TRUE(traceFile.Open(trace, &error)) << error.toStdString();
    velunor::SerialPortSettings settings;
    settings.Port = sim.Pty().toStdString();
    // Two stop bits are set on the settings given to the thread.
    settings.StopBits = velunor::sbTwoStopBits;
    {
        velunor::Session session;
        PollingThread thread(settings, session.DeviceStateTable, session.SectionMasks, &traceFile);
        // The trace is only read after the thread has stopped and the session has gone at the end
        // of the block.
        EXPECT_TRUE(velunor::test::WaitFor([&] { return sim.Sent(0x3F).size() >= 1; }));
        EXPECT_TRUE(thread.StopAndWait(5000));
    }
    QFile f(trace);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    // The trace has to hold this exact frame entry from the PC, and at least one line from the
    // controller.
    EXPECT_TRUE(text.contains("\"frames\":[{\"frame\":\"AA 05 01 00 00 2A\",\"ok\":true}]"))
        << text.left(400).toStdString();
    EXPECT_TRUE(text.contains("\"dir\":\"ctrl\""));
}

TEST_F(CliTest, DevicesOfAnotherTypeAreLeftAloneByEveryCommand) {
    const QString file = DemoBackup();
    SimProcess sim;
    ASSERT_TRUE(sim.Start(ScenarioFile("demo.json"), {"--no-pace"}));
    // Taken before the commands run, so the final check shows that none of the three changed
    // device 9.
    const Bytes before = Memory(sim, 9);
    struct Case {
        QStringList args;
        const char* says;
    } cases[] = {
        {{"backup", "--devices", "9", "-o", Path("nine.json")},
         "device 9: type 1, not a type 0 device; left alone; not in this file"},
        {{"diff", file, "--devices", "3", "--map", "3=9"},
         "device 9 (file device 3): type 1, not a type 0 device; left alone"},
        {{"restore", file, "--devices", "3", "--map", "3=9", "--yes"},
         "device 9 (file device 3): type 1, not a type 0 device; left alone; will not be "
         "written"},
    };
    for (const Case& c : cases) {
        // All three commands exit 1 because of the skipped device, and each names it in its own
        // wording.
        const CliRun r = RunCli(QStringList{"--port", sim.Pty(), "--quiet"} + c.args);
        EXPECT_EQ(r.code, 1) << c.args.join(' ').toStdString();
        EXPECT_TRUE((r.out + r.err).contains(c.says)) << r.out.toStdString() << r.err.toStdString();
    }
    for (uint8_t command : {0x37, 0x38})
        for (const auto& f : sim.Sent(command))
            EXPECT_NE(f.FirstData(), 9) << "command " << int(command);
    EXPECT_EQ(Memory(sim, 9), before);
}

TEST_F(CliTest, BackupOfAnErasedMemoryKeepsEveryBitAndRestoresItByteForByte) {
    // Every configuration byte 0xFF, as a memory that was never written has it.
    const QString scenario = Path("erased.json");
    {
        QFile f(scenario);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // 0x100 - 0x16 = 234 bytes of "FF ", from 0x16 up to 0xFF; trimming removes the last
        // space.
        const QString ff = QString("FF ").repeated(0x100 - 0x16).trimmed();
        f.write(QStringLiteral(R"({"devices": [{"number": 4, "type": 0, "loops": 30,
                                "memory": {"0x16": "%1"}}]})")
                    .arg(ff)
                    .toUtf8());
    }
    SimProcess site;
    ASSERT_TRUE(site.Start(scenario, {"--no-pace"}));
    const QString file = Path("erased-backup.json");
    const CliRun backup = RunCli({"--port", site.Pty(), "--quiet", "backup", "-o", file});
    EXPECT_EQ(backup.code, 0) << backup.err.toStdString();
    // An erased memory is read as it is: no error and no note on stderr.
    EXPECT_TRUE(backup.err.isEmpty()) << backup.err.toStdString();
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().contains("28, 29, 30, 31, 32]"));

    SimProcess blank;
    ASSERT_TRUE(blank.Start(ScenarioFile("demo-blank.json"), {"--no-pace"}));
    // Device 4 of the erased site is restored onto blank device 5 through --map, and the two must
    // match in every configuration byte.
    const CliRun restore = RunCli({"--port", blank.Pty(), "--quiet", "restore", file, "--devices",
                                   "4", "--map", "4=5", "--yes"});
    EXPECT_EQ(restore.code, 0) << restore.out.toStdString() << restore.err.toStdString();
    EXPECT_EQ(ConfigBytes(Memory(blank, 5)), ConfigBytes(Memory(site, 4)));
}

TEST_F(CliTest, OutputThatCannotBeWrittenIsRefusedBeforeTheFirstRequest) {
    SimProcess sim;
    ASSERT_TRUE(sim.Start(ScenarioFile("demo.json"), {"--no-pace"}));
    const char* cases[][2] = {
        {"no-such-folder/site.json", "no such folder"},
        {".", "is a folder"},
    };
    for (const auto& c : cases) {
        const QString out = Path(c[0]);
        const CliRun r = RunCli({"--port", sim.Pty(), "backup", "-o", out});
        EXPECT_EQ(r.code, 3) << c[0];
        EXPECT_TRUE(r.err.contains(out + ": " + c[1])) << r.err.toStdString();
    }
    // An empty frame log shows that both outputs were refused before anything went out on the
    // line.
    EXPECT_TRUE(sim.Log().empty());
}

TEST_F(CliTest, BackupThatFailsHalfWayKeepsALargerFileAndSavesBesideIt) {
    const QString file = DemoBackup();
    QByteArray before;
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        before = f.readAll();
    }
    struct Case {
        // Sent once the log shows a read of device 2, so only device 1 has been read by then.
        const char* fault; // control command while device 2 is read
        bool force;
        int code;
    } cases[] = {
        {"fault silent on", false, 1},
        {"hangup", false, 5},
        {"hangup", true, 5},
    };
    for (const Case& c : cases) {
        SimProcess sim;
        const QString link = sim.FilePath("tty");
        // Paced so the fault arrives in the middle of the backup; the link lets "hangup" act on
        // the port the tool opened.
        ASSERT_TRUE(sim.Start(ScenarioFile("demo.json"), {"--link", link})); // paced
        QProcess cli;
        QStringList args{"--port", link, "--quiet", "backup", "-o", file};
        if (c.force)
            args << "--force";
        Start(cli, args);
        ASSERT_TRUE(WaitForLog(
            sim, [](const auto& f) { return f.Command() == 0x38 && f.FirstData() == 2; }));
        EXPECT_EQ(sim.Control(c.fault), "ok");
        const CliRun r = Finish(cli);
        EXPECT_EQ(r.code, c.code) << c.fault << "\n" << r.err.toStdString();

        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QJsonObject now = QJsonDocument::fromJson(f.readAll()).object();
        const QStringList partials = QDir(dir.path()).entryList({"demo-backup.partial-*.json"});
        // With --force the smaller result replaces the file and leaves only device 1 in it.
        if (c.force) {
            EXPECT_EQ(now["devices"].toArray().size(), 1) << c.fault;
            continue;
        }
        // Without --force the earlier, larger backup stays unchanged; what was read goes to a
        // partial file beside it, whose path the tool prints.
        EXPECT_EQ(QJsonDocument(now).toJson(), QJsonDocument::fromJson(before).toJson())
            << c.fault << ": the larger file was replaced";
        ASSERT_FALSE(partials.isEmpty()) << c.fault;
        const QString partial = dir.filePath(partials.last());
        EXPECT_TRUE(r.err.contains("it is kept as it was")) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(partial)) << r.err.toStdString();
        QFile p(partial);
        ASSERT_TRUE(p.open(QIODevice::ReadOnly));
        const QJsonArray read = QJsonDocument::fromJson(p.readAll()).object()["devices"].toArray();
        ASSERT_EQ(read.size(), 1) << c.fault;
        EXPECT_EQ(read[0].toObject()["device"].toInt(), 1);
        // Removed so the next case finds no partial file left from this one and has to produce its
        // own.
        QFile::remove(partial);
    }
}

// One case per signal, so that the two long restores run side by side.
class InterruptedRestoreTest : public CliTest, public ::testing::WithParamInterface<int> {};

TEST_P(InterruptedRestoreTest, FinishesTheDeviceBegunThenSaysHowToFinishOrUndo) {
    const QString file = DemoBackup();
    const int signal = GetParam();
    SimProcess blank;
    // Paced so there is time to send the signal while device 2 is being written.
    ASSERT_TRUE(blank.Start(ScenarioFile("demo-blank.json"))); // paced: time to interrupt
    std::map<int, Bytes> before;
    for (int n : DemoDevices)
        before[n] = Memory(blank, n);
    QProcess cli;
    Start(cli, {"--port", blank.Pty(), "restore", file, "--yes"});
    bool lockLeft = true;
    const CliRun r = Interrupt(cli, blank, signal, WritingDevice(2), &lockLeft);
    const std::string said = r.out.toStdString() + r.err.toStdString();
    // Exit code 7 for a stopped run, with the port's lock file gone.
    EXPECT_EQ(r.code, 7) << SignalName(signal) << "\n" << said;
    EXPECT_FALSE(lockLeft) << SignalName(signal);
    EXPECT_TRUE(r.err.contains(QString(SignalName(signal)) + ": restore stopped")) << said;
    // Device 2 was begun: it is written whole and read back, not left half-new.
    EXPECT_TRUE(r.out.contains("device 2: confirmed")) << said;
    EXPECT_EQ(ConfigBytes(Memory(blank, 2)), ConfigBytes(demoMemory[2]));
    EXPECT_TRUE(r.out.contains("device 7: NOT CONFIRMED\n  not written")) << said;
    EXPECT_EQ(Memory(blank, 7), before[7]);
    // Devices 1 and 2 are confirmed: 1 before the signal, 2 because it was already begun. Devices
    // 3, 5 and 7 are left as they were.
    EXPECT_TRUE(r.out.contains("restore: 2 of 5 device(s) confirmed")) << said;
    const QRegularExpressionMatch copy =
        QRegularExpression("restore (\\S+demo-backup\\.before-[0-9T-]+\\.json)").match(r.out);
    ASSERT_TRUE(copy.hasMatch()) << said;
    EXPECT_TRUE(r.out.contains("run the same restore again")) << said;
    // Only the SIGINT case goes on to the rerun and the undo; SIGTERM stops here, so the two cases
    // do not repeat the same long work.
    if (signal == SIGTERM)
        return;

    // The same restore again writes only what still differs ...
    const std::size_t from = blank.LogSize();
    const CliRun again = RunCli({"--port", blank.Pty(), "--quiet", "restore", file, "--yes"});
    EXPECT_EQ(again.code, 0) << again.out.toStdString() << again.err.toStdString();
    EXPECT_TRUE(again.out.contains("device 2: confirmed, it already held this"))
        << again.out.toStdString();
    for (int n : {1, 2})
        EXPECT_EQ(SentTo(blank, 0x37, n, from), 0) << "device " << n << " written again";
    for (int n : DemoDevices)
        EXPECT_EQ(ConfigBytes(Memory(blank, n)), ConfigBytes(demoMemory[n])) << n;
    // ... and the copy of the first run undoes both.
    const CliRun undo =
        RunCli({"--port", blank.Pty(), "--quiet", "restore", copy.captured(1), "--yes"});
    EXPECT_EQ(undo.code, 0) << undo.out.toStdString() << undo.err.toStdString();
    for (int n : DemoDevices)
        EXPECT_EQ(ConfigBytes(Memory(blank, n)), ConfigBytes(before[n])) << n;
}

// The test names come from SignalName, so the cases appear as SIGINT and SIGTERM.
INSTANTIATE_TEST_SUITE_P(Signals, InterruptedRestoreTest, ::testing::Values(SIGINT, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(SignalName(info.param));
                         });

TEST_F(CliTest, BackupDiffAndTheQuestionStopCleanlyOnASignal) {
    const QString file = DemoBackup();
    struct Case {
        const char* name;
        QStringList args;
        int signal;
        std::function<bool(const velunor::test::LoggedFrame&)> when;
        int code;
        const char* says;
    } cases[] = {
        {"backup",
         {"backup", "-o", Path("stopped.json")},
         SIGINT,
         ReadingDevice(2),
         7,
         "SIGINT: backup stopped"},
        {"diff",
         {"diff", file},
         SIGTERM,
         ReadingDevice(2),
         7,
         "SIGTERM: diff stopped after 1 of 5"},
        // Asked before writing, with nobody answering: the last reading is of device 7.
        {"question", {"restore", file}, SIGINT, ReadingDevice(7), 7, "SIGINT: nothing written"},
        {"status --watch",
         {"status", "--watch"},
         SIGINT,
         [](const auto& f) { return f.Command() == 0x3F; },
         0,
         ""},
    };
    for (const Case& c : cases) {
        SimProcess sim;
        ASSERT_TRUE(sim.Start(ScenarioFile("demo-blank.json"))); // paced
        QProcess cli;
        cli.setProcessEnvironment(English());
        cli.start(Cli, QStringList{"--port", sim.Pty(), "--quiet"} + c.args);
        ASSERT_TRUE(cli.waitForStarted(10000));
        bool lockLeft = true;
        // Only the question case waits for the prompt as well, so that the signal arrives while
        // the tool waits for an answer.
        if (std::string(c.name) == "question") {
            // The signal comes while the tool waits for an answer that is never typed.
            ASSERT_TRUE(WaitForLog(sim, c.when));
            cli.setReadChannel(QProcess::StandardError);
            ASSERT_TRUE(velunor::test::WaitFor(
                [&] {
                    cli.waitForReadyRead(50);
                    // Peek leaves the bytes unread, so Finish still returns the whole of stderr.
                    return cli.peek(1 << 16).contains("[y/N]");
                },
                60000));
        }
        const CliRun r = Interrupt(cli, sim, c.signal, c.when, &lockLeft);
        EXPECT_EQ(r.code, c.code) << c.name << "\n" << r.out.toStdString() << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.says)) << c.name << "\n" << r.err.toStdString();
        EXPECT_FALSE(lockLeft) << c.name;
        EXPECT_FALSE(AnyWrites(sim)) << c.name;
    }
    // The stopped backup kept what it had read.
    const auto partial = QJsonDocument::fromJson([&] {
                             QFile f(Path("stopped.json"));
                             return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
                         }())
                             .object();
    ASSERT_EQ(partial["devices"].toArray().size(), 1);
    EXPECT_TRUE(partial["about"].toObject()["notes"].toArray().contains("the backup was stopped"));
}

TEST_F(CliTest, RestoreWritesOnlyWhatDiffersAndKeepsACopyOfWhatItOverwrites) {
    const QString file = DemoBackup();
    SimProcess sim;
    ASSERT_TRUE(sim.Start(ScenarioFile("demo.json"), {"--no-pace"}));
    const QStringList restore{"--port", sim.Pty(), "--quiet", "restore", file};

    // A site that already matches: one reading, no write, nothing to undo.
    const CliRun same = RunCli(restore + QStringList{"--yes"});
    EXPECT_EQ(same.code, 0) << same.out.toStdString() << same.err.toStdString();
    EXPECT_TRUE(same.out.contains("restore: 5 of 5 device(s) already hold this; nothing written"))
        << same.out.toStdString();
    EXPECT_FALSE(AnyWrites(sim));
    for (int n : DemoDevices)
        EXPECT_EQ(SentTo(sim, 0x38, n), 19) << "device " << n << ": one reading of each range";
    EXPECT_TRUE(QDir(dir.path()).entryList({"*.before-*"}).isEmpty());

    // One loop of device 3 changed in the file.
    int was = -1;
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        QJsonObject root = QJsonDocument::fromJson(f.readAll()).object();
        QJsonArray devices = root["devices"].toArray();
        QJsonObject third = devices[2].toObject();
        ASSERT_EQ(third["device"].toInt(), 3);
        QJsonObject types = third["loop_types"].toObject();
        was = types["02"].toInt();
        // Switches between 3 and 4 so the new value always differs from the old one, whatever the
        // backup held.
        types["02"] = was == 3 ? 4 : 3;
        third["loop_types"] = types;
        devices[2] = third;
        root["devices"] = devices;
        f.resize(0);
        f.write(QJsonDocument(root).toJson());
    }
    const int now = was == 3 ? 4 : 3;
    const std::size_t from = sim.LogSize();
    const CliRun one = RunCli(restore, "y\n");
    EXPECT_EQ(one.code, 0) << one.out.toStdString() << one.err.toStdString();
    // The question lists what changes, and counts the devices that change.
    EXPECT_TRUE(
        one.out.contains(QStringLiteral("device 3: loop 2 type: %1 -> %2").arg(was).arg(now)))
        << one.out.toStdString();
    EXPECT_EQ(one.out.count(" -> "), 1) << one.out.toStdString();
    EXPECT_TRUE(one.err.contains("Write 1 device(s) on")) << one.err.toStdString();
    const auto writes = sim.Sent(0x37, from);
    // Exactly one write, to device 3, and its third data byte is 0x3E. In memory, loop 2 sits one
    // byte past 0x3E.
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].FirstData(), 3);
    EXPECT_EQ(uint8_t(writes[0].Data().at(2)), 0x3E); // the loop types, nothing else
    EXPECT_EQ(uint8_t(Memory(sim, 3).at(0x3E + 1)), now);

    // The before-copy holds only the device that was changed, with its old value, and its path is
    // printed.
    const QStringList copies = QDir(dir.path()).entryList({"demo-backup.before-*.json"});
    ASSERT_EQ(copies.size(), 1);
    EXPECT_TRUE(one.out.contains(dir.filePath(copies[0]))) << one.out.toStdString();
    QFile c(dir.filePath(copies[0]));
    ASSERT_TRUE(c.open(QIODevice::ReadOnly));
    const QJsonArray held = QJsonDocument::fromJson(c.readAll()).object()["devices"].toArray();
    ASSERT_EQ(held.size(), 1);
    EXPECT_EQ(held[0].toObject()["device"].toInt(), 3);
    EXPECT_EQ(held[0].toObject()["loop_types"].toObject()["02"].toInt(), was);
}

TEST_F(CliTest, RestoreThatCannotKeepItsCopyWritesNothing) {
    const QString file = DemoBackup();
    SimProcess sim;
    ASSERT_TRUE(sim.Start(ScenarioFile("demo-blank.json"), {"--no-pace"}));
    struct Case {
        const char* name;
        const char* fault; // control line before the restore, or ""
        bool fileThroughStdin;
        int code;
        const char* says;
    } cases[] = {
        // Every device's relay 3 cannot be read: what they hold is not known whole.
        {"a range does not answer", "fault drop-read 0x90", false, 1, "could not be read whole"},
        // The file read through /proc/self/fd/0: nothing can be created beside it, even by root.
        {"the copy cannot be written", "", true, 3,
         "no copy of what the devices hold now can be kept"},
    };
    for (const Case& c : cases) {
        // The second case needs no fault, so its field is empty.
        if (*c.fault) {
            EXPECT_EQ(sim.Control(c.fault), "ok") << c.name;
        }
        QProcess cli;
        if (c.fileThroughStdin)
            cli.setStandardInputFile(file);
        cli.setProcessEnvironment(English());
        cli.start(Cli, {"--port", sim.Pty(), "--quiet", "restore",
                        c.fileThroughStdin ? "/proc/self/fd/0" : file, "--yes"});
        ASSERT_TRUE(cli.waitForStarted(10000));
        const CliRun r = Finish(cli);
        EXPECT_EQ(r.code, c.code) << c.name << "\n" << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.says)) << c.name << "\n" << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("nothing written")) << c.name;
        EXPECT_FALSE(AnyWrites(sim)) << c.name;
        // Cleared after each case so the next one starts without the relay fault.
        EXPECT_EQ(sim.Control("fault clear"), "ok");
    }
}

TEST(CliCommandLine, HelpVersionAndMistakesNeedNoPortOrDisplay) {
    QProcessEnvironment env = English();
    // Without DISPLAY and QT_QPA_PLATFORM, all these runs have to work without any display.
    env.remove("DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    struct Case {
        QStringList args;
        int code;
        const char* says;
    } cases[] = {
        {{"--help"}, 0, "restore FILE"},
        {{"--version"}, 0, "velunor-cli 1.0"},
        {{}, 2, "a command is needed"},
        {{"frobnicate"}, 2, "unknown command"},
        {{"diff"}, 2, "diff needs one installation file"},
        {{"--port", "/dev/null", "backup"}, 2, "backup needs -o FILE"},
        {{"--port", "/dev/null", "backup", "--devices", "0", "-o", "x"}, 2, "--devices"},
        {{"--port", "/dev/null", "restore", "f", "--map", "5=7", "--map", "6=7"}, 2, "--map"},
    };
    for (const Case& c : cases) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(Cli, c.args);
        // Every case must end within 10 s without a simulator; /dev/null only satisfies the need
        // for a port.
        ASSERT_TRUE(p.waitForFinished(10000));
        const QString all = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
        EXPECT_EQ(p.exitCode(), c.code) << c.args.join(' ').toStdString();
        EXPECT_TRUE(all.contains(c.says)) << all.toStdString();
    }
}

} // namespace
