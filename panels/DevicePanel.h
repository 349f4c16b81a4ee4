#pragma once
// The device panel: one button, plate and lamp per alarm loop of the device shown, and the
// editor of its configuration (programming functions, Save and Cancel).
#include "bus/BusEngine.h"
#include "bus/DeviceEditor.h"
#include "bus/Session.h"
#include "bus/qt/ThreadSeams.h"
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
class BevelLine;
class BevelPanel;
class KeyCodeDialog;
class DrawnShape;
class StatusLamp;
class FlatButton;

// The editor's link: the polling thread's, or an installation file's while the offline editor
// is open.
class RoutedDeviceLink : public velunor::IDeviceLink {
public:
    explicit RoutedDeviceLink(velunor::IDeviceLink& live) : live_(live) {}
    void SetOffline(velunor::IDeviceLink* link) { offline_ = link; }
    bool Offline() const { return offline_ != nullptr; }
    bool Connected() const override { return Now().Connected(); }
    bool Reaches(uint8_t device) const override { return Now().Reaches(device); }
    void Read(const velunor::Request& read) override { Now().Read(read); }
    void Save(const velunor::SaveHandoff& save) override { Now().Save(save); }
    bool Withdraw(uint32_t saveId) override { return Now().Withdraw(saveId); }

private:
    velunor::IDeviceLink& Now() const { return offline_ ? *offline_ : live_; }
    velunor::IDeviceLink& live_;
    velunor::IDeviceLink* offline_ = nullptr;
};

class DevicePanel : public QWidget, public IDevicePanelControl, public velunor::IConfigObserver {
    Q_OBJECT
public:
    // Operator messages; tests answer them instead of a modal box.
    using MessageFunction = std::function<QMessageBox::StandardButton(
        QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
        QMessageBox::StandardButtons buttons)>;
    // Runs the key dialog modally and returns its result; tests fill the cells instead.
    using KeyDialogRunner = std::function<int(KeyCodeDialog& dialog)>;

    static inline const QString ModelCaption = QStringLiteral("  ОРСАНТ");
    static inline const QString NoFunctionMessage =
        QString::fromUtf8(velunor::DeviceEditor::NoFunctionText);
    static inline const QString ConfirmSaveMessage =
        QStringLiteral("Вы действительно хотите сохранить сделанные изменения?");
    static inline const QString KeyDialogCaption = QStringLiteral("Ввод кода");
    static inline const QString NoDataMessage =
        QString::fromUtf8(velunor::DeviceEditor::NoDataText);
    static inline const QString NoAnswerMessage =
        QString::fromUtf8(velunor::DeviceEditor::NoAnswerText);
    static inline const QString NotConfirmedMessage =
        QString::fromUtf8(velunor::DeviceEditor::NotConfirmedText);
    static inline const QString NoLinkMessage =
        QString::fromUtf8(velunor::DeviceEditor::NoLinkText);
    static constexpr int AbandonMs = velunor::DeviceEditor::AbandonMs;
    static constexpr int CheckGuardMs = velunor::DeviceEditor::CheckGuardMs;
    static inline const QString SaveGlyph = QStringLiteral(":/device-panel/save.png");
    static inline const QString CancelGlyph = QStringLiteral(":/device-panel/cancel.png");
    static constexpr int ToolButtonWidth = 200;

    explicit DevicePanel(velunor::Session& session, QWidget* parent = nullptr);
    ~DevicePanel() override;

    // Design-time controls.
    QToolBar* ToolBar = nullptr;
    QToolButton* FunctionButton = nullptr;
    QWidget* ToolSeparator = nullptr;
    QWidget* InputPanel = nullptr;
    QComboBox* ItemCombo = nullptr;
    QMenu* FunctionMenu = nullptr;
    QAction* VariantAction = nullptr;
    QAction* LoopTypesAction = nullptr;
    QAction* RelayLoopsAction = nullptr;
    QAction* SectionLoopsAction = nullptr;
    QAction* KeysSeparator = nullptr; // separator
    QAction* SecurityKeyAction = nullptr;
    QAction* AccessKeyAction = nullptr;
    QAction* ClearKeysAction = nullptr;
    QAction* RelayTimeAction = nullptr;
    BevelPanel* Panel = nullptr;
    BevelLine* Bevel = nullptr;
    FlatButton* SaveButton = nullptr;
    FlatButton* CancelButton = nullptr;

    // Run-time controls, index = loop number 1..30 (0 unused); null where none is built.
    std::array<FlatButton*, 31> LoopButtons{};
    std::array<DrawnShape*, 31> LoopPlates{};
    std::array<StatusLamp*, 31> LoopLamps{};

    // Type and loop count the loop grid now on the panel was built for.
    uint8_t PrevDeviceType = 0;
    uint8_t PrevLoopCount = 0;

    // What the panel edits and draws: the device, the function, the working copy, the save.
    velunor::DeviceEditor& Editor() { return editor_; }
    const velunor::DeviceEditor& Editor() const { return editor_; }

    // IDevicePanelControl
    void OpenDevice() override;
    bool IsShowing() const override { return isVisible(); }
    uint8_t DeviceNumber() const override { return editor_.Device(); }
    void SetDeviceNumber(uint8_t number) override { editor_.SetDevice(number); }
    void CloseDevicePanel() override;

    // IConfigObserver (user-interface thread)
    void ConfigStored(uint8_t device, uint8_t address, std::size_t count) override;
    void WriteChecked(uint8_t device, velunor::WriteCheck result, uint32_t saveId) override;

    // The offline editor: the panel edits the copies of link (an installation file's devices)
    // instead of the devices on the bus; the key functions, which no file holds, are disabled.
    // Null returns to the live bus. Either way the panel closes and a save in progress is
    // dropped.
    void SetOfflineLink(velunor::IDeviceLink* link);
    bool Offline() const { return routed_.Offline(); }

    // The polling thread has ended: the panel closes as if the operator had closed it, and a
    // save still waiting for the thread is dropped (the port error is shown already).
    void PollingThreadEnded();
    // A whole-site transfer has the line: no function may be chosen or saved meanwhile.
    void SetLinePaused(bool paused);
    // Where outcomes that arrive after Save are shown.
    void SetErrorWindow(velunor::ILinkErrorSink* window) { errorWindow_ = window; }
    // The function of a save still waiting for the thread; 0 when none is.
    uint8_t SavingFunction() const { return editor_.SavingFunction(); }

    void SetControllerPanel(QWidget* panel) { controllerPanel_ = panel; }
    void SetKeyDialog(KeyCodeDialog* dialog) { keyDialog_ = dialog; }
    KeyCodeDialog* KeyDialog();
    void SetMessageFunction(MessageFunction fn) { message_ = std::move(fn); }
    void SetKeyDialogRunner(KeyDialogRunner fn) { runKeyDialog_ = std::move(fn); }

    // Configuration mode as the main window enters it.
    void PrepareForConfiguration();

    void ShowDevice();
    void BuildLoopGrid();
    void FreeLoopGrid();
    void SetIdle(bool idle);

    void onShown();
    void onClosed();
    void onLoopClicked(int n);

    // Programming functions.
    void onFunctionButtonClicked();
    void onVariantTriggered();
    void onLoopTypesTriggered();
    void onRelayLoopsTriggered();
    void onSectionLoopsTriggered();
    void onAddKeyTriggered(int tag);
    void onClearKeysTriggered();
    void onRelayTimeTriggered();
    void onItemComboChanged(int index);

    void onSaveClicked();
    void onCancelClicked();

protected:
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    OuterSize outerSize_{QSize(470, 230)};

    void onCreated();
    void CompleteCaption();
    void FocusFirstLoop();
    void ShowFunction(uint8_t function);
    void FillCombo(const QStringList& items, int index);
    void Rebuild(uint8_t prevType, uint8_t prevLoops);
    void ShowNow(const velunor::EditorNotice& notice);
    // After anything that may start or end a save: the menu, the save's timer, what arrived.
    void FollowSave();
    void ShowLater(const QString& text);
    void EnableMenu(bool enabled);

    // The session's table, masks and polling engine; the editor works on the first two.
    velunor::Session& session_;
    SystemClock clock_;
    velunor::EngineLink link_;
    RoutedDeviceLink routed_{link_};
    velunor::DeviceEditor editor_;
    QString modelCaption_;
    QWidget* controllerPanel_ = nullptr;
    KeyCodeDialog* keyDialog_ = nullptr;
    KeyCodeDialog* ownKeyDialog_ = nullptr;
    MessageFunction message_;
    KeyDialogRunner runKeyDialog_;
    velunor::ILinkErrorSink* errorWindow_ = nullptr;
    // Runs the save's time-outs out when they fall due.
    QTimer* saveTimer_ = nullptr;
};
