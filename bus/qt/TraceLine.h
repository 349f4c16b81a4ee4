#pragma once
// The protocol trace: one JSON line for every write to and every non-empty read from a line,
// with the time, the direction, the bytes as they crossed the line and the frames found in
// them. TraceLine wraps any line, so the trace sees exactly what the port layer sees.
#include "bus/Seams.h"
#include "bus/TransferFrameReader.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QMutex>
#include <QString>

// Owned by the program's start-up (opened by --trace) and handed to whatever opens lines.
class TraceFile {
public:
    // Creates (or empties) the file. False with the reason when it cannot be written.
    bool Open(const QString& path, QString* error);
    bool IsOpen() const { return file_.isOpen(); }
    // dir is "pc" (written by this program) or "ctrl" (read from the controller); frames are
    // those found in raw (or completed by it).
    // The moment of a record: taken before a write (when the bytes start to leave), after a read.
    struct Stamp {
        QDateTime utc;
        qint64 ms = 0;
        static Stamp Now();
    };
    void Record(const char* dir, const velunor::Bytes& raw, const QJsonArray& frames,
                const Stamp& at = Stamp::Now());

    // The frames of a write, each whole: a request goes out in one write.
    static QJsonArray WrittenFrames(const velunor::Bytes& raw);

private:
    QMutex mutex_; // the polling thread and a later one may share the file
    QFile file_;
};

class TraceLine : public velunor::ILine {
public:
    // With no trace (null: --trace was not given) bytes pass through untouched.
    TraceLine(velunor::ILine& inner, TraceFile* trace) : inner_(inner), trace_(trace) {}

    void Write(const velunor::Bytes& bytes) override;
    velunor::Bytes Read(std::size_t maxBytes) override;

private:
    velunor::ILine& inner_;
    TraceFile* trace_;
    // A reply often arrives over several reads; its frame is named on the read that ends it.
    velunor::TransferFrameReader replies_;
};
