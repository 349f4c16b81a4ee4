#pragma once
// A line that hands out the fuzz input in chunks and swallows what is written; a clock that
// only counts; a hand-off that calls at once.
#include "bus/BusEngine.h"
#include "bus/Seams.h"
#include "bus/Session.h"

#include <fuzzer/FuzzedDataProvider.h>

namespace velunor::fuzz {

class ChunkLine : public ILine {
public:
    explicit ChunkLine(FuzzedDataProvider& data) : data_(data) {}
    std::vector<Bytes> queued; // frames built by the caller, handed out before fuzz bytes
    void Write(const Bytes&) override {}
    Bytes Read(std::size_t maxBytes) override {
        if (!queued.empty()) {
            Bytes b = queued.back();
            queued.pop_back();
            return b.substr(0, maxBytes);
        }
        return data_.ConsumeBytesAsString(data_.ConsumeIntegralInRange<std::size_t>(0, maxBytes));
    }

private:
    FuzzedDataProvider& data_;
};

class CountingClock : public IClock {
public:
    uint32_t now = 0x7FFFFFF0;
    uint32_t Tick() override { return now; }
    void Sleep(uint32_t ms) override { now += ms; }
};

class DirectHandoff : public IUiHandoff {
public:
    void RunOnUi(const std::function<void()>& fn) override { fn(); }
};

class Panel : public IDevicePanel {
public:
    bool showing = false;
    uint8_t number = 0;
    void OpenDevice() override {}
    bool IsShowing() const override { return showing; }
    uint8_t DeviceNumber() const override { return number; }
};

// An engine wired to the fakes above and to a session of its own, reading from the fuzz input.
struct Rig {
    explicit Rig(FuzzedDataProvider& data)
        : line(data), engine(clock, ui, session.DeviceStateTable, session.SectionMasks) {
        engine.SetLine(&line);
        engine.SetDevicePanel(&panel);
    }
    ChunkLine line;
    CountingClock clock;
    DirectHandoff ui;
    Panel panel;
    Session session;
    BusEngine engine;
};

} // namespace velunor::fuzz
