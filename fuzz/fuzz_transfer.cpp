// Whole-range transfers against a line that answers with fuzz bytes and with valid frames built
// from them (replies of every kind, some to the very range asked for), cut into arbitrary chunks.
#include "FuzzLine.h"
#include "bus/Commands.h"
#include "bus/FrameCodec.h"
#include "bus/Transfer.h"

using namespace velunor;

namespace {

// Hands out, in arbitrary chunks, valid frames (some naming the range being moved) mixed with
// raw fuzz bytes; writes are swallowed.
class AnsweringLine : public ILine {
public:
    AnsweringLine(FuzzedDataProvider& data, const ConfigRange& range)
        : data_(data), range_(range) {}
    void Write(const Bytes&) override {}
    Bytes Read(std::size_t maxBytes) override {
        if (pending_.empty() && data_.remaining_bytes() > 0)
            pending_ = data_.ConsumeBool() ? BuildFrame() : data_.ConsumeRandomLengthString(64);
        const std::size_t n =
            std::min(pending_.size(), data_.ConsumeIntegralInRange<std::size_t>(0, maxBytes));
        Bytes out = pending_.substr(0, n);
        pending_.erase(0, n);
        return out;
    }

private:
    Bytes BuildFrame() {
        static constexpr uint8_t kinds[] = {cmd::ReadConfig, cmd::EventMessage,
                                            cmd::StateRecordReply, cmd::Poll, 0x55};
        const uint8_t command = data_.PickValueInArray(kinds);
        Bytes payload;
        if (command == cmd::ReadConfig) {
            // Mostly the range asked for (any chunk of it), sometimes another one.
            const bool ours = data_.ConsumeBool();
            const uint8_t offset = data_.ConsumeIntegralInRange<uint8_t>(0, range_.Count);
            payload = MakeBytes({ours ? range_.Device : data_.ConsumeIntegral<uint8_t>(),
                                 data_.ConsumeIntegralInRange<uint8_t>(0, 40),
                                 static_cast<uint8_t>(range_.Address + (ours ? offset : 1))});
        } else if (command == cmd::StateRecordReply) {
            payload = MakeBytes({0, range_.Device, data_.ConsumeIntegralInRange<uint8_t>(0, 4)});
        }
        payload += data_.ConsumeRandomLengthString(60);
        payload.resize(std::min(payload.size(), MaxFrameData));
        Bytes line = ReplyLine(command, payload);
        if (data_.ConsumeBool() && line.size() > 1) // damaged on the way
            line[data_.ConsumeIntegralInRange<std::size_t>(1, line.size() - 1)] ^= 0x21;
        return line;
    }

    FuzzedDataProvider& data_;
    ConfigRange range_;
    Bytes pending_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    FuzzedDataProvider data(bytes, size);
    const ConfigRange range{data.ConsumeIntegralInRange<uint8_t>(0, 31),
                            data.ConsumeIntegral<uint8_t>(),
                            data.ConsumeIntegralInRange<uint8_t>(0, 80)};
    AnsweringLine line(data, range);
    fuzz::CountingClock clock;
    TransferOptions options;
    options.Attempts = data.ConsumeIntegralInRange(1, 3);
    Transfer transfer(line, clock, options);

    switch (data.ConsumeIntegralInRange(0, 3)) {
    case 0:
        if (const auto read = transfer.Read(range); read && read->size() != range.Count)
            __builtin_trap(); // a read gives the whole range or nothing
        break;
    case 1:
        transfer.Write(ConfigWrite{range, Bytes(range.Count, '\x5A')});
        break;
    case 2:
        transfer.StateRecord(range.Device);
        break;
    default:
        transfer.SetRelayTime(range.Device, 1);
        break;
    }
    return 0;
}
