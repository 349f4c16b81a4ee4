// The start-up password check and the change-password dialog.
#include "app/SettingsStore.h"
#include "app/TChangePswdForm.h"
#include "app/TInputPswdForm.h"
#include "app/TSetForm.h"
#include "controls/TVexButton.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <optional>

namespace {

const QString kWrong = QStringLiteral("Введен неправильный пароль!");
const QString kMismatch = QStringLiteral("Пароль и его подтверждение не совпадают!");

enum class Close { Ok, Enter, Cancel, Esc, TitleBar };

void CloseBy(QDialog& form, TVexButton* ok, TVexButton* cancel, Close how) {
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
    auto* timer = new QTimer(dialog);
    timer->setInterval(5);
    auto ticks = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, dialog, [=] {
        if (dialog->isVisible() && *ticks >= 0) {
            *ticks = -1;
            action();
        }
        if (*ticks >= 0 && ++*ticks < 2000)
            return;
        timer->stop();
        timer->deleteLater();
        if (dialog->isVisible()) {
            ADD_FAILURE() << "dialog left open";
            for (auto* edit : dialog->findChildren<QLineEdit*>())
                edit->clear();
            dialog->done(TVexButton::mrCancel);
        }
    });
    timer->start();
}

struct Recorded {
    QMessageBox::Icon icon;
    QString title;
    QString text;
};

class ChangePswdFixture {
protected:
    ChangePswdFixture() {
        form.ShowMessage = [this](QMessageBox::Icon icon, const QString& title,
                                  const QString& text) {
            messages.push_back({icon, title, text});
        };
    }
    QStringList Texts() const {
        QStringList texts;
        for (const auto& m : messages)
            texts << m.text;
        return texts;
    }
    void Open(const QString& programPassword) {
        form.SetProgramPassword(programPassword);
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    }

    TChangePswdForm form;
    std::vector<Recorded> messages;
};

struct ChangeCase {
    const char* name;
    QString stored;
    std::optional<QString> current; // typed over the prepared text; nothing typed when empty
    QString newPswd;
    QString confirm;
    Close how;
    QStringList messages;
    bool closes;
};

class ChangePswd : public ChangePswdFixture, public ::testing::TestWithParam<ChangeCase> {};

TEST_P(ChangePswd, ValidatesOnEveryClose) {
    const ChangeCase& c = GetParam();
    Open(c.stored);
    if (c.current)
        QTest::keyClicks(form.CurrentPswd, *c.current);
    QTest::keyClicks(form.NewPswd, c.newPswd);
    QTest::keyClicks(form.ConfirmPswd, c.confirm);
    const QString currentBefore = form.CurrentPswd->text();
    form.ConfirmPswd->setFocus();

    CloseBy(form, form.OkButton, form.VexButton2, c.how);

    EXPECT_EQ(Texts(), c.messages);
    for (const auto& m : messages) {
        EXPECT_EQ(m.title, "Ошибка");
        EXPECT_EQ(m.icon, QMessageBox::Critical);
    }
    EXPECT_EQ(form.isVisible(), !c.closes);
    if (c.closes) {
        const bool ok = c.how == Close::Ok || c.how == Close::Enter;
        EXPECT_EQ(form.result() == TVexButton::mrOk, ok);
    } else {
        // A refusal leaves the fields as they were.
        EXPECT_EQ(form.CurrentPswd->text(), currentBefore);
        EXPECT_EQ(form.NewPswd->text(), c.newPswd);
        EXPECT_EQ(form.ConfirmPswd->text(), c.confirm);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChangePswd,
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

class ChangePswdDialog : public ChangePswdFixture, public ::testing::Test {};

TEST_F(ChangePswdDialog, RefusedCancelClosesOnceFieldsAgree) {
    Open("secret");
    QTest::keyClicks(form.NewPswd, "a");
    form.VexButton2->Click();
    ASSERT_TRUE(form.isVisible());
    form.NewPswd->clear();
    form.VexButton2->Click();
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(Texts(), QStringList{kMismatch});
}

TEST_F(ChangePswdDialog, EveryShowRefillsTheFields) {
    Open("secret");
    EXPECT_EQ(form.CurrentPswd->text(), TChangePswdForm::Filler);
    EXPECT_EQ(form.CurrentPswd->selectedText(), TChangePswdForm::Filler);
    EXPECT_EQ(form.focusWidget(), form.CurrentPswd);
    QTest::keyClicks(form.NewPswd, "x");
    QTest::keyClicks(form.ConfirmPswd, "x");
    form.VexButton2->Click();
    ASSERT_FALSE(form.isVisible());

    Open("");
    EXPECT_EQ(form.CurrentPswd->text(), "");
    EXPECT_EQ(form.NewPswd->text(), "");
    EXPECT_EQ(form.ConfirmPswd->text(), "");
}

TEST_F(ChangePswdDialog, RealErrorBoxIsModalWithOneOkButton) {
    form.ShowMessage = DefaultMessageFn(&form);
    Open("secret");
    Recorded seen{QMessageBox::NoIcon, {}, {}};
    QStringList buttons;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        seen = {box->icon(), box->windowTitle(), box->text()};
        for (auto* b : box->buttons())
            buttons << b->text().remove('&');
        box->button(QMessageBox::Ok)->click();
    });
    form.OkButton->Click();
    EXPECT_EQ(seen.title, "Ошибка");
    EXPECT_EQ(seen.text, kWrong);
    EXPECT_EQ(seen.icon, QMessageBox::Critical);
    EXPECT_EQ(buttons, QStringList{"OK"});
    EXPECT_TRUE(form.isVisible());
}

TEST(PasswordFields, TakeAtMostTenCharactersShownAsStars) {
    TInputPswdForm input;
    TChangePswdForm change;
    for (QLineEdit* edit :
         {input.PswdEdit, change.CurrentPswd, change.NewPswd, change.ConfirmPswd}) {
        SCOPED_TRACE(edit->objectName().toStdString());
        QTest::keyClicks(edit, "abcdefghijk");
        EXPECT_EQ(edit->text(), "abcdefghij");
        EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
        EXPECT_EQ(edit->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, edit),
                  '*');
    }
}

struct GateCase {
    const char* name;
    QString stored;
    QString typed;
    Close how;
    bool passes;
};

class StartupGate : public ::testing::TestWithParam<GateCase> {};

TEST_P(StartupGate, OneAttempt) {
    const GateCase& c = GetParam();
    TInputPswdForm form;
    WhenShown(&form, [&] {
        EXPECT_EQ(form.focusWidget(), form.PswdEdit);
        QTest::keyClicks(form.PswdEdit, c.typed);
        CloseBy(form, form.OkButton, form.CancelButton, c.how);
    });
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

TEST(StartupGateNoPassword, PassesWithoutShowingTheDialog) {
    TInputPswdForm form;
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
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        iniPath = dir.filePath("velunor.ini");
        QFile f(iniPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[General]\nPassword=old\n");
        f.close();
        SettingsStore::SetIniFile(iniPath);
        form = std::make_unique<TSetForm>(
            comPort, nullptr, [](QStringList& l) { l = {"COM2"}; },
            [](const QString& m) { ADD_FAILURE() << m.toStdString(); });
        change.ShowMessage = [this](QMessageBox::Icon, const QString&, const QString& text) {
            changeMessages << text;
        };
        form->SetChangePswdForm(&change);
        form->ShowMessage = [this](QMessageBox::Icon icon, const QString& title,
                                   const QString& text) {
            infos.push_back({icon, title, text});
        };
    }
    void TearDown() override { SettingsStore::SetIniFile({}); }
    QByteArray Stored() {
        QFile f(iniPath);
        return f.open(QIODevice::ReadOnly | QIODevice::Text) ? f.readAll() : QByteArray();
    }
    void Change(const QString& current, const QString& newPswd, Close how) {
        WhenShown(&change, [=, this] {
            QTest::keyClicks(change.CurrentPswd, current);
            QTest::keyClicks(change.NewPswd, newPswd);
            QTest::keyClicks(change.ConfirmPswd, newPswd);
            CloseBy(change, change.OkButton, change.VexButton2, how);
        });
        form->ChangePswdBtn->Click();
    }

    QTemporaryDir dir;
    QString iniPath;
    velunor::TComPortSettings comPort;
    TChangePswdForm change;
    std::unique_ptr<TSetForm> form;
    QStringList changeMessages;
    std::vector<Recorded> infos;
};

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
    EXPECT_EQ(form->ProgramPassword, "");
    EXPECT_TRUE(changeMessages.isEmpty());
    form->SaveButton->Click();
    EXPECT_TRUE(Stored().contains("Password=\n"));
}

TEST_F(SettingsPasswordChange, CancelledChangeKeepsThePassword) {
    Change("old", "new", Close::Cancel);
    EXPECT_EQ(form->ProgramPassword, "old");
    EXPECT_TRUE(infos.empty());
}

} // namespace
