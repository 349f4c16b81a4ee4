// The installed programs' --help and --version, on a machine without any display.
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include <cctype>
#include <regex>
#include <string>

namespace {

// One run of a program: its path, its arguments, the exit code it must return and a regular
// expression that its standard output must contain.
struct CommandCase {
    const char* program; // below the build folder
    QStringList arguments;
    int exitCode;
    const char* says; // a pattern searched for in standard output
};

// Lets gtest name a failing case by the command line it ran.
void PrintTo(const CommandCase& c, std::ostream* os) {
    *os << c.program << ' ' << c.arguments.join(' ').toStdString();
}

class CommandLine : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CommandLine, AnswersWithoutADisplay) {
    const CommandCase& c = GetParam();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With these three variables removed, the child has no display to reach, so each program must
    // answer --help and --version without one.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(VELUNOR_BINARY_DIR "/") + QString::fromLatin1(c.program),
                  c.arguments);
    // A run that hangs for thirty seconds fails here, and nothing after it is checked.
    ASSERT_TRUE(program.waitForFinished(30000)) << c.program;
    const std::string out = program.readAllStandardOutput().toStdString();
    const std::string err = program.readAllStandardError().toStdString();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << err;
    // Standard error is attached so that a wrong exit shows what the program printed.
    EXPECT_EQ(program.exitCode(), c.exitCode) << err;
    // regex_search finds the help patterns anywhere in the output, while the version patterns are
    // anchored with ^ and $, so the output must be exactly one line, such as "velunor-sim 2.10"
    // and a newline.
    EXPECT_TRUE(std::regex_search(out, std::regex(c.says))) << out << err;
}

INSTANTIATE_TEST_SUITE_P(
    Programs, CommandLine,
    ::testing::Values(
        CommandCase{"app/velunor-configurator", {"--help"}, 0, "--settings <FILE>"},
        CommandCase{"app/velunor-configurator", {"-h"}, 0, "--settings <FILE>"},
        CommandCase{"app/velunor-configurator", {"--help-all"}, 0, "--settings <FILE>"},
        CommandCase{"app/velunor-configurator",
                    {"--version"},
                    0,
                    "^velunor-configurator [0-9]+\\.[0-9]+\n$"},
        CommandCase{"app/velunor-configurator",
                    {"--settings", "x.ini", "--version"},
                    0,
                    "^velunor-configurator [0-9]+\\.[0-9]+\n$"},
        CommandCase{"sim/velunor-sim", {"--help"}, 0, "--scenario FILE"},
        CommandCase{"sim/velunor-sim", {"--version"}, 0, "^velunor-sim [0-9]+\\.[0-9]+\n$"}),
    [](const auto& info) {
        // The test name is the program path after its first slash, joined to the arguments, with
        // every non-alphanumeric character made an underscore; "app/velunor-configurator" with
        // "--help" gives "velunor_configurator___help".
        std::string name = QString::fromLatin1(info.param.program).section('/', 1).toStdString() +
                           "_" + info.param.arguments.join('_').toStdString();
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

} // namespace
