/*
 * Settings dialog with two pages, switched by page buttons on the left: general (serial port and
 * audio signalling) and security (program password). Construction fills the port list, reads the
 * stored settings and updates FComPort's port. Save writes the port, the audio flag and the
 * password back. A password changed through the change dialog lives only in ProgramPassword until
 * Save writes it. The port lister and the error display can be supplied; by default they are the
 * machine's ports and a message box.
 */
#include "TSetForm.h"

#include "Application.h"
#include "settings/SettingsStore.h"
#include "TInputPswdForm.h"
#include "bus/qt/ComPortList.h"
#include "controls/TVexButton.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QToolButton>
#include <exception>

#include "bus/ComPortError.h"

namespace {
// The first two names serve both as widget object names and as the names of the stored values.
const QString kComPort = QStringLiteral("ComPort");
const QString kEnableAudio = QStringLiteral("EnableAudio");
const QString kPassword = QStringLiteral("Password");
// Dynamic property names: a sheet's page caption and a page button's page index.
const char* kCaption = "Caption";
const char* kTag = "Tag";

// The exception's message, plus the port error's detail on a second line when there is one.
QString ErrorText(const std::exception& e) {
    QString text = QString::fromUtf8(e.what());
    if (auto* port = dynamic_cast<const velunor::EComPort*>(&e); port && !port->Detail().empty())
        text += QLatin1Char('\n') + QString::fromStdString(port->Detail());
    return text;
}
} // namespace

void ShowGeneralError(QWidget* parent, const QString& message) {
    QMessageBox box(QMessageBox::Critical, velunor::AppTitle, message, QMessageBox::Ok, parent);
    box.exec();
}

TSetForm::TSetForm(velunor::TComPortSettings& comPort, QWidget* parent, PortLister portLister,
                   ErrorDisplay errorDisplay)
    : QDialog(parent), FComPort(comPort), FPortLister(std::move(portLister)) {
    // Empty callbacks fall back to listing the machine's ports and to a modal error box.
    if (!FPortLister)
        FPortLister = [](QStringList& list) { ListComPorts(list); };
    ShowError = errorDisplay
                    ? std::move(errorDisplay)
                    : ErrorDisplay([this](const QString& m) { ShowGeneralError(this, m); });
    ShowMessage = DefaultMessageFn(this);

    setObjectName("SetForm");
    setWindowTitle(QStringLiteral("Настройки"));
    UseDialogFont(this);
    setFixedSize(480, 362);
    LoadSettingsPictures();
    setModal(false);

    Panel1 = new QFrame(this);
    Panel1->setObjectName("Panel1");
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panel1->setGeometry(4, 4, 77, 318);
    // Tags 0 and 1 are the stack indices of the two sheets, which are added in that order. The
    // buttons sit 67 pixels apart, at tops 5 and 72.
    SpeedButton1 = MakePageButton(QStringLiteral("Основные"), ":/settings/general.png", 0, 5);
    SpeedButton1->setObjectName("SpeedButton1");
    SpeedButton2 = MakePageButton(QStringLiteral("Защита"), ":/settings/security.png", 1, 72);
    SpeedButton2->setObjectName("SpeedButton2");

    SetPanel = new QLabel(this);
    SetPanel->setObjectName("SetPanel");
    SetPanel->setGeometry(86, 4, 390, 26);
    // Needed for the grey Window colour below to be painted behind the yellow bold text.
    SetPanel->setAutoFillBackground(true);
    SetPanel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    SetPanel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    {
        QPalette pal = SetPanel->palette();
        pal.setColor(QPalette::Window, QColor(128, 128, 128));
        pal.setColor(QPalette::WindowText, QColor(255, 255, 0));
        SetPanel->setPalette(pal);
        QFont f = SetPanel->font();
        f.setBold(true);
        SetPanel->setFont(f);
    }

    // The page control's tabs are hidden: a stack switched only by the page buttons.
    SetPages = new QStackedWidget(this);
    SetPages->setObjectName("SetPages");
    SetPages->setGeometry(86, 34, 390, 288);
    SetPages->setFrameStyle(QFrame::Panel | QFrame::Raised);

    // Created without a parent; addWidget makes the stack its owner.
    GeneralSheet = new QWidget;
    GeneralSheet->setObjectName("GeneralSheet");
    // The three leading spaces match the indent SpeedButton1Click puts before a button's text.
    GeneralSheet->setProperty(kCaption, QStringLiteral("   Основные"));
    SetPages->addWidget(GeneralSheet);

    GroupBox1 = new QGroupBox(QStringLiteral(" Настройка порта "), GeneralSheet);
    GroupBox1->setObjectName("GroupBox1");
    GroupBox1->setGeometry(8, 6, 372, 62);
    Label1 = new QLabel(QStringLiteral("Порт"), GroupBox1);
    Label1->setObjectName("Label1");
    Label1->setGeometry(14, 29, 40, 16);
    ComPort = new QComboBox(GroupBox1);
    ComPort->setObjectName(kComPort);
    ComPort->setGeometry(60, 26, 160, 22);
    ComPort->setEditable(true);
    // Enter in the field must not add the typed text to the list of the machine's ports.
    ComPort->setInsertPolicy(QComboBox::NoInsert);
    Label1->setBuddy(ComPort);

    GroupBox2 = new QGroupBox(QStringLiteral(" Звуковая сигнализация "), GeneralSheet);
    GroupBox2->setObjectName("GroupBox2");
    GroupBox2->setGeometry(8, 76, 372, 56);
    EnableAudio = new QCheckBox(QStringLiteral("Включить звуковую сигнализацию"), GroupBox2);
    EnableAudio->setObjectName(kEnableAudio);
    EnableAudio->setLayoutDirection(Qt::RightToLeft); // text to the left of the box
    EnableAudio->setGeometry(14, 26, 230, 18);

    SecuritySheet = new QWidget;
    SecuritySheet->setObjectName("SecuritySheet");
    SecuritySheet->setProperty(kCaption, QStringLiteral("   Защита"));
    SetPages->addWidget(SecuritySheet);

    GroupBox3 = new QGroupBox(QStringLiteral(" Пароль для входа в программу "), SecuritySheet);
    GroupBox3->setObjectName("GroupBox3");
    GroupBox3->setGeometry(8, 6, 372, 62);
    ChangePswdBtn = new TVexButton(GroupBox3);
    ChangePswdBtn->setObjectName("ChangePswdBtn");
    ChangePswdBtn->SetCaption(QStringLiteral("Изменить пароль ..."));
    ChangePswdBtn->setGeometry(14, 24, 140, 25);
    // The handlers take a sender argument, which the lambda fills with sender().
    connect(ChangePswdBtn, &QPushButton::clicked, this, [this] { ChangePswdBtnClick(sender()); });

    SaveButton = new TVexButton(this);
    SaveButton->setObjectName("SaveButton");
    SaveButton->SetCaption(QStringLiteral("Сохранить"));
    SaveButton->setGeometry(318, 330, 75, 25);
    connect(SaveButton, &QPushButton::clicked, this, [this] { SaveButtonClick(sender()); });

    VexButton2 = new TVexButton(this);
    VexButton2->setObjectName("VexButton2");
    VexButton2->SetCaption(QStringLiteral("Закрыть"));
    VexButton2->setGeometry(399, 330, 75, 25);
    VexButton2->SetCancel(true);
    connect(VexButton2, &QPushButton::clicked, this, [this] { VexButton2Click(sender()); });

    // Runs last, once every widget it fills exists.
    FormCreate(this);
}

QToolButton* TSetForm::MakePageButton(const QString& caption, const QString& picture, int tag,
                                      int top) {
    auto* button = new QToolButton(Panel1);
    button->setText(caption);
    button->setIcon(QIcon(picture));
    button->setIconSize(QSize(32, 32));
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setGeometry(5, top, 65, 65);
    button->setProperty(kTag, tag);
    connect(button, &QToolButton::clicked, this, [this, button] { SpeedButton1Click(button); });
    return button;
}

TChangePswdForm* TSetForm::ChangePswdForm() {
    // Created on first use as a child of this dialog and then reused; it resets its fields on each
    // show.
    if (!FChangePswdForm)
        FChangePswdForm = new TChangePswdForm(this);
    return FChangePswdForm;
}

QString TSetForm::SheetCaption(const QWidget* sheet) {
    return sheet ? sheet->property(kCaption).toString() : QString();
}

void TSetForm::FormCreate(QObject*) {
    QStringList ports;
    bool listed = true;
    try {
        // A failure is reported and remembered, and the form is still filled.
        FPortLister(ports);
    } catch (const std::exception& e) {
        listed = false;
        ShowError(ErrorText(e));
    } catch (...) {
        listed = false;
        ShowError(QStringLiteral("Unknown error"));
    }

    ComPort->clear();
    ComPort->addItems(ports);
    QString defaultPort;
    // The default port is the preferred listed port. With no list at all, it is the port already
    // in FComPort; with a list that came back empty, it is an empty text.
    if (!ports.isEmpty()) {
        const qsizetype chosen = PreferredPortIndex(ports);
        ComPort->setCurrentIndex(static_cast<int>(chosen));
        defaultPort = ports[chosen];
    } else if (!listed) {
        // Without a list there is no better guess than the port the main window already holds.
        defaultPort = QString::fromStdString(FComPort.Port);
    }

    // The stored settings are read also when the list failed: the operator's port and password
    // must not silently vanish.
    std::unique_ptr<RegistryKey> key = SettingsStore::OpenKey();
    // A stored port overrides the default even when it is not in the list, because the field is
    // editable. Example: with ports COM1 and COM3 listed and COM7 stored, the field shows COM7 and
    // FComPort.Port becomes COM7.
    ComPort->setCurrentText(
        ReadRegistryValue(*key, kComPort, RegistryValue::Text(defaultPort)).AsText());
    FComPort.Port = ComPort->currentText().toStdString();

    // Checked when the stored value is the number one, and also when nothing is stored, because
    // the default is "1".
    EnableAudio->setChecked(
        ReadRegistryValue(*key, kEnableAudio, RegistryValue::Text(QStringLiteral("1")))
            .IsNumberOne());

    FMachineWidePassword = SettingsStore::MachineWidePassword();
    ProgramPassword = SettingsStore::ProgramPassword();
}

void TSetForm::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    velunor::CentreOnDesktop(this);
    FormShow(this);
}

void TSetForm::FormShow(QObject*) {
    // Every show returns to the general page, whatever page was open when the window was hidden.
    SetPanel->setText(SheetCaption(GeneralSheet));
    SetPages->setCurrentIndex(0);
}

void TSetForm::SpeedButton1Click(QObject* Sender) {
    auto* button = qobject_cast<QToolButton*>(Sender);
    if (!button)
        return;
    // Senders that are not tool buttons, and tags outside the stack's pages, are ignored.
    const int tag = button->property(kTag).toInt();
    if (tag < 0 || tag >= SetPages->count())
        return;
    SetPanel->setText(QStringLiteral("   ") + button->text());
    SetPages->setCurrentIndex(tag);
}

void TSetForm::SaveButtonClick(QObject*) {
    std::unique_ptr<RegistryKey> key = SettingsStore::OpenKey();
    const std::pair<QString, QString> values[] = {
        {kComPort, ComPort->currentText()},
        {kEnableAudio, EnableAudio->isChecked() ? QStringLiteral("1") : QStringLiteral("0")},
    };
    // Values are written in order. The first failure is reported and ends the save, so the
    // password is then not written either.
    for (const auto& [name, text] : values) {
        if (!WriteRegistryValue(*key, name, RegistryValue::Text(text))) {
            ShowError(QStringLiteral("Failed to set data for '%1'").arg(name));
            return;
        }
    }
    // A machine-wide password is the administrator's: it is neither copied into the user's file
    // nor rewritten unchanged (which would drop the administrator's comments in it).
    bool written = true;
    // Example: with no machine-wide password, the user's value is written even when unchanged.
    // With a machine-wide one, it is written only when ProgramPassword differs, and it is
    // remembered only after a successful write.
    if (FMachineWidePassword.isEmpty()) {
        written = WriteRegistryValue(*key, kPassword, RegistryValue::Text(ProgramPassword));
    } else if (ProgramPassword != FMachineWidePassword) {
        written = SettingsStore::WriteMachineWidePassword(ProgramPassword);
        if (written)
            FMachineWidePassword = ProgramPassword;
    }
    if (!written)
        ShowError(QStringLiteral("Failed to set data for '%1'").arg(kPassword));
}

void TSetForm::VexButton2Click(QObject*) {
    // Hidden, not closed or deleted, so the dialog keeps its state and can be shown again.
    hide();
}

void TSetForm::ChangePswdBtnClick(QObject*) {
    // When there is a machine-wide password that this user may not write, the change dialog is not
    // offered.
    if (!FMachineWidePassword.isEmpty() && !SettingsStore::MayWriteMachineWide()) {
        ShowMessage(QMessageBox::Information, QStringLiteral("Информация"), AdministratorsPassword);
        return;
    }
    TChangePswdForm* form = ChangePswdForm();
    // Passes the password in effect in this dialog, including one changed but not yet saved.
    form->SetProgramPassword(ProgramPassword);
    if (form->exec() != TVexButton::mrOk)
        return;
    // Kept in memory only; SaveButtonClick writes it.
    ProgramPassword = form->NewPswd->text();
    ShowMessage(QMessageBox::Information, QStringLiteral("Информация"),
                QStringLiteral("Пароль успешно изменен!"));
}
