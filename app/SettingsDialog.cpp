/*
 * Builds the settings window by absolute geometry: two pages on a stack, switched by tool buttons
 * whose Tag property holds a page's index. Once the widgets exist, onCreated lists the ports
 * through the injectable lister, fills the combo, reads the stored port and audio flag and loads
 * the passwords. The change-password button edits ProgramPassword in memory only. Save then writes
 * the port and the audio flag as text, and the password either to the user's store or to the
 * machine-wide one. Errors go through ShowError, which a caller may replace.
 */
#include "SettingsDialog.h"

#include "Application.h"
#include "PasswordDialog.h"
#include "bus/qt/SerialPortList.h"
#include "controls/FlatButton.h"
#include "settings/SettingsStore.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QToolButton>
#include <exception>

#include "bus/SerialPortException.h"

namespace {
// The names of the stored values. kComPort and kEnableAudio are also the object names of the
// widgets that edit them.
const QString kComPort = QStringLiteral("ComPort");
const QString kEnableAudio = QStringLiteral("EnableAudio");
const QString kPassword = QStringLiteral("Password");
// Dynamic property names: each sheet carries its caption, and each page button carries the stack
// index of its page.
const char* kCaption = "Caption";
const char* kTag = "Tag";

// The message is what(). For a serial-port exception that has a non-empty Detail(), the detail
// follows on a new line. Any other exception gives only what().
QString ErrorText(const std::exception& e) {
    QString text = QString::fromUtf8(e.what());
    if (auto* port = dynamic_cast<const velunor::SerialPortException*>(&e);
        port && !port->Detail().empty())
        text += QLatin1Char('\n') + QString::fromStdString(port->Detail());
    return text;
}
} // namespace

void ShowGeneralError(QWidget* parent, const QString& message) {
    QMessageBox box(QMessageBox::Critical, velunor::AppTitle, message, QMessageBox::Ok, parent);
    box.exec();
}

SettingsDialog::SettingsDialog(velunor::SerialPortSettings& lineSettings, SettingsLocation settings,
                               QWidget* parent, PortLister portLister, ErrorDisplay errorDisplay)
    : QDialog(parent), FLineSettings(lineSettings), FSettings(std::move(settings)),
      FPortLister(std::move(portLister)) {
    // An empty lister falls back to the machine's real port list.
    if (!FPortLister)
        FPortLister = [](QStringList& list) { ListSerialPorts(list); };
    // Likewise, an empty error display falls back to a modal box parented on this dialog.
    ShowError = errorDisplay
                    ? std::move(errorDisplay)
                    : ErrorDisplay([this](const QString& m) { ShowGeneralError(this, m); });
    ShowMessage = DefaultMessageFn(this);

    setObjectName("SetForm");
    setWindowTitle(QStringLiteral("Настройки"));
    UseDialogFont(this);
    // The size is fixed because every child below is placed by absolute coordinates.
    setFixedSize(480, 362);
    LoadSettingsPictures();
    setModal(false);

    PageButtonPanel = new QFrame(this);
    PageButtonPanel->setObjectName("Panel1");
    PageButtonPanel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    PageButtonPanel->setGeometry(4, 4, 77, 318);
    // Tags 0 and 1 are the stack indexes of GeneralSheet and SecuritySheet, which are added in
    // that order below. The tops 5 and 72 stack the 65-pixel buttons with 2 pixels between them.
    GeneralPageButton = MakePageButton(QStringLiteral("Основные"), ":/settings/general.png", 0, 5);
    GeneralPageButton->setObjectName("SpeedButton1");
    SecurityPageButton = MakePageButton(QStringLiteral("Защита"), ":/settings/security.png", 1, 72);
    SecurityPageButton->setObjectName("SpeedButton2");

    PageTitle = new QLabel(this);
    PageTitle->setObjectName("SetPanel");
    PageTitle->setGeometry(86, 4, 390, 26);
    PageTitle->setAutoFillBackground(true);
    PageTitle->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    PageTitle->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    {
        QPalette pal = PageTitle->palette();
        pal.setColor(QPalette::Window, QColor(128, 128, 128));
        pal.setColor(QPalette::WindowText, QColor(255, 255, 0));
        PageTitle->setPalette(pal);
        QFont f = PageTitle->font();
        f.setBold(true);
        PageTitle->setFont(f);
    }

    // The page control's tabs are hidden: a stack switched only by the page buttons.
    Pages = new QStackedWidget(this);
    Pages->setObjectName("SetPages");
    Pages->setGeometry(86, 34, 390, 288);
    Pages->setFrameStyle(QFrame::Panel | QFrame::Raised);

    GeneralSheet = new QWidget;
    GeneralSheet->setObjectName("GeneralSheet");
    // The three leading spaces match the title that onPageButtonClicked builds as "   " plus the
    // button's text.
    GeneralSheet->setProperty(kCaption, QStringLiteral("   Основные"));
    Pages->addWidget(GeneralSheet);

    PortGroup = new QGroupBox(QStringLiteral(" Настройка порта "), GeneralSheet);
    PortGroup->setObjectName("GroupBox1");
    PortGroup->setGeometry(8, 6, 372, 62);
    PortLabel = new QLabel(QStringLiteral("Порт"), PortGroup);
    PortLabel->setObjectName("Label1");
    PortLabel->setGeometry(14, 29, 40, 16);
    PortCombo = new QComboBox(PortGroup);
    PortCombo->setObjectName(kComPort);
    PortCombo->setGeometry(60, 26, 160, 22);
    PortCombo->setEditable(true);
    // Enter in the field must not add the typed text to the list of the machine's ports.
    PortCombo->setInsertPolicy(QComboBox::NoInsert);
    PortLabel->setBuddy(PortCombo);

    AudioGroup = new QGroupBox(QStringLiteral(" Звуковая сигнализация "), GeneralSheet);
    AudioGroup->setObjectName("GroupBox2");
    AudioGroup->setGeometry(8, 76, 372, 56);
    EnableAudio = new QCheckBox(QStringLiteral("Включить звуковую сигнализацию"), AudioGroup);
    EnableAudio->setObjectName(kEnableAudio);
    EnableAudio->setLayoutDirection(Qt::RightToLeft); // text to the left of the box
    EnableAudio->setGeometry(14, 26, 230, 18);

    SecuritySheet = new QWidget;
    SecuritySheet->setObjectName("SecuritySheet");
    SecuritySheet->setProperty(kCaption, QStringLiteral("   Защита"));
    Pages->addWidget(SecuritySheet);

    PasswordGroup = new QGroupBox(QStringLiteral(" Пароль для входа в программу "), SecuritySheet);
    PasswordGroup->setObjectName("GroupBox3");
    PasswordGroup->setGeometry(8, 6, 372, 62);
    ChangePasswordButton = new FlatButton(PasswordGroup);
    ChangePasswordButton->setObjectName("ChangePswdBtn");
    ChangePasswordButton->SetCaption(QStringLiteral("Изменить пароль ..."));
    ChangePasswordButton->setGeometry(14, 24, 140, 25);
    connect(ChangePasswordButton, &QPushButton::clicked, this,
            [this] { onChangePasswordClicked(sender()); });

    SaveButton = new FlatButton(this);
    SaveButton->setObjectName("SaveButton");
    SaveButton->SetCaption(QStringLiteral("Сохранить"));
    SaveButton->setGeometry(318, 330, 75, 25);
    connect(SaveButton, &QPushButton::clicked, this, [this] { onSaveClicked(sender()); });

    CloseButton = new FlatButton(this);
    CloseButton->setObjectName("VexButton2");
    CloseButton->SetCaption(QStringLiteral("Закрыть"));
    CloseButton->setGeometry(399, 330, 75, 25);
    CloseButton->SetCancel(true);
    connect(CloseButton, &QPushButton::clicked, this, [this] { onCloseClicked(sender()); });

    // Called last, because it fills PortCombo and EnableAudio, which must exist by then.
    onCreated(this);
}

// The click lambda passes the button itself, so onPageButtonClicked finds the tag without relying
// on sender().
QToolButton* SettingsDialog::MakePageButton(const QString& caption, const QString& picture, int tag,
                                            int top) {
    auto* button = new QToolButton(PageButtonPanel);
    button->setText(caption);
    button->setIcon(QIcon(picture));
    button->setIconSize(QSize(32, 32));
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setGeometry(5, top, 65, 65);
    button->setProperty(kTag, tag);
    connect(button, &QToolButton::clicked, this, [this, button] { onPageButtonClicked(button); });
    return button;
}

// Made lazily as a child of this window. Because FChangeDialog is a QPointer, a dialog that was
// set from outside and later destroyed reads as null here, and a new one is made.
ChangePasswordDialog* SettingsDialog::ChangeDialog() {
    if (!FChangeDialog)
        FChangeDialog = new ChangePasswordDialog(this);
    return FChangeDialog;
}

// A null sheet gives an empty caption.
QString SettingsDialog::SheetCaption(const QWidget* sheet) {
    return sheet ? sheet->property(kCaption).toString() : QString();
}

void SettingsDialog::onCreated(QObject*) {
    QStringList ports;
    bool listed = true;
    try {
        // The lister may throw. The error is shown and loading carries on, so the stored values
        // below are still read.
        FPortLister(ports);
    } catch (const std::exception& e) {
        listed = false;
        ShowError(ErrorText(e));
    } catch (...) {
        listed = false;
        ShowError(QStringLiteral("Unknown error"));
    }

    // Whatever the lister added before it threw still goes into the combo.
    PortCombo->clear();
    PortCombo->addItems(ports);
    QString defaultPort;
    // There are three cases. A non-empty list defaults to the entry PreferredPortIndex picks. A
    // failed list defaults to the main window's current port. A list that succeeded but came back
    // empty leaves the default empty.
    if (!ports.isEmpty()) {
        const qsizetype chosen = PreferredPortIndex(ports);
        PortCombo->setCurrentIndex(static_cast<int>(chosen));
        defaultPort = ports[chosen];
    } else if (!listed) {
        // Without a list there is no better guess than the port the main window already holds.
        defaultPort = QString::fromStdString(FLineSettings.Port);
    }

    // The stored settings are read also when the list failed: the operator's port and password
    // must not silently vanish.
    std::unique_ptr<RegistryKey> key = SettingsStore::OpenKey(FSettings);
    // The stored value overrides the default. Since the combo is editable, it may name a port that
    // is not in the list.
    PortCombo->setCurrentText(
        ReadRegistryValue(*key, kComPort, RegistryValue::Text(defaultPort)).AsText());
    // The shared line settings take the chosen port now, not only on Save.
    FLineSettings.Port = PortCombo->currentText().toStdString();

    // Audio is on by default because a missing value reads as text "1". A stored integer 1 or text
    // "1" means on; anything else means off.
    EnableAudio->setChecked(
        ReadRegistryValue(*key, kEnableAudio, RegistryValue::Text(QStringLiteral("1")))
            .IsNumberOne());

    // The machine-wide password is kept apart so that Save can tell whether it was changed.
    FMachineWidePassword = SettingsStore::MachineWidePassword(FSettings);
    ProgramPassword = SettingsStore::ProgramPassword(FSettings);
}

// Every time the window is shown, it is centred and taken back to the general page. Unsaved edits
// stay as they were.
void SettingsDialog::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    velunor::CentreOnDesktop(this);
    onShown(this);
}

void SettingsDialog::onShown(QObject*) {
    PageTitle->setText(SheetCaption(GeneralSheet));
    Pages->setCurrentIndex(0);
}

// A tag outside 0..count-1 leaves the current page unchanged.
void SettingsDialog::onPageButtonClicked(QObject* Sender) {
    auto* button = qobject_cast<QToolButton*>(Sender);
    if (!button)
        return;
    const int tag = button->property(kTag).toInt();
    if (tag < 0 || tag >= Pages->count())
        return;
    PageTitle->setText(QStringLiteral("   ") + button->text());
    Pages->setCurrentIndex(tag);
}

// Port and audio are written in that order, and the first failure ends Save. A failed port write
// therefore leaves the audio flag and the password unwritten.
void SettingsDialog::onSaveClicked(QObject*) {
    std::unique_ptr<RegistryKey> key = SettingsStore::OpenKey(FSettings);
    // The audio flag is stored as text "1" or "0", which is what IsNumberOne reads back.
    const std::pair<QString, QString> values[] = {
        {kComPort, PortCombo->currentText()},
        {kEnableAudio, EnableAudio->isChecked() ? QStringLiteral("1") : QStringLiteral("0")},
    };
    for (const auto& [name, text] : values) {
        if (!WriteRegistryValue(*key, name, RegistryValue::Text(text))) {
            ShowError(QStringLiteral("Failed to set data for '%1'").arg(name));
            return;
        }
    }
    // A machine-wide password is the administrator's: it is neither copied into the user's file
    // nor rewritten unchanged (which would drop the administrator's comments in it).
    bool written = true;
    // With no machine-wide password, the user's value is written, even when it is empty. A changed
    // machine-wide password is written to the machine-wide store. It is remembered only once the
    // write succeeds, so a later Save tries again.
    if (FMachineWidePassword.isEmpty()) {
        written = WriteRegistryValue(*key, kPassword, RegistryValue::Text(ProgramPassword));
    } else if (ProgramPassword != FMachineWidePassword) {
        written = SettingsStore::WriteMachineWidePassword(FSettings, ProgramPassword);
        if (written)
            FMachineWidePassword = ProgramPassword;
    }
    if (!written)
        ShowError(QStringLiteral("Failed to set data for '%1'").arg(kPassword));
}

// Only hides: the widgets and any unsaved values stay as they are until the window is shown again.
void SettingsDialog::onCloseClicked(QObject*) {
    hide();
}

// The dialog is refused only when a machine-wide password exists and this user may not write it.
// With no machine-wide password, it always opens.
void SettingsDialog::onChangePasswordClicked(QObject*) {
    if (!FMachineWidePassword.isEmpty() && !SettingsStore::MayWriteMachineWide(FSettings)) {
        ShowMessage(QMessageBox::Information, QStringLiteral("Информация"), AdministratorsPassword);
        return;
    }
    ChangePasswordDialog* form = ChangeDialog();
    form->SetProgramPassword(ProgramPassword);
    // Any result other than OK leaves the password as it was.
    if (form->exec() != FlatButton::mrOk)
        return;
    // Held in memory only: it reaches the store when Save is pressed.
    ProgramPassword = form->NewPasswordEdit->text();
    ShowMessage(QMessageBox::Information, QStringLiteral("Информация"),
                QStringLiteral("Пароль успешно изменен!"));
}
