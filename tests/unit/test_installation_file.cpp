/*
 * Tests the installation file and the command-line choice of devices. A sample Installation is
 * written to JSON and parsed back field by field. A table of broken or edited texts checks that
 * parsing refuses each one, with an error that starts with the file name and names the field by
 * its path. The rest parses device lists such as "1,3,5-7" and maps such as "5=7", and checks how
 * PlaceDevices pairs the file's devices with live device numbers and refuses clashes.
 */
#include "installation/DeviceSelection.h"
#include "installation/InstallationFile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <functional>
#include <gtest/gtest.h>

using namespace velunor;

namespace {

// Two devices, 3 and 12, whose loop types and relays are derived from n so the two differ; only
// device 12 gets a relay time of 5.
Installation Sample() {
    Installation inst;
    inst.ReadAt = QStringLiteral("2026-03-01T10:20:30.456Z");
    inst.Port = QStringLiteral("COM2");
    inst.PortDevice = QStringLiteral("/dev/ttyS1");
    inst.Notes << QStringLiteral("device 4: not on the bus; not in this file");
    for (int n : {3, 12}) {
        InstalledDevice d;
        d.Number = n;
        d.Config.Variant = static_cast<uint8_t>(n + 5);
        // Loop m gets type (37m + n) mod 256; for device 3, loop key "07" (m = 6) gets 225, which
        // the text test looks for.
        for (int m = 0; m < ConfigLoops; ++m)
            d.Config.LoopTypes[m] = static_cast<uint8_t>((m * 37 + n) & 0xFF);
        // Bits 31 and 32 stand for no loop, but an erased memory has them: they are kept.
        d.Config.Sections = {0x3, 0x20000000, 0xC0000000, 0x0000F0F0};
        // Relay r gets a type cycling through 0xAA, 0xAB and 0xAC and the single loop bit (r + n)
        // mod 30, so each relay lists one loop in 1..30.
        for (int r = 0; r < ConfigRelays; ++r)
            d.Config.Relays[r] = {static_cast<uint8_t>(0xAA + r % 3), 1u << (r + n) % 30};
        inst.Devices.push_back(d);
    }
    inst.Devices[1].RelayTimeSeconds = 5;
    return inst;
}

// Compares every field the file carries; Config is compared with its own operator==.
bool SameInstallation(const Installation& a, const Installation& b) {
    if (a.ReadAt != b.ReadAt || a.Port != b.Port || a.PortDevice != b.PortDevice ||
        a.Notes != b.Notes || a.Devices.size() != b.Devices.size())
        return false;
    for (std::size_t i = 0; i < a.Devices.size(); ++i)
        if (a.Devices[i].Number != b.Devices[i].Number ||
            !(a.Devices[i].Config == b.Devices[i].Config) ||
            a.Devices[i].RelayTimeSeconds != b.Devices[i].RelayTimeSeconds)
            return false;
    return true;
}

TEST(InstallationFile, ReadsBackExactlyWhatItWrote) {
    const Installation inst = Sample();
    QString error;
    const auto back =
        ParseInstallation(InstallationJson(inst), QStringLiteral("site.json"), &error);
    ASSERT_TRUE(back) << error.toStdString();
    EXPECT_TRUE(SameInstallation(*back, inst));
}

// Section masks are written as loop numbers on one line: 0x3 gives [1, 2], 0x0000F0F0 gives 5 to 8
// and 13 to 16, and 0xC0000000 gives 31 and 32. Loop type keys are two-digit loop numbers.
TEST(InstallationFile, ListsLoopsAsNumbersOnOneLine) {
    const QString text = QString::fromUtf8(InstallationJson(Sample()));
    EXPECT_TRUE(text.contains(QStringLiteral("\"1\": [1, 2]"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\"4\": [5, 6, 7, 8, 13, 14, 15, 16]")));
    EXPECT_TRUE(text.contains(QStringLiteral("\"3\": [31, 32]")));
    EXPECT_TRUE(text.contains(QStringLiteral("\"07\": 225")));
}

// ---- bad files: the error names the file and the field, and nothing is read ----

using Edit = std::function<void(QJsonObject& root)>;

// Returns a copy; a change reaches root only through SetDevice, because QJsonObject and QJsonArray
// hand out values.
QJsonObject DeviceAt(const QJsonObject& root, int i) {
    return root["devices"].toArray()[i].toObject();
}
// The device goes into a copied array, and the whole array then replaces root's.
void SetDevice(QJsonObject& root, int i, const QJsonObject& device) {
    QJsonArray devices = root["devices"].toArray();
    devices[i] = device;
    root["devices"] = devices;
}
// Changes one member of a device: path "variant", "loop_types/07", "relays/02/loops" ...
Edit SetInDevice(int i, QStringList path, QJsonValue value) {
    // Captures path and value by copy, so the Edit can run after this call has returned.
    return [=](QJsonObject& root) {
        // put takes one key per level on copies and writes each changed level back into its parent
        // on the way out; a missing level becomes an empty object through toObject.
        std::function<QJsonObject(QJsonObject, QStringList)> put = [&](QJsonObject o,
                                                                       QStringList rest) {
            const QString key = rest.takeFirst();
            if (rest.isEmpty())
                o[key] = value;
            else
                o[key] = put(o[key].toObject(), rest);
            return o;
        };
        SetDevice(root, i, put(DeviceAt(root, i), path));
    };
}

struct BadFile {
    const char* name;
    QByteArray text; // used when there is no edit
    Edit edit;
    const char* expected; // part of the error
};

void PrintTo(const BadFile& c, std::ostream* os) {
    *os << c.name;
}

class BadFiles : public ::testing::TestWithParam<BadFile> {};

// A case either gives raw text or edits the JSON of Sample(). The parse must fail with the file
// name first and the expected phrase somewhere in the error.
TEST_P(BadFiles, AreRefusedNamingTheFileAndTheField) {
    const BadFile& c = GetParam();
    QByteArray text = c.text;
    if (c.edit) {
        QJsonObject root = QJsonDocument::fromJson(InstallationJson(Sample())).object();
        c.edit(root);
        text = QJsonDocument(root).toJson();
    }
    QString error;
    EXPECT_FALSE(ParseInstallation(text, QStringLiteral("site.json"), &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("site.json:"))) << error.toStdString();
    EXPECT_TRUE(error.contains(QString::fromUtf8(c.expected))) << error.toStdString();
}

// The name must appear verbatim even with %1 or %2 in it; "{\n]" fails on its second line.
TEST(InstallationFile, AFileNameWithPercentSignsIsNamedAsItIs) {
    for (const QString& name : {QStringLiteral("site%1.json"), QStringLiteral("100%2 done.json")}) {
        QString error;
        EXPECT_FALSE(ParseInstallation("{\n]", name, &error));
        EXPECT_TRUE(error.startsWith(name + QStringLiteral(":2: not JSON: ")))
            << error.toStdString();
    }
}

// Relay keys are written with two digits, so adding "2" beside "02" names relay 2 twice. Setting
// the second device to 3 repeats the first device. Loop key "31" is past the 30 loops that have
// types, while sections and relays take loops up to 32. A relay time of 3 is refused, while
// Sample's 5 reads back.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadFiles,
    ::testing::Values(
        BadFile{"not JSON", "{\n  \"about\": {},\n  ]\n", {}, "site.json:3: not JSON"},
        BadFile{"not an object", "[1, 2]", {}, "not an installation file"},
        BadFile{"empty", "", {}, "site.json:1: not JSON"},
        BadFile{"unknown version",
                {},
                [](QJsonObject& r) {
                    // The about object is copied out, changed and put back, since changing the
                    // copy alone would leave root as it was.
                    QJsonObject about = r["about"].toObject();
                    about["version"] = 2;
                    r["about"] = about;
                },
                "about.version: version 2 is not known"},
        BadFile{"another format",
                {},
                [](QJsonObject& r) {
                    QJsonObject about = r["about"].toObject();
                    about["format"] = "something else";
                    r["about"] = about;
                },
                "about.format"},
        BadFile{"device above 30",
                {},
                SetInDevice(0, {"device"}, 31),
                "devices[0].device: device 31 outside 1..30"},
        BadFile{"device 0", {}, SetInDevice(1, {"device"}, 0), "devices[1].device"},
        BadFile{"duplicated device",
                {},
                SetInDevice(1, {"device"}, 3),
                "devices[1].device: device 3 appears twice"},
        BadFile{"relay above 16",
                {},
                SetInDevice(0, {"relays", "17"}, QJsonObject{{"type", 1}, {"loops", QJsonArray{}}}),
                "devices[0].relays.17: relay 17 outside 1..16"},
        BadFile{"relay named twice",
                {},
                SetInDevice(0, {"relays", "2"}, QJsonObject{{"type", 1}, {"loops", QJsonArray{}}}),
                "relay 2 appears twice"},
        BadFile{"relay missing",
                {},
                [](QJsonObject& r) {
                    // Dropping key "16" leaves the relays one short; every relay from 1 to 16 must
                    // be present.
                    QJsonObject d = DeviceAt(r, 0);
                    QJsonObject relays = d["relays"].toObject();
                    relays.remove("16");
                    d["relays"] = relays;
                    SetDevice(r, 0, d);
                },
                "devices[0].relays: relay 16 missing"},
        BadFile{"loop above 32 in a section",
                {},
                SetInDevice(0, {"sections", "2"}, QJsonArray{4, 33}),
                "devices[0].sections.2[1]: loop 33 outside 1..32"},
        BadFile{"loop 0 in a relay",
                {},
                SetInDevice(1, {"relays", "05", "loops"}, QJsonArray{0}),
                "devices[1].relays.05.loops[0]: loop 0 outside 1..32"},
        BadFile{"type of loop 31",
                {},
                SetInDevice(0, {"loop_types", "31"}, 1),
                "devices[0].loop_types.31: loop 31 outside 1..30"},
        BadFile{"type above 255",
                {},
                SetInDevice(0, {"loop_types", "07"}, 256),
                "devices[0].loop_types.07: type 256 outside 0..255"},
        BadFile{"negative type",
                {},
                SetInDevice(0, {"relays", "03", "type"}, -1),
                "devices[0].relays.03.type: type -1 outside 0..255"},
        BadFile{"type not whole",
                {},
                SetInDevice(0, {"loop_types", "01"}, 1.5),
                "must be a whole number"},
        BadFile{"type as text",
                {},
                SetInDevice(0, {"loop_types", "01"}, "1"),
                "must be a whole number"},
        BadFile{"variant above 255",
                {},
                SetInDevice(0, {"variant"}, 300),
                "devices[0].variant: variant 300 outside 0..255"},
        BadFile{"section 5",
                {},
                SetInDevice(0, {"sections", "5"}, QJsonArray{}),
                "devices[0].sections.5: section 5 outside 1..4"},
        BadFile{"loops not a list",
                {},
                SetInDevice(0, {"sections", "1"}, 5),
                "must be a list of loop numbers"},
        BadFile{
            "relay time of 3 s", {}, SetInDevice(0, {"relay_time"}, 3), "devices[0].relay_time"}));

// ---- choosing devices ----

struct ListCase {
    const char* text;
    bool ok;
    bool all;
    // The expected numbers after ranges are expanded and repeats dropped; empty when All is set.
    std::vector<int> numbers;
};

TEST(DeviceSelection, ParsesListsAndRefusesWhatNamesNoDevice) {
    // "all" is matched in any case, spaces around numbers are ignored, ranges expand inclusively
    // and repeats are dropped. 0, 31, a reversed or chained range, letters, a trailing comma and
    // empty text are all refused.
    const ListCase cases[] = {
        {"all", true, true, {}},
        {"ALL", true, true, {}},
        {"1,3,5-7", true, false, {1, 3, 5, 6, 7}},
        {" 2 , 4,2", true, false, {2, 4}},
        {"30", true, false, {30}},
        {"0", false, false, {}},
        {"31", false, false, {}},
        {"5-3", false, false, {}},
        {"1-2-3", false, false, {}},
        {"a", false, false, {}},
        {"1,", false, false, {}},
        {"", false, false, {}},
    };
    for (const ListCase& c : cases) {
        QString error;
        const auto list = ParseDeviceList(QString::fromLatin1(c.text), &error);
        EXPECT_EQ(list.has_value(), c.ok) << c.text;
        if (list) {
            EXPECT_EQ(list->All, c.all) << c.text;
            EXPECT_EQ(list->Numbers, c.numbers) << c.text;
        } else {
            // Every refusal names the --devices option first.
            EXPECT_TRUE(error.startsWith(QStringLiteral("--devices"))) << c.text;
        }
    }
}

// Each entry maps a file device to a live device; mapping 5 twice, two devices onto 7, a missing
// '=' and a target of 31 are each refused.
TEST(DeviceSelection, MapRefusesADeviceMappedTwiceOrTwoOntoOne) {
    QString error;
    EXPECT_EQ(ParseDeviceMap({"5=7", "1=2"}, &error), (std::map<int, int>{{5, 7}, {1, 2}}));
    EXPECT_FALSE(ParseDeviceMap({"5=7", "5=8"}, &error));
    EXPECT_FALSE(ParseDeviceMap({"5=7", "6=7"}, &error));
    EXPECT_FALSE(ParseDeviceMap({"5"}, &error));
    EXPECT_FALSE(ParseDeviceMap({"5=31"}, &error));
}

// The file holds devices 1, 5 and 7; unmapped chosen devices keep their own number.
TEST(DeviceSelection, PlacesTheFilesDevicesOnLiveOnes) {
    const std::vector<int> file{1, 5, 7};
    const DeviceList all;
    DeviceList only5;
    only5.All = false;
    only5.Numbers = {5};
    DeviceList only9 = only5;
    only9.Numbers = {9};
    QString error;

    // Turns a placement into (file, live) pairs; a refusal becomes an empty list.
    auto pairs = [](const std::optional<std::vector<Placement>>& p) {
        std::vector<std::pair<int, int>> out;
        for (const Placement& x : p.value_or(std::vector<Placement>{}))
            out.emplace_back(x.FileDevice, x.LiveDevice);
        return out;
    };
    EXPECT_EQ(pairs(PlaceDevices(file, all, {{5, 2}}, &error)),
              (std::vector<std::pair<int, int>>{{1, 1}, {5, 2}, {7, 7}}));
    // Only 5 is chosen, so mapping it onto 7 clashes with nothing although the file has its own 7.
    EXPECT_EQ(pairs(PlaceDevices(file, only5, {{5, 7}}, &error)),
              (std::vector<std::pair<int, int>>{{5, 7}}));
    // 5 onto 7 while the file's own 7 goes to 7 too
    EXPECT_FALSE(PlaceDevices(file, all, {{5, 7}}, &error));
    // The clash error names the live device that is claimed twice.
    EXPECT_TRUE(error.contains(QStringLiteral("device 7")));
    // Choosing 9, which the file lacks, is refused.
    EXPECT_FALSE(PlaceDevices(file, only9, {}, &error));
    // Mapping device 1 is refused while only device 5 is chosen.
    EXPECT_FALSE(PlaceDevices(file, only5, {{1, 2}}, &error));
}

} // namespace
