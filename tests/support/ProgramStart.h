#pragma once
// The program's windows as its start-up makes them, with a settings file of the test's own and
// a clock that never waits for the splash.
#include "app/Application.h"
#include "bus/Seams.h"
#include "bus/Session.h"
#include "settings/SettingsStore.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

namespace velunor::test {

// A tick that moves only when the start-up sleeps.
class InstantClock : public IClock {
public:
    uint32_t Tick() override { return now; }
    void Sleep(uint32_t ms) override { now += ms; }
    uint32_t now = 5000;
};

inline const QByteArray NoPasswordSettings = "[General]\nEnableAudio=1\nPassword=\n";

// Writes the settings into dir, has program keep its settings there and runs the start-up into
// program; false when either fails.
inline bool StartProgram(ProgramWindows& program, const QTemporaryDir& dir,
                         const QByteArray& settings = NoPasswordSettings) {
    const QString ini = dir.filePath(QStringLiteral("settings.ini"));
    QFile file(ini);
    if (!file.open(QIODevice::WriteOnly) || file.write(settings) != settings.size())
        return false;
    file.close();
    program.Settings.IniFile = ini;
    InstantClock clock;
    return StartUp(clock, program);
}

// Destroys the windows.
inline void EndProgram(ProgramWindows& program) {
    DestroyWindows(program);
}

// One fixture's program objects, under the names the program gives them.
struct ProgramObjects {
    ProgramWindows program;
    Session& session = program.Session;
    StateTable& DeviceStateTable = program.Session.DeviceStateTable;
    MainWindow*& mainWindow = program.mainWindow;
    AboutWindow*& aboutWindow = program.aboutWindow;
    KeyCodeDialog*& keyCodeDialog = program.keyCodeDialog;
    DeviceChooser*& deviceChooser = program.deviceChooser;
    SettingsDialog*& settingsDialog = program.settingsDialog;
    PasswordDialog*& passwordDialog = program.passwordDialog;
    ErrorWindow*& errorWindow = program.errorWindow;
    ControllerPanel*& controllerPanel = program.controllerPanel;
    ChangePasswordDialog*& changePasswordDialog = program.changePasswordDialog;
    DevicePanel*& devicePanel = program.devicePanel;
};

} // namespace velunor::test
