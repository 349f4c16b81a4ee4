#pragma once
// The settings window: serial port, audible alarm and program password. It reads the stored
// settings once, when it is created, and writes them only on "Сохранить".
#include "ChangePasswordDialog.h"
#include "bus/PortSettings.h"
#include "settings/SettingsStore.h"

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>

class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QStackedWidget;
class QToolButton;
class FlatButton;

// The program's general error display: a modal box with the message, titled with the
// application's title.
void ShowGeneralError(QWidget* parent, const QString& message);

class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    // Fills the list with the machine's port names; may throw (velunor::SerialPortException).
    using PortLister = std::function<void(QStringList&)>;
    using ErrorDisplay = std::function<void(const QString& message)>;

    // Reads and writes the settings where settings says. portLister and errorDisplay default to
    // the machine's port list and ShowGeneralError.
    SettingsDialog(velunor::SerialPortSettings& lineSettings, SettingsLocation settings,
                   QWidget* parent = nullptr, PortLister portLister = {},
                   ErrorDisplay errorDisplay = {});

    // The program-wide change-password dialog; without one the window makes its own.
    void SetChangeDialog(ChangePasswordDialog* form) { FChangeDialog = form; }
    ChangePasswordDialog* ChangeDialog();

    // The password in force; empty means none.
    QString ProgramPassword;

    // Said instead of opening the change dialog when the password is machine-wide and this user
    // may not write it.
    static inline const QString AdministratorsPassword =
        QStringLiteral("Пароль установлен администратором для всех пользователей. Изменить его "
                       "может только администратор.");

    QFrame* PageButtonPanel = nullptr;
    QToolButton* GeneralPageButton = nullptr;
    QToolButton* SecurityPageButton = nullptr;
    QLabel* PageTitle = nullptr;
    QStackedWidget* Pages = nullptr;
    QWidget* GeneralSheet = nullptr;
    QWidget* SecuritySheet = nullptr;
    QGroupBox* PortGroup = nullptr;
    QLabel* PortLabel = nullptr;
    QComboBox* PortCombo = nullptr;
    QGroupBox* AudioGroup = nullptr;
    QCheckBox* EnableAudio = nullptr;
    QGroupBox* PasswordGroup = nullptr;
    FlatButton* ChangePasswordButton = nullptr;
    FlatButton* SaveButton = nullptr;
    FlatButton* CloseButton = nullptr;

    ErrorDisplay ShowError;
    MessageFn ShowMessage;

    void onCreated(QObject* Sender);
    void onShown(QObject* Sender);
    void onPageButtonClicked(QObject* Sender);
    void onSaveClicked(QObject* Sender);
    void onCloseClicked(QObject* Sender);
    void onChangePasswordClicked(QObject* Sender);

    // The caption of a page (shown in PageTitle).
    static QString SheetCaption(const QWidget* sheet);

protected:
    void showEvent(QShowEvent* e) override;

private:
    QToolButton* MakePageButton(const QString& caption, const QString& picture, int tag, int top);

    velunor::SerialPortSettings& FLineSettings;
    const SettingsLocation FSettings;
    PortLister FPortLister;
    QPointer<ChangePasswordDialog> FChangeDialog;
    // The machine-wide password as loaded; empty when none holds.
    QString FMachineWidePassword;
};
