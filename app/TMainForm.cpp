/*
 * The program's main window: a fixed strip at the top-left of the screen with mode, service and
 * help menus, a tool bar whose buttons trigger the same menu actions, a red information line and a
 * clock. It sets the session's serial-line defaults, starts and stops the polling thread, and
 * wires that thread to the error window and the device panel. It also opens the other program
 * windows reached through program. On its first show it switches into device-configuration mode,
 * which clears the device state table.
 */
#include "TMainForm.h"

#include "Application.h"
#include "TAboutForm.h"
#include "TErrorForm.h"
#include "THelpForm.h"
#include "TInputNomerForm.h"
#include "TSetForm.h"
#include "bus/Session.h"
#include "bus/qt/ComPortList.h"
#include "bus/qt/TComPortThread.h"
#include "controls/TVexButton.h"
#include "panels/TVelunorLed.h"
#include "panels/TViewMainForm.h"
#include "panels/TViewPriborForm.h"

#include <QActionGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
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

constexpr int ClientWidth = 792;
constexpr int ClientHeight = 35;
constexpr int ToolBarHeight = 33;
constexpr int ButtonSide = 25;
constexpr int ClockWidth = 72;

// A sunken vertical line, 8 wide and 22 high, that separates groups on the tool bar.
QFrame* Divider(QWidget* parent) {
    auto* divider = new QFrame(parent);
    divider->setFrameShape(QFrame::VLine);
    divider->setFrameShadow(QFrame::Sunken);
    divider->setFixedSize(8, ButtonSide - 3);
    return divider;
}

} // namespace

TMainForm::TMainForm(velunor::ProgramWindows& program, QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                              Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                              Qt::WindowCloseButtonHint),
      ComPort(program.Session.ComPort), program_(program), session_(program.Session) {
    setObjectName(QStringLiteral("MainForm"));
    velunor::LoadShellResources();
    // Defaults for the shared line settings: 9600 baud, eight data bits, two stop bits, no parity,
    // and DTR and RTS held off.
    ComPort.Port = PreferredPortName;
    ComPort.BaudRate = velunor::br9600;
    ComPort.DataBits = velunor::dbEight;
    ComPort.StopBits = velunor::sbTwoStopBits;
    ComPort.Parity.Bits = velunor::prNone;
    ComPort.FlowControl = {};
    ComPort.FlowControl.ControlDTR = velunor::dtrDisable;
    ComPort.FlowControl.ControlRTS = velunor::rtsDisable;

    // FormCreate measures the menu bar, so the menus must exist before it runs.
    BuildMenu();
    BuildToolBar();
    FormCreate();
}

TMainForm::~TMainForm() {
    // The thread is stopped before the window's members go away. The help window has no parent, so
    // it is deleted here by hand.
    StopPollingThread();
    delete helpForm_;
}

void TMainForm::BuildMenu() {
    QMenuBar* bar = menuBar();
    // Kept inside the window, so its height counts in the size FormCreate fixes.
    bar->setNativeMenuBar(false);

    ModeMenu = bar->addMenu(QStringLiteral("&Режим"));
    ModeMenu->setObjectName(QStringLiteral("N3"));
    N4 = ModeMenu->addAction(QStringLiteral("Система"));
    N4->setObjectName(QStringLiteral("N4"));
    N4->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F1));
    VelunorModeMI = ModeMenu->addAction(QStringLiteral("Велунор"));
    VelunorModeMI->setObjectName(QStringLiteral("VelunorModeMI"));
    VelunorModeMI->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F2));
    N6 = ModeMenu->addAction(QStringLiteral("Объект"));
    N6->setObjectName(QStringLiteral("N6"));
    N6->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F3));
    // A radio group whose items never carry a mark: the actions stay uncheckable.
    modeGroup_ = new QActionGroup(this);
    for (QAction* item : {N4, VelunorModeMI, N6})
        modeGroup_->addAction(item);
    connect(VelunorModeMI, &QAction::triggered, this, &TMainForm::VelunorModeMIClick);
    connect(N6, &QAction::triggered, this, &TMainForm::N6Click);

    ServiceMI = bar->addMenu(QStringLiteral("&Сервис"));
    ServiceMI->setObjectName(QStringLiteral("ServiceMI"));
    N7 = ServiceMI->addAction(QStringLiteral("Настройки"));
    N7->setObjectName(QStringLiteral("N7"));
    N7->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    connect(N7, &QAction::triggered, this, &TMainForm::N7Click);
    ServiceMI->addSeparator();
    WorkMI = ServiceMI->addAction(QStringLiteral("Режим опроса приборов"));
    WorkMI->setObjectName(QStringLiteral("WorkMI"));
    ConfigMI = ServiceMI->addAction(QStringLiteral("Режим конфигурирования приборов"));
    ConfigMI->setObjectName(QStringLiteral("ConfigMI"));
    workGroup_ = new QActionGroup(this);
    workGroup_->setExclusive(true);
    // Both actions are checkable in one exclusive group and both go to WorkMIClick, so either one
    // enters configuration mode.
    for (QAction* item : {WorkMI, ConfigMI}) {
        item->setCheckable(true);
        workGroup_->addAction(item);
        connect(item, &QAction::triggered, this, &TMainForm::WorkMIClick);
    }
    connect(ServiceMI, &QMenu::aboutToShow, this, &TMainForm::ServiceMIClick);

    HelpMenu = bar->addMenu(QStringLiteral("&?"));
    HelpMenu->setObjectName(QStringLiteral("N8"));
    HelpMI = HelpMenu->addAction(QStringLiteral("Помощь"));
    HelpMI->setObjectName(QStringLiteral("HelpMI"));
    HelpMI->setShortcut(QKeySequence(Qt::Key_F1));
    connect(HelpMI, &QAction::triggered, this, &TMainForm::HelpMIClick);
    HelpMenu->addSeparator();
    N10 = HelpMenu->addAction(QStringLiteral("О программе"));
    N10->setObjectName(QStringLiteral("N10"));
    connect(N10, &QAction::triggered, this, &TMainForm::N10Click);
    HelpMenu->addSeparator();
    HelpMenu->setSeparatorsCollapsible(false); // the trailing separator is drawn

    // The menu keys work from every window of the program that is not blocked by a dialog, as
    // the operator expects after Ctrl+F2 has moved the focus to the controller panel.
    for (QAction* item : {N4, VelunorModeMI, N6, N7, HelpMI})
        item->setShortcutContext(Qt::ApplicationShortcut);
}

void TMainForm::BuildToolBar() {
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("ClientArea"));
    client->setFixedSize(ClientWidth, ClientHeight);
    setCentralWidget(client);

    ToolBar1 = new QWidget(client);
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setGeometry(0, 0, ClientWidth, ToolBarHeight);
    auto* row = new QHBoxLayout(ToolBar1);
    row->setContentsMargins(2, 2, 2, 2);
    row->setSpacing(0);

    // Each button is a flat 25×25 tool button with a 16×16 icon. It never takes the keyboard
    // focus, so the focus stays where the operator left it.
    auto makeButton = [this](const char* name, const QString& hint, const QString& glyph) {
        auto* button = new QToolButton(ToolBar1);
        button->setObjectName(QString::fromLatin1(name));
        button->setFixedSize(ButtonSide, ButtonSide);
        button->setAutoRaise(true);
        button->setIcon(QIcon(glyph));
        button->setIconSize(QSize(16, 16));
        button->setToolTip(hint);
        button->setFocusPolicy(Qt::NoFocus);
        // Hints are set but not shown on this window.
        button->installEventFilter(this);
        return button;
    };
    RxSpeedButton3 = makeButton("RxSpeedButton3", QStringLiteral("Режим Велунор"),
                                QStringLiteral(":/images/velunor.png"));
    RxSpeedButton1 = makeButton("RxSpeedButton1", QStringLiteral("Настройки системы"),
                                QStringLiteral(":/images/settings.png"));
    RxSpeedButton2 =
        makeButton("RxSpeedButton2", QStringLiteral("Помощь"), QStringLiteral(":/images/help.png"));
    connect(RxSpeedButton3, &QToolButton::clicked, this, &TMainForm::RxSpeedButton3Click);
    connect(RxSpeedButton1, &QToolButton::clicked, this, &TMainForm::RxSpeedButton1Click);
    connect(RxSpeedButton2, &QToolButton::clicked, this, &TMainForm::RxSpeedButton2Click);

    InfoPanel = new QLabel(ToolBar1);
    InfoPanel->setObjectName(QStringLiteral("InfoPanel"));
    QFont bold = InfoPanel->font();
    bold.setBold(true);
    InfoPanel->setFont(bold);
    InfoPanel->setStyleSheet(QStringLiteral("color: rgb(255, 0, 0);"));
    InfoPanel->setAlignment(Qt::AlignCenter);
    InfoPanel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    RxClock1 = new QLabel(ToolBar1);
    RxClock1->setObjectName(QStringLiteral("RxClock1"));
    RxClock1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    RxClock1->setFixedSize(ClockWidth, ButtonSide);
    RxClock1->setAlignment(Qt::AlignCenter);

    row->addWidget(Divider(ToolBar1));
    row->addWidget(RxSpeedButton3);
    row->addWidget(Divider(ToolBar1));
    row->addWidget(RxSpeedButton1);
    row->addWidget(Divider(ToolBar1));
    row->addWidget(RxSpeedButton2);
    row->addWidget(Divider(ToolBar1));
    // With stretch 1, the information text takes whatever width the dividers, the buttons and the
    // 72-pixel clock leave.
    row->addWidget(InfoPanel, 1);
    row->addWidget(RxClock1);

    clockTimer_ = new QTimer(this);
    // Polled every 200 ms, so the displayed second lags the real one by at most a fifth of a
    // second.
    clockTimer_->setInterval(200);
    connect(clockTimer_, &QTimer::timeout, this, &TMainForm::TickClock);
    clockTimer_->start();
    // Called once now so the clock is not blank until the first timeout.
    TickClock();
}

void TMainForm::TickClock() {
    const QString now = QTime::currentTime().toString(QStringLiteral("hh:mm:ss"));
    // The text is replaced only when the second changes, so most ticks cause no repaint.
    if (RxClock1->text() != now)
        RxClock1->setText(now);
}

void TMainForm::FormCreate() {
    setWindowTitle(velunor::AppTitle);
    // The menu bar lies inside a Qt window; the client area is what is below it.
    setFixedSize(ClientWidth, menuBar()->sizeHint().height() + ClientHeight);
    move(1, 2);
}

void TMainForm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Configuration mode is entered once, on the first show; a restore from the task bar
    // must not clear the working copies again.
    if (!shownOnce_ && !event->spontaneous()) {
        shownOnce_ = true;
        FormShow();
    }
}

void TMainForm::closeEvent(QCloseEvent* event) {
    // Closing this window ends the whole program, other windows included.
    event->accept();
    QCoreApplication::quit();
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    // Swallows tool-tip events of the tool-bar buttons it watches; every other event passes on.
    if (event->type() == QEvent::ToolTip)
        return true;
    return QMainWindow::eventFilter(watched, event);
}

void TMainForm::FormShow() {
    // WorkMI is hidden, so configuration mode is entered from here. trigger() emits the action's
    // triggered signal, which runs WorkMIClick.
    WorkMI->setVisible(false);
    ConfigMI->setEnabled(true);
    ServiceMI->setDefaultAction(ConfigMI);
    ConfigMI->trigger();
}

void TMainForm::WorkMIClick() {
    // Set explicitly so ConfigMI ends up checked, whichever action or path led here.
    ConfigMI->setChecked(true);
    InfoPanel->setText(QStringLiteral("Режим конфигурирования приборов !"));
    // Devices are numbered from 1 to MaxDevice, and every entry in that range is reset to the
    // blank record.
    for (int n = 1; n <= velunor::MaxDevice; ++n)
        session_.DeviceStateTable[n] = velunor::BlankRecord;
    if (program_.ViewPriborForm)
        program_.ViewPriborForm->PrepareForConfiguration();
}

void TMainForm::ServiceMIClick() {
    // Runs each time the Service menu opens. From then on the configuration item is greyed out and
    // cannot be chosen from the menu.
    ConfigMI->setEnabled(false);
}

void TMainForm::VelunorModeMIClick() {
    // One polling thread for the run; a new one only after the earlier one ended on a port
    // failure (the operator has been told, and may have plugged the line back in).
    if (!session_.PollingThread())
        StartPollingThread();
    // With no device window, or with one already shown, it is left as it is.
    if (!program_.ViewMainForm || program_.ViewMainForm->isVisible())
        return;
    program_.ViewMainForm->show();
    program_.ViewMainForm->raise();
    program_.ViewMainForm->activateWindow();
    // Button 1 belongs to the first device; it gets the focus when it exists.
    if (TVexButton* first = program_.ViewMainForm->DeviceButtons[1])
        first->setFocus();
}

void TMainForm::StartPollingThread() {
    // Any earlier engine is stopped and released first, so at most one polling thread runs.
    StopPollingThread();
    velunor::BusEngine* engine = session_.StartPolling();
    // StartPolling may return no engine; then nothing is wired and no thread runs.
    if (!engine)
        return;
    engine->SetErrorSink(program_.ErrorForm);
    engine->SetDevicePanel(program_.ViewPriborForm);
    // The finished connection is made only when the engine is a TComPortThread. The signal comes
    // from the polling thread, and Qt delivers it to the panel in the GUI thread.
    if (program_.ViewPriborForm) {
        engine->SetConfigObserver(program_.ViewPriborForm);
        program_.ViewPriborForm->SetErrorWindow(program_.ErrorForm);
        // A thread that has ended leaves no device panel behind that could still send.
        if (TComPortThread* thread = PollingThreadObject())
            connect(thread, &QThread::finished, program_.ViewPriborForm,
                    &TViewPriborForm::PollingThreadEnded);
    }
}

void TMainForm::StopPollingThread() {
    // Waits up to StopWaitMs, 3000 ms, for the thread to end; the engine is released afterwards
    // either way.
    if (TComPortThread* thread = PollingThreadObject())
        thread->StopAndWait(StopWaitMs);
    session_.ReleaseEngine();
}

TComPortThread* TMainForm::PollingThreadObject() const {
    // Null when there is no engine or when the engine is not a TComPortThread.
    return dynamic_cast<TComPortThread*>(session_.Engine());
}

void TMainForm::RxSpeedButton3Click() {
    // Tool-bar clicks trigger the menu action, so the button, the menu and Ctrl+F2 all take one
    // path.
    VelunorModeMI->trigger();
}

void TMainForm::N6Click() {
    // Acts only while the device window is shown and the number dialog exists.
    if (!program_.ViewMainForm || !program_.ViewMainForm->isVisible() || !program_.InputNomerForm)
        return;
    QComboBox* numbers = program_.InputNomerForm->NomerCB;
    numbers->setEnabled(true);
    numbers->clear();
    // Lists each device whose lamp is not absent, with its number as item data. Example: with
    // lamps 2 and 5 present, the entries are "2" and "5", and index 0 preselects device 2.
    for (int n = 1; n <= velunor::MaxDevice; ++n) {
        const TVelunorLed* lamp = program_.ViewMainForm->DeviceLamps[n];
        if (lamp && lamp->State != velunor::AbsentState)
            numbers->addItem(QString::number(n), n);
    }
    // With no device present, the list is emptied and disabled and the dialog is not shown. The
    // next call enables the list again before refilling it.
    if (numbers->count() == 0) {
        numbers->setEditText(QString());
        numbers->setEnabled(false);
        return;
    }
    numbers->setCurrentIndex(0);
    if (program_.InputNomerForm->exec() != QDialog::Accepted)
        return;
    // The number always comes from the selected list entry, never from typed text.
    const QVariant chosen = numbers->currentData();
    if (!chosen.isValid())
        return;
    // Presses the first button on the device panel whose tag equals the chosen number, as if the
    // operator had clicked it. With no such button, nothing happens.
    for (QObject* child : program_.ViewMainForm->Panel->children()) {
        auto* button = qobject_cast<TVexButton*>(child);
        if (button && button->Tag() == chosen.toInt()) {
            button->Click();
            return;
        }
    }
}

void TMainForm::N7Click() {
    if (!program_.SetForm)
        return;
    // The settings window is modeless; showing it again just brings it forward.
    program_.SetForm->show();
    program_.SetForm->raise();
    program_.SetForm->activateWindow();
}

void TMainForm::RxSpeedButton1Click() {
    N7->trigger();
}

void TMainForm::RxSpeedButton2Click() {
    HelpMI->trigger();
}

void TMainForm::HelpMIClick() {
#ifdef Q_OS_WIN
    // On Windows the external viewer opens the help file when both the file and the viewer are
    // found; otherwise the program's own help window is used.
    if (QFile::exists(velunor::HelpFileName) &&
        !QStandardPaths::findExecutable(QStringLiteral("winhlp32")).isEmpty()) {
        QProcess::startDetached(QStringLiteral("winhlp32"), {velunor::HelpFileName});
        return;
    }
#endif
    // Created once, without a parent, and reused; the destructor deletes it.
    if (!helpForm_)
        helpForm_ = new THelpForm;
    helpForm_->ShowHelp();
}

void TMainForm::N10Click() {
    // Does nothing when there is no about window.
    if (program_.AboutForm)
        program_.AboutForm->ShowAbout();
}
