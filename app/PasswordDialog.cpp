/*
 * Builds the fixed-layout password dialog and the helpers other settings windows share: loading
 * the settings pictures once, a star-masked password edit, and an 8-point dialog font.
 * PasswordGatePassed is the entry point: it shows the dialog modally and compares the typed text
 * with the program's password. An empty program password lets the operator through without showing
 * the dialog.
 */
#include "PasswordDialog.h"

#include "Application.h"
#include "controls/FlatButton.h"

#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>

namespace {
// The platform's mask character differs between styles; the operator is used to '*'.
class StarMaskStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_LineEdit_PasswordCharacter)
            return '*';
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};
} // namespace

// The pictures live in a static library: pull them in explicitly.
static void InitSettingsResources() {
    Q_INIT_RESOURCE(settings);
}

void LoadSettingsPictures() {
    // A function-local static is initialised only on the first call (thread-safely, since C++11),
    // so the comma expression registers the resource once and later calls do nothing.
    static const bool done = (InitSettingsResources(), true);
    (void)done;
}

void SetUpPasswordEdit(QLineEdit* edit) {
    auto* style = new StarMaskStyle;
    // QWidget::setStyle does not take ownership, so parenting the style to the edit deletes it
    // together with the edit.
    style->setParent(edit);
    edit->setStyle(style);
    edit->setEchoMode(QLineEdit::Password);
    // QLineEdit truncates anything longer, typed or pasted, to ten characters.
    edit->setMaxLength(10);
}

void UseDialogFont(QWidget* window) {
    QFont font = window->font();
    font.setPointSize(8);
    window->setFont(font);
}

PasswordDialog::PasswordDialog(QWidget* parent) : QDialog(parent) {
    setObjectName("InputPswdForm");
    setWindowTitle(QStringLiteral("Ввод пароля"));
    UseDialogFont(this);
    // The children below are placed at absolute positions, so the size is fixed to keep them
    // inside the window.
    setFixedSize(290, 79);
    LoadSettingsPictures();

    PasswordIcon = new QLabel(this);
    PasswordIcon->setObjectName("Image1");
    PasswordIcon->setGeometry(10, 8, 32, 32);
    PasswordIcon->setPixmap(QPixmap(":/settings/password.png"));

    PasswordLabel = new QLabel(QStringLiteral("Пароль"), this);
    PasswordLabel->setObjectName("Label1");
    PasswordLabel->setGeometry(54, 12, 48, 16);

    PasswordEdit = new QLineEdit(this);
    PasswordEdit->setObjectName("PswdEdit");
    PasswordEdit->setGeometry(106, 10, 174, 21);
    SetUpPasswordEdit(PasswordEdit);
    PasswordLabel->setBuddy(PasswordEdit);

    // PasswordGatePassed treats only an exec() result equal to mrOk as acceptance.
    OkButton = FlatButton::DialogButton(this, "OkButton", QStringLiteral("OK"),
                                        QRect(124, 45, 75, 25), FlatButton::mrOk);

    CancelButton = FlatButton::DialogButton(this, "CancelButton", QStringLiteral("Отмена"),
                                            QRect(205, 45, 75, 25), FlatButton::mrCancel);

    setTabOrder(PasswordEdit, OkButton);
    setTabOrder(OkButton, CancelButton);
}

void PasswordDialog::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // Runs after the base handler, on every show: the dialog is centred and focus goes to the
    // edit, so the operator can type at once.
    velunor::CentreOnDesktop(this);
    PasswordEdit->setFocus();
}

bool PasswordGatePassed(PasswordDialog& form, const QString& programPassword) {
    if (programPassword.isEmpty())
        return true;
    // Cancel or closing the window gives any result other than mrOk, which fails the gate.
    if (form.exec() != FlatButton::mrOk)
        return false;
    // An exact, case-sensitive match: "abc" against "ABC" fails.
    return form.PasswordEdit->text() == programPassword;
}
