/*
 * Modal chooser of a device number: a label, a non-editable list and OK and Cancel buttons on a
 * fixed 260×97 window. Its caller fills the list and reads it.
 */
#include "TInputNomerForm.h"

#include "Application.h"
#include "TInputPswdForm.h"
#include "controls/TVexButton.h"

#include <QComboBox>
#include <QFrame>
#include <QLabel>

TInputNomerForm::TInputNomerForm(QWidget* parent) : QDialog(parent) {
    setObjectName("InputNomerForm");
    setWindowTitle(QStringLiteral("Выбор номера прибора"));
    UseDialogFont(this);
    setFixedSize(260, 97);

    Label1 = new QLabel(QStringLiteral("Выберите номер прибора "), this);
    Label1->setObjectName("Label1");
    Label1->setGeometry(10, 14, 160, 16);

    NomerCB = new QComboBox(this);
    NomerCB->setObjectName("NomerCB");
    NomerCB->setGeometry(174, 10, 76, 22);
    NomerCB->setEditable(false);
    Label1->setBuddy(NomerCB);

    Bevel1 = new QFrame(this);
    Bevel1->setObjectName("Bevel1");
    Bevel1->setFrameShape(QFrame::HLine);
    Bevel1->setFrameShadow(QFrame::Sunken);
    Bevel1->setGeometry(8, 44, 244, 2);

    // OK at x 94 and Cancel at x 175 leave 6 pixels between them and end 10 pixels from the right
    // edge.
    OkButton = TVexButton::DialogButton(this, "OkButton", QStringLiteral("OK"),
                                        QRect(94, 62, 75, 25), TVexButton::mrOk);

    CancelButton = TVexButton::DialogButton(this, "CancelButton", QStringLiteral("Отмена"),
                                            QRect(175, 62, 75, 25), TVexButton::mrCancel);

    setTabOrder(NomerCB, OkButton);
    setTabOrder(OkButton, CancelButton);
}

// Each show recentres the window and gives the list the focus, so the arrow keys pick a number at
// once.
void TInputNomerForm::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    velunor::CentreOnDesktop(this);
    NomerCB->setFocus();
}
