#pragma once
// The program's own help window: the Russian help text shipped as a resource.
#include <QWidget>

class QTextBrowser;

class HelpWindow : public QWidget {
    Q_OBJECT
public:
    explicit HelpWindow(QWidget* parent = nullptr);

    QTextBrowser* HelpText = nullptr;

    // Shows the window from the first page, or brings it forward.
    void ShowHelp();

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
