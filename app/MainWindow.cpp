/*
 * The main window: a fixed-size strip holding the menus, a tool bar with three buttons, a red info
 * line and a clock. It coordinates the program's other windows through the ProgramWindows owner.
 * It starts and stops the polling thread through the session and wires the thread to the error
 * window and the device panel. It also runs the offline editor: opening an installation file stops
 * polling and points the state table, device panel and controller panel at the file. Closing the
 * file restores the live state and restarts polling when the controller panel is open.
 */
#include "MainWindow.h"

#include "AboutWindow.h"
#include "Application.h"
#include "DeviceChooser.h"
#include "ErrorWindow.h"
#include "HelpWindow.h"
#include "OfflineSite.h"
#include "SettingsDialog.h"
#include "SiteTransferItems.h"
#include "bus/Session.h"
#include "bus/qt/PollingThread.h"
#include "bus/qt/SerialPortList.h"
#include "controls/FlatButton.h"
#include "panels/ControllerPanel.h"
#include "panels/DevicePanel.h"
#include "panels/StatusLamp.h"

#include <QActionGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QShowEvent>
#include <QStandardPaths>
#include <QTime>
#include <QTimer>
#include <QToolButton>

namespace {

// Returns Save, Discard or Cancel. Esc or closing the box gives Cancel, which LetGoOfSiteFile
// treats as a refusal.
QMessageBox::StandardButton AskToSave(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Question, velunor::AppTitle, text,
                    QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, parent);
    box.button(QMessageBox::Save)->setText(QStringLiteral("Сохранить"));
    box.button(QMessageBox::Discard)->setText(QStringLiteral("Не сохранять"));
    box.button(QMessageBox::Cancel)->setText(QStringLiteral("Отмена"));
    box.setDefaultButton(QMessageBox::Save);
    box.setEscapeButton(QMessageBox::Cancel);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

// Returns an empty string when the operator cancels.
QString ChooseSiteFile(QWidget* parent, const QString& folder) {
    return QFileDialog::getOpenFileName(parent, MainWindow::OpenSiteFileCaption, folder,
                                        MainWindow::SiteFileFilter);
}

// The window's client area is fixed at 792 by 35 pixels; onCreated adds the menu bar's height.
constexpr int ClientWidth = 792;
constexpr int ClientHeight = 35;
constexpr int ToolBarHeight = 33;
constexpr int ButtonSide = 25;
constexpr int ClockWidth = 72;

QFrame* Divider(QWidget* parent) {
    auto* divider = new QFrame(parent);
    divider->setFrameShape(QFrame::VLine);
    divider->setFrameShadow(QFrame::Sunken);
    // A 22-pixel line, three pixels shorter than the buttons beside it.
    divider->setFixedSize(8, ButtonSide - 3);
    return divider;
}

} // namespace

MainWindow::MainWindow(velunor::ProgramWindows& program, QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                              Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                              Qt::WindowCloseButtonHint),
      LineSettings(program.Session.LineSettings), program_(program), session_(program.Session),
      ask_(AskToSave), chooseFile_(ChooseSiteFile) {
    setObjectName(QStringLiteral("MainForm"));
    velunor::LoadShellResources();
    // LineSettings refers to the session's line settings. These defaults (preferred port, 9600
    // baud, eight data bits, no parity, two stop bits, DTR and RTS off) are in place before
    // StartUp creates the SettingsDialog after this window. That dialog reads the stored settings
    // into the same object.
    LineSettings.Port = PreferredPortName;
    LineSettings.BaudRate = velunor::br9600;
    LineSettings.DataBits = velunor::dbEight;
    LineSettings.StopBits = velunor::sbTwoStopBits;
    LineSettings.Parity.Bits = velunor::prNone;
    LineSettings.FlowControl = {};
    LineSettings.FlowControl.ControlDTR = velunor::dtrDisable;
    LineSettings.FlowControl.ControlRTS = velunor::rtsDisable;

    // The menu is built before the tool bar, and onCreated runs last because it sizes the window
    // from the menu bar's height.
    BuildMenu();
    BuildToolBar();
    ConnectSiteTransferItems();
    onCreated();
}

MainWindow::~MainWindow() {
    // The thread hands work to other windows, so it is stopped before anything is destroyed. The
    // help window has no parent and is deleted here.
    StopPollingThread();
    delete helpWindow_;
}

void MainWindow::BuildMenu() {
    QMenuBar* bar = menuBar();
    // The menu bar is kept inside the window so that its height is part of the fixed size set in
    // onCreated.
    bar->setNativeMenuBar(false);

    ModeMenu = bar->addMenu(QStringLiteral("&Режим"));
    ModeMenu->setObjectName(QStringLiteral("N3"));
    SystemModeAction = ModeMenu->addAction(QStringLiteral("Система"));
    SystemModeAction->setObjectName(QStringLiteral("N4"));
    SystemModeAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F1));
    ControllerModeAction = ModeMenu->addAction(QStringLiteral("Велунор"));
    ControllerModeAction->setObjectName(QStringLiteral("VelunorModeMI"));
    ControllerModeAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F2));
    ObjectModeAction = ModeMenu->addAction(QStringLiteral("Объект"));
    ObjectModeAction->setObjectName(QStringLiteral("N6"));
    ObjectModeAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F3));
    // A radio group whose items never carry a mark: the actions stay uncheckable.
    modeGroup_ = new QActionGroup(this);
    for (QAction* item : {SystemModeAction, ControllerModeAction, ObjectModeAction})
        modeGroup_->addAction(item);
    connect(ControllerModeAction, &QAction::triggered, this,
            &MainWindow::onControllerModeTriggered);
    connect(ObjectModeAction, &QAction::triggered, this, &MainWindow::onObjectModeTriggered);

    ServiceMenu = bar->addMenu(QStringLiteral("&Сервис"));
    ServiceMenu->setObjectName(QStringLiteral("ServiceMI"));
    SettingsAction = ServiceMenu->addAction(QStringLiteral("Настройки"));
    SettingsAction->setObjectName(QStringLiteral("N7"));
    SettingsAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    connect(SettingsAction, &QAction::triggered, this, &MainWindow::onSettingsTriggered);
    ServiceMenu->addSeparator();
    PollingModeAction = ServiceMenu->addAction(QStringLiteral("Режим опроса приборов"));
    PollingModeAction->setObjectName(QStringLiteral("WorkMI"));
    ConfigurationModeAction =
        ServiceMenu->addAction(QStringLiteral("Режим конфигурирования приборов"));
    ConfigurationModeAction->setObjectName(QStringLiteral("ConfigMI"));
    // The group is exclusive and its items are checkable, so checking one work-mode item unchecks
    // the other.
    workGroup_ = new QActionGroup(this);
    workGroup_->setExclusive(true);
    for (QAction* item : {PollingModeAction, ConfigurationModeAction}) {
        item->setCheckable(true);
        workGroup_->addAction(item);
        // Both items go to the same slot, which always enters configuration mode.
        connect(item, &QAction::triggered, this, &MainWindow::onWorkModeTriggered);
    }
    // Each time the Service menu opens, the configuration item is disabled again.
    connect(ServiceMenu, &QMenu::aboutToShow, this, &MainWindow::onServiceMenuAboutToShow);

    InstallationMenu = bar->addMenu(QStringLiteral("&Установка"));
    InstallationMenu->setObjectName(QStringLiteral("InstallationMenu"));
    // Adds one Installation item with its object name and shortcut; an empty key sequence leaves
    // the item without a shortcut.
    const auto addInstallationItem = [this](const char* objectName, const QString& text,
                                            const QKeySequence& keys) {
        QAction* item = InstallationMenu->addAction(text);
        item->setObjectName(QString::fromLatin1(objectName));
        item->setShortcut(keys);
        return item;
    };
    ReadSiteAction =
        addInstallationItem("ReadSiteAction", QStringLiteral("Прочитать приборы в файл..."),
                            QKeySequence(Qt::CTRL | Qt::Key_B));
    CompareSiteAction =
        addInstallationItem("CompareSiteAction", QStringLiteral("Сравнить файл с приборами..."),
                            QKeySequence(Qt::CTRL | Qt::Key_D));
    WriteSiteAction =
        addInstallationItem("WriteSiteAction", QStringLiteral("Записать файл в приборы..."),
                            QKeySequence(Qt::CTRL | Qt::Key_R));
    CompareFilesAction =
        addInstallationItem("CompareFilesAction", QStringLiteral("Сравнить два файла..."), {});
    InstallationMenu->addSeparator();
    OpenSiteFileAction =
        addInstallationItem("OpenSiteFileAction", QStringLiteral("Открыть файл установки..."),
                            QKeySequence(Qt::CTRL | Qt::Key_O));
    SaveSiteFileAction =
        addInstallationItem("SaveSiteFileAction", QStringLiteral("Сохранить файл установки"),
                            QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    CloseSiteFileAction =
        addInstallationItem("CloseSiteFileAction", QStringLiteral("Закрыть файл установки"), {});
    connect(OpenSiteFileAction, &QAction::triggered, this, &MainWindow::onOpenSiteFileTriggered);
    connect(SaveSiteFileAction, &QAction::triggered, this, &MainWindow::onSaveSiteFileTriggered);
    connect(CloseSiteFileAction, &QAction::triggered, this, &MainWindow::onCloseSiteFileTriggered);
    // Save and Close have nothing to act on until a file is open; ShowSiteFileState enables and
    // disables them.
    SaveSiteFileAction->setEnabled(false);
    CloseSiteFileAction->setEnabled(false);

    HelpMenu = bar->addMenu(QStringLiteral("&?"));
    HelpMenu->setObjectName(QStringLiteral("N8"));
    HelpAction = HelpMenu->addAction(QStringLiteral("Помощь"));
    HelpAction->setObjectName(QStringLiteral("HelpMI"));
    HelpAction->setShortcut(QKeySequence(Qt::Key_F1));
    connect(HelpAction, &QAction::triggered, this, &MainWindow::onHelpTriggered);
    HelpMenu->addSeparator();
    AboutAction = HelpMenu->addAction(QStringLiteral("О программе"));
    AboutAction->setObjectName(QStringLiteral("N10"));
    connect(AboutAction, &QAction::triggered, this, &MainWindow::onAboutTriggered);
    HelpMenu->addSeparator();
    HelpMenu->setSeparatorsCollapsible(false); // the trailing separator is drawn

    // The menu keys work from every window of the program that is not blocked by a dialog, as
    // the operator expects after Ctrl+F2 has moved the focus to the controller panel.
    for (QAction* item : {SystemModeAction, ControllerModeAction, ObjectModeAction, SettingsAction,
                          HelpAction, ReadSiteAction, CompareSiteAction, WriteSiteAction,
                          OpenSiteFileAction, SaveSiteFileAction})
        item->setShortcutContext(Qt::ApplicationShortcut);
}

void MainWindow::ConnectSiteTransferItems() {
    siteItems_ = new SiteTransferItems(program_, *this);
}

void MainWindow::BuildToolBar() {
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("ClientArea"));
    client->setFixedSize(ClientWidth, ClientHeight);
    setCentralWidget(client);

    ToolBar = new QWidget(client);
    ToolBar->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar->setGeometry(0, 0, ClientWidth, ToolBarHeight);
    auto* row = new QHBoxLayout(ToolBar);
    row->setContentsMargins(2, 2, 2, 2);
    row->setSpacing(0);

    auto makeButton = [this](const char* name, const QString& hint, const QString& glyph) {
        auto* button = new QToolButton(ToolBar);
        button->setObjectName(QString::fromLatin1(name));
        button->setFixedSize(ButtonSide, ButtonSide);
        button->setAutoRaise(true);
        button->setIcon(QIcon(glyph));
        button->setIconSize(QSize(16, 16));
        button->setToolTip(hint);
        // Tool buttons take no focus, so clicking one leaves the focus where it was.
        button->setFocusPolicy(Qt::NoFocus);
        // Hints are set but not shown on this window.
        button->installEventFilter(this);
        return button;
    };
    ControllerModeButton = makeButton("RxSpeedButton3", QStringLiteral("Режим Велунор"),
                                      QStringLiteral(":/images/velunor.png"));
    SettingsButton = makeButton("RxSpeedButton1", QStringLiteral("Настройки системы"),
                                QStringLiteral(":/images/settings.png"));
    HelpButton =
        makeButton("RxSpeedButton2", QStringLiteral("Помощь"), QStringLiteral(":/images/help.png"));
    connect(ControllerModeButton, &QToolButton::clicked, this,
            &MainWindow::onControllerModeButtonClicked);
    connect(SettingsButton, &QToolButton::clicked, this, &MainWindow::onSettingsButtonClicked);
    connect(HelpButton, &QToolButton::clicked, this, &MainWindow::onHelpButtonClicked);

    InfoPanel = new QLabel(ToolBar);
    InfoPanel->setObjectName(QStringLiteral("InfoPanel"));
    QFont bold = InfoPanel->font();
    bold.setBold(true);
    InfoPanel->setFont(bold);
    InfoPanel->setStyleSheet(QStringLiteral("color: rgb(255, 0, 0);"));
    InfoPanel->setAlignment(Qt::AlignCenter);
    InfoPanel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    ClockLabel = new QLabel(ToolBar);
    ClockLabel->setObjectName(QStringLiteral("RxClock1"));
    ClockLabel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    ClockLabel->setFixedSize(ClockWidth, ButtonSide);
    ClockLabel->setAlignment(Qt::AlignCenter);

    row->addWidget(Divider(ToolBar));
    row->addWidget(ControllerModeButton);
    row->addWidget(Divider(ToolBar));
    row->addWidget(SettingsButton);
    row->addWidget(Divider(ToolBar));
    row->addWidget(HelpButton);
    row->addWidget(Divider(ToolBar));
    // With stretch 1, the info line takes all the width left after the dividers, the buttons and
    // the 72-pixel clock.
    row->addWidget(InfoPanel, 1);
    row->addWidget(ClockLabel);

    clockTimer_ = new QTimer(this);
    clockTimer_->setInterval(200);
    connect(clockTimer_, &QTimer::timeout, this, &MainWindow::TickClock);
    // A 200 ms interval keeps the shown second at most a fifth of a second late; the direct call
    // fills the label before the first tick.
    clockTimer_->start();
    TickClock();
}

void MainWindow::TickClock() {
    const QString now = QTime::currentTime().toString(QStringLiteral("hh:mm:ss"));
    // Only a change of second repaints the label, so about four ticks in five do nothing.
    if (ClockLabel->text() != now)
        ClockLabel->setText(now);
}

void MainWindow::onCreated() {
    setWindowTitle(velunor::AppTitle);
    // The menu bar lies inside a Qt window; the client area is what is below it.
    setFixedSize(ClientWidth, menuBar()->sizeHint().height() + ClientHeight);
    // The window is placed near the screen's top-left corner rather than centred.
    move(1, 2);
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Configuration mode is entered once, on the first show; a restore from the task bar
    // must not clear the working copies again.
    if (!shownOnce_ && !event->spontaneous()) {
        shownOnce_ = true;
        onShown();
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // The operator closing the window is asked about unsaved changes; a logout or kill is not
    // held up by a question.
    if (event->spontaneous() && SiteFileOpen() && program_.offlineSite->Modified() &&
        !CloseSiteFile()) {
        event->ignore();
        return;
    }
    event->accept();
    // Quitting is explicit because InitialiseApplication turned off quitting when the last window
    // closes, so other open windows do not keep the program running.
    QCoreApplication::quit();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    // Swallowing the event hides the hint. Only the tool buttons have this filter, installed in
    // BuildToolBar.
    if (event->type() == QEvent::ToolTip)
        return true;
    return QMainWindow::eventFilter(watched, event);
}

// Leaves only the configuration item in the Service menu, drawn bold as the menu's default.
// Triggering it runs onWorkModeTriggered once, at the first show.
void MainWindow::onShown() {
    PollingModeAction->setVisible(false);
    ConfigurationModeAction->setEnabled(true);
    ServiceMenu->setDefaultAction(ConfigurationModeAction);
    ConfigurationModeAction->trigger();
}

void MainWindow::onWorkModeTriggered() {
    ConfigurationModeAction->setChecked(true);
    InfoPanel->setText(QStringLiteral("Режим конфигурирования приборов !"));
    // Rows 1 to MaxDevice are blanked; row 0 is kept. The device panel is prepared only when it
    // exists.
    for (int n = 1; n <= velunor::MaxDevice; ++n)
        session_.DeviceStateTable[n] = velunor::BlankRecord;
    if (program_.devicePanel)
        program_.devicePanel->PrepareForConfiguration();
}

void MainWindow::onServiceMenuAboutToShow() {
    ConfigurationModeAction->setEnabled(false);
}

void MainWindow::onControllerModeTriggered() {
    // One polling thread for the run; a new one only after the earlier one ended on a port
    // failure (the operator has been told, and may have plugged the line back in). None while
    // the offline editor is open: the port stays closed.
    if (!session_.RunningEngine() && !SiteFileOpen())
        StartPollingThread();
    // An already visible panel keeps its place and focus. Only a hidden one is shown, raised and
    // given focus on the first device button.
    if (!program_.controllerPanel || program_.controllerPanel->isVisible())
        return;
    program_.controllerPanel->show();
    program_.controllerPanel->raise();
    program_.controllerPanel->activateWindow();
    if (FlatButton* first = program_.controllerPanel->DeviceButtons[1])
        first->setFocus();
}

void MainWindow::StartPollingThread() {
    // Any earlier engine is stopped and released first, so at most one polling thread exists.
    StopPollingThread();
    velunor::BusEngine* engine = session_.StartPolling();
    // A null engine from StartPolling leaves nothing to wire.
    if (!engine)
        return;
    // The error window receives the engine's link errors and save outcomes. The device panel
    // receives configuration changes and is given the same error window.
    engine->SetErrorSink(program_.errorWindow);
    engine->SetDevicePanel(program_.devicePanel);
    if (program_.devicePanel) {
        engine->SetConfigObserver(program_.devicePanel);
        program_.devicePanel->SetErrorWindow(program_.errorWindow);
        // A thread that has ended leaves no device panel behind that could still send.
        if (PollingThread* thread = PollingThreadObject())
            connect(thread, &QThread::finished, program_.devicePanel,
                    &DevicePanel::PollingThreadEnded);
    }
    // The site transfer items are told about the new thread only when the engine really is a
    // PollingThread.
    if (PollingThread* thread = PollingThreadObject(); thread && siteItems_)
        siteItems_->PollingStarted(*thread);
}

void MainWindow::StopPollingThread() {
    // Waits at most StopWaitMs for the thread. The session's engine is released whether or not it
    // was a PollingThread.
    if (PollingThread* thread = PollingThreadObject())
        thread->StopAndWait(StopWaitMs);
    session_.ReleaseEngine();
}

PollingThread* MainWindow::PollingThreadObject() const {
    // Null when there is no engine, or when the engine is of another BusEngine type.
    return dynamic_cast<PollingThread*>(session_.Engine());
}

void MainWindow::onControllerModeButtonClicked() {
    ControllerModeAction->trigger();
}

void MainWindow::onObjectModeTriggered() {
    // The chooser runs only while the controller panel is open, because the numbers come from its
    // lamps.
    if (!program_.controllerPanel || !program_.controllerPanel->isVisible() ||
        !program_.deviceChooser)
        return;
    QComboBox* numbers = program_.deviceChooser->NumberCombo;
    numbers->setEnabled(true);
    numbers->clear();
    // Only devices whose lamp is not in the absent state are listed, with the number as both text
    // and item data. With lamps 2 and 5 present, the list holds "2" and "5".
    for (int n = 1; n <= velunor::MaxDevice; ++n) {
        const StatusLamp* lamp = program_.controllerPanel->DeviceLamps[n];
        if (lamp && lamp->State != velunor::AbsentState)
            numbers->addItem(QString::number(n), n);
    }
    // With no device present, the list is emptied and disabled and the dialog is not opened.
    if (numbers->count() == 0) {
        numbers->setEditText(QString());
        numbers->setEnabled(false);
        return;
    }
    numbers->setCurrentIndex(0);
    if (program_.deviceChooser->exec() != QDialog::Accepted)
        return;
    // The number always comes from the selected list entry, never from typed text.
    const QVariant chosen = numbers->currentData();
    if (!chosen.isValid())
        return;
    // The device is opened by clicking the panel's button whose tag equals the number; if no child
    // button carries it, nothing happens.
    for (QObject* child : program_.controllerPanel->Panel->children()) {
        auto* button = qobject_cast<FlatButton*>(child);
        if (button && button->Tag() == chosen.toInt()) {
            button->Click();
            return;
        }
    }
}

void MainWindow::onSettingsTriggered() {
    if (!program_.settingsDialog)
        return;
    program_.settingsDialog->show();
    program_.settingsDialog->raise();
    program_.settingsDialog->activateWindow();
}

void MainWindow::onSettingsButtonClicked() {
    SettingsAction->trigger();
}

void MainWindow::onHelpButtonClicked() {
    HelpAction->trigger();
}

void MainWindow::onHelpTriggered() {
#ifdef Q_OS_WIN
    // On Windows the external help file is used when it exists and its viewer can be found.
    // Otherwise the program's own help window is shown; it is created on first use and kept for
    // the rest of the run.
    if (QFile::exists(velunor::HelpFileName) &&
        !QStandardPaths::findExecutable(QStringLiteral("winhlp32")).isEmpty()) {
        QProcess::startDetached(QStringLiteral("winhlp32"), {velunor::HelpFileName});
        return;
    }
#endif
    if (!helpWindow_)
        helpWindow_ = new HelpWindow;
    helpWindow_->ShowHelp();
}

void MainWindow::onAboutTriggered() {
    if (program_.aboutWindow)
        program_.aboutWindow->ShowAbout();
}

// The offline editor ---------------------------------------------------------------------------

bool MainWindow::SiteFileOpen() const {
    // The offline editor is open exactly when the owner holds a site.
    return program_.offlineSite != nullptr;
}

void MainWindow::onOpenSiteFileTriggered() {
    // The dialog opens in the folder of the last file tried; an empty path means the operator
    // cancelled.
    const QString path = chooseFile_(this, lastFolder_);
    if (!path.isEmpty())
        OpenSiteFile(path);
}

void MainWindow::onSaveSiteFileTriggered() {
    SaveSiteFile();
}

void MainWindow::onCloseSiteFileTriggered() {
    CloseSiteFile();
}

bool MainWindow::OpenSiteFile(const QString& path) {
    // The folder is remembered even when the file fails to open, so the next choice starts in the
    // same place.
    lastFolder_ = QFileInfo(path).absolutePath();
    QString error;
    // The new file is opened before the current one is let go. A file that fails to open leaves
    // the editor as it was, and refusing to let go of the current file drops the new one.
    std::unique_ptr<OfflineSite> site = OfflineSite::Open(path, session_, &error);
    if (!site) {
        if (program_.errorWindow)
            program_.errorWindow->ShowError(NotOpenedText.arg(error));
        return false;
    }
    // One file at a time; the port stays closed between the two.
    if (!LetGoOfSiteFile())
        return false;
    // Nothing may reach the port while the file is open.
    StopPollingThread();
    program_.offlineSite = std::move(site);
    OfflineSite* opened = program_.offlineSite.get();
    // Each change of the modified flag updates the title's asterisk and the Save and Close items.
    connect(opened, &OfflineSite::modifiedChanged, this, &MainWindow::ShowSiteFileState);

    velunor::StateTable& table = session_.DeviceStateTable;
    // Row 0 takes the controller record from the file; the device rows are blanked.
    table[0] = opened->Link().ControllerRecord();
    for (int n = 1; n <= velunor::MaxDevice; ++n)
        table[n] = velunor::BlankRecord;
    if (DevicePanel* panel = program_.devicePanel) {
        // The device panel edits the file's copy through this link and is notified of its changes.
        // LetGoOfSiteFile and DestroyWindows clear the link before the site is destroyed.
        panel->SetOfflineLink(&opened->Link());
        opened->Link().SetObserver(panel);
    }
    if (ControllerPanel* controller = program_.controllerPanel) {
        // The callback looks up the site and the device panel when it runs, not when it is made,
        // so a device click after the file is closed does nothing.
        controller->SetOffline(opened->FileName(), [this](uint8_t device) {
            if (program_.offlineSite && program_.devicePanel)
                program_.offlineSite->Link().OpenDevice(device, *program_.devicePanel);
        });
        // The lamps follow the file at once, not one tick later.
        for (StatusLamp* lamp : controller->DeviceLamps)
            if (lamp)
                lamp->onTick();
    }
    ShowSiteFileState();
    emit siteFileOpenChanged(true);
    // With a site open, this starts no polling thread; it only shows the controller panel if it is
    // hidden.
    onControllerModeTriggered();
    return true;
}

bool MainWindow::SaveSiteFile() {
    // Returns false when no file is open or the save fails; a failure is shown in the error window
    // with its reason.
    if (!SiteFileOpen())
        return false;
    QString error;
    if (program_.offlineSite->Save(&error))
        return true;
    if (program_.errorWindow)
        program_.errorWindow->ShowError(NotSavedText.arg(error));
    return false;
}

bool MainWindow::LetGoOfSiteFile() {
    if (!SiteFileOpen())
        return true;
    // An unmodified file is let go without a question.
    if (program_.offlineSite->Modified()) {
        switch (ask_(this, UnsavedQuestion.arg(program_.offlineSite->FileName()))) {
        case QMessageBox::Save:
            // A failed save keeps the file open and the changes unsaved, the same as Cancel.
            if (!SaveSiteFile())
                return false;
            break;
        case QMessageBox::Discard:
            break;
        default:
            return false;
        }
    }
    // The device panel's link points into the site, so it is cleared before the site is destroyed.
    if (program_.devicePanel)
        program_.devicePanel->SetOfflineLink(nullptr);
    program_.offlineSite.reset();
    return true;
}

bool MainWindow::CloseSiteFile() {
    if (!SiteFileOpen())
        return true;
    // A refusal leaves the file open and the state table untouched.
    if (!LetGoOfSiteFile())
        return false;
    // As when the program starts: no device is known until the controller reports.
    velunor::StateTable& table = session_.DeviceStateTable;
    table[0].assign(43, static_cast<char>(0xFF));
    for (int n = 1; n <= velunor::MaxDevice; ++n)
        table[n] = velunor::BlankRecord;
    if (ControllerPanel* controller = program_.controllerPanel) {
        controller->SetLive();
        for (StatusLamp* lamp : controller->DeviceLamps)
            if (lamp)
                lamp->onTick();
        // Monitoring goes on where it was left: the panel is live again.
        if (controller->isVisible())
            StartPollingThread();
    }
    ShowSiteFileState();
    emit siteFileOpenChanged(false);
    return true;
}

void MainWindow::ShowSiteFileState() {
    const bool open = SiteFileOpen();
    SaveSiteFileAction->setEnabled(open);
    CloseSiteFileAction->setEnabled(open);
    // A modified file gives AppTitle with an asterisk appended, " Конфигуратор версия 1.0b*"; an
    // unmodified file, or none, gives AppTitle alone.
    setWindowTitle(open && program_.offlineSite->Modified() ? velunor::AppTitle + QLatin1Char('*')
                                                            : velunor::AppTitle);
}
