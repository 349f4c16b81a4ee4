/*
 * A non-modal, always-on-top error dialog that keeps two texts: the line's state (linkText_, from
 * ShowLinkError or ShowError) and a save's outcome (saveText_). Each call replaces only its own
 * text. Show then joins the non-empty texts one per line, resizes the label, button and window to
 * fit, and centres and shows the window if it was hidden. Hiding the window clears both texts.
 */
#include "ErrorWindow.h"

#include "Application.h"
#include "controls/FlatButton.h"

#include <QIcon>
#include <QLabel>
#include <algorithm>

namespace {
constexpr int DesignedWidth = 361;
constexpr int DesignedHeight = 94;
constexpr int LabelWidth = 297;
constexpr int LabelHeight = 33;
constexpr int ButtonTop = 57;
} // namespace

// Only a title, system menu and close button are drawn; there is no minimise or maximise button.
ErrorWindow::ErrorWindow(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("ErrorForm"));
    velunor::LoadShellResources();
    setWindowTitle(QStringLiteral("Ошибка"));
    setModal(false);
    setFixedSize(DesignedWidth, DesignedHeight);

    ErrorIcon = new QLabel(this);
    ErrorIcon->setObjectName(QStringLiteral("Image1"));
    ErrorIcon->setGeometry(12, 12, 32, 32);
    ErrorIcon->setPixmap(QIcon(QStringLiteral(":/images/error.png")).pixmap(32, 32));

    ErrorLabel = new QLabel(this);
    ErrorLabel->setObjectName(QStringLiteral("ErrorLabel"));
    ErrorLabel->setGeometry(54, 12, LabelWidth, LabelHeight);
    ErrorLabel->setAlignment(Qt::AlignCenter);
    ErrorLabel->setWordWrap(true);

    OkButton = new FlatButton(this);
    OkButton->setObjectName(QStringLiteral("OkBtn"));
    OkButton->SetCaption(QStringLiteral("OK"));
    OkButton->setGeometry((DesignedWidth - 75) / 2, ButtonTop, 75, 25);
    OkButton->SetDefault(true);
    OkButton->SetCancel(true);
    connect(OkButton, &QPushButton::clicked, this, &ErrorWindow::onOkClicked);
}

void ErrorWindow::ShowLinkError(const std::string& text) {
    ShowError(QString::fromStdString(text));
}

void ErrorWindow::ShowSaveOutcome(const std::string& text) {
    saveText_ = QString::fromStdString(text);
    Show();
}

void ErrorWindow::ShowError(const QString& text) {
    linkText_ = text;
    Show();
}

void ErrorWindow::Show() {
    QStringList lines;
    for (const QString& text : {linkText_, saveText_})
        if (!text.isEmpty())
            lines << text;
    ErrorLabel->setText(lines.join(QLatin1Char('\n')));
    // A short text fits the window as designed; a longer one, or a second one, wraps within
    // the label's width and makes the window taller, never wider.
    const int needed = ErrorLabel->fontMetrics()
                           .boundingRect(QRect(0, 0, LabelWidth, 10000),
                                         Qt::AlignCenter | Qt::TextWordWrap, ErrorLabel->text())
                           .height();
    // For example, text needing 48 pixels gives grow = 15: the label becomes 48 high, the button
    // moves to y = 72 and the window to 109 pixels high. Text of 33 pixels or less gives 0 and the
    // designed layout.
    const int grow = std::max(0, needed - LabelHeight);
    ErrorLabel->resize(LabelWidth, LabelHeight + grow);
    OkButton->move(OkButton->x(), ButtonTop + grow);
    setFixedSize(DesignedWidth, DesignedHeight + grow);
    // A window that is already open is neither moved nor re-centred, so updating its text does not
    // make it jump.
    if (!isVisible()) {
        velunor::CentreOnDesktop(this);
        show();
    }
}

void ErrorWindow::hideEvent(QHideEvent* event) {
    // What the operator has acknowledged is not told again with the next error.
    linkText_.clear();
    saveText_.clear();
    QDialog::hideEvent(event);
}

void ErrorWindow::onOkClicked() {
    close();
}
