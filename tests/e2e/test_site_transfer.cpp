// Whole sites read, compared and written from the configurator's menu "&Установка", driven by
// its keys and its dialogs' titles, against the simulator playing the demo installation over a
// real pseudo-terminal. The witnesses: the files, the simulated devices' memory, the frame log
// and velunor-cli run on the same line.
//
// VELUNOR_SHOT_DIR=DIR leaves pictures of the installation windows in DIR.
#include "ConfigurationFixture.h"
#include "app/SiteCompareWindow.h"
#include "app/SiteReadWindow.h"
#include "app/SiteTransferItems.h"
#include "app/SiteWriteWindow.h"
#include "installation/InstallationFile.h"

#include "app/ErrorWindow.h"

#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QToolBar>

using namespace velunor::test;

namespace {

const QString Cli = QStringLiteral(VELUNOR_BINARY_DIR "/cli/velunor-cli");

// Answers the next file dialog with this title with path, as soon as it shows.
void AnswerFileDialog(const QString& title, const QString& path) {
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, title, path] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            if (dialog && dialog->isVisible() && dialog->windowTitle() == title) {
                timer->stop();
                timer->deleteLater();
                // Typed into the name field, as the operator does: the field is what counts.
                dialog->selectFile(path);
                if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                    name->setText(path);
                // accept() is what the dialog's own button calls.
                QMetaObject::invokeMethod(dialog, "accept");
                return;
            }
        }
    });
    timer->start(20);
}

QJsonArray DevicesOf(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object().value("devices").toArray();
}

int RunCli(const QStringList& args, QString* out = nullptr) {
    QProcess p;
    p.start(Cli, args);
    if (!p.waitForFinished(180000))
        return -1;
    if (out)
        *out = QString::fromUtf8(p.readAllStandardOutput());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

class SiteTransferTest : public ConfigurationTest {
protected:
    SiteTransferItems& Items() { return *mainWindow->SiteItems(); }

    // Ctrl+B into path, answered in the save dialog; returns once the read has started.
    void ReadSite(const QString& path) {
        ASSERT_TRUE(WaitLong([&] { return mainWindow->ReadSiteAction->isEnabled(); }));
        StatusLamp* lamp = controllerPanel->DeviceLamps[1];
        ASSERT_TRUE(WaitLong([&] {
            lamp->onTick();
            return lamp->State != velunor::AbsentState;
        })) << "the controller never reported";
        AnswerFileDialog(SiteTransferItems::SaveTitle, path);
        PressCtrl(Qt::Key_B);
        ASSERT_TRUE(Items().ReadWindow()->isVisible());
        EXPECT_EQ(Items().ReadWindow()->windowTitle(), "Чтение установки");
    }
    // A key of the menu as the operator presses it, with the main window active.
    void PressCtrl(Qt::Key key) {
        mainWindow->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(mainWindow));
        QTest::keyClick(mainWindow, key, Qt::ControlModifier);
    }
    void AwaitEnd(SiteJobWindow* window) {
        ASSERT_TRUE(WaitLong([&] { return !window->Busy(); })) << "the job never ended";
    }
    // Poll frames the program wrote from frame `from` of the log on.
    std::size_t PollsSince(std::size_t from) const {
        return sim_.Sent(velunor::cmd::Poll, from).size();
    }
    // What the panels showed while the transfer had the line.
    void WatchPause() {
        QObject::connect(&Items().ReadWindow()->Job(), &SiteLineJob::RunningChanged,
                         [this](bool running) {
                             if (running) {
                                 pausedShown_ = controllerPanel->PausedLabel->isVisible();
                                 devicePanelRested_ = !devicePanel->ToolBar->isEnabled();
                             }
                         });
    }
    // The window alone, as it draws itself.
    void ShootWindow(QWidget* window, const QString& name) {
        const QString dir = qEnvironmentVariable("VELUNOR_SHOT_DIR");
        if (dir.isEmpty())
            return;
        Settle(200);
        window->grab().save(QDir(dir).filePath(name + ".png"));
    }
    bool pausedShown_ = false;
    bool devicePanelRested_ = false;
};

// The configurator's read holds the same devices as velunor-cli's of the same site; monitoring
// pauses for it and takes up its rhythm again afterwards.
TEST_F(SiteTransferTest, ReadMatchesTheCliBackupAndPollingResumes) {
    Start();
    Open(2);
    WatchPause();
    const QString mine = dir_.filePath("mine.json");
    ReadSite(mine);
    AwaitEnd(Items().ReadWindow());
    EXPECT_TRUE(pausedShown_);
    EXPECT_TRUE(devicePanelRested_);
    EXPECT_FALSE(controllerPanel->PausedLabel->isVisible());
    EXPECT_TRUE(devicePanel->ToolBar->isEnabled());
    ShootWindow(Items().ReadWindow(), "site-read");
    EXPECT_EQ(Items().ReadWindow()->Report->toPlainText().split('\n').value(0),
              "Прочитано приборов: 5. Нет на линии: 24. Не отвечают: 0. "
              "Других типов (пропущены): 1.");

    const std::size_t after = sim_.Log().size();
    EXPECT_TRUE(WaitLong([&] { return PollsSince(after) >= 3; })) << "polling did not resume";
    // The pause is no loss of contact.
    EXPECT_FALSE(errorWindow->isVisible()) << errorWindow->ErrorLabel->text().toStdString();

    // The line has one opener at a time: the tool gets it once the program has let go.
    mainWindow->StopPollingThread();
    EXPECT_TRUE(WaitLong([&] { return !mainWindow->ReadSiteAction->isEnabled(); }));
    const QString theirs = dir_.filePath("theirs.json");
    // 1: device 9, of another type, is left out (and said so).
    ASSERT_EQ(RunCli({"--port", sim_.Pty(), "--quiet", "backup", "-o", theirs}), 1);
    const QJsonArray devices = DevicesOf(mine);
    EXPECT_EQ(devices.size(), 5);
    EXPECT_EQ(devices, DevicesOf(theirs));
}

// An edited file written back: the device's memory holds exactly the file's bytes, only the
// ranges that differ went on the line, and a dated copy of what it held is beside the file.
TEST_F(SiteTransferTest, WriteOfAnEditedFileSetsTheDeviceMemoryExactly) {
    Start();
    const QString site = dir_.filePath("site.json");
    ReadSite(site);
    AwaitEnd(Items().ReadWindow());
    Items().ReadWindow()->hide();

    QString error;
    auto file = LoadInstallation(site, &error);
    ASSERT_TRUE(file) << error.toStdString();
    InstalledDevice* two = nullptr;
    for (InstalledDevice& d : file->Devices)
        if (d.Number == 2)
            two = &d;
    ASSERT_NE(two, nullptr);
    two->Config.LoopTypes[6] = uint8_t((two->Config.LoopTypes[6] + 1) % 4);
    two->Config.Relays[2] = {1, 0x00000A05};
    const QString edited = dir_.filePath("edited.json");
    ASSERT_TRUE(SaveInstallation(edited, *file, &error)) << error.toStdString();
    const Bytes device1Before = Memory(1, 0, 256);
    if (!qEnvironmentVariable("VELUNOR_SHOT_DIR").isEmpty()) {
        AnswerFileDialog(SiteTransferItems::OpenTitle, edited);
        PressCtrl(Qt::Key_D);
        AwaitEnd(Items().CompareWindow());
        ShootWindow(Items().CompareWindow(), "site-compare-differences");
        Items().CompareWindow()->hide();
    }
    const std::size_t before = sim_.Log().size();

    AnswerFileDialog(SiteTransferItems::OpenTitle, edited);
    PressCtrl(Qt::Key_R);
    SiteWriteWindow* window = Items().WriteWindow();
    ASSERT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), "Запись установки");
    AwaitEnd(window);
    ASSERT_EQ(window->CurrentStage(), SiteWriteWindow::Stage::Confirming)
        << window->StatusLabel->text().toStdString();
    EXPECT_TRUE(sim_.Sent(velunor::cmd::WriteConfig, before).empty());
    ShootWindow(window, "site-write-confirm");
    QTest::keyClick(window, Qt::Key_Return);
    AwaitEnd(window);
    ShootWindow(window, "site-write-done");
    const QStringList report = window->Report->toPlainText().split('\n');
    EXPECT_EQ(report.value(0).toStdString(),
              "Прибор 1: уже содержит эти данные; ничего не записано");
    EXPECT_EQ(report.value(1).toStdString(), "Прибор 2: подтверждён чтением");

    for (const velunor::ConfigWrite& w : velunor::ConfigWrites(2, two->Config))
        EXPECT_EQ(Hex(Memory(2, w.Range.Address, w.Range.Count)), Hex(w.Payload))
            << "range at " << int(w.Range.Address);
    EXPECT_EQ(Hex(Memory(1, 0, 256)), Hex(device1Before));
    std::vector<int> written;
    for (const LoggedFrame& f : sim_.Sent(velunor::cmd::WriteConfig, before))
        written.push_back(f.FirstData() == 2 ? int(uint8_t(f.Data()[2])) : -1);
    EXPECT_EQ(written, (std::vector<int>{velunor::mem::LoopTypesWrite, velunor::mem::Relays + 16}));
    ASSERT_TRUE(window->CopyBefore().Saved);
    EXPECT_TRUE(QFileInfo(window->CopyBefore().Path).fileName().startsWith("edited.before-"));

    // Compared again, the devices match the file.
    AnswerFileDialog(SiteTransferItems::OpenTitle, edited);
    PressCtrl(Qt::Key_D);
    AwaitEnd(Items().CompareWindow());
    ShootWindow(Items().CompareWindow(), "site-compare");
    EXPECT_EQ(Items().CompareWindow()->Report->toPlainText().count("совпадает"), 5);
}

// Paced at the line's speed, so that "Отмена" comes while the first device is being read.
TEST_F(SiteTransferTest, CancelDuringTheReadLeavesNoFileAndPollingResumes) {
    Start(/*paced=*/true);
    const QString path = dir_.filePath("cancelled.json");
    ReadSite(path);
    SiteReadWindow* window = Items().ReadWindow();
    ASSERT_TRUE(WaitLong([&] { return !window->BytesLabel->text().isEmpty(); }));
    QTest::mouseClick(window->CloseButton, Qt::LeftButton);
    AwaitEnd(window);
    EXPECT_TRUE(window->Outcome().End.Cancelled);
    EXPECT_FALSE(QFile::exists(path));
    const std::size_t after = sim_.Log().size();
    EXPECT_TRUE(WaitLong([&] { return PollsSince(after) >= 3; })) << "polling did not resume";
    // The pause is no loss of contact.
    EXPECT_FALSE(errorWindow->isVisible()) << errorWindow->ErrorLabel->text().toStdString();
    EXPECT_TRUE(mainWindow->ReadSiteAction->isEnabled());
}

// velunor-cli compares two files of the configurator's without a line.
TEST_F(SiteTransferTest, CliComparesTwoFiles) {
    Start();
    const QString site = dir_.filePath("site.json");
    ReadSite(site);
    AwaitEnd(Items().ReadWindow());
    auto file = LoadInstallation(site, nullptr);
    ASSERT_TRUE(file);
    file->Devices.front().Config.Sections[3] = 0x1;
    const QString other = dir_.filePath("other.json");
    ASSERT_TRUE(SaveInstallation(other, *file, nullptr));
    QString out;
    EXPECT_EQ(RunCli({"diff", site, "--with", site}, &out), 0);
    EXPECT_EQ(RunCli({"diff", site, "--with", other}, &out), 1);
    EXPECT_TRUE(out.contains("device 1: section 4 loops: first none, second 1"))
        << out.toStdString();
}

} // namespace
