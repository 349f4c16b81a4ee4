// The polling rhythm against the paced simulator: runs the polling thread for a while, then
// reads the simulator's frame log and reports poll-to-poll and state-request intervals and the
// share of requests whose reply did not arrive within its 70 ms window.
//
//   bench_rhythm [--line pty|tcp|ser2net] [seconds] [scenario.json]
//                                               (defaults: the pseudo-terminal, 30 s, the demo
//                                               installation; tcp: the simulator's own TCP port,
//                                               ser2net: ser2net bridging its pseudo-terminal)
//   bench_rhythm --log FRAMES.log               the same figures from a log another run left
//                                               (bench/wine-rhythm.sh: the Windows build)
#include "bus/Commands.h"
#include "bus/qt/PollingThread.h"
#include "support/SimProcess.h"
#ifdef Q_OS_UNIX
#include "support/Ser2netProcess.h"
#endif

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using velunor::test::LoggedFrame;

// Bytes on the line: escapes included, where the log says.
int LineLength(const LoggedFrame& f) {
    return int(f.raw.empty() ? f.frame.size() : f.raw.size());
}

struct Stats {
    double median = 0, max = 0;
    std::size_t count = 0;
};

Stats Intervals(const std::vector<double>& times) {
    std::vector<double> d;
    for (std::size_t i = 1; i < times.size(); ++i)
        d.push_back(times[i] - times[i - 1]);
    Stats s;
    s.count = d.size();
    if (d.empty())
        return s;
    std::sort(d.begin(), d.end());
    s.median = d[d.size() / 2];
    s.max = d.back();
    return s;
}

} // namespace

// Runs the polling thread against the simulator for a while; the simulator's frame log.
std::vector<LoggedFrame> RunAgainstSim(QCoreApplication& app, int seconds, const QString& scenario,
                                       const QString& line, int& lossReports) {
    velunor::test::SimProcess sim;
    const QStringList listen = {QStringLiteral("--listen"), QStringLiteral("tcp://127.0.0.1:0")};
    if (!sim.Start(scenario, line == QLatin1String("tcp") ? listen : QStringList())) {
        std::fprintf(stderr, "simulator did not start: %s\n", qPrintable(sim.ErrorString()));
        std::exit(2);
    }
    QString port = line == QLatin1String("tcp") ? sim.Listen() : sim.Pty();
#ifdef Q_OS_UNIX
    velunor::test::Ser2netProcess bridge;
    if (line == QLatin1String("ser2net")) {
        const int tcp = velunor::test::FreeTcpPort();
        if (!bridge.Start({{tcp, sim.Pty()}})) {
            std::fprintf(stderr, "ser2net did not start: %s\n", qPrintable(bridge.Output()));
            std::exit(2);
        }
        port = velunor::test::LocalTcpName(tcp);
    }
#endif
    std::printf("line: %s\n", qPrintable(port));

    velunor::SerialPortSettings settings;
    settings.Port = port.toStdString();
    settings.StopBits = velunor::sbTwoStopBits;
    struct Sink : velunor::ILinkErrorSink {
        int* reports;
        void ShowLinkError(const std::string& text) override {
            ++*reports;
            std::fprintf(stderr, "error window: %s\n", text.c_str());
        }
    } sink;
    sink.reports = &lossReports;

    velunor::Session session;
    auto* thread =
        new PollingThread(settings, session.DeviceStateTable, session.SectionMasks, nullptr);
    thread->SetErrorSink(&sink);
    QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
    QObject::connect(thread, &PollingThread::PortFailed, &app, &QCoreApplication::quit);
    app.exec();
    thread->StopAndWait(10000);
    delete thread;
    sim.Stop(); // the log is complete once the simulator has ended
    return sim.Log();
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int seconds = 0;
    int lossReports = 0;
    std::vector<LoggedFrame> log;
    QString line = QStringLiteral("pty");
    if (argc > 2 && QLatin1String(argv[1]) == QLatin1String("--line")) {
        line = QString::fromLocal8Bit(argv[2]);
        if (line != QLatin1String("pty") && line != QLatin1String("tcp") &&
            line != QLatin1String("ser2net")) {
            std::fprintf(stderr, "--line is pty, tcp or ser2net\n");
            return 2;
        }
        argc -= 2;
        argv += 2;
    }
    if (argc > 2 && QLatin1String(argv[1]) == QLatin1String("--log")) {
        // Loss of contact shows in the other program's error window, not here.
        log = velunor::test::ReadFrameLog(QString::fromLocal8Bit(argv[2]));
        if (log.empty()) {
            std::fprintf(stderr, "no frames in %s\n", argv[2]);
            return 2;
        }
        seconds = int((log.back().t - log.front().t) / 1000);
    } else {
        seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 30;
        const QString scenario =
            argc > 2 ? QString(argv[2]) : velunor::test::ScenarioFile(QStringLiteral("demo.json"));
        log = RunAgainstSim(app, seconds, scenario, line, lossReports);
    }

    std::vector<double> polls, stateRequests;
    std::size_t requests = 0, missed = 0;
    constexpr double msPerByte = 11.0 * 1000.0 / 9600.0;
    for (std::size_t i = 0; i < log.size(); ++i) {
        const LoggedFrame& f = log[i];
        if (!f.fromPc)
            continue;
        if (f.Command() == velunor::cmd::Poll)
            polls.push_back(f.t);
        else if (f.Command() == velunor::cmd::RequestState)
            stateRequests.push_back(f.t);
        else
            continue;
        // Its reply: the first simulator frame before the PC's next frame, complete within 70 ms
        // of the request having left the PC.
        ++requests;
        bool answered = false;
        for (std::size_t j = i + 1; j < log.size() && !log[j].fromPc; ++j) {
            answered =
                log[j].t + LineLength(log[j]) * msPerByte <= f.t + LineLength(f) * msPerByte + 70;
            break;
        }
        if (!answered) {
            ++missed;
            std::fprintf(stderr, "missed: request 0x%02X at %.1f ms; log around it:\n", f.Command(),
                         f.t);
            for (std::size_t k = i > 2 ? i - 2 : 0; k < std::min(log.size(), i + 4); ++k)
                std::fprintf(stderr, "  %s t=%.1f cmd=0x%02X bytes=%d\n",
                             log[k].fromPc ? "pc " : "sim", log[k].t, log[k].Command(),
                             LineLength(log[k]));
        }
    }
    const Stats p = Intervals(polls);
    const Stats s = Intervals(stateRequests);
    std::printf("run: %d s, %zu polls, %zu state requests, %d loss reports\n", seconds,
                polls.size(), stateRequests.size(), lossReports);
    std::printf("poll-to-poll interval: median %.1f ms, max %.1f ms\n", p.median, p.max);
    std::printf("state-request interval: median %.1f ms, max %.1f ms (limit: 500 + longest cycle "
                "= %.1f ms)\n",
                s.median, s.max, 500 + p.max);
    std::printf("replies missing their 70 ms window: %zu of %zu (%.2f %%)\n", missed, requests,
                requests ? 100.0 * double(missed) / double(requests) : 0.0);
    const bool ok = s.count > 0 && s.max <= 500 + p.max && missed == 0 && lossReports == 0;
    std::printf("verdict: %s\n", ok ? "ok" : "OUT OF BOUNDS");
    return ok ? 0 : 1;
}
