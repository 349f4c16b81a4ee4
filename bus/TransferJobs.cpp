/*
 * Runs whole-device jobs as sequences of Transfer calls: reading every configuration range into a
 * DeviceConfig, and restoring one by writing all ranges, then the relay time if given, then
 * reading each back. Progress is reported in bytes through a callback, and the RestoreReport is
 * updated in place after each step, so it still holds what happened if a SerialPortException
 * escapes mid-way.
 */
#include "TransferJobs.h"

#include "Commands.h"

namespace velunor {

BackupResult ReadDeviceConfig(Transfer& transfer, uint8_t device,
                              const TransferProgress& progress) {
    BackupResult result;
    DeviceConfig config;
    const std::size_t total = ConfigBytes();
    std::size_t done = 0;
    for (const ConfigRange& range : ConfigRanges(device)) {
        const auto bytes = transfer.Read(range);
        // A range with no answer, or one TakeRange refuses, ends the read at once; later ranges
        // are not tried.
        if (!bytes || !TakeRange(config, range.Address, *bytes)) {
            result.Failure = "no answer to the read of " + RangeName(range.Address);
            return result;
        }
        done += range.Count;
        if (progress)
            progress(done, total);
    }
    result.Config = config;
    return result;
}

bool RestoreReport::Confirmed() const {
    // A report with no ranges is never confirmed, nor one whose relay time was set but not
    // answered, whether or not it was sent.
    if (Ranges.empty() || (RelayTime && !RelayTimeAnswered))
        return false;
    for (const RangeOutcome& r : Ranges)
        if (r.State != RangeOutcome::Confirmed)
            return false;
    return true;
}

void RestoreDeviceConfig(Transfer& transfer, uint8_t device, const DeviceConfig& config,
                         std::optional<uint8_t> relayTime, RestoreReport& report,
                         const TransferProgress& progress) {
    const std::vector<ConfigWrite> writes = ConfigWrites(device, config);
    report.Device = device;
    report.VariantAfter = config.Variant;
    report.Ranges.clear();
    for (const ConfigWrite& w : writes)
        report.Ranges.push_back({w.Range});
    report.RelayTime = relayTime;

    // Each byte counts twice, once written and once read back: 100 configuration bytes give a
    // total of 200.
    const std::size_t total = 2 * ConfigBytes();
    std::size_t done = 0;
    auto advance = [&](std::size_t n) {
        done += n;
        if (progress)
            progress(done, total);
    };

    // An unreadable variant leaves VariantBefore empty, so VariantChanged stays false, and the
    // restore goes ahead.
    if (const auto before = transfer.Read({device, mem::Variant, 1}))
        report.VariantBefore = ByteAt(*before, 0);

    WriteAndReadBack(transfer, writes, report, advance);
}

void WriteAndReadBack(Transfer& transfer, const std::vector<ConfigWrite>& writes,
                      RestoreReport& report, const std::function<void(std::size_t)>& advance) {
    bool answering = true;
    // Stops after the first unanswered write, leaving every later range NotWritten; that write's
    // bytes are still counted.
    for (std::size_t i = 0; i < writes.size() && answering; ++i) {
        // Counted as sent before it goes: should the line fail while the answer is awaited,
        // the device may well hold it, and the report must not say it was never written.
        report.Ranges[i].State = RangeOutcome::Unanswered;
        answering = transfer.Write(writes[i]);
        report.Ranges[i].State = answering ? RangeOutcome::Written : RangeOutcome::Unanswered;
        advance(writes[i].Range.Count);
    }
    // The relay time goes only when every write was answered.
    if (answering && report.RelayTime) {
        report.RelayTimeSent = true;
        report.RelayTimeAnswered = transfer.SetRelayTime(report.Device, *report.RelayTime);
    }

    // A write without an answer may still have taken effect: read it back too.
    for (std::size_t i = 0; i < writes.size(); ++i) {
        RangeOutcome& outcome = report.Ranges[i];
        // Writes stop at the first unanswered one, so the first NotWritten range means none after
        // it was sent.
        if (outcome.State == RangeOutcome::NotWritten)
            break;
        const auto readBack = transfer.Read(outcome.Range);
        if (!readBack) {
            // A read-back without an answer does not advance, so progress may end short of its
            // total.
            outcome.State = RangeOutcome::Unread;
            break; // a silent device: the rest would fail alike
        }
        const auto at = FirstDifference(writes[i].Payload, *readBack);
        outcome.State = at ? RangeOutcome::Differs : RangeOutcome::Confirmed;
        outcome.DiffersAt = at.value_or(0);
        advance(outcome.Range.Count);
    }
}

const char* StatusText(RangeOutcome::Status status) {
    switch (status) {
    case RangeOutcome::NotWritten:
        return "not written";
    case RangeOutcome::Unanswered:
        return "written without an answer, not confirmed";
    case RangeOutcome::Written:
        return "written, not read back";
    case RangeOutcome::Confirmed:
        return "confirmed";
    case RangeOutcome::Differs:
        return "read back different";
    case RangeOutcome::Unread:
        return "written, read-back got no answer";
    }
    // Reached only for a value outside the enumerators.
    return "";
}

} // namespace velunor
