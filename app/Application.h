#pragma once
// The start-up sequence and the program-wide values of the shell.
#include "bus/Seams.h"

#include <QString>

#include <cstdint>

class QWidget;

namespace velunor {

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

// Creates every window in order, shows the splash for at least SplashMinimumMs and runs the
// password gate. False when the gate failed: the program must end without showing anything.
bool StartUp(IClock& clock);

// Destroys the windows that exist, in reverse order of creation.
void DestroyForms();

// Registers the pictures and the help text of the shell (idempotent).
void LoadShellResources();

// Places a top-level window in the middle of its screen's available area.
void CentreOnDesktop(QWidget* window);

} // namespace velunor
