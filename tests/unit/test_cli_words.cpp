// What velunor-cli says in each language: which language a locale gives, which answers are yes or
// no, and that the texts the shared code makes in English all come out in Russian.
#include "bus/DeviceConfig.h"
#include "bus/SerialPortException.h"
#include "bus/TransferJobs.h"
#include "cli/Language.h"
#include "cli/Wording.h"
#include "installation/DeviceSelection.h"
#include "installation/InstallationFile.h"
#include "installation/InstallationJobs.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace velunor;

namespace {

// LC_ALL is looked at first, then LC_MESSAGES, then LANG; the first one set and non-empty decides.
// Any locale whose language is ru gives Russian whatever its territory or codeset; C, POSIX, en
// and no locale at all give English.
TEST(CliLanguage, TheFirstLocaleSetDecidesAsPosixLooksItUp) {
    struct Case {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        Language expected;
    } cases[] = {
        {nullptr, nullptr, nullptr, Language::English},
        {nullptr, nullptr, "ru_RU.UTF-8", Language::Russian},
        {nullptr, nullptr, "ru", Language::Russian},
        {nullptr, nullptr, "C.UTF-8", Language::English},
        {nullptr, nullptr, "en_US.UTF-8", Language::English},
        {"C", nullptr, "ru_RU.UTF-8", Language::English},           // LC_ALL overrides
        {"ru_RU.UTF-8", "C", "C", Language::Russian},               // ... in both directions
        {"", nullptr, "ru_RU.UTF-8", Language::Russian},            // empty counts as unset
        {nullptr, "ru_UA.UTF-8", "en_GB.UTF-8", Language::Russian}, // messages beat LANG
        {nullptr, "POSIX", "ru_RU.UTF-8", Language::English},
        {nullptr, "", "ru_RU.KOI8-R", Language::Russian},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LanguageFromLocale(c.lcAll, c.lcMessages, c.lang), c.expected)
            << (c.lcAll ? c.lcAll : "-") << " " << (c.lcMessages ? c.lcMessages : "-") << " "
            << (c.lang ? c.lang : "-");
}

// Answers are trimmed and matched case-insensitively against y/yes and д/да for yes, n/no and
// н/нет for no. An empty or blank answer is no, the default shown; anything else, mixed scripts
// and several words included, gives no value so the question can be asked again.
TEST(CliLanguage, AnswersInEitherLanguageAnyCaseAndBlanksAround) {
    struct Case {
        const char* typed;
        std::optional<bool> meaning;
    } cases[] = {
        {"y", true},   {"Y", true},    {"yes", true},      {" YES\t", true},
        {"д", true},   {"Д", true},    {"да", true},       {"  Да ", true},
        {"n", false},  {"N", false},   {"no", false},      {"No ", false},
        {"н", false},  {"Н", false},   {"нет", false},     {"НЕТ", false},
        {"", false},   {"   ", false}, // Enter alone takes the default shown: no
        {"maybe", {}}, {"ye", {}},     {"yes please", {}}, {"y y", {}},
        {"дa", {}}, // a Latin "a" after a Cyrillic "д"
        {"нет!", {}},  {"0", {}},      {"ok", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseYesNo(QString::fromUtf8(c.typed)), c.meaning) << c.typed;
}

// English words left in a Russian text, leaving alone what is named rather than said: paths,
// options, the file's keys (devices[0].device), file formats.
QStringList EnglishLeft(const QString& text) {
    // A run of three or more Latin letters counts as an English word unless it touches a word
    // character, hyphen, dot, slash, backslash, bracket or percent sign, which skips paths,
    // options, keys such as devices[0].device, file extensions and %1 placeholders.
    static const QRegularExpression word(
        QStringLiteral("(?<![\\w\\-./\\\\\\[%])[A-Za-z]{3,}(?![\\w\\-./\\\\\\[\\]%])"));
    // These words may stand in Russian text because they name a format, group, system or file key
    // rather than say anything.
    static const QStringList named{QStringLiteral("JSON"), QStringLiteral("dialout"),
                                   QStringLiteral("Windows"), QStringLiteral("devices"),
                                   QStringLiteral("about")};
    QStringList left;
    for (auto it = word.globalMatch(text); it.hasNext();)
        if (const QString w = it.next().captured(); !named.contains(w))
            left << w;
    return left;
}

// Everything the shared code can say, made by the shared code itself.
QStringList SharedTexts(const QString& folder) {
    QStringList texts;
    // Absent and other-type results give the two fixed check texts; a silent device carries its
    // own reason.
    for (auto status : {DeviceStatus::Absent, DeviceStatus::OtherType})
        texts << CheckText({7, status, 1, {}});
    texts << CheckText(
        {7, DeviceStatus::Silent, 0, QStringLiteral("no answer to the state request")});
    // Every configuration range's name is gathered together with the text for a read that got no
    // answer.
    for (const ConfigRange& range : ConfigRanges(3)) {
        const QString name = QString::fromStdString(RangeName(range.Address));
        texts << name << QStringLiteral("no answer to the read of ") + name;
    }
    for (auto s : {RangeOutcome::NotWritten, RangeOutcome::Unanswered, RangeOutcome::Written,
                   RangeOutcome::Confirmed, RangeOutcome::Differs, RangeOutcome::Unread})
        texts << QString::fromLatin1(StatusText(s));
    DeviceConfig a, b;
    // b differs from a in the variant, one loop type, one section and one relay, so CompareConfigs
    // yields one difference of each kind.
    b.Variant = 20;
    b.LoopTypes[6] = 3;
    b.Sections[1] = 0x5;
    b.Relays[2] = {4, 0x3};
    for (const FieldDifference& d : CompareConfigs(a, b))
        texts << QString::fromStdString(d.Field) << QString::fromStdString(d.Expected)
              << QString::fromStdString(d.Actual);
    // Known codes give their own texts, and 99 gives the text for an unknown code.
    for (int code : {1, 2, 3, 5, 7, 8, 9, 23, 99})
        texts << QString::fromStdString(SerialPortException::CodeText(code));

    QString error;
    // Each list is gathered only when it is rejected: zero, a non-number, an open range, and a
    // device past the last.
    for (const char* list : {"0", "x", "3-", "40"})
        if (!ParseDeviceList(QString::fromLatin1(list), &error))
            texts << error;
    // Maps with no target, one device sent to two places, and two devices sent to one.
    for (const QStringList& map :
         {QStringList{"5"}, QStringList{"5=7", "5=8"}, QStringList{"5=7", "6=7"}})
        if (!ParseDeviceMap(map, &error))
            texts << error;
    DeviceList three;
    three.All = false;
    three.Numbers = {3};
    // Placements that ask for a device absent from the source or move one onto a taken or missing
    // number, each turned into an error.
    const std::pair<DeviceList, std::map<int, int>> placements[] = {
        {three, {}}, {DeviceList{}, {{4, 3}}}, {DeviceList{}, {{1, 2}}}};
    for (const auto& [list, map] : placements)
        if (!PlaceDevices({1, 2}, list, map, &error))
            texts << error;

    // The installation file's own complaints, each from a file that has that fault.
    const QByteArray device =
        R"({"device": 1, "variant": 8, "loop_types": {}, "sections": {}, "relays": {}})";
    // (Text that is not JSON at all gets Qt's own words, which Qt's translation puts into Russian.)
    const QByteArray files[] = {
        "[1]",
        R"({"about": {"format": "other", "version": 1}, "devices": []})",
        R"({"about": {"format": "velunor-installation", "version": 99}, "devices": []})",
        R"({"about": {"format": "velunor-installation"}, "devices": []})",
        R"({"about": {"format": "velunor-installation", "version": 1}})",
        R"({"about": {"format": "velunor-installation", "version": 1}, "devices": {}})",
        R"({"about": {"format": "velunor-installation", "version": 1}, "devices": [3]})",
        R"({"about": {"format": "velunor-installation", "version": 1}, "devices": [{"device": 31}]})",
        R"({"about": {"format": "velunor-installation", "version": 1}, "devices": [{"device": 1.5}]})",
        R"({"about": {"format": "velunor-installation", "version": 1}, "devices": [)" + device +
            "]}",
        R"({"about": {"format": "velunor-installation", "version": 1}, "devices": [{"device": 1,
            "variant": 8, "loop_types": {"x": 1}}]})",
        R"({"about": {"format": "velunor-installation", "version": 1}, "devices": [{"device": 1,
            "variant": 8, "loop_types": {"1": 1, "01": 1}}]})",
    };
    // Each file fails at a different point, from the top-level type and the about block through
    // the device list to a device's own keys, so each complaint is gathered.
    for (const QByteArray& text : files)
        if (!ParseInstallation(text, QStringLiteral("site.json"), &error))
            texts << error;
    // A folder given as the output file and a path under folders that do not exist produce the two
    // output complaints.
    texts << OutputProblem(folder) << OutputProblem(folder + QStringLiteral("/no/such/site.json"));
    return texts;
}

TEST(CliWording, EverythingTheSharedCodeSaysComesOutInRussian) {
    QTemporaryDir dir;
    const Wording ru(Language::Russian);
    const Wording en(Language::English);
    const QStringList texts = SharedTexts(dir.path());
    // Forty texts at least guards against a fixture that failed to provoke its errors and so
    // checked almost nothing.
    ASSERT_GE(texts.size(), 40); // the fixture itself produced its faults
    for (const QString& text : texts) {
        // English wording passes each shared text through unchanged.
        EXPECT_EQ(en.Shared(text), text);
        const QString russian = ru.Shared(text);
        EXPECT_TRUE(EnglishLeft(russian).isEmpty())
            << text.toStdString() << "\n -> " << russian.toStdString()
            << "\n left: " << EnglishLeft(russian).join(' ').toStdString();
    }
}

TEST(CliWording, PortFailureIsOneLineWithTheSystemsNumberAndWords) {
    // The system's own words in brackets are kept as the system gave them in either language.
    const QString what = QStringLiteral("Unable to open com port (system error 16: Device or "
                                        "resource busy)");
    // The detail names the device path; when it matches the case's device, that prefix is replaced
    // by the port name.
    const QString detail = QStringLiteral("/dev/ttyUSB0: port is in use by another program");
    struct Case {
        Language language;
        QString port;
        QString device;
        const char* expected;
    } cases[] = {
        {Language::English, "ttyUSB0", "/dev/ttyUSB0",
         "ttyUSB0: port is in use by another program; Unable to open com port (system error 16: "
         "Device or resource busy)"},
        {Language::Russian, "ttyUSB0", "/dev/ttyUSB0",
         "ttyUSB0: порт занят другой программой; не удалось открыть порт (системная ошибка 16: "
         "Device or resource busy)"},
        // Another device's name in the detail is not taken for this one's.
        {Language::English, "ttyUSB1", "/dev/ttyUSB1",
         "ttyUSB1: /dev/ttyUSB0: port is in use by another program; Unable to open com port "
         "(system error 16: Device or resource busy)"},
        {Language::Russian, "", "",
         "/dev/ttyUSB0: порт занят другой программой; не удалось открыть порт (системная ошибка "
         "16: Device or resource busy)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Wording(c.language).PortFailure(c.port, c.device, what, detail),
                  QString::fromUtf8(c.expected));
    // A Windows registry error is put into Russian with its code kept, and an empty detail adds
    // nothing.
    EXPECT_EQ(Wording(Language::Russian)
                  .PortFailure("COM3", "COM3", "Registry error (win error code: 5)", {}),
              QString::fromUtf8("COM3: ошибка реестра (код ошибки Windows: 5)"));
}

TEST(CliWording, EveryStateNamesItsNumberAndALampLookInBothLanguages) {
    const Wording ru(Language::Russian);
    const Wording en(Language::English);
    // States 0 to 15 each start with their number and a colon, and the Russian text leaves no
    // English word.
    for (int state = 0; state <= 15; ++state) {
        const QString prefix = QStringLiteral("%1: ").arg(state);
        EXPECT_TRUE(en.State(state).startsWith(prefix)) << en.State(state).toStdString();
        EXPECT_TRUE(ru.State(state).startsWith(prefix)) << ru.State(state).toStdString();
        EXPECT_TRUE(EnglishLeft(ru.State(state)).isEmpty()) << ru.State(state).toStdString();
    }
}

} // namespace
