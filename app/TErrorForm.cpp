/*
 * A modeless, always-on-top error window that holds two independent texts: a link error and the
 * outcome of a save. Each Show* call replaces only its own text and then redraws both, one per
 * line, growing the window downward when both are present. Hiding the window forgets both texts.
 */
#include "TErrorForm.h"

#include "Application.h"
#include "controls/TVexButton.h"

#include <QIcon>
#include <QLabel>
#include <algorithm>

namespace {
constexpr int FormWidth = 361;
constexpr int FormHeight = 94;
constexpr int LabelWidth = 297;
constexpr int LabelHeight = 33;
constexpr int ButtonTop = 57;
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
    ErrorLabel->setGeometry(54, 12, LabelWidth, LabelHeight);
    ErrorLabel->setAlignment(Qt::AlignCenter);
    ErrorLabel->setWordWrap(true);

    OkBtn = new TVexButton(this);
    OkBtn->setObjectName(QStringLiteral("OkBtn"));
    OkBtn->SetCaption(QStringLiteral("OK"));
    // Centred horizontally: (361 − 75) / 2 = 143.
    OkBtn->setGeometry((FormWidth - 75) / 2, ButtonTop, 75, 25);
    // Marked as both the default and the cancel button, since it is the window's only button.
    OkBtn->SetDefault(true);
    OkBtn->SetCancel(true);
    connect(OkBtn, &QPushButton::clicked, this, &TErrorForm::OkBtnClick);
}

void TErrorForm::ShowLinkError(const std::string& text) {
    ShowError(QString::fromStdString(text));
}

void TErrorForm::ShowSaveOutcome(const std::string& text) {
    saveText_ = QString::fromStdString(text);
    Show();
}

void TErrorForm::ShowError(const QString& text) {
    linkText_ = text;
    Show();
}

void TErrorForm::Show() {
    QStringList lines;
    for (const QString& text : {linkText_, saveText_})
        if (!text.isEmpty())
            lines << text;
    ErrorLabel->setText(lines.join(QLatin1Char('\n')));
    // One text fits the window as designed; a second one makes it taller, never narrower.
    const int needed = ErrorLabel->fontMetrics()
                           .boundingRect(QRect(0, 0, LabelWidth, 1000),
                                         Qt::AlignCenter | Qt::TextWordWrap, ErrorLabel->text())
                           .height();
    // Example: with both texts and a measured height of 50, grow is 50 − 33 = 17. The label then
    // becomes 50 high, the button moves to 74 and the form to 111. With a single text grow stays
    // 0, however long the text is.
    const int grow = lines.size() > 1 ? std::max(0, needed - LabelHeight) : 0;
    ErrorLabel->resize(LabelWidth, LabelHeight + grow);
    OkBtn->move(OkBtn->x(), ButtonTop + grow);
    setFixedSize(FormWidth, FormHeight + grow);
    // An already visible window is updated in place, keeping any position the operator has moved
    // it to.
    if (!isVisible()) {
        velunor::CentreOnDesktop(this);
        show();
    }
}

void TErrorForm::hideEvent(QHideEvent* event) {
    // What the operator has acknowledged is not told again with the next error.
    linkText_.clear();
    saveText_.clear();
    QDialog::hideEvent(event);
}

void TErrorForm::OkBtnClick() {
    close();
}
