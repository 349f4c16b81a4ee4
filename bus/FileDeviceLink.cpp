#include "FileDeviceLink.h"

#include "Commands.h"
#include "FrameCodec.h"
#include "RecordFields.h"

#include <algorithm>

namespace velunor {

namespace {

constexpr std::size_t MemorySize = 256;
// Bytes of the memory the file says nothing about read as erased memory does.
constexpr char Erased = static_cast<char>(0xFF);
constexpr uint8_t PresentState = 1;

} // namespace

// Plays the controller of the file's devices on the engine's line: a read is answered from the
// device's memory, a write lands in it, everything else gets the plain answer.
class FileDeviceLink::FileController : public ILine {
public:
    std::array<std::optional<Bytes>, TableSize> Memory;
    std::array<std::optional<int>, TableSize> RelayTime;
    // Set when a request other than the polling rhythm's went out.
    bool Busy = false;
    std::function<void()> Changed;

    void Write(const Bytes& line) override {
        std::size_t length = 0;
        Bytes frame = UnescapeBytes(line, &length);
        frame.resize(length);
        if (frame.size() < 6 || !FrameIsValid(frame))
            return;
        const uint8_t command = ByteAt(frame, 4);
        const Bytes data = frame.substr(5, ByteAt(frame, 1) - 5u);
        if (command != cmd::Poll && command != cmd::Acknowledge)
            Busy = true;
        Answer(command, data);
    }

    Bytes Read(std::size_t maxBytes) override {
        Bytes out = waiting_.substr(0, maxBytes);
        waiting_.erase(0, out.size());
        return out;
    }

    Bytes* MemoryOf(uint8_t device) {
        return device >= 1 && device <= MaxDevice && Memory[device] ? &*Memory[device] : nullptr;
    }

private:
    void Plain() { waiting_ += ReplyLine(cmd::Poll, {}); }

    void Answer(uint8_t command, const Bytes& data) {
        Bytes* memory = data.empty() ? nullptr : MemoryOf(ByteAt(data, 0));
        switch (command) {
        case cmd::ReadConfig: {
            if (!memory || data.size() < 3)
                return;
            const std::size_t address = ByteAt(data, 2);
            const std::size_t count = std::min<std::size_t>(ByteAt(data, 1), MemorySize - address);
            Bytes reply =
                MakeBytes({ByteAt(data, 0), static_cast<int>(count), static_cast<int>(address)});
            reply += memory->substr(address, count);
            waiting_ += ReplyLine(cmd::ReadConfig, reply);
            return;
        }
        case cmd::WriteConfig: {
            const std::optional<ConfigWrite> write = ParseWriteData(data);
            if (!memory || !write)
                return;
            const std::size_t address = write->Range.Address;
            const std::size_t count =
                std::min<std::size_t>(write->Range.Count, MemorySize - address);
            memory->replace(address, count, write->Payload.substr(0, count));
            Plain();
            Changed();
            return;
        }
        case cmd::SetRelayTime: {
            if (!memory || data.size() < 2)
                return;
            const uint8_t code = ByteAt(data, 1);
            RelayTime[ByteAt(data, 0)] = code == 2 ? 5 : 1;
            Plain();
            Changed();
            return;
        }
        default:
            // Polls, acknowledgements; keys are not part of the file and are not kept.
            Plain();
            return;
        }
    }

    Bytes waiting_;
};

// Time stands still: nothing the file answers is ever late, and no state request falls due.
class FileDeviceLink::StillClock : public IClock {
public:
    uint32_t Tick() override { return 0; }
    void Sleep(uint32_t) override {}
};

// The engine runs on the caller's thread.
class FileDeviceLink::DirectHandoff : public IUiHandoff {
public:
    void RunOnUi(const std::function<void()>& fn) override { fn(); }
};

FileDeviceLink::FileDeviceLink(StateTable& table, SectionMaskBytes& sectionMasks, Defer defer)
    : table_(table), defer_(std::move(defer)), controller_(std::make_unique<FileController>()),
      clock_(std::make_unique<StillClock>()), handoff_(std::make_unique<DirectHandoff>()),
      engine_(std::make_unique<BusEngine>(*clock_, *handoff_, table, sectionMasks)) {
    engine_->SetLine(controller_.get());
    controller_->Changed = [this] {
        modified_ = true;
        if (changed_)
            changed_();
    };
}

FileDeviceLink::~FileDeviceLink() = default;

void FileDeviceLink::SetObserver(IConfigObserver* observer) {
    engine_->SetConfigObserver(observer);
}

void FileDeviceLink::Load(const std::vector<FileDevice>& devices) {
    controller_->Memory.fill(std::nullopt);
    controller_->RelayTime.fill(std::nullopt);
    for (const FileDevice& d : devices) {
        if (d.Number < 1 || d.Number > MaxDevice)
            continue;
        Bytes memory(MemorySize, Erased);
        for (const ConfigWrite& w : ConfigWrites(d.Number, d.Config))
            memory.replace(w.Range.Address, w.Payload.size(), w.Payload);
        controller_->Memory[d.Number] = std::move(memory);
        controller_->RelayTime[d.Number] = d.RelayTimeSeconds;
    }
    modified_ = false;
}

std::vector<FileDevice> FileDeviceLink::Devices() const {
    std::vector<FileDevice> out;
    for (uint8_t n = 1; n <= MaxDevice; ++n) {
        const std::optional<Bytes>& memory = controller_->Memory[n];
        if (!memory)
            continue;
        FileDevice d;
        d.Number = n;
        for (const ConfigRange& r : ConfigRanges(n))
            TakeRange(d.Config, r.Address, memory->substr(r.Address, r.Count));
        d.RelayTimeSeconds = controller_->RelayTime[n];
        out.push_back(d);
    }
    return out;
}

bool FileDeviceLink::Holds(uint8_t device) const {
    return device >= 1 && device <= MaxDevice && controller_->Memory[device].has_value();
}

uint8_t FileDeviceLink::LoopCount(uint8_t device) const {
    return Holds(device) ? ByteAt(*controller_->Memory[device], mem::Variant) : 0;
}

Bytes FileDeviceLink::ControllerRecord() const {
    // Data from offset 5: a byte not examined, device 0, the controller's type, its device
    // count, then one state nibble per device from offset 9.
    Bytes data = MakeBytes({0, 0, ControllerType, MaxDevice});
    data += FillString(0x00, 16);
    for (uint8_t n = 1; n <= MaxDevice; ++n)
        SetNibble(n, Holds(n) ? PresentState : AbsentState, data, RecordBase - 5);
    return BuildFrame(PcAddress, ControllerAddress, cmd::StateRecordReply, data);
}

bool FileDeviceLink::OpenDevice(uint8_t device, IDevicePanel& panel) {
    if (!Holds(device))
        return false;
    const Bytes record = BuildFrame(PcAddress, ControllerAddress, cmd::StateRecordReply,
                                    MakeBytes({0, device, 0, LoopCount(device)}));
    Bytes& entry = table_[device];
    for (std::size_t i = 0; i <= rec::LoopCount && i < entry.size(); ++i)
        entry[i] = record[i];
    panel.OpenDevice();
    entry = BlankRecord;
    return true;
}

void FileDeviceLink::Read(const Request& read) {
    engine_->SetPendingRequest(read);
    Run();
}

void FileDeviceLink::Save(const SaveHandoff& save) {
    engine_->HandSave(save);
    defer_([this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.lock())
            Run();
    });
}

void FileDeviceLink::Run() {
    // A save may take three exchanges: the loop types an assignment is computed from, the
    // write, and its read-back after one poll. Two quiet cycles in a row mean all is done.
    constexpr int MaxCycles = 32;
    int quiet = 0;
    for (int cycle = 0; cycle < MaxCycles && quiet < 2; ++cycle) {
        controller_->Busy = false;
        engine_->RunCycle();
        quiet = controller_->Busy || engine_->RequestPending() ? 0 : quiet + 1;
    }
}

} // namespace velunor
