/*
 * Dialog for changing the program password: three masked fields for the current, new and
 * confirming password, with OK and Cancel buttons. Every show resets the fields. done() sends each
 * attempt to close through FormCloseQuery, which keeps the dialog open until, on OK, the current
 * field equals FProgramPassword and, in every case, the two new fields agree. Messages go through
 * the replaceable ShowMessage callback, which is a modal box by default.
 */
#include "TChangePswdForm.h"

#include "Application.h"
#include "TInputPswdForm.h"
#include "controls/TVexButton.h"

#include <QLabel>
#include <QLineEdit>

// Builds the default message callback: each call shows a modal box with a single OK button over
// parent and returns only after it is dismissed.
MessageFn DefaultMessageFn(QWidget* parent) {
    return [parent](QMessageBox::Icon icon, const QString& title, const QString& text) {
        QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
        box.exec();
    };
}

TChangePswdForm::TChangePswdForm(QWidget* parent) : QDialog(parent) {
    setObjectName("ChangePswdForm");
    setWindowTitle(QStringLiteral("Смена пароля"));
    UseDialogFont(this);
    setFixedSize(316, 92);
    ShowMessage = DefaultMessageFn(this);

    const QString captions[] = {QStringLiteral("Текущий пароль"), QStringLiteral("Новый пароль"),
                                QStringLiteral("Подтверждение")};
    const char* labelNames[] = {"Label1", "Label2", "Label3"};
    const char* editNames[] = {"CurrentPswd", "NewPswd", "ConfirmPswd"};
    // Addresses of the member pointers, so the loop can store each widget it creates in its named
    // field.
    QLabel** labels[] = {&Label1, &Label2, &Label3};
    QLineEdit** edits[] = {&CurrentPswd, &NewPswd, &ConfirmPswd};
    for (int i = 0; i < 3; ++i) {
        // Rows are 27 pixels apart, with tops at 8, 35 and 62. Each label sits 3 pixels lower so
        // its text lines up with the edit's.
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
    OkButton = TVexButton::DialogButton(this, "OkButton", QStringLiteral("ОК"),
                                        QRect(234, 8, 75, 25), TVexButton::mrOk);

    VexButton2 = TVexButton::DialogButton(this, "VexButton2", QStringLiteral("Отмена"),
                                          QRect(234, 40, 75, 25), TVexButton::mrCancel);

    setTabOrder(CurrentPswd, NewPswd);
    setTabOrder(NewPswd, ConfirmPswd);
    setTabOrder(ConfirmPswd, OkButton);
    setTabOrder(OkButton, VexButton2);
}

void TChangePswdForm::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    velunor::CentreOnDesktop(this);
    FormShow(this);
}

void TChangePswdForm::FormShow(QObject*) {
    CurrentPswd->setText(FProgramPassword.isEmpty() ? QString() : Filler);
    NewPswd->clear();
    ConfirmPswd->clear();
    CurrentPswd->setFocus();
    // The first typed character replaces the filler.
    CurrentPswd->selectAll();
}

void TChangePswdForm::FormCloseQuery(QObject*, bool& CanClose) {
    // The checks run in order and stop at the first failure, so only one message is shown per
    // attempt. With a wrong current password and differing new fields, only the wrong-password
    // message appears.
    if (FModalResult == TVexButton::mrOk && CurrentPswd->text() != FProgramPassword) {
        ShowMessage(QMessageBox::Critical, QStringLiteral("Ошибка"),
                    QStringLiteral("Введен неправильный пароль!"));
        CanClose = false;
        return;
    }
    if (NewPswd->text() != ConfirmPswd->text()) {
        ShowMessage(QMessageBox::Critical, QStringLiteral("Ошибка"),
                    QStringLiteral("Пароль и его подтверждение не совпадают!"));
        CanClose = false;
    }
}

void TChangePswdForm::done(int result) {
    // Not shown: nothing is being closed, so there is nothing to check.
    if (!isVisible())
        return QDialog::done(result);
    // Recorded before FormCloseQuery runs, because the current-password check applies only when
    // the result is mrOk.
    FModalResult = result;
    bool canClose = true;
    FormCloseQuery(this, canClose);
    if (canClose)
        QDialog::done(result);
}
