#pragma once
// Line settings of a serial port, with the port component's defaults. The main window keeps
// one of these (never opened); the polling thread's port copies four of them.
#include <cstdint>
#include <string>

namespace velunor {

enum BaudRateCode : uint8_t {
    brCustom,
    br110,
    br300,
    br600,
    br1200,
    br2400,
    br4800,
    br9600,
    br14400,
    br19200,
    br38400,
    br56000,
    br57600,
    br115200,
    br128000,
    br256000
};
enum DataBitsCode : uint8_t { dbFive, dbSix, dbSeven, dbEight };
enum StopBitsCode : uint8_t { sbOneStopBit, sbOne5StopBits, sbTwoStopBits };
enum ParityKind : uint8_t { prNone, prOdd, prEven, prMark, prSpace };
enum DtrControl : uint8_t { dtrDisable, dtrEnable, dtrHandshake };
enum RtsControl : uint8_t { rtsDisable, rtsEnable, rtsHandshake, rtsToggle };

struct ParitySettings {
    ParityKind Bits = prNone;
    bool Check = false;
    bool Replace = false;
};

struct FlowControlSettings {
    bool OutCTSFlow = false;
    bool OutDSRFlow = false;
    DtrControl ControlDTR = dtrDisable;
    RtsControl ControlRTS = rtsDisable;
    bool XonXoffOut = false;
    bool XonXoffIn = false;
    bool DSRSensitivity = false;
    bool TxContinueOnXoff = false;
    uint8_t XonChar = 0x11;
    uint8_t XoffChar = 0x13;
};

struct PortTimeouts {
    int ReadInterval = -1; // no limit: with both read totals 0 a read returns at once
    int ReadTotalMultiplier = 0;
    int ReadTotalConstant = 0;
    int WriteTotalMultiplier = 100; // ms per byte
    int WriteTotalConstant = 1000;  // ms
};

struct PortBuffers {
    int InputSize = 1024;
    int OutputSize = 1024;
};

struct SerialPortSettings {
    std::string Port = "COM1";
    BaudRateCode BaudRate = br9600;
    int CustomBaudRate = 9600;
    DataBitsCode DataBits = dbEight;
    StopBitsCode StopBits = sbOneStopBit;
    ParitySettings Parity;
    FlowControlSettings FlowControl;
    bool DiscardNull = false;
    PortTimeouts Timeouts;
    PortBuffers Buffer;

    // Bits per second of BaudRate (CustomBaudRate for brCustom).
    int BaudValue() const {
        static constexpr int rates[] = {0,     110,   300,   600,   1200,  2400,   4800,   9600,
                                        14400, 19200, 38400, 56000, 57600, 115200, 128000, 256000};
        return BaudRate == brCustom ? CustomBaudRate : rates[BaudRate];
    }
    int DataBitsValue() const { return 5 + DataBits; }
};

} // namespace velunor
