// Network ports on Windows (Winsock) against a listener of the test's own: bytes both ways, a
// refused connection and a dropped one, each failure with the system's words on one line.
#include "bus/SerialPortException.h"
#include "bus/qt/SerialPort.h"
#include "support/PortSteps.h"

#include <winsock2.h>
#include <ws2tcpip.h>
// after winsock2.h
#include <windows.h>

#include <gtest/gtest.h>
#include <optional>
#include <string>

using velunor::Bytes;
using velunor::SerialPortException;
using velunor::test::Failure;
using velunor::test::ReadUntil;

namespace {

// Winsock for the test's own sockets, for the life of a test.
struct Winsock {
    // Winsock 2.2 is started once per test; started records success, so the destructor calls
    // WSACleanup only to match a successful WSAStartup.
    Winsock() { started = WSAStartup(MAKEWORD(2, 2), &data) == 0; }
    ~Winsock() {
        if (started)
            WSACleanup();
    }
    WSADATA data{};
    bool started = false;
};

class Listener {
public:
    // Binding loopback with port 0 lets the system choose a free port, and getsockname reads it
    // back; if any step fails, port_ stays 0, which the tests check.
    Listener() {
        listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int size = sizeof a;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            listen(listener_, 4) == 0 &&
            getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size) == 0)
            port_ = ntohs(a.sin_port);
    }
    ~Listener() {
        Drop();
        StopListening();
    }
    std::string Name() const { return "tcp://127.0.0.1:" + std::to_string(port_); }
    // Accept waits up to 5 s for a connection and returns false on timeout; Winsock ignores
    // select's first argument.
    bool Accept() {
        fd_set ready;
        FD_ZERO(&ready);
        FD_SET(listener_, &ready);
        timeval tv{5, 0};
        if (select(0, &ready, nullptr, nullptr, &tv) <= 0)
            return false;
        peer_ = accept(listener_, nullptr, nullptr);
        return peer_ != INVALID_SOCKET;
    }
    void Send(const Bytes& b) { send(peer_, b.data(), int(b.size()), 0); }
    // Receive polls up to 200 times at 10 ms, about 2 s, and returns as soon as n bytes have come,
    // or returns fewer if time runs out.
    Bytes Receive(std::size_t n) {
        Bytes out;
        for (int i = 0; i < 200 && out.size() < n; ++i) {
            fd_set ready;
            FD_ZERO(&ready);
            FD_SET(peer_, &ready);
            timeval tv{0, 10000};
            if (select(0, &ready, nullptr, nullptr, &tv) <= 0)
                continue;
            char buf[512];
            const int got = recv(peer_, buf, sizeof buf, 0);
            if (got > 0)
                out.append(buf, std::size_t(got));
        }
        return out;
    }
    // Dropping the accepted socket closes the connection under the port, and calling it again does
    // nothing.
    void Drop() {
        if (peer_ != INVALID_SOCKET)
            closesocket(peer_);
        peer_ = INVALID_SOCKET;
    }
    // With the listener closed, a later connect to its port has nothing to accept it and is
    // refused.
    void StopListening() {
        if (listener_ != INVALID_SOCKET)
            closesocket(listener_);
        listener_ = INVALID_SOCKET;
    }
    int Port() const { return port_; }

private:
    SOCKET listener_ = INVALID_SOCKET;
    SOCKET peer_ = INVALID_SOCKET;
    int port_ = 0;
};

void ExpectOneLineAfterTheName(const SerialPortException& e, const std::string& name) {
    // rfind starting at 0 can only match at position 0, so this is a prefix test.
    EXPECT_EQ(e.Detail().rfind(name + ": ", 0), 0u) << e.Detail();
    EXPECT_GT(e.Detail().size(), name.size() + 2) << e.Detail();
    EXPECT_EQ(e.Detail().find_first_of("\r\n"), std::string::npos) << e.Detail();
}

} // namespace

TEST(WinNetworkPort, NamesStandForThemselves) {
    EXPECT_EQ(SerialPort::DeviceName("tcp://10.0.0.5:4001").toStdString(), "tcp://10.0.0.5:4001");
    EXPECT_EQ(SerialPort::DeviceName("COM2").toStdString(), "\\\\.\\COM2");
}

TEST(WinNetworkPort, BytesCrossBothWaysThenADropFailsTheRead) {
    Winsock winsock;
    ASSERT_TRUE(winsock.started);
    Listener peer;
    ASSERT_NE(peer.Port(), 0);
    SerialPort port;
    port.Port = peer.Name();
    port.Open();
    ASSERT_TRUE(peer.Accept());
    // With no data sent yet, Read returns an empty result.
    EXPECT_EQ(port.Read(1024), Bytes());

    // The length is given explicitly so that the embedded zero byte is part of the 5-byte frame.
    const Bytes frame("\xAA\x00\x05\x01\xFF", 5);
    EXPECT_EQ(port.Write(frame.data(), int(frame.size())), 5);
    EXPECT_EQ(peer.Receive(frame.size()), frame);
    peer.Send(frame);
    EXPECT_EQ(ReadUntil(port, frame.size()), frame);

    peer.Drop();
    std::optional<SerialPortException> read;
    // The drop may not show on the first read, so reads are retried up to 200 times at 5 ms, about
    // 1 s, until one throws.
    for (int i = 0; i < 200 && !read; ++i) {
        read = Failure([&] { port.Read(1024); });
        Sleep(5);
    }
    ASSERT_TRUE(read) << "a dropped connection never failed a read";
    EXPECT_EQ(read->Code(), SerialPortException::ReadFailed);
    ExpectOneLineAfterTheName(*read, peer.Name());
    port.Close();
    EXPECT_FALSE(port.Connected());
}

TEST(WinNetworkPort, RefusedConnectionSaysSoInTheSystemsWords) {
    Winsock winsock;
    ASSERT_TRUE(winsock.started);
    Listener gone;
    const std::string name = gone.Name();
    // Only the listener's port number is kept; with the listener closed, Open meets a refused
    // connection.
    gone.StopListening();
    SerialPort port;
    port.Port = name;
    const auto e = Failure([&] { port.Open(); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->Code(), SerialPortException::OpenFailed);
    // WSAECONNREFUSED is 10061, the code that what() must quote.
    EXPECT_EQ(e->SystemError(), WSAECONNREFUSED);
    EXPECT_EQ(std::string(e->what()), "Unable to open com port (win error code: 10061)");
    ExpectOneLineAfterTheName(*e, name);
    EXPECT_FALSE(port.Connected());
}
