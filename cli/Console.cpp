/*
 * Talks with the person at the terminal: Progress reports per-device progress on stderr, and
 * AskYes and AskPassword put a question on stderr and read the answer from stdin through ReadLine.
 * On a terminal, Progress rewrites one line in place; otherwise it writes one finished line per
 * device. Device opens a progress line, and Bytes prints nothing until Device has been called.
 * ReadLine reads one byte at a time so that it never takes input meant for a later question, and
 * on Unix it waits through TerminationSignals so that SIGINT or SIGTERM ends the question. EchoOff
 * switches echo off for one password read.
 */
#include "Console.h"

#include "bus/qt/TerminationSignals.h"

#include <cerrno>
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
    // When in is not a terminal, active_ stays false, so the destructor neither restores a mode
    // nor prints the newline.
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
        // With echo off, the Enter did not move the cursor, so without this the next output would
        // continue the prompt line.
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

// One line of in (UTF-8), taken a byte at a time so that nothing is read ahead of the next
// question; nullopt when a signal comes first. *ended: the input ended before a line came.
std::optional<QString> ReadLine(std::FILE* in, TerminationSignals& stop, bool* ended = nullptr) {
    std::string line;
    bool gotNewline = false;
    for (;;) {
        char c = 0;
#ifdef Q_OS_WIN
        const int got = std::fgetc(in);
        if (got == EOF)
            break;
        c = static_cast<char>(got);
#else
        // Waits with no timeout until stdin is readable or a signal arrives; a non-zero result is
        // taken as the signal and ends the question.
        if (stop.Wait(-1, fileno(in)) != 0)
            return std::nullopt;
        const ssize_t n = ::read(fileno(in), &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        // End of input, or a read error other than EINTR, ends the line with whatever was
        // gathered.
        if (n <= 0)
            break;
#endif
        if (c == '\n') {
            gotNewline = true;
            break;
        }
        // Bytes past 4096 are dropped, but reading goes on to the newline so that the rest is not
        // taken as the next answer.
        if (line.size() < 4096)
            line.push_back(c);
    }
    if (stop.Received() != 0)
        return std::nullopt;
    // True only when input ended with nothing read. For example, "y" followed by end of input
    // without a newline still counts as an answer.
    if (ended)
        *ended = !gotNewline && line.empty();
    // Dropping a trailing CR makes CRLF input compare the same as LF input.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
}

} // namespace

Progress::Progress(bool quiet, const Wording& words)
    : quiet_(quiet), words_(words), terminal_(IsTerminal(stderr)) {}

void Progress::Device(const QString& head) {
    if (quiet_)
        return;
    Done();
    head_ = head;
    open_ = true;
    if (!terminal_)
        return;
    std::fprintf(stderr, "\r%s", qUtf8Printable(head_));
    std::fflush(stderr);
}

void Progress::Bytes(std::size_t done, std::size_t total) {
    if (quiet_ || !open_)
        return;
    const QString line = words_(Text::BytesOf)
                             .arg(head_)
                             .arg(static_cast<qulonglong>(done))
                             .arg(static_cast<qulonglong>(total));
    if (terminal_) {
        // \r returns to the start of the line, and \033[K clears what is left of the longer
        // previous text.
        std::fprintf(stderr, "\r%s\033[K", qUtf8Printable(line));
        std::fflush(stderr);
    } else if (done == total) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(line));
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

Answer AskYes(const QString& question, const Wording& words, TerminationSignals& stop) {
    for (;;) {
        std::fprintf(stderr, "%s %s ", qUtf8Printable(question),
                     qUtf8Printable(words(Text::YesNoHint)));
        std::fflush(stderr);
        bool ended = false;
        const auto answer = ReadLine(stdin, stop, &ended);
        if (!answer) {
            std::fputc('\n', stderr);
            return Answer::Interrupted;
        }
        // Closed or empty input counts as no, so a script without input never confirms.
        if (ended) {
            std::fputc('\n', stderr);
            return Answer::No;
        }
        if (const auto yes = ParseYesNo(*answer))
            return *yes ? Answer::Yes : Answer::No;
        std::fprintf(stderr, "%s\n", qUtf8Printable(words(Text::AnswerAgain)));
    }
}

std::optional<QString> AskPassword(const QString& prompt, TerminationSignals& stop) {
    std::fprintf(stderr, "%s", qUtf8Printable(prompt));
    std::fflush(stderr);
    // EchoOff is destroyed after ReadLine returns, which restores echo and ends the line before
    // the caller goes on.
    EchoOff quiet(stdin);
    return ReadLine(stdin, stop);
}
