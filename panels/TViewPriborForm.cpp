/*
 * Shows one device's loop grid, built from that device's entry in DeviceStateTable, and runs the
 * programming functions chosen from a popup menu. A menu handler sets CurrentFunction, fills the
 * combo and may hand a read to the polling thread. Loop-button presses edit the device's table
 * entry, and SaveMIClick turns those edits into a write request. BeginSave, SaveTimeout and
 * WriteChecked then follow that write until the thread reports a check or the timer gives up. The
 * form shares state with the thread only through the thread's atomics (SelectedDevice,
 * ProgramStep, SectionNumber, RelayAddress) and SetPendingRequest.
 */
#include "panels/TViewPriborForm.h"

#include "bus/BusEngine.h"
#include "bus/Commands.h"
#include "bus/DeviceStateTable.h"
#include "bus/RecordFields.h"
#include "controls/TVexButton.h"
#include "panels/ProgrammingFunctions.h"
#include "panels/SlotGrid.h"
#include "panels/TConfigDlg2Form.h"
#include "panels/TShape.h"
#include "panels/TVelunorLed.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QIcon>
#include <QLineEdit>
#include <QMenu>
#include <QShowEvent>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

using namespace velunor;

// The panels library is static: nothing would pull its glyphs in unless registered here, and
// registering works only from outside any namespace.
static void InitDevicePanelResources() {
    Q_INIT_RESOURCE(velunor_device_panel);
}

namespace {

// Out-of-range function numbers fall back to entry 0, so a number equal to FunctionCount shows the
// same caption as the idle state.
QString Name(uint8_t function) {
    return QString::fromUtf8(prog::FunctionNames[function < prog::FunctionCount ? function : 0]);
}

// The table entry a number names, or null for a number outside the table.
Bytes* Entry(unsigned n) {
    // The bound is inclusive and starts at 0, so a device number still at 0 yields entry 0 rather
    // than null.
    return n <= MaxDevice ? &DeviceStateTable[n] : nullptr;
}

// message_ starts as this function, and every message box in the form goes through message_. It
// returns the button pressed, which SaveMIClick compares with Yes.
QMessageBox::StandardButton DefaultMessage(QWidget* parent, QMessageBox::Icon icon,
                                           const QString& title, const QString& text,
                                           QMessageBox::StandardButtons buttons) {
    QMessageBox box(icon, title, text, buttons, parent);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

// Face of every loop button; the lamps start in LampGray.
const QColor LoopButtonFace(75, 75, 75);
const QColor LampGray(128, 128, 128);

} // namespace

// All child widgets and the initial state come from FormCreate, so the form is complete once
// constructed.
TViewPriborForm::TViewPriborForm(QWidget* parent) : QWidget(parent), message_(DefaultMessage) {
    FormCreate();
}

TViewPriborForm::~TViewPriborForm() = default;

void TViewPriborForm::FormCreate() {
    // The static local runs the registration once per process, however many forms are created; the
    // comma expression calls it and then yields true.
    static const bool glyphsRegistered = (InitDevicePanelResources(), true);
    Q_UNUSED(glyphsRegistered);
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinMaxButtonsHint | Qt::WindowContextHelpButtonHint |
                   Qt::WindowCloseButtonHint);
    QFont f = font();
    f.setPointSize(8);
    setFont(f);
    // Outer 470 x 230 with the tool frame; the client area carries the design's pixels.
    resize(outerSize_.InitialClient());

    // The bar stays hidden until PrepareForConfiguration shows it, and its 21-pixel height is why
    // Panel starts at y = 24.
    ToolBar = new QToolBar(this);
    ToolBar->setGeometry(0, 0, 462, 21);
    ToolBar->setMovable(false);
    ToolBar->setFloatable(false);
    ToolBar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    ToolBar->setContentsMargins(0, 0, 0, 0);
    ToolBar->setStyleSheet(QStringLiteral("QToolBar { border: 0px; padding: 0px; spacing: 0px; }"));
    // Shows the current function's name; clicking it opens PopupMenu under the bar.
    FunctionMI = new QToolButton(ToolBar);
    FunctionMI->setObjectName(QStringLiteral("FunctionMI"));
    FunctionMI->setAutoRaise(true);
    FunctionMI->setText(Name(0));
    FunctionMI->setFixedHeight(21);
    // The bar's button width is a minimum: a longer caption widens the button, never cut.
    FunctionMI->setMinimumWidth(ToolButtonWidth);
    ToolBar->addWidget(FunctionMI);
    // An etched line in the middle of the 13 pixels, as a flat tool bar's separator is drawn.
    auto* separator = new QFrame(ToolBar);
    separator->setFrameShape(QFrame::VLine);
    separator->setFrameShadow(QFrame::Sunken);
    separator->setFixedSize(13, 21);
    ToolSeparator = separator;
    ToolBar->addWidget(ToolSeparator);
    // The combo sits in a fixed 104 x 21 holder, so the bar keeps its width while the combo is
    // hidden or shown.
    InputPanel = new QWidget(ToolBar);
    InputPanel->setFixedSize(104, 21);
    InputCB = new QComboBox(InputPanel);
    InputCB->setObjectName(QStringLiteral("InputCB"));
    InputCB->setGeometry(0, 0, 96, 21);
    InputCB->hide();
    ToolBar->addWidget(InputPanel);
    ToolBar->hide();
    connect(FunctionMI, &QToolButton::clicked, this, [this] { FunctionMIClick(); });
    // Only the operator's choice counts: lists filled from code block their signals.
    connect(InputCB, &QComboBox::currentIndexChanged, this, [this](int i) { InputCBChange(i); });

    // EnableMenu skips N5, the separator, and enables or disables all the other actions as a
    // group.
    PopupMenu = new QMenu(this);
    N1 = PopupMenu->addAction(QString::fromUtf8(prog::MenuCaptions[1]));
    N2 = PopupMenu->addAction(QString::fromUtf8(prog::MenuCaptions[2]));
    N3 = PopupMenu->addAction(QString::fromUtf8(prog::MenuCaptions[3]));
    N4 = PopupMenu->addAction(QString::fromUtf8(prog::MenuCaptions[4]));
    N5 = PopupMenu->addSeparator();
    OUCH1 = PopupMenu->addAction(QString::fromUtf8(prog::MenuCaptions[5]));
    OUCH1->setData(1);
    OUCH2 = PopupMenu->addAction(QString::fromUtf8(prog::MenuCaptions[6]));
    OUCH2->setData(2);
    OUCH3 = PopupMenu->addAction(QString::fromUtf8(prog::MenuCaptions[7]));
    N6 = PopupMenu->addAction(QString::fromUtf8(prog::MenuCaptions[8]));
    connect(N1, &QAction::triggered, this, [this] { TypePriborMIClick(); });
    connect(N2, &QAction::triggered, this, [this] { TypeSHMIClick(); });
    connect(N3, &QAction::triggered, this, [this] { TypeSHReleMIClick(); });
    connect(N4, &QAction::triggered, this, [this] { SHSectionMIClick(); });
    // The key kind travels as a constant in each lambda: 1 selects fnSecurityKey and 2 selects
    // fnAccessKey in AddKeyMIClick.
    connect(OUCH1, &QAction::triggered, this, [this] { AddKeyMIClick(1); });
    connect(OUCH2, &QAction::triggered, this, [this] { AddKeyMIClick(2); });
    connect(OUCH3, &QAction::triggered, this, [this] { ClearKeyMIClick(); });
    connect(N6, &QAction::triggered, this, [this] { SetTimeReleMIClick(); });

    // Every grid widget is a child of Panel, so hiding Panel hides the whole grid during a
    // rebuild.
    Panel = new TBevelPanel(this);
    Panel->setObjectName(QStringLiteral("Panel"));
    Panel->setGeometry(4, 24, 455, 178);
    Bevel = new TBevelLine(Panel);
    Bevel->setGeometry(8, 153, 439, 2);

    // Save and Cancel stay hidden until PrepareForConfiguration shows them; SetIdle then enables
    // them only while a function is active.
    SaveButton = new TVexButton(Panel);
    SaveButton->setObjectName(QStringLiteral("SaveButton"));
    SaveButton->SetCaption(QStringLiteral("Сохранить"));
    SaveButton->SetVexStyle(TVexButton::vbsFlat);
    SaveButton->setGeometry(8, 156, 100, 18);
    SaveButton->setIcon(QIcon(SaveGlyph));
    SaveButton->hide();
    CancelButton = new TVexButton(Panel);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    CancelButton->SetCaption(QStringLiteral("Отмена"));
    CancelButton->SetVexStyle(TVexButton::vbsFlat);
    CancelButton->setGeometry(126, 156, 100, 18);
    CancelButton->setIcon(QIcon(CancelGlyph));
    CancelButton->hide();
    // Flat glyph buttons in the manner of speed buttons: they never take the focus away from
    // the loop grid.
    SaveButton->setFocusPolicy(Qt::NoFocus);
    CancelButton->setFocusPolicy(Qt::NoFocus);
    for (TVexButton* b : {SaveButton, CancelButton}) {
        b->setIconSize(QSize(16, 16));
        b->SetSpacing(6);
    }
    connect(SaveButton, &QPushButton::clicked, this, [this] { SaveMIClick(); });
    connect(CancelButton, &QPushButton::clicked, this, [this] { CancelMIClick(); });

    // 255 is also what OpenDevice stores for a short record, and ShowDevice builds a grid only for
    // type 0, so a fresh form shows no loops.
    DeviceType = 255;
    LoopCount = 0;
    PrevDeviceType = PrevLoopCount = 0;
    SavedDeviceType = SavedLoopCount = 0;
    CurrentFunction = KeyChannel = ComboIndex = 0;
    deviceNumber_ = 0;

    // Single-shot guard for a save in flight: BeginSave starts it, EndSave stops it, and
    // SaveTimeout decides what an expiry means.
    saveTimer_ = new QTimer(this);
    saveTimer_->setSingleShot(true);
    connect(saveTimer_, &QTimer::timeout, this, [this] { SaveTimeout(); });
}

// A dialog set from outside in keyDialog_ takes precedence. Otherwise one child dialog is created
// on first use and reused on every later call.
TConfigDlg2Form* TViewPriborForm::KeyDialog() {
    if (keyDialog_)
        return keyDialog_;
    if (!ownKeyDialog_)
        ownKeyDialog_ = new TConfigDlg2Form(this);
    return ownKeyDialog_;
}

// Puts the form in configuration mode with no function chosen, and moves Panel back below the now
// visible bar.
void TViewPriborForm::PrepareForConfiguration() {
    CurrentFunction = 0;
    SetIdle(true);
    FunctionMI->setText(Name(CurrentFunction));
    ToolBar->show();
    SaveButton->show();
    CancelButton->show();
    Panel->setGeometry(Panel->x(), 24, Panel->width(), 178);
}

void TViewPriborForm::EnableMenu(bool enabled) {
    for (QAction* a : PopupMenu->actions())
        if (!a->isSeparator())
            a->setEnabled(enabled);
}

// Idle means no function is active: Save and Cancel are disabled, the combo is hidden and the
// button reads function 0's name. Active reverses each of these.
void TViewPriborForm::SetIdle(bool idle) {
    // While the thread still finishes a save, nothing may reset its step or replace its read.
    EnableMenu(idle && savingFunction_ == 0);
    SaveButton->setEnabled(!idle);
    CancelButton->setEnabled(!idle);
    InputCB->setVisible(!idle);
    if (idle)
        FunctionMI->setText(Name(0));
}

// Opening and closing -----------------------------------------------------------------------

void TViewPriborForm::OpenDevice() {
    // The outgoing values are kept before the entry is read, so Prev* always describes the device
    // shown before this one.
    PrevLoopCount = LoopCount;
    PrevDeviceType = DeviceType;
    const Bytes* entry = Entry(deviceNumber_);
    // A record too short to hold type and loop count opens nothing that could be edited.
    DeviceType = entry && entry->size() > rec::DeviceType ? ByteAt(*entry, rec::DeviceType) : 255;
    LoopCount = entry && entry->size() > rec::LoopCount ? ByteAt(*entry, rec::LoopCount) : 0;
    ShowDevice();
}

void TViewPriborForm::ShowDevice() {
    // Panel is hidden while its children are replaced, and shown again afterwards even when no
    // grid was built.
    Panel->hide();
    // Whatever is on the panel goes, so a rebuild never leaves a second grid behind.
    FreeLoopGrid();
    // Only type 0 gets a caption and a grid; any other type leaves an empty panel with the
    // previous title.
    if (DeviceType == 0) {
        modelCaption_ = ModelCaption;
        setWindowTitle(modelCaption_);
        BuildLoopGrid();
    }
    Panel->show();
    if (!isVisible())
        show();
}

void TViewPriborForm::BuildLoopGrid() {
    // SlotGrid fills in rows and cols for the loop count. When it returns false, the count has no
    // layout and the panel stays empty.
    int rows = 0;
    int cols = 0;
    if (!SlotGrid(LoopCount, rows, cols))
        return;
    int i = 1;
    // Rows are aligned to the bottom of the area: with rows = 2, only SlotGridAreaRows - 1 and
    // SlotGridAreaRows are used. Loops are numbered row by row from 1, so with cols = 4 the second
    // row begins at 5.
    for (int r = SlotGridAreaRows + 1 - rows; r <= SlotGridAreaRows; ++r) {
        for (int k = 1; k <= cols; ++k, ++i) {
            const QPoint o = SlotOriginAt(r, k);
            // Each loop is a 20 x 20 button, a 46-pixel plate two pixels to its right and an
            // 11-pixel lamp on that plate. All three share origin o.
            auto* button = new TVexButton(Panel);
            button->SetCaption(QString::number(i));
            button->SetTag(i);
            button->SetVexStyle(TVexButton::vbsFlat);
            button->SetColor(LoopButtonFace);
            button->SetHotColor(palette().color(QPalette::Button));
            button->SetHotTextColor(Qt::black);
            QFont bold = button->font();
            bold.setBold(true);
            button->setFont(bold);
            button->SetFontColor(Qt::white);
            button->setGeometry(o.x(), o.y(), 20, 20);
            // i is captured by value, so each button reports its own loop number to
            // PriborButtonClick.
            connect(button, &QPushButton::clicked, this, [this, i] { PriborButtonClick(i); });
            button->show();
            LoopButtons[i] = button;

            auto* plate = new TShape(Panel);
            plate->SetShape(TShape::stRoundRect);
            plate->SetBrushColor(Qt::white);
            plate->SetPenColor(palette().color(QPalette::Button));
            plate->setGeometry(o.x() + 22, o.y(), 46, 20);
            plate->show();
            LoopPlates[i] = plate;

            // The lamp stores its loop number and the device's record index, which FormShow relies
            // on when it calls Restart. It starts gray in AbsentState.
            auto* lamp = new TVelunorLed(Panel);
            lamp->Led->setGeometry(o.x() + 28, o.y() + 5, 11, 11);
            lamp->Led->SetBrushColor(LampGray);
            lamp->Led->SetPenColor(Qt::white);
            lamp->Led->raise();
            lamp->Led->show();
            lamp->NibbleIndex = static_cast<uint8_t>(i);
            lamp->RecordIndex = deviceNumber_;
            lamp->Tag = 0;
            lamp->State = AbsentState;
            LoopLamps[i] = lamp;
        }
    }
}

// Every slot up to MaxDevice is cleared, not only the loops of the current grid, and deleting an
// empty slot does nothing. Each lamp's Led and Timer are deleted before the lamp itself. The slots
// are reset to null because FocusFirstLoop and FormShow test them to see whether a grid exists.
void TViewPriborForm::FreeLoopGrid() {
    for (int i = 1; i <= MaxDevice; ++i) {
        delete LoopButtons[i];
        LoopButtons[i] = nullptr;
        delete LoopPlates[i];
        LoopPlates[i] = nullptr;
        if (TVelunorLed* lamp = LoopLamps[i]) {
            delete lamp->Led;
            delete lamp->Timer;
            delete lamp;
            LoopLamps[i] = nullptr;
        }
    }
}

// For example, LoopCount 8 on device 3 gives the model caption followed by " 8   №3".
void TViewPriborForm::CompleteCaption() {
    setWindowTitle(modelCaption_ + QStringLiteral(" ") + QString::number(LoopCount) +
                   QStringLiteral("   №") + QString::number(deviceNumber_));
}

void TViewPriborForm::FocusFirstLoop() {
    // No loop grid (an unknown loop count): the focus stays where it is.
    if (LoopButtons[1])
        LoopButtons[1]->setFocus(Qt::OtherFocusReason);
}

// The form is placed with its left edge on the controller panel's left edge, just below that
// panel's bottom edge.
void TViewPriborForm::FormShow() {
    if (controllerPanel_) {
        const QRect cp = controllerPanel_->frameGeometry();
        move(cp.left(), cp.top() + cp.height());
    }
    CompleteCaption();
    FocusFirstLoop();
    // Lamps are restarted for loops 1 to min(LoopCount, MaxDevice), skipping any slot left empty.
    for (int i = 1; i <= LoopCount && i <= MaxDevice; ++i)
        if (LoopLamps[i])
            LoopLamps[i]->Restart();
    SetIdle(true);
}

// The base handler runs first, then the size is refitted to the outer frame before FormShow
// positions and captions the form.
void TViewPriborForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Restoring from the task bar is not a new showing.
    if (event->spontaneous())
        return;
    outerSize_.Fit(this);
    FormShow();
}

// A move before the form is shown does not refit, because showEvent fits it then anyway.
void TViewPriborForm::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    if (isVisible())
        outerSize_.Fit(this);
}

// The grid is freed here, so reopening always rebuilds it through OpenDevice and ShowDevice.
void TViewPriborForm::FormClose() {
    Panel->hide();
    PrevDeviceType = DeviceType;
    PrevLoopCount = LoopCount;
    FreeLoopGrid();
    // Closing abandons the function in progress, so the next device starts idle for real and
    // not only on screen.
    CurrentFunction = 0;
    loopTypesReceived_ = sectionsReceived_ = false;
    // Once SelectedDevice no longer holds this device, TargetDevice returns NoDevice, and HandOver
    // refuses any request the form builds afterwards.
    if (PollingThread)
        PollingThread->SelectedDevice.store(NoDevice);
}

void TViewPriborForm::closeEvent(QCloseEvent* event) {
    FormClose();
    QWidget::closeEvent(event);
}

// close() reaches closeEvent, which calls FormClose; a form that is already hidden is left alone.
void TViewPriborForm::CloseDevicePanel() {
    if (isVisible())
        close();
}

// EndSave runs before the close, so no pending save can time out after the thread has gone.
void TViewPriborForm::PollingThreadEnded() {
    EndSave();
    CloseDevicePanel();
}

// Requests and what comes back ---------------------------------------------------------------

uint8_t TViewPriborForm::TargetDevice() const {
    // Only the device shown, and only while the thread polls it: a thread started anew (or a
    // selection gone) must never turn a request into one for another device.
    if (!PollingThread || deviceNumber_ < 1 || deviceNumber_ > MaxDevice ||
        PollingThread->SelectedDevice.load() != deviceNumber_)
        return NoDevice;
    // Both ends of the range are checked, so device 0 and any number above MaxDevice are never
    // targeted.
    return deviceNumber_;
}

// Returns whether the request reached the thread. A request built while TargetDevice gave NoDevice
// carries NoDevice in byte 0, so it is refused as well.
bool TViewPriborForm::HandOver(const Request& request) const {
    const uint8_t target = TargetDevice();
    if (target == NoDevice || request.Data.empty() || ByteAt(request.Data, 0) != target)
        return false;
    PollingThread->SetPendingRequest(request);
    return true;
}

// A reply counts only when it is for the shown device, matches the function in progress and is
// long enough: at least 32 bytes of loop types or 16 bytes of sections. SaveMIClick will not write
// those functions until the matching flag is set.
void TViewPriborForm::ConfigStored(uint8_t device, uint8_t address, std::size_t count) {
    if (device != deviceNumber_)
        return;
    if (CurrentFunction == prog::fnLoopTypes && address == mem::LoopTypesRead && count >= 32)
        loopTypesReceived_ = true;
    if (CurrentFunction == prog::fnSectionLoops && address == mem::Sections && count >= 16) {
        // Kept with the panel: a later reply of another device must not change them.
        sectionsReceived_ = true;
        sectionMasks_ = SectionMasks;
    }
}

// The function is copied first because EndSave zeroes savingFunction_. A reply for another device,
// or one arriving with no save in flight, is ignored.
void TViewPriborForm::WriteChecked(uint8_t device, WriteCheck result) {
    if (savingFunction_ == 0 || device != savingDevice_)
        return;
    const uint8_t function = savingFunction_;
    EndSave();
    if (result != WriteCheck::Confirmed)
        ShowLater(NotConfirmedMessage.arg(device).arg(Name(function)));
}

// A step of 0 means the write is already with the thread, so the guard waits only CheckGuardMs for
// its check. A nonzero step means the thread still has to carry out that step, so it gets
// AbandonMs.
void TViewPriborForm::BeginSave(uint8_t function, uint8_t device, uint8_t step) {
    savingFunction_ = function;
    savingDevice_ = device;
    savingStep_ = step;
    EnableMenu(false);
    saveTimer_->start(step ? AbandonMs : CheckGuardMs);
}

// The menu is enabled again only if no function is still active.
void TViewPriborForm::EndSave() {
    savingFunction_ = savingStep_ = 0;
    saveTimer_->stop();
    EnableMenu(CurrentFunction == 0);
}

// A late timeout after EndSave finds savingFunction_ at 0 and does nothing.
void TViewPriborForm::SaveTimeout() {
    if (savingFunction_ == 0)
        return;
    const uint8_t device = savingDevice_;
    if (savingStep_) {
        // Whoever takes the step first decides: here the save is given up and nothing is
        // written; if the thread took it, the write is on its way and its check ends the save.
        uint8_t step = savingStep_;
        // compare_exchange_strong succeeds only if ProgramStep still holds the step this form set,
        // meaning the thread has not taken it yet. With no thread at all, the save is abandoned
        // too.
        if (!PollingThread || PollingThread->ProgramStep.compare_exchange_strong(step, 0)) {
            EndSave();
            ShowLater(NoAnswerMessage.arg(device));
            return;
        }
        // The thread has moved on, so the save is treated as step 0 and waits CheckGuardMs for
        // WriteChecked. A second expiry then reaches the not-confirmed message below.
        savingStep_ = 0;
        saveTimer_->start(CheckGuardMs);
        return;
    }
    const uint8_t function = savingFunction_;
    EndSave();
    ShowLater(NotConfirmedMessage.arg(device).arg(Name(function)));
}

// If an error window is set, the text goes to its link-error display; otherwise it appears in a
// critical box through message_.
void TViewPriborForm::ShowLater(const QString& text) {
    if (errorWindow_)
        errorWindow_->ShowLinkError(text.toStdString());
    else
        message_(this, QMessageBox::Critical, QStringLiteral("Ошибка"), text, QMessageBox::Ok);
}

// Programming functions ---------------------------------------------------------------------

void TViewPriborForm::ShowFunction(uint8_t function) {
    FunctionMI->setText(Name(function));
}

// Overwrites the shown device's entry with BlankRecord. Starting, finishing and cancelling a
// function all call this, so marks never carry over from one function to the next.
void TViewPriborForm::BlankWorkingCopy() {
    if (Bytes* entry = Entry(deviceNumber_))
        *entry = BlankRecord;
}

// While the blocker is in scope, the combo's index change does not reach InputCBChange. An index
// of -1 leaves nothing selected.
void TViewPriborForm::FillCombo(const QStringList& items, int index) {
    const QSignalBlocker block(InputCB);
    InputCB->clear();
    InputCB->addItems(items);
    InputCB->setCurrentIndex(index);
}

// The menu opens 5 pixels right of and 42 pixels below the form's outer top-left corner.
void TViewPriborForm::FunctionMIClick() {
    const QRect frame = frameGeometry();
    PopupMenu->popup(QPoint(frame.left() + 5, frame.top() + 42));
}

// If no variant matches LoopCount, ComboIndex keeps its previous value, and FillCombo gets -1 when
// that value is outside the list. Saved* holds the layout that CancelMIClick restores after a
// preview.
void TViewPriborForm::TypePriborMIClick() {
    SetIdle(false);
    if (PollingThread)
        PollingThread->ProgramStep.store(1);
    BlankWorkingCopy();
    QStringList items;
    for (const prog::Variant& v : prog::VariantTable)
        items << QString::fromUtf8(v.Caption);
    const int match = prog::VariantIndexOf(LoopCount);
    if (match >= 0)
        ComboIndex = static_cast<uint8_t>(match);
    SavedLoopCount = LoopCount;
    SavedDeviceType = DeviceType;
    PrevLoopCount = LoopCount;
    PrevDeviceType = DeviceType;
    FillCombo(items, ComboIndex < items.size() ? ComboIndex : -1);
    InputCB->show();
    CurrentFunction = prog::fnVariant;
    ShowFunction(CurrentFunction);
    FocusFirstLoop();
}

// The flag is cleared before the read is handed over, so Save waits for this read's reply. Without
// a thread nothing is requested, and Save refuses for lack of data.
void TViewPriborForm::TypeSHMIClick() {
    CurrentFunction = prog::fnLoopTypes;
    SetIdle(false);
    ShowFunction(CurrentFunction);
    loopTypesReceived_ = false;
    if (PollingThread) {
        PollingThread->ProgramStep.store(2);
        HandOver(prog::LoopTypesRead(TargetDevice()));
    }
}

// The combo lists relays from 1, and the first read asks for relay index 0, which matches combo
// item 0.
void TViewPriborForm::TypeSHReleMIClick() {
    SetIdle(false);
    if (PollingThread)
        PollingThread->ProgramStep.store(0);
    BlankWorkingCopy();
    QStringList items;
    for (int r = 1; r <= prog::RelayCount; ++r)
        items << QString::number(r);
    FillCombo(items, 0);
    InputCB->show();
    ComboIndex = 0;
    CurrentFunction = prog::fnRelayLoops;
    ShowFunction(CurrentFunction);
    HandOver(prog::RelayRead(TargetDevice(), 0));
}

// The section numbers stored in the thread start at 1, while the combo indexes start at 0, so item
// k stands for section k + 1.
void TViewPriborForm::SHSectionMIClick() {
    SetIdle(false);
    BlankWorkingCopy();
    QStringList items;
    for (int s = 1; s <= prog::SectionCount; ++s)
        items << QString::number(s);
    FillCombo(items, 0);
    ComboIndex = 0;
    InputCB->show();
    CurrentFunction = prog::fnSectionLoops;
    ShowFunction(CurrentFunction);
    // The section is set before the read leaves, so its reply is unpacked for this section.
    sectionsReceived_ = false;
    if (PollingThread) {
        PollingThread->SectionNumber.store(1);
        HandOver(prog::SectionsRead(TargetDevice()));
    }
}

// Any tag other than 1 or 2 keeps the current function. The entry is marked with the key channel
// in use before KeyChannel is reset to 1.
void TViewPriborForm::AddKeyMIClick(int tag) {
    if (tag == 1)
        CurrentFunction = prog::fnSecurityKey;
    else if (tag == 2)
        CurrentFunction = prog::fnAccessKey;
    ShowFunction(CurrentFunction);
    if (Bytes* entry = Entry(deviceNumber_))
        prog::MarkKeyChannel(1, *entry, KeyChannel);
    KeyChannel = 1;
    SetIdle(false);
}

void TViewPriborForm::ClearKeyMIClick() {
    CurrentFunction = prog::fnClearKeys;
    ShowFunction(CurrentFunction);
    if (Bytes* entry = Entry(deviceNumber_))
        prog::MarkKeyChannel(1, *entry, KeyChannel);
    KeyChannel = 1;
    SetIdle(false);
}

// A fixed two-item list; SaveMIClick passes the selected index straight into RelayTimeRequest.
void TViewPriborForm::SetTimeReleMIClick() {
    CurrentFunction = prog::fnRelayTime;
    SetIdle(false);
    ShowFunction(CurrentFunction);
    BlankWorkingCopy();
    FillCombo(
        {QString::fromUtf8(prog::RelayTimeItems[0]), QString::fromUtf8(prog::RelayTimeItems[1])},
        0);
    ComboIndex = 0;
    InputCB->show();
}

// A negative index (a cleared combo) and a reselection of the current index are both ignored.
void TViewPriborForm::InputCBChange(int index) {
    if (index < 0 || index == ComboIndex)
        return;
    ComboIndex = static_cast<uint8_t>(index);
    switch (CurrentFunction) {
    case prog::fnVariant:
        if (index >= static_cast<int>(prog::VariantTable.size()))
            return;
        // A variant change previews the new layout: type 0 with the variant's loop count, before
        // anything is written. CancelMIClick restores Saved* if the preview is not saved.
        PrevLoopCount = LoopCount;
        PrevDeviceType = DeviceType;
        DeviceType = 0;
        LoopCount = prog::VariantTable[index].LoopCount;
        ShowFunction(prog::fnVariant);
        // User input is excluded, so pending paints can show the new caption without a click
        // reaching the grid that is about to be freed.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        ShowDevice();
        CompleteCaption();
        FocusFirstLoop();
        break;
    case prog::fnRelayLoops:
        ShowFunction(prog::fnRelayLoops);
        HandOver(prog::RelayRead(TargetDevice(), index));
        break;
    case prog::fnSectionLoops:
        ShowFunction(prog::fnSectionLoops);
        // The marks shown are the previous section's until the new read is answered.
        sectionsReceived_ = false;
        if (PollingThread) {
            PollingThread->SectionNumber.store(static_cast<uint8_t>(index + 1));
            HandOver(prog::SectionsRead(TargetDevice()));
        }
        break;
    default:
        break;
    }
}

// For example, while a key function is active, a press still marks deviceNumber_'s entry even
// after the thread has deselected it. Other functions need TargetDevice, and its NoDevice has no
// entry, so those presses are dropped.
void TViewPriborForm::PriborButtonClick(int n) {
    if (!PollingThread || n < 1 || n > MaxDevice)
        return;
    // Marks go to the selected device's entry; the key channel restarts the shown one.
    const unsigned target =
        (CurrentFunction >= prog::fnSecurityKey && CurrentFunction <= prog::fnClearKeys)
            ? deviceNumber_
            : TargetDevice();
    if (Bytes* entry = Entry(target))
        prog::PressLoop(CurrentFunction, static_cast<uint8_t>(n), *entry, KeyChannel);
}

// Save and cancel ---------------------------------------------------------------------------

void TViewPriborForm::FinishFunction() {
    CurrentFunction = 0;
    ShowFunction(0);
    BlankWorkingCopy();
    SetIdle(true);
}

// Checks run in this order: a function must be chosen, the operator must confirm, the device must
// still be polled, and the needed read must have been answered. Any failing check returns before
// the combo is hidden.
void TViewPriborForm::SaveMIClick() {
    if (CurrentFunction == 0) {
        message_(this, QMessageBox::Information, QStringLiteral("Информация"), NoFunctionMessage,
                 QMessageBox::Ok);
        return;
    }
    if (message_(this, QMessageBox::Question, QStringLiteral("Подтверждение"), ConfirmSaveMessage,
                 QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    const uint8_t dev = TargetDevice();
    if (dev == NoDevice) {
        // Without a thread polling this device nothing can be saved; the panel closes as it
        // does when the thread ends.
        CloseDevicePanel();
        return;
    }
    // No write is built from data that never arrived: the function and its edits stay.
    if ((CurrentFunction == prog::fnLoopTypes && !loopTypesReceived_) ||
        (CurrentFunction == prog::fnSectionLoops && !sectionsReceived_)) {
        message_(this, QMessageBox::Critical, QStringLiteral("Ошибка"), NoDataMessage.arg(dev),
                 QMessageBox::Ok);
        return;
    }
    InputCB->hide();

    // An empty combo counts as item 0.
    const int item = InputCB->currentIndex() < 0 ? 0 : InputCB->currentIndex();
    switch (CurrentFunction) {
    case prog::fnVariant:
        // BeginSave runs only if the thread accepted the write. CancelButton->Click then finds
        // SavedLoopCount equal to LoopCount, so it resets the function without reverting the
        // layout.
        if (HandOver(prog::VariantWrite(dev, LoopCount)))
            BeginSave(prog::fnVariant, dev, 0);
        SavedLoopCount = LoopCount;
        SavedDeviceType = DeviceType;
        BlankWorkingCopy();
        CancelButton->Click();
        SetIdle(true);
        return;
    case prog::fnLoopTypes:
        if (HandOver(prog::LoopTypesWrite(dev, DeviceStateTable[dev])))
            BeginSave(prog::fnLoopTypes, dev, 0);
        break;
    case prog::fnRelayLoops:
    case prog::fnSectionLoops: {
        // The thread finishes the write once the loop types arrive, from a copy of the marks
        // and of this device's section table handed over with the read.
        ConfigSnapshot = DeviceStateTable;
        AssignmentInput input;
        input.Snapshot = ConfigSnapshot;
        input.Sections = sectionMasks_;
        // Step 3 is a relay assignment, which needs the relay address; step 4 is a section
        // assignment, which needs the section number.
        const uint8_t step = CurrentFunction == prog::fnRelayLoops ? 3 : 4;
        if (step == 3)
            PollingThread->RelayAddress.store(prog::RelayAddressOf(item));
        else
            PollingThread->SectionNumber.store(static_cast<uint8_t>(item + 1));
        // The read goes first: a step set before it could meet a late reply to an earlier
        // read and hand that reply the new save.
        PollingThread->SetPendingRequest(prog::AssignmentRead(dev), input);
        PollingThread->ProgramStep.store(step);
        BeginSave(CurrentFunction, dev, step);
        break;
    }
    case prog::fnSecurityKey:
    case prog::fnAccessKey: {
        TConfigDlg2Form* dialog = KeyDialog();
        dialog->setWindowTitle(KeyDialogCaption);
        dialog->ClearCells();
        // A rejected dialog returns with the function and its marks kept, so Save can be tried
        // again.
        const int result = runKeyDialog_ ? runKeyDialog_(*dialog) : dialog->exec();
        if (result != QDialog::Accepted)
            return;
        // Only the first row's six cells are sent, as text.
        std::array<std::string, 6> cells;
        for (std::size_t k = 0; k < 6; ++k)
            cells[k] = dialog->FirstRow()[k]->text().toStdString();
        HandOver(prog::KeyRequest(CurrentFunction, dev, KeyChannel, cells));
        break;
    }
    case prog::fnClearKeys:
        HandOver(prog::ClearKeysRequest(dev, KeyChannel));
        break;
    case prog::fnRelayTime:
        HandOver(prog::RelayTimeRequest(dev, item));
        break;
    default:
        break;
    }
    FinishFunction();
}

// Only a variant preview that changed the loop count is rolled back; every other function just
// discards its marks.
void TViewPriborForm::CancelMIClick() {
    if (CurrentFunction == prog::fnVariant && SavedLoopCount != LoopCount) {
        PrevLoopCount = LoopCount;
        PrevDeviceType = DeviceType;
        DeviceType = SavedDeviceType;
        LoopCount = SavedLoopCount;
        ShowDevice();
        CompleteCaption();
        FocusFirstLoop();
    }
    CurrentFunction = 0;
    InputCB->hide();
    ShowFunction(0);
    BlankWorkingCopy();
    SetIdle(true);
}
