// The start-up password check and the change-password dialog.
#include "app/ChangePasswordDialog.h"
#include "app/PasswordDialog.h"
#include "app/SettingsDialog.h"
#include "controls/FlatButton.h"
#include "settings/SettingsStore.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <optional>
#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

// kWrong and kMismatch must match the dialog's texts character for character, because the recorded
// messages are compared as whole strings. kWrong is shown for a wrong current password. kMismatch
// is shown when the new password and its confirmation differ.
const QString kWrong = QStringLiteral("Введен неправильный пароль!");
const QString kMismatch = QStringLiteral("Пароль и его подтверждение не совпадают!");

// Ok and Enter are expected to end the dialog with mrOk. Cancel, Esc and TitleBar are expected
// never to (see the result check in ValidatesOnEveryClose).
enum class Close { Ok, Enter, Cancel, Esc, TitleBar };

// The Ok and Cancel buttons are passed in separately so that PasswordDialog and
// ChangePasswordDialog can share this helper. Return and Escape go to the focused widget, or to
// the dialog when nothing has focus, so each key takes the same path a user's key would. TitleBar
// calls close(), which raises a close event as the window's close box does.
void CloseBy(QDialog& form, FlatButton* ok, FlatButton* cancel, Close how) {
    switch (how) {
    case Close::Ok:
        ok->Click();
        break;
    case Close::Enter:
        QTest::keyClick(form.focusWidget() ? form.focusWidget() : &form, Qt::Key_Return);
        break;
    case Close::Cancel:
        cancel->Click();
        break;
    case Close::Esc:
        QTest::keyClick(form.focusWidget() ? form.focusWidget() : &form, Qt::Key_Escape);
        break;
    case Close::TitleBar:
        form.close();
        break;
    }
}

// Runs action once dialog is shown inside its modal loop. Should the action leave the dialog
// open, the test fails and the dialog is closed, so that exec() never hangs.
void WhenShown(QDialog* dialog, std::function<void()> action) {
    // The timer is a child of the dialog, so it goes away with it. It polls every 5 ms from inside
    // the modal loop that exec() starts after this call returns.
    auto* timer = new QTimer(dialog);
    timer->setInterval(5);
    // The counter is shared by every copy of the lambda. It counts polls until the dialog is
    // visible, and -1 marks that the action has already run, so the action never runs twice.
    auto ticks = std::make_shared<int>(0);
    // With the dialog as the context object, the slot is disconnected as soon as the dialog is
    // destroyed.
    QObject::connect(timer, &QTimer::timeout, dialog, [=] {
        if (dialog->isVisible() && *ticks >= 0) {
            *ticks = -1;
            action();
        }
        // Until the dialog shows, polling goes on for up to 2000 ticks, about 10 s at 5 ms. Once
        // the action has run (counter -1) or the limit is reached, control falls through to the
        // clean-up.
        if (*ticks >= 0 && ++*ticks < 2000)
            return;
        timer->stop();
        timer->deleteLater();
        if (dialog->isVisible()) {
            ADD_FAILURE() << "dialog left open";
            // Clearing every edit makes the new password and its confirmation agree, both empty.
            // The tables below show that the change dialog refuses to close while they differ, so
            // without this the forced close could be refused as well.
            for (auto* edit : dialog->findChildren<QLineEdit*>())
                edit->clear();
            // mrCancel ends exec(), so the test body after it runs instead of hanging.
            dialog->done(FlatButton::mrCancel);
        }
    });
    timer->start();
}

// Recorded holds one call to a dialog's ShowMessage hook, in the order the calls were made.
struct Recorded {
    QMessageBox::Icon icon;
    QString title;
    QString text;
};

class ChangePasswordFixture {
protected:
    // Replacing the hook records the errors instead of opening a modal box, which would block the
    // synchronous clicks the tests make.
    ChangePasswordFixture() {
        form.ShowMessage = [this](QMessageBox::Icon icon, const QString& title,
                                  const QString& text) {
            messages.push_back({icon, title, text});
        };
    }
    // Texts returns only the message texts, so a case can compare the whole sequence at once; an
    // empty list proves no message was shown.
    QStringList Texts() const {
        QStringList texts;
        for (const auto& m : messages)
            texts << m.text;
        return texts;
    }
    // The stored password is set before show() because each show refills the fields from it.
    // Waiting for activation makes the key clicks reach the dialog. ASSERT_TRUE here returns only
    // from Open, not from the test.
    void Open(const QString& programPassword) {
        form.SetProgramPassword(programPassword);
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    }

    ChangePasswordDialog form;
    std::vector<Recorded> messages;
};

// ChangeCase describes one table row. stored is the password the dialog checks against. messages
// lists the expected texts in order. closes says whether the dialog must be hidden afterwards.
struct ChangeCase {
    const char* name;
    QString stored;
    std::optional<QString> current; // typed over the prepared text; nothing typed when empty
    QString newPassword;
    QString confirm;
    Close how;
    QStringList messages;
    bool closes;
};

// PrintTo lets googletest describe a failing row by its name and passwords rather than by raw
// bytes.
void PrintTo(const ChangeCase& c, std::ostream* os) {
    *os << c.name << " (stored '" << c.stored.toStdString() << "', new '"
        << c.newPassword.toStdString() << "', confirm '" << c.confirm.toStdString() << "')";
}

class ChangePassword : public ChangePasswordFixture, public ::testing::TestWithParam<ChangeCase> {};

// The flow is to open with the stored password, optionally type over the prepared current text,
// type the new password and its confirmation, then close in the row's way. The test then checks
// the recorded messages, their title and icon, the visibility, and either the result code or that
// the fields were left untouched.
TEST_P(ChangePassword, ValidatesOnEveryClose) {
    const ChangeCase& c = GetParam();
    Open(c.stored);
    // The prepared text is selected on show, so typing replaces it. With nothing typed, the
    // prepared text itself is what the dialog compares.
    if (c.current)
        QTest::keyClicks(form.CurrentPasswordEdit, *c.current);
    QTest::keyClicks(form.NewPasswordEdit, c.newPassword);
    QTest::keyClicks(form.ConfirmPasswordEdit, c.confirm);
    // The current text is read after typing because, when nothing was typed, it is the prepared
    // text rather than c.current.
    const QString currentBefore = form.CurrentPasswordEdit->text();
    // Focusing the confirmation edit makes Enter and Escape start from a line edit, as they would
    // right after the user typed there.
    form.ConfirmPasswordEdit->setFocus();

    CloseBy(form, form.OkButton, form.CancelButton, c.how);

    EXPECT_EQ(Texts(), c.messages);
    for (const auto& m : messages) {
        EXPECT_EQ(m.title, "Ошибка");
        EXPECT_EQ(m.icon, QMessageBox::Critical);
    }
    EXPECT_EQ(form.isVisible(), !c.closes);
    if (c.closes) {
        const bool ok = c.how == Close::Ok || c.how == Close::Enter;
        EXPECT_EQ(form.result() == FlatButton::mrOk, ok);
    } else {
        // A refusal leaves the fields as they were.
        EXPECT_EQ(form.CurrentPasswordEdit->text(), currentBefore);
        EXPECT_EQ(form.NewPasswordEdit->text(), c.newPassword);
        EXPECT_EQ(form.ConfirmPasswordEdit->text(), c.confirm);
    }
}

// Rows closed by Ok or Enter check the current password first and stop at the first error. For
// example, WrongAndMismatchShowsOnlyFirst shows only kWrong. Cancel, Esc and the title bar skip
// the current password but still refuse on a mismatch: CancelWithMismatchRefused, with current
// "wrong", new "a" and confirm "b", shows only kMismatch and stays open. PasswordThatIsTheFiller
// accepts with nothing typed only because its stored value equals the prepared current text.
INSTANTIATE_TEST_SUITE_P(
    Table, ChangePassword,
    ::testing::Values(
        ChangeCase{"NoPasswordSetsOne", "", std::nullopt, "abc", "abc", Close::Ok, {}, true},
        ChangeCase{"FillerComparedWhenNotReplaced",
                   "secret",
                   std::nullopt,
                   "",
                   "",
                   Close::Ok,
                   {kWrong},
                   false},
        ChangeCase{
            "PasswordThatIsTheFiller", "4641012020", std::nullopt, "n", "n", Close::Ok, {}, true},
        ChangeCase{"TypingReplacesFiller", "secret", "secret", "new", "new", Close::Ok, {}, true},
        ChangeCase{"EnterIsOk", "secret", "secret", "new", "new", Close::Enter, {}, true},
        ChangeCase{"RemovePassword", "secret", "secret", "", "", Close::Ok, {}, true},
        ChangeCase{"CaseMatters", "Secret", "secret", "n", "n", Close::Ok, {kWrong}, false},
        ChangeCase{"WrongAndMismatchShowsOnlyFirst",
                   "secret",
                   "wrong",
                   "a",
                   "b",
                   Close::Ok,
                   {kWrong},
                   false},
        ChangeCase{"RightButMismatch", "secret", "secret", "a", "b", Close::Ok, {kMismatch}, false},
        ChangeCase{"CancelWithMismatchRefused",
                   "secret",
                   "wrong",
                   "a",
                   "b",
                   Close::Cancel,
                   {kMismatch},
                   false},
        ChangeCase{"EscWithMismatchRefused",
                   "secret",
                   std::nullopt,
                   "a",
                   "",
                   Close::Esc,
                   {kMismatch},
                   false},
        ChangeCase{"TitleBarWithMismatchRefused",
                   "secret",
                   std::nullopt,
                   "",
                   "a",
                   Close::TitleBar,
                   {kMismatch},
                   false},
        ChangeCase{
            "CancelDoesNotCheckCurrent", "secret", "wrong", "a", "a", Close::Cancel, {}, true},
        ChangeCase{"EscClosesWhenEqual", "secret", std::nullopt, "", "", Close::Esc, {}, true},
        ChangeCase{"TitleBarClosesWhenEqual", "secret", "x", "", "", Close::TitleBar, {}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// This fixture is the plain, unparameterised one for single scenarios.
class ChangePasswordDialogTest : public ChangePasswordFixture, public ::testing::Test {};

// The first Cancel is refused because "a" and the empty confirmation differ. Clearing makes both
// empty, so the second Cancel closes. Only one message is recorded across both clicks.
TEST_F(ChangePasswordDialogTest, RefusedCancelClosesOnceFieldsAgree) {
    Open("secret");
    QTest::keyClicks(form.NewPasswordEdit, "a");
    form.CancelButton->Click();
    ASSERT_TRUE(form.isVisible());
    form.NewPasswordEdit->clear();
    form.CancelButton->Click();
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(Texts(), QStringList{kMismatch});
}

// With a stored password, the current field shows the prepared text, selected and focused, so the
// first keystroke replaces it. Reopening after a cancel, with no stored password, must leave all
// three fields empty, including the typed "x"s.
TEST_F(ChangePasswordDialogTest, EveryShowRefillsTheFields) {
    Open("secret");
    EXPECT_EQ(form.CurrentPasswordEdit->text(), ChangePasswordDialog::Filler);
    EXPECT_EQ(form.CurrentPasswordEdit->selectedText(), ChangePasswordDialog::Filler);
    EXPECT_EQ(form.focusWidget(), form.CurrentPasswordEdit);
    QTest::keyClicks(form.NewPasswordEdit, "x");
    QTest::keyClicks(form.ConfirmPasswordEdit, "x");
    form.CancelButton->Click();
    ASSERT_FALSE(form.isVisible());

    Open("");
    EXPECT_EQ(form.CurrentPasswordEdit->text(), "");
    EXPECT_EQ(form.NewPasswordEdit->text(), "");
    EXPECT_EQ(form.ConfirmPasswordEdit->text(), "");
}

// This test uses the real message box. Because the box is modal, Click() blocks inside it, so a
// zero-delay timer runs in the box's own event loop to read it and press OK. Ampersands are
// removed from button texts because they only mark keyboard mnemonics.
TEST_F(ChangePasswordDialogTest, RealErrorBoxIsModalWithOneOkButton) {
    form.ShowMessage = DefaultMessageFn(&form);
    Open("secret");
    Recorded seen{QMessageBox::NoIcon, {}, {}};
    QStringList buttons;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // An ASSERT inside the lambda returns only from the lambda. seen then keeps its defaults,
        // and the expectations below fail instead.
        ASSERT_NE(box, nullptr);
        seen = {box->icon(), box->windowTitle(), box->text()};
        for (auto* b : box->buttons())
            buttons << b->text().remove('&');
        box->button(QMessageBox::Ok)->click();
    });
    // The prepared current text does not equal "secret", so this click produces kWrong and returns
    // only once the box has been dismissed.
    form.OkButton->Click();
    EXPECT_EQ(seen.title, "Ошибка");
    EXPECT_EQ(seen.text, kWrong);
    EXPECT_EQ(seen.icon, QMessageBox::Critical);
    EXPECT_EQ(buttons, QStringList{"OK"});
    EXPECT_TRUE(form.isVisible());
}

// In every password edit of both dialogs, typing 11 characters must keep only the first 10, and
// the text must be masked with '*' as the style reports it.
TEST(PasswordFields, TakeAtMostTenCharactersShownAsStars) {
    PasswordDialog input;
    ChangePasswordDialog change;
    for (QLineEdit* edit : {input.PasswordEdit, change.CurrentPasswordEdit, change.NewPasswordEdit,
                            change.ConfirmPasswordEdit}) {
        SCOPED_TRACE(edit->objectName().toStdString());
        QTest::keyClicks(edit, "abcdefghijk");
        EXPECT_EQ(edit->text(), "abcdefghij");
        EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
        EXPECT_EQ(edit->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, edit),
                  '*');
    }
}

// GateCase: passes is the expected result of PasswordGatePassed for one attempt.
struct GateCase {
    const char* name;
    QString stored;
    QString typed;
    Close how;
    bool passes;
};

void PrintTo(const GateCase& c, std::ostream* os) {
    *os << c.name << " (stored '" << c.stored.toStdString() << "', typed '" << c.typed.toStdString()
        << "', " << (c.passes ? "passes" : "stops") << ")";
}

class StartupGate : public ::testing::TestWithParam<GateCase> {};

// PasswordGatePassed runs the dialog modally, so the typing and closing have to be armed with
// WhenShown beforehand. A single close decides the result.
TEST_P(StartupGate, OneAttempt) {
    const GateCase& c = GetParam();
    PasswordDialog form;
    WhenShown(&form, [&] {
        EXPECT_EQ(form.focusWidget(), form.PasswordEdit);
        QTest::keyClicks(form.PasswordEdit, c.typed);
        CloseBy(form, form.OkButton, form.CancelButton, c.how);
    });
    // StoredLongerThanTheField can never pass: 11 typed characters are cut to 10 and so never
    // equal the 11-character stored password.
    EXPECT_EQ(PasswordGatePassed(form, c.stored), c.passes);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StartupGate,
    ::testing::Values(GateCase{"Right", "Secret", "Secret", Close::Ok, true},
                      GateCase{"RightByEnter", "Secret", "Secret", Close::Enter, true},
                      GateCase{"Wrong", "Secret", "Other", Close::Ok, false},
                      GateCase{"CaseMatters", "Secret", "secret", Close::Ok, false},
                      GateCase{"NothingTyped", "Secret", "", Close::Ok, false},
                      GateCase{"RightButCancelled", "Secret", "Secret", Close::Cancel, false},
                      GateCase{"RightButEsc", "Secret", "Secret", Close::Esc, false},
                      GateCase{"RightButClosed", "Secret", "Secret", Close::TitleBar, false},
                      GateCase{"StoredLongerThanTheField", "abcdefghijk", "abcdefghijk", Close::Ok,
                               false}),
    [](const auto& info) { return std::string(info.param.name); });

// With no stored password the gate must pass without showing the dialog. The 1 ms watch timer
// samples visibility during the call, which catches even a brief modal show, since timers fire
// inside a modal loop.
TEST(StartupGateNoPassword, PassesWithoutShowingTheDialog) {
    PasswordDialog form;
    bool shown = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] { shown = shown || form.isVisible(); });
    watch.start(1);
    EXPECT_TRUE(PasswordGatePassed(form, ""));
    EXPECT_FALSE(shown);
    EXPECT_FALSE(form.isVisible());
}

// The settings window applies a change in memory only; "Сохранить" stores it.
class SettingsPasswordChange : public ::testing::Test {
protected:
    // A temporary ini file with Password=old is written. SettingsDialog gets that file and a
    // second path that is never created here, a port lister that returns COM2 only, and an error
    // callback that fails the test. Both dialogs' message hooks then record instead of blocking.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        iniPath = dir.filePath("velunor.ini");
        QFile f(iniPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[General]\nPassword=old\n");
        f.close();
        form = std::make_unique<SettingsDialog>(
            comPort, SettingsLocation{iniPath, dir.filePath("none.ini")}, nullptr,
            [](QStringList& l) { l = {"COM2"}; },
            [](const QString& m) { ADD_FAILURE() << m.toStdString(); });
        change.ShowMessage = [this](QMessageBox::Icon, const QString&, const QString& text) {
            changeMessages << text;
        };
        form->SetChangeDialog(&change);
        form->ShowMessage = [this](QMessageBox::Icon icon, const QString& title,
                                   const QString& text) {
            infos.push_back({icon, title, text});
        };
    }
    // Stored returns the raw file text, or an empty array if the file cannot be opened, so byte
    // comparisons show whether anything was written.
    QByteArray Stored() {
        QFile f(iniPath);
        return f.open(QIODevice::ReadOnly | QIODevice::Text) ? f.readAll() : QByteArray();
    }
    // Change arms the change dialog before the click, because ChangePasswordButton opens it
    // modally and Click() returns only once it is closed. The same text goes into the new and
    // confirmation fields, so no mismatch can arise.
    void Change(const QString& current, const QString& newPassword, Close how) {
        WhenShown(&change, [=, this] {
            QTest::keyClicks(change.CurrentPasswordEdit, current);
            QTest::keyClicks(change.NewPasswordEdit, newPassword);
            QTest::keyClicks(change.ConfirmPasswordEdit, newPassword);
            CloseBy(change, change.OkButton, change.CancelButton, how);
        });
        form->ChangePasswordButton->Click();
    }

    // Members are destroyed in reverse order, so form, declared last, goes first, before the
    // change dialog, port settings and temporary folder it was handed.
    QTemporaryDir dir;
    QString iniPath;
    velunor::SerialPortSettings comPort;
    ChangePasswordDialog change;
    std::unique_ptr<SettingsDialog> form;
    QStringList changeMessages;
    std::vector<Recorded> infos;
};

// An accepted change takes effect in ProgramPassword at once and produces one information message,
// but the file stays byte-for-byte the same until Save.
TEST_F(SettingsPasswordChange, AcceptedChangeIsInForceAtOnceButNotStored) {
    const QByteArray before = Stored();
    Change("old", "new", Close::Ok);
    EXPECT_EQ(form->ProgramPassword, "new");
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].title, "Информация");
    EXPECT_EQ(infos[0].text, "Пароль успешно изменен!");
    EXPECT_EQ(infos[0].icon, QMessageBox::Information);
    EXPECT_EQ(Stored(), before);

    // The next change checks against the new password; removing it leaves none.
    Change("new", "", Close::Ok);
    // Removing the password makes Save write an empty Password entry rather than dropping the key.
    EXPECT_EQ(form->ProgramPassword, "");
    EXPECT_TRUE(changeMessages.isEmpty());
    form->SaveButton->Click();
    EXPECT_TRUE(Stored().contains("Password=\n"));
}

// A cancelled change keeps the old password and produces no information message.
TEST_F(SettingsPasswordChange, CancelledChangeKeepsThePassword) {
    Change("old", "new", Close::Cancel);
    EXPECT_EQ(form->ProgramPassword, "old");
    EXPECT_TRUE(infos.empty());
}

// ---- a password the administrator stores machine-wide (a file under /etc; Windows keeps every
// setting machine-wide in the registry already) ----

#ifndef _WIN32

QByteArray ReadFile(const QString& path) {
    // ReadFile yields an empty array when the file is missing or unreadable, so a missing file
    // compares as empty.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Root writes whatever the file modes say: to see a refusal, drop to an unprivileged
// effective user while this lives. Does nothing for a user who is not root.
class Unprivileged {
public:
    // The effective user is switched only when running as root, and dropped_ records whether it
    // worked, so the destructor restores only what was changed.
    Unprivileged() {
        if (::geteuid() == 0)
            dropped_ = ::seteuid(65534) == 0;
    }
    ~Unprivileged() {
        // If root cannot be regained, the process aborts rather than running the remaining tests
        // under the wrong identity.
        if (dropped_ && ::seteuid(0) != 0)
            std::abort();
    }
    // Copying is deleted so that exactly one object restores the identity.
    Unprivileged(const Unprivileged&) = delete;
    Unprivileged& operator=(const Unprivileged&) = delete;

private:
    bool dropped_ = false;
};

// The machine-wide file, the per-user file and a --settings file, each in a folder of its own.
class MachineWide : public ::testing::Test {
protected:
    // All three files live under the temporary folder. The folder and the etc path are made
    // readable and traversable by others, so the machine file can still be read after Unprivileged
    // drops rights. MachineWideFile points at the fake file, and the per-user QSettings folder is
    // moved to dir/home, where user lies.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // Readable by anyone, as /etc is, so that an unprivileged user still reads the password.
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                              QFile::ReadOther | QFile::ExeOther);
        machine = dir.filePath("etc/Holvenka/Velunor.ini");
        user = dir.filePath("home/Holvenka/Velunor.ini");
        given = dir.filePath("given.ini");
        QDir(dir.path()).mkpath("etc/Holvenka");
        QFile::setPermissions(dir.filePath("etc"), QFile::ReadOwner | QFile::WriteOwner |
                                                       QFile::ExeOwner | QFile::ReadOther |
                                                       QFile::ExeOther);
        QFile::setPermissions(dir.filePath("etc/Holvenka"), QFile::ReadOwner | QFile::WriteOwner |
                                                                QFile::ExeOwner | QFile::ReadOther |
                                                                QFile::ExeOther);
        settings.MachineWideFile = machine;
        // QSettings::setPath is process-wide, so the previous folder is saved here and put back in
        // TearDown to keep later tests unaffected.
        userConfig = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.filePath("home"));
    }
    void TearDown() override {
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, userConfig);
    }

    // Write creates missing folders and writes a [General] section followed by the given lines.
    // Its ASSERT returns only from Write.
    static void Write(const QString& path, const QByteArray& general) {
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[General]\n" + general);
    }

    // MakeDialog offers ports COM1 and COM2 and collects errors rather than failing, so each test
    // checks errors itself.
    std::unique_ptr<SettingsDialog> MakeDialog() {
        auto form = std::make_unique<SettingsDialog>(
            comPort, settings, nullptr,
            [](QStringList& l) {
                l = {"COM1", "COM2"};
            },
            [this](const QString& m) { errors << m; });
        form->SetChangeDialog(&change);
        form->ShowMessage = [this](QMessageBox::Icon icon, const QString& title,
                                   const QString& text) {
            infos.push_back({icon, title, text});
        };
        return form;
    }

    QTemporaryDir dir;
    QString machine, user, given, userConfig;
    SettingsLocation settings; // the per-user store unless --settings is given
    velunor::SerialPortSettings comPort;
    ChangePasswordDialog change;
    QStringList errors;
    std::vector<Recorded> infos;
};

// A nullopt file is not written at all, which differs from writing a file with no entries.
struct SourceCase {
    const char* name;
    std::optional<QByteArray> machine;
    std::optional<QByteArray> user;
    std::optional<QByteArray> given; // --settings FILE
    QString password;                // asked for at start
    QString port;
};

void PrintTo(const SourceCase& c, std::ostream* os) {
    *os << c.name << " (password '" << c.password.toStdString() << "', port "
        << c.port.toStdString() << ")";
}

class PasswordSources : public MachineWide, public ::testing::WithParamInterface<SourceCase> {};

// Writing given also sets IniFile, as --settings would. The password is checked both in the dialog
// and through SettingsStore::ProgramPassword, so the start-up check and the dialog agree.
TEST_P(PasswordSources, DecideThePasswordAskedAtStart) {
    const SourceCase& c = GetParam();
    if (c.machine)
        Write(machine, *c.machine);
    if (c.user)
        Write(user, *c.user);
    if (c.given) {
        Write(given, *c.given);
        settings.IniFile = given;
    }
    auto form = MakeDialog();
    EXPECT_EQ(form->ProgramPassword, c.password);
    EXPECT_EQ(SettingsStore::ProgramPassword(settings), c.password)
        << "what the command line asks for";
    EXPECT_EQ(form->PortCombo->currentText(), c.port);
    EXPECT_TRUE(errors.isEmpty());
}

// A non-empty machine-wide password wins over the per-user file and the --settings file
// (BothWithPerUserOwn, SettingsFileWithItsOwn). An empty one falls back to the per-user password.
// The machine-wide port is only a default: a per-user port overrides it, and once --settings is
// given, only that file's port or the list's COM2 is used.
INSTANTIATE_TEST_SUITE_P(
    Table, PasswordSources,
    ::testing::Values(SourceCase{"MachineWideOnly", "Password=admin\n", std::nullopt, std::nullopt,
                                 "admin", "COM2"},
                      SourceCase{"PerUserOnly", std::nullopt, "Password=mine\n", std::nullopt,
                                 "mine", "COM2"},
                      SourceCase{"BothWithPerUserEmpty", "Password=admin\n", "Password=\n",
                                 std::nullopt, "admin", "COM2"},
                      SourceCase{"BothWithPerUserOwn", "Password=admin\n", "Password=mine\n",
                                 std::nullopt, "admin", "COM2"},
                      SourceCase{"SettingsFileWithNone", "Password=admin\n", std::nullopt,
                                 "ComPort=COM5\n", "admin", "COM5"},
                      SourceCase{"SettingsFileWithItsOwn", "Password=admin\n", std::nullopt,
                                 "Password=x\n", "admin", "COM2"},
                      SourceCase{"EmptyMachineWideLeavesThePerUserOne", "Password=\n",
                                 "Password=mine\n", std::nullopt, "mine", "COM2"},
                      SourceCase{"MachineWidePortIsTheDefault", "ComPort=COM7\n", std::nullopt,
                                 std::nullopt, "", "COM7"},
                      SourceCase{"PerUserPortComesFirst", "ComPort=COM7\n", "ComPort=COM3\n",
                                 std::nullopt, "", "COM3"},
                      SourceCase{"SettingsFileAloneGivesThePort", "ComPort=COM7\n", std::nullopt,
                                 "", "", "COM2"}),
    [](const auto& info) { return std::string(info.param.name); });

// The machine file is made read-only for everyone. Under Unprivileged the change button refuses
// before the dialog ever opens and shows one information message. Saving afterwards must write
// only the port and sound to the user's file and leave the machine file unchanged.
TEST_F(MachineWide, ChangeWithoutRightsChangesNothingAndPortAndSoundStillSavePerUser) {
    Write(machine, "Password=admin\n");
    ASSERT_TRUE(QFile::setPermissions(machine, QFile::ReadOwner | QFile::ReadOther));
    const QByteArray before = ReadFile(machine);
    auto form = MakeDialog();
    bool dialogShown = false;
    // Should the dialog open anyway, it is cancelled at once so the click returns, and dialogShown
    // then fails the test.
    WhenShown(&change, [&] {
        dialogShown = true;
        change.done(FlatButton::mrCancel);
    });
    {
        Unprivileged user;
        form->ChangePasswordButton->Click();
    }
    EXPECT_FALSE(dialogShown);
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].icon, QMessageBox::Information);
    EXPECT_EQ(infos[0].title, "Информация");
    EXPECT_EQ(infos[0].text, "Пароль установлен администратором для всех пользователей. "
                             "Изменить его может только администратор.");
    EXPECT_EQ(form->ProgramPassword, "admin");

    form->PortCombo->setCurrentText("COM5");
    form->EnableAudio->setChecked(false);
    form->SaveButton->Click();
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_EQ(ReadFile(user), "[General]\nComPort=COM5\nEnableAudio=0\n")
        << "the administrator's password is not copied into the user's file";
    EXPECT_EQ(ReadFile(machine), before);
}

// The test's own user owns the machine file, so the change is accepted. It is stored there only by
// Save. The user's file keeps its own password and gains the port and sound entries.
TEST_F(MachineWide, WhoMayWriteTheFileChangesItThere) {
    Write(machine, "Password=admin\n");
    Write(user, "Password=mine\n");
    auto form = MakeDialog();
    WhenShown(&change, [&] {
        QTest::keyClicks(change.CurrentPasswordEdit, "admin");
        QTest::keyClicks(change.NewPasswordEdit, "new");
        QTest::keyClicks(change.ConfirmPasswordEdit, "new");
        change.OkButton->Click();
    });
    form->ChangePasswordButton->Click();
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].text, "Пароль успешно изменен!");
    EXPECT_EQ(ReadFile(machine), "[General]\nPassword=admin\n") << "stored only by saving";

    form->SaveButton->Click();
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_EQ(ReadFile(machine), "[General]\nPassword=new\n");
    EXPECT_EQ(ReadFile(user), "[General]\nComPort=COM2\nEnableAudio=1\nPassword=mine\n");
    EXPECT_EQ(SettingsStore::ProgramPassword(settings), "new");
}

// A SettingsLocation made with defaults must point at the fixed system path. QSettings' system
// folder is then redirected to a folder holding a password and a port, and the dialog must ignore
// both: no password, and port COM2. The folder is reset as soon as the dialog exists.
TEST_F(MachineWide, NoOtherFolderStandsInForTheMachineWideFile) {
    EXPECT_EQ(SettingsLocation{}.MachineWideFile, "/etc/xdg/Holvenka/Velunor.ini")
        << "what a program's start-up uses";
    // QSettings' own system folder follows XDG_CONFIG_DIRS, which any user can set.
    Write(dir.filePath("elsewhere/Holvenka/Velunor.ini"), "Password=sneaky\nComPort=COM9\n");
    QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, dir.filePath("elsewhere"));
    auto form = MakeDialog();
    QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, QStringLiteral("/etc/xdg"));
    EXPECT_EQ(form->ProgramPassword, "");
    EXPECT_EQ(form->PortCombo->currentText(), "COM2");
}

#endif

} // namespace
