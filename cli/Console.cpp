#include "Console.h"

#include <cstdio>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {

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

Progress::Progress(bool quiet) : quiet_(quiet), terminal_(::isatty(STDERR_FILENO) == 1) {}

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
    std::FILE* in = stdin;
    std::fprintf(stderr, "%s", qPrintable(prompt));
    std::fflush(stderr);
    termios saved{};
    const bool echoOff = ::isatty(fileno(in)) && ::tcgetattr(fileno(in), &saved) == 0;
    if (echoOff) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(fileno(in), TCSANOW, &quiet);
    }
    const QString password = ReadLine(in);
    if (echoOff) {
        ::tcsetattr(fileno(in), TCSANOW, &saved);
        std::fputc('\n', stderr);
    }
    return password;
}
