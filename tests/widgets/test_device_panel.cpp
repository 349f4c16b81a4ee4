// The device panel on a protocol engine with a scripted line: how it opens, its loop grid, the
// programming functions, and what Save and Cancel hand to the polling thread.
#include "bus/BusEngine.h"
#include "bus/DeviceStateTable.h"
#include "bus/ProgrammingFunctions.h"
#include "bus/RecordFields.h"
#include "bus/Session.h"
#include "controls/FlatButton.h"
#include "panels/DevicePanel.h"
#include "panels/KeyCodeDialog.h"
#include "panels/Shapes.h"
#include "panels/StatusLamp.h"
#include "support/Wait.h"
#include "unit/FakeSeams.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

using namespace velunor;
using namespace velunor::testing;

namespace {

// Drives the device panel through a polling engine that writes to a scripted line on a virtual
// clock. The panel is registered as both the engine's device panel and its configuration observer.
// Open and Reply queue replies for the engine to consume, which opens the panel and brings
// configuration data into the working copy in the shared state table. Next sends an ordinary poll
// and decodes whichever request the engine wrote in its place. A function is entered from its menu
// handler, edited with loop presses and the combo box, and ended by Save or Cancel. Save hands
// writes to the thread, and relay and section saves also get a later loop-type read, the write
// itself and a readback check.
struct Sent {
    // The value -1 means the poll itself went out, so no request was pending.
    int command = -1;
    Bytes data;
};

class DevicePanelTest : public ::testing::Test {
protected:
    // Collects the errors shown later when a write's readback fails or a device does not answer.
    FakeErrorSink errorWindow_;
    void SetUp() override {
        // Entry 0 stays all 0xFF. Entries 1 to MaxDevice start as the blank record, which is also
        // what Cancel and a finished Save leave behind.
        DeviceStateTable.fill(Bytes(43, '\xFF'));
        for (int n = 1; n <= MaxDevice; ++n)
            DeviceStateTable[n] = BlankRecord;
        // The engine writes its frames to the scripted line and hands openings and configuration
        // replies to this panel.
        engine_.SetLine(&line_);
        engine_.SetDevicePanel(&form_);
        engine_.SetConfigObserver(&form_);
        form_.SetErrorWindow(&errorWindow_);
        // answer_ is returned for every message, which is how a test accepts or declines the save
        // question.
        form_.SetMessageFunction([this](QWidget*, QMessageBox::Icon, const QString&,
                                        const QString& text, QMessageBox::StandardButtons) {
            messages_.push_back(text);
            return answer_;
        });
        // Stands in for running the key dialog. It checks the title and that the six first-row
        // cells start empty, fills them from keyCells_ and returns keyResult_.
        form_.SetKeyDialogRunner([this](KeyCodeDialog& dlg) {
            ++dialogRuns_;
            EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Ввод кода"));
            for (int k = 0; k < 6; ++k) {
                EXPECT_TRUE(dlg.FirstRow()[k]->text().isEmpty());
                dlg.FirstRow()[k]->setText(QString::fromUtf8(keyCells_[k]));
            }
            return keyResult_;
        });
        form_.PrepareForConfiguration();
    }
    void TearDown() override { form_.close(); }

    // The operator picks the device and the thread brings its first state record.
    void Open(uint8_t device, uint8_t loops, uint8_t type = 0) {
        // The number and selection are set before the reply is consumed, in the same way a click
        // on the controller panel selects a device.
        form_.SetDeviceNumber(device);
        engine_.SelectedDevice = device;
        // The 0x3E reply carries device, type and loop count in bytes 1 to 3, followed by 15 bytes
        // of 0x11.
        Bytes data = MakeBytes({0, device, type, loops});
        data += Bytes(15, '\x11');
        line_.replies.push_back(ReplyLine(0x3E, data));
        engine_.ReceiveReply();
        // Cleared so that Next and later checks see only frames written after the panel opened.
        line_.written.clear();
    }
    // A configuration reply as the device sends it: device, count, address, bytes.
    void Reply(uint8_t device, uint8_t address, const Bytes& bytes) {
        // The fields come in the same order as a read request. For example, Reply(5, 0x70, 16
        // bytes) carries 5, 16, 0x70 and then the bytes, which mirrors the request 5, 0x10, 0x70.
        Bytes data = MakeBytes({device, static_cast<int>(bytes.size()), address});
        data += bytes;
        line_.replies.push_back(ReplyLine(0x38, data));
        engine_.ReceiveReply();
        line_.written.clear();
    }
    // What the thread sends next in place of a poll; command -1 when nothing was pending.
    Sent Next() {
        line_.written.clear();
        // An ordinary poll of device 1 with command 0x00. A pending panel request is written in
        // its place, so the first written frame shows which one went out.
        engine_.SendRequest(1, 0x00, MakeBytes({0}));
        const Bytes& f = line_.written.front().frame;
        Sent s;
        // A command byte of 0x00 means the poll itself was written.
        if (ByteAt(f, 4) == 0x00)
            return s;
        EXPECT_EQ(ByteAt(f, 2), 1);
        EXPECT_EQ(ByteAt(f, 3), 0);
        s.command = ByteAt(f, 4);
        // Byte 1 gives the offset where the data ends. A value of 8 yields the three data bytes at
        // offsets 5 to 7, such as 5, 0x20, 0x3C.
        s.data = f.substr(5, ByteAt(f, 1) - 5u);
        return s;
    }
    // Reads loops 1 to count, which are 1-based, from the device's working copy.
    std::vector<int> Nibbles(uint8_t device, int count) {
        std::vector<int> out;
        for (int k = 1; k <= count; ++k)
            out.push_back(GetNibble(static_cast<uint8_t>(k), DeviceStateTable[device], RecordBase));
        return out;
    }
    // Counts the live loop buttons. Closing tears the grid down, so the count drops to 0.
    int Buttons() const {
        int n = 0;
        for (auto* b : form_.LoopButtons)
            n += b != nullptr;
        return n;
    }
    void Press(int loop) { form_.LoopButtons[loop]->click(); }
    // Functions entered whose read is not answered as Save needs.
    void LoopTypesUnanswered() {
        // These helpers each leave a function entered whose needed read went out but came back for
        // the wrong device or not at all.
        form_.onLoopTypesTriggered();
        Next();
    }
    void SectionsUnanswered() {
        form_.onSectionLoopsTriggered();
        Next();
    }
    void SectionsOfAnotherDevice() {
        form_.onSectionLoopsTriggered();
        Next();
        // The reply names device 7, so device 5's sections are still missing.
        Reply(7, 0x70, Bytes(16, '\x01'));
    }
    void NewSectionUnanswered() {
        form_.onSectionLoopsTriggered();
        Next();
        Reply(5, 0x70, Bytes(16, '\x01'));
        // Choosing item 2 after the first read was answered sends a second read, which stays
        // unanswered.
        form_.ItemCombo->setCurrentIndex(2);
        Next();
    }
    void RelayUnanswered() {
        form_.onRelayLoopsTriggered();
        Next();
    }
    void NewRelayUnanswered() {
        form_.onRelayLoopsTriggered();
        Next();
        Reply(5, 0x80, MakeBytes({0, 0x0F, 0, 0, 0}));
        // Item 4 sends a read at 0x80 + 4*8 = 0xA0, which gets no answer.
        form_.ItemCombo->setCurrentIndex(4);
        Next();
    }
    // Uses isHidden, the combo's own flag, so the check holds whether or not the panel window
    // itself is visible.
    bool ComboShown() const { return !form_.ItemCombo->isHidden(); }

    VirtualClock clock_;
    ScriptedLine line_{clock_};
    DirectHandoff ui_;
    // Each start builds a new engine over the session's own tables.
    Session session_{[this](Session& s) {
        return std::make_unique<BusEngine>(clock_, ui_, s.DeviceStateTable, s.SectionMasks);
    }};
    // Initialised from the session, so session_ must be declared above this member, with clock_
    // and line_ declared before session_.
    BusEngine& engine_ = *session_.StartPolling(); // the session's running polling engine
    StateTable& DeviceStateTable = session_.DeviceStateTable;
    StateTable& ConfigSnapshot = session_.ConfigSnapshot;
    // The panel is built after the session it is given.
    DevicePanel form_{session_};
    std::vector<QString> messages_;
    // Defaults to Yes, so Save's question is accepted unless a test changes this.
    QMessageBox::StandardButton answer_ = QMessageBox::Yes;
    std::array<const char*, 6> keyCells_ = {"", "", "", "", "", ""};
    int keyResult_ = QDialog::Accepted;
    int dialogRuns_ = 0;
};

// Opening and the loop grid ---------------------------------------------------------------

struct GridCase {
    uint8_t loops, device;
    QPoint first, last;
    const char* caption;
};

TEST_F(DevicePanelTest, OpensWithTheLoopGridOfTheRecord) {
    // Rows end at y=128, and the column count depends on the loop count. Eight loops make two rows
    // of four, with loop 1 at (8, 98) and loop 8 at (8+3*74, 128) = (230, 128). Twenty loops make
    // four rows of five, starting at y=38.
    const std::vector<GridCase> cases = {
        {30, 12, {8, 8}, {378, 128}, "  ОРСАНТ 30   №12"},
        {2, 5, {8, 128}, {82, 128}, "  ОРСАНТ 2   №5"},
        {8, 3, {8, 98}, {230, 128}, "  ОРСАНТ 8   №3"},
        {20, 30, {8, 38}, {304, 128}, "  ОРСАНТ 20   №30"},
    };
    for (const GridCase& c : cases) {
        SCOPED_TRACE(c.loops);
        Open(c.device, c.loops);
        ASSERT_TRUE(form_.isVisible());
        EXPECT_EQ(form_.windowTitle(), QString::fromUtf8(c.caption));
        EXPECT_EQ(Buttons(), c.loops);
        EXPECT_EQ(form_.LoopButtons[1]->pos(), c.first);
        EXPECT_EQ(form_.LoopButtons[c.loops]->pos(), c.last);
        for (int i = 1; i <= c.loops; ++i) {
            const QPoint o = form_.LoopButtons[i]->pos();
            EXPECT_EQ(form_.LoopButtons[i]->size(), QSize(20, 20));
            EXPECT_EQ(form_.LoopButtons[i]->text(), QString::number(i));
            EXPECT_EQ(form_.LoopButtons[i]->Tag(), i);
            EXPECT_EQ(form_.LoopButtons[i]->parentWidget(), form_.Panel);
            // Plates and LEDs keep the same offsets from each button as on the controller panel.
            EXPECT_EQ(form_.LoopPlates[i]->geometry(), QRect(o.x() + 22, o.y(), 46, 20));
            EXPECT_EQ(form_.LoopLamps[i]->Led->geometry(), QRect(o.x() + 28, o.y() + 5, 11, 11));
            EXPECT_EQ(form_.LoopLamps[i]->NibbleIndex, i);
            // Loop lamps read nibble i of the shown device's own entry, not record 0.
            EXPECT_EQ(form_.LoopLamps[i]->RecordIndex, c.device);
            EXPECT_EQ(form_.LoopLamps[i]->Tag, 0);
        }
        EXPECT_EQ(form_.focusWidget(), form_.LoopButtons[1]);
        // The store turns the entry into the blank working copy.
        EXPECT_EQ(DeviceStateTable[c.device], BlankRecord);
        // Closing removes the grid and clears the engine's selection.
        form_.close();
        EXPECT_EQ(Buttons(), 0);
        EXPECT_EQ(engine_.SelectedDevice.load(), NoDevice);
    }
}

// Right after opening, the panel is idle. No function is set (0), Save and Cancel are disabled,
// the combo is hidden, and the editor holds the opened type and loop count.
TEST_F(DevicePanelTest, WindowAndIdleState) {
    Open(5, 16);
    EXPECT_EQ(form_.Panel->geometry(), QRect(4, 24, 455, 178));
    EXPECT_EQ(form_.SaveButton->geometry(), QRect(8, 156, 100, 18));
    EXPECT_EQ(form_.CancelButton->geometry(), QRect(126, 156, 100, 18));
    EXPECT_EQ(form_.SaveButton->text(), QStringLiteral("Сохранить"));
    EXPECT_EQ(form_.CancelButton->text(), QStringLiteral("Отмена"));
    EXPECT_FALSE(form_.ToolBar->isHidden());
    EXPECT_EQ(form_.FunctionButton->text(), QStringLiteral("Режим программирования не выбран"));
    EXPECT_FALSE(form_.SaveButton->isEnabled());
    EXPECT_FALSE(form_.CancelButton->isEnabled());
    EXPECT_FALSE(ComboShown());
    EXPECT_EQ(form_.Editor().Function(), 0);
    EXPECT_EQ(form_.Editor().DeviceType(), 0);
    EXPECT_EQ(form_.Editor().LoopCount(), 16);
    EXPECT_TRUE(form_.windowFlags() & Qt::Tool);

    // Pop-up captions, in order, with the separator after the fourth item.
    QStringList captions;
    // Separators are listed as "-" so that the check also pins down where the separator sits.
    for (QAction* a : form_.FunctionMenu->actions())
        captions << (a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(captions,
              (QStringList{"Выбор исполнения прибора", "Назначение типов ШС",
                           "Назначение ШС для срабатывания на реле", "Назначение ШС в раздел", "-",
                           "Добавление охранного ключа в TOUCH канал",
                           "Добавление ключа доступа в TOUCH канал",
                           "Очистка списка ключей в TOUCH канале ",
                           "Задание времени срабатывания реле  МД"}));
}

// The glyph colour is searched for pixel by pixel in the rendered face. It must lie in the left
// half while the panel is active, and be absent while idle.
TEST_F(DevicePanelTest, SaveAndCancelShowTheirGlyphsBeforeTheCaptions) {
    Open(5, 16);
    struct Case {
        FlatButton* button;
        QColor glyph; // a colour the glyph has and the face has not
    };
    for (const Case& c : {Case{form_.SaveButton, QColor(0x1f, 0x6f, 0xbf)},
                          Case{form_.CancelButton, QColor(0xc8, 0x1e, 0x1e)}}) {
        SCOPED_TRACE(c.button->objectName().toStdString());
        EXPECT_EQ(c.button->FaceStyle(), FlatButton::faceFlat);
        EXPECT_EQ(c.button->Spacing(), 6);
        // Returns the first and last pixel columns holding the glyph colour, or -1, -1 when no
        // pixel has it.
        auto glyphColumns = [&](const QImage& face) {
            int first = -1, last = -1;
            for (int x = 0; x < face.width(); ++x)
                for (int y = 0; y < face.height(); ++y)
                    if (QColor(face.pixel(x, y)) == c.glyph) {
                        if (first < 0)
                            first = x;
                        last = x;
                    }
            return std::pair{first, last};
        };

        form_.SetIdle(false);
        const auto [first, last] = glyphColumns(c.button->RenderFace());
        ASSERT_GE(first, 0) << "no glyph painted";
        // The glyph leads: the caption needs at least half the button after it.
        EXPECT_LT(last, c.button->width() / 2);

        // Idle, the buttons are disabled and their glyphs greyed.
        form_.SetIdle(true);
        EXPECT_EQ(glyphColumns(c.button->RenderFace()).first, -1);
    }
}

// For each function name, the button is as wide as its caption needs but never narrower than 200.
// The input panel stays visible at least 13 pixels to its right.
TEST_F(DevicePanelTest, FunctionButtonIsAtLeastTheBarsButtonWidth) {
    Open(5, 16);
    for (const char* name : prog::FunctionNames) {
        SCOPED_TRACE(name);
        form_.FunctionButton->setText(QString::fromUtf8(name));
        // Posted events from setText are delivered and the toolbar's layout is run before anything
        // is measured.
        QCoreApplication::sendPostedEvents();
        form_.ToolBar->layout()->activate();
        const int caption = form_.FunctionButton->sizeHint().width();
        EXPECT_EQ(form_.FunctionButton->width(), std::max(200, caption));
        // The input panel follows the button and stays on the bar.
        EXPECT_TRUE(form_.InputPanel->isVisible());
        EXPECT_GE(form_.InputPanel->x(), form_.FunctionButton->geometry().right() + 13);
    }
}

TEST_F(DevicePanelTest, OtherTypesAndUnknownLoopCounts) {
    // A device type other than 0 is not shown, and the selection is dropped.
    Open(5, 16, /*type*/ 1);
    EXPECT_FALSE(form_.isVisible());
    EXPECT_EQ(engine_.SelectedDevice.load(), NoDevice);

    // A type-0 device with a loop count the grid does not know: shown, empty, focus kept.
    Open(6, 7);
    // A loop count of 7 has no grid layout, but the panel still opens with no buttons.
    ASSERT_TRUE(form_.isVisible());
    EXPECT_EQ(Buttons(), 0);
    EXPECT_EQ(form_.windowTitle(), QStringLiteral("  ОРСАНТ 7   №6"));
    form_.close();
    EXPECT_EQ(engine_.SelectedDevice.load(), NoDevice);
}

// onClosed also works when no grid was ever built.
TEST_F(DevicePanelTest, ClosingWithoutControlsDeselects) {
    engine_.SelectedDevice = 9;
    form_.onClosed();
    EXPECT_EQ(engine_.SelectedDevice.load(), NoDevice);
    EXPECT_EQ(Buttons(), 0);
    session_.PollingEnded(&engine_); // and with no thread at all nothing breaks
    form_.onClosed();
}

// The panel's frame goes directly below the controller panel's frame, with the left edges aligned.
TEST_F(DevicePanelTest, PlacedUnderTheControllerPanel) {
    QWidget controller;
    controller.setGeometry(40, 60, 462, 203);
    controller.show();
    form_.SetControllerPanel(&controller);
    Open(5, 8);
    const QRect cp = controller.frameGeometry();
    EXPECT_EQ(form_.frameGeometry().topLeft(), QPoint(cp.left(), cp.top() + cp.height()));
}

// Programming functions ------------------------------------------------------------------

TEST_F(DevicePanelTest, EnteringAFunctionHandsOverItsRead) {
    // Each case checks which read goes out (-1 for none), the function number, the combo and its
    // item count, and that the menu stays locked until Cancel, which sends nothing.
    struct Case {
        const char* name;
        void (DevicePanel::*enter)();
        int command;
        Bytes data;
        int function;
        bool combo;
        int comboItems;
    };
    // Reads are given as device, count, address. Loop types read 32 bytes at 0x3C, relays read 5
    // bytes at 0x80 and sections read 16 bytes at 0x70. Variant, clear keys and relay time read
    // nothing.
    const std::vector<Case> cases = {
        {"variant", &DevicePanel::onVariantTriggered, -1, {}, 1, true, 6},
        {"loop types", &DevicePanel::onLoopTypesTriggered, 0x38, MakeBytes({5, 0x20, 0x3C}), 2,
         true, -1},
        {"relay", &DevicePanel::onRelayLoopsTriggered, 0x38, MakeBytes({5, 5, 0x80}), 3, true, 16},
        {"section", &DevicePanel::onSectionLoopsTriggered, 0x38, MakeBytes({5, 0x10, 0x70}), 4,
         true, 4},
        {"clear keys", &DevicePanel::onClearKeysTriggered, -1, {}, 7, true, -1},
        {"relay time", &DevicePanel::onRelayTimeTriggered, -1, {}, 8, true, 2},
    };
    Open(5, 16);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        (form_.*c.enter)();
        const Sent s = Next();
        EXPECT_EQ(s.command, c.command);
        EXPECT_EQ(ToHex(s.data), ToHex(c.data));
        EXPECT_EQ(form_.Editor().Function(), c.function);
        EXPECT_EQ(ComboShown(), c.combo);
        // A count of -1 leaves the item count unchecked.
        if (c.comboItems >= 0) {
            EXPECT_EQ(form_.ItemCombo->count(), c.comboItems);
        }
        EXPECT_EQ(form_.FunctionButton->text(),
                  QString::fromUtf8(prog::FunctionNames[form_.Editor().Function()]));
        // While a function runs, every menu item except the separator is disabled.
        for (QAction* a : form_.FunctionMenu->actions())
            EXPECT_TRUE(a->isSeparator() || !a->isEnabled());
        EXPECT_TRUE(form_.SaveButton->isEnabled());
        form_.onCancelClicked();
        EXPECT_EQ(Next().command, -1); // Cancel sends nothing
        for (QAction* a : form_.FunctionMenu->actions())
            EXPECT_TRUE(a->isEnabled());
    }
}

TEST_F(DevicePanelTest, ComboChoicesReRead) {
    Open(5, 16);
    form_.onRelayLoopsTriggered();
    Next();
    // Relay item 15 is read at 0x80 + 15*8 = 0xF8, so the chosen relay sets the address.
    form_.ItemCombo->setCurrentIndex(15);
    Sent s = Next();
    EXPECT_EQ(s.command, 0x38);
    EXPECT_EQ(ToHex(s.data), ToHex(MakeBytes({5, 5, 0xF8})));
    // Calling the handler with the current item again sends nothing.
    form_.onItemComboChanged(15); // the same item again: nothing
    EXPECT_EQ(Next().command, -1);
    form_.onCancelClicked();

    form_.onSectionLoopsTriggered();
    Next();
    form_.ItemCombo->setCurrentIndex(2);
    s = Next();
    // Every section choice rereads all 16 mask bytes at 0x70; only the stored item changes.
    EXPECT_EQ(ToHex(s.data), ToHex(MakeBytes({5, 0x10, 0x70})));
    EXPECT_EQ(form_.Editor().ComboIndex(), 2);
    // The reply brings section 3's mask into the working copy.
    Reply(5, 0x70, MakeBytes({0x01, 0, 0, 0, 0x02, 0, 0, 0, 0x05, 0, 0, 0x20, 0, 0, 0, 0}));
    // Each section has four mask bytes, with item k at bytes 4k to 4k+3 and loop n at bit n-1.
    // Section 3's 0x05 marks loops 1 and 3, and its 0x20 in byte 11 (bit 29) marks loop 30. The
    // other sections' bytes do not reach the working copy.
    EXPECT_EQ(Nibbles(5, 4), (std::vector<int>{1, 0, 1, 0}));
    EXPECT_EQ(GetNibble(30, DeviceStateTable[5], RecordBase), 1);

    // Relay time and loop types ignore the combo box.
    form_.onCancelClicked();
    // Relay time's combo has its own list, so choosing item 1 reads nothing.
    form_.onRelayTimeTriggered();
    form_.ItemCombo->setCurrentIndex(1);
    EXPECT_EQ(Next().command, -1);
}

// Each function is entered on the same 8-loop panel and its presses applied. Loops 1 to 8 are then
// read, and Cancel must restore the blank record.
TEST_F(DevicePanelTest, LoopPressesByFunction) {
    struct Case {
        const char* name;
        void (DevicePanel::*enter)();
        std::vector<int> presses;
        std::vector<int> nibbles; // loops 1..8 afterwards
        int channel;              // -1: not checked
    };
    // The blank 8-loop copy reads 0, 3, 0, 3 and so on. Relay presses turn loop 2 and loop 8 from
    // 3 into 1, while loop 5, pressed twice, goes to 1 and back to 0.
    const std::vector<Case> cases = {
        {"relay toggles",
         &DevicePanel::onRelayLoopsTriggered,
         {2, 5, 5, 8},
         {0, 1, 0, 3, 0, 3, 0, 1},
         -1},
        {"section toggles",
         &DevicePanel::onSectionLoopsTriggered,
         {1},
         {1, 3, 0, 3, 0, 3, 0, 3},
         -1},
        {"key channel single mark",
         &DevicePanel::onClearKeysTriggered,
         {7},
         {0, 3, 0, 3, 0, 3, 1, 3},
         7},
        {"variant ignores", &DevicePanel::onVariantTriggered, {1, 2}, {0, 3, 0, 3, 0, 3, 0, 3}, -1},
        {"relay time ignores",
         &DevicePanel::onRelayTimeTriggered,
         {1},
         {0, 3, 0, 3, 0, 3, 0, 3},
         -1},
    };
    Open(5, 8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        (form_.*c.enter)();
        for (int n : c.presses)
            Press(n);
        EXPECT_EQ(Nibbles(5, 8), c.nibbles);
        if (c.channel >= 0) {
            EXPECT_EQ(form_.Editor().KeyChannel(), c.channel);
        }
        form_.onCancelClicked();
        EXPECT_EQ(DeviceStateTable[5], BlankRecord);
    }
}

// Access key (function 6) presets loop 1 as the key channel. Pressing loop 7 moves the single mark
// there and returns loop 1 to 0.
TEST_F(DevicePanelTest, KeyFunctionsPresetLoopOne) {
    Open(5, 8);
    form_.AccessKeyAction->trigger();
    EXPECT_EQ(form_.Editor().Function(), 6);
    EXPECT_EQ(form_.Editor().KeyChannel(), 1);
    EXPECT_EQ(Nibbles(5, 4), (std::vector<int>{1, 3, 0, 3}));
    Press(7);
    EXPECT_EQ(Nibbles(5, 8), (std::vector<int>{0, 3, 0, 3, 0, 3, 1, 3}));
    EXPECT_EQ(form_.Editor().KeyChannel(), 7);
}

// The loop-type read at 0x3C has two bytes before loop 1, so types start at byte 2 of the reply.
// The save writes one byte per loop for 30 loops at 0x3E.
TEST_F(DevicePanelTest, LoopTypesReplyThenToggles) {
    Open(5, 8);
    form_.onLoopTypesTriggered();
    Next();
    Bytes types = MakeBytes({0, 0, 2, 1, 0, 1, 2, 2, 1, 0});
    types += Bytes(22, '\0');
    Reply(5, 0x3C, types);
    EXPECT_EQ(Nibbles(5, 8), (std::vector<int>{2, 1, 0, 1, 2, 2, 1, 0}));
    // Presses cycle the type: loop 1 goes from 2 to 1 to 0, and loop 3 goes from 0 to 1.
    Press(1);
    EXPECT_EQ(GetNibble(1, DeviceStateTable[5], RecordBase), 1);
    Press(1);
    EXPECT_EQ(GetNibble(1, DeviceStateTable[5], RecordBase), 0);
    Press(3);
    form_.onSaveClicked();
    const Sent s = Next();
    EXPECT_EQ(s.command, 0x37);
    ASSERT_EQ(s.data.size(), 33u);
    // The header is device 5, count 30 and address 0x3E, followed by loops 1 to 8 as edited: 0, 1,
    // 1, 1, 2, 2, 1, 0. That gives 33 bytes in all.
    EXPECT_EQ(ToHex(s.data.substr(0, 11)), ToHex(MakeBytes({5, 30, 0x3E, 0, 1, 1, 1, 2, 2, 1, 0})));
    EXPECT_EQ(DeviceStateTable[5], BlankRecord);
    EXPECT_EQ(form_.Editor().Function(), 0);
}

// The menu pops up 5 pixels right of and 42 pixels below the frame's top-left corner. It still
// opens while a running function locks every item.
TEST_F(DevicePanelTest, FunctionMenuPopsUnderTheToolBar) {
    Open(5, 8);
    form_.move(100, 100);
    form_.onFunctionButtonClicked();
    const QRect frame = form_.frameGeometry();
    EXPECT_TRUE(form_.FunctionMenu->isVisible());
    EXPECT_EQ(form_.FunctionMenu->pos(), QPoint(frame.left() + 5, frame.top() + 42));
    form_.FunctionMenu->close();
    form_.onRelayLoopsTriggered();
    form_.onFunctionButtonClicked(); // still opens, with every item disabled
    EXPECT_TRUE(form_.FunctionMenu->isVisible());
    for (QAction* a : form_.FunctionMenu->actions())
        EXPECT_TRUE(a->isSeparator() || !a->isEnabled());
    form_.FunctionMenu->close();
}

// Variant, Save and Cancel ----------------------------------------------------------------

TEST_F(DevicePanelTest, VariantRebuildsAndCancelRestores) {
    Open(5, 16);
    form_.VariantAction->trigger();
    // Index 2 matches the 16 loops the panel opened with.
    EXPECT_EQ(form_.ItemCombo->currentIndex(), 2); // " -16 ШС"
    EXPECT_EQ(form_.ItemCombo->itemText(5), QStringLiteral(" -30 ШС"));
    form_.ItemCombo->setCurrentIndex(5);
    // The grid is rebuilt as soon as the item changes, before Save, and nothing is sent.
    EXPECT_EQ(Buttons(), 30);
    EXPECT_EQ(form_.LoopButtons[30]->pos(), QPoint(378, 128));
    EXPECT_EQ(form_.Editor().LoopCount(), 30);
    EXPECT_EQ(form_.Editor().DeviceType(), 0);
    EXPECT_EQ(form_.windowTitle(), QStringLiteral("  ОРСАНТ 30   №5"));
    EXPECT_EQ(form_.FunctionButton->text(), QStringLiteral("Выбор исполнения прибора"));
    EXPECT_EQ(Next().command, -1);

    // Cancel rebuilds the grid from the opened loop count and ends the function.
    form_.CancelButton->Click();
    EXPECT_EQ(Buttons(), 16);
    EXPECT_EQ(form_.Editor().LoopCount(), 16);
    EXPECT_EQ(form_.windowTitle(), QStringLiteral("  ОРСАНТ 16   №5"));
    EXPECT_EQ(form_.Editor().Function(), 0);
    EXPECT_EQ(Next().command, -1);

    // Cancel without another choice keeps the very same buttons.
    form_.VariantAction->trigger();
    FlatButton* first = form_.LoopButtons[1];
    form_.onCancelClicked();
    // With no new choice, Cancel keeps the same button objects, which is checked by pointer.
    EXPECT_EQ(form_.LoopButtons[1], first);
}

TEST_F(DevicePanelTest, VariantSaveWritesAndKeepsTheNewGrid) {
    Open(5, 16);
    form_.VariantAction->trigger();
    form_.ItemCombo->setCurrentIndex(0); // " -8 ШС"
    form_.SaveButton->Click();
    line_.written.clear();
    engine_.SendRequest(1, 0x00, MakeBytes({0}));
    ASSERT_EQ(line_.written.size(), 2u); // the write, then the thread's read of 22 bytes
    // The write frame is command 0x37, device 5, one byte at address 0x15, with the value 8.
    EXPECT_EQ(ToHex(line_.written[0].frame.substr(4, 5)), ToHex(MakeBytes({0x37, 5, 1, 0x15, 8})));
    // The follow-up read asks device 5 for 0x16 = 22 bytes from address 0.
    EXPECT_EQ(ToHex(line_.written[1].frame.substr(4, 4)), ToHex(MakeBytes({0x38, 5, 0x16, 0})));
    EXPECT_EQ(form_.Editor().Function(), 0);
    EXPECT_FALSE(form_.SaveButton->isEnabled());
    // The saved grid stays, and a Cancel after the save leaves it unchanged.
    EXPECT_EQ(Buttons(), 8);
    form_.onCancelClicked();
    EXPECT_EQ(Buttons(), 8);
}

TEST_F(DevicePanelTest, SavePayloads) {
    struct Case {
        const char* name;
        void (DevicePanel::*enter)();
        std::vector<int> presses;
        int item; // combo item, -1 none
        std::array<const char*, 6> cells;
        int command;
        Bytes data;
    };
    // With empty cells, the key saves send only the device and the channel.
    const std::array<const char*, 6> none = {"", "", "", "", "", ""};
    // Cells go out last first, each read as hex. FF, ".", 4, a3, 22, 11 become 0xFF, 0, 4, 0xA3,
    // 0x22, 0x11.
    const std::array<const char*, 6> code = {"11", "22", "a3", "4", ".", "FF"};
    // Relay time sends 2 for item 1 and 1 when the combo is left untouched. Clear keys sends the
    // marked loop, which is loop 1 when nothing was pressed.
    const std::vector<Case> cases = {
        {"relay time 5 s",
         &DevicePanel::onRelayTimeTriggered,
         {},
         1,
         none,
         0x39,
         MakeBytes({5, 2})},
        {"relay time 1 s",
         &DevicePanel::onRelayTimeTriggered,
         {},
         -1,
         none,
         0x39,
         MakeBytes({5, 1})},
        {"clear keys on loop 4",
         &DevicePanel::onClearKeysTriggered,
         {4},
         -1,
         none,
         0x24,
         MakeBytes({5, 4})},
        {"clear keys on the preset loop 1",
         &DevicePanel::onClearKeysTriggered,
         {},
         -1,
         none,
         0x24,
         MakeBytes({5, 1})},
    };
    Open(5, 8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        (form_.*c.enter)();
        for (int n : c.presses)
            Press(n);
        if (c.item >= 0)
            form_.ItemCombo->setCurrentIndex(c.item);
        keyCells_ = c.cells;
        form_.onSaveClicked();
        const Sent s = Next();
        EXPECT_EQ(s.command, c.command);
        EXPECT_EQ(ToHex(s.data), ToHex(c.data));
        EXPECT_EQ(form_.Editor().Function(), 0);
        EXPECT_EQ(DeviceStateTable[5], BlankRecord);
        EXPECT_FALSE(ComboShown());
    }

    // Tag 1 saves with command 0x23 and tag 2 with 0x25. Both send device and channel, followed by
    // the code when one was entered.
    struct KeyCase {
        int tag;
        std::vector<int> presses;
        std::array<const char*, 6> cells;
        int command;
        Bytes data;
    };
    const std::vector<KeyCase> keys = {
        {1, {}, none, 0x23, MakeBytes({5, 1})},
        {1, {7}, code, 0x23, MakeBytes({5, 7, 0xFF, 0, 4, 0xA3, 0x22, 0x11})},
        {2, {3}, code, 0x25, MakeBytes({5, 3, 0xFF, 0, 4, 0xA3, 0x22, 0x11})},
        {2, {}, none, 0x25, MakeBytes({5, 1})},
    };
    for (const KeyCase& k : keys) {
        SCOPED_TRACE(k.tag);
        form_.onAddKeyTriggered(k.tag);
        for (int n : k.presses)
            Press(n);
        keyCells_ = k.cells;
        form_.onSaveClicked();
        const Sent s = Next();
        EXPECT_EQ(s.command, k.command);
        EXPECT_EQ(ToHex(s.data), ToHex(k.data));
        EXPECT_EQ(form_.Editor().Function(), 0);
    }
}

// Relay and section saves copy the marks into ConfigSnapshot and reset the working copy. The
// thread then reads loop types, writes the assignment and reads it back to confirm it.
TEST_F(DevicePanelTest, RelayAndSectionSavesGoThroughTheSnapshot) {
    Open(5, 8);
    form_.onRelayLoopsTriggered();
    Next();
    form_.ItemCombo->setCurrentIndex(2);
    Next();
    // Item 2's relay is read at 0x90, and the read is answered with zeros.
    Reply(5, 0x90, MakeBytes({0, 0, 0, 0, 0}));
    Press(1);
    Press(3);
    form_.onSaveClicked();
    EXPECT_EQ(GetNibble(1, ConfigSnapshot[5], RecordBase), 1);
    EXPECT_EQ(GetNibble(3, ConfigSnapshot[5], RecordBase), 1);
    EXPECT_EQ(DeviceStateTable[5], BlankRecord);
    // Save now waits for the loop types, with function 3 remembered while the editor shows no
    // function.
    EXPECT_EQ(form_.Editor().Stage(), SaveStage::AwaitingLoopTypes);
    EXPECT_EQ(form_.SavingFunction(), 3);
    Sent s = Next();
    EXPECT_EQ(s.command, 0x38);
    EXPECT_EQ(ToHex(s.data), ToHex(MakeBytes({5, 0x20, 0x3C})));
    // The thread finishes: loop types 1, 2, 1 for loops 1..3 -> loops 1 and 3.
    Bytes types = MakeBytes({0, 0, 1, 2, 1});
    types += Bytes(27, '\0');
    Bytes data = MakeBytes({5, 32, 0x3C});
    data += types;
    line_.replies.push_back(ReplyLine(0x38, data));
    engine_.ReceiveReply();
    const Bytes& write = line_.written.back().frame;
    // The write goes to 0x90 with a count of 5: a leading 1, then mask 0x05, whose bits 0 and 2
    // stand for loops 1 and 3.
    EXPECT_EQ(ToHex(write.substr(4, 9)), ToHex(MakeBytes({0x37, 5, 5, 0x90, 1, 0x05, 0, 0, 0})));
    line_.written.clear();
    // The relay is read back and found as written: nothing is shown and the menu returns.
    EXPECT_FALSE(form_.SectionLoopsAction->isEnabled());
    engine_.ReceiveReply(); // the write's own reply window
    // The readback asks for the same five bytes at 0x90. The reply matches, so the menu unlocks
    // and no error is shown.
    EXPECT_EQ(ToHex(Next().data), ToHex(MakeBytes({5, 5, 0x90})));
    Reply(5, 0x90, MakeBytes({1, 0x05, 0, 0, 0}));
    EXPECT_TRUE(form_.SectionLoopsAction->isEnabled());
    EXPECT_TRUE(errorWindow_.shown.empty());

    form_.onSectionLoopsTriggered();
    Next();
    Reply(5, 0x70, Bytes(16, '\0'));
    form_.ItemCombo->setCurrentIndex(1);
    Next();
    Reply(5, 0x70, Bytes(16, '\0'));
    Press(2);
    form_.onSaveClicked();
    EXPECT_EQ(form_.Editor().Stage(), SaveStage::AwaitingLoopTypes);
    EXPECT_EQ(form_.SavingFunction(), 4);
    EXPECT_EQ(GetNibble(2, ConfigSnapshot[5], RecordBase), 1);
    // Section saves start with the same loop-type read.
    EXPECT_EQ(ToHex(Next().data), ToHex(MakeBytes({5, 0x20, 0x3C})));
    // Loop 2 goes into section 2, the second item.
    line_.replies.push_back(ReplyLine(0x38, MakeBytes({5, 32, 0x3C}) + Bytes(32, '\0')));
    // With all types 0, loop 2 still goes into section 2 as bit 1 of byte 4, the first byte of the
    // second section's mask.
    engine_.ReceiveReply();
    EXPECT_EQ(ToHex(line_.written.back().frame.substr(5, 19)),
              "05 10 70 00 00 00 00 02 00 00 00 00 00 00 00 00 00 00 00");
}

TEST_F(DevicePanelTest, SaveRefusalsKeepTheFunction) {
    Open(5, 8);
    // Save with no function refuses with a single message and sends nothing.
    form_.onSaveClicked();
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0], QStringLiteral("Функция не выбрана!"));
    EXPECT_EQ(Next().command, -1);

    form_.onRelayLoopsTriggered();
    Next();
    Press(4);
    messages_.clear();
    // Answering No to the question keeps the function, the marks and the combo, and leaves the
    // save stage at None.
    answer_ = QMessageBox::No;
    form_.onSaveClicked();
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0],
              QStringLiteral("Вы действительно хотите сохранить сделанные изменения?"));
    EXPECT_EQ(Next().command, -1);
    EXPECT_EQ(form_.Editor().Function(), 3);
    EXPECT_EQ(GetNibble(4, DeviceStateTable[5], RecordBase), 1);
    EXPECT_TRUE(ComboShown());
    EXPECT_EQ(form_.Editor().Stage(), SaveStage::None);
    form_.onCancelClicked();

    // The key dialog left with Cancel: nothing is sent and the function stays.
    answer_ = QMessageBox::Yes;
    // Rejecting the key dialog after the question keeps the security-key function (5) and channel
    // 6.
    form_.onAddKeyTriggered(1);
    Press(6);
    keyResult_ = QDialog::Rejected;
    form_.onSaveClicked();
    EXPECT_EQ(dialogRuns_, 1);
    EXPECT_EQ(Next().command, -1);
    EXPECT_EQ(form_.Editor().Function(), 5);
    EXPECT_EQ(form_.Editor().KeyChannel(), 6);
    EXPECT_FALSE(ComboShown());
}

TEST_F(DevicePanelTest, NoThreadNoRequestsNoCrash) {
    Open(5, 8);
    // Once the thread has ended, presses edit nothing. Save asks its question, then refuses and
    // closes the panel with no function left.
    session_.PollingEnded(&engine_);
    form_.onLoopTypesTriggered();
    form_.onCancelClicked();
    form_.onSectionLoopsTriggered();
    Press(2); // presses need the thread
    EXPECT_EQ(Nibbles(5, 2), (std::vector<int>{0, 3}));
    // Nothing can be sent: the operator is told so, and the panel closes rather than finish as
    // if the save were made.
    form_.onSaveClicked();
    EXPECT_FALSE(form_.isVisible());
    EXPECT_EQ(form_.Editor().Function(), 0);
    ASSERT_EQ(messages_.size(), 2u); // the question, then the refusal
    EXPECT_EQ(messages_[1], QStringLiteral("Нет связи с Велунором. Изменения не записаны!"));
    EXPECT_EQ(Next().command, -1);
}

// Replies that do not fit the function ----------------------------------------------------

TEST_F(DevicePanelTest, StrayConfigurationRepliesTouchOnlyTheEntryTheyName) {
    // A configuration reply is stored under the device it names, whatever function the panel is
    // running.
    Open(5, 8);
    form_.onRelayLoopsTriggered();
    Next();
    Press(2);
    const Bytes shown = DeviceStateTable[5];
    const Bytes controller = DeviceStateTable[0];
    const StateTable before = DeviceStateTable;

    // Another device's relay reply lands in that device's entry only.
    Reply(9, 0x80, MakeBytes({0, 0xFF, 0xFF, 0xFF, 0x3F}));
    EXPECT_EQ(DeviceStateTable[5], shown);
    EXPECT_EQ(DeviceStateTable[0], controller);
    // In a relay reply the mask starts at the second byte, so 0xFF there sets loop 1 of device 9.
    EXPECT_EQ(GetNibble(1, DeviceStateTable[9], RecordBase), 1);

    // Device numbers outside 1..30 name no entry at all.
    const StateTable afterNine = DeviceStateTable;
    // Replies naming devices 0, 31 and 255 leave the whole table as it was.
    Reply(0, 0x80, MakeBytes({0, 0xFF, 0xFF, 0xFF, 0x3F}));
    Reply(31, 0x80, MakeBytes({0, 0xFF, 0xFF, 0xFF, 0x3F}));
    Reply(255, 0x3C, Bytes(32, '\x01'));
    EXPECT_EQ(DeviceStateTable, afterNine);

    // A short loop-type reply decodes what it carries and nothing past it.
    Reply(5, 0x3C, MakeBytes({0, 0, 2, 2}));
    EXPECT_EQ(DeviceStateTable[5].size(), shown.size());
    EXPECT_EQ(Nibbles(5, 2), (std::vector<int>{2, 2}));
    EXPECT_EQ(DeviceStateTable[5].substr(10), shown.substr(10));
    for (int n = 0; n <= MaxDevice; ++n)
        if (n != 5 && n != 9) {
            EXPECT_EQ(DeviceStateTable[n], before[n]) << n;
        }
}

TEST_F(DevicePanelTest, ReplyAfterCancelIsClearedByTheNextFunction) {
    // A late relay reply of 0, 0x81 marks loops 1 and 8 (bits 0 and 7) in the idle copy. The next
    // function blanks the copy before presetting loop 1, so the key save sends only 5, 1.
    Open(5, 8);
    form_.onRelayLoopsTriggered();
    Next();
    form_.onCancelClicked();
    const StateTable before = DeviceStateTable;
    // The late answer still fills the idle working copy of the shown device ...
    Reply(5, 0x80, MakeBytes({0, 0x81, 0, 0, 0}));
    EXPECT_EQ(Nibbles(5, 8), (std::vector<int>{1, 0, 0, 0, 0, 0, 0, 1}));
    for (int n = 0; n <= MaxDevice; ++n)
        if (n != 5) {
            EXPECT_EQ(DeviceStateTable[n], before[n]) << n;
        }
    // ... and starting the next function blanks it again, so no stale mark is saved.
    form_.onAddKeyTriggered(1);
    EXPECT_EQ(Nibbles(5, 8), (std::vector<int>{1, 3, 0, 3, 0, 3, 0, 3}));
    keyCells_ = {"", "", "", "", "", ""};
    form_.onSaveClicked();
    EXPECT_EQ(ToHex(Next().data), ToHex(MakeBytes({5, 1})));
}

TEST_F(DevicePanelTest, ClosingAbandonsTheFunction) {
    // Closing ends the function, so a press on the next opened panel changes nothing.
    Open(5, 8);
    form_.onRelayLoopsTriggered();
    Next();
    form_.close();
    EXPECT_EQ(form_.Editor().Function(), 0);
    Open(6, 8);
    Press(3); // idle: a press edits nothing
    EXPECT_EQ(DeviceStateTable[6], BlankRecord);
}

// What Save may build from, and what the operator is told later -------------------------------

TEST_F(DevicePanelTest, SaveRefusesWhenItsDataNeverArrived) {
    // Loop types and section writes are built from a read of this device during the function.
    struct Case {
        const char* name;
        std::function<void()> prepare;
    };
    // Each case leaves one needed read missing, or answered for the wrong device. Save asks its
    // question and then refuses, naming device 5, while the function, the edits and an enabled
    // Save are all kept.
    const Case cases[] = {
        {"loop types unanswered", [this] { LoopTypesUnanswered(); }},
        {"sections unanswered", [this] { SectionsUnanswered(); }},
        {"sections of another device", [this] { SectionsOfAnotherDevice(); }},
        {"new section's read unanswered", [this] { NewSectionUnanswered(); }},
        {"relay read unanswered", [this] { RelayUnanswered(); }},
        {"relay switched, the new relay's read unanswered", [this] { NewRelayUnanswered(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open(5, 8);
        c.prepare();
        Press(1);
        const Bytes edits = DeviceStateTable[5];
        const uint8_t function = form_.Editor().Function();
        messages_.clear();
        form_.onSaveClicked();
        // The first message is the save question and the second is the refusal.
        ASSERT_EQ(messages_.size(), 2u);
        EXPECT_EQ(messages_[1],
                  QStringLiteral("Данные прибора №5 не получены. Изменения не сохранены!"));
        EXPECT_EQ(Next().command, -1);
        EXPECT_EQ(form_.Editor().Function(), function);
        EXPECT_EQ(DeviceStateTable[5], edits);
        EXPECT_TRUE(form_.SaveButton->isEnabled());
        form_.onCancelClicked();
    }
}

// Only device 5's own reply feeds its save. The write keeps section 3's mask 0x40 (loop 7), adds
// loop 1 to section 1 as 0x01, and ignores device 7's 0xFF masks.
TEST_F(DevicePanelTest, SectionSaveUsesTheMasksOfItsOwnDevice) {
    // Device 7's sections were read last into the session; device 5's own table is what is written.
    Open(5, 8);
    form_.onSectionLoopsTriggered();
    Next();
    Bytes own(16, '\0');
    own[8] = 0x40; // section 3 holds loop 7
    Reply(5, 0x70, own);
    Reply(7, 0x70, Bytes(16, '\xFF'));
    Press(1);
    form_.onSaveClicked();
    // The section save first reads device 5's loop types: 32 bytes at 0x3C.
    EXPECT_EQ(ToHex(Next().data), "05 20 3C");
    line_.replies.push_back(ReplyLine(0x38, MakeBytes({5, 32, 0x3C, 0, 0, 1}) + Bytes(29, '\0')));
    engine_.ReceiveReply();
    ASSERT_FALSE(line_.written.empty());
    EXPECT_EQ(ToHex(line_.written.back().frame.substr(5, 19)),
              "05 10 70 01 00 00 00 00 00 00 00 40 00 00 00 00 00 00 00");
}

TEST_F(DevicePanelTest, MenuStaysLockedUntilTheWriteIsChecked) {
    Open(5, 8);
    form_.onLoopTypesTriggered();
    Next();
    Reply(5, 0x3C, Bytes(32, '\0'));
    Press(2);
    form_.onSaveClicked();
    // All eight function items are checked together.
    const std::vector<QAction*> items = {form_.VariantAction,     form_.LoopTypesAction,
                                         form_.RelayLoopsAction,  form_.SectionLoopsAction,
                                         form_.SecurityKeyAction, form_.AccessKeyAction,
                                         form_.ClearKeysAction,   form_.RelayTimeAction};
    const auto anyEnabled = [&] {
        return std::any_of(items.begin(), items.end(), [](QAction* a) { return a->isEnabled(); });
    };
    EXPECT_FALSE(anyEnabled());
    // The write goes out but is not yet confirmed, so the menu stays locked.
    EXPECT_EQ(Next().command, 0x37);
    EXPECT_FALSE(anyEnabled());
    engine_.ReceiveReply(); // the write's own reply window
    // The readback asks for the 30 type bytes at 0x3E.
    EXPECT_EQ(ToHex(Next().data), "05 1E 3E");
    // The device kept loop 1's type 0 where 1 was written for loop 2: not confirmed.
    Reply(5, 0x3E, Bytes(30, '\0'));
    // A mismatch unlocks the menu and shows one error naming the device and the function.
    EXPECT_TRUE(anyEnabled());
    ASSERT_EQ(errorWindow_.shown.size(), 1u);
    EXPECT_EQ(QString::fromStdString(errorWindow_.shown[0]),
              QStringLiteral("Запись в прибор №5 не подтверждена: Назначение типов ШС!"));
    // A panel opened meanwhile is idle, but its menu waits for the check as well.
    form_.onLoopTypesTriggered();
    // In this second round nothing is pressed, so all-zero types are written and an all-zero
    // readback confirms them.
    Next();
    Reply(5, 0x3C, Bytes(32, '\0'));
    form_.onSaveClicked();
    Next();
    form_.close();
    // A panel reopened while the check is still pending stays locked until the readback arrives.
    Open(5, 8);
    EXPECT_FALSE(anyEnabled());
    Next();
    Reply(5, 0x3E, Bytes(30, '\0'));
    EXPECT_TRUE(anyEnabled());
    EXPECT_EQ(errorWindow_.shown.size(), 1u); // confirmed: nothing more is shown
}

// When the loop-type read gets no reply, the save is dropped. The stage is cleared, one error
// names the device that did not answer, and the menu unlocks.
TEST_F(DevicePanelTest, UnansweredAssignmentIsAbandonedAndItsLateReplyNotWritten) {
    Open(5, 8);
    form_.onRelayLoopsTriggered();
    Next();
    Reply(5, 0x80, MakeBytes({0, 0, 0, 0, 0}));
    Press(1);
    form_.onSaveClicked();
    EXPECT_EQ(ToHex(Next().data), "05 20 3C");
    EXPECT_FALSE(form_.VariantAction->isEnabled());
    // WaitFor polls until the saving function returns to 0 or its 10000 limit passes.
    ASSERT_TRUE(test::WaitFor([this] { return form_.SavingFunction() == 0; }, 10000));
    EXPECT_EQ(form_.Editor().Stage(), SaveStage::None);
    ASSERT_EQ(errorWindow_.shown.size(), 1u);
    EXPECT_EQ(QString::fromStdString(errorWindow_.shown[0]),
              QStringLiteral("Прибор №5 не ответил. Изменения не записаны!"));
    EXPECT_TRUE(form_.VariantAction->isEnabled());
    line_.written.clear();
    line_.replies.push_back(ReplyLine(0x38, MakeBytes({5, 32, 0x3C, 0, 0, 1}) + Bytes(29, '\0')));
    engine_.ReceiveReply();
    ASSERT_FALSE(line_.written.empty()); // its acknowledgement
    // The late reply is only acknowledged, and no 0x37 write follows it.
    for (const auto& w : line_.written)
        EXPECT_NE(ByteAt(w.frame, 4), 0x37);
}

TEST_F(DevicePanelTest, RequestsNameOnlyTheDeviceShown) {
    // A thread started anew polls no device: the panel still showing device 5 sends nothing
    // for it, and closes when the thread it was opened by has ended.
    Open(5, 8);
    // With the selection cleared, entering the relay, loop-type and section functions queues
    // nothing. PollingThreadEnded then closes the panel.
    engine_.SelectedDevice = NoDevice;
    form_.onRelayLoopsTriggered();
    form_.ItemCombo->setCurrentIndex(3);
    form_.onCancelClicked();
    form_.onLoopTypesTriggered();
    form_.onCancelClicked();
    form_.onSectionLoopsTriggered();
    EXPECT_EQ(Next().command, -1);
    form_.PollingThreadEnded();
    EXPECT_FALSE(form_.isVisible());
}

} // namespace
