#pragma once
// The serial port component: line settings with their defaults, exclusive open, a write that
// waits until the bytes are handed to the system, and a read that never waits. A port named
// tcp://HOST:PORT is a connection to a serial device server instead, with the same behaviour.
#include "NetworkPort.h"
#include "bus/PortSettings.h"
#include "bus/Seams.h"
#include "bus/SerialPortException.h"

#include <QString>
#include <functional>
#include <memory>

class SerialPort : public velunor::SerialPortSettings, public velunor::ILine {
public:
    SerialPort();
    ~SerialPort() override;
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opens Port exclusively and applies the line settings. Does nothing when already open.
    // Throws SerialPortException: 1 (cannot open), 9 (buffer sizes), 7 (line settings), 8
    // (time-outs); Qt Serial Port has no step that can fail with 9 or 8. A network port
    // connects instead (1: bad name, host not found, refused, timed out).
    void Open();
    // Purges and releases the device. Does nothing when closed. The device is released even
    // when the purge fails (SerialPortException 5 is thrown afterwards).
    void Close();
    bool Connected() const;
    // Asked while a network port waits for its server to answer: true abandons the open, which
    // then leaves the port closed without an error (a stop requested meanwhile).
    std::function<bool()> GiveUpWaiting;

    // Returns the count of bytes handed to the system before the write time-out. Throws 2.
    int Write(const char* data, int count);
    // What has arrived, at most maxBytes, possibly nothing; never waits. Throws 3 on a failed
    // read or a line that has gone (hang-up, a connection the server dropped).
    int ReadStr(velunor::Bytes& out, int maxBytes);

    // ILine
    void Write(const velunor::Bytes& bytes) override;
    velunor::Bytes Read(std::size_t maxBytes) override;

    // The system device a port name stands for. Windows: \\.\COMn (the only form that reaches
    // COM10 and above). Linux: COMn is /dev/ttyS(n-1), a name starting with '/' is a path,
    // anything else is looked up under /dev. A network name stands for itself.
    static QString DeviceName(const std::string& port);

private:
    [[noreturn]] void Fail(int code, int systemError, const QString& detail);
    bool LineGone() const;

    // The serial device, per platform (SerialPortLinux.cpp, SerialPortWin.cpp).
    void OpenDevice();
    void CloseDevice();
    bool DeviceConnected() const;
    int WriteDevice(const char* data, int count);
    int ReadDevice(velunor::Bytes& out, int maxBytes);
    static QString SystemDeviceName(const std::string& port);

    // The open device, in the platform's own terms (SerialPortLinux.cpp, SerialPortWin.cpp).
    class Handle;
    std::unique_ptr<Handle> port_;
    // Set while a network port is open; then port_ is empty.
    std::unique_ptr<NetworkPort> network_;
};
