#include "Console.h"

#include <cstdio>
#include <string>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <termios.h>
#include <unistd.h>
#endif

namespace {

bool IsTerminal(std::FILE* f) {
#ifdef Q_OS_WIN
    return _isatty(_fileno(f)) != 0;
#else
    return ::isatty(fileno(f)) == 1;
#endif
}

// While it lives, typed characters are not echoed (where input is a terminal).
class EchoOff {
public:
    explicit EchoOff(std::FILE* in) {
        if (!IsTerminal(in))
            return;
#ifdef Q_OS_WIN
        handle_ = GetStdHandle(STD_INPUT_HANDLE);
        active_ = GetConsoleMode(handle_, &saved_) &&
                  SetConsoleMode(handle_, saved_ & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
#else
        fd_ = fileno(in);
        if (::tcgetattr(fd_, &saved_) != 0)
            return;
        termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        active_ = ::tcsetattr(fd_, TCSANOW, &quiet) == 0;
#endif
    }
    ~EchoOff() {
        if (!active_)
            return;
#ifdef Q_OS_WIN
        SetConsoleMode(handle_, saved_);
#else
        ::tcsetattr(fd_, TCSANOW, &saved_);
#endif
        std::fputc('\n', stderr); // the Enter that was not echoed
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    bool active_ = false;
#ifdef Q_OS_WIN
    HANDLE handle_ = nullptr;
    DWORD saved_ = 0;
#else
    int fd_ = -1;
    termios saved_{};
#endif
};

QString ReadLine(std::FILE* in) {
    std::string line;
    for (int c; (c = std::fgetc(in)) != EOF && c != '\n';)
        if (line.size() < 4096)
            line.push_back(static_cast<char>(c));
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return QString::fromLocal8Bit(line.data(), static_cast<qsizetype>(line.size()));
}

} // namespace

Progress::Progress(bool quiet) : quiet_(quiet), terminal_(IsTerminal(stderr)) {}

void Progress::Device(int index, int count, int device, const char* doing) {
    if (quiet_)
        return;
    Done();
    head_ = QStringLiteral("%1 device %2 of %3 (device %4)")
                .arg(QString::fromLatin1(doing))
                .arg(index)
                .arg(count)
                .arg(device);
    open_ = true;
    if (!terminal_)
        return;
    std::fprintf(stderr, "\r%s", qPrintable(head_));
    std::fflush(stderr);
}

void Progress::Bytes(std::size_t done, std::size_t total) {
    if (quiet_ || !open_)
        return;
    if (terminal_) {
        std::fprintf(stderr, "\r%s: %zu of %zu bytes\033[K", qPrintable(head_), done, total);
        std::fflush(stderr);
    } else if (done == total) {
        std::fprintf(stderr, "%s: %zu of %zu bytes\n", qPrintable(head_), done, total);
        open_ = false;
    }
}

void Progress::Done() {
    if (quiet_ || !open_)
        return;
    if (terminal_)
        std::fputc('\n', stderr);
    open_ = false;
}

bool AskYes(const QString& question) {
    std::fprintf(stderr, "%s [y/N] ", qPrintable(question));
    std::fflush(stderr);
    const QString answer = ReadLine(stdin).trimmed().toLower();
    return answer == QLatin1String("y") || answer == QLatin1String("yes");
}

QString AskPassword(const QString& prompt) {
    std::fprintf(stderr, "%s", qPrintable(prompt));
    std::fflush(stderr);
    EchoOff quiet(stdin);
    return ReadLine(stdin);
}
