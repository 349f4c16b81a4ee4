#pragma once
// The serial port component: line settings with their defaults, exclusive open, a write that
// waits until the bytes are handed to the system, and a read that never waits.
#include "bus/PortSettings.h"
#include "bus/Seams.h"
#include "bus/SerialPortException.h"

#include <QString>
#include <memory>

class SerialPort : public velunor::SerialPortSettings, public velunor::ILine {
public:
    SerialPort();
    ~SerialPort() override;
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opens Port exclusively and applies the line settings. Does nothing when already open.
    // Throws SerialPortException: 1 (cannot open), 9 (buffer sizes), 7 (line settings), 8
    // (time-outs); Qt Serial Port has no step that can fail with 9 or 8.
    void Open();
    // Purges and releases the device. Does nothing when closed. The device is released even
    // when the purge fails (SerialPortException 5 is thrown afterwards).
    void Close();
    bool Connected() const;

    // Returns the count of bytes handed to the system before the write time-out. Throws 2.
    int Write(const char* data, int count);
    // What has arrived, at most maxBytes, possibly nothing; never waits. Throws 3 on a failed
    // read or a line that has gone (hang-up).
    int ReadStr(velunor::Bytes& out, int maxBytes);

    // ILine
    void Write(const velunor::Bytes& bytes) override;
    velunor::Bytes Read(std::size_t maxBytes) override;

    // The system device a port name stands for. Windows: \\.\COMn (the only form that reaches
    // COM10 and above). Linux: COMn is /dev/ttyS(n-1), a name starting with '/' is a path,
    // anything else is looked up under /dev.
    static QString DeviceName(const std::string& port);

private:
    [[noreturn]] void Fail(int code, int systemError, const QString& detail);
    bool LineGone() const;

    // The open device, in the platform's own terms (SerialPortLinux.cpp, SerialPortWin.cpp).
    class Handle;
    std::unique_ptr<Handle> port_;
};
