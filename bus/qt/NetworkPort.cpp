#include "NetworkPort.h"

#include "bus/SerialPortException.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
// after winsock2.h, which must come first
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

using velunor::Bytes;
using velunor::SerialPortException;

namespace {

#ifdef _WIN32
using SocketHandle = SOCKET;
// System error numbers handed to SerialPortException for failures the port finds itself: a connect
// past its deadline, a name that does not parse, use before Open, and the server closing the
// connection.
constexpr SocketHandle NoSocket = INVALID_SOCKET;
constexpr int SendFlags = 0;
constexpr int ErrTimedOut = WSAETIMEDOUT;
constexpr int ErrInvalid = WSAEINVAL;
constexpr int ErrNotOpen = WSAENOTSOCK;
constexpr int ErrClosed = WSAECONNRESET;

int LastError() {
    return WSAGetLastError();
}
bool WouldBlock(int error) {
    return error == WSAEWOULDBLOCK;
}
bool Interrupted(int error) {
    return error == WSAEINTR;
}
void CloseSocket(SocketHandle s) {
    closesocket(s);
}

std::string SystemWords(int error) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, DWORD(error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string said;
    if (length) {
        // FormatMessageW allocates the text; this first call only measures the UTF-8 length, the
        // second fills the string sized to it.
        const int bytes =
            WideCharToMultiByte(CP_UTF8, 0, text, int(length), nullptr, 0, nullptr, nullptr);
        said.resize(std::size_t(std::max(0, bytes)));
        WideCharToMultiByte(CP_UTF8, 0, text, int(length), said.data(), bytes, nullptr, nullptr);
    }
    LocalFree(text);
    // An error the system has no words for comes out as "system error N".
    return said.empty() ? "system error " + std::to_string(error) : said;
}

// getaddrinfo's failures are Winsock error numbers here.
std::string ResolverWords(int error) {
    return SystemWords(error);
}
#else
using SocketHandle = int;
constexpr SocketHandle NoSocket = -1;
constexpr int SendFlags = MSG_NOSIGNAL; // a dropped connection is an error, not a signal
constexpr int ErrTimedOut = ETIMEDOUT;
constexpr int ErrInvalid = EINVAL;
constexpr int ErrNotOpen = EBADF;
constexpr int ErrClosed = ECONNRESET;

int LastError() {
    return errno;
}
bool WouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK;
}
bool Interrupted(int error) {
    return error == EINTR;
}
void CloseSocket(SocketHandle s) {
    ::close(s);
}

std::string SystemWords(int error) {
    return std::strerror(error);
}

std::string ResolverWords(int error) {
    // With EAI_SYSTEM the resolver's code says nothing itself and the cause is in errno.
    return error == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(error);
}
#endif

// The system's words may come with line breaks (FormatMessage ends with one); the error window
// and the console show them on one line.
std::string OneLine(const std::string& text) {
    // Each run of carriage returns, line feeds, tabs and spaces becomes one space, none kept at
    // either end: "Connection refused.\r\n" becomes "Connection refused.".
    std::string out;
    for (const char c : text) {
        const bool blank = c == '\r' || c == '\n' || c == '\t' || c == ' ';
        if (!blank)
            out += c;
        else if (!out.empty() && out.back() != ' ')
            out += ' ';
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

// Open needs connect to return at once so it can keep its deadline and giveUp, and Read relies on
// would-block to stop when nothing is queued.
bool SetNonBlocking(SocketHandle s) {
#ifdef _WIN32
    u_long on = 1;
    return ioctlsocket(s, FIONBIO, &on) == 0;
#else
    const int flags = ::fcntl(s, F_GETFL);
    return flags >= 0 && ::fcntl(s, F_SETFL, flags | O_NONBLOCK) == 0;
#endif
}

// Waits at most ms for the socket to take more bytes (or to finish connecting). 1 ready, 0 time
// is up, -1 failed (with LastError).
int WaitWritable(SocketHandle s, int ms) {
#ifdef _WIN32
    // select, not WSAPoll: older systems' WSAPoll never reports a refused connection.
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    FD_SET(s, &failed);
    // The wait is split into seconds and microseconds: 1500 ms becomes 1 s and 500000 µs. A
    // refused connection lands in the failed set, which also makes ready positive; PendingError
    // then gives the cause.
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    const int ready = select(0, nullptr, &writable, &failed, &tv);
    return ready == SOCKET_ERROR ? -1 : (ready > 0 ? 1 : 0);
#else
    pollfd p{s, POLLOUT, 0};
    for (;;) {
        const int ready = ::poll(&p, 1, ms);
        if (ready < 0 && errno == EINTR)
            continue;
        return ready < 0 ? -1 : (ready > 0 ? 1 : 0);
    }
#endif
}

// After a non-blocking connect has finished, SO_ERROR holds its outcome: 0 when connected,
// otherwise the failure.
int PendingError(SocketHandle s) {
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0)
        return LastError();
    return error;
}

void SetOption(SocketHandle s, int level, int name, int value) {
    // Tuning only: a system without the option still carries the bytes.
    setsockopt(s, level, name, reinterpret_cast<const char*>(&value), sizeof value);
}

int MsLeft(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return int(std::max<long long>(0, left.count()));
}

std::string Lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

constexpr char Scheme[] = "tcp://";
constexpr std::size_t SchemeLength = sizeof Scheme - 1;

} // namespace

// Owns one socket handle and closes it when destroyed, so dropping the unique_ptr ends a
// connection; copying is deleted so no two owners close one handle. On Windows each Socket starts
// Winsock for itself and cleans up only if that start succeeded.
struct NetworkPort::Socket {
    SocketHandle handle = NoSocket;
    int failure = 0; // a failure seen after data; reported by the next read
    bool closedByServer = false;
#ifdef _WIN32
    WSADATA data{};
    bool winsock = WSAStartup(MAKEWORD(2, 2), &data) == 0; // counted by the system, per socket
#endif
    Socket() = default;
    ~Socket() {
        if (handle != NoSocket)
            CloseSocket(handle);
#ifdef _WIN32
        if (winsock)
            WSACleanup();
#endif
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
};

bool NetworkPort::IsNetworkName(const std::string& name) {
    const std::size_t start = name.find_first_not_of(" \t");
    return start != std::string::npos && Lowered(name.substr(start, SchemeLength)) == Scheme;
}

std::optional<NetworkPort::Endpoint> NetworkPort::Parse(const std::string& name, std::string* why) {
    const auto refuse = [&](const std::string& reason) -> std::optional<Endpoint> {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    std::string text = name;
    // A name of blanks only becomes empty and is refused as having no scheme.
    text.erase(0, text.find_first_not_of(" \t"));
    text.erase(text.find_last_not_of(" \t") + 1);
    if (Lowered(text.substr(0, SchemeLength)) != Scheme)
        return refuse("not a network port: expected tcp://HOST:PORT");
    std::string rest = text.substr(SchemeLength);
    if (!rest.empty() && rest.back() == '/')
        rest.pop_back();

    Endpoint ep;
    std::size_t colon;
    if (!rest.empty() && rest.front() == '[') {
        const std::size_t close = rest.find(']');
        // The bracketed form needs a colon right after the closing bracket: "[::1]:502" gives host
        // ::1, while "[::1]" or "[::1]502" is refused.
        if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':')
            return refuse("expected tcp://[ADDRESS]:PORT");
        ep.host = rest.substr(1, close - 1);
        colon = close + 1;
    } else {
        // Splits at the last colon; a host still holding a colon is an IPv6 address without
        // brackets.
        colon = rest.rfind(':');
        if (colon == std::string::npos)
            return refuse("the port number is missing: expected tcp://HOST:PORT");
        ep.host = rest.substr(0, colon);
        if (ep.host.find(':') != std::string::npos)
            return refuse("an IPv6 address goes in brackets: tcp://[ADDRESS]:PORT");
    }
    ep.service = rest.substr(colon + 1);
    if (ep.host.empty())
        return refuse("the host is missing: expected tcp://HOST:PORT");
    // At most five digits keeps std::stoi from overflowing; the range check then refuses 0 and
    // values such as 70000.
    const bool digits = !ep.service.empty() && ep.service.size() <= 5 &&
                        std::all_of(ep.service.begin(), ep.service.end(),
                                    [](unsigned char c) { return std::isdigit(c); });
    if (!digits || std::stoi(ep.service) < 1 || std::stoi(ep.service) > 65535)
        return refuse("the port must be a number 1..65535: expected tcp://HOST:PORT");
    return ep;
}

// Trimmed here, so Parse and every error message see the name without surrounding blanks.
NetworkPort::NetworkPort(std::string name) : name_(std::move(name)) {
    name_.erase(0, name_.find_first_not_of(" \t"));
    name_.erase(name_.find_last_not_of(" \t") + 1);
}

NetworkPort::~NetworkPort() = default;

// Always throws; the message starts with the port's name.
void NetworkPort::Fail(int code, int systemError, const std::string& words) const {
    throw SerialPortException(code, systemError, name_ + ": " + OneLine(words));
}

bool NetworkPort::Connected() const {
    return socket_ && socket_->handle != NoSocket;
}

void NetworkPort::Open(int connectTimeoutMs, const std::function<bool()>& giveUp) {
    if (Connected())
        return;
    std::string why;
    const std::optional<Endpoint> ep = Parse(name_, &why);
    if (!ep)
        Fail(SerialPortException::OpenFailed, ErrInvalid, why);

    auto socket = std::make_unique<Socket>();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    // The service is digits by now, so AI_NUMERICSERV skips any service-name lookup.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (const int rc = getaddrinfo(ep->host.c_str(), ep->service.c_str(), &hints, &found); rc != 0)
        Fail(SerialPortException::OpenFailed, rc, ResolverWords(rc));
    // Frees the address list on every way out of Open, throws included.
    const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addresses(found, freeaddrinfo);

    // Each address of the host in turn, all within the one time-out.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, connectTimeoutMs));
    int error = ErrTimedOut;
    for (const addrinfo* a = found; a; a = a->ai_next) {
        if (socket->handle != NoSocket) {
            CloseSocket(socket->handle);
            socket->handle = NoSocket;
        }
        const int left = MsLeft(deadline);
        // With a 3000 ms time-out, a first address refused after 200 ms leaves the next about 2800
        // ms; none is tried once the deadline has passed.
        if (left <= 0) {
            error = ErrTimedOut;
            break;
        }
#ifdef _WIN32
        socket->handle = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
#else
        socket->handle = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
#endif
        // A socket that cannot be made or made non-blocking moves on to the next address, keeping
        // its error in case it is the last.
        if (socket->handle == NoSocket || !SetNonBlocking(socket->handle)) {
            error = LastError();
            continue;
        }
        if (::connect(socket->handle, a->ai_addr, a->ai_addrlen) == 0) {
            error = 0;
            break;
        }
        error = LastError();
#ifdef _WIN32
        const bool pending = error == WSAEWOULDBLOCK;
#else
        // An interrupted connect goes on in the background, so it is waited for like one in
        // progress.
        const bool pending = error == EINPROGRESS || Interrupted(error);
#endif
        if (!pending)
            continue;
        // In short steps, so that a stop need not wait for a silent server's time-out.
        int ready = 0;
        for (int wait = left; ready == 0 && wait > 0; wait = MsLeft(deadline)) {
            // When giveUp answers true, Open returns without throwing; the half-made socket is
            // destroyed and the port stays not connected.
            if (giveUp && giveUp())
                return;
            ready = WaitWritable(socket->handle, std::min(wait, 100));
        }
        // Time up, a failed wait or a connect that finished with an error all move on to the next
        // address; only error 0 ends the search.
        if (ready == 0)
            error = ErrTimedOut;
        else
            error = ready < 0 ? LastError() : PendingError(socket->handle);
        if (error == 0)
            break;
    }
    if (error != 0)
        Fail(SerialPortException::OpenFailed, error, SystemWords(error));

    // A request goes out at once, as on the wire: no waiting to gather small writes.
    SetOption(socket->handle, IPPROTO_TCP, TCP_NODELAY, 1);
    SetOption(socket->handle, SOL_SOCKET, SO_KEEPALIVE, 1);
#ifdef TCP_USER_TIMEOUT
    // TCP_USER_TIMEOUT takes milliseconds and TCP_MAXRT seconds, hence the division.
    SetOption(socket->handle, IPPROTO_TCP, TCP_USER_TIMEOUT, UnacknowledgedLimitMs);
#elif defined(TCP_MAXRT)
    SetOption(socket->handle, IPPROTO_TCP, TCP_MAXRT, UnacknowledgedLimitMs / 1000);
#endif
    // Only a connected socket is kept, so a failed or abandoned Open leaves Connected false.
    socket_ = std::move(socket);
}

void NetworkPort::Close() {
    socket_.reset();
}

int NetworkPort::Write(const char* data, int count, int timeoutMs) {
    if (!Connected())
        Fail(SerialPortException::WriteFailed, ErrNotOpen, "port is not open");
    if (count <= 0)
        return 0;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, timeoutMs));
    // Returns how many bytes went out: fewer than count when the time-out passes or waiting fails,
    // while any other send error throws.
    int sent = 0;
    while (sent < count) {
        const auto n = ::send(socket_->handle, data + sent, count - sent, SendFlags);
        if (n > 0) {
            sent += int(n);
            continue;
        }
        const int error = LastError();
        if (Interrupted(error))
            continue;
        if (!WouldBlock(error))
            Fail(SerialPortException::WriteFailed, error, SystemWords(error));
        // A full send buffer is waited on for what is left of the time-out, then send is tried
        // again.
        const int left = MsLeft(deadline);
        if (left <= 0 || WaitWritable(socket_->handle, left) < 0)
            break;
    }
    return sent;
}

int NetworkPort::Read(Bytes& out, int maxBytes) {
    out.clear();
    if (!Connected())
        Fail(SerialPortException::ReadFailed, ErrNotOpen, "port is not open");
    if (maxBytes <= 0)
        return 0;
    out.resize(std::size_t(maxBytes));
    std::size_t got = 0;
    // Reads until maxBytes are in or nothing more is queued; a close or failure ends the loop but
    // is only recorded here.
    while (got < out.size() && !socket_->failure && !socket_->closedByServer) {
        const auto n = ::recv(socket_->handle, out.data() + got, int(out.size() - got), 0);
        if (n > 0) {
            got += std::size_t(n);
        } else if (n == 0) {
            socket_->closedByServer = true;
        } else {
            const int error = LastError();
            if (WouldBlock(error))
                break;
            if (!Interrupted(error))
                socket_->failure = error;
        }
    }
    out.resize(got);
    // Bytes that came before the end are delivered first; the end shows on the next read.
    if (got == 0 && socket_->failure)
        Fail(SerialPortException::ReadFailed, socket_->failure, SystemWords(socket_->failure));
    // Once the server has closed or a failure is recorded, every later read throws until Close and
    // Open make a new Socket.
    if (got == 0 && socket_->closedByServer)
        Fail(SerialPortException::ReadFailed, ErrClosed, "the server closed the connection");
    return int(got);
}
