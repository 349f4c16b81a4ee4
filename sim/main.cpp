// velunor-sim: plays the bus controller and its devices on a pseudo-terminal, and on a TCP port
// as a serial device server would offer the line.
#include "ControlCommand.h"
#include "Scenario.h"
#include "SimServer.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace velunor::sim;

namespace {

// Printed to stdout with exit code 0 for --help, and to stderr ahead of the refusal when an option
// is unknown or --scenario is missing.
const char* Usage =
    "usage: velunor-sim --scenario FILE [--link PATH] [--listen tcp://HOST:PORT]\n"
    "                   [--log|--trace FILE] [--control SOCKET]\n"
    "                   [--no-pace] [--fault KIND[=VALUE]]... [--seed N]\n"
    "       velunor-sim --help | --version\n"
    "Prints the serial end of its pseudo-terminal on the first line (with --listen, the\n"
    "address it listens on, port 0 made a free one, on the second), then serves until it is\n"
    "killed or reads 'quit'. Control lines on stdin: state, loop, event, fault, dump, hangup,\n"
    "replug, quit (see the manual page velunor-sim(1)).\n";

// Every refusal, from a bad argument to an exception while loading or starting, prints one line
// prefixed with the program name on stderr and gives exit code 2.
int Refuse(const std::string& text) {
    std::fprintf(stderr, "velunor-sim: %s\n", text.c_str());
    return 2;
}

// "--fault drop=20" becomes the control line "fault drop 20", "--fault late=200" "fault late
// on 200", "--fault noise" "fault noise on".
std::string FaultLine(const std::string& setting) {
    // With no '=' the find gives npos, so substr(0, npos) keeps the whole setting as the kind.
    const std::size_t eq = setting.find('=');
    const std::string kind = setting.substr(0, eq);
    if (eq == std::string::npos)
        return "fault " + kind + " on";
    const std::string value = setting.substr(eq + 1);
    // Kinds in this set take the value as given, and so does any kind whose value is "on" or
    // "off": "--fault stuck=3" gives "fault stuck 3" and "--fault late=off" gives "fault late
    // off". Any other kind with a value gets "on" put in front of the value.
    static const std::set<std::string> valued = {"drop",         "corrupt",   "drop-read",
                                                 "stuck",        "mute",      "corrupt-next",
                                                 "wrong-device", "flood-next"};
    if (valued.count(kind) || value == "on" || value == "off")
        return "fault " + kind + " " + value;
    return "fault " + kind + " on " + value;
}

} // namespace

int main(int argc, char** argv) {
    std::string scenarioPath;
    ServerOptions options;
    std::vector<std::string> faults;
    // A fresh seed on each run unless --seed sets one, so only runs given the same seed repeat.
    uint32_t seed = std::random_device{}();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Copies the next argument into `into` and moves i past it, so the loop does not read it
        // again as an option; returns false when the option is the last argument.
        auto value = [&](std::string& into) {
            if (i + 1 >= argc)
                return false;
            into = argv[++i];
            return true;
        };
        std::string v;
        if (arg == "--help" || arg == "-h") {
            std::fputs(Usage, stdout);
            return 0;
        } else if (arg == "--version" || arg == "-v") {
            std::puts("velunor-sim " VELUNOR_VERSION);
            return 0;
        } else if (arg == "--no-pace") {
            options.pace = false;
        } else if (arg == "--scenario") {
            if (!value(scenarioPath))
                return Refuse("--scenario needs a file");
        } else if (arg == "--link") {
            if (!value(options.linkPath))
                return Refuse("--link needs a path");
        } else if (arg == "--listen") {
            if (!value(options.listen))
                return Refuse("--listen needs an address, e.g. tcp://127.0.0.1:4001");
        } else if (arg == "--log" || arg == "--trace") {
            if (!value(options.logPath))
                return Refuse(arg + " needs a file");
        } else if (arg == "--control") {
            if (!value(options.controlPath))
                return Refuse("--control needs a socket path");
        } else if (arg == "--fault") {
            if (!value(v))
                return Refuse("--fault needs a kind, e.g. --fault drop=20");
            // Faults are only collected here; they are applied after the scenario loads, in the
            // order given.
            faults.push_back(v);
        } else if (arg == "--seed") {
            if (!value(v))
                return Refuse("--seed needs a number");
            try {
                seed = static_cast<uint32_t>(std::stoul(v));
            } catch (const std::exception&) {
                return Refuse("--seed '" + v + "' is not a number");
            }
        } else {
            std::fputs(Usage, stderr);
            return Refuse("unknown option '" + arg + "'");
        }
    }
    // Checked after the loop, so options may come in any order.
    if (scenarioPath.empty()) {
        std::fputs(Usage, stderr);
        return Refuse("--scenario FILE is required");
    }

    try {
        Scenario scenario = LoadScenarioFile(scenarioPath);
        SimServer server(std::move(scenario), options, seed);
        // Each fault goes through the same parser as a control line, so a bad one is refused with
        // the parser's reason before any pty exists; applied before Start, it is already in force
        // for the first byte.
        for (const std::string& f : faults) {
            std::string why;
            const auto c = ParseControl(FaultLine(f), why);
            if (!c)
                return Refuse("--fault " + f + ": " + why);
            server.Controller.Execute(*c);
        }
        server.Start();
        // The slave path is the first line on stdout and the listen address, when there is one,
        // the second. The flush sends them at once even when stdout is a buffered pipe, so a
        // parent reading them does not have to wait for the server to end.
        std::printf("%s\n", server.SlavePath().c_str());
        if (!server.ListenName().empty())
            std::printf("%s\n", server.ListenName().c_str());
        std::fflush(stdout);
        return server.Run();
    } catch (const std::exception& e) {
        // Loading the scenario, building the server and Start all report failure by exception, and
        // each such failure ends here with exit code 2.
        return Refuse(e.what());
    }
}
