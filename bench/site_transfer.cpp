// Whole-site transfers as the configurator runs them: handed to the polling thread, which is
// polling the paced simulator, and run on its line between two cycles. Measured from the
// hand-over (so the wait for the cycle in progress counts) to the job's end: a backup of every
// device, then a restore (one reading, then only what differs, read back) of the same site with
// one loop type of one device changed. For each it prints the wall time, the least time the
// bytes exchanged need on a 9600-baud line (11 bits a byte, both directions) and their ratio.
//
//   bench_site_transfer [scenario.json]     (default: all-devices.json)
#include "bus/Transfer.h"
#include "bus/qt/PollingThread.h"
#include "installation/InstallationJobs.h"
#include "support/SimProcess.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <cstdio>

namespace {

constexpr double Goal = 1.3;

struct Figures {
    double wallS = 0;
    std::size_t bytes = 0;
    double MinimumS() const { return double(bytes) * 11.0 / 9600.0; }
    double Ratio() const { return MinimumS() > 0 ? wallS / MinimumS() : 0; }
};

// Hands job to the thread and serves its hand-offs until it has run.
bool RunOnThread(PollingThread& thread, Figures& figures,
                 const std::function<void(velunor::Transfer&)>& job) {
    std::atomic<bool> done{false};
    std::size_t bytes = 0;
    QElapsedTimer wall;
    wall.start();
    if (!thread.RunOnLine([&](velunor::Transfer& line) {
            job(line);
            bytes = line.Stats().BytesSent + line.Stats().BytesReceived;
            done.store(true);
        }))
        return false;
    while (!done.load()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    figures.wallS = double(wall.nsecsElapsed()) / 1e9;
    figures.bytes = bytes;
    return true;
}

bool Report(const char* what, const Figures& f, std::size_t devices) {
    std::printf("%-40s %2zu devices  wall %7.2f s  line minimum %7.2f s  ratio %.3f\n", what,
                devices, f.wallS, f.MinimumS(), f.Ratio());
    return f.Ratio() > 0 && f.Ratio() <= Goal;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString scenario = argc > 1
                                 ? QString(argv[1])
                                 : velunor::test::ScenarioFile(QStringLiteral("all-devices.json"));
    velunor::test::SimProcess sim;
    if (!sim.Start(scenario)) {
        std::fprintf(stderr, "simulator did not start: %s\n", qPrintable(sim.ErrorString()));
        return 2;
    }
    velunor::SerialPortSettings settings;
    settings.Port = sim.Pty().toStdString();
    settings.StopBits = velunor::sbTwoStopBits;
    velunor::Session session;
    PollingThread thread(settings, session.DeviceStateTable, session.SectionMasks, nullptr);
    // A second of monitoring first: the hand-over meets the thread in its rhythm.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);

    Figures backupFigures;
    BackupOutcome backup;
    BackupRequest request;
    request.ReadAt = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    JobObserver quiet;
    if (!RunOnThread(thread, backupFigures,
                     [&](velunor::Transfer& line) { backup = RunBackup(line, request, quiet); })) {
        std::fprintf(stderr, "the polling thread did not take the job\n");
        return 2;
    }
    Installation changed = backup.File;
    if (!changed.Devices.empty())
        changed.Devices[changed.Devices.size() / 2].Config.LoopTypes[6] ^= 1;
    std::vector<Placement> places;
    for (const InstalledDevice& d : changed.Devices)
        places.push_back({d.Number, d.Number});
    Figures restoreFigures;
    RestoreOutcome restored;
    CompareObserver silent;
    RunOnThread(thread, restoreFigures, [&](velunor::Transfer& line) {
        const RestorePlan plan = PlanRestore(line, places);
        const CompareOutcome read = PreviewRestore(line, changed, plan, silent);
        restored = RunRestore(line, changed, read, silent);
    });
    thread.StopAndWait(10000);

    const std::size_t devices = backup.File.Devices.size();
    bool met = Report("backup from the polling thread", backupFigures, devices);
    met &= Report("restore, one device differs", restoreFigures, devices);
    const bool confirmed = restored.ConfirmedCount() == devices;
    if (!confirmed)
        std::printf("some device was NOT CONFIRMED after the restore\n");
    met &= confirmed && backup.Complete();
    std::printf("goal: ratio at most %.1f for each: %s\n", Goal, met ? "met" : "MISSED");
    return met ? 0 : 1;
}
