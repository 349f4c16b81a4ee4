/*
 * Start-up password dialog, plus helpers the program's dialogs share: a masked password field, the
 * dialog font and one-time loading of the settings pictures. PasswordGatePassed runs the dialog
 * once and compares the entry with the stored password.
 */
#include "TInputPswdForm.h"

#include "Application.h"
#include "controls/TVexButton.h"

#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>

namespace {
// The platform's mask character differs between styles; the operator is used to '*'.
class StarMaskStyle : public QProxyStyle {
public:
    // Answers only the password-character hint and passes every other hint to the wrapped style.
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
    // A function-local static is initialised once, on the first call, so the resource is
    // registered once however many dialogs call this.
    static const bool done = (InitSettingsResources(), true);
    (void)done;
}

void SetUpPasswordEdit(QLineEdit* edit) {
    // Each field gets its own style object; parented to the edit, it is deleted along with it.
    auto* style = new StarMaskStyle;
    style->setParent(edit);
    edit->setStyle(style);
    edit->setEchoMode(QLineEdit::Password);
    // Longer input is cut at 10 characters, whether it is typed or set from code.
    edit->setMaxLength(10);
}

void UseDialogFont(QWidget* window) {
    QFont font = window->font();
    // Only the size changes; the family stays the window's, and child widgets inherit the font.
    font.setPointSize(8);
    window->setFont(font);
}

TInputPswdForm::TInputPswdForm(QWidget* parent) : QDialog(parent) {
    setObjectName("InputPswdForm");
    setWindowTitle(QStringLiteral("Ввод пароля"));
    UseDialogFont(this);
    setFixedSize(290, 79);
    LoadSettingsPictures();

    Image1 = new QLabel(this);
    Image1->setObjectName("Image1");
    Image1->setGeometry(10, 8, 32, 32);
    Image1->setPixmap(QPixmap(":/settings/password.png"));

    Label1 = new QLabel(QStringLiteral("Пароль"), this);
    Label1->setObjectName("Label1");
    Label1->setGeometry(54, 12, 48, 16);

    PswdEdit = new QLineEdit(this);
    PswdEdit->setObjectName("PswdEdit");
    PswdEdit->setGeometry(106, 10, 174, 21);
    SetUpPasswordEdit(PswdEdit);
    Label1->setBuddy(PswdEdit);

    OkButton = TVexButton::DialogButton(this, "OkButton", QStringLiteral("OK"),
                                        QRect(124, 45, 75, 25), TVexButton::mrOk);

    CancelButton = TVexButton::DialogButton(this, "CancelButton", QStringLiteral("Отмена"),
                                            QRect(205, 45, 75, 25), TVexButton::mrCancel);

    setTabOrder(PswdEdit, OkButton);
    setTabOrder(OkButton, CancelButton);
}

void TInputPswdForm::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    velunor::CentreOnDesktop(this);
    PswdEdit->setFocus();
}

bool PasswordGatePassed(TInputPswdForm& form, const QString& programPassword) {
    // With no stored password the dialog is not shown at all.
    if (programPassword.isEmpty())
        return true;
    if (form.exec() != TVexButton::mrOk)
        return false;
    // Exact, case-sensitive comparison, with no retry here.
    return form.PswdEdit->text() == programPassword;
}
