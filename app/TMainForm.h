#pragma once
// The main window: a thin strip at the top left of the screen with the menu, the tool bar, the
// information text and the clock.
#include "bus/PortSettings.h"

#include <QMainWindow>

class QAction;
class QActionGroup;
class QLabel;
class QMenu;
class QTimer;
class QToolButton;
class THelpForm;
class TComPortThread;

namespace velunor {
class Session;
struct ProgramWindows;
} // namespace velunor

class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    // The other windows are reached through program, which outlives this one; the polling
    // thread and the line settings are its session's.
    explicit TMainForm(velunor::ProgramWindows& program, QWidget* parent = nullptr);
    ~TMainForm() override;

    // Line settings only; the polling thread copies them when it is created.
    velunor::TComPortSettings& ComPort;

    QMenu* ModeMenu = nullptr; // "&Режим"
    QAction* N4 = nullptr;
    QAction* VelunorModeMI = nullptr;
    QAction* N6 = nullptr;
    QMenu* ServiceMI = nullptr;
    QAction* N7 = nullptr;
    QAction* WorkMI = nullptr;
    QAction* ConfigMI = nullptr;
    QMenu* HelpMenu = nullptr; // "&?"
    QAction* HelpMI = nullptr;
    QAction* N10 = nullptr;

    QWidget* ToolBar1 = nullptr;
    QToolButton* RxSpeedButton3 = nullptr;
    QToolButton* RxSpeedButton1 = nullptr;
    QToolButton* RxSpeedButton2 = nullptr;
    QLabel* InfoPanel = nullptr;
    QLabel* RxClock1 = nullptr;

    // Stops and releases the polling thread, if any (program exit).
    void StopPollingThread();
    TComPortThread* PollingThreadObject() const;

    // The program's own help window, where the system has no help viewer for the help file.
    THelpForm* HelpForm() const { return helpForm_; }

public slots:
    void FormCreate();
    void FormShow();
    void WorkMIClick();
    void ServiceMIClick();
    void VelunorModeMIClick();
    void RxSpeedButton3Click();
    void N6Click();
    void N7Click();
    void RxSpeedButton1Click();
    void RxSpeedButton2Click();
    void HelpMIClick();
    void N10Click();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildMenu();
    void BuildToolBar();
    void TickClock();
    void StartPollingThread();

    static constexpr int StopWaitMs = 3000;
    velunor::ProgramWindows& program_;
    velunor::Session& session_;

    QActionGroup* modeGroup_ = nullptr;
    QActionGroup* workGroup_ = nullptr;
    QTimer* clockTimer_ = nullptr;
    THelpForm* helpForm_ = nullptr;
    bool shownOnce_ = false;
};
