// The offline editor end to end: a site read by velunor-cli from the simulator, edited in the
// program's own windows with no controller, saved, and written back by velunor-cli restore;
// and `velunor-configurator --open FILE`, which must leave the port alone.
#include "app/Application.h"
#include "app/MainWindow.h"
#include "controls/FlatButton.h"
#include "installation/InstallationFile.h"
#include "panels/ControllerPanel.h"
#include "panels/DevicePanel.h"
#include "panels/StatusLamp.h"
#include "support/ProgramStart.h"
#include "support/SimProcess.h"
#include "support/Wait.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using velunor::Bytes;
using velunor::test::FromHex;
using velunor::test::ScenarioFile;
using velunor::test::SimProcess;
using velunor::test::WaitFor;

const QString Cli = QStringLiteral(VELUNOR_BINARY_DIR "/cli/velunor-cli");
const QString Configurator = QStringLiteral(VELUNOR_BINARY_DIR "/app/velunor-configurator");

int RunCli(const QStringList& args, QString* out) {
    QProcess p;
    p.start(Cli, args);
    if (!p.waitForFinished(180000))
        return -1;
    *out = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

Bytes Memory(SimProcess& sim, int device) {
    return FromHex(sim.Dump(device).value("memory").toString());
}

// Frames the configurator wrote to the simulator from the given frame of its log on.
std::size_t PcFrames(const SimProcess& sim, std::size_t from = 0) {
    std::size_t n = 0;
    const auto log = sim.Log();
    for (std::size_t i = from; i < log.size(); ++i)
        n += log[i].fromPc ? 1 : 0;
    return n;
}

class OfflineEditTest : public ::testing::Test, public velunor::test::ProgramObjects {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(sim.Start(ScenarioFile(QStringLiteral("demo.json")), {"--no-pace"}));
        settings_ = dir_.filePath(QStringLiteral("settings.ini"));
        site_ = dir_.filePath(QStringLiteral("site.json"));
    }
    void TearDown() override { velunor::test::EndProgram(program); }

    // The file the tests edit. Making it is not what they check: on a loaded machine (the
    // sanitizer build beside other builds) a reply can miss its window, so it is tried again.
    void Backup() {
        QString out;
        int code = -1;
        for (int attempt = 0; attempt < 3 && code != 0; ++attempt)
            code = RunCli({"--port", sim.Pty(), "--settings", settings_, "--quiet", "backup",
                           "--devices", "1", "-o", site_},
                          &out);
        ASSERT_EQ(code, 0) << out.toStdString();
    }

    // One programming function of the device panel: chosen, its item picked, loops pressed,
    // saved, and the save's outcome let in.
    void Edit(QAction* function, int item, std::initializer_list<int> loops) {
        function->trigger();
        if (item >= 0)
            devicePanel->ItemCombo->setCurrentIndex(item);
        for (int loop : loops)
            devicePanel->LoopButtons[loop]->Click();
        devicePanel->SaveButton->Click();
        QTest::qWait(50);
    }

    QTemporaryDir dir_;
    SimProcess sim;
    QString settings_;
    QString site_;
};

TEST_F(OfflineEditTest, AnEditSavedOfflineIsWhatARestoreWrites) {
    ASSERT_TRUE(velunor::test::StartProgram(program, dir_));
    Backup();
    const Bytes before = Memory(sim, 1);
    ASSERT_EQ(before.size(), 256u);

    // Monitoring first, so that stopping it for the file can be seen.
    mainWindow->LineSettings.Port = sim.Pty().toStdString();
    devicePanel->SetMessageFunction([](QWidget*, QMessageBox::Icon, const QString&, const QString&,
                                       QMessageBox::StandardButtons) { return QMessageBox::Yes; });
    mainWindow->show();
    mainWindow->onControllerModeTriggered();
    ASSERT_TRUE(WaitFor([&] { return PcFrames(sim) > 0; }));

    ASSERT_TRUE(mainWindow->OpenSiteFile(site_));
    QTest::qWait(300); // frames already on their way are logged
    const std::size_t offlineFrom = sim.Log().size();

    controllerPanel->DeviceButtons[1]->Click();
    ASSERT_TRUE(devicePanel->isVisible());
    // Loop 8 (type 1) to type 0; section 3 on loops 3 and 4 (type 2), which section 1 gives
    // up; relay 3 on loop 6 (type 3) and loop 7 (type 1): the first loop's type decides, so
    // only loop 7 qualifies; relay time 5 s.
    Edit(devicePanel->LoopTypesAction, -1, {8});
    Edit(devicePanel->SectionLoopsAction, 2, {3, 4});
    Edit(devicePanel->RelayLoopsAction, 2, {6, 7});
    Edit(devicePanel->RelayTimeAction, 1, {});
    EXPECT_TRUE(mainWindow->windowTitle().endsWith(QLatin1Char('*')));
    mainWindow->SaveSiteFileAction->trigger();
    EXPECT_FALSE(mainWindow->windowTitle().endsWith(QLatin1Char('*')));
    EXPECT_EQ(PcFrames(sim, offlineFrom), 0u) << "the offline editor reached the port";

    // Closing brings monitoring back.
    const std::size_t liveFrom = sim.Log().size();
    ASSERT_TRUE(mainWindow->CloseSiteFile());
    EXPECT_TRUE(WaitFor([&] { return PcFrames(sim, liveFrom) > 0; }))
        << "monitoring did not resume";
    mainWindow->StopPollingThread();

    QString out;
    EXPECT_EQ(
        RunCli({"--port", sim.Pty(), "--settings", settings_, "--quiet", "restore", site_, "--yes"},
               &out),
        0)
        << out.toStdString();
    Bytes expected = before;
    expected[0x3E + 7] = 0x00;
    expected[0x70] = 0x03;
    expected[0x78] = 0x0C;
    expected.replace(0x90, 5, FromHex(QStringLiteral("03 40 00 00 00")));
    EXPECT_EQ(velunor::ToHex(Memory(sim, 1)), velunor::ToHex(expected));
    EXPECT_EQ(sim.Dump(1).value("relay_time").toInt(), 2); // 5 s
}

TEST_F(OfflineEditTest, OpenOnTheCommandLineLeavesThePortAlone) {
    Backup();
    QFile ini(settings_);
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[General]\nEnableAudio=0\nPassword=\nComPort=" + sim.Pty().toUtf8() + "\n");
    ini.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

    // Asked for the controller panel, the program polls at once; with --open it never does.
    const auto run = [&](const QStringList& extra, int waitMs) {
        const std::size_t from = sim.Log().size();
        QProcess p;
        p.setProcessEnvironment(env);
        QElapsedTimer clock;
        clock.start();
        p.start(Configurator,
                QStringList{"--settings", settings_, "--show", "controller-panel"} + extra);
        EXPECT_TRUE(p.waitForStarted(10000));
        if (waitMs > 0)
            QTest::qWait(waitMs);
        else
            EXPECT_TRUE(WaitFor([&] { return PcFrames(sim, from) > 0; }, 60000));
        const qint64 elapsed = clock.elapsed();
        EXPECT_EQ(p.state(), QProcess::Running) << "the program ended on its own";
        p.terminate();
        EXPECT_TRUE(p.waitForFinished(20000));
        return std::pair{PcFrames(sim, from), elapsed};
    };
    const auto [liveFrames, firstPollMs] = run({}, 0);
    ASSERT_GT(liveFrames, 0u);
    const std::size_t offlineFrames =
        run({"--open", site_}, static_cast<int>(std::max<qint64>(3000, 2 * firstPollMs))).first;
    EXPECT_EQ(offlineFrames, 0u);
}

} // namespace
