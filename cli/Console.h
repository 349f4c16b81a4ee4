#pragma once
// What the command-line tool asks of and tells the person at the terminal: progress on stderr,
// a yes/no question, a password typed without echo. A question waits for its answer or for
// SIGINT/SIGTERM, whichever comes first.
#include "Wording.h"

#include <QString>
#include <cstddef>
#include <optional>

class TerminationSignals;

class Progress {
public:
    Progress(bool quiet, const Wording& words);
    // Starts a device: head says which ("reading device 2 of 5 (device 3)").
    void Device(const QString& head);
    void Bytes(std::size_t done, std::size_t total);
    // Ends the current line, if any.
    void Done();

private:
    bool quiet_;
    const Wording& words_;
    bool terminal_; // a terminal gets one line rewritten in place; a file a line per device
    bool open_ = false;
    QString head_;
};

enum class Answer { Yes, No, Interrupted };

// Asks on stderr and reads the answer from stdin (see ParseYesNo), asking again while the answer
// is not understood; end of input is no.
Answer AskYes(const QString& question, const Wording& words, TerminationSignals& stop);

// Reads a line of stdin, without echo when stdin is a terminal; empty on end of input, nullopt
// when a signal came first.
std::optional<QString> AskPassword(const QString& prompt, TerminationSignals& stop);
