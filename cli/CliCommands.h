#pragma once
// The commands of velunor-cli. Each returns the process's exit code.
#include "Wording.h"
#include "installation/DeviceSelection.h"
#include "settings/SettingsStore.h"

#include <QString>
#include <map>

class TerminationSignals;
class TraceFile;

namespace ExitCode {
constexpr int Ok = 0;              // done; for diff: equal
constexpr int NotAll = 1;          // diff: different; backup/restore: not every device done
constexpr int Usage = 2;           // bad command line
constexpr int BadFile = 3;         // the installation file cannot be read or written
constexpr int PortUnavailable = 4; // the port cannot be opened: absent, busy or no rights
constexpr int LineFailed = 5;      // the controller does not answer, or the line failed
constexpr int Refused = 6;         // wrong password, or the operator said no
constexpr int Stopped = 7;         // SIGINT or SIGTERM: stopped, the summary says how far
} // namespace ExitCode

struct CliRequest {
    QString Port;
    QString File;  // diff, restore: the installation file; backup: -o
    QString Other; // diff --with: the second file, in place of the devices
    DeviceList Devices;
    std::map<int, int> Map;
    bool Json = false;
    bool Watch = false;
    bool DryRun = false;
    bool Yes = false;
    bool Quiet = false;
    bool Force = false; // backup: replace -o even with fewer devices after a failure
    bool PasswordGiven = false;
    QString Password;
    SettingsLocation Settings;          // --settings, or the platform's store
    TraceFile* Trace = nullptr;         // --trace; null: none
    TerminationSignals* Stop = nullptr; // SIGINT and SIGTERM, blocked since the start
    const Wording* Words = nullptr;     // the language chosen at start-up
};

int ListPorts(const Wording& words);
int ShowStatus(const CliRequest& request);
int Backup(const CliRequest& request);
int Diff(const CliRequest& request);
// diff FILE --with OTHER: two files, no port.
int DiffFiles(const CliRequest& request);
int Restore(const CliRequest& request);
