#pragma once
// What the command-line tool asks of and tells the person at the terminal: progress on stderr,
// a yes/no question, a password typed without echo.
#include <QString>
#include <cstddef>

class Progress {
public:
    explicit Progress(bool quiet);
    // Starts device `index` of `count` (1-based), the device's number on the bus.
    void Device(int index, int count, int device, const char* doing);
    void Bytes(std::size_t done, std::size_t total);
    // Ends the current line, if any.
    void Done();

private:
    bool quiet_;
    bool terminal_; // a terminal gets one line rewritten in place; a file a line per device
    bool open_ = false;
    QString head_;
};

// Asks on stderr and reads the answer from stdin. True for "y" or "yes"; end of input is no.
bool AskYes(const QString& question);

// Reads a line of stdin, without echo when stdin is a terminal. Empty on end of input.
QString AskPassword(const QString& prompt);
