// ser2net, Debian's serial device server, as a child process bridging serial devices (the
// simulator's pseudo-terminals) to TCP ports on 127.0.0.1, as such a server does on site.
#pragma once

#include <netinet/in.h>

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <utility>
#include <vector>

namespace velunor::test {

// 127.0.0.1:port as a socket address.
sockaddr_in Loopback(int port);
// A TCP port on 127.0.0.1 that nobody listens on right now (the system's choice for a socket
// that is closed again); 0 when there is none.
int FreeTcpPort();
// True once something accepts connections on the TCP port of 127.0.0.1.
bool AcceptsConnections(int port);
// "tcp://127.0.0.1:PORT", the program's name for the port.
QString LocalTcpName(int port);

class Ser2netProcess {
public:
    Ser2netProcess() = default;
    ~Ser2netProcess() { Stop(); }
    Ser2netProcess(const Ser2netProcess&) = delete;
    Ser2netProcess& operator=(const Ser2netProcess&) = delete;

    // The installed program; empty when it is not installed.
    static QString Program();
    // One raw TCP connection per (TCP port, serial device), 9600 8N2 on the device; true once
    // every port takes connections.
    bool Start(const std::vector<std::pair<int, QString>>& lines);
    // Ends it as a service stop would (SIGTERM): its connections close.
    void Stop();
    // What it has said so far (its log goes to standard output).
    QString Output();

private:
    QTemporaryDir dir_;
    QProcess process_;
};

} // namespace velunor::test
