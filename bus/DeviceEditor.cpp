#include "DeviceEditor.h"

#include "Commands.h"
#include "RecordFields.h"

namespace velunor {

namespace {

std::string Fill(std::string text, const std::string& first, const std::string& second = {}) {
    for (const auto& [mark, value] : {std::pair{"%1", first}, std::pair{"%2", second}}) {
        const std::size_t at = text.find(mark);
        if (at != std::string::npos)
            text.replace(at, 2, value);
    }
    return text;
}

} // namespace

// The link ---------------------------------------------------------------------------------

bool EngineLink::Reaches(uint8_t device) const {
    // Only while the thread polls this very device: a thread started anew, or a selection
    // gone, must never turn a request into one for another device.
    const BusEngine* engine = engine_();
    return engine && device >= 1 && device <= MaxDevice && engine->SelectedDevice.load() == device;
}

void EngineLink::Read(const Request& read) {
    if (BusEngine* engine = engine_())
        engine->SetPendingRequest(read);
}

void EngineLink::Save(const SaveHandoff& save) {
    if (BusEngine* engine = engine_())
        engine->HandSave(save);
}

bool EngineLink::Withdraw(uint32_t saveId) {
    BusEngine* engine = engine_();
    return !engine || engine->WithdrawSave(saveId);
}

// Notices ----------------------------------------------------------------------------------

std::string EditorNotice::Text() const {
    const std::string device = std::to_string(Device);
    switch (What) {
    case NoFunction:
        return DeviceEditor::NoFunctionText;
    case NoData:
        return Fill(DeviceEditor::NoDataText, device);
    case NoLink:
        return DeviceEditor::NoLinkText;
    case NoAnswer:
        return Fill(DeviceEditor::NoAnswerText, device);
    case NotConfirmed:
        return Fill(DeviceEditor::NotConfirmedText, device,
                    prog::FunctionNames[Function < prog::FunctionCount ? Function : 0]);
    }
    return {};
}

// The editor -------------------------------------------------------------------------------

DeviceEditor::DeviceEditor(StateTable& table, std::array<uint8_t, 16>& sectionMasks,
                           StateTable& snapshot, IDeviceLink& link, IClock& clock)
    : table_(table), sectionMasks_(sectionMasks), snapshot_(snapshot), link_(link), clock_(clock) {}

Bytes* DeviceEditor::WorkingCopy() {
    return device_ <= MaxDevice ? &table_[device_] : nullptr;
}

void DeviceEditor::BlankWorkingCopy() {
    if (Bytes* entry = WorkingCopy())
        *entry = BlankRecord;
}

void DeviceEditor::ReadIfReachable(const Request& read) {
    if (link_.Reaches(device_))
        link_.Read(read);
}

void DeviceEditor::OpenDevice() {
    const Bytes* entry = WorkingCopy();
    // A record too short to hold type and loop count opens nothing that could be edited.
    deviceType_ = entry && entry->size() > rec::DeviceType ? ByteAt(*entry, rec::DeviceType) : 255;
    loopCount_ = entry && entry->size() > rec::LoopCount ? ByteAt(*entry, rec::LoopCount) : 0;
}

void DeviceEditor::Close() {
    // The next device starts idle for real, with nothing received.
    function_ = prog::fnNone;
    loopTypesReceived_ = relayReceived_ = sectionsReceived_ = false;
}

void DeviceEditor::ChooseVariant() {
    BlankWorkingCopy();
    const int match = prog::VariantIndexOf(loopCount_);
    if (match >= 0)
        comboIndex_ = static_cast<uint8_t>(match);
    savedLoopCount_ = loopCount_;
    savedDeviceType_ = deviceType_;
    function_ = prog::fnVariant;
}

void DeviceEditor::ChooseLoopTypes() {
    // The working copy is not blanked: the reply overwrites the loop types.
    function_ = prog::fnLoopTypes;
    loopTypesReceived_ = false;
    ReadIfReachable(prog::LoopTypesRead(device_));
}

void DeviceEditor::ChooseRelayLoops() {
    BlankWorkingCopy();
    comboIndex_ = 0;
    function_ = prog::fnRelayLoops;
    relayReceived_ = false;
    ReadIfReachable(prog::RelayRead(device_, 0));
}

void DeviceEditor::ChooseSectionLoops() {
    BlankWorkingCopy();
    comboIndex_ = 0;
    function_ = prog::fnSectionLoops;
    sectionsReceived_ = false;
    ReadIfReachable(prog::SectionsRead(device_));
}

void DeviceEditor::ChooseKeyFunction(uint8_t function) {
    function_ = function;
    if (Bytes* entry = WorkingCopy())
        prog::MarkKeyChannel(1, *entry, keyChannel_);
    keyChannel_ = 1;
}

void DeviceEditor::ChooseRelayTime() {
    function_ = prog::fnRelayTime;
    BlankWorkingCopy();
    comboIndex_ = 0;
}

bool DeviceEditor::ChooseItem(int index) {
    if (index < 0 || index > 255 || index == comboIndex_)
        return false;
    comboIndex_ = static_cast<uint8_t>(index);
    switch (function_) {
    case prog::fnVariant:
        if (index >= static_cast<int>(prog::VariantTable.size()))
            return false;
        deviceType_ = 0;
        loopCount_ = prog::VariantTable[static_cast<std::size_t>(index)].LoopCount;
        return true;
    case prog::fnRelayLoops:
        // The marks shown stay the previous relay's until this relay's read is answered, and
        // they must not be saved for it.
        relayReceived_ = false;
        ReadIfReachable(prog::RelayRead(device_, index));
        return true;
    case prog::fnSectionLoops:
        sectionsReceived_ = false;
        ReadIfReachable(prog::SectionsRead(device_));
        return true;
    default:
        return false;
    }
}

bool DeviceEditor::PressLoop(int loop) {
    if (!link_.Connected() || loop < 1 || loop > 30)
        return false;
    // Marks go to the polled device's entry; a key channel restarts the shown one's.
    const bool key = function_ >= prog::fnSecurityKey && function_ <= prog::fnClearKeys;
    if (!key && !link_.Reaches(device_))
        return false;
    Bytes* entry = WorkingCopy();
    return entry && prog::PressLoop(function_, static_cast<uint8_t>(loop), *entry, keyChannel_);
}

bool DeviceEditor::DataReceived() const {
    switch (function_) {
    case prog::fnLoopTypes:
        return loopTypesReceived_;
    case prog::fnRelayLoops:
        return relayReceived_;
    case prog::fnSectionLoops:
        return sectionsReceived_;
    default:
        return true;
    }
}

std::optional<EditorNotice> DeviceEditor::SaveRefusal() const {
    if (!link_.Reaches(device_))
        return EditorNotice{EditorNotice::NoLink, device_, function_};
    // No write is built from data that never arrived.
    if (!DataReceived())
        return EditorNotice{EditorNotice::NoData, device_, function_};
    return std::nullopt;
}

void DeviceEditor::Hand(Request request, SaveStage stage,
                        std::optional<AssignmentInput> assignment) {
    if (++lastSaveId_ == 0)
        lastSaveId_ = 1;
    link_.Save(SaveHandoff{lastSaveId_, std::move(request), std::move(assignment)});
    if (stage != SaveStage::None)
        save_ = SaveInProgress{lastSaveId_, function_, device_, stage, clock_.Tick()};
}

std::optional<EditorNotice> DeviceEditor::Save(const std::array<std::string, 6>& keyCells) {
    if (function_ == prog::fnNone)
        return EditorNotice{EditorNotice::NoFunction, device_, function_};
    if (std::optional<EditorNotice> refusal = SaveRefusal())
        return refusal;
    const uint8_t dev = device_;
    switch (function_) {
    case prog::fnVariant:
        Hand(prog::VariantWrite(dev, loopCount_), SaveStage::AwaitingCheck);
        // Cancel finds nothing to restore: the new variant is the device's now.
        savedLoopCount_ = loopCount_;
        savedDeviceType_ = deviceType_;
        break;
    case prog::fnLoopTypes:
        Hand(prog::LoopTypesWrite(dev, table_[dev]), SaveStage::AwaitingCheck);
        break;
    case prog::fnRelayLoops:
    case prog::fnSectionLoops: {
        // The thread finishes the write once the loop types arrive, from a copy of the marks
        // and of this device's section table handed over with the read.
        snapshot_ = table_;
        AssignmentInput input;
        input.Target =
            function_ == prog::fnRelayLoops ? AssignmentTarget::Relay : AssignmentTarget::Section;
        input.RelayAddress = prog::RelayAddressOf(comboIndex_);
        input.Section = static_cast<uint8_t>(comboIndex_ + 1);
        input.Snapshot = snapshot_;
        input.Sections = functionSections_;
        Hand(prog::AssignmentRead(dev), SaveStage::AwaitingLoopTypes, std::move(input));
        break;
    }
    case prog::fnSecurityKey:
    case prog::fnAccessKey:
        Hand(prog::KeyRequest(function_, dev, keyChannel_, keyCells), SaveStage::None);
        break;
    case prog::fnClearKeys:
        Hand(prog::ClearKeysRequest(dev, keyChannel_), SaveStage::None);
        break;
    case prog::fnRelayTime:
        Hand(prog::RelayTimeRequest(dev, comboIndex_), SaveStage::None);
        break;
    default:
        break;
    }
    function_ = prog::fnNone;
    BlankWorkingCopy();
    return std::nullopt;
}

bool DeviceEditor::Cancel() {
    bool restored = false;
    if (function_ == prog::fnVariant && savedLoopCount_ != loopCount_) {
        deviceType_ = savedDeviceType_;
        loopCount_ = savedLoopCount_;
        restored = true;
    }
    function_ = prog::fnNone;
    BlankWorkingCopy();
    return restored;
}

uint32_t DeviceEditor::Limit() const {
    return save_ && save_->Stage == SaveStage::AwaitingLoopTypes ? AbandonMs : CheckGuardMs;
}

std::optional<uint32_t> DeviceEditor::MsToDeadline() {
    if (!save_)
        return std::nullopt;
    const uint32_t elapsed = clock_.Tick() - save_->Since;
    return elapsed < Limit() ? Limit() - elapsed : 0;
}

void DeviceEditor::Tick() {
    if (!save_)
        return;
    const uint32_t now = clock_.Tick();
    if (now - save_->Since < Limit())
        return;
    const SaveInProgress save = *save_;
    if (save.Stage == SaveStage::AwaitingLoopTypes) {
        // Whoever takes the assignment first decides: here the save is given up and nothing
        // is written; if the thread took it, the write is on its way and its check ends it.
        if (link_.Withdraw(save.Id)) {
            save_.reset();
            notices_.push_back({EditorNotice::NoAnswer, save.Device, save.Function});
        } else {
            save_->Stage = SaveStage::AwaitingCheck;
            save_->Since = now;
        }
        return;
    }
    // A write that has not left by now must never leave unseen.
    link_.Withdraw(save.Id);
    save_.reset();
    notices_.push_back({EditorNotice::NotConfirmed, save.Device, save.Function});
}

void DeviceEditor::LinkEnded() {
    if (!save_)
        return;
    const SaveInProgress save = *save_;
    save_.reset();
    // Nothing was written only if the engine is still there to take the save back; once it is
    // gone, whether its write left cannot be known.
    const bool nothingWritten = link_.Connected() && link_.Withdraw(save.Id);
    notices_.push_back({nothingWritten ? EditorNotice::NoLink : EditorNotice::NotConfirmed,
                        save.Device, save.Function});
}

std::vector<EditorNotice> DeviceEditor::TakeNotices() {
    std::vector<EditorNotice> out;
    out.swap(notices_);
    return out;
}

void DeviceEditor::ShowSection(std::size_t count) {
    // The mask of the section chosen becomes nibbles 1..32, one bit each, as far as the reply
    // carried it. Odd nibbles set the whole byte, even ones add their bit to the high half.
    Bytes* entry = WorkingCopy();
    if (!entry)
        return;
    const std::size_t first = 4u * comboIndex_;
    for (uint8_t k = 1; k <= 32; ++k) {
        const std::size_t src = first + (k - 1u) / 8u;
        if (src >= count || src >= sectionMasks_.size())
            return;
        const uint8_t bit = (sectionMasks_[src] >> ((k - 1u) % 8u)) & 1u;
        const std::size_t at = NibbleOffset(k, RecordBase);
        if (at >= entry->size())
            return;
        if (k % 2)
            (*entry)[at] = static_cast<char>(bit);
        else
            (*entry)[at] = static_cast<char>(static_cast<uint8_t>(ByteAt(*entry, at) + (bit << 4)));
    }
}

void DeviceEditor::ConfigStored(uint8_t device, uint8_t address, std::size_t count) {
    if (device != device_)
        return;
    if (function_ == prog::fnLoopTypes && address == mem::LoopTypesRead && count >= 32)
        loopTypesReceived_ = true;
    // Only the reply of the relay now chosen: a late one of the previous relay, which the store
    // has just put in the working copy, is not its data.
    if (function_ == prog::fnRelayLoops && address >= mem::Relays)
        relayReceived_ = address == prog::RelayAddressOf(comboIndex_) && count >= 5;
    if (function_ == prog::fnSectionLoops && address == mem::Sections) {
        ShowSection(count);
        if (count >= 16) {
            sectionsReceived_ = true;
            functionSections_ = sectionMasks_;
        }
    }
}

void DeviceEditor::WriteChecked(uint8_t device, WriteCheck result, uint32_t saveId) {
    // Only the check of the save in progress: a late one of an earlier save is not its answer.
    if (!save_ || saveId != save_->Id || device != save_->Device)
        return;
    const SaveInProgress save = *save_;
    save_.reset();
    if (result != WriteCheck::Confirmed)
        notices_.push_back({EditorNotice::NotConfirmed, save.Device, save.Function});
}

} // namespace velunor
