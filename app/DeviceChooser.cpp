/*
 * A fixed-size modal dialog with a read-only number list, a separator and OK/Cancel buttons whose
 * results are FlatButton's modal-result codes. It holds no logic of its own: the caller fills the
 * list, runs the dialog with exec and reads the selection.
 */
#include "DeviceChooser.h"

#include "Application.h"
#include "PasswordDialog.h"
#include "controls/FlatButton.h"

#include <QComboBox>
#include <QFrame>
#include <QLabel>

DeviceChooser::DeviceChooser(QWidget* parent) : QDialog(parent) {
    setObjectName("InputNomerForm");
    setWindowTitle(QStringLiteral("Выбор номера прибора"));
    UseDialogFont(this);
    setFixedSize(260, 97);

    PromptLabel = new QLabel(QStringLiteral("Выберите номер прибора "), this);
    PromptLabel->setObjectName("Label1");
    PromptLabel->setGeometry(10, 14, 160, 16);

    NumberCombo = new QComboBox(this);
    NumberCombo->setObjectName("NomerCB");
    NumberCombo->setGeometry(174, 10, 76, 22);
    NumberCombo->setEditable(false);
    PromptLabel->setBuddy(NumberCombo);

    Separator = new QFrame(this);
    Separator->setObjectName("Bevel1");
    Separator->setFrameShape(QFrame::HLine);
    Separator->setFrameShadow(QFrame::Sunken);
    Separator->setGeometry(8, 44, 244, 2);

    OkButton = FlatButton::DialogButton(this, "OkButton", QStringLiteral("OK"),
                                        QRect(94, 62, 75, 25), FlatButton::mrOk);

    CancelButton = FlatButton::DialogButton(this, "CancelButton", QStringLiteral("Отмена"),
                                            QRect(175, 62, 75, 25), FlatButton::mrCancel);

    setTabOrder(NumberCombo, OkButton);
    setTabOrder(OkButton, CancelButton);
}

void DeviceChooser::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    velunor::CentreOnDesktop(this);
    // Each time the dialog is shown it is centred on its screen and the list takes the focus, so
    // the arrow keys pick a number at once.
    NumberCombo->setFocus();
}
