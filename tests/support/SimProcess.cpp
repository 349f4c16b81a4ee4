/*
 * Drives the simulator binary as a child process and reads its frame log, one JSON object per
 * line. Start launches it with the log in its own temporary folder and reads the first lines of
 * its output: the pseudo-terminal, then the address when --listen is given. Control and Dump write
 * one command to its input and take the next output line as the answer, so answers are consumed
 * strictly in order. Log, LogSize and Sent parse the whole file again on every call.
 */
#include "support/SimProcess.h"

#include <QFile>
#include <QJsonDocument>

namespace velunor::test {

// Blanks are removed, then digits are taken two at a time: an odd trailing digit is dropped, and a
// pair that is not hex gives 0, since toUInt returns 0 on failure.
Bytes FromHex(const QString& text) {
    Bytes out;
    const QString digits = QString(text).remove(' ');
    for (int i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(char(digits.mid(i, 2).toUInt(nullptr, 16)));
    return out;
}

std::vector<LoggedFrame> ReadFrameLog(const QString& path) {
    std::vector<LoggedFrame> frames;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return frames;
    // The file is read whole each time; the empty line after the last newline parses to an empty
    // object and is skipped.
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (o.isEmpty())
            continue;
        // A field missing from a line reads as 0, false or no bytes.
        frames.push_back({o.value("t").toDouble(), o.value("dir").toString() == "pc",
                          FromHex(o.value("frame").toString()),
                          FromHex(o.value("raw").toString())});
    }
    return frames;
}

QString ScenarioFile(const QString& name) {
    return QStringLiteral(VELUNOR_SOURCE_DIR "/sim/scenarios/") + name;
}

bool SimProcess::Start(const QString& scenario, const QStringList& extra) {
    if (!dir_.isValid())
        return false;
    // The log path is fixed before the start, so Log can read it even when the simulator never
    // writes.
    log_ = dir_.filePath(QStringLiteral("frames.log"));
    process_.start(
        QStringLiteral(VELUNOR_BINARY_DIR "/sim/velunor-sim"),
        QStringList{QStringLiteral("--scenario"), scenario, QStringLiteral("--log"), log_} + extra);
    if (!process_.waitForStarted(10000))
        return false;
    // The first output line names the pseudo-terminal; with --listen a second line names the TCP
    // address, in that order.
    pty_ = ReadLine();
    if (extra.contains(QStringLiteral("--listen"))) {
        listen_ = ReadLine();
        if (!listen_.startsWith(QStringLiteral("tcp://")))
            return false;
    }
    // A pseudo-terminal path is absolute, so a blank line after the timeout, or any other text,
    // fails the start.
    return pty_.startsWith('/');
}

void SimProcess::Stop() {
    if (process_.state() == QProcess::NotRunning)
        return;
    // Asks for an orderly exit on standard input first; kill only after 5 s.
    process_.write("quit\n");
    if (!process_.waitForFinished(5000))
        process_.kill();
    process_.waitForFinished(3000);
}

QString SimProcess::Control(const QString& line) {
    // Answers carry no request id: whatever line comes next is taken as the answer.
    process_.write((line + '\n').toUtf8());
    process_.waitForBytesWritten(3000);
    return ReadLine();
}

QJsonObject SimProcess::Dump(int device) {
    return QJsonDocument::fromJson(Control(QStringLiteral("dump %1").arg(device)).toUtf8())
        .object();
}

// from skips earlier frames: a LogSize taken before an action, passed here, yields only frames
// written after it.
std::vector<LoggedFrame> SimProcess::Sent(uint8_t command, std::size_t from) const {
    const std::vector<LoggedFrame> all = Log();
    std::vector<LoggedFrame> out;
    for (std::size_t i = from; i < all.size(); ++i)
        if (all[i].fromPc && all[i].Command() == command)
            out.push_back(all[i]);
    return out;
}

// Bounded: a simulator that says nothing yields an empty line after about ten seconds.
QString SimProcess::ReadLine() {
    // At most 100 waits of 100 ms; readLine then returns whatever is buffered, a partial line or
    // nothing.
    for (int i = 0; i < 100 && !process_.canReadLine(); ++i)
        process_.waitForReadyRead(100);
    return QString::fromUtf8(process_.readLine()).trimmed();
}

} // namespace velunor::test
