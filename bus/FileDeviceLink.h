#pragma once
// The device editor's link to the devices of an installation file, with no controller. Each
// device's configuration memory is held as the bytes the file gives it, and a controller of its
// own answers the editor's reads and takes its writes, through a protocol engine of the same
// kind the polling thread runs. So every function edits the file's copy by exactly the rules it
// follows on the wire: the qualification of a relay's or a section's loops comes from the
// copy's loop types, and every write is read back from the copy.
#include "bus/BusEngine.h"
#include "bus/DeviceConfig.h"
#include "bus/DeviceEditor.h"
#include "bus/DeviceStateTable.h"
#include "bus/Seams.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velunor {

// One device of the file: its configuration and the relay time to send, if the file has one.
struct FileDevice {
    uint8_t Number = 0; // 1..30
    DeviceConfig Config;
    std::optional<int> RelayTimeSeconds; // 1 or 5
    friend bool operator==(const FileDevice&, const FileDevice&) = default;
};

class FileDeviceLink : public IDeviceLink {
public:
    // Runs a routine once the call that asked for it has returned (the user interface posts
    // it to its event loop; tests keep a queue). A save's outcome must not arrive inside Save.
    using Defer = std::function<void(std::function<void()>)>;

    // table and sectionMasks are the ones the device editor works on.
    FileDeviceLink(StateTable& table, SectionMaskBytes& sectionMasks, Defer defer);
    ~FileDeviceLink() override;
    FileDeviceLink(const FileDeviceLink&) = delete;
    FileDeviceLink& operator=(const FileDeviceLink&) = delete;

    // Who hears of what was read and how each write's read-back ended (the device panel).
    void SetObserver(IConfigObserver* observer);
    // Called whenever a save has changed the copy (or the file now differs from it).
    void SetChanged(std::function<void()> changed) { changed_ = std::move(changed); }

    // Replaces the copy; not modified afterwards.
    void Load(const std::vector<FileDevice>& devices);
    // The copy as it stands, in ascending order of device number.
    std::vector<FileDevice> Devices() const;
    bool Holds(uint8_t device) const;
    // Loop count of a device as its variant sets it; 0 for a device the file does not hold.
    uint8_t LoopCount(uint8_t device) const;

    // Whether a save has changed the copy since it was loaded or last written to the file.
    bool Modified() const { return modified_; }
    void MarkSaved() { modified_ = false; }

    // The controller's record for the state table's entry 0: the file's devices present
    // (state 1), every other device absent.
    Bytes ControllerRecord() const;
    // Opens the device as a state record from the bus would: the header of its record goes
    // into its table entry, the panel opens it, and the entry becomes a blank working copy.
    // False for a device the file does not hold.
    bool OpenDevice(uint8_t device, IDevicePanel& panel);

    // IDeviceLink
    bool Connected() const override { return true; }
    bool Reaches(uint8_t device) const override { return Holds(device); }
    // Answered before it returns.
    void Read(const Request& read) override;
    // Done once the caller has returned (through Defer): written, read back, reported.
    void Save(const SaveHandoff& save) override;
    bool Withdraw(uint32_t saveId) override { return engine_->WithdrawSave(saveId); }

    // Runs the engine until it has nothing left to send. Normally called through Defer.
    void Run();

private:
    class FileController;
    class StillClock;
    class DirectHandoff;

    StateTable& table_;
    Defer defer_;
    std::unique_ptr<FileController> controller_;
    std::unique_ptr<StillClock> clock_;
    std::unique_ptr<DirectHandoff> handoff_;
    std::unique_ptr<BusEngine> engine_;
    std::function<void()> changed_;
    bool modified_ = false;
    // A routine deferred past the link's end finds this gone and does nothing.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace velunor
