/*
 * Builds the device panel's window and keeps it in step with the DeviceEditor that holds the
 * device, the chosen programming function and the working copy. The design-time controls (tool bar
 * with function button and item combo, the function menu, the bevel panel with Save and Cancel)
 * are made once in onCreated. The loop grid of button, plate and lamp per loop is rebuilt by
 * ShowDevice whenever the device or its type changes. Menu actions and combo choices go to
 * editor_, and the panel reads back the function, type and loop count to redraw. Every path that
 * may start or end a save runs FollowSave, which shows the editor's queued notices and arms the
 * single-shot timer for the save's next deadline.
 */
#include "panels/DevicePanel.h"

#include "bus/BusEngine.h"
#include "bus/Commands.h"
#include "bus/DeviceStateTable.h"
#include "bus/ProgrammingFunctions.h"
#include "bus/RecordFields.h"
#include "controls/FlatButton.h"
#include "panels/KeyCodeDialog.h"
#include "panels/Shapes.h"
#include "panels/SlotGrid.h"
#include "panels/StatusLamp.h"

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

// Function numbers at or past FunctionCount fall back to entry 0, the caption SetIdle shows when
// no function is chosen.
QString Name(uint8_t function) {
    return QString::fromUtf8(prog::FunctionNames[function < prog::FunctionCount ? function : 0]);
}

// The default for message_: runs a modal box and turns exec's int back into the button pressed, so
// onSaveClicked can compare it with QMessageBox::Yes.
QMessageBox::StandardButton DefaultMessage(QWidget* parent, QMessageBox::Icon icon,
                                           const QString& title, const QString& text,
                                           QMessageBox::StandardButtons buttons) {
    QMessageBox box(icon, title, text, buttons, parent);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

// Dark face of the loop buttons; BuildLoopGrid puts bold white captions on it.
const QColor LoopButtonFace(75, 75, 75);

} // namespace

// link_ asks the session for the running engine on every call, so it follows an engine started
// after the panel. editor_ receives routed_ and clock_, which the header declares before editor_,
// so both already exist when it is constructed.
DevicePanel::DevicePanel(Session& session, QWidget* parent)
    : QWidget(parent), session_(session), link_([&session] { return session.RunningEngine(); }),
      editor_(session.DeviceStateTable, session.SectionMasks, session.ConfigSnapshot, routed_,
              clock_),
      message_(DefaultMessage) {
    onCreated();
}

DevicePanel::~DevicePanel() = default;

void DevicePanel::onCreated() {
    // A function-local static is initialised once per process, so the comma expression registers
    // the resources on the first panel only and then yields true.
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

    // The 21-pixel bar sits on top; Panel starts at y 24, just below it.
    ToolBar = new QToolBar(this);
    ToolBar->setGeometry(0, 0, 462, 21);
    ToolBar->setMovable(false);
    ToolBar->setFloatable(false);
    ToolBar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    ToolBar->setContentsMargins(0, 0, 0, 0);
    ToolBar->setStyleSheet(QStringLiteral("QToolBar { border: 0px; padding: 0px; spacing: 0px; }"));
    FunctionButton = new QToolButton(ToolBar);
    FunctionButton->setObjectName(QStringLiteral("FunctionMI"));
    FunctionButton->setAutoRaise(true);
    FunctionButton->setText(Name(0));
    FunctionButton->setFixedHeight(21);
    // The bar's button width is a minimum: a longer caption widens the button, never cut.
    FunctionButton->setMinimumWidth(ToolButtonWidth);
    ToolBar->addWidget(FunctionButton);
    // An etched line in the middle of the 13 pixels, as a flat tool bar's separator is drawn.
    auto* separator = new QFrame(ToolBar);
    separator->setFrameShape(QFrame::VLine);
    separator->setFrameShadow(QFrame::Sunken);
    separator->setFixedSize(13, 21);
    ToolSeparator = separator;
    ToolBar->addWidget(ToolSeparator);
    // A fixed 104 x 21 holder keeps its room in the bar while the combo inside it is hidden.
    InputPanel = new QWidget(ToolBar);
    InputPanel->setFixedSize(104, 21);
    ItemCombo = new QComboBox(InputPanel);
    ItemCombo->setObjectName(QStringLiteral("InputCB"));
    ItemCombo->setGeometry(0, 0, 96, 21);
    ItemCombo->hide();
    ToolBar->addWidget(InputPanel);
    // Hidden until PrepareForConfiguration shows it, together with Save and Cancel.
    ToolBar->hide();
    connect(FunctionButton, &QToolButton::clicked, this, [this] { onFunctionButtonClicked(); });
    // Only the operator's choice counts: lists filled from code block their signals.
    connect(ItemCombo, &QComboBox::currentIndexChanged, this,
            [this](int i) { onItemComboChanged(i); });

    FunctionMenu = new QMenu(this);
    // Menu captions use entries 1 to 8; the data 1 and 2 on the key actions are the same tags
    // their lambdas pass to onAddKeyTriggered.
    VariantAction = FunctionMenu->addAction(QString::fromUtf8(prog::MenuCaptions[1]));
    LoopTypesAction = FunctionMenu->addAction(QString::fromUtf8(prog::MenuCaptions[2]));
    RelayLoopsAction = FunctionMenu->addAction(QString::fromUtf8(prog::MenuCaptions[3]));
    SectionLoopsAction = FunctionMenu->addAction(QString::fromUtf8(prog::MenuCaptions[4]));
    // EnableMenu skips separators, so this one is never disabled.
    KeysSeparator = FunctionMenu->addSeparator();
    SecurityKeyAction = FunctionMenu->addAction(QString::fromUtf8(prog::MenuCaptions[5]));
    SecurityKeyAction->setData(1);
    AccessKeyAction = FunctionMenu->addAction(QString::fromUtf8(prog::MenuCaptions[6]));
    AccessKeyAction->setData(2);
    ClearKeysAction = FunctionMenu->addAction(QString::fromUtf8(prog::MenuCaptions[7]));
    RelayTimeAction = FunctionMenu->addAction(QString::fromUtf8(prog::MenuCaptions[8]));
    connect(VariantAction, &QAction::triggered, this, [this] { onVariantTriggered(); });
    connect(LoopTypesAction, &QAction::triggered, this, [this] { onLoopTypesTriggered(); });
    connect(RelayLoopsAction, &QAction::triggered, this, [this] { onRelayLoopsTriggered(); });
    connect(SectionLoopsAction, &QAction::triggered, this, [this] { onSectionLoopsTriggered(); });
    connect(SecurityKeyAction, &QAction::triggered, this, [this] { onAddKeyTriggered(1); });
    connect(AccessKeyAction, &QAction::triggered, this, [this] { onAddKeyTriggered(2); });
    connect(ClearKeysAction, &QAction::triggered, this, [this] { onClearKeysTriggered(); });
    connect(RelayTimeAction, &QAction::triggered, this, [this] { onRelayTimeTriggered(); });

    // Bevel at y 153 marks off the row where Save and Cancel sit at y 156.
    Panel = new BevelPanel(this);
    Panel->setObjectName(QStringLiteral("Panel"));
    Panel->setGeometry(4, 24, 455, 178);
    Bevel = new BevelLine(Panel);
    Bevel->setGeometry(8, 153, 439, 2);

    SaveButton = new FlatButton(Panel);
    SaveButton->setObjectName(QStringLiteral("SaveButton"));
    SaveButton->SetCaption(QStringLiteral("Сохранить"));
    SaveButton->SetFaceStyle(FlatButton::faceFlat);
    SaveButton->setGeometry(8, 156, 100, 18);
    SaveButton->setIcon(QIcon(SaveGlyph));
    SaveButton->hide();
    CancelButton = new FlatButton(Panel);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    CancelButton->SetCaption(QStringLiteral("Отмена"));
    CancelButton->SetFaceStyle(FlatButton::faceFlat);
    CancelButton->setGeometry(126, 156, 100, 18);
    CancelButton->setIcon(QIcon(CancelGlyph));
    CancelButton->hide();
    // Flat glyph buttons in the manner of speed buttons: they never take the focus away from
    // the loop grid.
    SaveButton->setFocusPolicy(Qt::NoFocus);
    CancelButton->setFocusPolicy(Qt::NoFocus);
    for (FlatButton* b : {SaveButton, CancelButton}) {
        b->setIconSize(QSize(16, 16));
        b->SetSpacing(6);
    }
    connect(SaveButton, &QPushButton::clicked, this, [this] { onSaveClicked(); });
    connect(CancelButton, &QPushButton::clicked, this, [this] { onCancelClicked(); });

    // No loop grid has been built yet, so both are zero.
    PrevDeviceType = PrevLoopCount = 0;

    // FollowSave restarts this timer with the editor's next deadline each time. Its timeout runs
    // editor_.Tick and then FollowSave again, which either re-arms it or stops it and re-enables
    // the menu.
    saveTimer_ = new QTimer(this);
    saveTimer_->setSingleShot(true);
    connect(saveTimer_, &QTimer::timeout, this, [this] {
        editor_.Tick();
        FollowSave();
    });
}

// A dialog set through SetKeyDialog wins; otherwise one is made on first use as a child of the
// panel and reused afterwards.
KeyCodeDialog* DevicePanel::KeyDialog() {
    if (keyDialog_)
        return keyDialog_;
    if (!ownKeyDialog_)
        ownKeyDialog_ = new KeyCodeDialog(this);
    return ownKeyDialog_;
}

// SetIdle sets the idle caption, and the next line replaces it with the name of the function the
// editor was reset to. The last line restores Panel's top and height and keeps its x and width.
void DevicePanel::PrepareForConfiguration() {
    editor_.ResetFunction();
    SetIdle(true);
    FunctionButton->setText(Name(editor_.Function()));
    ToolBar->show();
    SaveButton->show();
    CancelButton->show();
    Panel->setGeometry(Panel->x(), 24, Panel->width(), 178);
}

// Disables the bar and panel as wholes; the menu actions keep their own enabled state, so they
// return as they were when the pause ends.
void DevicePanel::SetLinePaused(bool paused) {
    ToolBar->setEnabled(!paused);
    Panel->setEnabled(!paused);
}

// Every non-separator action follows enabled. Offline, the three key actions stay disabled
// whatever enabled is.
void DevicePanel::EnableMenu(bool enabled) {
    for (QAction* a : FunctionMenu->actions())
        if (!a->isSeparator())
            a->setEnabled(enabled);
    // Keys are not part of an installation file.
    if (Offline())
        for (QAction* a : {SecurityKeyAction, AccessKeyAction, ClearKeysAction})
            a->setEnabled(false);
}

// SetIdle(false) disables the menu so no second function can be chosen mid-edit. It also enables
// Save and Cancel and shows the combo. SetIdle(true) does the reverse and resets the caption.
void DevicePanel::SetIdle(bool idle) {
    // While the thread still finishes a save, nothing may replace its read.
    EnableMenu(idle && editor_.Stage() == SaveStage::None);
    SaveButton->setEnabled(!idle);
    CancelButton->setEnabled(!idle);
    ItemCombo->setVisible(!idle);
    if (idle)
        FunctionButton->setText(Name(0));
}

// Opening and closing -----------------------------------------------------------------------

void DevicePanel::OpenDevice() {
    // The type and loop count of the grid now shown are recorded before editor_ moves to the new
    // device; ShowDevice then rebuilds the grid.
    PrevLoopCount = editor_.LoopCount();
    PrevDeviceType = editor_.DeviceType();
    editor_.OpenDevice();
    ShowDevice();
}

// Panel stays hidden while its children are replaced. A grid is built only for device type 0; any
// other type leaves the panel empty. Showing a hidden panel leads to showEvent and onShown, which
// finish the caption.
void DevicePanel::ShowDevice() {
    Panel->hide();
    // Whatever is on the panel goes, so a rebuild never leaves a second grid behind.
    FreeLoopGrid();
    if (editor_.DeviceType() == 0) {
        modelCaption_ = ModelCaption;
        setWindowTitle(modelCaption_);
        BuildLoopGrid();
    }
    Panel->show();
    if (!isVisible())
        show();
}

// SlotGrid fails for an unknown loop count, leaving no grid. Rows are placed at the bottom of the
// area: with 2 rows, r runs over the last two area rows. Loops are numbered from 1, left to right
// and then down. Each cell is a 20 x 20 button, a 46-pixel plate 22 pixels to its right, and an 11
// x 11 lamp inside the plate.
void DevicePanel::BuildLoopGrid() {
    int rows = 0;
    int cols = 0;
    if (!SlotGrid(editor_.LoopCount(), rows, cols))
        return;
    int i = 1;
    for (int r = SlotGridAreaRows + 1 - rows; r <= SlotGridAreaRows; ++r) {
        for (int k = 1; k <= cols; ++k, ++i) {
            const QPoint o = SlotOriginAt(r, k);
            auto* button = new FlatButton(Panel);
            button->SetCaption(QString::number(i));
            button->SetTag(i);
            button->SetFaceStyle(FlatButton::faceFlat);
            button->SetColor(LoopButtonFace);
            button->SetHotColor(palette().color(QPalette::Button));
            button->SetHotTextColor(Qt::black);
            QFont bold = button->font();
            bold.setBold(true);
            button->setFont(bold);
            button->SetFontColor(Qt::white);
            button->setGeometry(o.x(), o.y(), 20, 20);
            // i is captured by value, so each button reports its own loop number.
            connect(button, &QPushButton::clicked, this, [this, i] { onLoopClicked(i); });
            button->show();
            LoopButtons[i] = button;

            auto* plate = new DrawnShape(Panel);
            plate->SetShape(DrawnShape::stRoundRect);
            plate->SetBrushColor(Qt::white);
            plate->SetPenColor(palette().color(QPalette::Button));
            plate->setGeometry(o.x() + 22, o.y(), 46, 20);
            plate->show();
            LoopPlates[i] = plate;

            // The lamp reads the session's state table, with the loop number as nibble and the
            // device as record. It starts absent until onShown restarts it.
            auto* lamp = new StatusLamp(session_.DeviceStateTable, Panel);
            lamp->Led->setGeometry(o.x() + 28, o.y() + 5, 11, 11);
            lamp->Led->SetBrushColor(StatusLamp::OffColor);
            lamp->Led->SetPenColor(Qt::white);
            lamp->Led->raise();
            lamp->Led->show();
            lamp->NibbleIndex = static_cast<uint8_t>(i);
            lamp->RecordIndex = editor_.Device();
            lamp->Tag = 0;
            lamp->State = AbsentState;
            LoopLamps[i] = lamp;
        }
    }
}

// Walks all 30 slots and deletes whatever exists, so it can run on an empty grid or twice in a
// row. Each lamp's Led and Timer are deleted with it, and every slot is set back to null.
void DevicePanel::FreeLoopGrid() {
    for (int i = 1; i <= MaxDevice; ++i) {
        delete LoopButtons[i];
        LoopButtons[i] = nullptr;
        delete LoopPlates[i];
        LoopPlates[i] = nullptr;
        if (StatusLamp* lamp = LoopLamps[i]) {
            delete lamp->Led;
            delete lamp->Timer;
            delete lamp;
            LoopLamps[i] = nullptr;
        }
    }
}

// For device 5 with 8 loops the title becomes the model caption followed by " 8   №5".
void DevicePanel::CompleteCaption() {
    setWindowTitle(modelCaption_ + QStringLiteral(" ") + QString::number(editor_.LoopCount()) +
                   QStringLiteral("   №") + QString::number(editor_.Device()));
}

void DevicePanel::FocusFirstLoop() {
    // No loop grid (an unknown loop count): the focus stays where it is.
    if (LoopButtons[1])
        LoopButtons[1]->setFocus(Qt::OtherFocusReason);
}

// The panel places itself under the controller panel's frame, left edges aligned. Lamps are
// restarted for loops 1 to LoopCount, capped at 30 because the arrays end there.
void DevicePanel::onShown() {
    if (controllerPanel_) {
        const QRect cp = controllerPanel_->frameGeometry();
        move(cp.left(), cp.top() + cp.height());
    }
    CompleteCaption();
    FocusFirstLoop();
    for (int i = 1; i <= editor_.LoopCount() && i <= MaxDevice; ++i)
        if (LoopLamps[i])
            LoopLamps[i]->Restart();
    SetIdle(true);
}

void DevicePanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Restoring from the task bar is not a new showing.
    if (event->spontaneous())
        return;
    outerSize_.Fit(this);
    onShown();
}

void DevicePanel::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    if (isVisible())
        outerSize_.Fit(this);
}

// The grid's type and count are recorded before it is freed. If an engine is running, it is told
// no device is selected any more.
void DevicePanel::onClosed() {
    Panel->hide();
    PrevDeviceType = editor_.DeviceType();
    PrevLoopCount = editor_.LoopCount();
    FreeLoopGrid();
    // Closing abandons the function in progress, so the next device starts idle for real and
    // not only on screen.
    editor_.Close();
    if (BusEngine* engine = session_.RunningEngine())
        engine->SelectedDevice.store(NoDevice);
}

// onClosed runs before the default handling, so every close, including CloseDevicePanel's, frees
// the grid and the editor's state.
void DevicePanel::closeEvent(QCloseEvent* event) {
    onClosed();
    QWidget::closeEvent(event);
}

// A hidden panel is not closed again, so onClosed does not run twice.
void DevicePanel::CloseDevicePanel() {
    if (isVisible())
        close();
}

// The editor drops any save on the old link before routed_ switches. FollowSave shows what that
// produced and stops the timer.
void DevicePanel::SetOfflineLink(IDeviceLink* link) {
    editor_.LinkEnded();
    FollowSave();
    CloseDevicePanel();
    routed_.SetOffline(link);
    EnableMenu(editor_.Function() == prog::fnNone);
}

void DevicePanel::PollingThreadEnded() {
    // A thread stopped for the offline editor ends after the panel has moved to the file.
    if (Offline())
        return;
    editor_.LinkEnded();
    FollowSave();
    CloseDevicePanel();
}

// What comes back ----------------------------------------------------------------------------

void DevicePanel::ConfigStored(uint8_t device, uint8_t address, std::size_t count) {
    editor_.ConfigStored(device, address, count);
}

// The editor matches the result to its save by saveId. FollowSave then shows any outcome and
// re-arms or stops the timer.
void DevicePanel::WriteChecked(uint8_t device, WriteCheck result, uint32_t saveId) {
    editor_.WriteChecked(device, result, saveId);
    FollowSave();
}

// TakeNotices drains the editor's queue, and each notice is shown once. While a deadline exists
// (say 1500 ms), the menu stays off and the timer fires after 1.5 s to Tick. With no deadline, the
// menu comes back only if no function is chosen.
void DevicePanel::FollowSave() {
    for (const EditorNotice& notice : editor_.TakeNotices())
        ShowLater(QString::fromStdString(notice.Text()));
    if (const std::optional<uint32_t> due = editor_.MsToDeadline()) {
        EnableMenu(false);
        saveTimer_->start(static_cast<int>(*due));
    } else {
        saveTimer_->stop();
        EnableMenu(editor_.Function() == prog::fnNone);
    }
}

// Outcomes go to the error window when one is set; otherwise to an error box.
void DevicePanel::ShowLater(const QString& text) {
    if (errorWindow_)
        errorWindow_->ShowSaveOutcome(text.toStdString());
    else
        message_(this, QMessageBox::Critical, QStringLiteral("Ошибка"), text, QMessageBox::Ok);
}

// Only the missing-function notice is informational; every other notice is an error with the
// editor's text.
void DevicePanel::ShowNow(const EditorNotice& notice) {
    if (notice.What == EditorNotice::NoFunction)
        message_(this, QMessageBox::Information, QStringLiteral("Информация"), NoFunctionMessage,
                 QMessageBox::Ok);
    else
        message_(this, QMessageBox::Critical, QStringLiteral("Ошибка"),
                 QString::fromStdString(notice.Text()), QMessageBox::Ok);
}

// Programming functions ---------------------------------------------------------------------

void DevicePanel::ShowFunction(uint8_t function) {
    FunctionButton->setText(Name(function));
}

// Signals are blocked so that filling from code never reaches onItemComboChanged; index -1 leaves
// nothing selected.
void DevicePanel::FillCombo(const QStringList& items, int index) {
    const QSignalBlocker block(ItemCombo);
    ItemCombo->clear();
    ItemCombo->addItems(items);
    ItemCombo->setCurrentIndex(index);
}

// The menu pops up 5 pixels right of and 42 pixels below the frame's top-left.
void DevicePanel::onFunctionButtonClicked() {
    const QRect frame = frameGeometry();
    FunctionMenu->popup(QPoint(frame.left() + 5, frame.top() + 42));
}

// The previous type and count are recorded so a later variant choice can rebuild from them. If
// ComboIndex lies past the variant list, for example 7 with 5 entries, the combo starts with
// nothing selected.
void DevicePanel::onVariantTriggered() {
    SetIdle(false);
    editor_.ChooseVariant();
    QStringList items;
    for (const prog::Variant& v : prog::VariantTable)
        items << QString::fromUtf8(v.Caption);
    PrevLoopCount = editor_.LoopCount();
    PrevDeviceType = editor_.DeviceType();
    const int index = editor_.ComboIndex();
    FillCombo(items, index < items.size() ? index : -1);
    ItemCombo->show();
    ShowFunction(editor_.Function());
    FocusFirstLoop();
}

void DevicePanel::onLoopTypesTriggered() {
    SetIdle(false);
    editor_.ChooseLoopTypes();
    ShowFunction(editor_.Function());
}

// The combo lists relays 1 to RelayCount with the first selected before the editor starts the
// function.
void DevicePanel::onRelayLoopsTriggered() {
    SetIdle(false);
    QStringList items;
    for (int r = 1; r <= prog::RelayCount; ++r)
        items << QString::number(r);
    FillCombo(items, 0);
    ItemCombo->show();
    editor_.ChooseRelayLoops();
    ShowFunction(editor_.Function());
}

// Same as the relay list, with sections 1 to SectionCount.
void DevicePanel::onSectionLoopsTriggered() {
    SetIdle(false);
    QStringList items;
    for (int s = 1; s <= prog::SectionCount; ++s)
        items << QString::number(s);
    FillCombo(items, 0);
    ItemCombo->show();
    editor_.ChooseSectionLoops();
    ShowFunction(editor_.Function());
}

// Tag 1 selects the security key and tag 2 the access key; any other tag keeps the current
// function.
void DevicePanel::onAddKeyTriggered(int tag) {
    uint8_t function = editor_.Function();
    if (tag == 1)
        function = prog::fnSecurityKey;
    else if (tag == 2)
        function = prog::fnAccessKey;
    editor_.ChooseKeyFunction(function);
    ShowFunction(editor_.Function());
    SetIdle(false);
}

void DevicePanel::onClearKeysTriggered() {
    editor_.ChooseKeyFunction(prog::fnClearKeys);
    ShowFunction(editor_.Function());
    SetIdle(false);
}

void DevicePanel::onRelayTimeTriggered() {
    SetIdle(false);
    editor_.ChooseRelayTime();
    ShowFunction(editor_.Function());
    FillCombo(
        {QString::fromUtf8(prog::RelayTimeItems[0]), QString::fromUtf8(prog::RelayTimeItems[1])},
        0);
    ItemCombo->show();
}

// Sets the grid's previous type and count, then ShowDevice builds the new grid, completes the
// caption and focuses loop 1.
void DevicePanel::Rebuild(uint8_t prevType, uint8_t prevLoops) {
    PrevDeviceType = prevType;
    PrevLoopCount = prevLoops;
    ShowDevice();
    CompleteCaption();
    FocusFirstLoop();
}

// Type and loop count are taken before ChooseItem may change them; a false result means the choice
// was not taken. For a variant, pending non-input events run before the grid is rebuilt, without
// accepting operator input.
void DevicePanel::onItemComboChanged(int index) {
    const uint8_t type = editor_.DeviceType();
    const uint8_t loops = editor_.LoopCount();
    if (!editor_.ChooseItem(index))
        return;
    ShowFunction(editor_.Function());
    if (editor_.Function() == prog::fnVariant) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        Rebuild(type, loops);
    }
}

// The editor decides what a press means under the current function.
void DevicePanel::onLoopClicked(int n) {
    editor_.PressLoop(n);
}

// Save and cancel ---------------------------------------------------------------------------

void DevicePanel::onSaveClicked() {
    // No function chosen: an information box, and nothing else happens.
    if (editor_.Function() == prog::fnNone) {
        ShowNow({EditorNotice::NoFunction, editor_.Device(), prog::fnNone});
        return;
    }
    if (message_(this, QMessageBox::Question, QStringLiteral("Подтверждение"), ConfirmSaveMessage,
                 QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    // Refusals are checked before the key dialog opens, so the operator is not asked for a code
    // that cannot be saved.
    if (const std::optional<EditorNotice> refusal = editor_.SaveRefusal()) {
        ShowNow(*refusal);
        // Without a thread polling this device nothing can be saved; the panel closes as it
        // does when the thread ends. Missing data keeps the function and its edits.
        if (refusal->What == EditorNotice::NoLink)
            CloseDevicePanel();
        return;
    }
    ItemCombo->hide();

    const uint8_t function = editor_.Function();
    // Left empty unless a key function fills them from the dialog's first row.
    std::array<std::string, 6> cells;
    if (function == prog::fnSecurityKey || function == prog::fnAccessKey) {
        KeyCodeDialog* dialog = KeyDialog();
        dialog->setWindowTitle(KeyDialogCaption);
        dialog->ClearCells();
        // A cancelled dialog returns before any save, and the function and its edits stay.
        const int result = runKeyDialog_ ? runKeyDialog_(*dialog) : dialog->exec();
        if (result != QDialog::Accepted)
            return;
        for (std::size_t k = 0; k < 6; ++k)
            cells[k] = dialog->FirstRow()[k]->text().toStdString();
    }
    if (const std::optional<EditorNotice> refusal = editor_.Save(cells)) {
        ShowNow(*refusal);
        return;
    }
    // The save has been handed on: the caption returns to none, and FollowSave arms the timer for
    // its deadline.
    ShowFunction(prog::fnNone);
    FollowSave();
    if (function == prog::fnVariant)
        CancelButton->Click();
    SetIdle(true);
}

// Cancel returns true when the grid must change; Rebuild then uses the type and count from before
// the cancel.
void DevicePanel::onCancelClicked() {
    const uint8_t type = editor_.DeviceType();
    const uint8_t loops = editor_.LoopCount();
    if (editor_.Cancel())
        Rebuild(type, loops);
    ItemCombo->hide();
    ShowFunction(prog::fnNone);
    SetIdle(true);
}
