/*
 * Owns the three site job windows and connects the installation menu items to them. Each line item
 * checks for a running polling thread and no running transfer, asks for a file and loads it if
 * needed. It then builds a LineRunner over the thread and starts the matching window. Any change
 * in the three jobs' running state pauses or resumes the controller and device panels and
 * re-enables the items. The folder of the last chosen file is kept in settings and seeds the
 * dialogs and the default save name.
 */
#include "SiteTransferItems.h"

#include "Application.h"
#include "ErrorWindow.h"
#include "MainWindow.h"
#include "SiteCompareWindow.h"
#include "SiteReadWindow.h"
#include "SiteWriteWindow.h"
#include "bus/qt/PollingThread.h"
#include "bus/qt/SerialPort.h"
#include "installation/InstallationFile.h"
#include "panels/ControllerPanel.h"
#include "panels/DevicePanel.h"
#include "settings/SettingsStore.h"

#include <QAction>
#include <QDate>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>

SiteTransferItems::SiteTransferItems(velunor::ProgramWindows& program, MainWindow& window)
    : QObject(&window), program_(program), window_(window) {
    // The windows take the main window as their Qt parent, so they are deleted with it rather than
    // by this object.
    readWindow_ = new SiteReadWindow(&window);
    compareWindow_ = new SiteCompareWindow(&window);
    writeWindow_ = new SiteWriteWindow(&window);
    for (SiteJobWindow* w :
         {static_cast<SiteJobWindow*>(readWindow_), static_cast<SiteJobWindow*>(compareWindow_),
          static_cast<SiteJobWindow*>(writeWindow_)}) {
        // All three jobs report to one handler, which recomputes the combined state from the
        // windows instead of using the bool it receives.
        connect(&w->Job(), &SiteLineJob::RunningChanged, this,
                &SiteTransferItems::TransferRunningChanged);
    }
    connect(window.ReadSiteAction, &QAction::triggered, this, &SiteTransferItems::onReadSite);
    connect(window.CompareSiteAction, &QAction::triggered, this, &SiteTransferItems::onCompareSite);
    connect(window.WriteSiteAction, &QAction::triggered, this, &SiteTransferItems::onWriteSite);
    connect(window.CompareFilesAction, &QAction::triggered, this,
            &SiteTransferItems::onCompareFiles);
    // Enabled state is recomputed each time the menu opens, because the thread and the jobs can
    // change between other updates.
    connect(window.InstallationMenu, &QMenu::aboutToShow, this, &SiteTransferItems::UpdateEnabled);
    UpdateEnabled();
}

SiteTransferItems::~SiteTransferItems() = default;

PollingThread* SiteTransferItems::Thread() const {
    // A running engine that is not a PollingThread, or a PollingThread that is no longer running,
    // both count as no thread.
    auto* thread = dynamic_cast<PollingThread*>(program_.Session.RunningEngine());
    return thread && thread->isRunning() ? thread : nullptr;
}

bool SiteTransferItems::TransferRunning() const {
    return readWindow_->Busy() || compareWindow_->Busy() || writeWindow_->Busy();
}

void SiteTransferItems::UpdateEnabled() {
    // Only the three line items are switched here; comparing two files needs no line and stays
    // enabled.
    const bool free = Thread() && !TransferRunning();
    for (QAction* item :
         {window_.ReadSiteAction, window_.CompareSiteAction, window_.WriteSiteAction})
        item->setEnabled(free);
}

void SiteTransferItems::PollingStarted(PollingThread& thread) {
    // A job the thread never ran is given up, and the items go grey, once it has ended.
    connect(&thread, &QThread::finished, this, [this] {
        for (SiteJobWindow* w :
             {static_cast<SiteJobWindow*>(readWindow_), static_cast<SiteJobWindow*>(compareWindow_),
              static_cast<SiteJobWindow*>(writeWindow_)})
            w->Job().Abandon();
        UpdateEnabled();
    });
    UpdateEnabled();
}

void SiteTransferItems::TransferRunningChanged(bool) {
    const bool running = TransferRunning();
    // Either panel may be absent, so each is checked before it is paused or resumed.
    if (program_.controllerPanel)
        program_.controllerPanel->SetMonitoringPaused(running);
    if (program_.devicePanel)
        program_.devicePanel->SetLinePaused(running);
    UpdateEnabled();
}

QString SiteTransferItems::DefaultSavePath() const {
    // With no folder stored, the bare name is returned; otherwise it is joined to the folder,
    // giving for example "<folder>/site-<today's ISO date>.json".
    const QString folder = ReadRegistryValue(*SettingsStore::OpenKey(program_.Settings),
                                             FolderSetting, RegistryValue())
                               .AsText();
    const QString name =
        QStringLiteral("site-%1.json").arg(QDate::currentDate().toString(Qt::ISODate));
    return folder.isEmpty() ? name : QDir(folder).filePath(name);
}

void SiteTransferItems::Remember(const QString& path) {
    // Only the file's absolute folder is stored, never the file name.
    WriteRegistryValue(*SettingsStore::OpenKey(program_.Settings), FolderSetting,
                       RegistryValue::Text(QFileInfo(path).absolutePath()));
}

QString SiteTransferItems::AskOpen(const QString& title) {
    const QString folder = ReadRegistryValue(*SettingsStore::OpenKey(program_.Settings),
                                             FolderSetting, RegistryValue())
                               .AsText();
    const QString path = QFileDialog::getOpenFileName(&window_, title, folder, FileFilter);
    if (!path.isEmpty())
        Remember(path);
    return path;
}

bool SiteTransferItems::Load(const QString& path, Installation& into, SiteJobWindow* window) {
    QString error;
    auto loaded = LoadInstallation(path, &error);
    // On failure, error holds the loader's reason, and it is shown under the refusal text.
    if (!loaded) {
        // The window is shown before the refusal so the reason is visible even though no job
        // starts.
        ShowJobWindow(window);
        window->ShowRefusal(QStringLiteral("Файл установки не может быть использован. Ничего не "
                                           "отправлено."),
                            error);
        return false;
    }
    into = std::move(*loaded);
    return true;
}

LineRunner SiteTransferItems::Runner(PollingThread& thread, SiteJobWindow* window) {
    // The program closing stops a job between requests, as "Отмена" does.
    window->Job().SetStopping([&thread] { return thread.StopRequested(); });
    return PollingThreadRunner(thread);
}

void SiteTransferItems::ShowJobWindow(SiteJobWindow* window) {
    window->show();
    window->raise();
    window->activateWindow();
}

void SiteTransferItems::onReadSite() {
    if (!Thread() || TransferRunning())
        return;
    // The save dialog is modal and the thread can stop while it is open, so Thread() is asked
    // again after it closes.
    const QString path =
        QFileDialog::getSaveFileName(&window_, SaveTitle, DefaultSavePath(), FileFilter);
    PollingThread* thread = Thread();
    if (path.isEmpty() || !thread)
        return;
    Remember(path);
    // The port name of the running thread is recorded in the file together with the device name
    // derived from it.
    const QString port = QString::fromStdString(thread->PortSettings().Port);
    ShowJobWindow(readWindow_);
    readWindow_->Start(Runner(*thread, readWindow_), path, port,
                       SerialPort::DeviceName(port.toStdString()));
}

void SiteTransferItems::onCompareSite() {
    if (!Thread() || TransferRunning())
        return;
    const QString path = AskOpen(OpenTitle);
    Installation file;
    // A cancelled dialog returns quietly, while a file that fails to load is refused in the
    // compare window.
    if (path.isEmpty() || !Load(path, file, compareWindow_))
        return;
    // The thread is checked again after the dialogs, because it may have stopped while they were
    // open.
    PollingThread* thread = Thread();
    if (!thread)
        return;
    ShowJobWindow(compareWindow_);
    compareWindow_->Start(Runner(*thread, compareWindow_), path, file);
}

void SiteTransferItems::onWriteSite() {
    if (!Thread() || TransferRunning())
        return;
    const QString path = AskOpen(OpenTitle);
    Installation file;
    // A file that cannot be used is refused here, before anything goes on the line.
    if (path.isEmpty() || !Load(path, file, writeWindow_))
        return;
    PollingThread* thread = Thread();
    if (!thread)
        return;
    const QString port = QString::fromStdString(thread->PortSettings().Port);
    ShowJobWindow(writeWindow_);
    // The error window is taken from program_ on every write, so one set after construction is
    // still used.
    writeWindow_->SetErrorWindow(program_.errorWindow);
    writeWindow_->Start(Runner(*thread, writeWindow_), path, file, port,
                        SerialPort::DeviceName(port.toStdString()));
}

void SiteTransferItems::onCompareFiles() {
    // Only the compare window's own job blocks this item. No thread is needed, so files can be
    // compared while polling is stopped or while a read or write runs.
    if (compareWindow_->Busy())
        return;
    const QString first = AskOpen(OpenTitle);
    Installation firstFile;
    if (first.isEmpty() || !Load(first, firstFile, compareWindow_))
        return;
    const QString second = AskOpen(OpenTitle);
    Installation secondFile;
    // Cancelling or failing on the second file drops the first one, and nothing is shown.
    if (second.isEmpty() || !Load(second, secondFile, compareWindow_))
        return;
    ShowJobWindow(compareWindow_);
    compareWindow_->ShowFiles(first, firstFile, second, secondFile);
}
