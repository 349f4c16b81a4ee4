// Arbitrary bytes, in arbitrary chunks, through the receive path and the store routines.
#include "FuzzLine.h"
#include "bus/BusEngine.h"
#include "bus/DeviceStateTable.h"

using namespace velunor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    FuzzedDataProvider data(bytes, size);
    fuzz::Rig rig(data);
    BusEngine& engine = rig.engine;
    fuzz::Panel& panel = rig.panel;
    StateTable& DeviceStateTable = rig.session.DeviceStateTable;
    StateTable& ConfigSnapshot = rig.session.ConfigSnapshot;

    // Unlike the frames fuzzer, entries may be shorter than 43 bytes (0..43 filler bytes), and
    // entry 0 is drawn like the rest.
    for (auto& entry : DeviceStateTable)
        entry =
            data.ConsumeBool() ? BlankRecord : Bytes(data.ConsumeIntegralInRange(0, 43), '\xFF');
    ConfigSnapshot = DeviceStateTable;
    // SelectedDevice and panel.number take any byte value, not only valid device numbers.
    engine.SelectedDevice = data.ConsumeIntegral<uint8_t>();
    panel.showing = data.ConsumeBool();
    panel.number = data.ConsumeIntegral<uint8_t>();

    // Each pass consumes at least the byte of ConsumeBool, so the loop ends once the input runs
    // out.
    while (data.remaining_bytes() > 0) {
        if (data.ConsumeBool())
            engine.RunCycle();
        else
            engine.ReceiveReply();
    }
    return 0;
}
