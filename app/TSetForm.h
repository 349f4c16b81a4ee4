#pragma once
// The settings window: serial port, audible alarm and program password. It reads the stored
// settings once, when it is created, and writes them only on "Сохранить".
#include "TChangePswdForm.h"
#include "bus/PortSettings.h"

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
class TVexButton;

// The program's general error display: a modal box with the message, titled with the
// application's title.
void ShowGeneralError(QWidget* parent, const QString& message);

class TSetForm : public QDialog {
    Q_OBJECT
public:
    // Fills the list with the machine's port names; may throw (velunor::EComPort).
    using PortLister = std::function<void(QStringList&)>;
    using ErrorDisplay = std::function<void(const QString& message)>;

    // portLister and errorDisplay default to the machine's port list and ShowGeneralError.
    explicit TSetForm(velunor::TComPortSettings& comPort, QWidget* parent = nullptr,
                      PortLister portLister = {}, ErrorDisplay errorDisplay = {});

    // The program-wide change-password dialog; without one the window makes its own.
    void SetChangePswdForm(TChangePswdForm* form) { FChangePswdForm = form; }
    TChangePswdForm* ChangePswdForm();

    // The password in force; empty means none.
    QString ProgramPassword;

    // Said instead of opening the change dialog when the password is machine-wide and this user
    // may not write it.
    static inline const QString AdministratorsPassword =
        QStringLiteral("Пароль установлен администратором для всех пользователей. Изменить его "
                       "может только администратор.");

    QFrame* Panel1 = nullptr;
    QToolButton* SpeedButton1 = nullptr;
    QToolButton* SpeedButton2 = nullptr;
    QLabel* SetPanel = nullptr;
    QStackedWidget* SetPages = nullptr;
    QWidget* GeneralSheet = nullptr;
    QWidget* SecuritySheet = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QLabel* Label1 = nullptr;
    QComboBox* ComPort = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    QCheckBox* EnableAudio = nullptr;
    QGroupBox* GroupBox3 = nullptr;
    TVexButton* ChangePswdBtn = nullptr;
    TVexButton* SaveButton = nullptr;
    TVexButton* VexButton2 = nullptr;

    ErrorDisplay ShowError;
    MessageFn ShowMessage;

    void FormCreate(QObject* Sender);
    void FormShow(QObject* Sender);
    void SpeedButton1Click(QObject* Sender);
    void SaveButtonClick(QObject* Sender);
    void VexButton2Click(QObject* Sender);
    void ChangePswdBtnClick(QObject* Sender);

    // The caption of a page (shown in SetPanel).
    static QString SheetCaption(const QWidget* sheet);

protected:
    void showEvent(QShowEvent* e) override;

private:
    QToolButton* MakePageButton(const QString& caption, const QString& picture, int tag, int top);

    velunor::TComPortSettings& FComPort;
    PortLister FPortLister;
    QPointer<TChangePswdForm> FChangePswdForm;
    // The machine-wide password as loaded; empty when none holds.
    QString FMachineWidePassword;
};
