#include "Application.h"

#include "TAboutForm.h"
#include "TChangePswdForm.h"
#include "TErrorForm.h"
#include "TInputNomerForm.h"
#include "TInputPswdForm.h"
#include "TMainForm.h"
#include "TSetForm.h"
#include "bus/qt/TComPortThread.h"
#include "bus/qt/ThreadSeams.h"
#include "panels/TConfigDlg2Form.h"
#include "panels/TViewMainForm.h"
#include "panels/TViewPriborForm.h"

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

ProgramWindows::ProgramWindows() : Session(PollingThreadFactory()) {}

ProgramWindows::~ProgramWindows() {
    DestroyForms(*this);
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
    p.MainForm = new TMainForm(p);
    p.AboutForm = new TAboutForm;
    p.ConfigDlg2Form = new TConfigDlg2Form;

    const uint32_t splashStart = clock.Tick();
    p.AboutForm->ShowSplash();
    PaintNow(p.AboutForm);

    p.InputNomerForm = new TInputNomerForm;
    p.SetForm = new TSetForm(p.Session.ComPort); // reads the stored settings
    p.InputPswdForm = new TInputPswdForm;
    p.ErrorForm = new TErrorForm;

    // One attempt; a failed gate ends the program silently, before the panels exist.
    if (!PasswordGatePassed(*p.InputPswdForm, p.SetForm->ProgramPassword))
        return false;

    p.ViewMainForm = new TViewMainForm(p.Session);
    p.ViewMainForm->SetMainWindow(p.MainForm);
    p.ChangePswdForm = new TChangePswdForm;
    p.SetForm->SetChangePswdForm(p.ChangePswdForm);
    p.ViewPriborForm = new TViewPriborForm(p.Session);
    p.ViewPriborForm->SetControllerPanel(p.ViewMainForm);
    p.ViewPriborForm->SetKeyDialog(p.ConfigDlg2Form);
    p.ViewMainForm->SetDevicePanel(p.ViewPriborForm);

    WaitSince(clock, splashStart, SplashMinimumMs);
    p.AboutForm->EndSplash();
    return true;
}

void DestroyForms(ProgramWindows& program) {
    ProgramWindows& p = program;
    // The polling thread hands work to these windows: it ends first.
    if (p.MainForm)
        p.MainForm->StopPollingThread();
    p.Session.ReleaseEngine();
    Destroy(p.ViewPriborForm);
    Destroy(p.ChangePswdForm);
    Destroy(p.ViewMainForm);
    Destroy(p.ErrorForm);
    Destroy(p.InputPswdForm);
    Destroy(p.SetForm);
    Destroy(p.InputNomerForm);
    Destroy(p.ConfigDlg2Form);
    Destroy(p.AboutForm);
    Destroy(p.MainForm);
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
