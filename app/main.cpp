// velunor-configurator: creates the windows, shows the splash, asks for the program password
// when one is set, and runs the main window.
#include "AboutWindow.h"
#include "Application.h"
#include "ErrorWindow.h"
#include "MainWindow.h"
#include "QtTranslation.h"
#include "bus/qt/TerminationSignals.h"
#include "bus/qt/TraceLine.h"
#include "controls/FlatButton.h"
#include "panels/ControllerPanel.h"
#include "panels/DevicePanel.h"
#include "panels/StatusLamp.h"
#include "settings/SettingsStore.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <QTranslator>

#include <cstdio>

namespace {

// --show WINDOW: opens one more window once the program runs, for screenshots and demos.
void ShowOnRequest(const velunor::ProgramWindows& program, const QString& window) {
    MainWindow* const mainWindow = program.mainWindow;
    if (window == QLatin1String("about")) {
        mainWindow->onAboutTriggered();
    } else if (window == QLatin1String("error")) {
        program.errorWindow->ShowError(QStringLiteral("Отсутствует связь с Велунором !"));
    } else if (window == QLatin1String("help")) {
        mainWindow->onHelpTriggered();
    } else if (window == QLatin1String("controller-panel")) {
        mainWindow->onControllerModeTriggered();
    } else if (window == QLatin1String("device-panel")) {
        // The first device shown present, during "Назначение типов ШС". At once only where the
        // lamps already know (the offline editor); on the bus the thread opens it later.
        mainWindow->onControllerModeTriggered();
        for (int n = 1; n <= velunor::MaxDevice; ++n) {
            const StatusLamp* lamp = program.controllerPanel->DeviceLamps[n];
            if (lamp && lamp->State != velunor::AbsentState) {
                program.controllerPanel->DeviceButtons[n]->Click();
                break;
            }
        }
        if (program.devicePanel->isVisible())
            program.devicePanel->LoopTypesAction->trigger();
    } else if (window == QLatin1String("service-menu")) {
        QMenuBar* bar = mainWindow->menuBar();
        const QRect item = bar->actionGeometry(mainWindow->ServiceMenu->menuAction());
        mainWindow->ServiceMenu->popup(bar->mapToGlobal(item.bottomLeft()));
    }
}

void AddOptions(QCommandLineParser& parser) {
    parser.setApplicationDescription(
        QStringLiteral("Configurator of a Velunor 1 bus controller and its alarm devices."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption(QCommandLineOption(QStringLiteral("settings"),
                                        QStringLiteral("Keep the settings in this INI file."),
                                        QStringLiteral("FILE")));
    parser.addOption(QCommandLineOption(
        QStringLiteral("trace"), QStringLiteral("Write every read and write on the port to FILE."),
        QStringLiteral("FILE")));
    parser.addOption(QCommandLineOption(
        QStringLiteral("open"),
        QStringLiteral(
            "Start in the offline editor on this installation file (no port is opened)."),
        QStringLiteral("FILE")));
    QCommandLineOption show(QStringLiteral("show"), QString(), QStringLiteral("WINDOW"));
    show.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(show);
}

// --help and --version are answered before any window system is reached, so that they work
// on a machine without a display. True when the program is to end here.
bool AnsweredWithoutDisplay(int argc, char** argv) {
    QCoreApplication core(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(VELUNOR_VERSION));
    QCommandLineParser parser;
    AddOptions(parser);
    // Errors wait for the full parse: the window system's own options are not known here.
    parser.parse(QCoreApplication::arguments());
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return true;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        std::printf("%s %s\n", qPrintable(QCoreApplication::applicationName()), VELUNOR_VERSION);
        return true;
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    TerminationSignals termination; // before any thread exists
    if (AnsweredWithoutDisplay(argc, argv))
        return 0;

    QApplication app(argc, argv);
    termination.Watch();
    // Before any window: Qt's own buttons and dialogs speak the program's language.
    QTranslator qtTexts;
    velunor::LoadQtTranslation(qtTexts);
    velunor::InitialiseApplication();

    QCommandLineParser parser;
    AddOptions(parser);
    if (!parser.parse(QCoreApplication::arguments())) {
        std::fprintf(stderr, "%s\n", qPrintable(parser.errorText()));
        return 2;
    }
    SettingsLocation settings;
    if (parser.isSet(QStringLiteral("settings")))
        settings.IniFile = parser.value(QStringLiteral("settings"));
    TraceFile trace; // outlives the program's objects and so every polling thread
    QString traceError;
    if (parser.isSet(QStringLiteral("trace")) &&
        !trace.Open(parser.value(QStringLiteral("trace")), &traceError)) {
        std::fprintf(stderr, "%s\n", qPrintable(traceError));
        return 2;
    }
    const QString extra = parser.value(QStringLiteral("show"));
    const QString siteFile = parser.value(QStringLiteral("open"));

    if (extra == QLatin1String("splash")) {
        // The splash alone, held open.
        AboutWindow splash;
        splash.ShowSplash();
        QObject::connect(&app, &QApplication::lastWindowClosed, &app, &QApplication::quit);
        QObject::connect(&termination, &TerminationSignals::received, &app, &QApplication::quit);
        return app.exec();
    }

    velunor::ProgramWindows program;
    program.Settings = settings;
    program.Trace = trace.IsOpen() ? &trace : nullptr;
    // A logout or `kill` closes the main window as the operator would, with all that follows;
    // before the main window is up (the password question) the program just ends.
    QObject::connect(&termination, &TerminationSignals::received, &app, [&program] {
        if (program.mainWindow && program.mainWindow->isVisible())
            program.mainWindow->close();
        else
            QCoreApplication::quit();
    });
    if (!velunor::StartUp(velunor::SystemClock(), program)) {
        velunor::DestroyWindows(program);
        return 0;
    }
    program.mainWindow->show();
    if (!siteFile.isEmpty())
        QTimer::singleShot(0, [&program, siteFile] { program.mainWindow->OpenSiteFile(siteFile); });
    if (!extra.isEmpty())
        QTimer::singleShot(0, [&program, extra] { ShowOnRequest(program, extra); });
    const int result = app.exec();
    velunor::DestroyWindows(program);
    return result;
}
