/*
 * One frameless window serves as both the startup splash and the About box: a picture in a sunken
 * frame, with a red status line below it. ShowSplash shows the line, and EndSplash closes the
 * window and hides the line, so a later ShowAbout shows only the picture. A left click anywhere
 * closes the window.
 */
#include "TAboutForm.h"

#include "Application.h"
#include "JpegImage.h"

#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QPalette>

namespace {
constexpr int FormWidth = 248;
constexpr int FormHeight = 187;
constexpr int PictureWidth = 225;
constexpr int PictureHeight = 161;
} // namespace

TAboutForm::TAboutForm(QWidget* parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("AboutForm"));
    velunor::LoadShellResources();
    setFixedSize(FormWidth, FormHeight);
    // A white window background, filled automatically, sits behind the frame and the label.
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);

    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panel1->setLineWidth(1);
    // The frame is 4 pixels larger than the picture and centred across the width: (248 − 225 − 4)
    // / 2 = 9 from the left, 6 from the top.
    Panel1->setGeometry((FormWidth - PictureWidth - 4) / 2, 6, PictureWidth + 4, PictureHeight + 4);

    Image1 = new QLabel(Panel1);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(2, 2, PictureWidth, PictureHeight);
    const QImage picture = LoadJpeg(QStringLiteral(":/images/splash.jpg"));
    // A picture that fails to load leaves the label empty, and the window still opens.
    if (!picture.isNull())
        Image1->setPixmap(QPixmap::fromImage(picture));

    Label1 = new QLabel(QStringLiteral("Инициализация ...."), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    QPalette red = Label1->palette();
    red.setColor(QPalette::WindowText, QColor(255, 0, 0));
    Label1->setPalette(red);
    // The label fills the strip below the frame. The frame's bottom is 6 + 165 − 1 = 170, so the
    // label starts at 172 and is 187 − 170 − 4 = 13 high.
    Label1->setGeometry(Panel1->x(), Panel1->geometry().bottom() + 2, Panel1->width(),
                        FormHeight - Panel1->geometry().bottom() - 4);
    Label1->setAlignment(Qt::AlignCenter);
}

void TAboutForm::ShowSplash() {
    Label1->setVisible(true);
    velunor::CentreOnDesktop(this);
    show();
}

void TAboutForm::EndSplash() {
    close();
    // The status line is hidden after the splash so that the About box never shows it.
    Label1->setVisible(false);
}

void TAboutForm::ShowAbout() {
    velunor::CentreOnDesktop(this);
    show();
    raise();
    activateWindow();
}

void TAboutForm::FormClick() {
    close();
}

void TAboutForm::mousePressEvent(QMouseEvent* event) {
    // The picture and the text pass their clicks on to the window.
    if (event->button() == Qt::LeftButton)
        FormClick();
    // The press is still passed to QWidget after the window has closed.
    QWidget::mousePressEvent(event);
}
