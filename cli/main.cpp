// velunor-cli: reads, compares and restores whole device configurations over the serial line,
// and shows what the controller reports, without the configurator's windows.
#include "CliCommands.h"
#include "bus/qt/SerialPortList.h"
#include "bus/qt/TerminationSignals.h"
#include "bus/qt/TraceLine.h"
#include "settings/SettingsStore.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>

namespace {

const char* Description =
    "Reads, compares and restores the configurations of the devices on a controller's bus.\n"
    "\n"
    "Commands:\n"
    "  ports                          serial ports and the devices they stand for\n"
    "  status [--json] [--watch]      the controller's record: present devices, their states\n"
    "  backup [--devices LIST] [--force] -o FILE\n"
    "                                 read devices into an installation file\n"
    "  diff FILE [--devices LIST]     compare live devices with the file, field by field\n"
    "  diff FILE --with OTHER         compare two installation files, field by field\n"
    "  restore FILE [--devices LIST] [--map N=M]... [--dry-run] [--yes] [--password P]\n"
    "                                 keep a copy of what the devices hold, write what\n"
    "                                 differs from the file, then read back and verify\n"
    "\n"
    "LIST is 'all' (every present device) or numbers and ranges: 1,3,5-7.\n"
    "\n"
    "Exit codes: 0 done (diff: equal); 1 not every device done or confirmed (diff: different);\n"
    "2 bad command line; 3 the installation file cannot be read or written; 4 the port cannot\n"
    "be opened (absent, busy or no rights); 5 the controller does not answer or the line\n"
    "failed; 6 wrong password, or the question before writing was not answered yes; 7 stopped\n"
    "by Ctrl+C (SIGINT) or SIGTERM; the summary says what was done.";

int Usage(const QString& text) {
    std::fprintf(stderr, "velunor-cli: %s\nTry 'velunor-cli --help'.\n", qPrintable(text));
    return ExitCode::Usage;
}

// The configurator's stored port; where none is stored, the one it would choose itself.
QString DefaultPort() {
    const QString stored =
        ReadRegistryValue(*SettingsStore::OpenKey(), QStringLiteral("ComPort"), RegistryValue())
            .AsText();
    if (!stored.isEmpty())
        return stored;
    QStringList ports;
    try {
        ListSerialPorts(ports);
    } catch (const std::exception&) {
        return {};
    }
    return ports.value(PreferredPortIndex(ports));
}

} // namespace

int main(int argc, char** argv) {
    // Ctrl+C and SIGTERM wait to be taken between two requests, so that every way out closes
    // the port (and its lock file goes with it): blocked before anything starts a thread.
    TerminationSignals stop;
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velunor-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(Description));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("Serial port (default: the configurator's)."),
                                  QStringLiteral("P"));
    const QCommandLineOption settings(QStringLiteral("settings"),
                                      QStringLiteral("Read the settings from this INI file."),
                                      QStringLiteral("FILE"));
    const QCommandLineOption trace(
        QStringLiteral("trace"), QStringLiteral("Write every read and write on the port to FILE."),
        QStringLiteral("FILE"));
    const QCommandLineOption devices(QStringLiteral("devices"),
                                     QStringLiteral("Devices to work on: all, or 1,3,5-7."),
                                     QStringLiteral("LIST"));
    const QCommandLineOption output(QStringLiteral("o"),
                                    QStringLiteral("backup: the installation file to write."),
                                    QStringLiteral("FILE"));
    const QCommandLineOption map(QStringLiteral("map"),
                                 QStringLiteral("restore: the file's device N onto device M."),
                                 QStringLiteral("N=M"));
    const QCommandLineOption json(QStringLiteral("json"), QStringLiteral("status: as JSON."));
    const QCommandLineOption watch(QStringLiteral("watch"),
                                   QStringLiteral("status: keep showing changes until Ctrl+C."));
    const QCommandLineOption dryRun(QStringLiteral("dry-run"),
                                    QStringLiteral("restore: show what would be written."));
    const QCommandLineOption yes(QStringLiteral("yes"),
                                 QStringLiteral("restore: write without asking."));
    const QCommandLineOption password(QStringLiteral("password"),
                                      QStringLiteral("restore: the program password."),
                                      QStringLiteral("P"));
    const QCommandLineOption force(
        QStringLiteral("force"),
        QStringLiteral("backup: replace FILE even when a failed backup holds fewer devices."));
    const QCommandLineOption with(QStringLiteral("with"),
                                  QStringLiteral("diff: compare FILE with this file instead."),
                                  QStringLiteral("OTHER"));
    const QCommandLineOption quiet(QStringLiteral("quiet"),
                                   QStringLiteral("No progress on stderr."));
    for (const QCommandLineOption& o : {port, settings, trace, devices, output, map, json, watch,
                                        dryRun, yes, password, force, with, quiet})
        parser.addOption(o);
    parser.addPositionalArgument(QStringLiteral("command"),
                                 QStringLiteral("ports, status, backup, diff or restore."));
    parser.addPositionalArgument(QStringLiteral("FILE"),
                                 QStringLiteral("diff, restore: the installation file."),
                                 QStringLiteral("[FILE]"));

    if (!parser.parse(QCoreApplication::arguments()))
        return Usage(parser.errorText());
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return ExitCode::Ok;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        std::printf("velunor-cli %s\n", qPrintable(QCoreApplication::applicationVersion()));
        return ExitCode::Ok;
    }

    const QStringList args = parser.positionalArguments();
    if (args.isEmpty())
        return Usage(QStringLiteral("a command is needed"));
    const QString command = args.front();
    const bool needsFile = command == QLatin1String("diff") || command == QLatin1String("restore");
    if (!QStringList{"ports", "status", "backup", "diff", "restore"}.contains(command))
        return Usage(QStringLiteral("unknown command '%1'").arg(command));
    if (args.size() != (needsFile ? 2 : 1))
        return Usage(needsFile ? QStringLiteral("%1 needs one installation file").arg(command)
                               : QStringLiteral("%1 takes no file").arg(command));

    if (parser.isSet(settings))
        SettingsStore::SetIniFile(parser.value(settings));

    CliRequest r;
    r.Stop = &stop;
    r.Json = parser.isSet(json);
    r.Watch = parser.isSet(watch);
    r.DryRun = parser.isSet(dryRun);
    r.Yes = parser.isSet(yes);
    r.Quiet = parser.isSet(quiet);
    r.Force = parser.isSet(force);
    r.PasswordGiven = parser.isSet(password);
    r.Password = parser.value(password);
    QString error;
    if (parser.isSet(devices)) {
        const auto list = ParseDeviceList(parser.value(devices), &error);
        if (!list)
            return Usage(error);
        r.Devices = *list;
    }
    const auto mapping = ParseDeviceMap(parser.values(map), &error);
    if (!mapping)
        return Usage(error);
    r.Map = *mapping;
    if (!r.Map.empty() && command != QLatin1String("restore") && command != QLatin1String("diff"))
        return Usage(QStringLiteral("--map belongs to restore and diff"));

    if (command == QLatin1String("ports"))
        return ListPorts();

    if (command == QLatin1String("backup")) {
        if (!parser.isSet(output))
            return Usage(QStringLiteral("backup needs -o FILE"));
        r.File = parser.value(output);
    } else if (needsFile) {
        r.File = args.at(1);
    }
    if (parser.isSet(with)) {
        if (command != QLatin1String("diff"))
            return Usage(QStringLiteral("--with belongs to diff"));
        r.Other = parser.value(with);
        return DiffFiles(r);
    }
    r.Port = parser.isSet(port) ? parser.value(port) : DefaultPort();
    if (r.Port.isEmpty())
        return Usage(QStringLiteral("no port is stored and none was found; give --port"));

    if (parser.isSet(trace)) {
        if (!TraceFile::OpenProcessTrace(parser.value(trace), &error)) {
            std::fprintf(stderr, "velunor-cli: %s\n", qPrintable(error));
            return ExitCode::BadFile;
        }
        r.Trace = TraceFile::Process();
    }

    if (command == QLatin1String("status"))
        return ShowStatus(r);
    if (command == QLatin1String("backup"))
        return Backup(r);
    if (command == QLatin1String("diff"))
        return Diff(r);
    return Restore(r);
}
