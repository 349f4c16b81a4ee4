#pragma once
// The transfer items of the menu "&Установка": reading the site into a file, comparing a file
// with the devices or with another file, and writing a file into the devices. They work on the
// polling thread's line, so they are enabled only while that thread runs, and while one of them
// runs the controller panel says monitoring is paused and the device panel's functions rest.
#include "SiteLineJob.h"
#include "installation/InstallationFile.h"

#include <QObject>
#include <QPointer>
#include <QString>

class MainWindow;
class PollingThread;
class SiteCompareWindow;
class SiteJobWindow;
class SiteReadWindow;
class SiteWriteWindow;

namespace velunor {
struct ProgramWindows;
}

class SiteTransferItems : public QObject {
    Q_OBJECT
public:
    // Dialog titles and the default file name (the date is today's).
    static inline const QString SaveTitle = QStringLiteral("Сохранить установку");
    static inline const QString OpenTitle = QStringLiteral("Открыть установку");
    static inline const QString FileFilter =
        QStringLiteral("Файлы установки (*.json);;Все файлы (*)");
    // The settings value holding the folder last used for installation files.
    static inline const QString FolderSetting = QStringLiteral("InstallationFolder");

    SiteTransferItems(velunor::ProgramWindows& program, MainWindow& window);
    ~SiteTransferItems() override;

    // Enables the items that need the line when a polling thread runs and no transfer does.
    void UpdateEnabled();
    // A polling thread has started: the items follow its end.
    void PollingStarted(PollingThread& thread);

    SiteReadWindow* ReadWindow() const { return readWindow_; }
    SiteCompareWindow* CompareWindow() const { return compareWindow_; }
    SiteWriteWindow* WriteWindow() const { return writeWindow_; }
    bool TransferRunning() const;

    // "site-2026-12-13.json" in the folder last used.
    QString DefaultSavePath() const;

private:
    void onReadSite();
    void onCompareSite();
    void onWriteSite();
    void onCompareFiles();

    PollingThread* Thread() const;
    // The open dialog; empty when the operator cancelled it.
    QString AskOpen(const QString& title);
    // Loads path, or tells in window why it cannot be used.
    bool Load(const QString& path, Installation& into, SiteJobWindow* window);
    void Remember(const QString& path);
    void ShowJobWindow(SiteJobWindow* window);
    LineRunner Runner(PollingThread& thread, SiteJobWindow* window);
    void TransferRunningChanged(bool running);

    velunor::ProgramWindows& program_;
    MainWindow& window_;
    SiteReadWindow* readWindow_ = nullptr;
    SiteCompareWindow* compareWindow_ = nullptr;
    SiteWriteWindow* writeWindow_ = nullptr;
};
