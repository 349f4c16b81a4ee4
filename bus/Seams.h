#pragma once
// The three ways the protocol engine reaches the outside world, plus what it needs of the
// device panel and of the error window. Production plugs in the serial port, the system clock
// and a blocking call into the user-interface thread; tests plug in scripted fakes.
#include "Bytes.h"

#include <cstdint>
#include <functional>
#include <string>

namespace velunor {

class ILine {
public:
    virtual ~ILine() = default;
    // Hands the bytes to the system in one write. Failures throw SerialPortException.
    virtual void Write(const Bytes& bytes) = 0;
    // What has arrived, at most maxBytes, possibly nothing; never waits. Failures throw
    // SerialPortException.
    virtual Bytes Read(std::size_t maxBytes) = 0;
};

class IClock {
public:
    virtual ~IClock() = default;
    virtual uint32_t Tick() = 0; // milliseconds, wrapping
    virtual void Sleep(uint32_t ms) = 0;
};

class IUiHandoff {
public:
    virtual ~IUiHandoff() = default;
    // Runs fn on the user-interface thread and returns when it has run.
    virtual void RunOnUi(const std::function<void()>& fn) = 0;
};

// What the state-record store needs of the device panel.
class IDevicePanel {
public:
    virtual ~IDevicePanel() = default;
    virtual void OpenDevice() = 0;
    virtual bool IsShowing() const = 0;
    virtual uint8_t DeviceNumber() const = 0;
};

// How a configuration write that the thread reads back has ended.
enum class WriteCheck : uint8_t {
    Confirmed,  // the read-back holds exactly the bytes written
    Differs,    // the read-back differs
    Unanswered, // no reply to the read-back in time
};

// What the device panel learns of configuration traffic. Called on the user-interface thread.
class IConfigObserver {
public:
    virtual ~IConfigObserver() = default;
    // A configuration reply of device, read from address and carrying count bytes, has been
    // unpacked into the device's entry.
    virtual void ConfigStored(uint8_t device, uint8_t address, std::size_t count) = 0;
    // A write to device that the thread reads back has ended; saveId names the save that handed
    // it over (0 for a write that came with no save).
    virtual void WriteChecked(uint8_t device, WriteCheck result, uint32_t saveId) = 0;
};

// The engines' debug log. Enabled() is asked first, so nothing is formatted while it is off.
class ILog {
public:
    virtual ~ILog() = default;
    virtual bool Enabled() const = 0;
    virtual void Write(const std::string& text) = 0;
};

// Where loss-of-contact and port errors are shown (the error window).
class ILinkErrorSink {
public:
    virtual ~ILinkErrorSink() = default;
    virtual void ShowLinkError(const std::string& text) = 0;
    // The outcome of a save that ended after Save was pressed. A window that shows both keeps
    // a loss of contact told beside it.
    virtual void ShowSaveOutcome(const std::string& text) { ShowLinkError(text); }
};

} // namespace velunor
