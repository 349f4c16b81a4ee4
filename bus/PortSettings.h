#pragma once
// Line settings of a serial port, with the port component's defaults. The main window keeps
// one of these (never opened); the polling thread's port copies four of them.
#include <cstdint>
#include <string>

namespace velunor {

enum TBaudRate : uint8_t {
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
enum TDataBits : uint8_t { dbFive, dbSix, dbSeven, dbEight };
enum TStopBits : uint8_t { sbOneStopBit, sbOne5StopBits, sbTwoStopBits };
enum TParityBits : uint8_t { prNone, prOdd, prEven, prMark, prSpace };
enum TDTRFlowControl : uint8_t { dtrDisable, dtrEnable, dtrHandshake };
enum TRTSFlowControl : uint8_t { rtsDisable, rtsEnable, rtsHandshake, rtsToggle };

struct TComParity {
    TParityBits Bits = prNone;
    bool Check = false;
    bool Replace = false;
};

struct TComFlowControl {
    bool OutCTSFlow = false;
    bool OutDSRFlow = false;
    TDTRFlowControl ControlDTR = dtrDisable;
    TRTSFlowControl ControlRTS = rtsDisable;
    bool XonXoffOut = false;
    bool XonXoffIn = false;
    bool DSRSensitivity = false;
    bool TxContinueOnXoff = false;
    uint8_t XonChar = 0x11;
    uint8_t XoffChar = 0x13;
};

struct TComTimeouts {
    int ReadInterval = -1; // no limit: with both read totals 0 a read returns at once
    int ReadTotalMultiplier = 0;
    int ReadTotalConstant = 0;
    int WriteTotalMultiplier = 100; // ms per byte
    int WriteTotalConstant = 1000;  // ms
};

struct TComBuffer {
    int InputSize = 1024;
    int OutputSize = 1024;
};

struct TComPortSettings {
    std::string Port = "COM1";
    TBaudRate BaudRate = br9600;
    int CustomBaudRate = 9600;
    TDataBits DataBits = dbEight;
    TStopBits StopBits = sbOneStopBit;
    TComParity Parity;
    TComFlowControl FlowControl;
    bool DiscardNull = false;
    TComTimeouts Timeouts;
    TComBuffer Buffer;

    // Bits per second of BaudRate (CustomBaudRate for brCustom).
    int BaudValue() const {
        static constexpr int rates[] = {0,     110,   300,   600,   1200,  2400,   4800,   9600,
                                        14400, 19200, 38400, 56000, 57600, 115200, 128000, 256000};
        return BaudRate == brCustom ? CustomBaudRate : rates[BaudRate];
    }
    int DataBitsValue() const { return 5 + DataBits; }
};

} // namespace velunor
