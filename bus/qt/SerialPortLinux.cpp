/*
 * The serial device on Linux, built on Qt Serial Port: the line settings are mapped onto
 * QSerialPort's enums, and Qt's error kinds are turned into system error numbers for
 * SerialPortException. OpenDevice builds and configures a local Handle and only then moves it into
 * port_, so DeviceConnected is true only for a fully configured port. WriteDevice waits on the
 * handle until the write time-out, and ReadDevice takes what is buffered without blocking.
 * LineGone polls the descriptor so that both can tell a hung-up line from a quiet one.
 */
#include "SerialPort.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QSerialPort>
#include <algorithm>
#include <cerrno>

#ifdef Q_OS_UNIX
#include <poll.h>
#include <unistd.h>
#endif

using velunor::Bytes;
using velunor::SerialPortException;

namespace {

// Any code other than five, six or seven, unknown ones included, opens with eight data bits.
QSerialPort::DataBits MapDataBits(velunor::DataBitsCode bits) {
    switch (bits) {
    case velunor::dbFive:
        return QSerialPort::Data5;
    case velunor::dbSix:
        return QSerialPort::Data6;
    case velunor::dbSeven:
        return QSerialPort::Data7;
    default:
        return QSerialPort::Data8;
    }
}

// Anything but one-and-a-half or two stop bits becomes one stop bit.
QSerialPort::StopBits MapStopBits(velunor::StopBitsCode bits) {
    switch (bits) {
    case velunor::sbOne5StopBits:
        return QSerialPort::OneAndHalfStop;
    case velunor::sbTwoStopBits:
        return QSerialPort::TwoStop;
    default:
        return QSerialPort::OneStop;
    }
}

// Unknown parity kinds open with no parity.
QSerialPort::Parity MapParity(velunor::ParityKind bits) {
    switch (bits) {
    case velunor::prOdd:
        return QSerialPort::OddParity;
    case velunor::prEven:
        return QSerialPort::EvenParity;
    case velunor::prMark:
        return QSerialPort::MarkParity;
    case velunor::prSpace:
        return QSerialPort::SpaceParity;
    default:
        return QSerialPort::NoParity;
    }
}

// Qt has a single flow-control choice. Either XON/XOFF direction selects software flow before
// anything else. CTS output flow or RTS handshaking selects hardware flow.
QSerialPort::FlowControl MapFlowControl(const velunor::FlowControlSettings& flow) {
    if (flow.XonXoffIn || flow.XonXoffOut)
        return QSerialPort::SoftwareControl;
    if (flow.OutCTSFlow || flow.ControlRTS == velunor::rtsHandshake)
        return QSerialPort::HardwareControl;
    return QSerialPort::NoFlowControl;
}

// Qt keeps the system's error number to itself; these are the numbers its error kinds stand for.
int SystemErrorOf(QSerialPort::SerialPortError error) {
    // Kinds not listed, ResourceError included, report EIO.
    switch (error) {
    case QSerialPort::NoError:
        return 0;
    case QSerialPort::DeviceNotFoundError:
        return ENOENT;
    case QSerialPort::PermissionError:
        return EACCES;
    case QSerialPort::OpenError:
        return EBUSY;
    case QSerialPort::UnsupportedOperationError:
        return EOPNOTSUPP;
    case QSerialPort::TimeoutError:
        return ETIMEDOUT;
    case QSerialPort::NotOpenError:
        return EBADF;
    default:
        return EIO;
    }
}

} // namespace

// The handle is a QSerialPort itself, so the header can hold it as an incomplete type while this
// file uses it directly.
class SerialPort::Handle : public QSerialPort {};

SerialPort::SerialPort() = default;

// Here, where the platform's handle is a complete type.
SerialPort::~SerialPort() {
    try {
        Close();
    } catch (const SerialPortException&) {
        // The device is released by now; nobody is left to tell.
    }
}

// Examples: "/dev/ttyUSB0" is kept, "com3" gives /dev/ttyS2, and "ttyUSB0" gives /dev/ttyUSB0.
// "COM0" and "COMx" fail the checks and become /dev/COM0 and /dev/COMx.
QString SerialPort::SystemDeviceName(const std::string& port) {
    const QString name = QString::fromStdString(port).trimmed();
    if (name.startsWith('/'))
        return name;
    if (name.size() > 3 && name.startsWith(QLatin1String("COM"), Qt::CaseInsensitive)) {
        bool ok = false;
        const int n = name.mid(3).toInt(&ok);
        // The digit test refuses a sign: "COM+2" converts to 2 but still becomes /dev/COM+2.
        if (ok && n >= 1 && name.mid(3).at(0).isDigit())
            return QStringLiteral("/dev/ttyS%1").arg(n - 1);
    }
    return QStringLiteral("/dev/") + name;
}

bool SerialPort::DeviceConnected() const {
    return port_ && port_->isOpen();
}

void SerialPort::OpenDevice() {
    const QString device = SystemDeviceName(Port);
    // The handle is built locally so that every failure below leaves port_ empty. A non-positive
    // InputSize gives 0, which Qt takes as an unlimited read buffer.
    auto port = std::make_unique<Handle>();
    port->setPortName(device);
    // The input buffer: what one read can collect at most.
    port->setReadBufferSize(Buffer.InputSize > 0 ? Buffer.InputSize : 0);

    if (!port->open(QIODevice::ReadWrite)) {
        // The error and its text are read before port.reset() destroys the object that holds them.
        const QSerialPort::SerialPortError error = port->error();
        const QString said = port->errorString();
        port.reset();
        int systemError = SystemErrorOf(error);
        QString detail = device + QStringLiteral(": ") + said;
#ifdef Q_OS_UNIX
        // Qt reports a lock held by another program and missing rights alike; tell them apart.
        if (!QFileInfo::exists(device)) {
            systemError = ENOENT;
            detail = device + QStringLiteral(": no such port");
        } else if (::access(device.toLocal8Bit().constData(), R_OK | W_OK) != 0) {
            // errno is taken straight after access, before another call can change it.
            systemError = errno;
            detail = device + QStringLiteral(": no permission: add the user to the dialout group "
                                             "and log in again");
        } else if (error == QSerialPort::PermissionError || error == QSerialPort::OpenError) {
            // The device exists and is accessible, so Qt's permission or open error here means
            // another holder. Other error kinds keep Qt's own mapping.
            systemError = EBUSY;
            detail = device + QStringLiteral(": port is in use by another program");
        }
#endif
        Fail(SerialPortException::OpenFailed, systemError, detail);
    }

    // One line-settings record; any refusal closes the device again.
    const int baud = BaudValue();
    // The && chain stops at the first setter Qt refuses, so port->error() below describes that
    // setter. A baud of zero or less fails before any setter is called, with whatever error the
    // handle holds.
    const bool lineOk =
        baud > 0 && port->setBaudRate(baud) && port->setDataBits(MapDataBits(DataBits)) &&
        port->setParity(MapParity(Parity.Bits)) && port->setStopBits(MapStopBits(StopBits)) &&
        port->setFlowControl(MapFlowControl(FlowControl));
    if (!lineOk) {
        const QSerialPort::SerialPortError error = port->error();
        const QString said = port->errorString();
        // The handle is closed, and the unique_ptr destroys it as Fail's exception leaves the
        // function.
        port->close();
        Fail(SerialPortException::SetStateFailed, SystemErrorOf(error),
             device + QStringLiteral(": ") + said);
    }
    // DTR and RTS held inactive. A pseudo-terminal has no such lines and refuses; that is fine.
    if (FlowControl.ControlDTR != velunor::dtrHandshake)
        port->setDataTerminalReady(FlowControl.ControlDTR == velunor::dtrEnable);
    if (FlowControl.ControlRTS != velunor::rtsHandshake)
        port->setRequestToSend(FlowControl.ControlRTS == velunor::rtsEnable);
    // A pseudo-terminal's refusals above would otherwise stay in error(). ReadDevice would then
    // count them as a failed read.
    port->clearError();
    port_ = std::move(port);
}

// The purge result and error are kept before close, so the device is always released before
// PurgeFailed is thrown.
void SerialPort::CloseDevice() {
    if (!port_)
        return;
    bool purged = true;
    QSerialPort::SerialPortError error = QSerialPort::NoError;
    if (port_->isOpen()) {
        purged = port_->clear(QSerialPort::AllDirections);
        error = port_->error();
        if (!purged && LineGone())
            purged = true; // a hung-up line has nothing left to purge
        port_->close();
    }
    port_.reset();
    if (!purged)
        Fail(SerialPortException::PurgeFailed, SystemErrorOf(error), QString());
}

int SerialPort::WriteDevice(const char* data, int count) {
    if (!DeviceConnected())
        Fail(SerialPortException::WriteFailed, EBADF, QStringLiteral("port is not open"));
    if (count <= 0)
        return 0;
    const qint64 queued = port_->write(data, count);
    if (queued < 0)
        Fail(SerialPortException::WriteFailed, SystemErrorOf(port_->error()), port_->errorString());

    // With WriteTotalMultiplier 10 and WriteTotalConstant 100, an 8-byte write gets 10*8+100 = 180
    // ms in all. That time is shared across the waits below.
    const QDeadlineTimer deadline(static_cast<qint64>(Timeouts.WriteTotalMultiplier) * count +
                                  Timeouts.WriteTotalConstant);
    while (port_->bytesToWrite() > 0) {
        const int left = static_cast<int>(deadline.remainingTime());
        if (left <= 0)
            break;
        if (!port_->waitForBytesWritten(left)) {
            const QSerialPort::SerialPortError error = port_->error();
            // A wait that timed out, or returned false without an error, is retried until the
            // deadline instead of failing.
            if (error == QSerialPort::TimeoutError || error == QSerialPort::NoError) {
                port_->clearError();
                continue;
            }
            Fail(SerialPortException::WriteFailed, SystemErrorOf(error), port_->errorString());
        }
    }
    const qint64 left = port_->bytesToWrite();
    if (left > 0) // time-out: what did not go is dropped, so it cannot trail into the next frame
        port_->clear(QSerialPort::Output);
    // If Qt queued 8 bytes and 3 were left at the deadline, this returns 5.
    return static_cast<int>(queued - left);
}

bool SerialPort::LineGone() const {
#ifdef Q_OS_UNIX
    // The poll takes zero time. Hang-up, error or invalid-descriptor flags count as gone even
    // while data is still readable. Off Unix this always answers false.
    pollfd p{static_cast<int>(port_->handle()), POLLIN, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)))
        return true;
#endif
    return false;
}

int SerialPort::ReadDevice(Bytes& out, int maxBytes) {
    out.clear();
    if (!DeviceConnected())
        Fail(SerialPortException::ReadFailed, EBADF, QStringLiteral("port is not open"));
    if (maxBytes <= 0)
        return 0;
    // Take in what the system holds without waiting; the bound keeps a babbling line from
    // holding the reader here.
    for (int round = 0; round < 64 && port_->bytesAvailable() < maxBytes; ++round)
        if (!port_->waitForReadyRead(0))
            break;
    // After the draining loop, a time-out only means nothing more came. Only other error kinds
    // count as failures.
    const QSerialPort::SerialPortError error = port_->error();
    const bool failed = error != QSerialPort::NoError && error != QSerialPort::TimeoutError;
    if (error == QSerialPort::TimeoutError)
        port_->clearError();

    const QByteArray got = port_->read(maxBytes);
    // An empty read fails only on a reported error or a hung-up line; a quiet, healthy line
    // returns 0 bytes.
    if (got.isEmpty() && (failed || LineGone())) {
        // Qt's own text after a hang-up is often a stale one; say what happened instead.
        const bool gone = LineGone() || error == QSerialPort::ResourceError;
        const QString said = gone ? QStringLiteral("the line hung up: the device was unplugged "
                                                   "or closed at the other end")
                                  : port_->errorString();
        // When only LineGone fired, Qt has no error kind to map, so EIO is reported.
        Fail(SerialPortException::ReadFailed, failed ? SystemErrorOf(error) : EIO, said);
    }
    if (failed)
        port_->clearError(); // data came first; the failure shows on the next read
    out.assign(got.constData(), static_cast<std::size_t>(got.size()));
    return static_cast<int>(out.size());
}
