/*
 * Pairs two installations device by device: each number from 1 to velunor::MaxDevice that either
 * file holds gives one comparison, and differences in configuration and relay time are listed only
 * when both files hold that device.
 */
#include "FileComparison.h"

#include <string>

namespace {

std::string RelayTimeInEnglish(const InstalledDevice& device) {
    return device.RelayTimeSeconds ? std::to_string(*device.RelayTimeSeconds) + " s" : "not set";
}

} // namespace

std::vector<FileDeviceComparison> CompareInstallations(const Installation& first,
                                                       const Installation& second) {
    std::vector<FileDeviceComparison> out;
    for (int n = 1; n <= velunor::MaxDevice; ++n) {
        FileDeviceComparison c;
        c.Device = n;
        c.First = first.Find(n);
        c.Second = second.Find(n);
        if (!c.First && !c.Second)
            continue;
        if (c.First && c.Second) {
            c.Differences = velunor::CompareConfigs(c.First->Config, c.Second->Config);
            // Comparing the optionals also catches a relay time set in one file and unset in the
            // other, which shows as "not set".
            if (c.First->RelayTimeSeconds != c.Second->RelayTimeSeconds)
                c.Differences.push_back(
                    {"relay time", RelayTimeInEnglish(*c.First), RelayTimeInEnglish(*c.Second)});
        }
        out.push_back(c);
    }
    return out;
}
