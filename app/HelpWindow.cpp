/*
 * A resizable top-level window holding a text browser on the help pages in the :/help resource.
 * Links are followed inside the browser, and Esc closes the window.
 */
#include "HelpWindow.h"

#include "Application.h"

#include <QKeyEvent>
#include <QTextBrowser>
#include <QVBoxLayout>

HelpWindow::HelpWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("HelpForm"));
    velunor::LoadShellResources();
    setWindowTitle(QStringLiteral("Помощь"));
    resize(640, 560);

    HelpText = new QTextBrowser(this);
    HelpText->setObjectName(QStringLiteral("HelpText"));
    HelpText->setOpenExternalLinks(false);
    HelpText->setSearchPaths({QStringLiteral(":/help")});
    HelpText->setSource(QUrl(QStringLiteral("qrc:/help/index.html")));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(HelpText);
}

void HelpWindow::ShowHelp() {
    if (!isVisible()) {
        // Only a hidden window is sent back to the first page; an open one keeps the page being
        // read.
        HelpText->setSource(QUrl(QStringLiteral("qrc:/help/index.html")));
        velunor::CentreOnDesktop(this);
        show();
    }
    raise();
    activateWindow();
}

void HelpWindow::keyPressEvent(QKeyEvent* event) {
    // Shift+Esc and other combinations fall through to the base handler.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}
