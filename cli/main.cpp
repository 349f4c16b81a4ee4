// velunor-cli: reads, compares and restores whole device configurations over the serial line,
// and shows what the controller reports, without the configurator's windows.
#include "CliCommands.h"
#include "bus/qt/SerialPortList.h"
#include "bus/qt/TerminationSignals.h"
#include "bus/qt/TraceLine.h"
#include "settings/SettingsStore.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <cstdio>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

// Every command-line rejection in main goes through here, so each one prints the help hint on
// stderr and exits with the same Usage code.
int Usage(const Wording& w, const QString& text) {
    std::fprintf(stderr, "velunor-cli: %s\n%s\n", qUtf8Printable(text),
                 qUtf8Printable(w(Text::TryHelp)));
    return ExitCode::Usage;
}

// Qt's own words (the command line parser's errors and help headings) in Russian: from the
// program's folder, as on Windows, or from Qt's.
void LoadQtRussian(QTranslator& translator) {
    // The program's folder is tried before Qt's translations path, and the first load that
    // succeeds is installed. If neither folder loads, Qt's words simply stay English and nothing
    // is reported.
    for (const QString& folder :
         {QCoreApplication::applicationDirPath() + QStringLiteral("/translations"),
          QLibraryInfo::path(QLibraryInfo::TranslationsPath)})
        if (translator.load(QStringLiteral("qtbase_ru"), folder)) {
            QCoreApplication::installTranslator(&translator);
            return;
        }
}

// The configurator's stored port; where none is stored, the one it would choose itself.
QString DefaultPort(const SettingsLocation& settings) {
    // An empty stored value counts as "none stored" and falls through to the port list.
    const QString stored = ReadRegistryValue(*SettingsStore::OpenKey(settings),
                                             QStringLiteral("ComPort"), RegistryValue())
                               .AsText();
    if (!stored.isEmpty())
        return stored;
    QStringList ports;
    // A failure to list the ports gives an empty name, which main then rejects with NoPort.
    try {
        ListSerialPorts(ports);
    } catch (const std::exception&) {
        return {};
    }
    // When the index is outside the list, including an empty list, value() gives an empty string,
    // which leads to the same NoPort error.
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
#ifdef Q_OS_WIN
    // Everything is written and read as UTF-8; the console takes it as such while the tool runs
    // and gets its own code pages back on the way out.
    struct Utf8Console {
        // Members are initialised before the constructor body runs, so the console's own code
        // pages are captured before they are switched to UTF-8.
        UINT in = GetConsoleCP();
        UINT out = GetConsoleOutputCP();
        Utf8Console() {
            SetConsoleCP(CP_UTF8);
            SetConsoleOutputCP(CP_UTF8);
        }
        ~Utf8Console() {
            SetConsoleCP(in);
            SetConsoleOutputCP(out);
        }
    } utf8Console;
#endif
    const Wording w(SystemLanguage());
    // Declared in main's scope so the installed translator outlives the parser and its help text.
    QTranslator qtTexts;
    if (w.Speaks() == Language::Russian)
        LoadQtRussian(qtTexts);

    QCommandLineParser parser;
    parser.setApplicationDescription(w(Text::Description));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption port(QStringLiteral("port"), w(Text::OptionPort), QStringLiteral("P"));
    const QCommandLineOption settings(QStringLiteral("settings"), w(Text::OptionSettings),
                                      QStringLiteral("FILE"));
    const QCommandLineOption trace(QStringLiteral("trace"), w(Text::OptionTrace),
                                   QStringLiteral("FILE"));
    const QCommandLineOption devices(QStringLiteral("devices"), w(Text::OptionDevices),
                                     QStringLiteral("LIST"));
    const QCommandLineOption output(QStringLiteral("o"), w(Text::OptionOutput),
                                    QStringLiteral("FILE"));
    const QCommandLineOption map(QStringLiteral("map"), w(Text::OptionMap), QStringLiteral("N=M"));
    const QCommandLineOption json(QStringLiteral("json"), w(Text::OptionJson));
    const QCommandLineOption watch(QStringLiteral("watch"), w(Text::OptionWatch));
    const QCommandLineOption dryRun(QStringLiteral("dry-run"), w(Text::OptionDryRun));
    const QCommandLineOption yes(QStringLiteral("yes"), w(Text::OptionYes));
    const QCommandLineOption password(QStringLiteral("password"), w(Text::OptionPassword),
                                      QStringLiteral("P"));
    const QCommandLineOption force(QStringLiteral("force"), w(Text::OptionForce));
    const QCommandLineOption quiet(QStringLiteral("quiet"), w(Text::OptionQuiet));
    const QCommandLineOption with(QStringLiteral("with"), w(Text::OptionWith),
                                  QStringLiteral("OTHER"));
    for (const QCommandLineOption& o : {port, settings, trace, devices, output, map, json, watch,
                                        dryRun, yes, password, force, with, quiet})
        parser.addOption(o);
    parser.addPositionalArgument(QStringLiteral("command"), w(Text::ArgumentCommand));
    parser.addPositionalArgument(QStringLiteral("FILE"), w(Text::ArgumentFile),
                                 QStringLiteral("[FILE]"));

    // parse() returns false on an error instead of exiting, so parser errors also leave through
    // Usage with its exit code.
    if (!parser.parse(QCoreApplication::arguments()))
        return Usage(w, parser.errorText());
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(qUtf8Printable(parser.helpText()), stdout);
        return ExitCode::Ok;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        std::printf("velunor-cli %s\n", qUtf8Printable(QCoreApplication::applicationVersion()));
        return ExitCode::Ok;
    }

    const QStringList args = parser.positionalArguments();
    if (args.isEmpty())
        return Usage(w, w(Text::CommandNeeded));
    const QString command = args.front();
    // Only diff and restore take a FILE positional. For example, "restore a.cfg" has two arguments
    // and passes, while "backup x" has two, expects one, and fails with TakesNoFile.
    const bool needsFile = command == QLatin1String("diff") || command == QLatin1String("restore");
    // The name is checked before the argument count, so a misspelt command is reported as unknown
    // rather than as having the wrong number of files.
    if (!QStringList{"ports", "status", "backup", "diff", "restore"}.contains(command))
        return Usage(w, w(Text::UnknownCommand).arg(command));
    if (args.size() != (needsFile ? 2 : 1))
        return Usage(w, w(needsFile ? Text::NeedsOneFile : Text::TakesNoFile).arg(command));

    CliRequest r;
    if (parser.isSet(settings))
        r.Settings.IniFile = parser.value(settings);
    r.Stop = &stop;
    r.Words = &w;
    r.Json = parser.isSet(json);
    r.Watch = parser.isSet(watch);
    r.DryRun = parser.isSet(dryRun);
    r.Yes = parser.isSet(yes);
    r.Quiet = parser.isSet(quiet);
    r.Force = parser.isSet(force);
    // Kept apart from Password so that an explicitly empty --password can be told from no option
    // at all.
    r.PasswordGiven = parser.isSet(password);
    r.Password = parser.value(password);
    QString error;
    if (parser.isSet(devices)) {
        // The parse error comes from the shared code in English, hence Shared for the Russian
        // wording.
        const auto list = ParseDeviceList(parser.value(devices), &error);
        if (!list)
            return Usage(w, w.Shared(error));
        r.Devices = *list;
    }
    // Runs even without --map and then gives an empty mapping. A non-empty mapping is accepted
    // only by restore and diff.
    const auto mapping = ParseDeviceMap(parser.values(map), &error);
    if (!mapping)
        return Usage(w, w.Shared(error));
    r.Map = *mapping;
    if (!r.Map.empty() && command != QLatin1String("restore") && command != QLatin1String("diff"))
        return Usage(w, w(Text::MapBelongsElsewhere));

    // Listing ports needs no file, port or trace, so it returns before any of them are checked.
    if (command == QLatin1String("ports"))
        return ListPorts(w);

    // backup takes its file from -o, while diff and restore take it from the second positional
    // argument.
    if (command == QLatin1String("backup")) {
        if (!parser.isSet(output))
            return Usage(w, w(Text::BackupNeedsOutput));
        r.File = parser.value(output);
    } else if (needsFile) {
        r.File = args.at(1);
    }
    // With --with, diff compares two files and opens no port, so it returns before a port is
    // resolved or a trace file is opened.
    if (parser.isSet(with)) {
        if (command != QLatin1String("diff"))
            return Usage(w, w(Text::WithBelongsToDiff));
        r.Other = parser.value(with);
        return DiffFiles(r);
    }
    // An explicit --port wins; otherwise the configurator's stored or preferred port is used.
    r.Port = parser.isSet(port) ? parser.value(port) : DefaultPort(r.Settings);
    if (r.Port.isEmpty())
        return Usage(w, w(Text::NoPort));

    TraceFile traceFile; // outlives every command's line
    // A trace file that cannot be opened ends the run with BadFile before any command touches the
    // line. Without --trace, r.Trace stays unset.
    if (parser.isSet(trace)) {
        if (!traceFile.Open(parser.value(trace), &error)) {
            std::fprintf(stderr, "velunor-cli: %s\n", qUtf8Printable(error));
            return ExitCode::BadFile;
        }
        r.Trace = &traceFile;
    }

    if (command == QLatin1String("status"))
        return ShowStatus(r);
    if (command == QLatin1String("backup"))
        return Backup(r);
    if (command == QLatin1String("diff"))
        return Diff(r);
    // After the checks above, the only command left is restore.
    return Restore(r);
}
