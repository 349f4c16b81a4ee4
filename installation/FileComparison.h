#pragma once
// Two installation files side by side, device by device: a site before and after a visit.
#include "InstallationFile.h"
#include "bus/DeviceConfig.h"

#include <optional>
#include <vector>

struct FileDeviceComparison {
    int Device = 0;
    const InstalledDevice* First = nullptr;  // null: the first file lacks it
    const InstalledDevice* Second = nullptr; // null: the second file lacks it
    // The first file's value first; empty when both files hold the device alike.
    std::vector<velunor::FieldDifference> Differences;

    bool Equal() const { return First && Second && Differences.empty(); }
};

// Every device either file holds, ascending; the comparisons point into first and second,
// which must outlive them. A relay time one file carries and the other does not, or carries
// differently, is a difference.
std::vector<FileDeviceComparison> CompareInstallations(const Installation& first,
                                                       const Installation& second);
