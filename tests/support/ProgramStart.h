#pragma once
// The program's windows as its start-up makes them, with a settings file of the test's own and
// a clock that never waits for the splash.
#include "app/Application.h"
#include "settings/SettingsStore.h"
#include "bus/Seams.h"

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

// Writes the settings into dir and runs the start-up; false when either fails.
inline bool StartProgram(const QTemporaryDir& dir,
                         const QByteArray& settings = NoPasswordSettings) {
    const QString ini = dir.filePath(QStringLiteral("settings.ini"));
    QFile file(ini);
    if (!file.open(QIODevice::WriteOnly) || file.write(settings) != settings.size())
        return false;
    file.close();
    SettingsStore::SetIniFile(ini);
    InstantClock clock;
    return StartUp(clock);
}

// Destroys the windows and forgets the settings file.
inline void EndProgram() {
    DestroyForms();
    SettingsStore::SetIniFile(QString());
}

} // namespace velunor::test
