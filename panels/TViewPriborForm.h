#pragma once
// The device panel: one button, plate and lamp per alarm loop of the device shown, and the
// editor of its configuration (programming functions, Save and Cancel).
#include "bus/BusEngine.h"
#include "bus/Session.h"
#include "panels/DevicePanelLink.h"
#include "panels/OuterSize.h"

#include <QMessageBox>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>

class QAction;
class QComboBox;
class QTimer;
class QMenu;
class QToolBar;
class QToolButton;
class TBevelLine;
class TBevelPanel;
class TConfigDlg2Form;
class TShape;
class TVelunorLed;
class TVexButton;

class TViewPriborForm : public QWidget,
                        public IDevicePanelControl,
                        public velunor::IConfigObserver {
    Q_OBJECT
public:
    // Operator messages; tests answer them instead of a modal box.
    using MessageFunction = std::function<QMessageBox::StandardButton(
        QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
        QMessageBox::StandardButtons buttons)>;
    // Runs the key dialog modally and returns its result; tests fill the cells instead.
    using KeyDialogRunner = std::function<int(TConfigDlg2Form& dialog)>;

    static inline const QString ModelCaption = QStringLiteral("  ОРСАНТ");
    static inline const QString NoFunctionMessage = QStringLiteral("Функция не выбрана!");
    static inline const QString ConfirmSaveMessage =
        QStringLiteral("Вы действительно хотите сохранить сделанные изменения?");
    static inline const QString KeyDialogCaption = QStringLiteral("Ввод кода");
    static inline const QString NoDataMessage =
        QStringLiteral("Данные прибора №%1 не получены. Изменения не сохранены!");
    static inline const QString NoAnswerMessage =
        QStringLiteral("Прибор №%1 не ответил. Изменения не записаны!");
    static inline const QString NotConfirmedMessage =
        QStringLiteral("Запись в прибор №%1 не подтверждена: %2!");
    // A relay or section save whose loop-type read has not been answered this long is given up.
    static constexpr int AbandonMs = 2000;
    // The thread ends every check within 2 s of the write; this only guards against a write
    // that never left, so the menu cannot stay locked.
    static constexpr int CheckGuardMs = 5000;
    static inline const QString SaveGlyph = QStringLiteral(":/device-panel/save.png");
    static inline const QString CancelGlyph = QStringLiteral(":/device-panel/cancel.png");
    static constexpr int ToolButtonWidth = 200;

    explicit TViewPriborForm(velunor::Session& session, QWidget* parent = nullptr);
    ~TViewPriborForm() override;

    // Design-time controls.
    QToolBar* ToolBar = nullptr;
    QToolButton* FunctionMI = nullptr;
    QWidget* ToolSeparator = nullptr;
    QWidget* InputPanel = nullptr;
    QComboBox* InputCB = nullptr;
    QMenu* PopupMenu = nullptr;
    QAction* N1 = nullptr;
    QAction* N2 = nullptr;
    QAction* N3 = nullptr;
    QAction* N4 = nullptr;
    QAction* N5 = nullptr; // separator
    QAction* OUCH1 = nullptr;
    QAction* OUCH2 = nullptr;
    QAction* OUCH3 = nullptr;
    QAction* N6 = nullptr;
    TBevelPanel* Panel = nullptr;
    TBevelLine* Bevel = nullptr;
    TVexButton* SaveButton = nullptr;
    TVexButton* CancelButton = nullptr;

    // Run-time controls, index = loop number 1..30 (0 unused); null where none is built.
    std::array<TVexButton*, 31> LoopButtons{};
    std::array<TShape*, 31> LoopPlates{};
    std::array<TVelunorLed*, 31> LoopLamps{};

    // Per-device fields.
    uint8_t DeviceType = 255;
    uint8_t LoopCount = 0;
    uint8_t PrevDeviceType = 0;
    uint8_t PrevLoopCount = 0;
    uint8_t SavedDeviceType = 0;
    uint8_t SavedLoopCount = 0;
    uint8_t CurrentFunction = 0;
    uint8_t KeyChannel = 0;
    uint8_t ComboIndex = 0;

    // IDevicePanelControl
    void OpenDevice() override;
    bool IsShowing() const override { return isVisible(); }
    uint8_t DeviceNumber() const override { return deviceNumber_; }
    void SetDeviceNumber(uint8_t number) override { deviceNumber_ = number; }
    void CloseDevicePanel() override;

    // IConfigObserver (user-interface thread)
    void ConfigStored(uint8_t device, uint8_t address, std::size_t count) override;
    void WriteChecked(uint8_t device, velunor::WriteCheck result) override;

    // The polling thread has ended: the panel closes as if the operator had closed it, and a
    // save still waiting for the thread is dropped (the port error is shown already).
    void PollingThreadEnded();
    // Where outcomes that arrive after Save are shown.
    void SetErrorWindow(velunor::ILinkErrorSink* window) { errorWindow_ = window; }
    // The device and function of a save still waiting for the thread; 0 when none is.
    uint8_t SavingFunction() const { return savingFunction_; }

    void SetControllerPanel(QWidget* panel) { controllerPanel_ = panel; }
    void SetKeyDialog(TConfigDlg2Form* dialog) { keyDialog_ = dialog; }
    TConfigDlg2Form* KeyDialog();
    void SetMessageFunction(MessageFunction fn) { message_ = std::move(fn); }
    void SetKeyDialogRunner(KeyDialogRunner fn) { runKeyDialog_ = std::move(fn); }

    // Configuration mode as the main window enters it.
    void PrepareForConfiguration();

    void ShowDevice();
    void BuildLoopGrid();
    void FreeLoopGrid();
    void SetIdle(bool idle);

    void FormShow();
    void FormClose();
    void PriborButtonClick(int n);

    // Programming functions.
    void FunctionMIClick();
    void TypePriborMIClick();
    void TypeSHMIClick();
    void TypeSHReleMIClick();
    void SHSectionMIClick();
    void AddKeyMIClick(int tag);
    void ClearKeyMIClick();
    void SetTimeReleMIClick();
    void InputCBChange(int index);

    void SaveMIClick();
    void CancelMIClick();

protected:
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    OuterSize outerSize_{QSize(470, 230)};

    void FormCreate();
    void CompleteCaption();
    void FocusFirstLoop();
    void ShowFunction(uint8_t function);
    void FinishFunction();
    void BlankWorkingCopy();
    void FillCombo(const QStringList& items, int index);
    uint8_t TargetDevice() const;
    bool HandOver(const velunor::Request& request) const;
    void BeginSave(uint8_t function, uint8_t device, uint8_t step);
    void EndSave();
    void SaveTimeout();
    void ShowLater(const QString& text);
    void EnableMenu(bool enabled);

    // The session's state, under the names the panel works with.
    velunor::StateTable& DeviceStateTable;
    velunor::StateTable& ConfigSnapshot;
    velunor::SectionMaskBytes& SectionMasks;
    velunor::BusEngine* const& PollingThread;
    // The table entry a number names, or null for a number outside the table.
    velunor::Bytes* Entry(unsigned n) const;

    uint8_t deviceNumber_ = 0;
    QString modelCaption_;
    QWidget* controllerPanel_ = nullptr;
    TConfigDlg2Form* keyDialog_ = nullptr;
    TConfigDlg2Form* ownKeyDialog_ = nullptr;
    MessageFunction message_;
    KeyDialogRunner runKeyDialog_;
    velunor::ILinkErrorSink* errorWindow_ = nullptr;

    // What the function being edited has received from its device.
    bool loopTypesReceived_ = false;
    bool sectionsReceived_ = false;
    std::array<uint8_t, 16> sectionMasks_{};

    // A save the thread has not finished yet: the function, its device, the step it waits in
    // (3 or 4 until the loop types arrive, else 0) and its timer.
    uint8_t savingFunction_ = 0;
    uint8_t savingDevice_ = 0;
    uint8_t savingStep_ = 0;
    QTimer* saveTimer_ = nullptr;
};
