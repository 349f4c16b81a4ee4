// The configurator ended by a signal (a logout, `kill`, Ctrl+C) ends as if its main window were
// closed: a normal exit, and the lock file of the port it held is gone, so the next program or
// user can open the port.
#include "support/SimProcess.h"
#include "support/Wait.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>

namespace {

using velunor::test::SimProcess;

// The lock file the port layer keeps for a port while it is open: /dev/pts/3 is LCK..pts_3.
QString LockFile(const QString& port) {
    QString name = port;
    name.remove(QRegularExpression(QStringLiteral("^/dev/")));
    return QStringLiteral("/var/lock/LCK..") + name.replace(QLatin1Char('/'), QLatin1Char('_'));
}

class Termination : public ::testing::TestWithParam<int> {};

TEST_P(Termination, EndsLikeClosingTheMainWindowAndLeavesNoLock) {
    SimProcess sim;
    ASSERT_TRUE(sim.Start(velunor::test::ScenarioFile(QStringLiteral("demo.json")),
                          {QStringLiteral("--no-pace")}));
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("settings.ini"));
    QFile file(ini);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[General]\nComPort=" + sim.Pty().toUtf8() + "\nEnableAudio=0\nPassword=\n");
    file.close();

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(VELUNOR_BINARY_DIR "/app/velunor-configurator"),
                  {QStringLiteral("--settings"), ini, QStringLiteral("--show"),
                   QStringLiteral("controller-panel")});
    ASSERT_TRUE(program.waitForStarted());
    // Polling: the port is open (and locked) once the simulator hears from it.
    ASSERT_TRUE(velunor::test::WaitFor([&] { return sim.LogSize() > 3; }, 60000));
    const bool locked = QFile::exists(LockFile(sim.Pty()));

    ::kill(static_cast<pid_t>(program.processId()), GetParam());
    ASSERT_TRUE(program.waitForFinished(60000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << program.readAllStandardError().data();
    EXPECT_EQ(program.exitCode(), 0);
    if (locked)
        EXPECT_FALSE(QFile::exists(LockFile(sim.Pty()))) << qPrintable(LockFile(sim.Pty()));
    else
        GTEST_SKIP() << "no lock file at " << qPrintable(LockFile(sim.Pty())) << " to watch";
}

INSTANTIATE_TEST_SUITE_P(Signals, Termination, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGTERM ? "SIGTERM" : "SIGINT");
                         });

} // namespace
