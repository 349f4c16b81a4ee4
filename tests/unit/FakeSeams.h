#pragma once
// Scripted stand-ins for the line, the clock and the user-interface hand-off: a whole exchange
// runs in virtual time, without sleeping.
#include "bus/FrameCodec.h"
#include "bus/Seams.h"

#include <deque>
#include <functional>
#include <vector>

namespace velunor::testing {

class VirtualClock : public IClock {
public:
    uint32_t now = 0;
    uint32_t Tick() override { return now; }
    void Sleep(uint32_t ms) override { now += ms; }
};

struct Written {
    uint32_t at;
    Bytes frame; // unescaped
    Bytes line;  // as written
};

// Reads return the replies queued so far, one queued chunk per read (all of them when
// coalescing). OnWrite may queue replies
// in answer to what the engine writes.
class ScriptedLine : public ILine {
public:
    explicit ScriptedLine(VirtualClock& clock) : clock_(clock) {}

    std::function<void(const Bytes& frame)> OnWrite;
    std::deque<Bytes> replies;
    std::vector<Written> written;
    int reads = 0;
    // A real line hands over whatever has arrived: with this set, one read takes every queued
    // reply at once.
    bool coalesce = false;

    void Write(const Bytes& bytes) override {
        std::size_t n = 0;
        Bytes frame = UnescapeBytes(bytes, &n);
        frame.resize(n);
        written.push_back({clock_.now, frame, bytes});
        if (OnWrite)
            OnWrite(frame);
    }
    Bytes Read(std::size_t maxBytes) override {
        ++reads;
        if (replies.empty())
            return {};
        Bytes r;
        do {
            r += replies.front();
            replies.pop_front();
        } while (coalesce && !replies.empty());
        if (r.size() > maxBytes)
            r.resize(maxBytes);
        return r;
    }
    // Commands of the frames written, in order.
    std::vector<int> Commands() const {
        std::vector<int> out;
        for (const auto& w : written)
            out.push_back(w.frame.size() > 4 ? static_cast<uint8_t>(w.frame[4]) : -1);
        return out;
    }

private:
    VirtualClock& clock_;
};

class DirectHandoff : public IUiHandoff {
public:
    int calls = 0;
    void RunOnUi(const std::function<void()>& fn) override {
        ++calls;
        fn();
    }
};

class FakeDevicePanel : public IDevicePanel {
public:
    bool showing = false;
    uint8_t number = 0;
    int opened = 0;
    void OpenDevice() override { ++opened; }
    bool IsShowing() const override { return showing; }
    uint8_t DeviceNumber() const override { return number; }
};

class FakeConfigObserver : public IConfigObserver {
public:
    struct Stored {
        uint8_t device, address;
        std::size_t count;
    };
    struct Checked {
        uint8_t device;
        WriteCheck result;
        uint32_t saveId;
    };
    std::vector<Stored> stored;
    std::vector<Checked> checked;
    std::function<void(const Checked&)> OnChecked;
    void ConfigStored(uint8_t device, uint8_t address, std::size_t count) override {
        stored.push_back({device, address, count});
    }
    void WriteChecked(uint8_t device, WriteCheck result, uint32_t saveId) override {
        checked.push_back({device, result, saveId});
        if (OnChecked)
            OnChecked(checked.back());
    }
};

class FakeErrorSink : public ILinkErrorSink {
public:
    std::vector<std::string> shown;
    void ShowLinkError(const std::string& text) override { shown.push_back(text); }
};

} // namespace velunor::testing
