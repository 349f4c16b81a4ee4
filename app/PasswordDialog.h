#pragma once
// The start-up password dialog, and small helpers the program's dialogs share.
#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class FlatButton;

// A password field: at most 10 characters, each shown as '*'.
void SetUpPasswordEdit(QLineEdit* edit);
// Makes the pictures of the settings and password dialogs available (idempotent).
void LoadSettingsPictures();
// Client font of the dialogs: the system sans at 8 pt.
void UseDialogFont(QWidget* window);

class PasswordDialog : public QDialog {
    Q_OBJECT
public:
    explicit PasswordDialog(QWidget* parent = nullptr);

    QLabel* PasswordIcon = nullptr;
    QLabel* PasswordLabel = nullptr;
    QLineEdit* PasswordEdit = nullptr;
    FlatButton* OkButton = nullptr;
    FlatButton* CancelButton = nullptr;

protected:
    void showEvent(QShowEvent* e) override;
};

// The start-up check: true when no password is set, or when the dialog ended with OK and the
// typed text equals programPassword exactly. One attempt; the caller ends the program on false.
bool PasswordGatePassed(PasswordDialog& form, const QString& programPassword);
