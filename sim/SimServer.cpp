/*
 * Runs the simulated controller as a process: the PC talks to it through a pseudo-terminal or one
 * TCP connection, and commands arrive as lines on stdin or on a Unix control socket. Start opens
 * the pty, its link, the TCP listener, the log and the control socket and sets startUs; Run then
 * loops on ppoll. Bytes from the PC are stamped with when the line would have carried them, fed to
 * the shared assembler and the controller, and each reply becomes chunks in output with due times
 * that Flush writes out. The input and output queues, lineFreeUs and the timeline position are
 * shared by all these steps, and NextWakeUs sets how long ppoll may sleep.
 */
#include "SimServer.h"

#include "bus/FrameCodec.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace velunor::sim {

namespace {

// 9600 baud, one start, eight data and two stop bits.
constexpr int64_t ByteUs = 11 * 1000000 / 9600;

// Set by the signal handler and checked at the top of each pass of Run's loop; sig_atomic_t keeps
// the write from the handler well defined.
volatile std::sig_atomic_t stopSignal = 0;
void OnStopSignal(int) {
    stopSignal = 1;
}

// Reads errno, so it must be built right after the failing call and before anything else can
// change errno.
std::runtime_error SystemError(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

// Now as ISO 8601 UTC with milliseconds, as the configurator's trace writes it, so that the two
// logs of one session merge by time.
std::string UtcText() {
    timespec ts{};
    // Wall-clock time for the text only; elapsed times come from the monotonic NowUs.
    clock_gettime(CLOCK_REALTIME, &ts);
    tm utc{};
    gmtime_r(&ts.tv_sec, &utc);
    char buf[96]; // room for any int the fields could hold
    // tm counts years from 1900 and months from 0; milliseconds are the nanoseconds divided by
    // 10^6.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(ts.tv_nsec / 1000000));
    return buf;
}

} // namespace

// The scenario is applied to the controller once, here, before any line or timeline is running.
SimServer::SimServer(Scenario s, ServerOptions o, uint32_t seed)
    : Controller(seed), scenario(std::move(s)), options(std::move(o)) {
    scenario.ApplyTo(Controller);
}

// Cleans up whatever Start or a Replug left open; the control socket's path is removed only if
// this process bound it.
SimServer::~SimServer() {
    ClosePty();
    CloseLineListener();
    RemoveLink();
    for (const Client& c : clients)
        ::close(c.fd);
    if (listenFd >= 0)
        ::close(listenFd);
    if (socketBound)
        ::unlink(options.controlPath.c_str());
    if (log)
        std::fclose(log);
}

// Monotonic microseconds, so due times and log offsets do not jump when the wall clock is set.
int64_t SimServer::NowUs() const {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// The master end is what this process reads and writes; slavePath is the device the PC opens.
void SimServer::OpenPty() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0)
        throw SystemError("cannot create a pseudo-terminal");
    char name[128] = {};
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
        ::ptsname_r(master, name, sizeof name) != 0)
        throw SystemError("cannot prepare the pseudo-terminal");
    slavePath = name;
    // A slave descriptor kept open keeps the terminal alive while no PC has it open, and gives a
    // descriptor to set the line settings on.
    heldSlave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (heldSlave < 0)
        throw SystemError("cannot open " + slavePath);
    termios tio{};
    if (::tcgetattr(heldSlave, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::cfsetispeed(&tio, B9600);
        ::cfsetospeed(&tio, B9600);
        // Raw mode with eight data bits, no parity and two stop bits, the 11-bit framing that
        // ByteUs assumes.
        tio.c_cflag &= ~(CSIZE | PARENB);
        tio.c_cflag |= CS8 | CSTOPB | CLOCAL | CREAD;
        ::tcsetattr(heldSlave, TCSANOW, &tio);
    }
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    // The master was made nonblocking above, so ReadLine stops at EAGAIN and Flush never blocks;
    // the reset keeps a partial frame from an old pty out of the new one.
    assembler.Reset();
}

void SimServer::ClosePty() {
    if (master >= 0)
        ::close(master);
    if (heldSlave >= 0)
        ::close(heldSlave);
    master = heldSlave = -1;
    // Replies still queued and input still crossing are dropped, as on a line that was pulled.
    output.clear();
    input.clear();
}

void SimServer::MakeLink() {
    if (options.linkPath.empty())
        return;
    struct stat st {};
    // An existing symbolic link is taken as stale and replaced; any other file stops the start
    // rather than being removed.
    if (::lstat(options.linkPath.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode))
            throw std::runtime_error(options.linkPath +
                                     ": exists and is not a symbolic link; not replaced");
        ::unlink(options.linkPath.c_str());
    }
    if (::symlink(slavePath.c_str(), options.linkPath.c_str()) != 0)
        throw SystemError("cannot make the link " + options.linkPath);
    linkMade = true;
}

void SimServer::RemoveLink() {
    // Only a link of our own: never a file that happened to be in the way.
    if (linkMade)
        ::unlink(options.linkPath.c_str());
    linkMade = false;
}

void SimServer::OpenControlSocket() {
    if (options.controlPath.empty())
        return;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path must also hold the terminating NUL, hence the size check.
    if (options.controlPath.size() >= sizeof addr.sun_path)
        throw std::runtime_error(options.controlPath + ": socket path too long");
    std::strcpy(addr.sun_path, options.controlPath.c_str());
    struct stat st {};
    // Only a socket left at the path is removed before binding.
    if (::lstat(options.controlPath.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode))
            throw std::runtime_error(options.controlPath + ": exists and is not a socket");
        ::unlink(options.controlPath.c_str());
    }
    listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenFd < 0 || ::bind(listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw SystemError("cannot listen on " + options.controlPath);
    // Marked right after bind so that the path is removed even if listen fails.
    socketBound = true;
    if (::listen(listenFd, 8) != 0)
        throw SystemError("cannot listen on " + options.controlPath);
}

void SimServer::OpenLineListener() {
    if (options.listen.empty())
        return;
    const std::string& name = options.listen;
    const std::string scheme = "tcp://";
    const std::size_t colon = name.rfind(':');
    if (name.compare(0, scheme.size(), scheme) != 0 || colon == std::string::npos ||
        colon < scheme.size())
        throw std::runtime_error(name + ": expected tcp://HOST:PORT");
    std::string host = name.substr(scheme.size(), colon - scheme.size());
    const std::string port = name.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // AI_PASSIVE with an empty host asks for the wildcard address; AI_NUMERICSERV makes the port a
    // number, never a service name.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (const int rc =
            ::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found);
        rc != 0)
        throw std::runtime_error(name + ": " + ::gai_strerror(rc));
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, ::freeaddrinfo);
    // Only the first address returned is used.
    lineListenFd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (lineListenFd < 0)
        throw SystemError("cannot listen on " + name);
    // SO_REUSEADDR lets a replug bind the same port again right after closing it.
    const int on = 1;
    ::setsockopt(lineListenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(lineListenFd, found->ai_addr, found->ai_addrlen) != 0 ||
        ::listen(lineListenFd, 1) != 0) {
        // The error is built before closing, since the close could change errno.
        const std::runtime_error error = SystemError("cannot listen on " + name);
        CloseLineListener();
        throw error;
    }
    // The name as bound, so that port 0 tells which port it got and a replug finds it again.
    sockaddr_storage bound{};
    socklen_t size = sizeof bound;
    char hostText[NI_MAXHOST] = {};
    char portText[NI_MAXSERV] = {};
    if (::getsockname(lineListenFd, reinterpret_cast<sockaddr*>(&bound), &size) == 0 &&
        ::getnameinfo(reinterpret_cast<sockaddr*>(&bound), size, hostText, sizeof hostText,
                      portText, sizeof portText, NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
        const std::string h =
            bound.ss_family == AF_INET6 ? "[" + std::string(hostText) + "]" : std::string(hostText);
        listenName = scheme + h + ":" + portText;
        // options.listen now names the port actually bound, so a replug asking for port 0 gets the
        // same port back rather than a new one.
        options.listen = listenName;
    }
}

// Also drops the connected PC: with the listener gone, nothing may keep talking.
void SimServer::CloseLineListener() {
    if (lineClient >= 0)
        ::close(lineClient);
    if (lineListenFd >= 0)
        ::close(lineListenFd);
    lineClient = lineListenFd = -1;
}

void SimServer::AcceptLineClient() {
    // Nonblocking like the other descriptors; a failed accept is ignored and the current client
    // stays.
    const int fd = ::accept4(lineListenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0)
        return;
    // A PC that comes back after losing its connection must not find the line taken by its
    // own dead one.
    if (lineClient >= 0)
        ::close(lineClient);
    lineClient = fd;
    // Without Nagle's delay, the small paced chunks leave as they come due.
    const int on = 1;
    ::setsockopt(lineClient, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// The pty comes before the link, which points at slavePath; startUs is set last, so timeline times
// and log offsets count from a ready server.
void SimServer::Start() {
    OpenPty();
    MakeLink();
    OpenLineListener();
    if (!options.logPath.empty()) {
        log = std::fopen(options.logPath.c_str(), "w");
        if (!log)
            throw SystemError("cannot write the log " + options.logPath);
    }
    OpenControlSocket();
    startUs = NowUs();
}

// t is milliseconds and us microseconds since Start; extra is either empty or begins with a comma,
// so it fits the JSON object as is.
std::string SimServer::LogLine(const char* dir, const Bytes& frame, const Bytes& raw,
                               const std::string& extra, int64_t atUs) const {
    const int64_t us = atUs - startUs;
    return "{\"t\":" + std::to_string(us / 1000) + ",\"us\":" + std::to_string(us) + ",\"utc\":\"" +
           UtcText() + "\",\"dir\":\"" + dir + "\",\"frame\":\"" + ToHex(frame) + "\",\"raw\":\"" +
           ToHex(raw) + "\"" + extra + "}\n";
}

void SimServer::LogFrame(const char* dir, const Bytes& frame, const Bytes& raw,
                         const std::string& extra) {
    if (!log)
        return;
    const std::string line = LogLine(dir, frame, raw, extra, NowUs());
    std::fwrite(line.data(), 1, line.size(), log);
    std::fflush(log);
}

void SimServer::Schedule(const Transmission& t) {
    const int64_t now = NowUs();
    // A reply never starts before the last reply's final chunk is due, so replies queue on the
    // line in order.
    const int64_t start = std::max(now + int64_t{t.delayMs} * 1000, lineFreeUs);
    const int64_t gapUs = int64_t{t.gapMs} * 1000;
    const std::string extra = t.fault.empty() ? "" : ",\"fault\":\"" + t.fault + "\"";
    auto push = [this](int64_t at, Bytes bytes) {
        Chunk c;
        c.dueUs = at;
        c.bytes = std::move(bytes);
        output.push_back(std::move(c));
    };
    int64_t due = start;
    if (options.pace) {
        // Paced, each byte is its own chunk: a 10-byte reply split at 4 with a 100 ms gap has
        // bytes at start+1145 … start+4580 µs, then byte 4 at start+5725+100 000 µs.
        for (std::size_t i = 0; i < t.line.size(); ++i) {
            due = start + static_cast<int64_t>(i + 1) * ByteUs +
                  (t.splitAt && i >= t.splitAt ? gapUs : 0);
            push(due, t.line.substr(i, 1));
        }
    } else {
        // Unpaced, the reply goes as one chunk, or as two with the second gapMs after the first
        // when split.
        const std::size_t first = t.splitAt ? t.splitAt : t.line.size();
        push(start, t.line.substr(0, first));
        if (first < t.line.size()) {
            due = start + gapUs;
            push(due, t.line.substr(first));
        }
    }
    // The log line goes out with the first byte, so it carries the real time of sending.
    if (!t.line.empty()) {
        // Steps back over the chunks just pushed to reach this reply's first one.
        Chunk& first = output[output.size() - (options.pace ? t.line.size() : (t.splitAt ? 2 : 1))];
        first.logIt = true;
        first.frame = t.frame;
        first.raw = t.line;
        first.extra = extra;
    }
    // The last chunk's due time, which the next reply waits for.
    lineFreeUs = due;
}

void SimServer::Flush() {
    const int64_t now = NowUs();
    // Output is appended in nondecreasing due order, so the first chunk not yet due ends the pass.
    while (!output.empty() && output.front().dueUs <= now) {
        Chunk& c = output.front();
        if (c.logIt && log) {
            // Logged with the time it is actually sent, which can be later than its due time.
            const std::string line = LogLine("sim", c.frame, c.raw, c.extra, now);
            std::fwrite(line.data(), 1, line.size(), log);
            std::fflush(log);
        }
        // A PC that does not read loses bytes, as on a real line; never block on it.
        if (master >= 0) {
            // Results are not checked: a partial or failed write loses those bytes for good.
            ssize_t n = ::write(master, c.bytes.data(), c.bytes.size());
            (void)n;
        }
        if (lineClient >= 0) {
            // The same bytes go to both the pty and the TCP PC when both are connected.
            ssize_t n =
                ::send(lineClient, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            (void)n;
        }
        output.pop_front();
    }
}

void SimServer::ReadLine(int fd) {
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // End of file or a hard error on the TCP connection frees the line for the next
        // connection; the pty master only stops the read.
        if (fd == lineClient && (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))) {
            ::close(lineClient); // the PC has gone; the next connection takes the line
            lineClient = -1;
            return;
        }
        if (n <= 0)
            return;
        // Unpaced, bytes reach the controller as soon as they are read.
        if (!options.pace) {
            Take(Bytes(buf, static_cast<std::size_t>(n)));
            continue;
        }
        // Each byte is acted on only once the line would have carried it.
        const int64_t now = NowUs();
        for (ssize_t i = 0; i < n; ++i) {
            // Each byte is due one byte time after the later of now and the previous byte, both
            // ends sharing one input queue and one assembler.
            inputFreeUs = std::max(now, inputFreeUs) + ByteUs;
            input.push_back({inputFreeUs, buf[i]});
        }
    }
}

// All bytes due by now go to the assembler as one batch.
void SimServer::DeliverInput() {
    const int64_t now = NowUs();
    Bytes due;
    while (!input.empty() && input.front().dueUs <= now) {
        due.push_back(input.front().byte);
        input.pop_front();
    }
    if (!due.empty())
        Take(due);
}

void SimServer::Take(const Bytes& bytes) {
    for (const ReceivedFrame& r : assembler.Feed(bytes)) {
        std::string extra;
        if (!r.complete)
            extra = ",\"complete\":false";
        else if (!FrameIsValid(r.frame))
            extra = ",\"valid\":false";
        LogFrame("pc", r.frame, r.raw, extra);
        if (!r.complete)
            continue;
        if (auto t = Controller.HandleRequest(r.frame))
            Schedule(*t);
    }
}

void SimServer::RunTimeline() {
    const auto& changes = scenario.timeline;
    if (changes.empty())
        return;
    const int64_t nowMs = (NowUs() - startUs) / 1000;
    // Entries run in order, and the first one not yet due stops the loop, so an entry listed after
    // a later one waits for it.
    while (nextChange < changes.size() && timelineBaseMs + changes[nextChange].atMs <= nowMs) {
        Controller.Execute(changes[nextChange].command);
        // With a repeat, the timeline starts over repeatMs later: entries at 0 and 500 ms with a
        // 1000 ms repeat run at 0, 500, 1000, 1500 ms and so on.
        if (++nextChange == changes.size() && scenario.repeatMs > 0) {
            nextChange = 0;
            timelineBaseMs += scenario.repeatMs;
        }
    }
}

// The earliest of the next output chunk, next input byte and next timeline entry, as absolute
// microseconds; -1 when none is pending, so ppoll may wait for a descriptor alone.
int64_t SimServer::NextWakeUs() const {
    int64_t wake = -1;
    if (!output.empty())
        wake = output.front().dueUs;
    // Only the heads are looked at, since both queues are kept in due order.
    if (!input.empty())
        wake = wake < 0 ? input.front().dueUs : std::min(wake, input.front().dueUs);
    if (nextChange < scenario.timeline.size()) {
        const int64_t t = startUs + (timelineBaseMs + scenario.timeline[nextChange].atMs) * 1000;
        wake = wake < 0 ? t : std::min(wake, t);
    }
    return wake;
}

std::string SimServer::Control(const std::string& line) {
    std::string why;
    const auto c = ParseControl(line, why);
    if (!c)
        return "error: " + why;
    using K = ControlCommand::Kind;
    switch (c->kind) {
    case K::Quit:
        quit = true;
        return "ok";
    // Closing the pty also drops any reply not yet sent.
    case K::Hangup:
        ClosePty();
        RemoveLink();        // an unplugged adapter's device node goes away
        CloseLineListener(); // and a device server that went away refuses connections
        return "ok";
    case K::Replug:
        try {
            // The new pty can have a different path, which is why the reply reports it; a failure
            // can leave the server with some ends closed.
            ClosePty();
            CloseLineListener();
            OpenPty();
            MakeLink();
            OpenLineListener();
        } catch (const std::exception& e) {
            return std::string("error: ") + e.what();
        }
        return "{\"pty\":\"" + slavePath + "\"" +
               (listenName.empty() ? "" : ",\"listen\":\"" + listenName + "\"") + "}";
    default:
        return Controller.Execute(*c);
    }
}

void SimServer::ReadStdin() {
    char buf[4096];
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) {
        // End of file or a real error stops stdin from being polled; EINTR and EAGAIN just wait
        // for more.
        if (n == 0 || (errno != EINTR && errno != EAGAIN))
            stdinOpen = false; // keep serving without a console
        return;
    }
    stdinBuffer.append(buf, static_cast<std::size_t>(n));
    std::size_t eol;
    // Each complete nonblank line gets one reply line; after a quit, later lines are left unread.
    while (!quit && (eol = stdinBuffer.find('\n')) != std::string::npos) {
        const std::string line = stdinBuffer.substr(0, eol);
        stdinBuffer.erase(0, eol + 1);
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        const std::string reply = Control(line) + "\n";
        std::fwrite(reply.data(), 1, reply.size(), stdout);
        std::fflush(stdout);
    }
    // A partial line past 64 KiB is thrown away rather than kept growing.
    if (stdinBuffer.size() > 65536)
        stdinBuffer.clear(); // no line is that long
}

void SimServer::ServeClient(Client& c) {
    char buf[4096];
    const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
    // End of file or an error closes the client; Run removes it after the pass by its fd of -1.
    if (n <= 0) {
        ::close(c.fd);
        c.fd = -1;
        return;
    }
    c.input.append(buf, static_cast<std::size_t>(n));
    std::size_t eol;
    while (!quit && (eol = c.input.find('\n')) != std::string::npos) {
        const std::string line = c.input.substr(0, eol);
        c.input.erase(0, eol + 1);
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        const std::string reply = Control(line) + "\n";
        ::send(c.fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    }
    // Same 64 KiB limit as on stdin.
    if (c.input.size() > 65536)
        c.input.clear();
}

int SimServer::Run() {
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    // Writing to a gone peer must not kill the process; the sends also pass MSG_NOSIGNAL.
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t blocked, waiting;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGHUP);
    // The stop signals stay blocked except inside ppoll, which waits with the old mask minus them;
    // a signal between checking stopSignal and sleeping is thus held until ppoll and then wakes
    // it.
    sigprocmask(SIG_BLOCK, &blocked, &waiting);
    sigdelset(&waiting, SIGINT);
    sigdelset(&waiting, SIGTERM);
    sigdelset(&waiting, SIGHUP);

    // Due input, due output and due timeline entries are handled before the descriptors are polled
    // again.
    while (!quit && !stopSignal) {
        DeliverInput();
        Flush();
        RunTimeline();
        std::vector<pollfd> fds;
        // Positions are recorded so each result can be found after ppoll.
        const std::size_t lineAt = fds.size();
        fds.push_back({master, POLLIN, 0}); // a negative fd is skipped by ppoll
        const std::size_t stdinAt = fds.size();
        fds.push_back({stdinOpen ? STDIN_FILENO : -1, POLLIN, 0});
        const std::size_t listenAt = fds.size();
        fds.push_back({listenFd, POLLIN, 0});
        const std::size_t lineListenAt = fds.size();
        fds.push_back({lineListenFd, POLLIN, 0});
        const std::size_t lineClientAt = fds.size();
        fds.push_back({lineClient, POLLIN, 0});
        const std::size_t clientsAt = fds.size();
        for (const Client& c : clients)
            fds.push_back({c.fd, POLLIN, 0});

        timespec timeout{};
        timespec* wait = nullptr;
        if (const int64_t wake = NextWakeUs(); wake >= 0) {
            const int64_t us = std::max<int64_t>(0, wake - NowUs());
            timeout.tv_sec = us / 1000000;
            timeout.tv_nsec = (us % 1000000) * 1000;
            wait = &timeout;
        }
        // A signal makes ppoll fail with EINTR; the loop then goes round and sees stopSignal.
        const int ready = ::ppoll(fds.data(), fds.size(), wait, &waiting);
        if (ready <= 0)
            continue;
        if (fds[lineAt].revents & POLLIN)
            ReadLine(master);
        // The revents belong to the descriptor that was polled; if it has since been closed or
        // replaced, they are ignored.
        if (fds[lineClientAt].fd == lineClient &&
            (fds[lineClientAt].revents & (POLLIN | POLLHUP | POLLERR)))
            ReadLine(lineClient);
        if (fds[lineListenAt].fd == lineListenFd && (fds[lineListenAt].revents & POLLIN))
            AcceptLineClient();
        if (fds[stdinAt].revents & (POLLIN | POLLHUP | POLLERR))
            ReadStdin();
        if (fds[listenAt].revents & POLLIN) {
            const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd >= 0)
                clients.push_back({fd, {}});
        }
        // ServeClient may close a client here; it is removed only after the whole pass, so the
        // indices stay valid.
        for (std::size_t i = clientsAt; i < fds.size(); ++i)
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR))
                for (Client& c : clients)
                    if (c.fd == fds[i].fd)
                        ServeClient(c);
        std::erase_if(clients, [](const Client& c) { return c.fd < 0; });
    }
    // Cleanup is left to the destructor.
    return 0;
}

} // namespace velunor::sim
