// The device editor driven without widgets, in virtual time: operator scripts (functions chosen,
// replies arriving or not, loops pressed, items switched, save and cancel, time passing) against
// what the editor hands to its link and what it tells the operator.
#include "FakeSeams.h"
#include "bus/Commands.h"
#include "bus/DeviceEditor.h"
#include "bus/RecordFields.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace velunor;
using namespace velunor::testing;

namespace {

constexpr uint8_t Dev = 5;

// Records what the editor hands over, one line each.
class RecordingLink : public IDeviceLink {
public:
    // Scripts clear connected to cut the link entirely, or reaches to cut only this device;
    // Reaches needs both and the device to be Dev.
    bool connected = true;
    bool reaches = true;
    bool withdrawable = true; // false: the thread has taken the save already
    // One line per handover, compared whole with a row's handed list: reads as data hex, saves as
    // id, command and data, and withdrawals as the id.
    std::vector<std::string> log;

    bool Connected() const override { return connected; }
    bool Reaches(uint8_t device) const override { return connected && reaches && device == Dev; }
    void Read(const Request& read) override { log.push_back("read " + ToHex(read.Data)); }
    void Save(const SaveHandoff& save) override {
        std::string line = "save " + std::to_string(save.Id) + " " +
                           ToHex(MakeBytes({save.Send.Command}) + save.Send.Data);
        // Relay and section saves carry an assignment, so the line adds the relay address or
        // section number and the loops marked 1 in the assignment's Snapshot, not in the fixture's
        // table.
        if (const auto& a = save.Assignment) {
            const bool relay = a->Target == AssignmentTarget::Relay;
            line.append(relay ? " relay " : " section ");
            line.append(relay ? ToHex(MakeBytes({a->RelayAddress})) : std::to_string(a->Section));
            line.append(" marks");
            for (uint8_t k = 1; k <= 30; ++k)
                if (GetNibble(k, a->Snapshot[Dev], RecordBase) == 1)
                    line.append(" ").append(std::to_string(k));
        }
        log.push_back(line);
    }
    // Each attempt is logged whether or not it succeeds; the result tells the editor whether the
    // save could still be taken back.
    bool Withdraw(uint32_t saveId) override {
        log.push_back("withdraw " + std::to_string(saveId));
        return withdrawable;
    }
};

class Editor : public ::testing::Test {
public: // the scripts of the tables reach in as the operator would
    StateTable table;
    // Sixteen section mask bytes, four per section: read[4] of SectionsReply shows as section 2's
    // loops.
    std::array<uint8_t, 16> masks{};
    StateTable snapshot;
    VirtualClock clock;
    RecordingLink link;
    std::unique_ptr<DeviceEditor> editor;
    std::vector<std::string> shown; // what the operator was told, at once or later

    // Runs once per test and again at the start of every scripted row, so each row gets a fresh
    // link and log, no notices, zeroed masks and a new editor at virtual time 50000.
    void SetUp() override {
        clock.now = 50000;
        link = RecordingLink{};
        shown.clear();
        masks = {};
        editor = std::make_unique<DeviceEditor>(table, masks, snapshot, link, clock);
        for (Bytes& entry : table)
            entry = BlankRecord;
        // Device 5 as its record arrived: type 0, 16 loops; the store then blanks the copy.
        table[Dev] = Bytes(9, '\0');
        table[Dev][rec::LoopCount] = 16;
        editor->SetDevice(Dev);
        // Opened while the nine-byte record is in place, then blanked; the Cancel test later finds
        // type 0 and 16 loops, the values that record held.
        editor->OpenDevice();
        table[Dev] = BlankRecord;
    }

    // The polling thread's store, as it leaves a reply of the device in the table.
    void RelayReply(uint8_t address, std::initializer_list<uint8_t> loops) {
        // Clearing loops 1..30 first makes a second reply replace the first's marks rather than
        // add to them; count 5 matches the logged relay read 05 05 80.
        for (uint8_t k = 1; k <= 30; ++k)
            SetNibble(k, 0, table[Dev], RecordBase);
        for (uint8_t k : loops)
            SetNibble(k, 1, table[Dev], RecordBase);
        editor->ConfigStored(Dev, address, 5);
    }
    void TypesReply(std::initializer_list<uint8_t> types) {
        // Types fill nibbles from loop 1 on, later loops keep the blank record's; count 32 is the
        // 0x20 of the logged read 05 20 3C.
        uint8_t k = 1;
        for (uint8_t t : types)
            SetNibble(k++, t, table[Dev], RecordBase);
        editor->ConfigStored(Dev, mem::LoopTypesRead, 32);
    }
    void SectionsReply(const std::array<uint8_t, 16>& read, std::size_t count = 16) {
        // Only count bytes reach masks, as a short reply would leave them; the others keep what
        // they held.
        for (std::size_t i = 0; i < count && i < read.size(); ++i)
            masks[i] = read[i];
        editor->ConfigStored(Dev, mem::Sections, count);
    }
    void Save(const std::array<std::string, 6>& cells = {}) {
        // A refusal comes back from Save itself, outcome notices through Drain; both land in shown
        // in the order they occur.
        if (const std::optional<EditorNotice> refusal = editor->Save(cells))
            shown.push_back(refusal->Text());
        Drain();
    }
    void Wait(uint32_t ms) {
        // The panel's timer fires at the deadline; time passes in steps as a timer would.
        for (uint32_t left = ms; left > 0;) {
            // Ticks follow steps of at most 100 ms, so a deadline lands on a tick: Wait(1900)
            // leaves a 2000 ms deadline unreached, and the following Wait(100) reaches it.
            const uint32_t step = std::min<uint32_t>(left, 100);
            clock.now += step;
            left -= step;
            editor->Tick();
        }
        Drain();
    }
    // A check naming an earlier save's id leaves the current save waiting, as the late-check row
    // shows.
    void Checked(WriteCheck result, uint32_t saveId) {
        editor->WriteChecked(Dev, result, saveId);
        Drain();
    }
    void Drain() {
        for (const EditorNotice& n : editor->TakeNotices())
            shown.push_back(n.Text());
    }
    std::vector<int> Marked() const {
        std::vector<int> out;
        for (uint8_t k = 1; k <= 30; ++k)
            if (GetNibble(k, table[Dev], RecordBase) == 1)
                out.push_back(k);
        return out;
    }
};

using Script = std::function<void(Editor&)>;
// handed must equal the link's log line for line, shown the operator's texts in order; function
// and stage are read after the script.
struct Case {
    const char* what;
    Script script;
    std::vector<std::string> handed;
    std::vector<std::string> shown;
    uint8_t functionAfter;
    SaveStage stageAfter;
};

// Texts as the operator sees them.
const std::string NoData5 = "Данные прибора №5 не получены. Изменения не сохранены!";
const std::string NoAnswer5 = "Прибор №5 не ответил. Изменения не записаны!";
const std::string NoLink = "Нет связи с Велунором. Изменения не записаны!";
std::string NotConfirmed5(uint8_t function) {
    return std::string("Запись в прибор №5 не подтверждена: ") + prog::FunctionNames[function] +
           "!";
}

// The loop types a blank working copy gives loops from..30: 0 for odd loops, 3 for even ones.
std::string BlankTypes(int from) {
    std::string s;
    // BlankTypes(4) yields 27 entries, loops 4..30, completing a 30-byte write after three typed
    // loops.
    for (int k = from; k <= 30; ++k)
        s += k % 2 ? " 00" : " 03";
    return s;
}

class EditorScripts : public Editor {
protected:
    // Runs one row on a fresh editor; each row is its own little session.
    void Run(const Case& c) {
        // SetUp again over the one gtest already ran, so rows share nothing; each expectation
        // names its row.
        SetUp();
        c.script(*this);
        EXPECT_EQ(link.log, c.handed) << c.what;
        EXPECT_EQ(shown, c.shown) << c.what;
        EXPECT_EQ(editor->Function(), c.functionAfter) << c.what;
        EXPECT_EQ(editor->Stage(), c.stageAfter) << c.what;
    }
};

TEST_F(EditorScripts, RelaySaveNeedsTheReplyOfThisVeryRelay) {
    // Relay item i reads five bytes at 0x80 + 8i (item 1 at 0x88, item 3 at 0x98); a save is
    // refused with NoData5 unless the last reply stored since the function was chosen is the
    // chosen relay's.
    const Case cases[] = {
        {"relay read unanswered: refused, nothing written",
         [](Editor& e) {
             e.editor->ChooseRelayLoops();
             e.editor->PressLoop(2);
             e.Save();
         },
         {"read 05 05 80"},
         {NoData5},
         prog::fnRelayLoops,
         SaveStage::None},
        {"relay switched with no fresh reply: the previous relay's marks are not saved",
         [](Editor& e) {
             e.editor->ChooseRelayLoops();
             e.RelayReply(0x80, {1, 2});
             e.editor->ChooseItem(3);
             e.Save();
         },
         {"read 05 05 80", "read 05 05 98"},
         {NoData5},
         prog::fnRelayLoops,
         SaveStage::None},
        {"a late reply of the previous relay spoils the new one's",
         [](Editor& e) {
             e.editor->ChooseRelayLoops();
             e.editor->ChooseItem(1);
             e.RelayReply(0x88, {2});
             // The 0x80 reply overwrites the table with relay 1's marks, so relay 2's reply no
             // longer stands for what is shown.
             e.RelayReply(0x80, {1});
             e.Save();
         },
         {"read 05 05 80", "read 05 05 88"},
         {NoData5},
         prog::fnRelayLoops,
         SaveStage::None},
        {"switched and answered: saved for the new relay from its marks",
         [](Editor& e) {
             e.editor->ChooseRelayLoops();
             e.RelayReply(0x80, {1});
             e.editor->ChooseItem(1);
             e.RelayReply(0x88, {2});
             // Marks 2 from the reply and 3 from the press; the save hands over the loop-types
             // read 05 20 3C with the assignment, ends the function and waits for loop types.
             e.editor->PressLoop(3);
             e.Save();
         },
         {"read 05 05 80", "read 05 05 88", "save 1 38 05 20 3C relay 88 marks 2 3"},
         {},
         prog::fnNone,
         SaveStage::AwaitingLoopTypes},
        {"a reply from before the function does not count",
         [](Editor& e) {
             e.editor->ChooseRelayLoops();
             e.RelayReply(0x80, {1});
             // After Cancel the same relay chosen again is read again, and the earlier reply does
             // not answer it.
             e.editor->Cancel();
             e.editor->ChooseRelayLoops();
             e.Save();
         },
         {"read 05 05 80", "read 05 05 80"},
         {NoData5},
         prog::fnRelayLoops,
         SaveStage::None},
    };
    for (const Case& c : cases)
        Run(c);
}

TEST_F(EditorScripts, FunctionsHandOverTheirSaves) {
    const Case cases[] = {
        {"variant: the new loop count is written",
         [](Editor& e) {
             // Variant item 0 gives 8 loops, 2 gives 16, 4 gives 24 and 5 gives 30; item 5 writes
             // one byte, 0x1E at 0x15, and then waits for its check.
             e.editor->ChooseVariant();
             e.editor->ChooseItem(5);
             e.Save();
         },
         {"save 1 37 05 01 15 1E"},
         {},
         prog::fnNone,
         SaveStage::AwaitingCheck},
        {"loop types: the read's types with the presses",
         [](Editor& e) {
             e.editor->ChooseLoopTypes();
             e.TypesReply({2, 2, 1});
             // Read types 2, 2, 1 on loops 1..3; a press turns 2 into 1 and 1 into 0, so 01 02 00
             // is written in 30 bytes at 0x3E, the rest blank.
             e.editor->PressLoop(1);
             e.editor->PressLoop(3);
             e.Save();
         },
         {"read 05 20 3C", "save 1 37 05 1E 3E 01 02 00" + BlankTypes(4)},
         {},
         prog::fnNone,
         SaveStage::AwaitingCheck},
        {"loop types unanswered: refused",
         [](Editor& e) {
             e.editor->ChooseLoopTypes();
             e.editor->PressLoop(1);
             e.Save();
         },
         {"read 05 20 3C"},
         {NoData5},
         prog::fnLoopTypes,
         SaveStage::None},
        {"section 2 shown from the read, a loop added",
         [](Editor& e) {
             e.editor->ChooseSectionLoops();
             std::array<uint8_t, 16> read{};
             // Loop k is bit k-1 of its section's bytes: read[0] = 0x05 marks section 1's loops 1
             // and 3, read[4] = 0x03 section 2's loops 1 and 2.
             read[0] = 0x05;
             read[4] = 0x03;
             e.SectionsReply(read);
             EXPECT_EQ(e.Marked(), (std::vector<int>{1, 3}));
             // Item 1 is section 2; choosing it reads the masks again, and the save reports
             // section 2 with loops 1, 2 and 4.
             e.editor->ChooseItem(1);
             e.SectionsReply(read);
             EXPECT_EQ(e.Marked(), (std::vector<int>{1, 2}));
             e.editor->PressLoop(4);
             e.Save();
         },
         {"read 05 10 70", "read 05 10 70", "save 1 38 05 20 3C section 2 marks 1 2 4"},
         {},
         prog::fnNone,
         SaveStage::AwaitingLoopTypes},
        {"section switched, its read unanswered: refused",
         [](Editor& e) {
             e.editor->ChooseSectionLoops();
             e.SectionsReply({});
             e.editor->ChooseItem(2);
             e.Save();
         },
         {"read 05 10 70", "read 05 10 70"},
         {NoData5},
         prog::fnSectionLoops,
         SaveStage::None},
        {"security key on the channel pressed, with its code",
         [](Editor& e) {
             e.editor->ChooseKeyFunction(prog::fnSecurityKey);
             e.editor->PressLoop(7);
             // The six cells follow device 05 and pressed loop 07 last first, A as 0x0A; this
             // save, like relay time's, leaves no stage to wait in.
             e.Save({"1", "2", "3", "4", "5", "A"});
         },
         {"save 1 23 05 07 0A 05 04 03 02 01"},
         {},
         prog::fnNone,
         SaveStage::None},
        {"relay time 5 s",
         [](Editor& e) {
             e.editor->ChooseRelayTime();
             e.editor->ChooseItem(1);
             e.Save();
         },
         {"save 1 39 05 02"},
         {},
         prog::fnNone,
         SaveStage::None},
        {"no function chosen",
         [](Editor& e) { e.Save(); },
         {},
         {"Функция не выбрана!"},
         prog::fnNone,
         SaveStage::None},
        {"nothing reaches the device: no read, and Save says nothing was written",
         [](Editor& e) {
             // With the device unreached no read is handed, Save refuses with NoLink and the
             // function stays chosen.
             e.link.reaches = false;
             e.editor->ChooseRelayTime();
             e.Save();
         },
         {},
         {NoLink},
         prog::fnRelayTime,
         SaveStage::None},
    };
    for (const Case& c : cases)
        Run(c);
}

TEST_F(EditorScripts, SaveEndsByItsCheckOrItsTimeOut) {
    // A save waiting for loop types is withdrawn at 2000 ms; a save waiting for its check has a
    // 5000 ms backstop, counted for a relay save from the failed withdrawal.
    const auto relaySaved = [](Editor& e) {
        e.editor->ChooseRelayLoops();
        e.RelayReply(0x80, {1});
        e.Save();
    };
    const auto typesSaved = [](Editor& e) {
        e.editor->ChooseLoopTypes();
        e.TypesReply({1});
        e.Save();
    };
    const std::string relaySave = "save 1 38 05 20 3C relay 80 marks 1";
    const std::string typesSave = "save 1 37 05 1E 3E 01" + BlankTypes(2);
    const Case cases[] = {
        {"no loop types within 2 s: given up, nothing written",
         [&](Editor& e) {
             relaySaved(e);
             e.Wait(1900);
             EXPECT_EQ(e.editor->Stage(), SaveStage::AwaitingLoopTypes);
             // At 2000 ms the withdrawal succeeds, so nothing was written and the operator hears
             // the device did not answer.
             e.Wait(100);
         },
         {"read 05 05 80", relaySave, "withdraw 1"},
         {NoAnswer5},
         prog::fnNone,
         SaveStage::None},
        {"the thread took it first: the write's check ends it",
         [&](Editor& e) {
             relaySaved(e);
             e.link.withdrawable = false;
             e.Wait(2000);
             // The failed withdrawal moves the save to awaiting its check, and the confirmation
             // for save 1 ends it with no notice.
             e.Checked(WriteCheck::Confirmed, 1);
         },
         {"read 05 05 80", relaySave, "withdraw 1"},
         {},
         prog::fnNone,
         SaveStage::None},
        {"taken, then no check at all: the 5 s backstop takes it back",
         [&](Editor& e) {
             relaySaved(e);
             e.link.withdrawable = false;
             e.Wait(2000 + 4900);
             EXPECT_EQ(e.editor->Stage(), SaveStage::AwaitingCheck);
             // At 7000 ms, 5000 past the failed withdrawal, it is withdrawn again and reported
             // unconfirmed.
             e.Wait(100);
         },
         {"read 05 05 80", relaySave, "withdraw 1", "withdraw 1"},
         {NotConfirmed5(prog::fnRelayLoops)},
         prog::fnNone,
         SaveStage::None},
        {"a write that differs is reported",
         [&](Editor& e) {
             typesSaved(e);
             e.Checked(WriteCheck::Differs, 1);
         },
         {"read 05 20 3C", typesSave},
         {NotConfirmed5(prog::fnLoopTypes)},
         prog::fnNone,
         SaveStage::None},
        {"a late check of an earlier save does not end the next one",
         [&](Editor& e) {
             typesSaved(e);
             e.Wait(5000);
             e.editor->ChooseRelayTime();
             e.Save(); // save 2: no check of its own
             e.editor->ChooseVariant();
             e.editor->ChooseItem(0);
             e.Save(); // save 3
             // Save 2 needs no check; the Differs check naming save 1 leaves save 3 waiting until
             // its own confirmation.
             e.Checked(WriteCheck::Differs, 1);
             EXPECT_EQ(e.editor->Stage(), SaveStage::AwaitingCheck);
             e.Checked(WriteCheck::Confirmed, 3);
         },
         {"read 05 20 3C", typesSave, "withdraw 1", "save 2 39 05 01", "save 3 37 05 01 15 08"},
         {NotConfirmed5(prog::fnLoopTypes)},
         prog::fnNone,
         SaveStage::None},
        {"the link ends before the write left: nothing was written, and the operator is told",
         [&](Editor& e) {
             typesSaved(e);
             // LinkEnded withdraws the save at once; that succeeds, so NoLink is told and the
             // later wait adds nothing.
             e.editor->LinkEnded();
             e.Wait(6000);
         },
         {"read 05 20 3C", typesSave, "withdraw 1"},
         {NoLink},
         prog::fnNone,
         SaveStage::None},
        {"the link ends after the write left: it cannot be known, and is told so once",
         [&](Editor& e) {
             typesSaved(e);
             e.link.withdrawable = false;
             // The withdrawal fails, so the write may have been made: reported unconfirmed once,
             // with no second withdrawal later.
             e.editor->LinkEnded();
             e.Wait(6000);
         },
         {"read 05 20 3C", typesSave, "withdraw 1"},
         {NotConfirmed5(prog::fnLoopTypes)},
         prog::fnNone,
         SaveStage::None},
        {"the engine is already gone: it cannot be known",
         [&](Editor& e) {
             typesSaved(e);
             e.link.connected = false;
             // With the link disconnected nothing is withdrawn, and the save is reported
             // unconfirmed.
             e.editor->LinkEnded();
             e.Wait(1);
         },
         {"read 05 20 3C", typesSave},
         {NotConfirmed5(prog::fnLoopTypes)},
         prog::fnNone,
         SaveStage::None},
    };
    for (const Case& c : cases)
        Run(c);
}

TEST_F(Editor, MsToDeadlineFollowsTheStage) {
    // No save, no deadline; after the relay save it counts down from AbandonMs, and a withdrawal
    // refused at that deadline restarts it at CheckGuardMs.
    EXPECT_EQ(editor->MsToDeadline(), std::nullopt);
    editor->ChooseRelayLoops();
    RelayReply(0x80, {1});
    Save();
    EXPECT_EQ(editor->MsToDeadline(), DeviceEditor::AbandonMs);
    clock.now += 500;
    EXPECT_EQ(editor->MsToDeadline(), DeviceEditor::AbandonMs - 500);
    link.withdrawable = false;
    clock.now += 1500;
    editor->Tick();
    EXPECT_EQ(editor->MsToDeadline(), DeviceEditor::CheckGuardMs);
}

TEST_F(Editor, ShortSectionReplyIsShownOnlyAsFarAsItGoes) {
    // Section 4's first mask byte arrived (loops 1..8), the rest of its mask did not.
    editor->ChooseSectionLoops();
    // Item 3 is section 4, whose mask starts at byte 12, so a 13-byte reply delivers only its
    // first byte, 0x0F.
    editor->ChooseItem(3);
    SectionsReply(std::array<uint8_t, 16>{0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F,
                                          0x0F, 0x0F, 0x0F, 0x0F},
                  13);
    // Loops 1..4 show as 1 and 5..8 as 0, the loops that one byte covers; the byte after them is
    // not cleared, and the short reply does not count as data received.
    EXPECT_EQ(ToHex(table[Dev].substr(9, 5)), "11 11 00 00 30");
    EXPECT_FALSE(editor->DataReceived());
    // Another device's reply shows nothing here.
    table[Dev] = BlankRecord;
    editor->ConfigStored(Dev + 1, mem::Sections, 16);
    EXPECT_EQ(table[Dev], BlankRecord);
}

TEST_F(Editor, CancelUndoesAChosenVariantOnly) {
    editor->ChooseVariant();
    EXPECT_EQ(editor->ComboIndex(), 2); // " -16 ШС"
    EXPECT_TRUE(editor->ChooseItem(5));
    EXPECT_EQ(editor->LoopCount(), 30);
    EXPECT_FALSE(editor->ChooseItem(5)); // the same item again does nothing
    // Cancel restores the loop count and type the device opened with, handing nothing to the link.
    EXPECT_TRUE(editor->Cancel());
    EXPECT_EQ(editor->LoopCount(), 16);
    EXPECT_EQ(editor->DeviceType(), 0);
    EXPECT_TRUE(link.log.empty());

    // Saved, the variant is the device's: a later cancel finds nothing to undo.
    editor->ChooseVariant();
    editor->ChooseItem(0);
    Save();
    editor->ChooseVariant();
    // Item 0 was saved as 8 loops, now the device's value, so Cancel finds nothing and LoopCount
    // stays 8.
    EXPECT_FALSE(editor->Cancel());
    EXPECT_EQ(editor->LoopCount(), 8);
}

TEST_F(Editor, LoopPressesNeedALinkAndFollowTheFunction) {
    struct Row {
        const char* what;
        bool connected, reaches;
        uint8_t function;
        std::vector<int> marked;
    };
    // Loop 4 is marked only where the function takes presses and the link allows; with no link the
    // key channel stays on loop 1, while a device merely unreached still lets it move.
    const Row rows[] = {
        {"relay loops toggle", true, true, prog::fnRelayLoops, {4}},
        {"relay loops, device not polled", true, false, prog::fnRelayLoops, {}},
        {"key channel moves even to a device not polled", true, false, prog::fnAccessKey, {4}},
        {"no link at all", false, false, prog::fnAccessKey, {1}},
        {"relay time ignores presses", true, true, prog::fnRelayTime, {}},
    };
    for (const Row& r : rows) {
        SetUp();
        link.connected = r.connected;
        link.reaches = r.reaches;
        switch (r.function) {
        case prog::fnRelayLoops:
            editor->ChooseRelayLoops();
            break;
        case prog::fnRelayTime:
            editor->ChooseRelayTime();
            break;
        default:
            editor->ChooseKeyFunction(r.function);
        }
        editor->PressLoop(4);
        // Past the 30 loops, so every row ignores it.
        editor->PressLoop(31); // no such loop
        EXPECT_EQ(Marked(), r.marked) << r.what;
    }
}

} // namespace
