// The device editor on a file's copy, without widgets: operator scripts run against the
// file-backed link, and what the copy holds afterwards, byte for byte.
#include "FakeSeams.h"
#include "bus/DeviceEditor.h"
#include "bus/FileDeviceLink.h"
#include "bus/RecordFields.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace velunor;
using namespace velunor::testing;

namespace {

constexpr uint8_t FileDeviceNumber = 3;
constexpr uint8_t Other = 7;

uint32_t Mask(std::initializer_list<int> loops) {
    uint32_t mask = 0;
    for (int m : loops)
        mask |= 1u << (m - 1);
    return mask;
}

// Device 3: 16 loops, loops 1-4 of type 1, 5-8 of type 2, 9-16 of type 3; section 1 holds
// loops 1 and 2, section 2 loop 5; relay 1 is of type 1 on loop 1. Device 7: 8 loops.
FileDevice SiteDevice() {
    FileDevice d;
    d.Number = FileDeviceNumber;
    d.Config.Variant = 16;
    for (int m = 1; m <= 16; ++m)
        d.Config.LoopTypes[m - 1] = m <= 4 ? 1 : m <= 8 ? 2 : 3;
    d.Config.Sections = {Mask({1, 2}), Mask({5}), 0, 0};
    d.Config.Relays[0] = {1, Mask({1})};
    return d;
}

FileDevice OtherDevice() {
    FileDevice d;
    d.Number = Other;
    d.Config.Variant = 8;
    d.RelayTimeSeconds = 1;
    return d;
}

// The device panel as far as the editor needs it: it opens the device it is told.
class Panel : public IDevicePanel, public IConfigObserver {
public:
    DeviceEditor* editor = nullptr;
    bool showing = false;
    void OpenDevice() override {
        editor->OpenDevice();
        showing = true;
    }
    bool IsShowing() const override { return showing; }
    uint8_t DeviceNumber() const override { return editor->Device(); }
    void ConfigStored(uint8_t device, uint8_t address, std::size_t count) override {
        editor->ConfigStored(device, address, count);
    }
    void WriteChecked(uint8_t device, WriteCheck result, uint32_t saveId) override {
        editor->WriteChecked(device, result, saveId);
    }
};

class Offline : public ::testing::Test {
public:
    StateTable table;
    SectionMaskBytes masks{};
    StateTable snapshot;
    VirtualClock clock;
    std::deque<std::function<void()>> later; // what the event loop would run next
    std::unique_ptr<FileDeviceLink> link;
    std::unique_ptr<DeviceEditor> editor;
    Panel panel;
    int changes = 0;

    void SetUp() override {
        changes = 0;
        later.clear();
        for (Bytes& entry : table)
            entry = BlankRecord;
        link = std::make_unique<FileDeviceLink>(
            table, masks, [this](std::function<void()> fn) { later.push_back(std::move(fn)); });
        link->Load({SiteDevice(), OtherDevice()});
        link->SetChanged([this] { ++changes; });
        editor = std::make_unique<DeviceEditor>(table, masks, snapshot, *link, clock);
        panel.editor = editor.get();
        link->SetObserver(&panel);
        editor->SetDevice(FileDeviceNumber);
        ASSERT_TRUE(link->OpenDevice(FileDeviceNumber, panel));
    }

    void RunLater() {
        while (!later.empty()) {
            auto fn = std::move(later.front());
            later.pop_front();
            fn();
        }
    }

    // One operator step: "fn N", "item I", "loop L", "save", "cancel".
    void Step(const std::string& step) {
        std::istringstream in(step);
        std::string verb;
        int n = 0;
        in >> verb >> n;
        if (verb == "fn") {
            switch (n) {
            case 1:
                editor->ChooseVariant();
                break;
            case 2:
                editor->ChooseLoopTypes();
                break;
            case 3:
                editor->ChooseRelayLoops();
                break;
            case 4:
                editor->ChooseSectionLoops();
                break;
            case 8:
                editor->ChooseRelayTime();
                break;
            default:
                FAIL() << step;
            }
        } else if (verb == "item") {
            editor->ChooseItem(n);
        } else if (verb == "loop") {
            EXPECT_TRUE(editor->PressLoop(n)) << step;
        } else if (verb == "save") {
            const std::optional<EditorNotice> refusal = editor->Save();
            EXPECT_FALSE(refusal) << refusal->Text();
            RunLater();
        } else if (verb == "cancel") {
            editor->Cancel();
        } else {
            FAIL() << step;
        }
    }

    FileDevice Copy(uint8_t number) const {
        for (const FileDevice& d : link->Devices())
            if (d.Number == number)
                return d;
        return {};
    }
};

struct OfflineScript {
    const char* what;
    std::vector<std::string> steps;
    std::function<void(FileDevice&)> change; // what the copy of device 3 must differ by
};

TEST_F(Offline, OperatorScriptsEditTheCopyByTheRulesOfTheWire) {
    const std::vector<OfflineScript> scripts = {
        {"loop types: a type-1 loop toggles to 0, a type-2 loop to 1",
         {"fn 2", "loop 1", "loop 5", "save"},
         [](FileDevice& d) {
             d.Config.LoopTypes[0] = 0;
             d.Config.LoopTypes[4] = 1;
         }},
        {"variant: 24 loops",
         {"fn 1", "item 4", "save"},
         [](FileDevice& d) { d.Config.Variant = 24; }},
        {"relay 2 on two loops of type 2: the relay takes their type",
         {"fn 3", "item 1", "loop 5", "loop 6", "save"},
         [](FileDevice& d) {
             d.Config.Relays[1] = {2, Mask({5, 6})};
         }},
        {"relay 1 keeps its loop 1 (type 1): loop 2 (type 1) joins, loop 9 (type 3) does not",
         {"fn 3", "loop 2", "loop 9", "save"},
         [](FileDevice& d) {
             d.Config.Relays[0] = {1, Mask({1, 2})};
         }},
        {"section 2 takes loop 1 (type 1), drops its loop 5 (not type 1); section 1 loses loop 1",
         {"fn 4", "item 1", "loop 1", "save"},
         [](FileDevice& d) {
             d.Config.Sections = {Mask({2}), Mask({1}), 0, 0};
         }},
        {"section 3 on loops 5 and 6, of section 2 and none: section 2 loses loop 5",
         {"fn 4", "item 2", "loop 5", "loop 6", "save"},
         [](FileDevice& d) {
             d.Config.Sections = {Mask({1, 2}), 0, Mask({5, 6}), 0};
         }},
        {"relay time 5 s",
         {"fn 8", "item 1", "save"},
         [](FileDevice& d) { d.RelayTimeSeconds = 5; }},
        {"loop types changed and cancelled", {"fn 2", "loop 1", "cancel"}, nullptr},
        {"variant chosen and cancelled", {"fn 1", "item 0", "cancel"}, nullptr},
    };
    for (const OfflineScript& s : scripts) {
        SCOPED_TRACE(s.what);
        SetUp();
        for (const std::string& step : s.steps)
            Step(step);
        FileDevice expected = SiteDevice();
        if (s.change)
            s.change(expected);
        EXPECT_EQ(Copy(FileDeviceNumber), expected);
        EXPECT_EQ(Copy(Other), OtherDevice()) << "another device of the file changed";
        EXPECT_EQ(link->Modified(), s.change != nullptr);
        EXPECT_EQ(changes > 0, s.change != nullptr);
        // Every write was read back from the copy and confirmed: nothing to tell, no save left.
        EXPECT_EQ(editor->Stage(), SaveStage::None);
        EXPECT_TRUE(editor->TakeNotices().empty());
        EXPECT_EQ(table[FileDeviceNumber], BlankRecord)
            << "the working copy is blank once the function ends";
    }
}

TEST_F(Offline, TheOutcomeOfASaveArrivesAfterSaveHasReturned) {
    // The editor takes its save in progress only once the link has it: an answer inside Save
    // would find no save waiting and leave it to time out unconfirmed.
    Step("fn 2");
    Step("loop 1");
    ASSERT_FALSE(editor->Save());
    EXPECT_EQ(editor->Stage(), SaveStage::AwaitingCheck);
    EXPECT_FALSE(link->Modified());
    RunLater();
    EXPECT_EQ(editor->Stage(), SaveStage::None);
    EXPECT_TRUE(link->Modified());
    EXPECT_TRUE(editor->TakeNotices().empty());
}

TEST_F(Offline, ASaveDeferredPastTheLinksEndDoesNothing) {
    Step("fn 2");
    ASSERT_FALSE(editor->Save());
    editor.reset();
    link.reset();
    RunLater();
}

TEST_F(Offline, OnlyTheFilesDevicesArePresentAndReachable) {
    const Bytes record = link->ControllerRecord();
    for (uint8_t n = 1; n <= MaxDevice; ++n) {
        const bool held = n == FileDeviceNumber || n == Other;
        EXPECT_EQ(GetNibble(n, record, RecordBase), held ? 1 : AbsentState) << int(n);
        EXPECT_EQ(link->Reaches(n), held) << int(n);
    }
    EXPECT_EQ(ByteAt(record, rec::DeviceType), ControllerType);
    EXPECT_FALSE(link->OpenDevice(1, panel));

    // The device opened with the loop count of its variant, and the copy is blank to edit.
    EXPECT_EQ(editor->DeviceType(), 0);
    EXPECT_EQ(editor->LoopCount(), 16);
    EXPECT_EQ(table[FileDeviceNumber], BlankRecord);

    // An editor pointed at a device the file lacks refuses to save, sending nothing.
    editor->SetDevice(1);
    editor->ChooseLoopTypes();
    const std::optional<EditorNotice> refusal = editor->Save();
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->What, EditorNotice::NoLink);
    RunLater();
    EXPECT_FALSE(link->Modified());
}

TEST_F(Offline, ACopyLoadedAndTakenBackKeepsEveryBit) {
    // An erased memory's bits (loops 31 and 32, all-ones masks) and a variant no list names
    // must come back as they went in.
    FileDevice odd;
    odd.Number = 30;
    odd.Config.Variant = 0xFF;
    odd.Config.LoopTypes.fill(0xFF);
    odd.Config.Sections = {0xFFFFFFFFu, 0x80000000u, 0x40000000u, 1};
    for (RelayRecord& r : odd.Config.Relays)
        r = {0xFF, 0xFFFFFFFFu};
    link->Load({odd, SiteDevice()});
    EXPECT_FALSE(link->Modified());
    const std::vector<FileDevice> back = link->Devices();
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0], SiteDevice()) << "devices come back in ascending order";
    EXPECT_EQ(back[1], odd);
}

} // namespace
