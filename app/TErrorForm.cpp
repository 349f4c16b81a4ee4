#include "TErrorForm.h"

#include "Application.h"
#include "controls/TVexButton.h"

#include <QIcon>
#include <QLabel>

namespace {
constexpr int FormWidth = 361;
constexpr int FormHeight = 94;
} // namespace

TErrorForm::TErrorForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("ErrorForm"));
    velunor::LoadShellResources();
    setWindowTitle(QStringLiteral("Ошибка"));
    setModal(false);
    setFixedSize(FormWidth, FormHeight);

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(12, 12, 32, 32);
    Image1->setPixmap(QIcon(QStringLiteral(":/images/error.png")).pixmap(32, 32));

    ErrorLabel = new QLabel(this);
    ErrorLabel->setObjectName(QStringLiteral("ErrorLabel"));
    ErrorLabel->setGeometry(54, 12, 297, 33);
    ErrorLabel->setAlignment(Qt::AlignCenter);
    ErrorLabel->setWordWrap(true);

    OkBtn = new TVexButton(this);
    OkBtn->setObjectName(QStringLiteral("OkBtn"));
    OkBtn->SetCaption(QStringLiteral("OK"));
    OkBtn->setGeometry((FormWidth - 75) / 2, 57, 75, 25);
    OkBtn->SetDefault(true);
    OkBtn->SetCancel(true);
    connect(OkBtn, &QPushButton::clicked, this, &TErrorForm::OkBtnClick);
}

void TErrorForm::ShowLinkError(const std::string& text) {
    ShowError(QString::fromStdString(text));
}

void TErrorForm::ShowError(const QString& text) {
    ErrorLabel->setText(text);
    if (!isVisible()) {
        velunor::CentreOnDesktop(this);
        show();
    }
}

void TErrorForm::OkBtnClick() {
    close();
}
