/*
 * A frameless, fixed-size white window used twice: as the start-up splash, with a red
 * "Инициализация ...." line under the picture, and later as the about window, with the picture
 * alone. The picture is decoded from a resource JPEG into a label inside a sunken frame, and a
 * left click anywhere closes the window.
 */
#include "AboutWindow.h"

#include "Application.h"
#include "JpegImage.h"

#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QPalette>

namespace {
constexpr int AboutWidth = 248;
constexpr int AboutHeight = 187;
constexpr int PictureWidth = 225;
constexpr int PictureHeight = 161;
} // namespace

AboutWindow::AboutWindow(QWidget* parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("AboutForm"));
    // The picture below is read from the shell's resources, so they are registered before LoadJpeg
    // runs.
    velunor::LoadShellResources();
    setFixedSize(AboutWidth, AboutHeight);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);

    PictureFrame = new QFrame(this);
    PictureFrame->setObjectName(QStringLiteral("Panel1"));
    PictureFrame->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    PictureFrame->setLineWidth(1);
    // The frame is the picture plus a 2-pixel border on each side, centred across the width: x =
    // (248 - 225 - 4) / 2 = 9, size 229 x 165.
    PictureFrame->setGeometry((AboutWidth - PictureWidth - 4) / 2, 6, PictureWidth + 4,
                              PictureHeight + 4);

    Picture = new QLabel(PictureFrame);
    Picture->setObjectName(QStringLiteral("Image1"));
    Picture->setGeometry(2, 2, PictureWidth, PictureHeight);
    const QImage picture = LoadJpeg(QStringLiteral(":/images/splash.jpg"));
    if (!picture.isNull())
        Picture->setPixmap(QPixmap::fromImage(picture));

    InitialisingLabel = new QLabel(QStringLiteral("Инициализация ...."), this);
    InitialisingLabel->setObjectName(QStringLiteral("Label1"));
    QPalette red = InitialisingLabel->palette();
    red.setColor(QPalette::WindowText, QColor(255, 0, 0));
    InitialisingLabel->setPalette(red);
    // The text fills the strip under the frame. The frame's bottom is 6 + 165 - 1 = 170, so the
    // label starts at 172 and is 187 - 170 - 4 = 13 pixels high.
    InitialisingLabel->setGeometry(PictureFrame->x(), PictureFrame->geometry().bottom() + 2,
                                   PictureFrame->width(),
                                   AboutHeight - PictureFrame->geometry().bottom() - 4);
    InitialisingLabel->setAlignment(Qt::AlignCenter);
}

void AboutWindow::ShowSplash() {
    InitialisingLabel->setVisible(true);
    velunor::CentreOnDesktop(this);
    show();
}

void AboutWindow::EndSplash() {
    close();
    // The text stays hidden after the splash, so ShowAbout later shows the picture without it.
    InitialisingLabel->setVisible(false);
}

void AboutWindow::ShowAbout() {
    velunor::CentreOnDesktop(this);
    show();
    raise();
    activateWindow();
}

void AboutWindow::onClicked() {
    close();
}

void AboutWindow::mousePressEvent(QMouseEvent* event) {
    // The picture and the text pass their clicks on to the window.
    if (event->button() == Qt::LeftButton)
        onClicked();
    QWidget::mousePressEvent(event);
}
