#include "BusEngine.h"

#include "Commands.h"
#include "DeviceStateTable.h"
#include "FrameCodec.h"
#include "RecordFields.h"

#include <algorithm>
#include <thread>
#include <vector>

namespace velunor {

namespace {

// Reply data lies between offset 5 and the checksum at offset L; decoders read nothing else.
struct ReplyView {
    const Bytes& r;
    std::size_t end; // offset of the checksum
    explicit ReplyView(const Bytes& reply)
        : r(reply),
          end(reply.size() >= 2 ? std::min<std::size_t>(ByteAt(reply, 1), reply.size()) : 0) {}
    bool Has(std::size_t i) const { return i < end; }
    uint8_t operator[](std::size_t i) const { return ByteAt(r, i); }
};

// The 32 mask bits at r[from..from+3] become nibbles 1..32 of the entry, one bit per nibble.
// Odd nibbles set the whole byte, even ones add their bit to the high half.
void MaskToNibbles(const ReplyView& r, std::size_t from, Bytes& entry) {
    for (uint8_t k = 1; k <= 32; ++k) {
        const std::size_t src = from + (k - 1) / 8;
        if (!r.Has(src))
            return;
        const uint8_t bit = (r[src] >> ((k - 1) % 8)) & 1u;
        const std::size_t at = NibbleOffset(k, RecordBase);
        if (at >= entry.size())
            return;
        if (k % 2)
            entry[at] = static_cast<char>(bit);
        else
            entry[at] = static_cast<char>(static_cast<uint8_t>(ByteAt(entry, at) + (bit << 4)));
    }
}

bool ValidEntry(unsigned n) {
    return n <= MaxDevice;
}

} // namespace

BusEngine::BusEngine(IClock& clock, IUiHandoff& ui, StateTable& table,
                     SectionMaskBytes& sectionMasks)
    : clock_(clock), ui_(ui), table_(table), sectionMasks_(sectionMasks) {}

void BusEngine::SetPendingRequest(const Request& request) {
    FillPending(request, 0, nullptr);
}

void BusEngine::HandSave(const SaveHandoff& save) {
    FillPending(save.Send, save.Id, save.Assignment ? &*save.Assignment : nullptr);
}

void BusEngine::FillPending(const Request& request, uint32_t saveId, const AssignmentInput* input) {
    // Take the slot back from Pending (or wait out a take in progress), fill it, then flag it.
    for (;;) {
        uint8_t state = pendingState_.load(std::memory_order_acquire);
        if (state == Taking) {
            std::this_thread::yield();
            continue;
        }
        if (pendingState_.compare_exchange_weak(state, Free, std::memory_order_acq_rel))
            break;
    }
    pendingRequest_ = request;
    pendingSaveId_ = saveId;
    if (input)
        pendingInput_ = *input;
    else
        pendingInput_.reset();
    // Armed before the read is published: its reply can only come after the thread took it.
    if (input)
        armedAssignment_.store(saveId, std::memory_order_release);
    pendingState_.store(Pending, std::memory_order_release);
}

bool BusEngine::WithdrawSave(uint32_t saveId) {
    if (saveId == 0)
        return false;
    bool withdrawn = false;
    for (;;) {
        uint8_t state = pendingState_.load(std::memory_order_acquire);
        if (state == Taking) {
            std::this_thread::yield();
            continue;
        }
        if (state == Free)
            break;
        if (!pendingState_.compare_exchange_weak(state, Taking, std::memory_order_acq_rel))
            continue;
        const bool ours = pendingSaveId_ == saveId;
        if (ours) {
            pendingSaveId_ = 0;
            pendingInput_.reset();
            withdrawn = true;
        }
        pendingState_.store(ours ? Free : Pending, std::memory_order_release);
        break;
    }
    uint32_t armed = saveId;
    if (armedAssignment_.compare_exchange_strong(armed, 0, std::memory_order_acq_rel))
        withdrawn = true;
    return withdrawn;
}

bool BusEngine::TakePendingRequest(Request& out, uint32_t& saveId) {
    uint8_t expected = Pending;
    if (!pendingState_.compare_exchange_strong(expected, Taking, std::memory_order_acq_rel))
        return false;
    out = pendingRequest_;
    saveId = pendingSaveId_;
    if (out.Command == cmd::ReadConfig && out.Data.size() >= 3)
        awaitedRead_ = ConfigRange{ByteAt(out.Data, 0), ByteAt(out.Data, 2), ByteAt(out.Data, 1)};
    if (pendingInput_) {
        // The assignment is computed from the reply to exactly this read.
        assignment_ = std::move(pendingInput_);
        assignmentId_ = pendingSaveId_;
        pendingInput_.reset();
        const Bytes& d = out.Data;
        assignmentRead_ =
            d.size() >= 3 ? ConfigRange{ByteAt(d, 0), ByteAt(d, 2), ByteAt(d, 1)} : ConfigRange{};
    }
    pendingState_.store(Free, std::memory_order_release);
    return true;
}

bool BusEngine::WriteFrame(const Request& request) {
    const Bytes line = RequestLine(request.Command, request.Data, request.Destination,
                                   request.Source, request.StartByte);
    // Longer than the controller takes, escapes included: a cut-down write would corrupt the
    // device's memory.
    if (line.empty() || line.size() > MaxRequestLine || !line_)
        return false;
    line_->Write(line);
    return true;
}

void BusEngine::ArmCheck(const Request& written, uint32_t saveId) {
    if (written.Command != cmd::WriteConfig)
        return;
    const std::optional<ConfigWrite> w = ParseWriteData(written.Data);
    if (!w)
        return;
    const ConfigRange& r = w->Range;
    const bool variant = r.Address == mem::Variant && r.Count == 1;
    const bool loopTypes = r.Address == mem::LoopTypesWrite && r.Count == 30;
    const bool sections = r.Address == mem::Sections && r.Count == 16;
    const bool relay =
        r.Address >= mem::Relays && (r.Address - mem::Relays) % 8 == 0 && r.Count == 5;
    if (!variant && !loopTypes && !sections && !relay)
        return; // keys, relay time and any other address are not read back
    if (check_)
        ReportCheck(*check_, WriteCheck::Unanswered); // superseded unanswered
    if (variant) {
        // Its own 22-byte read follows at once; the variant is the byte at 0x15 of it.
        check_ = Check{{r.Device, 0x00, mem::VariantReadLength},
                       w->Payload,
                       mem::Variant,
                       clock_.Tick(),
                       saveId};
        return;
    }
    check_ = Check{r, w->Payload, 0, clock_.Tick(), saveId};
    readBackArmedAt_ = receives_;
    readBack_ = Request{StartByte, cmd::ControllerAddress, cmd::PcAddress, cmd::ReadConfig,
                        ReadRequestData(r)};
}

bool BusEngine::FinishCheck(const Bytes& reply) {
    if (!check_)
        return false;
    const std::optional<Bytes> read = MatchConfigReply(reply, check_->Range);
    if (!read)
        return false;
    const Bytes found = read->substr(std::min(check_->At, read->size()), check_->Expected.size());
    const WriteCheck result =
        FirstDifference(check_->Expected, found) ? WriteCheck::Differs : WriteCheck::Confirmed;
    const Check done = *check_;
    check_.reset();
    ReportCheck(done, result);
    return true;
}

std::optional<Bytes> BusEngine::FindAwaitedReply(const Bytes& raw) const {
    std::vector<ConfigRange> awaited;
    if (check_)
        awaited.push_back(check_->Range);
    if (awaitedRead_)
        awaited.push_back(*awaitedRead_);
    if (awaited.empty())
        return std::nullopt;
    // 0xAA only ever starts a frame on the line.
    for (const ConfigRange& range : awaited) {
        for (std::size_t at = raw.find(static_cast<char>(StartByte)); at != Bytes::npos;
             at = raw.find(static_cast<char>(StartByte), at + 1)) {
            std::optional<Bytes> frame = ExtractFrame(raw.substr(at));
            if (frame && MatchConfigReply(*frame, range))
                return frame;
        }
    }
    return std::nullopt;
}

void BusEngine::ExpireCheck() {
    if (!check_ || static_cast<uint32_t>(clock_.Tick() - check_->Since) < WriteCheckMs)
        return;
    const Check done = *check_;
    check_.reset();
    readBack_.reset();
    ReportCheck(done, WriteCheck::Unanswered);
}

void BusEngine::ReportCheck(const Check& check, WriteCheck result) {
    static const char* const names[] = {"confirmed", "differs", "unanswered"};
    const auto index = static_cast<std::size_t>(result);
    Log("read-back of device " + std::to_string(check.Range.Device) + " at " +
        std::to_string(check.Range.Address) + ": " + (index < 3 ? names[index] : "?"));
    const uint8_t device = check.Range.Device;
    const uint32_t saveId = check.SaveId;
    ui_.RunOnUi([this, device, result, saveId] {
        if (observer_)
            observer_->WriteChecked(device, result, saveId);
    });
}

void BusEngine::SendRequest(uint8_t destination, uint8_t command, const Bytes& data) {
    Send(Request{StartByte, destination, 0, command, data}, 0);
}

void BusEngine::Send(Request next, uint32_t nextSaveId) {
    for (;;) {
        Request request;
        uint32_t saveId = 0;
        if (!TakePendingRequest(request, saveId)) {
            // Not before the write's own reply window has been read, and only in place of a
            // poll: an acknowledgement or a state request of the rhythm is never skipped.
            if (readBack_ && receives_ != readBackArmedAt_ && next.Command == cmd::Poll) {
                request = std::move(*readBack_);
                readBack_.reset();
            } else {
                request = next;
                saveId = nextSaveId;
            }
        }
        if (WriteFrame(request))
            ArmCheck(request, saveId);
        // A device-variant write is followed by a read of the device's first 22 bytes, which
        // again gives way to a pending request.
        const bool variantWrite = request.Command == cmd::WriteConfig && request.Data.size() >= 3 &&
                                  ByteAt(request.Data, 2) == mem::Variant &&
                                  request.Data.size() <= MaxRequestData;
        if (!variantWrite)
            return;
        clock_.Sleep(ReplyWaitMs);
        next = Request{StartByte, cmd::ControllerAddress, 0, cmd::ReadConfig,
                       MakeBytes({ByteAt(request.Data, 0), mem::VariantReadLength, 0x00})};
        nextSaveId = 0;
    }
}

void BusEngine::Miss() {
    Log("no reply (misses " + std::to_string(missCount_.load() + 1) + ")");
    if (missCount_.load() < MaxMissCount)
        missCount_.store(missCount_.load() + 1);
}

void BusEngine::ReceiveReply() {
    const Bytes ack = MakeBytes({0});
    ++receives_;
    for (;;) {
        ExpireCheck();
        const Bytes raw = line_ ? line_->Read(MaxReadBytes) : Bytes();
        if (raw.size() < 5) {
            Miss();
            return;
        }
        std::optional<Bytes> frame = ExtractFrame(raw);
        // The one frame of a read is its first, except for a configuration reply the engine
        // waits for (a check's read-back, the read a window handed over): on a busy line it
        // often shares a read with another answer, and must not be lost behind it.
        if (std::optional<Bytes> awaited = FindAwaitedReply(raw))
            frame = std::move(awaited);
        if (!frame) {
            Miss();
            return;
        }
        missCount_.store(0);
        lossReported_.store(false);

        // A frame too short to carry a command (L < 5) counts as a reply of some other kind.
        const int command = ByteAt(*frame, 1) >= 5 ? ByteAt(*frame, 4) : -1;
        switch (command) {
        case cmd::EventMessage:
            SendRequest(cmd::ControllerAddress, cmd::Acknowledge, ack);
            break;
        case cmd::StateRecordReply:
            lastReply_ = *frame;
            SendRequest(cmd::ControllerAddress, cmd::Acknowledge, ack);
            ui_.RunOnUi([this] { StoreStateRecord(); });
            break;
        case cmd::ReadConfig: {
            lastReply_ = *frame;
            if (awaitedRead_ && MatchConfigReply(*frame, *awaitedRead_))
                awaitedRead_.reset();
            SendRequest(cmd::ControllerAddress, cmd::Acknowledge, ack);
            // A read-back is only compared, never unpacked into the working copy.
            if (FinishCheck(*frame))
                break;
            if (TakeAssignment(*frame)) {
                if (assignment_->Target == AssignmentTarget::Relay)
                    RelayAssignment();
                else
                    SectionAssignment();
                return;
            }
            ui_.RunOnUi([this] { StoreConfigReply(); });
            break;
        }
        default:
            return;
        }
        // An endless queue of messages must not hold a thread that is asked to stop.
        if (StopRequested())
            return;
        clock_.Sleep(ReplyWaitMs);
    }
}

bool BusEngine::TakeAssignment(const Bytes& reply) {
    if (!assignment_)
        return false;
    // Only the reply to the loop-type read the save handed over: a late reply to an earlier
    // read, or one of another device, must not be taken for it; nor while a newer hand-over
    // still waits.
    if (RequestPending() || !MatchConfigReply(reply, assignmentRead_))
        return false;
    // The user interface gives a save up by disarming it the same way; whoever takes it first
    // decides whether the write goes out.
    uint32_t expected = assignmentId_;
    if (expected == 0 ||
        !armedAssignment_.compare_exchange_strong(expected, 0, std::memory_order_acq_rel)) {
        assignment_.reset();
        return false;
    }
    return true;
}

void BusEngine::RunCycle() {
    ExpireCheck();
    const Bytes zero = MakeBytes({0});
    SendRequest(cmd::ControllerAddress, cmd::Poll, zero);
    clock_.Sleep(ReplyWaitMs);
    ReceiveReply();
    if (StopRequested())
        return;

    if (static_cast<uint32_t>(clock_.Tick() - lastStateRequestTick_) > StateRequestPeriodMs) {
        lastStateRequestTick_ = clock_.Tick();
        const uint8_t selected = SelectedDevice.load();
        const uint8_t device =
            (selected == NoDevice || stateRequestCounter_ % 2 == 0) ? 0 : selected;
        SendRequest(cmd::ControllerAddress, cmd::RequestState, MakeBytes({device}));
        clock_.Sleep(ReplyWaitMs);
        ReceiveReply();
        stateRequestCounter_ = static_cast<uint8_t>((stateRequestCounter_ + 1) % 16);
    }

    // "5 or more": a cycle with two misses can jump from 4 straight to 6.
    if (missCount_.load() >= LossThreshold && !lossReported_.load()) {
        lossReported_.store(true);
        Log("loss of contact told");
        errorText_ = LinkLostText;
        ui_.RunOnUi([this] { ShowLinkError(); });
    }
}

void BusEngine::ShowLinkError() {
    if (errorSink_)
        errorSink_->ShowLinkError(errorText_);
}

void BusEngine::StoreStateRecord() {
    const Bytes r = lastReply_;
    // Too short to name a device, its type and its loop count: nothing to store.
    if (r.size() < 9 || ByteAt(r, 1) <= rec::LoopCount)
        return;
    const uint8_t type = ByteAt(r, rec::DeviceType);
    if (type == ControllerType) {
        table_[0] = r;
        return;
    }
    const uint8_t selected = SelectedDevice.load();
    if (selected == NoDevice || !ValidEntry(selected))
        return;
    Bytes& entry = table_[selected];
    for (std::size_t i = 0; i <= rec::LoopCount && i < entry.size(); ++i)
        entry[i] = r[i];

    if (ByteAt(r, rec::DeviceNumber) != selected || !panel_ || panel_->IsShowing())
        return;
    const uint8_t shown = panel_->DeviceNumber();
    if (!ValidEntry(shown))
        return;
    Bytes& panelEntry = table_[shown];
    if (panelEntry.size() > rec::DeviceType && ByteAt(panelEntry, rec::DeviceType) == 0) {
        panel_->OpenDevice();
        table_[shown] = BlankRecord;
    } else {
        SelectedDevice.store(NoDevice);
    }
}

void BusEngine::StoreConfigReply() {
    const ReplyView r(lastReply_);
    if (!r.Has(7))
        return;
    const uint8_t device = r[5];
    // Entry 0 is the controller's record and nothing above 30 is in the table.
    if (device == 0 || !ValidEntry(device))
        return;
    Bytes& entry = table_[device];
    const uint8_t address = r[7];
    if (address >= mem::Relays) {
        MaskToNibbles(r, 9, entry);
    } else if (address == mem::LoopTypesRead) {
        for (uint8_t k = 1; k <= 30; ++k) {
            const std::size_t src = 9u + k;
            const std::size_t at = NibbleOffset(k, RecordBase);
            if (!r.Has(src) || at >= entry.size())
                break;
            // A type keeps to its nibble: an erased memory's 0xFF must not spill into the
            // even neighbour, which a loop-types save would then write back changed.
            if (k % 2)
                entry[at] = static_cast<char>(r[src] & 0x0F);
            else
                entry[at] =
                    static_cast<char>(static_cast<uint8_t>(ByteAt(entry, at) + (r[src] << 4)));
        }
    } else if (address == mem::Sections) {
        // The device panel shows the section it edits from these (it is told below).
        for (std::size_t i = 0; i < sectionMasks_.size() && r.Has(8 + i); ++i)
            sectionMasks_[i] = r[8 + i];
    }
    if (observer_)
        observer_->ConfigStored(device, address, r.end > 8 ? r.end - 8 : 0);
}

BusEngine::Qualification BusEngine::QualifyLoops(const Bytes& reply, const Bytes& snapshotEntry) {
    const ReplyView r(reply);
    Qualification q;
    for (uint8_t k = 1; k <= 30; ++k) {
        if (GetNibble(k, snapshotEntry, RecordBase) == 1) {
            q.FirstSelectedLoop = k;
            break;
        }
    }
    // With no loop selected the type byte would be the checksum; 0 is written instead.
    const std::size_t typeAt = 9u + q.FirstSelectedLoop;
    q.FirstLoopType = (q.FirstSelectedLoop <= 30 && r.Has(typeAt)) ? r[typeAt] : 0;
    const uint8_t wanted = q.FirstLoopType & 1u;
    for (uint8_t m = 1; m <= 30; ++m) {
        if (!(GetNibble(m, snapshotEntry, RecordBase) & 1u) || !r.Has(9u + m))
            continue;
        const uint8_t isType1 = r[9u + m] == 1 ? 1 : 0;
        if (isType1 == wanted)
            q.Mask |= 1u << (m - 1);
    }
    return q;
}

void BusEngine::RelayAssignment() {
    const uint8_t device = assignmentRead_.Device;
    const AssignmentInput input = std::move(*assignment_);
    assignment_.reset();
    if (device == 0 || !ValidEntry(device))
        return;
    const Qualification q = QualifyLoops(lastReply_, input.Snapshot[device]);
    clock_.Sleep(ReplyWaitMs);
    Bytes data = MakeBytes({device, 5, input.RelayAddress, q.FirstLoopType});
    for (int i = 0; i < 4; ++i)
        data.push_back(static_cast<char>((q.Mask >> (8 * i)) & 0xFF));
    Send(Request{StartByte, cmd::ControllerAddress, 0, cmd::WriteConfig, data}, assignmentId_);
}

void BusEngine::SectionAssignment() {
    const uint8_t device = assignmentRead_.Device;
    AssignmentInput input = std::move(*assignment_);
    assignment_.reset();
    if (device == 0 || !ValidEntry(device))
        return;
    const Qualification q = QualifyLoops(lastReply_, input.Snapshot[device]);
    // The masks are the thread's own copy of the ones read from this device during the
    // function; the session's ones belong to the user-interface thread.
    std::array<uint8_t, 16>& masks = input.Sections;
    for (std::size_t i = 0; i < masks.size(); ++i)
        masks[i] = static_cast<uint8_t>(masks[i] & ~((q.Mask >> (8 * (i % 4))) & 0xFF));
    const uint8_t section = input.Section;
    if (section >= 1 && section <= 4)
        for (int i = 0; i < 4; ++i)
            masks[4 * (section - 1) + i] = static_cast<uint8_t>((q.Mask >> (8 * i)) & 0xFF);
    clock_.Sleep(ReplyWaitMs);
    Bytes data = MakeBytes({device, 16, mem::Sections});
    data.append(reinterpret_cast<const char*>(masks.data()), masks.size());
    Send(Request{StartByte, cmd::ControllerAddress, 0, cmd::WriteConfig, data}, assignmentId_);
}

} // namespace velunor
