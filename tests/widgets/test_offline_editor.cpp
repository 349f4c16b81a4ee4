// The offline editor as the operator sees it: a site's file opened from the menu, the controller
// panel showing its devices, the device panel editing the file's copy, the title's "*", saving,
// and closing with its question. The port named in the settings does not exist: nothing may try
// to open it while a file is open.
#include "app/Application.h"
#include "app/ErrorWindow.h"
#include "app/MainWindow.h"
#include "app/OfflineSite.h"
#include "bus/Commands.h"
#include "controls/FlatButton.h"
#include "installation/InstallationFile.h"
#include "panels/ControllerPanel.h"
#include "panels/DevicePanel.h"
#include "panels/StatusLamp.h"
#include "support/ProgramStart.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// The main window's caption with no unsaved change; the tests append '*' to it when the open copy
// has been edited but not written to the file.
const QString Title = QStringLiteral(" Конфигуратор версия 1.0b");

// Device 3 with 16 loops, all of type 1; device 7 with 8 loops and a relay time.
Installation Site() {
    // Built afresh on every call, so the tests can call Site() again as the "before" state and
    // compare it with what was loaded back from disk.
    Installation site;
    // ReadAt and Notes are fields the editor has no controls for; the save test checks that they
    // come back unchanged.
    site.ReadAt = QStringLiteral("2026-03-01T10:20:30.456Z");
    site.Port = QStringLiteral("COM2");
    site.PortDevice = QStringLiteral("/dev/ttyS1");
    // The note names device 4, but Devices below holds only 3 and 7, so clicking device 4 must be
    // refused.
    site.Notes << QStringLiteral("device 4: not on the bus; not in this file");
    InstalledDevice three;
    three.Number = 3;
    three.Config.Variant = 16;
    // LoopTypes is 0-based while the loop buttons are 1-based: button 1 edits LoopTypes[0], which
    // LoopOneType() reads.
    for (int m = 0; m < 16; ++m)
        three.Config.LoopTypes[m] = 1;
    InstalledDevice seven;
    seven.Number = 7;
    seven.Config.Variant = 8;
    seven.RelayTimeSeconds = 5;
    // Only these two numbers count as present; every other lamp is expected at 15 once the file is
    // open.
    site.Devices = {three, seven};
    return site;
}

class OfflineEditorTest : public ::testing::Test, public velunor::test::ProgramObjects {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // ComPort names a path inside the temporary directory that is never created. If anything
        // tried to open the port, it would fail.
        const QByteArray settings = "[General]\nEnableAudio=1\nPassword=\nComPort=" +
                                    dir_.filePath(QStringLiteral("no-such-port")).toUtf8() + "\n";
        ASSERT_TRUE(velunor::test::StartProgram(program, dir_, settings));
        path_ = dir_.filePath(QStringLiteral("site.json"));
        // Written before every test, so OpenFromMenu() always finds a readable file with loop 1 at
        // type 1.
        ASSERT_TRUE(SaveInstallation(path_, Site(), nullptr));
        mainWindow->show();
        // Records each question and answers with answer_. That defaults to Cancel, so a test
        // expecting a close must set the answer first.
        mainWindow->SetQuestionFunction([this](QWidget*, const QString& text) {
            questions_ << text;
            return answer_;
        });
        // The dialog stub always returns path_, so the menu item opens site.json without showing a
        // window.
        mainWindow->SetOpenDialogFunction([this](QWidget*, const QString&) { return path_; });
        controllerPanel->SetMessageFunction(
            [this](QWidget*, const QString&, const QString& text) { messages_ << text; });
        // The device panel's message stub answers Yes to anything it is asked.
        devicePanel->SetMessageFunction([this](QWidget*, QMessageBox::Icon, const QString&,
                                               const QString& text, QMessageBox::StandardButtons) {
            messages_ << text;
            return QMessageBox::Yes;
        });
    }
    void TearDown() override { velunor::test::EndProgram(program); }

    void OpenFromMenu() {
        mainWindow->OpenSiteFileAction->trigger();
        // An ASSERT in a helper only returns from the helper, and the calling test goes on, so
        // callers may see later failures too.
        ASSERT_TRUE(mainWindow->SiteFileOpen());
    }
    void ClickDevice(int n) {
        // DeviceButtons is indexed by device number. processEvents lets any queued work from the
        // click run before the caller checks the panels.
        controllerPanel->DeviceButtons[n]->Click();
        QCoreApplication::processEvents();
    }
    // Loop types of device 3: loop 1 toggled from type 1 to 0, saved into the copy.
    void EditLoopOne() {
        ClickDevice(3);
        ASSERT_TRUE(devicePanel->isVisible());
        devicePanel->LoopTypesAction->trigger();
        devicePanel->LoopButtons[1]->Click();
        // Saving in the device panel changes only the in-memory copy: the title gains '*' while
        // the file keeps type 1.
        devicePanel->SaveButton->Click();
        QCoreApplication::processEvents();
    }
    int LoopOneType() const {
        const std::optional<Installation> site = LoadInstallation(path_, nullptr);
        // Returns -1 when the file cannot be loaded. This assumes device 3 is present, as it is in
        // every file written by Site().
        return site ? site->Find(3)->Config.LoopTypes[0] : -1;
    }

    QTemporaryDir dir_;
    QString path_;
    QStringList questions_;
    QStringList messages_;
    QMessageBox::StandardButton answer_ = QMessageBox::Cancel;
};

TEST_F(OfflineEditorTest, TheControllerPanelShowsTheFilesDevicesWithoutAPort) {
    // With no file open, Save and Close are disabled; opening enables them and closing disables
    // Save again.
    EXPECT_FALSE(mainWindow->SaveSiteFileAction->isEnabled());
    EXPECT_FALSE(mainWindow->CloseSiteFileAction->isEnabled());
    OpenFromMenu();
    EXPECT_TRUE(controllerPanel->isVisible());
    // The panel caption gains " — " and the file name; after closing, the plain caption returns.
    EXPECT_EQ(controllerPanel->windowTitle(), QStringLiteral("  ВЕЛУНОР 1 — site.json"));
    EXPECT_EQ(session.RunningEngine(), nullptr) << "no polling thread, so no port";
    EXPECT_EQ(session.Engine(), nullptr);
    for (int n = 1; n <= velunor::MaxDevice; ++n)
        EXPECT_EQ(controllerPanel->DeviceLamps[n]->State, n == 3 || n == 7 ? 1 : 15) << n;
    EXPECT_TRUE(mainWindow->SaveSiteFileAction->isEnabled());
    EXPECT_TRUE(mainWindow->CloseSiteFileAction->isEnabled());
    // Opening by itself marks nothing as changed, so there is no '*'.
    EXPECT_EQ(mainWindow->windowTitle(), Title);

    ClickDevice(4);
    EXPECT_EQ(messages_, QStringList{QStringLiteral("Прибор №4 не подключен!")});
    EXPECT_FALSE(devicePanel->isVisible());

    // The same device panel, caption and grid as on the bus, on the file's copy.
    ClickDevice(3);
    ASSERT_TRUE(devicePanel->isVisible());
    EXPECT_EQ(devicePanel->windowTitle(), QStringLiteral("  ОРСАНТ 16   №3"));
    // The loop grid follows Variant: 16 loops give buttons 1..16 and no 17. Device 7's variant of
    // 8 leaves button 9 null.
    EXPECT_NE(devicePanel->LoopButtons[16], nullptr);
    EXPECT_EQ(devicePanel->LoopButtons[17], nullptr);
    // The key actions are off for a file's copy; closing the file enables them again.
    for (QAction* a : {devicePanel->SecurityKeyAction, devicePanel->AccessKeyAction,
                       devicePanel->ClearKeysAction})
        EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
    for (QAction* a :
         {devicePanel->VariantAction, devicePanel->LoopTypesAction, devicePanel->RelayLoopsAction,
          devicePanel->SectionLoopsAction, devicePanel->RelayTimeAction})
        EXPECT_TRUE(a->isEnabled()) << a->text().toStdString();

    // Another device of the file replaces it.
    ClickDevice(7);
    EXPECT_EQ(devicePanel->windowTitle(), QStringLiteral("  ОРСАНТ 8   №7"));
    EXPECT_EQ(devicePanel->LoopButtons[9], nullptr);
}

TEST_F(OfflineEditorTest, ASaveMarksTheTitleAndCtrlShiftSWritesTheFile) {
    OpenFromMenu();
    EditLoopOne();
    EXPECT_EQ(mainWindow->windowTitle(), Title + QLatin1Char('*'));
    EXPECT_EQ(LoopOneType(), 1) << "the file changes only when it is saved";

    mainWindow->activateWindow();
    // The window is activated first so that the Ctrl+Shift+S shortcut reaches its action. Writing
    // the file clears the '*'.
    QTest::keyClick(mainWindow, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(mainWindow->windowTitle(), Title);
    const std::optional<Installation> saved = LoadInstallation(path_, nullptr);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->Find(3)->Config.LoopTypes[0], 0);
    // What the editor does not edit stays as the file had it.
    const Installation before = Site();
    EXPECT_EQ(saved->ReadAt, before.ReadAt);
    EXPECT_EQ(saved->Notes, before.Notes);
    EXPECT_EQ(saved->Find(7)->RelayTimeSeconds, 5);
    EXPECT_EQ(saved->Find(7)->Config, before.Find(7)->Config);
    EXPECT_TRUE(questions_.isEmpty());
}

TEST_F(OfflineEditorTest, ClosingWithChangesAsksFirst) {
    struct Case {
        QMessageBox::StandardButton answer;
        bool stillOpen;
        int typeInFile;
    };
    // Cancel keeps the copy open with the file still at 1. Discard closes and leaves 1. Save
    // writes 0, then closes.
    for (const Case& c : {Case{QMessageBox::Cancel, true, 1}, Case{QMessageBox::Discard, false, 1},
                          Case{QMessageBox::Save, false, 0}}) {
        SCOPED_TRACE(static_cast<int>(c.answer));
        // The file is rewritten each round so that the Save round's 0 cannot carry over. The
        // Discard round reuses the copy the Cancel round left open and edits loop 1 a second time,
        // and nothing reaches the file.
        ASSERT_TRUE(SaveInstallation(path_, Site(), nullptr));
        questions_.clear();
        answer_ = c.answer;
        if (!mainWindow->SiteFileOpen())
            OpenFromMenu();
        EditLoopOne();
        mainWindow->CloseSiteFileAction->trigger();
        EXPECT_EQ(questions_, QStringList{QStringLiteral(
                                  "Файл установки «site.json» изменён. Сохранить изменения?")});
        EXPECT_EQ(mainWindow->SiteFileOpen(), c.stillOpen);
        EXPECT_EQ(LoopOneType(), c.typeInFile);
        if (c.stillOpen) {
            EXPECT_EQ(mainWindow->windowTitle(), Title + QLatin1Char('*'));
            continue;
        }
        // The live bus again: its caption, no device known until the controller reports, the
        // keys back, and monitoring resumed.
        EXPECT_EQ(mainWindow->windowTitle(), Title);
        EXPECT_EQ(controllerPanel->windowTitle(), QStringLiteral("  ВЕЛУНОР 1"));
        EXPECT_EQ(controllerPanel->DeviceLamps[3]->State, 15);
        EXPECT_FALSE(devicePanel->isVisible());
        EXPECT_TRUE(devicePanel->SecurityKeyAction->isEnabled());
        EXPECT_FALSE(mainWindow->SaveSiteFileAction->isEnabled());
        // Closing starts an engine for the bus again. Stopping it lets the next round open the
        // file from the same state.
        EXPECT_NE(session.Engine(), nullptr);
        mainWindow->StopPollingThread();
    }
    // An unchanged copy closes without a question.
    questions_.clear();
    OpenFromMenu();
    // The copy was never edited, so the close must finish without calling the question stub.
    mainWindow->CloseSiteFileAction->trigger();
    EXPECT_FALSE(mainWindow->SiteFileOpen());
    EXPECT_TRUE(questions_.isEmpty());
    mainWindow->StopPollingThread();
}

TEST_F(OfflineEditorTest, AnotherFileReplacesTheOpenOneOnlyOnceItCanBeUsed) {
    OpenFromMenu();
    EditLoopOne();
    // The spy is attached only after the first open, so it counts only what the later calls emit.
    QSignalSpy changes(mainWindow, &MainWindow::siteFileOpenChanged);

    // A file that cannot be read leaves the open one as it was, without a question.
    EXPECT_FALSE(mainWindow->OpenSiteFile(dir_.filePath(QStringLiteral("missing.json"))));
    EXPECT_TRUE(questions_.isEmpty());
    EXPECT_EQ(mainWindow->windowTitle(), Title + QLatin1Char('*'));

    const QString other = dir_.filePath(QStringLiteral("other.json"));
    ASSERT_TRUE(SaveInstallation(other, Site(), nullptr));
    answer_ = QMessageBox::Cancel;
    // Cancel refuses the replacement, and site.json stays the open file.
    EXPECT_FALSE(mainWindow->OpenSiteFile(other));
    EXPECT_EQ(questions_.size(), 1);
    EXPECT_EQ(controllerPanel->windowTitle(), QStringLiteral("  ВЕЛУНОР 1 — site.json"));

    answer_ = QMessageBox::Discard;
    // Discard opens other.json with a clean title; site.json keeps type 1 because the edit was
    // never saved.
    EXPECT_TRUE(mainWindow->OpenSiteFile(other));
    EXPECT_EQ(controllerPanel->windowTitle(), QStringLiteral("  ВЕЛУНОР 1 — other.json"));
    EXPECT_EQ(mainWindow->windowTitle(), Title);
    EXPECT_EQ(LoopOneType(), 1);
    // Items that need the bus stay off throughout: told once, of a file open.
    ASSERT_EQ(changes.size(), 1);
    EXPECT_TRUE(changes[0][0].toBool());
    // The failed open of missing.json showed the error window, so it is hidden before teardown.
    errorWindow->hide();
}

TEST_F(OfflineEditorTest, AFileThatCannotBeUsedIsRefusedWithItsMessage) {
    struct Case {
        const char* name;
        QByteArray text; // none: the file is missing
        const char* expected;
    };
    for (const Case& c : {Case{"missing.json", {}, "missing.json"},
                          Case{"bad.json", "{\"about\": ", "bad.json:1: not JSON"},
                          Case{"other.json", "{\"about\": {\"format\": \"x\"}, \"devices\": []}",
                               "about.format"}}) {
        SCOPED_TRACE(c.name);
        const QString path = dir_.filePath(QString::fromLatin1(c.name));
        // An empty text means no file is written, which produces the missing-file case.
        if (!c.text.isEmpty()) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.text);
        }
        EXPECT_FALSE(mainWindow->OpenSiteFile(path));
        EXPECT_FALSE(mainWindow->SiteFileOpen());
        // Each refusal shows the error window with the file's name or the failing key; the file
        // stays closed and the panel caption stays plain.
        EXPECT_TRUE(errorWindow->isVisible());
        const QString shown = errorWindow->ErrorLabel->text();
        EXPECT_TRUE(shown.startsWith(QStringLiteral("Файл установки не открыт: ")))
            << shown.toStdString();
        EXPECT_TRUE(shown.contains(QString::fromLatin1(c.expected))) << shown.toStdString();
        EXPECT_EQ(controllerPanel->windowTitle(), QStringLiteral("  ВЕЛУНОР 1"));
        // Hiding it lets the next round's isVisible check prove that the window was shown again.
        errorWindow->hide();
    }
}

} // namespace
