// What both platforms' ports share: the error they raise and the line seam over Write and ReadStr.
#include "DebugLog.h"
#include "SerialPort.h"

#include <algorithm>

void SerialPort::Fail(int code, int systemError, const QString& detail) {
    throw velunor::SerialPortException(code, systemError, detail.toStdString());
}

void SerialPort::Write(const velunor::Bytes& bytes) {
    qCDebug(lcLine).noquote() << "pc" << QString::fromStdString(velunor::ToHex(bytes));
    Write(bytes.data(), static_cast<int>(bytes.size()));
}

velunor::Bytes SerialPort::Read(std::size_t maxBytes) {
    velunor::Bytes out;
    ReadStr(out, static_cast<int>(std::min<std::size_t>(maxBytes, 1u << 20)));
    if (!out.empty())
        qCDebug(lcLine).noquote() << "ctrl" << QString::fromStdString(velunor::ToHex(out));
    return out;
}
