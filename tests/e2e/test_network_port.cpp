// Ports named tcp://HOST:PORT: the port layer against a listener of the test's own, then the
// configurator and velunor-cli through the simulator's own TCP port and through ser2net bridging
// the simulator's pseudo-terminal, as a serial device server does on site.
#include "ConfigurationFixture.h"
#include "app/ErrorWindow.h"
#include "bus/SerialPortException.h"
#include "bus/qt/NetworkPort.h"
#include "bus/qt/PollingThread.h"
#include "bus/qt/SerialPort.h"
#include "support/PortSteps.h"
#include "support/Ser2netProcess.h"

#include <QLabel>
#include <QSignalSpy>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace velunor::test;
using velunor::Bytes;
using velunor::SerialPortException;

namespace {

// The far end of a network port: a listener on 127.0.0.1 and the one connection it accepted.
class TcpPeer {
public:
    // Binding to port 0 lets the kernel choose a free port, and getsockname reads back which one
    // it chose. If any of bind, listen or getsockname fails, port_ stays 0, and
    // NetworkPortTest::SetUp refuses to run on that.
    explicit TcpPeer(int backlog = 4) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = Loopback(0);
        socklen_t size = sizeof a;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::listen(listener_, backlog) == 0 &&
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size) == 0)
            port_ = ntohs(a.sin_port);
    }
    // The accepted connection is closed before the listener. Drop and StopListening each do
    // nothing on a descriptor that is already -1.
    ~TcpPeer() {
        Drop();
        StopListening();
    }
    std::string Name() const { return LocalTcpName(port_).toStdString(); }
    int Port() const { return port_; }

    // Waits at most 5 s for a connection to be pending. A port that never connects then fails the
    // caller's assertion instead of blocking accept for ever. A time-out or a poll error returns
    // false.
    bool Accept() {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0)
            return false;
        peer_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        return peer_ >= 0;
    }
    // MSG_NOSIGNAL makes a send on a connection the port already closed return an error instead of
    // raising SIGPIPE, which would end the whole test process.
    void Send(const Bytes& b) {
        ASSERT_EQ(::send(peer_, b.data(), b.size(), MSG_NOSIGNAL), ssize_t(b.size()));
    }
    // Polls 10 ms at a time for at most 200 rounds, about 2 s, and returns whatever has arrived by
    // then. The result may be shorter than n. It may also be longer, since each recv takes up to
    // 512 bytes; with n = 256 and all 256 bytes in one segment, a single round is enough.
    Bytes Receive(std::size_t n) {
        Bytes out;
        for (int i = 0; i < 200 && out.size() < n; ++i) {
            pollfd p{peer_, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0)
                continue;
            char buf[512];
            const ssize_t got = ::recv(peer_, buf, sizeof buf, 0);
            if (got > 0)
                out.append(buf, std::size_t(got));
        }
        return out;
    }
    // Ends the connection: in order (FIN), or at once with a reset (RST).
    void Drop(bool reset = false) {
        if (peer_ < 0)
            return;
        if (reset) {
            // Linger on with a time of zero makes close discard unsent data and send RST instead
            // of the orderly FIN.
            const linger now{1, 0};
            ::setsockopt(peer_, SOL_SOCKET, SO_LINGER, &now, sizeof now);
        }
        ::close(peer_);
        // Marking the connection as gone lets a second Drop, and the destructor, pass over it.
        peer_ = -1;
    }
    void StopListening() {
        if (listener_ >= 0)
            ::close(listener_);
        listener_ = -1;
    }
    int Listener() const { return listener_; }

private:
    int listener_ = -1;
    int peer_ = -1;
    int port_ = 0;
};

// A server whose queue of connections is full: the system drops further requests, so a
// connection is never answered, neither accepted nor refused.
class SilentServer {
public:
    // A backlog of 0 and three connects that are never accepted fill the listener's queue. The
    // sockets are non-blocking, so each connect returns at once. The 100 ms pause gives the kernel
    // time to queue them before a test connects.
    SilentServer() : listener_(0) {
        for (int i = 0; i < 3; ++i) {
            queued_.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
            const sockaddr_in a = Loopback(listener_.Port());
            ::connect(queued_.back(), reinterpret_cast<const sockaddr*>(&a), sizeof a);
        }
        QThread::msleep(100);
    }
    ~SilentServer() {
        for (int fd : queued_)
            ::close(fd);
    }
    std::string Name() const { return listener_.Name(); }

private:
    // Accept is never called on this peer, so nothing ever leaves its queue.
    TcpPeer listener_;
    std::vector<int> queued_;
};

// The error's words after the port's name, checked to be on one line.
std::string Words(const SerialPortException& e, const std::string& name) {
    const std::string& detail = e.Detail();
    EXPECT_EQ(detail.find('\n'), std::string::npos) << detail;
    EXPECT_EQ(detail.rfind(name + ": ", 0), 0u) << detail;
    return detail.size() > name.size() + 2 ? detail.substr(name.size() + 2) : std::string();
}

} // namespace

TEST(NetworkPortNames, ParseIntoHostAndPortOrSayWhatIsWrong) {
    const struct {
        const char* name;
        const char* host; // nullptr: refused
        const char* service;
        const char* why;
    } cases[] = {
        {"tcp://127.0.0.1:4001", "127.0.0.1", "4001", nullptr},
        {" TCP://Server.Local:2000 ", "Server.Local", "2000", nullptr},
        {"tcp://[::1]:4001", "::1", "4001", nullptr},
        {"tcp://box:65535/", "box", "65535", nullptr},
        {"tcp://box", nullptr, nullptr, "the port number is missing"},
        {"tcp://:4001", nullptr, nullptr, "the host is missing"},
        {"tcp://box:0", nullptr, nullptr, "1..65535"},
        {"tcp://box:65536", nullptr, nullptr, "1..65535"},
        {"tcp://box:40x1", nullptr, nullptr, "1..65535"},
        {"tcp://box:", nullptr, nullptr, "1..65535"},
        {"tcp://::1:4001", nullptr, nullptr, "in brackets"},
        {"tcp://[::1]4001", nullptr, nullptr, "[ADDRESS]:PORT"},
        {"/dev/ttyS1", nullptr, nullptr, "not a network port"},
    };
    // A case with a null host must be refused, and its why must appear as a substring of the
    // reason Parse gives. Every other case must parse into exactly the given host and service.
    for (const auto& c : cases) {
        std::string why;
        const auto ep = NetworkPort::Parse(c.name, &why);
        if (!c.host) {
            EXPECT_FALSE(ep) << c.name;
            EXPECT_NE(why.find(c.why), std::string::npos) << c.name << ": " << why;
            continue;
        }
        // Asserting here keeps a failed parse from dereferencing an empty endpoint below.
        ASSERT_TRUE(ep) << c.name << ": " << why;
        EXPECT_EQ(ep->host, c.host) << c.name;
        EXPECT_EQ(ep->service, c.service) << c.name;
    }
}

// Network names pass through DeviceName only trimmed, while COM names are mapped to Linux devices;
// COM2 becomes /dev/ttyS1.
TEST(NetworkPortNames, StandForThemselvesBesideTheSerialNames) {
    EXPECT_EQ(SerialPort::DeviceName("tcp://10.0.0.5:4001").toStdString(), "tcp://10.0.0.5:4001");
    EXPECT_EQ(SerialPort::DeviceName(" tcp://box:1 ").toStdString(), "tcp://box:1");
    EXPECT_EQ(SerialPort::DeviceName("COM2").toStdString(), "/dev/ttyS1");
    EXPECT_FALSE(NetworkPort::IsNetworkName("/dev/pts/3"));
    EXPECT_FALSE(NetworkPort::IsNetworkName("tcp:/box:1"));
    EXPECT_TRUE(NetworkPort::IsNetworkName("tcp://"));
}

// peer is declared before port, so the listener exists before Open connects. Open can return as
// soon as the connection is queued, and Accept then takes it.
class NetworkPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A port of 0 means the peer's constructor could not bind or listen.
        ASSERT_NE(peer.Port(), 0);
        port.Port = peer.Name();
        // A setting that only a serial line uses is set before Open. The tests then expect the
        // network port to open and work regardless.
        port.StopBits = velunor::sbTwoStopBits;
        port.Open();
        ASSERT_TRUE(peer.Accept());
    }
    TcpPeer peer;
    SerialPort port;
};

TEST_F(NetworkPortTest, EveryByteValueCrossesBothWaysAndAnEmptyReadIsNoFailure) {
    EXPECT_TRUE(port.Connected());
    // Reading with nothing sent returns empty bytes rather than throwing.
    EXPECT_EQ(port.Read(1024), Bytes());

    Bytes all;
    // All values from 0 to 255, including 0x00 and 0xFF, must cross unchanged in both directions.
    for (int b = 0; b < 256; ++b)
        all.push_back(char(b));
    EXPECT_EQ(port.Write(all.data(), int(all.size())), 256);
    EXPECT_EQ(peer.Receive(all.size()), all);

    peer.Send(all);
    EXPECT_EQ(ReadUntil(port, all.size()), all);
    // A read takes at most what it is asked for; the rest waits for the next.
    peer.Send(velunor::MakeBytes({0x00, 0xAA, 0x05}));
    EXPECT_EQ(ReadUntil(port, 2), velunor::MakeBytes({0x00, 0xAA}));
    EXPECT_EQ(ReadUntil(port, 1), velunor::MakeBytes({0x05}));

    port.Close();
    EXPECT_FALSE(port.Connected());
    port.Close(); // closing twice does nothing
}

// A server that ends the connection is a line that hung up: what came before it is read first,
// then every read and write fails with the system's words, and the port opens again once the
// server takes connections again.
TEST_F(NetworkPortTest, DroppedConnectionFailsAfterTheBytesBeforeItAndReopens) {
    // An orderly close is reported in the port's own words. A reset is reported in the system's
    // text for ECONNRESET.
    const struct {
        bool reset;
        std::string words;
    } cases[] = {
        {false, "the server closed the connection"},
        {true, std::strerror(ECONNRESET)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reset ? "reset" : "closed");
        peer.Send(velunor::MakeBytes({0xAA, 0x05}));
        ASSERT_EQ(ReadUntil(port, 2), velunor::MakeBytes({0xAA, 0x05}));
        // Only the orderly case sends a byte just before closing, to show that bytes sent before
        // the end are still read. A reset may discard data that is not yet delivered.
        if (!c.reset)
            peer.Send(velunor::MakeBytes({0x11}));
        peer.Drop(c.reset);
        if (!c.reset) {
            EXPECT_EQ(ReadUntil(port, 1), velunor::MakeBytes({0x11}));
        }

        std::optional<SerialPortException> read;
        // Retries a read every 5 ms, about 1 s at most, until the end of the connection shows as a
        // failure.
        for (int i = 0; i < 200 && !read; ++i) {
            read = Failure([&] { port.Read(1024); });
            QThread::msleep(5);
        }
        ASSERT_TRUE(read) << "a dropped connection never failed a read";
        EXPECT_EQ(read->Code(), SerialPortException::ReadFailed);
        EXPECT_EQ(Words(*read, peer.Name()), c.words);
        // Both cases carry ECONNRESET as the system error, even the orderly close, whose words
        // differ.
        EXPECT_EQ(read->SystemError(), ECONNRESET);

        // The kernel may take one write after the end; a later one fails.
        std::optional<SerialPortException> write;
        for (int i = 0; i < 20 && !write; ++i) {
            write = Failure([&] { port.Write("\xAA\x05\x01\x00\x00", 5); });
            QThread::msleep(5);
        }
        ASSERT_TRUE(write) << "writes kept going to a dropped connection";
        EXPECT_EQ(write->Code(), SerialPortException::WriteFailed);
        // The write's words are whatever the system gives for its own error number.
        EXPECT_EQ(Words(*write, peer.Name()), std::strerror(write->SystemError()));

        // The peer still listens, so Close and then Open make a new connection. The write that
        // follows proves the new link carries data.
        port.Close();
        port.Open();
        ASSERT_TRUE(peer.Accept());
        ASSERT_EQ(port.Write("\x01", 1), 1);
        EXPECT_EQ(peer.Receive(1), velunor::MakeBytes({0x01}));
    }
}

TEST(NetworkPortOpen, RefusedUnknownTimedOutAndMalformedSayWhyInTheSystemsWords) {
    // A name whose port was bound and then released now refuses connections.
    TcpPeer gone;
    const std::string refused = gone.Name();
    gone.StopListening();

    SerialPort port;
    port.Port = refused;
    auto e = Failure([&] { port.Open(); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->Code(), SerialPortException::OpenFailed);
    EXPECT_EQ(e->SystemError(), ECONNREFUSED);
    EXPECT_EQ(Words(*e, refused), std::strerror(ECONNREFUSED));
    EXPECT_FALSE(port.Connected());

    // A name the resolver cannot find, whatever it answers on this machine (no such name, or
    // no name service at all): its own words for its own number.
    port.Port = "tcp://no-such-host.invalid:4001";
    e = Failure([&] { port.Open(); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->Code(), SerialPortException::OpenFailed);
    // Resolver failures are numbered in getaddrinfo's own scheme, so their text comes from
    // gai_strerror and not strerror.
    EXPECT_EQ(Words(*e, port.Port), gai_strerror(e->SystemError()));

    // A name without a port is refused before any connect, with EINVAL.
    port.Port = "tcp://127.0.0.1";
    e = Failure([&] { port.Open(); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->SystemError(), EINVAL);
    EXPECT_NE(Words(*e, port.Port).find("expected tcp://HOST:PORT"), std::string::npos);

    // A server that never answers the connection: the wait ends at the time-out.
    SilentServer busy;
    // NetworkPort is used directly so the open can be given a time-out of 300 ms.
    NetworkPort slow(busy.Name());
    QElapsedTimer timer;
    timer.start();
    e = Failure([&] { slow.Open(300); });
    ASSERT_TRUE(e);
    // The lower bound of 250 ms allows for timer slack. It shows that the open waited for the
    // time-out rather than failing at once.
    EXPECT_GE(timer.elapsed(), 250);
    EXPECT_EQ(e->Code(), SerialPortException::OpenFailed);
    EXPECT_EQ(e->SystemError(), ETIMEDOUT);
    EXPECT_EQ(Words(*e, busy.Name()), std::strerror(ETIMEDOUT));
}

// Closing the program or pressing Ctrl+F2 again while the polling thread still waits for a
// server that does not answer: the thread ends at once, and quietly.
TEST(NetworkPortOpen, StopWhileConnectingEndsThePollingThreadWithoutAnError) {
    SilentServer busy;
    velunor::SerialPortSettings settings;
    settings.Port = busy.Name();
    velunor::Session session;
    PollingThread thread(settings, session.DeviceStateTable, session.SectionMasks, nullptr);
    QSignalSpy failed(&thread, &PollingThread::PortFailed);
    QThread::msleep(200); // inside its connect by now
    // The stop must finish within half the default connect time-out, so it cannot have waited for
    // the connect to time out.
    EXPECT_TRUE(thread.StopAndWait(NetworkPort::DefaultConnectTimeoutMs / 2))
        << "the stop waited for the connection time-out";
    // An interrupted connect must not be reported as a port failure.
    EXPECT_EQ(failed.count(), 0);
    EXPECT_EQ(thread.PortError(), QString());
}

namespace {

const QString Cli = QStringLiteral(VELUNOR_BINARY_DIR "/cli/velunor-cli");

struct CliRun {
    int code = -1;
    QString out;
    QString err;
};

// Waits up to 3 minutes. A crashed or killed process gives -1, which cannot match any of the exit
// codes the tests expect.
CliRun Finish(QProcess& p) {
    EXPECT_TRUE(p.waitForFinished(180000)) << "velunor-cli did not end";
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

CliRun RunCli(const QStringList& args) {
    QProcess p;
    p.start(Cli, args);
    EXPECT_TRUE(p.waitForStarted(10000));
    // Closing stdin means anything the CLI reads from it meets end of input instead of waiting.
    p.closeWriteChannel();
    return Finish(p);
}

// The simulator's dump gives a device's memory as hex text, which is turned into bytes here.
Bytes Memory(SimProcess& sim, int device) {
    return FromHex(sim.Dump(device).value("memory").toString());
}

// The window's generic link-lost text. A dropped network port must show the system's error in its
// place.
const QString LinkLostText = QStringLiteral("Отсутствует связь с Велунором !");

// The configurator's program objects on a network port; Ctrl+F2 as the operator presses it.
class NetworkProgramTest : public ConfigurationTest {
protected:
    void PressCtrlF2() {
        // The window must be active for the key to reach its shortcut.
        mainWindow->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(mainWindow));
        QTest::keyClick(mainWindow, Qt::Key_F2, Qt::ControlModifier);
        ASSERT_TRUE(controllerPanel->isVisible());
    }
    void AwaitContact() {
        // onTick is called directly so the lamp updates without waiting for its timer. Contact
        // counts once device 1's lamp leaves AbsentState.
        StatusLamp* lamp = controllerPanel->DeviceLamps[1];
        ASSERT_TRUE(WaitLong([&] {
            lamp->onTick();
            return lamp->State != velunor::AbsentState;
        })) << "the controller's record never arrived";
    }
    // The port error the window shows once the polling thread has ended on it.
    QString AwaitPortError() {
        // The polling engine ends first, and only then does the error window show the error it
        // ended on.
        EXPECT_TRUE(WaitLong([this] { return session.RunningEngine() == nullptr; }));
        EXPECT_TRUE(WaitLong([this] { return errorWindow->isVisible(); }));
        return errorWindow->ErrorLabel->text();
    }
    // The connection gone, Ctrl+F2 is refused and says so; once the server is back (restore),
    // the next Ctrl+F2 polls again.
    void ExpectDropThenResume(const QString& port, const std::function<void()>& drop,
                              const std::function<void()>& restore) {
        ASSERT_NO_FATAL_FAILURE(AwaitContact());
        drop();
        const QString dropped = AwaitPortError();
        // Either a read or a write may meet the drop first, depending on where the poll cycle is.
        EXPECT_TRUE(dropped.startsWith(QStringLiteral("ReadFile function failed")) ||
                    dropped.startsWith(QStringLiteral("WriteFile function failed")))
            << dropped.toStdString();
        EXPECT_TRUE(dropped.contains(port)) << dropped.toStdString();
        EXPECT_NE(dropped, LinkLostText);

        ASSERT_NO_FATAL_FAILURE(PressCtrlF2());
        // With the server gone, Ctrl+F2 fails to open. Its text ends with the port name and the
        // system's text for ECONNREFUSED.
        ASSERT_TRUE(WaitLong([&] {
            return errorWindow->ErrorLabel->text().startsWith(
                QStringLiteral("Unable to open com port"));
        })) << errorWindow->ErrorLabel->text().toStdString();
        EXPECT_TRUE(errorWindow->ErrorLabel->text().endsWith(port + QStringLiteral(": ") +
                                                             QString(std::strerror(ECONNREFUSED))))
            << errorWindow->ErrorLabel->text().toStdString();
        ASSERT_TRUE(WaitLong([this] { return session.RunningEngine() == nullptr; }));

        restore();
        // Counting from the log's current size means only polls made after the restore are
        // counted.
        const std::size_t from = sim_.LogSize();
        ASSERT_NO_FATAL_FAILURE(PressCtrlF2());
        ASSERT_TRUE(WaitLong([&] { return sim_.Sent(velunor::cmd::Poll, from).size() >= 3; }));
        ASSERT_NE(session.RunningEngine(), nullptr);
        ASSERT_NO_FATAL_FAILURE(AwaitContact());
    }
    // Loop types of device 1 changed on its panel and saved; the device's memory shows them.
    void SaveLoopTypes() {
        // Device 1 starts with loop types 1 1 2 2 1 3 1 1.
        Open(1); // types 1 1 2 2 1 3 1 1
        Choose(devicePanel->LoopTypesAction);
        AwaitWorkingCopy({1, 1, 2, 2, 1, 3, 1, 1});
        // Pressing loops 1 and 3 turns their types from 1 and 2 into 0 and 1, as the expected
        // bytes show; the other six loops keep their types.
        Press({1, 3});
        Save();
        const Bytes expected = velunor::MakeBytes({0, 1, 1, 2, 1, 3, 1, 1});
        // The loop types sit in device memory from offset 0x3E.
        EXPECT_EQ(Hex(AwaitMemory(0x3E, expected)), Hex(expected));
    }
};

} // namespace

TEST_F(NetworkProgramTest, ConfiguratorOnTheSimulatorsOwnPortPollsSavesAndResumesAfterADrop) {
    // Port 0 lets the simulator pick a free port, and Listen reports the name it actually took.
    ASSERT_NO_FATAL_FAILURE(StartSimulator(/*paced=*/true, {"--listen", "tcp://127.0.0.1:0"}));
    const QString port = sim_.Listen();
    ASSERT_NO_FATAL_FAILURE(StartProgramOn(port));
    ASSERT_NO_FATAL_FAILURE(ExpectDropThenResume(
        port, [this] { ASSERT_EQ(sim_.Control("hangup"), "ok"); },
        [this, port] {
            const QJsonObject replug =
                QJsonDocument::fromJson(sim_.Control("replug").toUtf8()).object();
            ASSERT_EQ(replug.value("listen").toString(), port);
        }));
    ASSERT_NO_FATAL_FAILURE(SaveLoopTypes());
}

TEST_F(NetworkProgramTest, ConfiguratorThroughSer2netSurvivesItsRestartAndSaves) {
    ASSERT_FALSE(Ser2netProcess::Program().isEmpty())
        << "ser2net is not installed (scripts/install-deps)";
    ASSERT_NO_FATAL_FAILURE(StartSimulator(/*paced=*/true));
    // ser2net bridges this TCP port to the simulator's pseudo-terminal. It is restarted on the
    // same port and the same terminal, so the configurator's port name stays valid.
    const int tcp = FreeTcpPort();
    auto server = std::make_unique<Ser2netProcess>();
    ASSERT_TRUE(server->Start({{tcp, sim_.Pty()}})) << server->Output().toStdString();
    const QString port = LocalTcpName(tcp);
    ASSERT_NO_FATAL_FAILURE(StartProgramOn(port));
    ASSERT_NO_FATAL_FAILURE(ExpectDropThenResume(
        port, [&] { server.reset(); },
        [&] {
            server = std::make_unique<Ser2netProcess>();
            ASSERT_TRUE(server->Start({{tcp, sim_.Pty()}})) << server->Output().toStdString();
        }));
    ASSERT_NO_FATAL_FAILURE(SaveLoopTypes());
}

// The demo's devices of type 0; device 9 is of type 1 and left alone.
TEST(NetworkCli, BacksUpAndRestoresThroughSer2net) {
    ASSERT_FALSE(Ser2netProcess::Program().isEmpty())
        << "ser2net is not installed (scripts/install-deps)";
    SimProcess demo, blank;
    ASSERT_TRUE(demo.Start(ScenarioFile("demo.json"), {"--no-pace"}));
    ASSERT_TRUE(blank.Start(ScenarioFile("demo-blank.json"), {"--no-pace"}));
    const int from = FreeTcpPort(), to = FreeTcpPort();
    ASSERT_NE(from, to);
    Ser2netProcess server;
    ASSERT_TRUE(server.Start({{from, demo.Pty()}, {to, blank.Pty()}}))
        << server.Output().toStdString();
    QTemporaryDir dir;
    const QString file = dir.filePath("backup.json");

    const CliRun backup = RunCli({"--port", LocalTcpName(from), "--quiet", "backup", "-o", file});
    // Exit code 1 reflects device 9, which the backup leaves alone.
    EXPECT_EQ(backup.code, 1) << backup.err.toStdString(); // device 9 is left alone
    const CliRun restore =
        RunCli({"--port", LocalTcpName(to), "--quiet", "restore", file, "--yes"});
    EXPECT_EQ(restore.code, 0) << restore.out.toStdString() << restore.err.toStdString();
    // Compares the variant byte at 0x15, 30 bytes of loop types from 0x3E and 16 bytes of sections
    // from 0x70, for each device of type 0.
    for (int n : {1, 2, 3, 5, 7}) {
        const Bytes want = Memory(demo, n), got = Memory(blank, n);
        ASSERT_EQ(got.size(), 256u);
        EXPECT_EQ(got.substr(0x15, 1), want.substr(0x15, 1)) << "variant of device " << n;
        EXPECT_EQ(got.substr(0x3E, 30), want.substr(0x3E, 30)) << "loop types of device " << n;
        EXPECT_EQ(got.substr(0x70, 16), want.substr(0x70, 16)) << "sections of device " << n;
    }
    // diff ending with 0 after the restore means the blank site now matches the file on the
    // compared devices.
    const CliRun diff = RunCli({"--port", LocalTcpName(to), "diff", file});
    EXPECT_EQ(diff.code, 0) << diff.out.toStdString();
}

TEST(NetworkCli, ServerGoneMidBackupIsALineFailureAndAbsentItCannotBeOpened) {
    ASSERT_FALSE(Ser2netProcess::Program().isEmpty())
        << "ser2net is not installed (scripts/install-deps)";
    SimProcess sim;
    ASSERT_TRUE(sim.Start(ScenarioFile("all-devices.json")));
    const int tcp = FreeTcpPort();
    Ser2netProcess server;
    ASSERT_TRUE(server.Start({{tcp, sim.Pty()}})) << server.Output().toStdString();
    QTemporaryDir dir;

    QProcess backup;
    backup.start(Cli,
                 {"--port", LocalTcpName(tcp), "--quiet", "backup", "-o", dir.filePath("b.json")});
    ASSERT_TRUE(backup.waitForStarted(10000));
    // Waits until the simulator has been asked for a ReadConfig whose first data byte is 2, so
    // that the backup is past its start when the server goes.
    ASSERT_TRUE(WaitFor(
        [&] {
            for (const auto& f : sim.Sent(velunor::cmd::ReadConfig))
                if (f.FirstData() == 2)
                    return true;
            return false;
        },
        60000));
    server.Stop();
    const CliRun dropped = Finish(backup);
    // A line lost mid-run ends with 5. A port that cannot be opened at all ends with 4, as checked
    // below.
    EXPECT_EQ(dropped.code, 5) << dropped.err.toStdString();
    EXPECT_TRUE(dropped.err.contains(LocalTcpName(tcp))) << dropped.err.toStdString();

    const CliRun refused = RunCli({"--port", LocalTcpName(tcp), "status"});
    EXPECT_EQ(refused.code, 4) << refused.err.toStdString();
    EXPECT_TRUE(refused.err.contains(std::strerror(ECONNREFUSED))) << refused.err.toStdString();
}

// The trace of a network port holds what crossed the connection, byte for byte.
TEST(NetworkCli, TraceRecordsTheSameLinesOnTheSimulatorsOwnPort) {
    SimProcess sim;
    ASSERT_TRUE(sim.Start(ScenarioFile("demo.json"), {"--listen", "tcp://127.0.0.1:0"}));
    QTemporaryDir dir;
    const QString trace = dir.filePath("trace.jsonl");
    const CliRun r = RunCli({"--port", sim.Listen(), "--trace", trace, "status"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("device  5: state 7")) << r.out.toStdString();

    QFile f(trace);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    Bytes fromPc, fromCtrl;
    // Each line of the trace is one JSON object. Lines whose dir is "pc" count as sent by the
    // computer, and all others as from the controller.
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        (o["dir"].toString() == "pc" ? fromPc : fromCtrl) += FromHex(o["raw"].toString());
    }
    Bytes simHeard, simSent;
    for (const auto& frame : sim.Log())
        (frame.fromPc ? simHeard : simSent) += frame.raw;
    EXPECT_FALSE(fromPc.empty());
    // Comparing the joined bytes rather than frame by frame means the trace and the simulator's
    // log may split the stream differently and still match.
    EXPECT_EQ(fromPc, simHeard);
    EXPECT_EQ(fromCtrl, simSent);
}
