#pragma once
// Whole-device jobs on a Transfer: reading a device's configuration, and writing one with a
// read-back of every range written. Reports are filled as the job goes, so that when the line
// fails half-way (SerialPortException passes through) the report still says what was and was not
// done.
#include "DeviceConfig.h"
#include "Transfer.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velunor {

// Bytes done and bytes in all, for one device.
using TransferProgress = std::function<void(std::size_t done, std::size_t total)>;

struct BackupResult {
    std::optional<DeviceConfig> Config; // nullopt when a range got no answer
    std::string Failure;                // which range, when Config is empty
};
BackupResult ReadDeviceConfig(Transfer& transfer, uint8_t device,
                              const TransferProgress& progress = {});

struct RangeOutcome {
    enum Status {
        NotWritten, // never sent
        Unanswered, // sent, but the controller did not answer
        Written,    // answered, not read back (yet)
        Confirmed,  // read back equal
        Differs,    // read back different
        Unread,     // the read-back got no answer
    };
    ConfigRange Range;
    Status State = NotWritten;
    std::size_t DiffersAt = 0; // with Differs: offset within the range
};

struct RestoreReport {
    uint8_t Device = 0;
    std::optional<uint8_t> VariantBefore; // as read before writing; nullopt if unread
    uint8_t VariantAfter = 0;             // the one written
    std::vector<RangeOutcome> Ranges;
    std::optional<uint8_t> RelayTime; // to be sent, when set
    bool RelayTimeSent = false;       // not when the device stopped answering before it
    bool RelayTimeAnswered = false;
    bool LineFailed = false; // set by the caller when the line failed during this device

    bool VariantChanged() const { return VariantBefore && *VariantBefore != VariantAfter; }
    // Every range read back equal (and the relay time answered, when one was sent).
    bool Confirmed() const;
};

// Writes the variant, then the rest, then the relay time (if any), then reads back every range.
// A device that stops answering is not written further; what was written is still read back.
void RestoreDeviceConfig(Transfer& transfer, uint8_t device, const DeviceConfig& config,
                         std::optional<uint8_t> relayTime, RestoreReport& report,
                         const TransferProgress& progress = {});

// The part of a restore both programs share: writes (report.Ranges[i] is the outcome of
// writes[i]) in turn until the device stops answering, then report.RelayTime if set, then reads
// back every range that may have taken effect. advance(n) is told of each n bytes sent or read.
void WriteAndReadBack(Transfer& transfer, const std::vector<ConfigWrite>& writes,
                      RestoreReport& report, const std::function<void(std::size_t)>& advance);

const char* StatusText(RangeOutcome::Status status);

} // namespace velunor
