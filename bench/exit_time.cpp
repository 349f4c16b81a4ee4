// Exit time under a message flood: the program is started as its main routine starts it, polls
// a simulator that answers every request (acknowledgements included) with an event message, and
// has its main window closed; measured is the time from the close to the process being gone.
//
//   bench_exit [RUNS] [FLOOD_SECONDS]      (defaults: 5 runs, 3 s of flood before the close)
//
// The bench runs itself as the program's child process (--child PTY MS): the windows, the
// polling thread and the end of the main routine are the program's own.
#include "app/Application.h"
#include "app/MainWindow.h"
#include "bus/Commands.h"
#include "settings/SettingsStore.h"
#include "support/ProgramStart.h"
#include "support/SimProcess.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr qint64 ExitLimitMs = 1000;

// The program's main routine with the port set to pty, its main window closed after ms.
int Child(int argc, char** argv, const QString& pty, int ms) {
    QApplication app(argc, argv);
    velunor::InitialiseApplication();
    QTemporaryDir dir;
    velunor::ProgramWindows program;
    MainWindow*& mainWindow = program.mainWindow;
    if (!velunor::test::StartProgram(program, dir,
                                     "[General]\nComPort=COM2\nEnableAudio=0\nPassword=\n"))
        return 2;
    mainWindow->show();
    mainWindow->LineSettings.Port = pty.toStdString();
    mainWindow->onControllerModeTriggered(); // Ctrl+F2: the controller panel and the polling thread
    QTimer::singleShot(ms, [mainWindow] {
        std::printf("closing\n");
        std::fflush(stdout);
        mainWindow->close();
    });
    const int result = app.exec();
    velunor::DestroyWindows(program);
    return result;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && QByteArray(argv[1]) == "--child")
        return Child(argc, argv, QString::fromLocal8Bit(argv[2]), atoi(argv[3]));

    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const int floodMs = (argc > 2 ? std::max(1, atoi(argv[2])) : 3) * 1000;

    std::vector<qint64> exits;
    bool allFlooded = true;
    for (int run = 1; run <= runs; ++run) {
        velunor::test::SimProcess sim;
        if (!sim.Start(velunor::test::ScenarioFile(QStringLiteral("demo.json")))) {
            std::fprintf(stderr, "simulator did not start: %s\n", qPrintable(sim.ErrorString()));
            return 2;
        }
        if (sim.Control(QStringLiteral("fault flood on")) != QLatin1String("ok")) {
            std::fprintf(stderr, "the simulator refused the flood fault\n");
            return 2;
        }
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList env = QProcess::systemEnvironment();
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            env << QStringLiteral("QT_QPA_PLATFORM=offscreen");
        child.setEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--child"), sim.Pty(), QString::number(floodMs)});
        QElapsedTimer sinceClose;
        while (child.state() != QProcess::NotRunning) {
            child.waitForReadyRead(20);
            if (!sinceClose.isValid() && child.readAll().contains("closing"))
                sinceClose.start();
        }
        if (!sinceClose.isValid()) {
            std::fprintf(stderr, "run %d: the program ended before its window was closed (%d)\n",
                         run, child.exitCode());
            return 2;
        }
        const qint64 ms = sinceClose.elapsed();
        // The flood was on: events answered acknowledgements while the window closed.
        const std::size_t events = sim.Sent(velunor::cmd::Acknowledge).size();
        allFlooded = allFlooded && events > 10;
        std::printf("run %d: exit %lld ms after the close; %zu acknowledgements during the "
                    "flood; exit status %d\n",
                    run, static_cast<long long>(ms), events, child.exitCode());
        exits.push_back(ms);
    }
    std::sort(exits.begin(), exits.end());
    const qint64 median = exits[exits.size() / 2];
    const qint64 worst = exits.back();
    std::printf("exit after closing the main window: median %lld ms, max %lld ms (limit %lld ms)\n",
                static_cast<long long>(median), static_cast<long long>(worst),
                static_cast<long long>(ExitLimitMs));
    const bool ok = allFlooded && worst < ExitLimitMs;
    std::printf("verdict: %s\n", ok ? "ok" : "OUT OF BOUNDS");
    return ok ? 0 : 1;
}
