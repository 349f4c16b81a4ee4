#pragma once
// The program's own help window: the Russian help text shipped as a resource.
#include <QWidget>

class QTextBrowser;

class THelpForm : public QWidget {
    Q_OBJECT
public:
    explicit THelpForm(QWidget* parent = nullptr);

    QTextBrowser* HelpText = nullptr;

    // Shows the window from the first page, or brings it forward.
    void ShowHelp();

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
