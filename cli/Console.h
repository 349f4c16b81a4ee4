#pragma once
// What the command-line tool asks of and tells the person at the terminal: progress on stderr,
// a yes/no question, a password typed without echo. A question waits for its answer or for
// SIGINT/SIGTERM, whichever comes first.
#include <QString>
#include <cstddef>
#include <optional>

class TerminationSignals;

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

enum class Answer { Yes, No, Interrupted };

// Asks on stderr and reads the answer from stdin: "y" or "yes" is yes; end of input is no.
Answer AskYes(const QString& question, TerminationSignals& stop);

// Reads a line of stdin, without echo when stdin is a terminal; empty on end of input, nullopt
// when a signal came first.
std::optional<QString> AskPassword(const QString& prompt, TerminationSignals& stop);
