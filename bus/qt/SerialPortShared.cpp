// What both platforms' ports share: the choice between the serial device and a network port,
// the error they raise and the line seam over Write and ReadStr.
#include "DebugLog.h"
#include "SerialPort.h"

#include <algorithm>

void SerialPort::Fail(int code, int systemError, const QString& detail) {
    throw velunor::SerialPortException(code, systemError, detail.toStdString());
}

QString SerialPort::DeviceName(const std::string& port) {
    if (NetworkPort::IsNetworkName(port))
        return QString::fromStdString(port).trimmed();
    return SystemDeviceName(port);
}

bool SerialPort::Connected() const {
    return network_ ? network_->Connected() : DeviceConnected();
}

void SerialPort::Open() {
    if (Connected())
        return;
    if (!NetworkPort::IsNetworkName(Port)) {
        OpenDevice();
        return;
    }
    auto network = std::make_unique<NetworkPort>(Port);
    network->Open(NetworkPort::DefaultConnectTimeoutMs, GiveUpWaiting);
    if (!network->Connected())
        return;
    network_ = std::move(network);
}

void SerialPort::Close() {
    if (network_)
        network_.reset();
    else
        CloseDevice();
}

int SerialPort::Write(const char* data, int count) {
    if (!network_)
        return WriteDevice(data, count);
    // The serial line's write time-out, so that a stalled server is given up as a stalled line.
    return network_->Write(data, count,
                           Timeouts.WriteTotalMultiplier * std::max(0, count) +
                               Timeouts.WriteTotalConstant);
}

int SerialPort::ReadStr(velunor::Bytes& out, int maxBytes) {
    return network_ ? network_->Read(out, maxBytes) : ReadDevice(out, maxBytes);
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
