/*
 * Builds and drives the controller window: a bevelled panel with a strip of power, mode and block
 * lamps and two disabled buttons, above a grid of numbered device buttons, each with a plate and a
 * StatusLamp that reads its nibble of the session's DeviceStateTable. A click on a device either
 * opens it from a file through the opener given to SetOffline, or hands its number to the running
 * BusEngine through SelectedDevice, closing a device panel that shows another device. A
 * non-spontaneous show places the window under the main window and restarts every lamp. A label
 * can cover the grid while monitoring is paused. Closing hides the window and closes the device
 * panel.
 */
#include "panels/ControllerPanel.h"

#include "bus/BusEngine.h"
#include "controls/FlatButton.h"
#include "panels/SlotGrid.h"

#include <QCloseEvent>
#include <QMessageBox>
#include <QMoveEvent>
#include <QShowEvent>

namespace {

// Face colour of the grid buttons only. Their hot colour stays the palette's button colour.
const QColor DeviceButtonFace(75, 75, 75);

// The 8-point interface font of every window.
QFont UiFont(bool bold = false) {
    QFont font;
    font.setPointSize(8);
    font.setBold(bold);
    return font;
}

// Bold label at an absolute position, sized to its text.
QLabel* StripLabel(QWidget* parent, const QString& text, int left, int top) {
    auto* label = new QLabel(text, parent);
    label->setFont(UiFont(true));
    label->move(left, top);
    label->adjustSize();
    return label;
}

// An 11×11 circle at the strip's fixed height of 168, starting in StatusLamp's off colour.
DrawnShape* StripLamp(QWidget* parent, int left, const QColor& outline) {
    auto* shape = new DrawnShape(parent);
    shape->SetShape(DrawnShape::stCircle);
    shape->SetBrushColor(StatusLamp::OffColor);
    shape->SetPenColor(outline);
    shape->setGeometry(left, 168, 11, 11);
    return shape;
}

} // namespace

// A tool window with a title, system menu, minimise and close buttons, but no maximise button.
// message_ is the callable through which onDeviceClicked tells the operator a device is not
// connected; here it opens a modal information box.
ControllerPanel::ControllerPanel(velunor::Session& session, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      session_(session) {
    setFont(UiFont());
    setAutoFillBackground(true);
    // Client size for a small-caption sizeable frame; corrected once the real frame is known.
    resize(outerSize_.InitialClient());
    message_ = [](QWidget* parentWidget, const QString& title, const QString& text) {
        QMessageBox::information(parentWidget, title, text, QMessageBox::Ok);
    };
    onCreated();
}

// The table is filled before any lamp exists, so every lamp starts by reading it. The strip is
// built before the grid because the grid's tab order continues from BlockButton. The paused label
// is created last, so it stacks above the grid.
void ControllerPanel::onCreated() {
    // Every nibble of 0xFF reads 15: no lamp shows a device before the controller reports it.
    for (auto& entry : session_.DeviceStateTable)
        entry.assign(43, static_cast<char>(0xFF));
    setWindowTitle(Caption);

    Panel = new BevelPanel(this);
    Panel->setGeometry(3, 4, 457, 196);
    BuildStrip();
    BuildGrid();
    PausedLabel = new QLabel(MonitoringPausedText, Panel);
    PausedLabel->setObjectName(QStringLiteral("PausedLabel"));
    PausedLabel->setAlignment(Qt::AlignCenter);
    PausedLabel->setStyleSheet(
        QStringLiteral("background: rgb(255, 255, 225); border: 1px solid black;"));
    PausedLabel->setGeometry(40, 60, 377, 30);
    PausedLabel->hide();
}

void ControllerPanel::SetMonitoringPaused(bool paused) {
    // Raising when shown keeps the label above any sibling raised since it was created.
    PausedLabel->setVisible(paused);
    if (paused)
        PausedLabel->raise();
}

// Every strip button is disabled, and each one gets its colours before setParent, as the grid
// buttons do. The lamps are outlined in the palette's button colour.
void ControllerPanel::BuildStrip() {
    const QColor face = palette().color(QPalette::Button);
    Bevel = new BevelLine(Panel);
    Bevel->setGeometry(8, 153, 439, 7);
    PowerLamp = StripLamp(Panel, 8, face);
    PowerLabel = StripLabel(Panel, QStringLiteral("питание"), 26, 166);
    ModeLabel = StripLabel(Panel, QStringLiteral("режим"), 94, 166);
    ModeLamp = StripLamp(Panel, 140, face);

    auto stripButton = [this, face](int left) {
        auto* button = new FlatButton();
        button->setGeometry(left, 163, 20, 20);
        button->SetFaceStyle(FlatButton::faceNormal);
        button->SetColor(face);
        button->SetHotColor(face);
        button->SetHotTextColor(Qt::black);
        button->setFont(UiFont(true));
        button->SetFontColor(Qt::white);
        button->SetParentColor(false);
        button->SetShowDefaultMarker(false);
        button->SetShowFocus(true);
        button->SetWordWrap(true);
        button->setParent(Panel);
        button->setEnabled(false);
        return button;
    };
    TestButton = stripButton(190);
    SoundLabel = StripLabel(Panel, QStringLiteral("звук"), 216, 160);
    TestLabel = StripLabel(Panel, QStringLiteral("тест"), 216, 170);
    BlockButton = stripButton(262);
    BlockLamp = StripLamp(Panel, 292, face);
    BlockLabel = StripLabel(Panel, QStringLiteral("блокировка"), 314, 166);
}

// SlotGrid sets the row and column counts for DeviceSlots. The rows are taken from the bottom of
// the slot area: with 6 area rows and 3 grid rows, r runs 4..6. The number n counts row by row
// from 1 and indexes DeviceButtons, LampPlates and DeviceLamps from 1.
void ControllerPanel::BuildGrid() {
    const QColor face = palette().color(QPalette::Button);
    GridRows = 0;
    GridCols = 0;
    velunor::SlotGrid(DeviceSlots, GridRows, GridCols);

    QWidget* previous = BlockButton;
    int n = 1;
    for (int r = velunor::SlotGridAreaRows + 1 - GridRows; r <= velunor::SlotGridAreaRows; ++r) {
        for (int j = 1; j <= GridCols; ++j) {
            const QPoint origin = velunor::SlotOriginAt(r, j);

            // Colours before the parent, so the parent's colour never overrides them.
            auto* button = new FlatButton();
            button->resize(20, 20);
            button->SetCaption(QString::number(n));
            button->SetFaceStyle(FlatButton::faceFlat);
            button->SetColor(DeviceButtonFace);
            button->SetHotColor(face);
            button->SetHotTextColor(Qt::black);
            button->setFont(UiFont(true));
            button->SetFontColor(Qt::white);
            button->SetTag(n);
            button->move(origin);
            button->setParent(Panel);
            // n is captured by value, so each button reports its own number.
            connect(button, &QAbstractButton::clicked, this, [this, n] { onDeviceClicked(n); });
            // Chains tab order from BlockButton through the device buttons in number order.
            setTabOrder(previous, button);
            previous = button;
            DeviceButtons[n] = button;

            auto* plate = new DrawnShape(Panel);
            plate->SetShape(DrawnShape::stRoundRect);
            plate->SetBrushColor(Qt::white);
            plate->SetPenColor(face);
            // The plate starts 22 px right of the button. The lamp sits inside it 6 px from its
            // left edge and 5 px down.
            plate->setGeometry(origin.x() + 22, origin.y(), 46, 20);
            LampPlates[n] = plate;

            auto* lamp = new StatusLamp(session_.DeviceStateTable, Panel);
            lamp->Led->SetBrushColor(StatusLamp::OffColor);
            lamp->Led->SetPenColor(Qt::white);
            lamp->Led->setGeometry(origin.x() + 28, origin.y() + 5, 11, 11);
            lamp->Tag = 3;
            // A lamp starts as absent, so a click before any reading reports the device as not
            // connected.
            lamp->State = velunor::AbsentState;
            lamp->NibbleIndex = static_cast<uint8_t>(n);
            lamp->RecordIndex = 0;
            DeviceLamps[n] = lamp;
            ++n;
        }
    }
}

// While an opener is set, device clicks open from the file instead of the bus. The title carries
// the file name; SetLive clears both.
void ControllerPanel::SetOffline(const QString& fileName, DeviceOpener open) {
    openOffline_ = std::move(open);
    setWindowTitle(Caption + QStringLiteral(" — ") + fileName);
}

void ControllerPanel::SetLive() {
    openOffline_ = nullptr;
    setWindowTitle(Caption);
}

void ControllerPanel::onShown() {
    if (mainWindow_) {
        // Aligns the window's left edge with the main window's frame and its top with that frame's
        // bottom.
        const QRect main = mainWindow_->frameGeometry();
        move(main.left(), main.top() + main.height());
    }
    const int lamps = GridRows * GridCols;
    // Every lamp's timer is stopped before any lamp is restarted.
    for (int n = 1; n <= lamps; ++n)
        DeviceLamps[n]->Timer->stop();
    for (int n = 1; n <= lamps; ++n)
        DeviceLamps[n]->Restart();
}

void ControllerPanel::onClosed() {
    if (devicePanel_ && devicePanel_->IsShowing())
        devicePanel_->CloseDevicePanel();
}

// Numbers outside 1..DeviceSlots, or slots without a lamp, are ignored.
void ControllerPanel::onDeviceClicked(int n) {
    if (n < 1 || n > DeviceSlots || !DeviceLamps[n])
        return;
    // The lamp's last reading, not the table: what the operator sees is what counts.
    if (DeviceLamps[n]->State == velunor::AbsentState) {
        if (message_)
            message_(this, QStringLiteral("Информация"), NotConnectedText.arg(n));
        return;
    }
    const auto number = static_cast<uint8_t>(n);
    if (openOffline_) {
        // Offline mode needs a device panel. A click on the device already showing does nothing;
        // any other click closes the panel, sets the new number and calls the opener.
        if (!devicePanel_ || (devicePanel_->IsShowing() && devicePanel_->DeviceNumber() == number))
            return;
        devicePanel_->CloseDevicePanel();
        devicePanel_->SetDeviceNumber(number);
        openOffline_(number);
        return;
    }
    velunor::BusEngine* thread = session_.RunningEngine();
    // Live clicks do nothing without a running engine.
    if (!thread)
        return;
    // With no panel showing, the click only records the number, on the panel if there is one and
    // on the engine, without opening anything.
    if (!devicePanel_ || !devicePanel_->IsShowing()) {
        if (devicePanel_)
            devicePanel_->SetDeviceNumber(number);
        thread->SelectedDevice.store(number);
        return;
    }
    if (number == thread->SelectedDevice.load())
        return;
    // Closing sets SelectedDevice to 255, so the new number is written after it.
    devicePanel_->CloseDevicePanel();
    thread->SelectedDevice.store(number);
    devicePanel_->SetDeviceNumber(number);
}

void ControllerPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A restore from the minimised state is no new showing: no placing, no restart.
    if (event->spontaneous())
        return;
    // The size is fitted to the real frame before onShown places the window.
    outerSize_.Fit(this);
    onShown();
}

void ControllerPanel::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    // The window manager's frame becomes known only after mapping.
    if (isVisible())
        outerSize_.Fit(this);
}

void ControllerPanel::closeEvent(QCloseEvent* event) {
    // Closes the device panel along with this window.
    onClosed();
    event->accept(); // hidden, not destroyed
}
