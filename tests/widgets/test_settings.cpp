// The settings window against a stored INI file: what it loads, what it saves.
#include "app/Application.h"
#include "app/SettingsDialog.h"
#include "bus/SerialPortException.h"
#include "bus/qt/SerialPort.h"
#include "bus/qt/SerialPortList.h"
#include "controls/FlatButton.h"
#include "settings/SettingsStore.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <gtest/gtest.h>
#include <optional>

namespace {

// INI lines for values of each kind, as QSettings reads them.
const char* const kIntOne = R"(@Variant(\0\0\0\x2\0\0\0\x1))"; // 32-bit integer 1
const char* const kIntTwo = R"(@Variant(\0\0\0\x2\0\0\0\x2))"; // 32-bit integer 2
const char* const kInt1234 = R"(@Variant(\0\0\0\x2\0\0\x4\xd2))";
const char* const kRawBytes = R"(@ByteArray(\x1))"; // neither text nor integer

// The port list's failure with system error 2, as the platform words it.
#ifdef Q_OS_WIN
const char* const kRegistryError2 = "Registry error (win error code: 2)";
#else
const char* const kRegistryError2 = "Registry error (system error 2: No such file or directory)";
#endif

// Each test gets a fresh temporary folder, and the dialog's store points into it, so no test reads
// or writes a store outside that folder. comPort is the serial settings object into which the
// dialog writes the port it shows. errors collects every message the dialog reports through its
// error callback, which lets a test check that nothing was reported.
class SettingsTest : public ::testing::Test {
protected:
    // The locations are set before any dialog is built. The tests read the shown values straight
    // after construction, so the dialog loads its store in its constructor. A failed ASSERT here
    // stops the test before it can touch any other folder.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // The file need not exist: tests that want no store at all simply never call WriteIni.
        iniPath = dir.filePath("velunor.ini");
        settings.IniFile = iniPath;
        // Whatever this machine holds in the machine-wide file stays out of the tests.
        settings.MachineWideFile = dir.filePath("machine-wide.ini");
    }

    // WriteOnly truncates whatever was there. The "[General]" header turns the given lines into
    // top-level keys as QSettings reads them. An empty argument leaves a file holding only the
    // header, which is the EmptySection row. A failed ASSERT in this void helper returns only from
    // the helper.
    void WriteIni(const QByteArray& general) {
        QFile f(iniPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[General]\n" + general);
    }
    // A store that was never created reads as an empty array. Text mode turns CRLF into '\n', so
    // the '\n' literals in the expectations hold on every platform.
    QByteArray ReadIni() {
        QFile f(iniPath);
        return f.open(QIODevice::ReadOnly | QIODevice::Text) ? f.readAll() : QByteArray();
    }
    // The lines of the file in text order: QSettings on Windows keeps the order in which a key
    // first appeared, elsewhere it sorts them.
    QByteArrayList IniLines() { return Lines(ReadIni()); }
    // Both sides of a comparison pass through the same sort, so only the set of lines counts, not
    // their order. For example, "[General]\nComPort=COM5\n" becomes {"", "ComPort=COM5",
    // "[General]"}: the trailing newline leaves an empty element that sorts first, and '[' sorts
    // after the capital letters.
    static QByteArrayList Lines(const QByteArray& text) {
        QByteArrayList lines = text.split('\n');
        std::sort(lines.begin(), lines.end());
        return lines;
    }

    // ports is captured by value, so the list callback stays valid after the argument is gone; it
    // fills the dialog's list with exactly these names. The null parent makes the dialog a
    // top-level window, owned only by the returned pointer.
    std::unique_ptr<SettingsDialog> MakeDialog(QStringList ports) {
        return std::make_unique<SettingsDialog>(
            comPort, settings, nullptr, [ports](QStringList& list) { list = ports; },
            [this](const QString& m) { errors << m; });
    }

    QTemporaryDir dir;
    QString iniPath;
    // Holds both store paths, the user's INI file and the machine-wide file, which SetUp fills in.
    SettingsLocation settings;
    velunor::SerialPortSettings comPort;
    QStringList errors;
};

// One row of the load table: what is stored, the names the port list returns, and what the dialog
// must then show.
struct LoadCase {
    const char* name;
    // nullopt means no file at all, while an empty QByteArray means a file holding only the
    // section header; the table checks both.
    std::optional<QByteArray> ini; // no file at all when empty
    QStringList ports;
    QString port;     // combo box text, also the main window's port name
    bool audio;       // the check box
    QString password; // ProgramPassword
};

// gtest calls this to print a row in failure messages. A missing file prints as "none", and the
// password is not printed.
void PrintTo(const LoadCase& c, std::ostream* os) {
    *os << c.name << " (ini '" << (c.ini ? c.ini->toStdString() : std::string("none")) << "', port "
        << c.port.toStdString() << ", audio " << c.audio << ")";
}

class SettingsLoad : public SettingsTest, public ::testing::WithParamInterface<LoadCase> {};

// Each row starts with "COM2" already in comPort. Rows expecting another port therefore prove that
// loading writes the shown port back into comPort. In StoredPortNotInList, for example, COM7 is
// stored, the list is COM1 and COM2, and both the combo text and comPort.Port become "COM7".
TEST_P(SettingsLoad, ShowsStoredValuesByKind) {
    const LoadCase& c = GetParam();
    comPort.Port = "COM2";
    if (c.ini)
        WriteIni(*c.ini);
    auto form = MakeDialog(c.ports);
    EXPECT_EQ(form->PortCombo->currentText(), c.port);
    EXPECT_EQ(comPort.Port, c.port.toStdString());
    EXPECT_EQ(form->EnableAudio->isChecked(), c.audio);
    EXPECT_EQ(form->ProgramPassword, c.password);
    EXPECT_TRUE(errors.isEmpty());
    // The list holds the machine's ports whatever the stored port is.
    QStringList items;
    // Only the items, not the edit text, are compared with the callback's list, in order. A shown
    // port outside the list, such as COM7 or /dev/pts/3, therefore sits in the edit field without
    // being added as an item.
    for (int i = 0; i < form->PortCombo->count(); ++i)
        items << form->PortCombo->itemText(i);
    EXPECT_EQ(items, c.ports);
}

// This list contains COM2, so rows using it and storing no port expect COM2 as the default.
const QStringList kCom12{"COM1", "COM2"};

// As these rows expect, with no stored port the dialog picks COM2. Without COM2 it picks a name
// starting with it, such as COM20, and otherwise the first listed name. EnableAudio ticks when
// absent, as the text "1" or as integer 1. The integer 2, raw bytes, "yes" and an empty value all
// untick it. An integer password shows as its decimal text.
INSTANTIATE_TEST_SUITE_P(
    Table, SettingsLoad,
    ::testing::Values(
        LoadCase{"NoStoreAtAll", std::nullopt, kCom12, "COM2", true, ""},
        LoadCase{"EmptySection", QByteArray(), kCom12, "COM2", true, ""},
        LoadCase{"Com20QualifiesWithoutCom2",
                 std::nullopt,
                 {"COM1", "COM20", "COM3"},
                 "COM20",
                 true,
                 ""},
        LoadCase{"NoCom2TakesFirst", std::nullopt, {"COM3", "COM4"}, "COM3", true, ""},
        LoadCase{"EmptyListEmptyPort", std::nullopt, {}, "", true, ""},
        LoadCase{"StoredPortNotInList", "ComPort=COM7\n", kCom12, "COM7", true, ""},
        LoadCase{"StoredPathKeptAsIs", "ComPort=/dev/pts/3\n", kCom12, "/dev/pts/3", true, ""},
        LoadCase{"StoredPortAsRawBytesIsEmpty", QByteArray("ComPort=") + kRawBytes + "\n", kCom12,
                 "", true, ""},
        LoadCase{"AudioText1", "EnableAudio=1\n", kCom12, "COM2", true, ""},
        LoadCase{"AudioText0", "EnableAudio=0\n", kCom12, "COM2", false, ""},
        LoadCase{"AudioInteger1", QByteArray("EnableAudio=") + kIntOne + "\n", kCom12, "COM2", true,
                 ""},
        LoadCase{"AudioInteger2", QByteArray("EnableAudio=") + kIntTwo + "\n", kCom12, "COM2",
                 false, ""},
        LoadCase{"AudioRawBytes", QByteArray("EnableAudio=") + kRawBytes + "\n", kCom12, "COM2",
                 false, ""},
        LoadCase{"AudioNotANumber", "EnableAudio=yes\n", kCom12, "COM2", false, ""},
        LoadCase{"AudioEmptyText", "EnableAudio=\n", kCom12, "COM2", false, ""},
        LoadCase{"PasswordText", "Password=Secret\n", kCom12, "COM2", true, "Secret"},
        LoadCase{"PasswordInteger", QByteArray("Password=") + kInt1234 + "\n", kCom12, "COM2", true,
                 "1234"},
        LoadCase{"PasswordLongerThanDialogs", "Password=abcdefghijklmno\n", kCom12, "COM2", true,
                 "abcdefghijklmno"},
        LoadCase{"AllThree", "ComPort=COM9\nEnableAudio=0\nPassword=x\n", kCom12, "COM9", false,
                 "x"}),
    [](const auto& info) { return std::string(info.param.name); });

#ifndef _WIN32 // serial devices under /dev and their COM names
// The machine's serial devices as the port list shows them, and the port a first start picks.
struct FirstPortCase {
    // The devices are bare /dev names; the test builds the port list from them.
    const char* name;
    QStringList devices;
    std::optional<QByteArray> stored;
    QString shown;  // the combo box's text
    QString opened; // the device the port layer opens for it
};

// Printed in failure messages as the device names and the expected shown port.
void PrintTo(const FirstPortCase& c, std::ostream* os) {
    *os << c.name << " (" << c.devices.join(' ').toStdString() << " -> " << c.shown.toStdString()
        << ")";
}

class FirstPort : public SettingsTest, public ::testing::WithParamInterface<FirstPortCase> {};

// The list is built as the machine's list would be: each device goes through PortListName, then
// the whole list through SortPortNames. The rows expect ttyS<n> to appear as COM<n+1>, so ttyS1
// shows as COM2. Com11SortsBeforeCom2 expects COM2 to be picked even though the list has COM11 as
// well.
TEST_P(FirstPort, PrefersCom2ThroughTheAliases) {
    const FirstPortCase& c = GetParam();
    if (c.stored)
        WriteIni(*c.stored);
    auto form = MakeDialog([&c] {
        QStringList list;
        for (const QString& device : c.devices)
            list << PortListName(device);
        SortPortNames(list);
        return list;
    }());
    EXPECT_EQ(form->PortCombo->currentText(), c.shown);
    // DeviceName maps the port the dialog chose back to the device that will be opened. In
    // StoredAliasShownAsStored, the stored COM4 is shown unchanged yet opens /dev/ttyS3. In
    // OddSpellingsAreNoAlias, no spelling becomes a COM name, so the first sorted name, "ttyS", is
    // shown.
    EXPECT_EQ(SerialPort::DeviceName(comPort.Port), c.opened);
}

INSTANTIATE_TEST_SUITE_P(
    Linux, FirstPort,
    ::testing::Values(
        FirstPortCase{"TwoBuiltIn", {"ttyS0", "ttyS1"}, std::nullopt, "COM2", "/dev/ttyS1"},
        FirstPortCase{"UsbAdapterOnly", {"ttyUSB0"}, std::nullopt, "ttyUSB0", "/dev/ttyUSB0"},
        FirstPortCase{"Com11SortsBeforeCom2",
                      {"ttyS0", "ttyS1", "ttyS10"},
                      std::nullopt,
                      "COM2",
                      "/dev/ttyS1"},
        FirstPortCase{"Com20QualifiesWithoutCom2",
                      {"ttyS19", "ttyUSB0"},
                      std::nullopt,
                      "COM20",
                      "/dev/ttyS19"},
        FirstPortCase{"OddSpellingsAreNoAlias",
                      {"ttyS01", "ttySAC1", "ttyS"},
                      std::nullopt,
                      "ttyS",
                      "/dev/ttyS"},
        FirstPortCase{"StoredDeviceNameShownAsStored",
                      {"ttyS0", "ttyS1"},
                      "ComPort=ttyS1\n",
                      "ttyS1",
                      "/dev/ttyS1"},
        FirstPortCase{
            "StoredAliasShownAsStored", {"ttyUSB0"}, "ComPort=COM4\n", "COM4", "/dev/ttyS3"}),
    [](const auto& info) { return std::string(info.param.name); });
#endif

// The list callback throws. The dialog reports the exception's text once and still loads every
// stored value. The combo has no items, but its edit text holds the stored COM7, which also
// reaches comPort.
TEST_F(SettingsTest, FailingPortListIsReportedAndStoredSettingsStillLoad) {
    WriteIni("ComPort=COM7\nEnableAudio=0\nPassword=pw\n");
    SettingsDialog form(
        comPort, settings, nullptr, [](QStringList&) { throw velunor::SerialPortException(23, 2); },
        [this](const QString& m) { errors << m; });
    EXPECT_EQ(errors, QStringList{kRegistryError2});
    EXPECT_EQ(form.PortCombo->count(), 0);
    EXPECT_EQ(form.PortCombo->currentText(), "COM7");
    EXPECT_EQ(comPort.Port, "COM7");
    EXPECT_FALSE(form.EnableAudio->isChecked());
    EXPECT_EQ(form.ProgramPassword, "pw");
}

// A plain std::runtime_error is reported by its what() text. With nothing stored and no list, the
// port already in comPort ("COM2") is left as it was, and the other values keep their defaults.
TEST_F(SettingsTest, FailingPortListWithNothingStoredKeepsThePortAlreadySet) {
    comPort.Port = "COM2";
    SettingsDialog form(
        comPort, settings, nullptr, [](QStringList&) { throw std::runtime_error("no ports"); },
        [this](const QString& m) { errors << m; });
    EXPECT_EQ(errors, QStringList{"no ports"});
    EXPECT_EQ(comPort.Port, "COM2");
    EXPECT_TRUE(form.EnableAudio->isChecked());
    EXPECT_TRUE(form.ProgramPassword.isEmpty());
}

// Without an error callback, the dialog's own reporter opens a modal box, and the box's loop
// blocks inside the constructor. The zero-delay timer therefore runs inside that loop: it reads
// the title and text, then clicks Ok so that construction can return. If no box ever appears,
// title and text stay empty and the checks below fail.
TEST_F(SettingsTest, GeneralErrorDisplayIsAModalBoxTitledWithTheApplication) {
    QString title, text;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        title = box->windowTitle();
        text = box->text();
        box->button(QMessageBox::Ok)->click();
    });
    SettingsDialog form(comPort, settings, nullptr,
                        [](QStringList&) { throw velunor::SerialPortException(23, 2); });
    EXPECT_EQ(title, velunor::AppTitle);
    EXPECT_EQ(text, kRegistryError2);
}

// The store starts with EnableAudio as a serialised integer. After saving, the expectation is the
// text "0", so every value is rewritten as text and no further keys are added. A second save
// yields the same file and no message. Saving never shows the window.
TEST_F(SettingsTest, SaveWritesExactlyTheThreeValuesAsText) {
    WriteIni(QByteArray("EnableAudio=") + kIntOne + "\n");
    auto form = MakeDialog(kCom12);
    form->PortCombo->setCurrentText("COM5");
    form->EnableAudio->setChecked(false);
    form->ProgramPassword = "pw";
    form->SaveButton->Click();
    // Compared through Lines because QSettings orders keys differently per platform.
    EXPECT_EQ(IniLines(), Lines("[General]\nComPort=COM5\nEnableAudio=0\nPassword=pw\n"));
    EXPECT_TRUE(errors.isEmpty());

    // A second save writes the same and says nothing.
    form->SaveButton->Click();
    EXPECT_EQ(IniLines(), Lines("[General]\nComPort=COM5\nEnableAudio=0\nPassword=pw\n"));
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_TRUE(form->isHidden()) << "saving does not open the window";
}

// With no store, saving creates the file with the defaults: COM2 from the list, audio ticked, and
// an empty password.
TEST_F(SettingsTest, SaveCreatesTheStoreAndWritesTickedAndNoPassword) {
    auto form = MakeDialog(kCom12);
    form->SaveButton->Click();
    EXPECT_EQ(ReadIni(), "[General]\nComPort=COM2\nEnableAudio=1\nPassword=\n");
}

// Each password holds something INI syntax must quote or escape. Examples are a comma, ';', '=', a
// backslash, quotes, spaces at either end, non-Latin letters, and a leading '@', which QSettings
// uses for its @Variant and @ByteArray prefixes. The port path holds a ';'.
TEST_F(SettingsTest, SavedValuesComeBackUnchangedAtTheNextStart) {
    // Texts that the INI syntax has to quote or escape.
    const QString passwords[] = {"a,b", "  x ", "@x", "пароль", "a;b", "\"q\"", "x=y", "a\\b"};
    for (const QString& pw : passwords) {
        SCOPED_TRACE(pw.toStdString());
        {
            auto form = MakeDialog(kCom12);
            form->PortCombo->setCurrentText("/dev/serial/by-id/usb-x;y");
            form->ProgramPassword = pw;
            form->SaveButton->Click();
        }
        auto next = MakeDialog(kCom12);
        EXPECT_EQ(next->ProgramPassword, pw);
        EXPECT_EQ(next->PortCombo->currentText(), "/dev/serial/by-id/usb-x;y");
    }
    EXPECT_TRUE(errors.isEmpty());
}

// A network serial server's address is typed beside the listed COM names; it is stored and
// comes back as typed, also the brackets and colons of an IPv6 address.
TEST_F(SettingsTest, TypedNetworkPortIsSavedAndComesBackAsTyped) {
    // Each name is typed as an operator would type it: selectAll makes the keys replace the
    // current text, and Return confirms it. The count check shows that Return adds no item, so the
    // list stays the callback's.
    for (const QString name :
         {"tcp://192.168.1.50:4001", "tcp://[fe80::1]:4001", "tcp://server.site-1.local:2000"}) {
        SCOPED_TRACE(name.toStdString());
        {
            auto form = MakeDialog(kCom12);
            form->PortCombo->lineEdit()->selectAll();
            QTest::keyClicks(form->PortCombo, name);
            QTest::keyClick(form->PortCombo, Qt::Key_Return);
            EXPECT_EQ(form->PortCombo->count(), kCom12.size()) << "the list is the machine's";
            form->SaveButton->Click();
        }
        // The raw line is checked, so brackets, colons and slashes are stored as plain text.
        EXPECT_TRUE(IniLines().contains("ComPort=" + name.toUtf8())) << ReadIni().toStdString();
        auto next = MakeDialog(kCom12);
        EXPECT_EQ(next->PortCombo->currentText(), name);
        // Loading the typed name also puts it into comPort, as for a listed port.
        EXPECT_EQ(comPort.Port, name.toStdString());
    }
    EXPECT_TRUE(errors.isEmpty());
}

// A regular file stands where the store's folder should be, so the store path can never be
// created. Loading treats the unreadable store as empty and reports nothing. Saving stops at its
// first key, ComPort, with one message, and no file appears.
TEST_F(SettingsTest, RefusingStoreStopsAtTheFirstValueWithTheMessage) {
    // A store whose folder is a plain file cannot be written, not even by root.
    QFile blocker(dir.filePath("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    settings.IniFile = dir.filePath("blocker/velunor.ini");
    auto form = MakeDialog(kCom12);
    ASSERT_TRUE(errors.isEmpty()) << "an unreadable store is read as empty";
    form->SaveButton->Click();
    EXPECT_EQ(errors, QStringList{"Failed to set data for 'ComPort'"});
    EXPECT_FALSE(QFile::exists(dir.filePath("blocker/velunor.ini")));
}

TEST_F(SettingsTest, CloseHidesWithoutSavingAndReopensOnTheMainPage) {
    WriteIni("ComPort=COM1\n");
    const QByteArray stored = ReadIni();
    auto form = MakeDialog(kCom12);
    form->show();
    // The window must be mapped before visibility and key checks mean anything.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    EXPECT_EQ(form->PageTitle->text(), "   Основные");
    EXPECT_EQ(form->Pages->currentWidget(), form->GeneralSheet);

    // Each page button switches both the stacked page and the title text.
    form->SecurityPageButton->click();
    EXPECT_EQ(form->PageTitle->text(), "   Защита");
    EXPECT_EQ(form->Pages->currentWidget(), form->SecuritySheet);
    form->GeneralPageButton->click();
    EXPECT_EQ(form->PageTitle->text(), "   Основные");
    // The dialog is left on the security page so that reopening can show it returns to the general
    // page.
    form->SecurityPageButton->click();

    // On the editable combo this sets only the edit text; nothing is saved and comPort stays
    // "COM1".
    form->PortCombo->setCurrentText("COM8");
    form->CloseButton->Click();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(ReadIni(), stored);
    EXPECT_EQ(comPort.Port, "COM1") << "a changed port takes effect only at the next start";

    // The same object is shown again, so the edited text "COM8" is still there, while the page is
    // reset.
    form->show();
    EXPECT_EQ(form->PageTitle->text(), "   Основные");
    EXPECT_EQ(form->Pages->currentWidget(), form->GeneralSheet);
    EXPECT_EQ(form->PortCombo->currentText(), "COM8");

    // Esc is "Закрыть" too.
    QTest::keyClick(form->PortCombo, Qt::Key_Escape);
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(ReadIni(), stored);
}

} // namespace
