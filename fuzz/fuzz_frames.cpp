// Valid, escaped, checksummed replies of every kind built from the fuzz bytes, so that the
// decoders behind the checksum are reached.
#include "FuzzLine.h"
#include "bus/BusEngine.h"
#include "bus/Commands.h"
#include "bus/DeviceStateTable.h"
#include "bus/FrameCodec.h"

using namespace velunor;

namespace {

// Each call draws one reply frame; the caller queues one to four of them per step.
Bytes BuildReply(FuzzedDataProvider& data) {
    static constexpr uint8_t kinds[] = {cmd::EventMessage, cmd::StateRecordReply, cmd::ReadConfig,
                                        0x01, 0x55};
    // Besides the three named commands, two literal command bytes are mixed in as well.
    const uint8_t command = data.PickValueInArray(kinds);
    Bytes payload;
    if (command == cmd::ReadConfig) {
        static constexpr uint8_t addresses[] = {0x3C, 0x70, 0x80, 0x88, 0xF8, 0x00, 0x15};
        // The header is a device 0..40, a count of any value and an address picked from the fixed
        // list.
        payload.push_back(static_cast<char>(data.ConsumeIntegralInRange<uint8_t>(0, 40))); // device
        payload.push_back(static_cast<char>(data.ConsumeIntegral<uint8_t>()));             // count
        payload.push_back(static_cast<char>(data.PickValueInArray(addresses)));
    } else if (command == cmd::StateRecordReply) {
        payload.push_back(0);
        payload.push_back(static_cast<char>(data.ConsumeIntegralInRange<uint8_t>(0, 40)));
        payload.push_back(static_cast<char>(data.ConsumeIntegralInRange<uint8_t>(0, 4)));
    }
    // Any length up to the largest frame, so short and truncated replies occur too.
    const std::size_t want = data.ConsumeIntegralInRange<std::size_t>(0, MaxFrameData - 5);
    // Only a random prefix of the header is kept. A header of 3, a prefix of 2 and a want of 10
    // give 2 header bytes plus 8 fuzz bytes, and a want below the prefix adds nothing.
    payload = payload.substr(0, data.ConsumeIntegralInRange<std::size_t>(0, payload.size()));
    payload += data.ConsumeBytesAsString(want > payload.size() ? want - payload.size() : 0);
    payload.resize(std::min(payload.size(), MaxFrameData));

    Bytes line = ReplyLine(command, payload);
    // About half the time up to eight fuzz bytes come before the frame, so it arrives behind
    // noise.
    if (data.ConsumeBool())
        line = data.ConsumeBytesAsString(data.ConsumeIntegralInRange<std::size_t>(0, 8)) + line;
    return line;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    FuzzedDataProvider data(bytes, size);
    fuzz::Rig rig(data);
    BusEngine& engine = rig.engine;
    fuzz::Panel& panel = rig.panel;
    StateTable& DeviceStateTable = rig.session.DeviceStateTable;
    StateTable& ConfigSnapshot = rig.session.ConfigSnapshot;

    // Entry 0 is 43 0xFF bytes, each device entry is either BlankRecord or that filler, and
    // ConfigSnapshot starts as an equal copy.
    DeviceStateTable[0] = Bytes(43, '\xFF');
    for (int i = 1; i <= MaxDevice; ++i)
        DeviceStateTable[i] = data.ConsumeBool() ? BlankRecord : Bytes(43, '\xFF');
    ConfigSnapshot = DeviceStateTable;
    // These four values are drawn once and hold for every step of the run.
    engine.SelectedDevice = data.ConsumeIntegralInRange<uint8_t>(0, 32);
    const uint8_t section = data.ConsumeIntegralInRange<uint8_t>(0, 5);
    const uint8_t relayAddress = data.ConsumeIntegral<uint8_t>();
    panel.number = data.ConsumeIntegralInRange<uint8_t>(0, 32);

    uint32_t saveId = 0;
    while (data.remaining_bytes() > 0) {
        // Steps 3 and 4 first hand over a save, 3 for a relay and 4 for a section, while steps 0
        // to 2 only receive.
        const uint8_t step = data.ConsumeIntegralInRange<uint8_t>(0, 4);
        if (step >= 3) {
            // A relay or section save hands its loop-type read over with the copy its write is
            // computed from; sending the next request takes it.
            SaveHandoff save;
            save.Id = ++saveId;
            AssignmentInput& input = save.Assignment.emplace();
            input.Target = step == 3 ? AssignmentTarget::Relay : AssignmentTarget::Section;
            input.RelayAddress = relayAddress;
            input.Section = section;
            // The snapshot copies the table as the earlier steps left it.
            input.Snapshot = DeviceStateTable;
            for (auto& b : input.Sections)
                b = data.ConsumeIntegral<uint8_t>();
            const uint8_t device = data.ConsumeIntegralInRange<uint8_t>(0, 32);
            save.Send = Request{StartByte, cmd::ControllerAddress, 0, cmd::ReadConfig,
                                MakeBytes({device, 0x20, 0x3C})};
            engine.HandSave(save);
            engine.SendRequest(cmd::ControllerAddress, cmd::Poll, MakeBytes({0}));
        }
        panel.showing = data.ConsumeBool();
        const int frames = data.ConsumeIntegralInRange(1, 4);
        for (int i = 0; i < frames; ++i)
            rig.line.queued.insert(rig.line.queued.begin(), BuildReply(data));
        engine.ReceiveReply();
        // Frames left unread are dropped so none carry over into the next step.
        rig.line.queued.clear();
        // Entry 0 takes the controller's record whole; device entries are only ever patched.
        for (int i = 1; i <= MaxDevice; ++i)
            if (DeviceStateTable[i].size() > 43)
                __builtin_trap();
    }
    return 0;
}
