/*
 * Builds the controller panel as a tool window. A bevelled panel holds a bottom strip of caption
 * lamps and two disabled buttons, and above it a grid of numbered device buttons, each with a
 * plate and a lamp. Each lamp reads its device's nibble from the controller's record in the
 * session's state table. Showing places the window under the main window, fits its outer size and
 * restarts every lamp together so they blink in step. A device button selects that device on the
 * polling thread and in the device panel, first closing a device panel that shows another device.
 */
#include "panels/TViewMainForm.h"

#include "bus/BusEngine.h"
#include "controls/TVexButton.h"
#include "panels/SlotGrid.h"

#include <QCloseEvent>
#include <QMessageBox>
#include <QMoveEvent>
#include <QShowEvent>

namespace {

const QColor LampGray(128, 128, 128);
const QColor DeviceButtonFace(75, 75, 75);

// The 8-point interface font of every window.
QFont UiFont(bool bold = false) {
    QFont font;
    font.setPointSize(8);
    font.setBold(bold);
    return font;
}

QLabel* StripLabel(QWidget* parent, const QString& text, int left, int top) {
    auto* label = new QLabel(text, parent);
    label->setFont(UiFont(true));
    label->move(left, top);
    label->adjustSize();
    return label;
}

// Strip lamps sit at top 168, in the strip below the bevel line at 153, outlined in the button
// face colour.
TShape* StripLamp(QWidget* parent, int left, const QColor& outline) {
    auto* shape = new TShape(parent);
    shape->SetShape(TShape::stCircle);
    shape->SetBrushColor(LampGray);
    shape->SetPenColor(outline);
    shape->setGeometry(left, 168, 11, 11);
    return shape;
}

} // namespace

TViewMainForm::TViewMainForm(velunor::Session& session, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      session_(session) {
    setFont(UiFont());
    setAutoFillBackground(true);
    // Client size for a small-caption sizeable frame; corrected once the real frame is known.
    resize(outerSize_.InitialClient());
    // The default message function: a modal information box with an OK button.
    message_ = [](QWidget* parentWidget, const QString& title, const QString& text) {
        QMessageBox::information(parentWidget, title, text, QMessageBox::Ok);
    };
    FormCreate();
}

void TViewMainForm::FormCreate() {
    // Every nibble of 0xFF reads 15: no lamp shows a device before the controller reports it.
    for (auto& entry : session_.DeviceStateTable)
        entry.assign(43, static_cast<char>(0xFF));
    setWindowTitle(Caption);

    Panel = new TBevelPanel(this);
    Panel->setGeometry(3, 4, 457, 196);
    BuildStrip();
    BuildGrid();
}

void TViewMainForm::BuildStrip() {
    const QColor face = palette().color(QPalette::Button);
    Bevel = new TBevelLine(Panel);
    Bevel->setGeometry(8, 153, 439, 7);
    Shape4 = StripLamp(Panel, 8, face);
    Label1 = StripLabel(Panel, QStringLiteral("питание"), 26, 166);
    Label2 = StripLabel(Panel, QStringLiteral("режим"), 94, 166);
    Shape3 = StripLamp(Panel, 140, face);

    auto stripButton = [this, face](int left) {
        // Made without a parent and set up before setParent, in the same order as the grid buttons
        // below.
        auto* button = new TVexButton();
        button->setGeometry(left, 163, 20, 20);
        button->SetVexStyle(TVexButton::vbsNormal);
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
    Label3 = StripLabel(Panel, QStringLiteral("звук"), 216, 160);
    Label4 = StripLabel(Panel, QStringLiteral("тест"), 216, 170);
    BlockButton = stripButton(262);
    Shape5 = StripLamp(Panel, 292, face);
    Label5 = StripLabel(Panel, QStringLiteral("блокировка"), 314, 166);
}

void TViewMainForm::BuildGrid() {
    const QColor face = palette().color(QPalette::Button);
    GridRows = 0;
    GridCols = 0;
    // For an unknown count both stay 0 and the loops below build nothing. Example: 30 slots give 5
    // rows of 6, and r runs from 2 to 6. SlotOriginAt(2, 1) is (8, 8) and slot 30 at (6, 6) is
    // (378, 128), so the bottom row ends at 148, above the bevel line at 153.
    velunor::SlotGrid(DeviceSlots, GridRows, GridCols);

    // Device buttons follow BlockButton in the Tab chain, in slot order.
    QWidget* previous = BlockButton;
    int n = 1;
    for (int r = velunor::SlotGridAreaRows + 1 - GridRows; r <= velunor::SlotGridAreaRows; ++r) {
        for (int j = 1; j <= GridCols; ++j) {
            const QPoint origin = velunor::SlotOriginAt(r, j);

            // Colours before the parent, so the parent's colour never overrides them.
            auto* button = new TVexButton();
            button->resize(20, 20);
            button->SetCaption(QString::number(n));
            button->SetVexStyle(TVexButton::vbsFlat);
            button->SetColor(DeviceButtonFace);
            button->SetHotColor(face);
            button->SetHotTextColor(Qt::black);
            button->setFont(UiFont(true));
            button->SetFontColor(Qt::white);
            button->SetTag(n);
            button->move(origin);
            button->setParent(Panel);
            connect(button, &QAbstractButton::clicked, this, [this, n] { PriborButtonClick(n); });
            setTabOrder(previous, button);
            previous = button;
            DeviceButtons[n] = button;

            auto* plate = new TShape(Panel);
            plate->SetShape(TShape::stRoundRect);
            plate->SetBrushColor(Qt::white);
            plate->SetPenColor(face);
            // The plate starts 2 pixels right of the 20-wide button and is 46 wide, ending 6
            // pixels before the next column at pitch 74. The lamp circle sits 6 pixels into the
            // plate and 5 down.
            plate->setGeometry(origin.x() + 22, origin.y(), 46, 20);
            LampPlates[n] = plate;

            auto* lamp = new TVelunorLed(session_.DeviceStateTable, Panel);
            lamp->Led->SetBrushColor(LampGray);
            lamp->Led->SetPenColor(Qt::white);
            lamp->Led->setGeometry(origin.x() + 28, origin.y() + 5, 11, 11);
            lamp->Tag = 3;
            lamp->State = velunor::AbsentState;
            // Slot n reads nibble n of the controller's record (entry 0) under the controller rule
            // set.
            lamp->NibbleIndex = static_cast<uint8_t>(n);
            lamp->RecordIndex = 0;
            DeviceLamps[n] = lamp;
            ++n;
        }
    }
}

void TViewMainForm::FormShow() {
    if (mainWindow_) {
        const QRect main = mainWindow_->frameGeometry();
        // The top-left corner goes to the bottom-left of the main window's frame: a main frame at
        // top 0 and 100 high puts this window's top at 100.
        move(main.left(), main.top() + main.height());
    }
    const int lamps = GridRows * GridCols;
    // All timers stop before any restarts, so no lamp ticks on its old phase while the others are
    // still being restarted.
    for (int n = 1; n <= lamps; ++n)
        DeviceLamps[n]->Timer->stop();
    for (int n = 1; n <= lamps; ++n)
        DeviceLamps[n]->Restart();
}

void TViewMainForm::FormClose() {
    if (devicePanel_ && devicePanel_->IsShowing())
        devicePanel_->CloseDevicePanel();
}

void TViewMainForm::PriborButtonClick(int n) {
    // Numbers outside 1..DeviceSlots, and slots without a lamp, do nothing.
    if (n < 1 || n > DeviceSlots || !DeviceLamps[n])
        return;
    // The lamp's last reading, not the table: what the operator sees is what counts.
    if (DeviceLamps[n]->State == velunor::AbsentState) {
        if (message_)
            message_(this, QStringLiteral("Информация"), NotConnectedText.arg(n));
        return;
    }
    velunor::BusEngine* thread = session_.PollingThread();
    if (!thread)
        return;
    const auto number = static_cast<uint8_t>(n);
    // With no device panel showing, the number is only recorded, on the panel if one exists and on
    // the thread; nothing is closed.
    if (!devicePanel_ || !devicePanel_->IsShowing()) {
        if (devicePanel_)
            devicePanel_->SetDeviceNumber(number);
        thread->SelectedDevice.store(number);
        return;
    }
    // A click on the device already selected while the panel shows leaves everything as it is.
    if (number == thread->SelectedDevice.load())
        return;
    // Closing sets SelectedDevice to 255, so the new number is written after it.
    devicePanel_->CloseDevicePanel();
    thread->SelectedDevice.store(number);
    devicePanel_->SetDeviceNumber(number);
}

void TViewMainForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A restore from the minimised state is no new showing: no placing, no restart.
    if (event->spontaneous())
        return;
    outerSize_.Fit(this);
    FormShow();
}

void TViewMainForm::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    // The window manager's frame becomes known only after mapping.
    if (isVisible())
        outerSize_.Fit(this);
}

void TViewMainForm::closeEvent(QCloseEvent* event) {
    // Closing this panel also closes a device panel that is showing.
    FormClose();
    event->accept(); // hidden, not destroyed
}
