// The serial port on Windows: the communications calls of the system itself, on a handle opened
// for exclusive use. Reads and writes are synchronous; the time-outs make a read return at once
// with what has arrived and bound a write.
#include "SerialPort.h"

#include <algorithm>
#include <windows.h>

using velunor::Bytes;
using velunor::SerialPortException;

class SerialPort::Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() { CloseHandle(handle_); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

namespace {

// The system's own words for an error number, without the trailing line break.
QString SystemText(DWORD error) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    QString said = length ? QString::fromWCharArray(text, int(length)).trimmed() : QString();
    LocalFree(text);
    return said.isEmpty() ? QStringLiteral("system error %1").arg(error) : said;
}

// An adapter pulled out, or a line that has gone at the other end, fails reads and writes with
// one of these.
bool LineGone(DWORD error) {
    switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_BAD_COMMAND:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_GEN_FAILURE:
    case ERROR_NOT_READY:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_OPERATION_ABORTED:
    case ERROR_INVALID_HANDLE:
    case ERROR_BROKEN_PIPE:
        return true;
    default:
        return false;
    }
}

QString TransferFailure(DWORD error) {
    // The number is in the message already; the words say what it means here.
    if (LineGone(error))
        return QStringLiteral("the line hung up: the device was unplugged or closed at the other "
                              "end");
    return SystemText(error);
}

BYTE StopBitsOf(velunor::StopBitsCode bits) {
    switch (bits) {
    case velunor::sbOne5StopBits:
        return ONE5STOPBITS;
    case velunor::sbTwoStopBits:
        return TWOSTOPBITS;
    default:
        return ONESTOPBIT;
    }
}

BYTE ParityOf(velunor::ParityKind bits) {
    switch (bits) {
    case velunor::prOdd:
        return ODDPARITY;
    case velunor::prEven:
        return EVENPARITY;
    case velunor::prMark:
        return MARKPARITY;
    case velunor::prSpace:
        return SPACEPARITY;
    default:
        return NOPARITY;
    }
}

DWORD DtrControlOf(velunor::DtrControl control) {
    switch (control) {
    case velunor::dtrEnable:
        return DTR_CONTROL_ENABLE;
    case velunor::dtrHandshake:
        return DTR_CONTROL_HANDSHAKE;
    default:
        return DTR_CONTROL_DISABLE;
    }
}

DWORD RtsControlOf(velunor::RtsControl control) {
    switch (control) {
    case velunor::rtsEnable:
        return RTS_CONTROL_ENABLE;
    case velunor::rtsHandshake:
        return RTS_CONTROL_HANDSHAKE;
    case velunor::rtsToggle:
        return RTS_CONTROL_TOGGLE;
    default:
        return RTS_CONTROL_DISABLE;
    }
}

// -1 stands for no limit, which the system spells as its largest value.
DWORD TimeoutOf(int ms) {
    return ms < 0 ? MAXDWORD : DWORD(ms);
}

} // namespace

SerialPort::SerialPort() = default;

// Here, where the platform's handle is a complete type.
SerialPort::~SerialPort() {
    try {
        Close();
    } catch (const SerialPortException&) {
        // The device is released by now; nobody is left to tell.
    }
}

QString SerialPort::SystemDeviceName(const std::string& port) {
    const QString name = QString::fromStdString(port).trimmed();
    if (name.startsWith(QLatin1String("\\\\")))
        return name;
    return QStringLiteral("\\\\.\\") + name;
}

bool SerialPort::DeviceConnected() const {
    return port_ != nullptr;
}

void SerialPort::OpenDevice() {
    const QString device = SystemDeviceName(Port);
    const QString name = QString::fromStdString(Port).trimmed();
    const HANDLE raw =
        CreateFileW(reinterpret_cast<const wchar_t*>(device.utf16()), GENERIC_READ | GENERIC_WRITE,
                    0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (raw == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        QString said;
        switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            said = QStringLiteral("no such port");
            break;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
            said = QStringLiteral("port is in use by another program");
            break;
        default:
            said = SystemText(error);
        }
        Fail(SerialPortException::OpenFailed, int(error), name + QStringLiteral(": ") + said);
    }
    // Closes the device again if a step below fails.
    auto handle = std::make_unique<Handle>(raw);
    const auto step = [&](bool ok, int code) {
        if (!ok) {
            const DWORD error = GetLastError();
            Fail(code, int(error), name + QStringLiteral(": ") + SystemText(error));
        }
    };

    step(
        SetupComm(raw, DWORD(std::max(0, Buffer.InputSize)), DWORD(std::max(0, Buffer.OutputSize))),
        SerialPortException::SetupFailed);

    // One line-settings record, applied in one step. Start from the device's own record so that
    // the fields no setting covers keep what the driver needs.
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    step(GetCommState(raw, &dcb), SerialPortException::SetStateFailed);
    dcb.BaudRate = DWORD(std::max(0, BaudValue()));
    dcb.fBinary = TRUE;
    dcb.fParity = Parity.Check;
    dcb.fOutxCtsFlow = FlowControl.OutCTSFlow;
    dcb.fOutxDsrFlow = FlowControl.OutDSRFlow;
    dcb.fDtrControl = DtrControlOf(FlowControl.ControlDTR);
    dcb.fDsrSensitivity = FlowControl.DSRSensitivity;
    dcb.fTXContinueOnXoff = FlowControl.TxContinueOnXoff;
    dcb.fOutX = FlowControl.XonXoffOut;
    dcb.fInX = FlowControl.XonXoffIn;
    dcb.fErrorChar = Parity.Replace;
    dcb.fNull = DiscardNull;
    dcb.fRtsControl = RtsControlOf(FlowControl.ControlRTS);
    dcb.fAbortOnError = FALSE;
    dcb.XonLim = WORD(std::max(0, Buffer.InputSize) / 4);
    dcb.XoffLim = WORD(std::max(0, Buffer.InputSize) / 4);
    dcb.ByteSize = BYTE(DataBitsValue());
    dcb.Parity = ParityOf(Parity.Bits);
    dcb.StopBits = StopBitsOf(StopBits);
    dcb.XonChar = char(FlowControl.XonChar);
    dcb.XoffChar = char(FlowControl.XoffChar);
    step(SetCommState(raw, &dcb), SerialPortException::SetStateFailed);

    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = TimeoutOf(Timeouts.ReadInterval);
    timeouts.ReadTotalTimeoutMultiplier = TimeoutOf(Timeouts.ReadTotalMultiplier);
    timeouts.ReadTotalTimeoutConstant = TimeoutOf(Timeouts.ReadTotalConstant);
    timeouts.WriteTotalTimeoutMultiplier = TimeoutOf(Timeouts.WriteTotalMultiplier);
    timeouts.WriteTotalTimeoutConstant = TimeoutOf(Timeouts.WriteTotalConstant);
    step(SetCommTimeouts(raw, &timeouts), SerialPortException::SetTimeoutsFailed);

    port_ = std::move(handle);
}

void SerialPort::CloseDevice() {
    if (!port_)
        return;
    const bool purged =
        PurgeComm(port_->get(), PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
    const DWORD error = purged ? 0 : GetLastError();
    port_.reset();
    if (!purged)
        Fail(SerialPortException::PurgeFailed, int(error), SystemText(error));
}

int SerialPort::WriteDevice(const char* data, int count) {
    if (!DeviceConnected())
        Fail(SerialPortException::WriteFailed, ERROR_INVALID_HANDLE,
             QStringLiteral("port is not open"));
    if (count <= 0)
        return 0;
    // Returns after the write time-out at the latest, with what went.
    DWORD written = 0;
    if (!WriteFile(port_->get(), data, DWORD(count), &written, nullptr)) {
        const DWORD error = GetLastError();
        Fail(SerialPortException::WriteFailed, int(error), TransferFailure(error));
    }
    return int(written);
}

int SerialPort::ReadDevice(Bytes& out, int maxBytes) {
    out.clear();
    if (!DeviceConnected())
        Fail(SerialPortException::ReadFailed, ERROR_INVALID_HANDLE,
             QStringLiteral("port is not open"));
    if (maxBytes <= 0)
        return 0;
    out.resize(std::size_t(maxBytes));
    DWORD got = 0;
    if (!ReadFile(port_->get(), out.data(), DWORD(maxBytes), &got, nullptr)) {
        const DWORD error = GetLastError();
        out.clear();
        Fail(SerialPortException::ReadFailed, int(error), TransferFailure(error));
    }
    out.resize(got);
    return int(got);
}
