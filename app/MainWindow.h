#pragma once
// The main window: a thin strip at the top left of the screen with the menu, the tool bar, the
// information text and the clock.
#include "bus/PortSettings.h"

#include <QMainWindow>
#include <QMessageBox>
#include <functional>

class QAction;
class QActionGroup;
class QLabel;
class QMenu;
class QTimer;
class QToolButton;
class HelpWindow;
class PollingThread;
class SiteTransferItems;

namespace velunor {
class Session;
struct ProgramWindows;
} // namespace velunor

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // The other windows are reached through program, which outlives this one; the polling
    // thread and the line settings are its session's.
    explicit MainWindow(velunor::ProgramWindows& program, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Line settings only; the polling thread copies them when it is created.
    velunor::SerialPortSettings& LineSettings;

    QMenu* ModeMenu = nullptr; // "&Режим"
    QAction* SystemModeAction = nullptr;
    QAction* ControllerModeAction = nullptr;
    QAction* ObjectModeAction = nullptr;
    QMenu* ServiceMenu = nullptr;
    QAction* SettingsAction = nullptr;
    QAction* PollingModeAction = nullptr;
    QAction* ConfigurationModeAction = nullptr;
    // "&Установка": whole sites read, compared and written, and a site's file edited offline.
    QMenu* InstallationMenu = nullptr;
    QAction* ReadSiteAction = nullptr; // "Прочитать приборы в файл...", Ctrl+B
    QAction* CompareSiteAction = nullptr; // "Сравнить файл с приборами...", Ctrl+D
    QAction* WriteSiteAction = nullptr; // "Записать файл в приборы...", Ctrl+R
    QAction* CompareFilesAction = nullptr; // "Сравнить два файла..."
    QAction* OpenSiteFileAction = nullptr; // "Открыть файл установки...", Ctrl+O
    QAction* SaveSiteFileAction = nullptr; // "Сохранить файл установки", Ctrl+Shift+S
    QAction* CloseSiteFileAction = nullptr; // "Закрыть файл установки"
    QMenu* HelpMenu = nullptr;              // "&?"
    QAction* HelpAction = nullptr;
    QAction* AboutAction = nullptr;

    QWidget* ToolBar = nullptr;
    QToolButton* ControllerModeButton = nullptr;
    QToolButton* SettingsButton = nullptr;
    QToolButton* HelpButton = nullptr;
    QLabel* InfoPanel = nullptr;
    QLabel* ClockLabel = nullptr;

    // The offline editor ---------------------------------------------------------------------
    static inline const QString OpenSiteFileCaption = QStringLiteral("Открыть установку");
    static inline const QString SiteFileFilter =
        QStringLiteral("Файлы установки (*.json);;Все файлы (*)");
    static inline const QString UnsavedQuestion =
        QStringLiteral("Файл установки «%1» изменён. Сохранить изменения?");
    static inline const QString NotOpenedText = QStringLiteral("Файл установки не открыт: %1");
    static inline const QString NotSavedText = QStringLiteral("Файл установки не сохранён: %1");

    // Opens the offline editor on an installation file: the polling thread stops, the controller
    // panel shows the file's devices. A file that cannot be used is refused in the error
    // window and nothing changes. False when nothing was opened.
    bool OpenSiteFile(const QString& path);
    // Writes the open file; false (told in the error window) when it cannot be written.
    bool SaveSiteFile();
    // Back to the live bus, asking first when the copy has unsaved changes; false when the
    // operator keeps the file open.
    bool CloseSiteFile();
    bool SiteFileOpen() const;

    // Tests answer these instead of a modal box or a file dialog. The question returns
    // QMessageBox::Save, Discard or Cancel; the dialog a path, or empty for none.
    using QuestionFunction = std::function<QMessageBox::StandardButton(QWidget*, const QString&)>;
    void SetQuestionFunction(QuestionFunction fn) { ask_ = std::move(fn); }
    using OpenDialogFunction = std::function<QString(QWidget*, const QString& folder)>;
    void SetOpenDialogFunction(OpenDialogFunction fn) { chooseFile_ = std::move(fn); }

    // Stops and releases the polling thread, if any (program exit).
    void StopPollingThread();
    PollingThread* PollingThreadObject() const;

    // The read, compare and write items of "&Установка" and their windows.
    SiteTransferItems* SiteItems() const { return siteItems_; }

    // The program's own help window, where the system has no help viewer for the help file.
    HelpWindow* OwnHelpWindow() const { return helpWindow_; }

signals:
    // A file was opened in the offline editor or closed (items that need the live bus follow).
    void siteFileOpenChanged(bool open);

public slots:
    void onCreated();
    void onShown();
    void onWorkModeTriggered();
    void onServiceMenuAboutToShow();
    void onControllerModeTriggered();
    void onControllerModeButtonClicked();
    void onObjectModeTriggered();
    void onSettingsTriggered();
    void onSettingsButtonClicked();
    void onHelpButtonClicked();
    void onHelpTriggered();
    void onAboutTriggered();
    void onOpenSiteFileTriggered();
    void onSaveSiteFileTriggered();
    void onCloseSiteFileTriggered();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildMenu();
    void BuildToolBar();
    void TickClock();
    void StartPollingThread();
    // The title's "*" and the two file items, after the file or its copy changed.
    void ShowSiteFileState();
    // Closes the open file, asking first about unsaved changes, without going back to the bus;
    // false when the operator keeps it.
    bool LetGoOfSiteFile();
    void ConnectSiteTransferItems();

    static constexpr int StopWaitMs = 3000;
    velunor::ProgramWindows& program_;
    velunor::Session& session_;

    QActionGroup* modeGroup_ = nullptr;
    QActionGroup* workGroup_ = nullptr;
    QTimer* clockTimer_ = nullptr;
    HelpWindow* helpWindow_ = nullptr;
    SiteTransferItems* siteItems_ = nullptr;
    bool shownOnce_ = false;
    QuestionFunction ask_;
    OpenDialogFunction chooseFile_;
    QString lastFolder_;
};
