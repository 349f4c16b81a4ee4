#pragma once
// The configuration editor of one device: the programming function in progress, the working
// copy it edits (the device's entry of the state table), the variant, relay or section chosen,
// the loop-button rules and the save sequence with its time-outs. No window and no thread of
// its own: the device panel draws it and forwards the operator's actions, the link carries its
// reads and saves, and the time-outs are looked at whenever Tick is called, so tests run it in
// virtual time.
#include "bus/BusEngine.h"
#include "bus/DeviceStateTable.h"
#include "bus/ProgrammingFunctions.h"
#include "bus/Seams.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velunor {

// Where the editor's reads go and its saves end up. The live link hands them to the polling
// thread; a link to a device of an installation file would answer from the file at once.
class IDeviceLink {
public:
    virtual ~IDeviceLink() = default;
    // Whether anything can be handed over at all (a polling thread runs).
    virtual bool Connected() const = 0;
    // Whether requests for device can be handed over now (the thread polls that device).
    virtual bool Reaches(uint8_t device) const = 0;
    // A read of the device's configuration memory. What comes back is stored in the device's
    // entry of the table and announced through DeviceEditor::ConfigStored.
    virtual void Read(const Request& read) = 0;
    // One save. A write that is read back ends in DeviceEditor::WriteChecked with the save's id.
    virtual void Save(const SaveHandoff& save) = 0;
    // Takes a save back: true when nothing of it will be written any more.
    virtual bool Withdraw(uint32_t saveId) = 0;
};

// The live link: through whichever polling thread runs at the moment (none: nothing is handed
// over).
class EngineLink : public IDeviceLink {
public:
    using EngineSource = std::function<BusEngine*()>;
    explicit EngineLink(EngineSource engine) : engine_(std::move(engine)) {}
    bool Connected() const override { return engine_() != nullptr; }
    bool Reaches(uint8_t device) const override;
    void Read(const Request& read) override;
    void Save(const SaveHandoff& save) override;
    bool Withdraw(uint32_t saveId) override;

private:
    EngineSource engine_;
};

// Where a save stands.
enum class SaveStage : uint8_t {
    None,              // no save is in progress
    AwaitingLoopTypes, // a relay or section save waits for the loop types it is computed from
    AwaitingCheck,     // the write has been handed over and waits for its read-back
};

// What the editor has to tell the operator.
struct EditorNotice {
    enum Kind : uint8_t {
        NoFunction,   // Save with no function chosen
        NoData,       // the data the save would be built from never arrived; nothing sent
        NoLink,       // nothing can reach the device; nothing sent
        NoAnswer,     // a relay or section save got no loop types in time; nothing written
        NotConfirmed, // a write was not confirmed by its read-back
    };
    Kind What = NoFunction;
    uint8_t Device = 0;
    uint8_t Function = prog::fnNone;
    friend bool operator==(const EditorNotice&, const EditorNotice&) = default;
    // The operator's text, UTF-8.
    std::string Text() const;
};

class DeviceEditor {
public:
    // A relay or section save whose loop-type read has not been answered this long is given up.
    static constexpr uint32_t AbandonMs = 2000;
    // The thread ends every check within 2 s of the write; this only guards against a write
    // that never left, so the editor cannot stay locked in a save.
    static constexpr uint32_t CheckGuardMs = 5000;

    static constexpr const char* NoFunctionText = "Функция не выбрана!";
    static constexpr const char* NoDataText =
        "Данные прибора №%1 не получены. Изменения не сохранены!";
    static constexpr const char* NoLinkText = "Нет связи с Велунором. Изменения не записаны!";
    static constexpr const char* NoAnswerText = "Прибор №%1 не ответил. Изменения не записаны!";
    static constexpr const char* NotConfirmedText = "Запись в прибор №%1 не подтверждена: %2!";

    // table holds the working copy (the device's entry), sectionMasks the masks the last
    // section read left, snapshot the copy a relay or section save is taken into.
    DeviceEditor(StateTable& table, std::array<uint8_t, 16>& sectionMasks, StateTable& snapshot,
                 IDeviceLink& link, IClock& clock);

    // The device -------------------------------------------------------------------------------
    void SetDevice(uint8_t number) { device_ = number; }
    uint8_t Device() const { return device_; }
    // Type and loop count from the device's record, as it is opened.
    void OpenDevice();
    uint8_t DeviceType() const { return deviceType_; }
    uint8_t LoopCount() const { return loopCount_; }
    // Type and loop count at entry to the variant function; Cancel returns to them.
    uint8_t SavedDeviceType() const { return savedDeviceType_; }
    uint8_t SavedLoopCount() const { return savedLoopCount_; }
    // The device is no longer shown: the function in progress is abandoned.
    void Close();

    // Functions --------------------------------------------------------------------------------
    uint8_t Function() const { return function_; }
    uint8_t KeyChannel() const { return keyChannel_; }
    // The item of the function's list last acted on: variant, relay or relay time, section.
    uint8_t ComboIndex() const { return comboIndex_; }
    // Configuration mode entered: no function.
    void ResetFunction() { function_ = prog::fnNone; }

    void ChooseVariant();
    void ChooseLoopTypes();
    void ChooseRelayLoops();
    void ChooseSectionLoops();
    // 5, 6 or 7; loop 1 is the preset channel.
    void ChooseKeyFunction(uint8_t function);
    void ChooseRelayTime();
    // Another item of the function's list. True when it was acted on (a different item); for
    // the variant the device's loop count has then changed.
    bool ChooseItem(int index);
    // A loop button: edits the working copy by the function's rule. True when it changed.
    bool PressLoop(int loop);

    // Whether the data a save of the function is built from has arrived.
    bool DataReceived() const;

    // Save and cancel --------------------------------------------------------------------------
    // What stops a save of the function in progress before anything is asked of the operator
    // beyond the confirmation: no link to the device, or its data never arrived.
    std::optional<EditorNotice> SaveRefusal() const;
    // Saves the function in progress and returns to no function; keyCells (Code11..Code16) for
    // the key functions. A refusal sends nothing and keeps the function and its edits.
    std::optional<EditorNotice> Save(const std::array<std::string, 6>& keyCells = {});
    // Ends the function without sending anything. True when a variant chosen in it was undone
    // (the device's loop count and type are back).
    bool Cancel();

    // The save in progress ---------------------------------------------------------------------
    SaveStage Stage() const { return save_ ? save_->Stage : SaveStage::None; }
    // The function of a save still in progress; 0 when none is.
    uint8_t SavingFunction() const { return save_ ? save_->Function : uint8_t{prog::fnNone}; }
    uint32_t SavingId() const { return save_ ? save_->Id : 0; }
    // Milliseconds until Tick has something to do; nullopt with no save in progress.
    std::optional<uint32_t> MsToDeadline();
    // Runs out the save's time-outs.
    void Tick();
    // Outcomes that arrived after Save (time-outs, read-backs), oldest first; taking empties.
    std::vector<EditorNotice> TakeNotices();

    // What the link reports (user-interface thread) -------------------------------------------
    void ConfigStored(uint8_t device, uint8_t address, std::size_t count);
    void WriteChecked(uint8_t device, WriteCheck result, uint32_t saveId);
    // The link is about to go (polling stopped, the port failed, the panel moves to a file): a
    // save still waiting ends, and the operator is told whether it was written.
    void LinkEnded();

private:
    struct SaveInProgress {
        uint32_t Id = 0;
        uint8_t Function = 0;
        uint8_t Device = 0;
        SaveStage Stage = SaveStage::None;
        uint32_t Since = 0;
    };

    Bytes* WorkingCopy();
    void BlankWorkingCopy();
    void ReadIfReachable(const Request& read);
    void Hand(Request request, SaveStage stage, std::optional<AssignmentInput> assignment = {});
    void ShowSection(std::size_t count);
    uint32_t Limit() const;

    StateTable& table_;
    std::array<uint8_t, 16>& sectionMasks_;
    StateTable& snapshot_;
    IDeviceLink& link_;
    IClock& clock_;

    uint8_t device_ = 0;
    uint8_t deviceType_ = 255;
    uint8_t loopCount_ = 0;
    uint8_t savedDeviceType_ = 0;
    uint8_t savedLoopCount_ = 0;
    uint8_t function_ = prog::fnNone;
    uint8_t keyChannel_ = 0;
    uint8_t comboIndex_ = 0;

    // What the function in progress has received from its device.
    bool loopTypesReceived_ = false;
    bool relayReceived_ = false;
    bool sectionsReceived_ = false;
    // Kept with the function: a later section reply of another device must not change them.
    std::array<uint8_t, 16> functionSections_{};

    std::optional<SaveInProgress> save_;
    uint32_t lastSaveId_ = 0;
    std::vector<EditorNotice> notices_;
};

} // namespace velunor
