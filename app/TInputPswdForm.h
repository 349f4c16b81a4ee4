#pragma once
// The start-up password dialog, and small helpers the program's dialogs share.
#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class TVexButton;

// A password field: at most 10 characters, each shown as '*'.
void SetUpPasswordEdit(QLineEdit* edit);
// Makes the pictures of the settings and password dialogs available (idempotent).
void LoadSettingsPictures();
// Client font of the dialogs: the system sans at 8 pt.
void UseDialogFont(QWidget* window);

class TInputPswdForm : public QDialog {
    Q_OBJECT
public:
    explicit TInputPswdForm(QWidget* parent = nullptr);

    QLabel* Image1 = nullptr;
    QLabel* Label1 = nullptr;
    QLineEdit* PswdEdit = nullptr;
    TVexButton* OkButton = nullptr;
    TVexButton* CancelButton = nullptr;

protected:
    void showEvent(QShowEvent* e) override;
};

// The start-up check: true when no password is set, or when the dialog ended with OK and the
// typed text equals programPassword exactly. One attempt; the caller ends the program on false.
bool PasswordGatePassed(TInputPswdForm& form, const QString& programPassword);
