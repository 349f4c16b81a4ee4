#include "Application.h"

#include "Forms.h"
#include "TAboutForm.h"
#include "TChangePswdForm.h"
#include "TErrorForm.h"
#include "TInputNomerForm.h"
#include "TInputPswdForm.h"
#include "TMainForm.h"
#include "TSetForm.h"
#include "bus/qt/ThreadSeams.h"
#include "panels/TConfigDlg2Form.h"
#include "panels/TViewMainForm.h"
#include "panels/TViewPriborForm.h"

#include <QApplication>
#include <QFontDatabase>
#include <QScreen>
#include <QThread>
#include <QWindow>

TMainForm* MainForm = nullptr;
TAboutForm* AboutForm = nullptr;
TConfigDlg2Form* ConfigDlg2Form = nullptr;
TInputNomerForm* InputNomerForm = nullptr;
TSetForm* SetForm = nullptr;
TInputPswdForm* InputPswdForm = nullptr;
TErrorForm* ErrorForm = nullptr;
TViewMainForm* ViewMainForm = nullptr;
TChangePswdForm* ChangePswdForm = nullptr;
TViewPriborForm* ViewPriborForm = nullptr;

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

bool StartUp(IClock& clock) {
    MainForm = new TMainForm;
    AboutForm = new TAboutForm;
    ConfigDlg2Form = new TConfigDlg2Form;

    const uint32_t splashStart = clock.Tick();
    AboutForm->ShowSplash();
    PaintNow(AboutForm);

    InputNomerForm = new TInputNomerForm;
    SetForm = new TSetForm(MainForm->ComPort); // reads the stored settings
    InputPswdForm = new TInputPswdForm;
    ErrorForm = new TErrorForm;

    // One attempt; a failed gate ends the program silently, before the panels exist.
    if (!PasswordGatePassed(*InputPswdForm, SetForm->ProgramPassword))
        return false;

    ViewMainForm = new TViewMainForm;
    ViewMainForm->SetMainWindow(MainForm);
    ChangePswdForm = new TChangePswdForm;
    SetForm->SetChangePswdForm(ChangePswdForm);
    ViewPriborForm = new TViewPriborForm;
    ViewPriborForm->SetControllerPanel(ViewMainForm);
    ViewPriborForm->SetKeyDialog(ConfigDlg2Form);
    ViewMainForm->SetDevicePanel(ViewPriborForm);

    WaitSince(clock, splashStart, SplashMinimumMs);
    AboutForm->EndSplash();
    return true;
}

void DestroyForms() {
    // The polling thread hands work to these windows: it ends first.
    if (MainForm)
        MainForm->StopPollingThread();
    Destroy(ViewPriborForm);
    Destroy(ChangePswdForm);
    Destroy(ViewMainForm);
    Destroy(ErrorForm);
    Destroy(InputPswdForm);
    Destroy(SetForm);
    Destroy(InputNomerForm);
    Destroy(ConfigDlg2Form);
    Destroy(AboutForm);
    Destroy(MainForm);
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
