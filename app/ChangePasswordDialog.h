#pragma once
// The change-password dialog. It checks, it does not change: the settings window applies the
// new password when the dialog ends with OK.
#include <QDialog>
#include <QMessageBox>
#include <QString>
#include <functional>

class QLabel;
class QLineEdit;
class FlatButton;

// A modal message box with one "OK" button. Replaceable so that tests can answer it.
using MessageFn =
    std::function<void(QMessageBox::Icon icon, const QString& title, const QString& text)>;
MessageFn DefaultMessageFn(QWidget* parent);

class ChangePasswordDialog : public QDialog {
    Q_OBJECT
public:
    // Shown with a password set, so that the field does not give away its length.
    static inline const QString Filler = QStringLiteral("4641012020");

    explicit ChangePasswordDialog(QWidget* parent = nullptr);

    // The password in force, against which "Текущий пароль" is checked.
    void SetProgramPassword(const QString& password) { FProgramPassword = password; }
    QString ProgramPassword() const { return FProgramPassword; }

    // The result the dialog is being closed with (while onCloseRequested runs).
    int ModalResult() const { return FModalResult; }

    QLabel* CurrentLabel = nullptr;
    QLabel* NewLabel = nullptr;
    QLabel* ConfirmLabel = nullptr;
    QLineEdit* CurrentPasswordEdit = nullptr;
    QLineEdit* NewPasswordEdit = nullptr;
    QLineEdit* ConfirmPasswordEdit = nullptr;
    FlatButton* OkButton = nullptr;
    FlatButton* CancelButton = nullptr;

    MessageFn ShowMessage;

    void onShown(QObject* Sender);
    void onCloseRequested(QObject* Sender, bool& CanClose);

    // Every way of closing (OK, Cancel, Esc, the title bar) ends here.
    void done(int result) override;

protected:
    void showEvent(QShowEvent* e) override;

private:
    QString FProgramPassword;
    int FModalResult = 0;
};
