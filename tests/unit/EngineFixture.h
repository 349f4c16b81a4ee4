#pragma once
// An engine wired to the scripted seams and to a session of its own, with the table reset before
// each test, and builders of the replies the tests feed it.
#include "FakeSeams.h"
#include "bus/BusEngine.h"
#include "bus/Commands.h"
#include "bus/DeviceStateTable.h"
#include "bus/RecordFields.h"
#include "bus/Session.h"

#include <gtest/gtest.h>

namespace velunor::testing {

class Engine : public ::testing::Test {
protected:
    VirtualClock clock;
    ScriptedLine line{clock};
    DirectHandoff ui;
    FakeDevicePanel panel;
    FakeErrorSink errors;
    FakeConfigObserver observer;
    Session session;
    StateTable& DeviceStateTable = session.DeviceStateTable;
    StateTable& ConfigSnapshot = session.ConfigSnapshot;
    SectionMaskBytes& SectionMasks = session.SectionMasks;
    BusEngine engine{clock, ui, DeviceStateTable, SectionMasks};

    void SetUp() override {
        clock.now = 100000; // a running system's tick, well past the last state request at 0
        engine.SetLine(&line);
        engine.SetDevicePanel(&panel);
        engine.SetErrorSink(&errors);
        engine.SetConfigObserver(&observer);
        DeviceStateTable[0] = Bytes(43, '\xFF');
        for (int i = 1; i <= MaxDevice; ++i)
            DeviceStateTable[i] = BlankRecord;
        ConfigSnapshot = {};
        SectionMasks = {};
    }

    // A configuration-memory reply: device, count, address, bytes.
    static Bytes ConfigReply(uint8_t device, uint8_t address, const Bytes& bytes) {
        Bytes data = MakeBytes({device, static_cast<int>(bytes.size()), address});
        return ReplyLine(cmd::ReadConfig, data + bytes);
    }
    // The loop-type reply: two bytes, then the types of loops 1..30.
    static Bytes LoopTypeReply(uint8_t device, const std::vector<int>& types) {
        Bytes bytes(32, '\0');
        for (std::size_t i = 0; i < types.size(); ++i)
            bytes[2 + i] = static_cast<char>(types[i]);
        return ConfigReply(device, mem::LoopTypesRead, bytes);
    }
    static Bytes SelectLoops(std::initializer_list<uint8_t> loops) {
        Bytes entry = BlankRecord;
        for (uint8_t k = 1; k <= 30; ++k)
            SetNibble(k, 0, entry, RecordBase);
        for (uint8_t k : loops)
            SetNibble(k, 1, entry, RecordBase);
        return entry;
    }
    // The save of a relay or section assignment (save id 1): the loop-type read handed over
    // with its copy of the marks and the section masks, and sent.
    void SaveRelay(uint8_t address, uint8_t device, const Bytes& marks) {
        AssignmentInput input;
        input.Target = AssignmentTarget::Relay;
        input.RelayAddress = address;
        SaveAssignment(input, device, marks);
    }
    void SaveSection(uint8_t section, uint8_t device, const Bytes& marks,
                     const std::array<uint8_t, 16>& sections = {}) {
        AssignmentInput input;
        input.Target = AssignmentTarget::Section;
        input.Section = section;
        input.Sections = sections;
        SaveAssignment(input, device, marks);
    }
    void SaveAssignment(AssignmentInput input, uint8_t device, const Bytes& marks) {
        input.Snapshot[device] = marks;
        SaveHandoff save;
        save.Id = 1;
        save.Send = {0xAA, 1, 0, cmd::ReadConfig, MakeBytes({device, 0x20, 0x3C})};
        save.Assignment = std::move(input);
        engine.HandSave(save);
        engine.SendRequest(1, cmd::Poll, MakeBytes({0}));
        ASSERT_EQ(ToHex(line.written.back().frame.substr(4, 4)),
                  "38 " + ToHex(MakeBytes({device})) + " 20 3C");
        line.written.clear();
    }
    Bytes LastWritten() const { return line.written.empty() ? Bytes() : line.written.back().frame; }
};

} // namespace velunor::testing
