// The controller panel: its grid, the device selection rules and where it places itself.
#include "bus/BusEngine.h"
#include "bus/DeviceStateTable.h"
#include "bus/Session.h"
#include "controls/FlatButton.h"
#include "panels/ControllerPanel.h"

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

// Exercises the controller panel against a real session. The session's polling engine is built on
// a clock that never advances and a UI handoff that runs each callback inline. The fixture
// rebuilds the panel for each case, wires in a recording device-panel fake, and collects messages
// instead of showing boxes. Report writes one device's state into record 0 and ticks that device's
// lamp. Click tests then read three results: the fake's call log, the engine's SelectedDevice and
// the collected messages. Every test that uses Engine() starts polling first, because Engine()
// dereferences the engine made by the last start.
struct FakeClock : velunor::IClock {
    uint32_t Tick() override { return 0; }
    void Sleep(uint32_t) override {}
};

struct DirectUi : velunor::IUiHandoff {
    // Runs fn before returning, so whatever the engine hands to the UI has already happened when
    // the triggering call returns.
    void RunOnUi(const std::function<void()>& fn) override { fn(); }
};

// Records what the controller panel asks of the device panel, in order.
struct FakeDevicePanel : IDevicePanelControl {
    velunor::Session* session = nullptr;
    bool showing = false;
    uint8_t number = 0;
    std::vector<std::string> calls;

    void OpenDevice() override { calls.push_back("open"); }
    bool IsShowing() const override { return showing; }
    uint8_t DeviceNumber() const override { return number; }
    void SetDeviceNumber(uint8_t n) override {
        number = n;
        calls.push_back("number " + std::to_string(n));
    }
    // Besides logging, this resets the running engine's selection to 255. That lets the click-rule
    // table tell whether the new number was written after the close or was overwritten by it.
    void CloseDevicePanel() override {
        showing = false;
        // The engine is reached only when a session is set and reports a running engine.
        if (session && session->RunningEngine())
            session->RunningEngine()->SelectedDevice = 255;
        calls.push_back("close");
    }
};

struct Message {
    QString title, text;
};

class ControllerPanelTest : public ::testing::Test {
protected:
    void SetUp() override { Fresh(); }
    // A newly created panel (which refills the table) and a clean device panel and message list.
    void Fresh() {
        // The previous panel is destroyed first, so no older panel is alive while the fake and the
        // message list are reset.
        form_.reset();
        panel_ = FakeDevicePanel{};
        panel_.session = &session_;
        messages_.clear();
        form_ = std::make_unique<ControllerPanel>(session_);
        form_->SetDevicePanel(&panel_);
        // Each message is recorded instead of opening a modal box that would block the test.
        form_->SetMessageFunction([this](QWidget*, const QString& title, const QString& text) {
            messages_.push_back({title, text});
        });
    }
    void TearDown() override { form_.reset(); }

    // The controller reports `state` for device n; the lamp takes it on its next tick.
    void Report(int n, uint8_t state) {
        std::string& record = DeviceStateTable[0];
        // Devices sit two to a byte from offset 9. For example, n=1 and n=2 share byte 9, n=7
        // lands in byte 12 and n=30 in byte 23, all inside the 43-byte record.
        const std::size_t offset = 8 + (n + 1) / 2;
        auto byte = static_cast<uint8_t>(record[offset]);
        // Odd devices take the low nibble and even devices the high one, and the other nibble is
        // kept. For n=7, byte 0xFF with state 1 becomes 0xF1.
        byte = (n % 2) ? uint8_t((byte & 0xF0) | state) : uint8_t((byte & 0x0F) | (state << 4));
        record[offset] = static_cast<char>(byte);
        // The lamp reads the table only on its tick, and clicks go by the lamp's reading, so
        // without this tick the reported state would not count.
        form_->DeviceLamps[n]->onTick();
    }

    // The session's polling engine, made by its last start.
    velunor::BusEngine& Engine() { return *session_.Engine(); }

    FakeClock clock_;
    DirectUi ui_;
    // The factory builds a new engine on each start, over the session's own state table and
    // section masks.
    velunor::Session session_{[this](velunor::Session& s) {
        return std::make_unique<velunor::BusEngine>(clock_, ui_, s.DeviceStateTable,
                                                    s.SectionMasks);
    }};
    // This binds to a member of session_, so it must be declared after session_.
    velunor::StateTable& DeviceStateTable = session_.DeviceStateTable;
    FakeDevicePanel panel_;
    std::vector<Message> messages_;
    // Declared last, so the panel is destroyed before the fake device panel and the session it
    // refers to.
    std::unique_ptr<ControllerPanel> form_;
};

// Creating the panel rewrites every entry as 43 bytes of 0xFF and leaves the tool window hidden.
TEST_F(ControllerPanelTest, CreationFillsTheTableAndBuildsTheWindow) {
    for (const auto& entry : DeviceStateTable)
        EXPECT_EQ(entry, std::string(43, '\xFF'));
    EXPECT_EQ(form_->windowTitle(), QStringLiteral("  ВЕЛУНОР 1"));
    EXPECT_TRUE(form_->windowFlags() & Qt::Tool);
    EXPECT_FALSE(form_->isVisible());
    EXPECT_EQ(form_->GridRows, 5);
    EXPECT_EQ(form_->GridCols, 6);
    EXPECT_EQ(form_->Panel->geometry(), QRect(3, 4, 457, 196));
}

// Slots run six to a row, 74 pixels apart across and 30 pixels down, starting at (8, 8). Device 14
// is in row 2, column 1, so it sits at (8+74, 8+2*30) = (82, 68).
TEST_F(ControllerPanelTest, DeviceSlotsSitAtTheirPixels) {
    struct Case {
        int n, x, y;
    };
    // Device 1 top left, 6 top right, 25 bottom left, 30 bottom right.
    for (const Case& c :
         {Case{1, 8, 8}, Case{6, 378, 8}, Case{25, 8, 128}, Case{30, 378, 128}, Case{14, 82, 68}}) {
        SCOPED_TRACE(c.n);
        FlatButton* button = form_->DeviceButtons[c.n];
        EXPECT_EQ(button->geometry(), QRect(c.x, c.y, 20, 20));
        EXPECT_EQ(button->parentWidget(), form_->Panel);
        EXPECT_EQ(button->Tag(), c.n);
        EXPECT_EQ(button->Caption(), QString::number(c.n));
        EXPECT_EQ(button->FaceStyle(), FlatButton::faceFlat);
        EXPECT_EQ(button->Color(), QColor(75, 75, 75));
        // The plate sits 22 pixels to the right of its button. The LED sits 28 pixels right and 5
        // pixels down from the button's corner.
        EXPECT_EQ(form_->LampPlates[c.n]->geometry(), QRect(c.x + 22, c.y, 46, 20));
        EXPECT_EQ(form_->LampPlates[c.n]->Shape(), DrawnShape::stRoundRect);
        StatusLamp* lamp = form_->DeviceLamps[c.n];
        EXPECT_EQ(lamp->Led->geometry(), QRect(c.x + 28, c.y + 5, 11, 11));
        EXPECT_EQ(lamp->Tag, 3);
        // Device lamps read nibble n of record 0, which is the same place Report writes.
        EXPECT_EQ(lamp->NibbleIndex, c.n);
        EXPECT_EQ(lamp->RecordIndex, 0);
        EXPECT_EQ(lamp->State, velunor::AbsentState);
    }
}

// The test and block buttons stay disabled and the three status shapes stay gray.
TEST_F(ControllerPanelTest, StatusStripStaysDisabledAndGray) {
    EXPECT_EQ(form_->TestButton->geometry(), QRect(190, 163, 20, 20));
    EXPECT_EQ(form_->BlockButton->geometry(), QRect(262, 163, 20, 20));
    EXPECT_FALSE(form_->TestButton->isEnabled());
    EXPECT_FALSE(form_->BlockButton->isEnabled());
    EXPECT_EQ(form_->TestButton->Tag(), 0);
    for (DrawnShape* shape : {form_->ModeLamp, form_->PowerLamp, form_->BlockLamp})
        EXPECT_EQ(shape->BrushColor(), QColor(128, 128, 128));
    EXPECT_EQ(form_->BlockLabel->text(), QStringLiteral("блокировка"));
    EXPECT_EQ(form_->PowerLabel->pos(), QPoint(26, 166));
}

TEST_F(ControllerPanelTest, FocusMovesThroughDeviceButtonsInNumberOrder) {
    std::vector<int> order;
    QWidget* w = form_->DeviceButtons[1];
    // The walk starts at device 1 and is bounded at 400 steps in case the chain cycles before
    // reaching 30 buttons. Only enabled, tab-focusable FlatButtons count, which skips the disabled
    // status buttons.
    for (int i = 0; i < 400 && order.size() < 30; ++i, w = w->nextInFocusChain()) {
        auto* button = qobject_cast<FlatButton*>(w);
        if (button && button->isEnabled() && (button->focusPolicy() & Qt::TabFocus))
            order.push_back(button->Tag());
    }
    ASSERT_EQ(order.size(), 30u);
    for (int n = 1; n <= 30; ++n)
        EXPECT_EQ(order[n - 1], n);
}

// Each case starts from a new panel and engine. It sets the selection and device panel to match
// the case, optionally reports one device and clicks a button. It then checks the calls, the
// selection, any message and whether the device panel still shows.
TEST_F(ControllerPanelTest, ClickRules) {
    struct Case {
        const char* name;
        bool thread;
        int reported; // device whose lamp holds a state other than 15, 0 = none
        int panelOn;  // device the device panel shows, 0 = closed
        int click;
        bool message;
        int selected; // SelectedDevice afterwards
        const char* calls;
        bool showingAfter;
    };
    // In the second case, device 12 is connected and shown while unreported device 7 is clicked.
    // Only the message appears, and the selection stays at 12.
    const Case cases[] = {
        {"not connected", true, 0, 0, 7, true, 255, "", false},
        {"not connected while a device shows", true, 12, 12, 7, true, 12, "", true},
        {"no polling thread", false, 7, 0, 7, false, 255, "", false},
        // The click opens nothing itself: the polling thread does, once the record arrives.
        {"device panel closed", true, 7, 0, 7, false, 7, "number 7;", false},
        {"same device again", true, 7, 7, 7, false, 7, "", true},
        // Closing sets SelectedDevice to 255; the new number must be written after it.
        {"another device", true, 12, 7, 12, false, 12, "close;number 12;", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        session_.StartPolling();
        if (!c.thread)
            session_.PollingEnded(&Engine()); // its thread has ended
        Engine().SelectedDevice = c.panelOn ? c.panelOn : 255;
        panel_.showing = c.panelOn != 0;
        panel_.number = static_cast<uint8_t>(c.panelOn);
        // State 1 is a state other than 15, which makes the lamp count the device as connected.
        if (c.reported)
            Report(c.reported, 1);

        form_->DeviceButtons[c.click]->Click();

        std::string calls;
        // The calls are joined with trailing semicolons to match the case strings, for example
        // "close;number 12;".
        for (const auto& call : panel_.calls)
            calls += call + ";";
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(Engine().SelectedDevice.load(), c.selected);
        // ASSERT ends the case before messages_[0] is read when no message arrived.
        ASSERT_EQ(messages_.size(), c.message ? 1u : 0u);
        if (c.message) {
            EXPECT_EQ(messages_[0].title, QStringLiteral("Информация"));
            EXPECT_EQ(messages_[0].text, QStringLiteral("Прибор №%1 не подключен!").arg(c.click));
        }
        EXPECT_EQ(panel_.showing, c.showingAfter);
    }
}

// After the record is wiped to 0xFF, a click before the lamp ticks still selects device 9. After
// the tick, the lamp reads 15 and the same click gives the not-connected message instead.
TEST_F(ControllerPanelTest, ClickUsesTheLampsLastReadingNotTheTable) {
    session_.StartPolling();
    Report(9, 1);
    // The device drops out of the controller's record; until the lamp ticks, it still counts.
    DeviceStateTable[0].assign(43, '\xFF');
    form_->DeviceButtons[9]->Click();
    EXPECT_EQ(Engine().SelectedDevice.load(), 9);
    form_->DeviceLamps[9]->onTick();
    // The selection is reset so that the last check can only pass if the second click selects
    // nothing.
    Engine().SelectedDevice = 255;
    form_->DeviceButtons[9]->Click();
    EXPECT_EQ(Engine().SelectedDevice.load(), 255);
    EXPECT_EQ(messages_.size(), 1u);
}

TEST_F(ControllerPanelTest, MouseClickOnAButtonSelectsItsDevice) {
    session_.StartPolling();
    Report(30, 4);
    // The panel is shown so the button receives real mouse events through Qt rather than through
    // Click().
    form_->show();
    QTest::mouseClick(form_->DeviceButtons[30], Qt::LeftButton);
    EXPECT_EQ(Engine().SelectedDevice.load(), 30);
    EXPECT_EQ(panel_.number, 30);
}

TEST_F(ControllerPanelTest, DefaultMessageIsAnInformationBox) {
    // This panel has no message function and polling never started here, so device 3 takes the
    // not-connected path into a real modal box.
    form_ = std::make_unique<ControllerPanel>(session_); // with its own message box
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // The zero-delay timer runs inside the modal box's own event loop. It records the box's title,
    // text and icon, then presses Ok so that onDeviceClicked can return.
    QTimer::singleShot(0, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                title = box->windowTitle();
                text = box->text();
                icon = box->icon();
                box->button(QMessageBox::Ok)->click();
            }
        }
    });
    form_->onDeviceClicked(3);
    EXPECT_EQ(title, QStringLiteral("Информация"));
    EXPECT_EQ(text, QStringLiteral("Прибор №3 не подключен!"));
    EXPECT_EQ(icon, QMessageBox::Information);
}

// The panel's frame is placed directly below the main window's frame, with the left edges aligned.
// It is placed again on each show, so moving the main window between shows moves the panel too.
TEST_F(ControllerPanelTest, ShowingPlacesItUnderTheMainWindowEachTime) {
    QWidget main;
    main.setGeometry(100, 50, 400, 120);
    main.show();
    form_->SetMainWindow(&main);
    form_->show();
    const QRect mainFrame = main.frameGeometry();
    EXPECT_EQ(form_->frameGeometry().topLeft(),
              QPoint(mainFrame.left(), mainFrame.top() + mainFrame.height()));
    EXPECT_EQ(form_->frameGeometry().size(), QSize(470, 230));

    form_->close();
    main.setGeometry(240, 300, 520, 90);
    form_->show();
    const QRect moved = main.frameGeometry();
    EXPECT_EQ(form_->frameGeometry().topLeft(), QPoint(moved.left(), moved.top() + moved.height()));
}

// Phases are scattered and timers stopped first, so the test proves show() resets every lamp to
// phase 0 and restarts its timer. This keeps all lamps blinking together.
TEST_F(ControllerPanelTest, ShowingRestartsEveryLampInStep) {
    for (int n = 1; n <= 30; ++n) {
        form_->DeviceLamps[n]->Phase = static_cast<uint8_t>(n % 16);
        form_->DeviceLamps[n]->Timer->stop();
    }
    form_->show();
    for (int n = 1; n <= 30; ++n) {
        EXPECT_EQ(form_->DeviceLamps[n]->Phase, 0) << n;
        EXPECT_TRUE(form_->DeviceLamps[n]->Timer->isActive()) << n;
    }
}

// Close is accepted but only hides the panel, and the lamp timers keep running. The device panel
// is closed only while it shows, and through the fake that also resets the selection to 255.
TEST_F(ControllerPanelTest, ClosingClosesTheDevicePanelAndOnlyHides) {
    session_.StartPolling();
    Engine().SelectedDevice = 7;
    panel_.showing = true;
    form_->show();
    EXPECT_TRUE(form_->close());
    EXPECT_FALSE(form_->isVisible());
    EXPECT_EQ(panel_.calls, std::vector<std::string>{"close"});
    EXPECT_EQ(Engine().SelectedDevice.load(), 255);
    EXPECT_TRUE(form_->DeviceLamps[1]->Timer->isActive());

    // The first close left the fake not showing, so the second close must not call it again.
    panel_.calls.clear();
    form_->show();
    EXPECT_TRUE(form_->close()); // device panel already closed: nothing to close
    EXPECT_TRUE(panel_.calls.empty());
}

// Only 1 to 30 are device numbers. The values 0, -1, 31 and 255 produce no message, no
// device-panel call and no change of selection.
TEST_F(ControllerPanelTest, OutOfRangeClicksAreIgnored) {
    session_.StartPolling();
    for (int n : {0, -1, 31, 255})
        form_->onDeviceClicked(n);
    EXPECT_TRUE(messages_.empty());
    EXPECT_TRUE(panel_.calls.empty());
    EXPECT_EQ(Engine().SelectedDevice.load(), 255);
}

} // namespace
