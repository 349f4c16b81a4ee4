/*
 * A fixed-size modal dialog with three masked password fields that checks a password change before
 * it lets OK through. On show it refills the current-password field and clears the other two.
 * Every close goes through done, which records the result and asks onCloseRequested whether the
 * dialog may close; a refusal keeps the dialog open with its fields as typed. Messages go through
 * the replaceable ShowMessage.
 */
#include "ChangePasswordDialog.h"

#include "Application.h"
#include "PasswordDialog.h"
#include "controls/FlatButton.h"

#include <QLabel>
#include <QLineEdit>

MessageFn DefaultMessageFn(QWidget* parent) {
    return [parent](QMessageBox::Icon icon, const QString& title, const QString& text) {
        QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
        box.exec();
    };
}

ChangePasswordDialog::ChangePasswordDialog(QWidget* parent) : QDialog(parent) {
    setObjectName("ChangePswdForm");
    setWindowTitle(QStringLiteral("Смена пароля"));
    UseDialogFont(this);
    setFixedSize(316, 92);
    // The message box is bound to this dialog as its parent; tests may replace ShowMessage after
    // construction.
    ShowMessage = DefaultMessageFn(this);

    const QString captions[] = {QStringLiteral("Текущий пароль"), QStringLiteral("Новый пароль"),
                                QStringLiteral("Подтверждение")};
    const char* labelNames[] = {"Label1", "Label2", "Label3"};
    const char* editNames[] = {"CurrentPswd", "NewPswd", "ConfirmPswd"};
    QLabel** labels[] = {&CurrentLabel, &NewLabel, &ConfirmLabel};
    QLineEdit** edits[] = {&CurrentPasswordEdit, &NewPasswordEdit, &ConfirmPasswordEdit};
    for (int i = 0; i < 3; ++i) {
        // Rows are 27 pixels apart, so the fields start at y = 8, 35 and 62. Each label sits 3
        // pixels lower so that its text lines up with the field's.
        const int top = 8 + i * 27;
        auto* edit = new QLineEdit(this);
        edit->setObjectName(editNames[i]);
        edit->setGeometry(114, top, 110, 21);
        SetUpPasswordEdit(edit);
        auto* label = new QLabel(captions[i], this);
        label->setObjectName(labelNames[i]);
        label->setGeometry(8, top + 3, 104, 16);
        label->setBuddy(edit);
        *labels[i] = label;
        *edits[i] = edit;
    }

    // The caption is written with the Cyrillic letters О and К.
    OkButton = FlatButton::DialogButton(this, "OkButton", QStringLiteral("ОК"),
                                        QRect(234, 8, 75, 25), FlatButton::mrOk);

    CancelButton = FlatButton::DialogButton(this, "VexButton2", QStringLiteral("Отмена"),
                                            QRect(234, 40, 75, 25), FlatButton::mrCancel);

    setTabOrder(CurrentPasswordEdit, NewPasswordEdit);
    setTabOrder(NewPasswordEdit, ConfirmPasswordEdit);
    setTabOrder(ConfirmPasswordEdit, OkButton);
    setTabOrder(OkButton, CancelButton);
}

void ChangePasswordDialog::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    velunor::CentreOnDesktop(this);
    onShown(this);
}

void ChangePasswordDialog::onShown(QObject*) {
    // The OK check compares the field with the real password, so leaving the filler in place fails
    // unless the password is the filler itself. With no password, the field is empty and matches.
    CurrentPasswordEdit->setText(FProgramPassword.isEmpty() ? QString() : Filler);
    NewPasswordEdit->clear();
    ConfirmPasswordEdit->clear();
    CurrentPasswordEdit->setFocus();
    // The first typed character replaces the filler.
    CurrentPasswordEdit->selectAll();
}

void ChangePasswordDialog::onCloseRequested(QObject*, bool& CanClose) {
    // Only an OK close is checked against the current password. A wrong password sets CanClose
    // false and returns before the second check, so only one message is shown.
    if (FModalResult == FlatButton::mrOk && CurrentPasswordEdit->text() != FProgramPassword) {
        ShowMessage(QMessageBox::Critical, QStringLiteral("Ошибка"),
                    QStringLiteral("Введен неправильный пароль!"));
        CanClose = false;
        return;
    }
    if (NewPasswordEdit->text() != ConfirmPasswordEdit->text()) {
        ShowMessage(QMessageBox::Critical, QStringLiteral("Ошибка"),
                    QStringLiteral("Пароль и его подтверждение не совпадают!"));
        CanClose = false;
    }
}

void ChangePasswordDialog::done(int result) {
    // Not shown: nothing is being closed, so there is nothing to check.
    if (!isVisible())
        return QDialog::done(result);
    // FModalResult is set before onCloseRequested runs, as ModalResult promises. While canClose
    // stays false, QDialog::done is not called and the dialog stays open.
    FModalResult = result;
    bool canClose = true;
    onCloseRequested(this, canClose);
    if (canClose)
        QDialog::done(result);
}
