// velunor-configurator: creates the windows, shows the splash, asks for the program password
// when one is set, and runs the main window.
#include "Application.h"
#include "Forms.h"
#include "SettingsStore.h"
#include "TAboutForm.h"
#include "TErrorForm.h"
#include "TMainForm.h"
#include "bus/qt/TraceLine.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>

#include <cstdio>

namespace {

// --show WINDOW: opens one more window once the program runs, for screenshots and demos.
void ShowOnRequest(const QString& window) {
    if (window == QLatin1String("about")) {
        MainForm->N10Click();
    } else if (window == QLatin1String("error")) {
        ErrorForm->ShowError(QStringLiteral("Отсутствует связь с Велунором !"));
    } else if (window == QLatin1String("help")) {
        MainForm->HelpMIClick();
    } else if (window == QLatin1String("controller-panel")) {
        MainForm->VelunorModeMIClick();
    } else if (window == QLatin1String("service-menu")) {
        QMenuBar* bar = MainForm->menuBar();
        const QRect item = bar->actionGeometry(MainForm->ServiceMI->menuAction());
        MainForm->ServiceMI->popup(bar->mapToGlobal(item.bottomLeft()));
    }
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    velunor::InitialiseApplication();

    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption settings(QStringLiteral("settings"),
                                      QStringLiteral("Keep the settings in this INI file."),
                                      QStringLiteral("FILE"));
    QCommandLineOption show(QStringLiteral("show"), QString(), QStringLiteral("WINDOW"));
    show.setFlags(QCommandLineOption::HiddenFromHelp);
    const QCommandLineOption trace(
        QStringLiteral("trace"), QStringLiteral("Write every read and write on the port to FILE."),
        QStringLiteral("FILE"));
    parser.addOption(settings);
    parser.addOption(trace);
    parser.addOption(show);
    if (!parser.parse(QCoreApplication::arguments())) {
        std::fprintf(stderr, "%s\n", qPrintable(parser.errorText()));
        return 2;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        parser.showHelp(0);
    }
    if (parser.isSet(settings))
        SettingsStore::SetIniFile(parser.value(settings));
    QString traceError;
    if (parser.isSet(trace) && !TraceFile::OpenProcessTrace(parser.value(trace), &traceError)) {
        std::fprintf(stderr, "%s\n", qPrintable(traceError));
        return 2;
    }

    const QString extra = parser.value(show);
    if (extra == QLatin1String("splash")) {
        // The splash alone, held open.
        TAboutForm splash;
        splash.ShowSplash();
        QObject::connect(&app, &QApplication::lastWindowClosed, &app, &QApplication::quit);
        return app.exec();
    }

    if (!velunor::StartUp(velunor::SystemClock())) {
        velunor::DestroyForms();
        return 0;
    }
    MainForm->show();
    if (!extra.isEmpty())
        QTimer::singleShot(0, [extra] { ShowOnRequest(extra); });
    const int result = app.exec();
    velunor::DestroyForms();
    return result;
}
