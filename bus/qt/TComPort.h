#pragma once
// The serial port component: line settings with their defaults, exclusive open, a write that
// waits until the bytes are handed to the system, and a read that never waits.
#include "bus/ComPortError.h"
#include "bus/PortSettings.h"
#include "bus/Seams.h"

#include <QString>
#include <memory>

class TComPort : public velunor::TComPortSettings, public velunor::ILine {
public:
    TComPort();
    ~TComPort() override;
    TComPort(const TComPort&) = delete;
    TComPort& operator=(const TComPort&) = delete;

    // Opens Port exclusively and applies the line settings. Does nothing when already open.
    // Throws EComPort: 1 (cannot open), 9 (buffer sizes), 7 (line settings), 8 (time-outs);
    // Qt Serial Port has no step that can fail with 9 or 8.
    void Open();
    // Purges and releases the device. Does nothing when closed. The device is released even
    // when the purge fails (EComPort 5 is thrown afterwards).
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

    // The open device, in the platform's own terms (TComPort.cpp, TComPortWin.cpp).
    class Handle;
    std::unique_ptr<Handle> port_;
};
