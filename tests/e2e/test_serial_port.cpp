// The serial port layer over a real pseudo-terminal: this test holds the far end.
#include "bus/SerialPortException.h"
#include "bus/qt/SerialPort.h"
#include "bus/qt/SerialPortList.h"
#include "support/PortSteps.h"

#include <gtest/gtest.h>

#include <QThread>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

using velunor::Bytes;
using velunor::MakeBytes;
using velunor::SerialPortException;
using velunor::test::ReadUntil;

namespace {

// The far end of a pseudo-terminal; the port opens the near end by its path.
class PtyPeer {
public:
    // O_NOCTTY keeps the pseudo-terminal from becoming the test process's controlling terminal.
    // The path is set only when all three calls succeed; otherwise it stays empty and
    // SerialPortTest::SetUp fails on that before anything is opened.
    PtyPeer() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0)
            path_ = ::ptsname(master_);
    }
    // Closing the far end is what the port sees as a hang-up. HangUp leaves master_ at -1, so
    // calling it here after a test has already hung up does nothing.
    ~PtyPeer() { HangUp(); }
    const std::string& Path() const { return path_; }
    // A short or failed write fails the test at once; ASSERT in a void member also returns from
    // it.
    void Send(const Bytes& b) {
        ASSERT_EQ(::write(master_, b.data(), b.size()), ssize_t(b.size()));
    }
    // Collects up to n bytes, giving up after a generous number of empty polls.
    Bytes Receive(std::size_t n) {
        Bytes out;
        // Each round waits at most 10 ms, so with no data the loop gives up after about 2 s and
        // returns what it has, leaving the caller's comparison to show the shortfall. One read
        // takes up to 256 bytes, so the result can also run past n.
        for (int i = 0; i < 200 && out.size() < n; ++i) {
            pollfd p{master_, POLLIN, 0};
            // Timeouts, poll errors and wake-ups without POLLIN, such as a bare hang-up, each just
            // use up a round.
            if (::poll(&p, 1, 10) <= 0 || !(p.revents & POLLIN))
                continue;
            char buf[256];
            const ssize_t got = ::read(master_, buf, sizeof buf);
            if (got > 0)
                out.append(buf, std::size_t(got));
        }
        return out;
    }
    // Read through the far end; the line-settings test relies on this to show what the port
    // applied to its own end.
    termios Settings() const {
        termios t{};
        ::tcgetattr(master_, &t);
        return t;
    }
    void HangUp() {
        if (master_ >= 0)
            ::close(master_);
        master_ = -1;
    }

private:
    int master_ = -1;
    std::string path_;
};

// Each test starts with the port open on the near end, with two stop bits and every other setting
// at its default. Open throws on failure, which fails SetUp.
class SerialPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(peer.Path().empty());
        port.Port = peer.Path();
        port.StopBits = velunor::sbTwoStopBits;
        port.Open();
    }
    PtyPeer peer;
    SerialPort port;
};

// Returns 0 when Open succeeds, otherwise the exception's code. The optional outputs are written
// only on failure, so callers preset them.
int OpenFailureCode(SerialPort& port, int* systemError = nullptr, std::string* what = nullptr) {
    try {
        port.Open();
    } catch (const SerialPortException& e) {
        if (systemError)
            *systemError = e.SystemError();
        if (what)
            *what = e.what();
        return e.Code();
    }
    return 0;
}

} // namespace

TEST(SerialPortDefaults, AreThoseOfTheComponent) {
    SerialPort port;
    EXPECT_EQ(port.Port, "COM1");
    EXPECT_EQ(port.BaudRate, velunor::br9600);
    EXPECT_EQ(port.DataBits, velunor::dbEight);
    EXPECT_EQ(port.StopBits, velunor::sbOneStopBit);
    EXPECT_EQ(port.Parity.Bits, velunor::prNone);
    EXPECT_EQ(port.FlowControl.ControlDTR, velunor::dtrDisable);
    EXPECT_EQ(port.FlowControl.ControlRTS, velunor::rtsDisable);
    EXPECT_EQ(port.Timeouts.WriteTotalMultiplier, 100);
    EXPECT_EQ(port.Timeouts.WriteTotalConstant, 1000);
    EXPECT_EQ(port.Buffer.InputSize, 1024);
    EXPECT_EQ(port.Buffer.OutputSize, 1024);
    EXPECT_FALSE(port.Connected());
}

// COMn with n of 1 or more becomes ttyS numbered n - 1 in either letter case, so COM10 gives
// ttyS9. An absolute path such as /dev/pts/7 is kept, and every other name, including COM0, COMX
// and COM-1, just gets /dev/ in front.
TEST(SerialPortNames, MapToSystemDevices) {
    const struct {
        const char* name;
        const char* device;
    } cases[] = {
        {"COM1", "/dev/ttyS0"},
        {"COM10", "/dev/ttyS9"},
        {"com3", "/dev/ttyS2"},
        {"/dev/pts/7", "/dev/pts/7"},
        {"ttyUSB0", "/dev/ttyUSB0"},
        {"COM0", "/dev/COM0"},
        {"COMX", "/dev/COMX"},
        {"COM-1", "/dev/COM-1"},
        {"serial/by-id/x", "/dev/serial/by-id/x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SerialPort::DeviceName(c.name).toStdString(), c.device) << c.name;
}

TEST(SerialPortNames, SortCaseInsensitively) {
    QStringList names{"COM2", "COM10", "COM1", "com3"};
    // Plain case-insensitive text order, not numeric, so COM10 comes before COM2.
    SortPortNames(names);
    EXPECT_EQ(names, (QStringList{"COM1", "COM10", "COM2", "com3"}));
}

TEST(SerialPortNames, FirstStartPrefersCom2WhereTheListHasIt) {
    struct Case {
        QStringList ports;
        qsizetype chosen;
    };
    // COM2 wins wherever it sits (index 2 or 1). Without it the first entry is taken, and an empty
    // list gives -1.
    for (const Case& c : {Case{{"COM1", "COM10", "COM2"}, 2}, Case{{"COM1", "COM3"}, 0},
                          Case{{"ttyUSB0", "COM2"}, 1}, Case{{}, -1}})
        EXPECT_EQ(PreferredPortIndex(c.ports), c.chosen) << c.ports.join(' ').toStdString();
}

TEST(SerialPortNames, ListIsSortedAndHasNoPseudoTerminals) {
    // The peer keeps a pseudo-terminal present while the list is built. The list must come back
    // sorted and with the old entry gone, so ListSerialPorts replaces the contents rather than
    // appending to them.
    PtyPeer peer;
    QStringList list{"stale"};
    ListSerialPorts(list);
    QStringList sorted = list;
    SortPortNames(sorted);
    EXPECT_EQ(list, sorted);
    EXPECT_FALSE(list.contains("stale"));
}

// 9600 comes from the defaults and two stop bits from SetUp; every other flag checked here belongs
// to the raw mode the port sets up.
TEST_F(SerialPortTest, LineIs9600EightBitsNoParityTwoStopBitsRaw) {
    const termios t = peer.Settings();
    EXPECT_EQ(cfgetospeed(&t), speed_t(B9600));
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_TRUE(t.c_cflag & CSTOPB);
    EXPECT_FALSE(t.c_cflag & PARENB);
    EXPECT_FALSE(t.c_cflag & CRTSCTS);
    EXPECT_FALSE(t.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | IGNBRK));
    EXPECT_FALSE(t.c_oflag & OPOST);
    EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG));
}

TEST_F(SerialPortTest, EveryByteValuePassesBothWays) {
    Bytes all;
    for (int v = 0; v < 256; ++v)
        all.push_back(char(v));
    // Control characters first, where a cooked line would eat or rewrite them.
    const Bytes tricky = MakeBytes({0x00, 0x11, 0x13, 0x0D, 0x0A, 0x03, 0x04, 0x7F, 0xAA, 0x00});

    // The same 266 bytes go each way: the ten chosen ones followed by all 256 values in order.
    peer.Send(tricky + all);
    EXPECT_EQ(ReadUntil(port, tricky.size() + all.size()), tricky + all);

    // Writing back checks the output side, where OPOST would rewrite line endings.
    port.Write(tricky + all);
    EXPECT_EQ(peer.Receive(tricky.size() + all.size()), tricky + all);
}

TEST_F(SerialPortTest, ReadReturnsWhatHasArrivedAndNeverWaits) {
    EXPECT_EQ(port.Read(1024), Bytes()); // nothing sent: empty, not an error

    peer.Send(MakeBytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    // Ten bytes are waiting, but Read stops at what is asked, so the other six stay queued for the
    // next call.
    const Bytes first = ReadUntil(port, 4);
    EXPECT_EQ(first, MakeBytes({1, 2, 3, 4})); // never more than asked
    EXPECT_EQ(ReadUntil(port, 6), MakeBytes({5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(port.Read(1024), Bytes());
}

// The fixture has already opened the port, so this Open is a second one on an open port and must
// not throw.
TEST_F(SerialPortTest, OpenAndCloseAreIdempotent) {
    EXPECT_NO_THROW(port.Open());
    EXPECT_TRUE(port.Connected());
    port.Close();
    EXPECT_FALSE(port.Connected());
    EXPECT_NO_THROW(port.Close());
    EXPECT_NO_THROW(port.Open()); // the device was released and can be taken again
    EXPECT_TRUE(port.Connected());
}

// The fixture's port holds the device, so another SerialPort on the same path is refused with
// EBUSY. The message carries both the code and the system's text for it.
TEST_F(SerialPortTest, SecondOpenOfTheSamePortFailsWithCode1) {
    SerialPort other;
    other.Port = peer.Path();
    int systemError = 0;
    std::string what;
    EXPECT_EQ(OpenFailureCode(other, &systemError, &what), SerialPortException::OpenFailed);
    EXPECT_EQ(systemError, EBUSY);
    EXPECT_EQ(what, "Unable to open com port (system error " + std::to_string(EBUSY) +
                        ": Device or resource busy)");
    EXPECT_FALSE(other.Connected());
    // The failed opener must not have disturbed the holder.
    peer.Send(MakeBytes({0x42}));
    EXPECT_EQ(ReadUntil(port, 1), MakeBytes({0x42}));
}

TEST(SerialPortOpen, MissingDeviceFailsWithCode1) {
    // Through DeviceName, COM250 becomes ttyS249 and no-such-tty becomes /dev/no-such-tty. None of
    // the three exists, so each reports ENOENT.
    for (const char* name : {"/dev/velunor-no-such-port", "COM250", "no-such-tty"}) {
        SerialPort port;
        port.Port = name;
        int systemError = 0;
        EXPECT_EQ(OpenFailureCode(port, &systemError), SerialPortException::OpenFailed) << name;
        EXPECT_EQ(systemError, ENOENT) << name;
        EXPECT_FALSE(port.Connected());
    }
}

TEST(SerialPortOpen, ClosedPortRefusesReadAndWrite) {
    // A default port is never opened, so each call must throw with its own code: ReadFailed for
    // Read and WriteFailed for Write.
    SerialPort port;
    try {
        port.Read(10);
        ADD_FAILURE() << "read on a closed port";
    } catch (const SerialPortException& e) {
        EXPECT_EQ(e.Code(), SerialPortException::ReadFailed);
    }
    try {
        port.Write(MakeBytes({1}));
        ADD_FAILURE() << "write on a closed port";
    } catch (const SerialPortException& e) {
        EXPECT_EQ(e.Code(), SerialPortException::WriteFailed);
    }
}

TEST_F(SerialPortTest, HangUpIsAFailureNotAnEmptyRead) {
    // The first byte shows that the line worked before the far end is closed.
    peer.Send(MakeBytes({0x55}));
    EXPECT_EQ(ReadUntil(port, 1), MakeBytes({0x55}));
    peer.HangUp();
    int code = 0;
    // Up to 50 reads, 5 ms apart, give the hang-up time to reach the near end. An empty read in
    // between is not taken as the failure.
    for (int i = 0; i < 50 && code == 0; ++i) {
        try {
            port.Read(1024);
            QThread::msleep(5);
        } catch (const SerialPortException& e) {
            code = e.Code();
        }
    }
    EXPECT_EQ(code, SerialPortException::ReadFailed);
    EXPECT_NO_THROW(port.Close()); // nothing left to purge on a line that is gone
    EXPECT_FALSE(port.Connected());
}
