#pragma once
// The controller panel: the 30 device buttons with their lamps, and the fixed status strip.
// Created once, then only shown and hidden; a click selects a device for the device panel.
#include "bus/BusConstants.h"
#include "bus/Session.h"
#include "controls/FlatButton.h"
#include "panels/DevicePanelLink.h"
#include "panels/OuterSize.h"
#include "panels/Shapes.h"
#include "panels/StatusLamp.h"

#include <QLabel>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>
#include <array>
#include <functional>

class ControllerPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int OuterWidth = 470;
    static constexpr int OuterHeight = 230;
    static constexpr int DeviceSlots = velunor::MaxDevice;
    static inline const QString Caption = QStringLiteral("  ВЕЛУНОР 1");
    static inline const QString NotConnectedText = QStringLiteral("Прибор №%1 не подключен!");

    // The lamps read the session's table; a click selects the device on its polling thread.
    explicit ControllerPanel(velunor::Session& session, QWidget* parent = nullptr);

    // Where the window places itself (under it) each time it is shown.
    void SetMainWindow(QWidget* mainWindow) { mainWindow_ = mainWindow; }
    void SetDevicePanel(IDevicePanelControl* panel) { devicePanel_ = panel; }
    // Shows an information message to the operator (title, text); tests answer it themselves.
    using MessageFunction = std::function<void(QWidget*, const QString&, const QString&)>;
    void SetMessageFunction(MessageFunction fn) { message_ = std::move(fn); }

    // The offline editor: the caption names the file, and a click on a device the file holds
    // opens it through open instead of the polling thread. SetLive returns to the bus.
    using DeviceOpener = std::function<void(uint8_t device)>;
    void SetOffline(const QString& fileName, DeviceOpener open);
    void SetLive();
    bool Offline() const { return static_cast<bool>(openOffline_); }

    void onCreated();
    void onShown();
    void onClosed();
    // The click of device button n (its Tag).
    void onDeviceClicked(int n);
    // While a whole-site transfer has the line the lamps are not refreshed: the panel says so.
    void SetMonitoringPaused(bool paused);
    static inline const QString MonitoringPausedText =
        QStringLiteral("Опрос приостановлен: идёт обмен с приборами");

    BevelPanel* Panel = nullptr;
    BevelLine* Bevel = nullptr;
    DrawnShape* ModeLamp = nullptr;
    DrawnShape* PowerLamp = nullptr;
    DrawnShape* BlockLamp = nullptr;
    QLabel* PowerLabel = nullptr;
    QLabel* ModeLabel = nullptr;
    QLabel* SoundLabel = nullptr;
    QLabel* TestLabel = nullptr;
    QLabel* BlockLabel = nullptr;
    FlatButton* TestButton = nullptr;
    FlatButton* BlockButton = nullptr;
    QLabel* PausedLabel = nullptr; // hidden outside a transfer

    int GridRows = 0;
    int GridCols = 0;
    // Indexed 1..30; entry 0 stays empty.
    std::array<FlatButton*, DeviceSlots + 1> DeviceButtons{};
    std::array<StatusLamp*, DeviceSlots + 1> DeviceLamps{};
    std::array<DrawnShape*, DeviceSlots + 1> LampPlates{};

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void BuildStrip();
    void BuildGrid();

    velunor::Session& session_;
    QPointer<QWidget> mainWindow_;
    IDevicePanelControl* devicePanel_ = nullptr;
    MessageFunction message_;
    DeviceOpener openOffline_;
    OuterSize outerSize_{QSize(OuterWidth, OuterHeight)};
};
