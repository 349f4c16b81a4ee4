// Whole-installation transfers against the paced simulator: a backup of every device of a
// scenario, a restore with read-back onto a blank installation, and two restores as velunor-cli
// runs them (one reading, then only what differs): onto the site the backup came from, and onto
// it with one device in thirty changed in the file. For each it prints the wall time, the time
// the bytes exchanged need on a 9600-baud line at the least (11 bits a byte, both directions),
// and their ratio: what waiting, turn-arounds and polling add on top of the line. Everything
// runs twice: against a controller that answers every acknowledgement, and against one that
// stays silent after an acknowledgement when nothing is queued.
//
//   bench_transfer [scenario.json [blank-scenario.json]]
//       (defaults: all-devices.json, all-devices-blank.json)
#include "bus/SerialPortException.h"
#include "bus/TransferJobs.h"
#include "bus/qt/SerialPort.h"
#include "bus/qt/ThreadSeams.h"
#include "installation/InstallationJobs.h"
#include "support/SimProcess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <functional>
#include <map>
#include <string>

namespace {

using namespace velunor;

constexpr double LineBitsPerByte = 11.0;
constexpr double BitsPerSecond = 9600.0;
constexpr double Goal = 1.3;

struct Figures {
    double wallS = 0;
    std::size_t bytes = 0;
    std::size_t requests = 0;
    std::size_t retries = 0;
    double MinimumS() const { return double(bytes) * LineBitsPerByte / BitsPerSecond; }
    double Ratio() const { return MinimumS() > 0 ? wallS / MinimumS() : 0; }
};

bool Report(const std::string& what, const Figures& f, int devices) {
    std::printf("%-58s %2d devices  wall %7.2f s  line minimum %7.2f s  ratio %.3f  "
                "(%zu bytes, %zu requests, %zu retries)\n",
                what.c_str(), devices, f.wallS, f.MinimumS(), f.Ratio(), f.bytes, f.requests,
                f.retries);
    return f.Ratio() > 0 && f.Ratio() <= Goal;
}

bool OpenPort(SerialPort& port, const QString& pty) {
    port.Port = pty.toStdString();
    port.StopBits = sbTwoStopBits;
    try {
        port.Open();
        return true;
    } catch (const SerialPortException& e) {
        std::fprintf(stderr, "cannot open %s: %s %s\n", qPrintable(pty), e.what(),
                     e.Detail().c_str());
        return false;
    }
}

Figures Measure(Transfer& transfer, const QElapsedTimer& clock) {
    Figures f;
    f.wallS = double(clock.nsecsElapsed()) / 1e9;
    f.bytes = transfer.Stats().BytesSent + transfer.Stats().BytesReceived;
    f.requests = transfer.Stats().Requests;
    f.retries = transfer.Stats().Retries;
    return f;
}

// Runs job against a fresh simulator of scenario and measures it from the first request on.
bool OnSimulator(const QString& scenario, const QStringList& simArgs, Figures& figures,
                 const std::function<bool(Transfer&)>& job) {
    velunor::test::SimProcess sim;
    SerialPort port;
    if (!sim.Start(scenario, simArgs) || !OpenPort(port, sim.Pty()))
        return false;
    SystemClock clock;
    Transfer transfer(port, clock);
    QElapsedTimer wall;
    wall.start();
    if (!job(transfer))
        return false;
    figures = Measure(transfer, wall);
    return true;
}

// A restore as velunor-cli runs it, every device of file in place; true when all were read and
// every device is confirmed afterwards. written: the devices that had anything sent.
bool RestoreInPlace(Transfer& transfer, const Installation& file, int* written) {
    std::vector<Placement> places;
    for (const InstalledDevice& d : file.Devices)
        places.push_back({d.Number, d.Number});
    CompareObserver quiet;
    const RestorePlan plan = PlanRestore(transfer, places);
    const CompareOutcome read = PreviewRestore(transfer, file, plan, quiet);
    const RestoreOutcome out = RunRestore(transfer, file, read, quiet);
    *written = int(std::count_if(out.Devices.begin(), out.Devices.end(),
                                 [](const DeviceRestore& d) { return d.Begun; }));
    return read.AllRead() && out.ConfirmedCount() == file.Devices.size();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString full = argc > 1 ? QString(argv[1])
                                  : velunor::test::ScenarioFile(QStringLiteral("all-devices.json"));
    const QString blank =
        argc > 2 ? QString(argv[2])
                 : velunor::test::ScenarioFile(QStringLiteral("all-devices-blank.json"));

    struct Kind {
        const char* name;
        QStringList simArgs;
    };
    const Kind kinds[] = {{"acknowledgements answered", {}},
                          {"acknowledgements unanswered with nothing queued",
                           {QStringLiteral("--fault"), QStringLiteral("quiet-ack")}}};
    bool met = true;
    for (const Kind& kind : kinds) {
        std::map<int, DeviceConfig> configs;
        Figures backup, restore;
        bool confirmed = true;
        const bool ran =
            OnSimulator(full, kind.simArgs, backup,
                        [&](Transfer& transfer) {
                            if (!transfer.StateRecord(0))
                                return false;
                            for (int n = 1; n <= MaxDevice; ++n)
                                if (const BackupResult r = ReadDeviceConfig(transfer, uint8_t(n));
                                    r.Config)
                                    configs[n] = *r.Config;
                            return true;
                        }) &&
            OnSimulator(blank, kind.simArgs, restore, [&](Transfer& transfer) {
                for (const auto& [n, config] : configs) {
                    RestoreReport report;
                    RestoreDeviceConfig(transfer, uint8_t(n), config, std::nullopt, report);
                    confirmed &= report.Confirmed();
                }
                return true;
            });
        // The site as read, and the same with one loop type of one device changed.
        Installation same;
        for (const auto& [n, config] : configs)
            same.Devices.push_back({n, config, std::nullopt});
        Installation oneDiffers = same;
        if (!oneDiffers.Devices.empty())
            oneDiffers.Devices[oneDiffers.Devices.size() / 2].Config.LoopTypes[6] ^= 1;
        Figures matching, one;
        int writtenMatching = -1, writtenOne = -1;
        const bool ranInPlace =
            ran &&
            OnSimulator(full, kind.simArgs, matching,
                        [&](Transfer& transfer) {
                            confirmed &= RestoreInPlace(transfer, same, &writtenMatching);
                            return true;
                        }) &&
            OnSimulator(full, kind.simArgs, one, [&](Transfer& transfer) {
                confirmed &= RestoreInPlace(transfer, oneDiffers, &writtenOne);
                return true;
            });
        if (!ranInPlace) {
            std::fprintf(stderr, "the simulator did not start or does not answer\n");
            return 2;
        }
        const std::string name = kind.name;
        const int devices = int(configs.size());
        met &= Report("backup, " + name, backup, devices);
        met &= Report("restore with read-back, " + name, restore, devices);
        met &= Report("restore, site matches, " + name, matching, devices);
        met &= Report("restore, one device differs, " + name, one, devices);
        std::printf("devices written: %d when the site matches, %d when one differs (%s)\n",
                    writtenMatching, writtenOne, kind.name);
        if (!confirmed)
            std::printf("some device was NOT CONFIRMED after a restore (%s)\n", kind.name);
        met &= confirmed && configs.size() == MaxDevice && writtenMatching == 0 && writtenOne == 1;
    }
    std::printf("goal: ratio at most %.1f for each: %s\n", Goal, met ? "met" : "MISSED");
    return met ? 0 : 1;
}
