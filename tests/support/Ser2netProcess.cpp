#include "support/Ser2netProcess.h"

#include "support/Wait.h"

#include <QFile>
#include <QStandardPaths>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velunor::test {

// Zero-initialised, so sin_zero is clear; address and port are stored in network byte order.
sockaddr_in Loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    return a;
}

// Binding to port 0 lets the kernel choose an unused port, which getsockname reads back. The
// socket is closed before returning, so the port is only known to be free as of that close. If
// socket, bind or getsockname fails, the result stays 0.
int FreeTcpPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(0);
    socklen_t size = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

// A blocking connect: success means a listener is there. The connection is closed at once, so the
// probe leaves nothing open.
bool AcceptsConnections(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in a = Loopback(port);
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

QString LocalTcpName(int port) {
    return QStringLiteral("tcp://127.0.0.1:%1").arg(port);
}

// When paths are given, findExecutable searches only those folders and not PATH.
QString Ser2netProcess::Program() {
    // Debian puts it in /usr/sbin, which a user's PATH may lack.
    return QStandardPaths::findExecutable(QStringLiteral("ser2net"),
                                          {"/usr/sbin", "/usr/bin", "/sbin", "/bin"});
}

bool Ser2netProcess::Start(const std::vector<std::pair<int, QString>>& lines) {
    // Returns false before writing anything when ser2net is not installed or the temporary folder
    // could not be made.
    if (Program().isEmpty() || !dir_.isValid())
        return false;
    QByteArray yaml = "%YAML 1.1\n---\n";
    for (const auto& [port, device] : lines)
        yaml += QStringLiteral("connection: &line%1\n"
                               "    accepter: tcp(nodelay=true),127.0.0.1,%1\n"
                               "    enable: on\n"
                               "    options:\n"
                               "      kickolduser: true\n"
                               "    connector: serialdev,%2,9600n82,local\n\n")
                    .arg(port)
                    .arg(device)
                    .toUtf8();
    const QString config = dir_.filePath(QStringLiteral("ser2net.yaml"));
    QFile file(config);
    // A short write counts as failure, so ser2net is never started on a truncated configuration.
    if (!file.open(QIODevice::WriteOnly) || file.write(yaml) != yaml.size())
        return false;
    file.close();
    // Merged channels put the log and any errors into one stream, which Output reads.
    process_.setProcessChannelMode(QProcess::MergedChannels);
    // -n keeps it in the foreground so that QProcess owns it; -c names the configuration written
    // above.
    process_.start(Program(), {"-n", "-d", "-c", config});
    if (!process_.waitForStarted(10000))
        return false;
    // A started process is not yet listening: each port gets up to 10 s of polling, one after
    // another.
    for (const auto& line : lines)
        if (!WaitFor([&] { return AcceptsConnections(line.first); }, 10000))
            return false;
    return true;
}

void Ser2netProcess::Stop() {
    // Returns at once for a process that never started or has already ended, so a Stop followed by
    // the destructor's call does no harm.
    if (process_.state() == QProcess::NotRunning)
        return;
    // SIGTERM first, so connections close as they would on a service stop; after 5 s it is killed,
    // and the last wait reaps it.
    process_.terminate();
    if (!process_.waitForFinished(5000))
        process_.kill();
    process_.waitForFinished(3000);
}

QString Ser2netProcess::Output() {
    // readAll drains the buffer, so each call returns only what arrived since the previous one.
    return QString::fromUtf8(process_.readAll());
}

} // namespace velunor::test
