#include "Application.h"

#include "AboutWindow.h"
#include "ChangePasswordDialog.h"
#include "DeviceChooser.h"
#include "ErrorWindow.h"
#include "MainWindow.h"
#include "OfflineSite.h"
#include "PasswordDialog.h"
#include "SettingsDialog.h"
#include "bus/qt/PollingThread.h"
#include "bus/qt/ThreadSeams.h"
#include "panels/ControllerPanel.h"
#include "panels/DevicePanel.h"
#include "panels/KeyCodeDialog.h"

#include <QApplication>
#include <QFontDatabase>
#include <QScreen>
#include <QThread>
#include <QWindow>

// Outside any namespace, as the resource macro requires; the static library's resource object
// is only linked when something refers to it.
static void InitShellResources() {
    Q_INIT_RESOURCE(resources);
}

namespace velunor {

namespace {

// A new window is mapped and exposed asynchronously; without this the splash would stay blank
// through the wait, which processes no messages.
void PaintNow(QWidget* window) {
    for (int i = 0; i < 100; ++i) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        if (window->windowHandle() && window->windowHandle()->isExposed())
            break;
        QThread::msleep(5);
    }
    window->repaint();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

template <typename T> void Destroy(T*& form) {
    static_assert(sizeof(T) > 0, "needs the complete window class");
    delete form;
    form = nullptr;
}

} // namespace

// The trace is looked up when a thread is made: the start-up sets it after construction.
ProgramWindows::ProgramWindows()
    : Session([this](velunor::Session& session) -> std::unique_ptr<BusEngine> {
          return std::make_unique<PollingThread>(session, Trace);
      }) {}

ProgramWindows::~ProgramWindows() {
    DestroyWindows(*this);
}

IClock& SystemClock() {
    static ::SystemClock clock;
    return clock;
}

void LoadShellResources() {
    static const bool loaded = (InitShellResources(), true);
    (void)loaded;
}

void WaitSince(IClock& clock, uint32_t start, uint32_t ms) {
    for (;;) {
        // Unsigned subtraction stays right across the wrap of the tick.
        const uint32_t elapsed = clock.Tick() - start;
        if (elapsed >= ms)
            return;
        clock.Sleep(std::min<uint32_t>(ms - elapsed, 10));
    }
}

void InitialiseApplication() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSize(8);
    QApplication::setFont(font);
    // Closing the main window ends the program even while other windows are open.
    QApplication::setQuitOnLastWindowClosed(false);
}

bool StartUp(IClock& clock, ProgramWindows& program) {
    ProgramWindows& p = program;
    p.mainWindow = new MainWindow(p);
    p.aboutWindow = new AboutWindow;
    p.keyCodeDialog = new KeyCodeDialog;

    const uint32_t splashStart = clock.Tick();
    p.aboutWindow->ShowSplash();
    PaintNow(p.aboutWindow);

    p.deviceChooser = new DeviceChooser;
    p.settingsDialog =
        new SettingsDialog(p.Session.LineSettings, p.Settings); // reads the stored settings
    p.passwordDialog = new PasswordDialog;
    p.errorWindow = new ErrorWindow;

    // One attempt; a failed gate ends the program silently, before the panels exist.
    if (!PasswordGatePassed(*p.passwordDialog, p.settingsDialog->ProgramPassword))
        return false;

    p.controllerPanel = new ControllerPanel(p.Session);
    p.controllerPanel->SetMainWindow(p.mainWindow);
    p.changePasswordDialog = new ChangePasswordDialog;
    p.settingsDialog->SetChangeDialog(p.changePasswordDialog);
    p.devicePanel = new DevicePanel(p.Session);
    p.devicePanel->SetControllerPanel(p.controllerPanel);
    p.devicePanel->SetKeyDialog(p.keyCodeDialog);
    p.controllerPanel->SetDevicePanel(p.devicePanel);

    WaitSince(clock, splashStart, SplashMinimumMs);
    p.aboutWindow->EndSplash();
    return true;
}

void DestroyWindows(ProgramWindows& program) {
    ProgramWindows& p = program;
    // The polling thread hands work to these windows: it ends first.
    if (p.mainWindow)
        p.mainWindow->StopPollingThread();
    p.Session.ReleaseEngine();
    // The device panel edits the file's copy through the site: it lets go first.
    if (p.devicePanel && p.devicePanel->Offline())
        p.devicePanel->SetOfflineLink(nullptr);
    p.offlineSite.reset();
    Destroy(p.devicePanel);
    Destroy(p.changePasswordDialog);
    Destroy(p.controllerPanel);
    Destroy(p.errorWindow);
    Destroy(p.passwordDialog);
    Destroy(p.settingsDialog);
    Destroy(p.deviceChooser);
    Destroy(p.keyCodeDialog);
    Destroy(p.aboutWindow);
    Destroy(p.mainWindow);
}

void CentreOnDesktop(QWidget* window) {
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}

} // namespace velunor
