#pragma once
// The splash at start-up and, later, the about window: the program's picture on white.
#include <QWidget>

class QFrame;
class QLabel;

class AboutWindow : public QWidget {
    Q_OBJECT
public:
    explicit AboutWindow(QWidget* parent = nullptr);

    QFrame* PictureFrame = nullptr;
    QLabel* Picture = nullptr;
    QLabel* InitialisingLabel = nullptr; // "Инициализация ....", shown during start-up only

    // Start-up: the picture with its text, painted at once by the caller.
    void ShowSplash();
    // End of start-up: closes the window and hides the text for good.
    void EndSplash();
    // "О программе": the picture only, without blocking.
    void ShowAbout();

public slots:
    void onClicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
};
