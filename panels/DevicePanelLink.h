#pragma once
// What the controller panel needs of the device panel, beyond what the bus needs of it.
#include "bus/Seams.h"

#include <cstdint>

class IDevicePanelControl : public velunor::IDevicePanel {
public:
    virtual void SetDeviceNumber(uint8_t number) = 0;
    // Closes the device panel if it is showing; closing sets SelectedDevice to 255.
    virtual void CloseDevicePanel() = 0;
};
