#pragma once
// The start-up sequence, the program's objects and the fixed values of the shell.
#include "bus/Seams.h"
#include "bus/Session.h"
#include "settings/SettingsStore.h"

#include <QString>

#include <cstdint>
#include <memory>

class QWidget;
class MainWindow;
class AboutWindow;
class KeyCodeDialog;
class DeviceChooser;
class SettingsDialog;
class PasswordDialog;
class ErrorWindow;
class ControllerPanel;
class ChangePasswordDialog;
class DevicePanel;
class OfflineSite;
class TraceFile;

namespace velunor {

// The program's objects: its session and its windows, one instance each. StartUp creates the
// windows in a fixed order, hidden until something shows them; DestroyWindows (or the destructor)
// ends the polling thread and destroys them in reverse order. Windows that talk to others made
// after them reach them through this owner, which outlives every window.
struct ProgramWindows {
    ProgramWindows();
    ~ProgramWindows();
    ProgramWindows(const ProgramWindows&) = delete;
    ProgramWindows& operator=(const ProgramWindows&) = delete;

    // Where the settings are kept and the protocol trace (null: none), as the command line
    // chose them; set before StartUp. The trace is the start-up's and outlives these objects.
    SettingsLocation Settings;
    TraceFile* Trace = nullptr;

    velunor::Session Session;
    MainWindow* mainWindow = nullptr;
    AboutWindow* aboutWindow = nullptr;
    KeyCodeDialog* keyCodeDialog = nullptr;
    DeviceChooser* deviceChooser = nullptr;
    SettingsDialog* settingsDialog = nullptr;
    PasswordDialog* passwordDialog = nullptr;
    ErrorWindow* errorWindow = nullptr;
    ControllerPanel* controllerPanel = nullptr;
    ChangePasswordDialog* changePasswordDialog = nullptr;
    DevicePanel* devicePanel = nullptr;
    // The installation file open in the offline editor; none while the bus is live.
    std::unique_ptr<OfflineSite> offlineSite;
};

// Also the main window's caption; the leading blank belongs to it.
inline const QString AppTitle = QStringLiteral(" Конфигуратор версия 1.0b");
inline const QString HelpFileName = QStringLiteral("Doduz.hlp");
constexpr uint32_t SplashMinimumMs = 2000;

// The system's 32-bit millisecond tick (it wraps after about 49 days) and a plain sleep.
IClock& SystemClock();

// Returns once at least ms milliseconds have passed since start on clock's wrapping tick.
// Processes no window messages.
void WaitSince(IClock& clock, uint32_t start, uint32_t ms);

// Title, font and quit rule of the application; call once the QApplication exists.
void InitialiseApplication();

// Creates every window of program in order, shows the splash for at least SplashMinimumMs and
// runs the password gate. False when the gate failed: the program must end without showing
// anything.
bool StartUp(IClock& clock, ProgramWindows& program);

// Ends the polling thread and destroys the windows that exist, in reverse order of creation.
void DestroyWindows(ProgramWindows& program);

// Registers the pictures and the help text of the shell (idempotent).
void LoadShellResources();

// Places a top-level window in the middle of its screen's available area.
void CentreOnDesktop(QWidget* window);

} // namespace velunor
