#include "TraceLine.h"

#include "bus/Commands.h"
#include "bus/FrameCodec.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <chrono>

using velunor::Bytes;

namespace {

QString Hex(const Bytes& bytes) {
    return QString::fromStdString(velunor::ToHex(bytes));
}

QJsonObject FrameEntry(const Bytes& frame, bool ok) {
    return QJsonObject{{QStringLiteral("frame"), Hex(frame)}, {QStringLiteral("ok"), ok}};
}

} // namespace

QJsonArray TraceFile::WrittenFrames(const Bytes& raw) {
    QJsonArray frames;
    // 0xAA only ever starts a frame on the line, so each one begins a frame.
    std::size_t start = raw.find(static_cast<char>(velunor::StartByte));
    while (start != Bytes::npos) {
        const std::size_t next = raw.find(static_cast<char>(velunor::StartByte), start + 1);
        std::size_t decoded = 0;
        Bytes frame = velunor::UnescapeBytes(raw.substr(start, next - start), &decoded);
        frame.resize(decoded);
        const std::size_t length = frame.size() > 1 ? velunor::ByteAt(frame, 1) : 0;
        const bool complete = length >= 5 && frame.size() >= length + 1;
        if (complete)
            frame.resize(length + 1);
        frames.append(FrameEntry(
            frame, complete && velunor::ByteAt(frame, 2) == velunor::cmd::ControllerAddress &&
                       velunor::FrameIsValid(frame)));
        start = next;
    }
    return frames;
}

bool TraceFile::Open(const QString& path, QString* error) {
    QMutexLocker lock(&mutex_);
    file_.close();
    file_.setFileName(path);
    if (file_.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return true;
    if (error)
        *error = path + QStringLiteral(": ") + file_.errorString();
    return false;
}

TraceFile::Stamp TraceFile::Stamp::Now() {
    // The system's monotonic clock (since boot on Linux), the one the simulator's log uses too.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return {QDateTime::currentDateTimeUtc(), static_cast<qint64>(ms.count())};
}

void TraceFile::Record(const char* dir, const Bytes& raw, const QJsonArray& frames,
                       const Stamp& at) {
    QJsonObject line{{QStringLiteral("dir"), QString::fromLatin1(dir)},
                     {QStringLiteral("raw"), Hex(raw)},
                     {QStringLiteral("frames"), frames}};
    line.insert(QStringLiteral("utc"), at.utc.toString(Qt::ISODateWithMs));
    line.insert(QStringLiteral("ms"), at.ms);
    const QByteArray text = QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
    QMutexLocker lock(&mutex_);
    if (!file_.isOpen())
        return;
    file_.write(text);
    file_.flush(); // a trace is read after a crash or a pulled cable too
}

void TraceLine::Write(const Bytes& bytes) {
    // Stamped when the bytes start to leave: a write waits for the line, and on a busy machine
    // may return long after.
    const TraceFile::Stamp started = TraceFile::Stamp::Now();
    inner_.Write(bytes);
    if (trace_)
        trace_->Record("pc", bytes, TraceFile::WrittenFrames(bytes), started);
}

Bytes TraceLine::Read(std::size_t maxBytes) {
    Bytes got = inner_.Read(maxBytes);
    if (!trace_ || got.empty())
        return got;
    replies_.Feed(got);
    QJsonArray frames;
    while (const auto frame = replies_.Next())
        frames.append(FrameEntry(frame->Frame, frame->Valid));
    trace_->Record("ctrl", got, frames);
    return got;
}
