// The controller simulator as a child process, for tests and measurements that talk to it over a
// real pseudo-terminal, and its frame log, the witness of what went over the line.
#pragma once

#include "bus/Bytes.h"

#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velunor::test {

// Hex digits in pairs, blanks ignored: "AA 05 0F" and "AA050F" are the same three bytes.
Bytes FromHex(const QString& text);

// One line of the simulator's frame log.
struct LoggedFrame {
    double t = 0; // ms since the simulator started
    bool fromPc = false;
    Bytes frame; // unescaped
    Bytes raw;   // as it went over the line; empty if the log did not say
    // 0xFF for a frame too short to have one.
    uint8_t Command() const { return frame.size() > 4 ? uint8_t(frame[4]) : 0xFF; }
    // Data bytes: offsets 5 .. L-1, empty unless the frame is as long as its length byte says.
    Bytes Data() const {
        const std::size_t l = frame.size() > 1 ? uint8_t(frame[1]) : 0;
        return l > 5 && frame.size() >= l ? frame.substr(5, l - 5) : Bytes();
    }
    // The first data byte, or -1 when there is none before the checksum.
    int FirstData() const { return frame.size() > 6 ? int(uint8_t(frame[5])) : -1; }
};

// Lines that are not JSON objects are skipped; a missing file reads as an empty log.
std::vector<LoggedFrame> ReadFrameLog(const QString& path);

// A scenario shipped with the simulator, by file name.
QString ScenarioFile(const QString& name);

// Starts the simulator with its frame log in a temporary folder of its own, and ends it (quit,
// else kill) when destroyed.
class SimProcess {
public:
    SimProcess() = default;
    ~SimProcess() { Stop(); }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // `extra` goes after the scenario and the log, e.g. {"--no-pace"} or {"--link", path}.
    // True once the simulator has named its pseudo-terminal.
    bool Start(const QString& scenario, const QStringList& extra = {});
    void Stop();

    // The serial end of the pseudo-terminal, as the simulator printed it first.
    const QString& Pty() const { return pty_; }
    // With --listen: the address it listens on, as it printed it second.
    const QString& Listen() const { return listen_; }
    // A path in the simulator's temporary folder, e.g. for --link.
    QString FilePath(const QString& name) const { return dir_.filePath(name); }
    QString ErrorString() const { return process_.errorString(); }

    // Sends one control command and returns its one-line answer (empty if none came).
    QString Control(const QString& line);
    // The device as the simulator holds it; empty if the answer was no JSON object.
    QJsonObject Dump(int device);

    std::vector<LoggedFrame> Log() const { return ReadFrameLog(log_); }
    std::size_t LogSize() const { return Log().size(); }
    // What the PC wrote with this command, in order, from the given frame of the log on.
    std::vector<LoggedFrame> Sent(uint8_t command, std::size_t from = 0) const;

private:
    QString ReadLine();

    QTemporaryDir dir_;
    QString log_;
    QString pty_;
    QString listen_;
    QProcess process_;
};

} // namespace velunor::test
