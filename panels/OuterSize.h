#pragma once
// The panels' sizes are given for the whole window, frame included. The frame is the window
// manager's and becomes known only once the window is mapped: resize the client area then.
#include <QSize>
#include <QWidget>

class OuterSize {
public:
    explicit OuterSize(QSize outer) : outer_(outer) {}

    // Before the first show: a guess for a small tool-window frame.
    QSize InitialClient() const { return outer_ - QSize(8, 27); }

    // On show and on move; an unchanged frame changes nothing, so the operator's own resize stays.
    void Fit(QWidget* window) {
        const QSize extra = window->frameGeometry().size() - window->size();
        if (extra == frameExtra_)
            return;
        frameExtra_ = extra;
        window->resize(outer_ - extra);
    }

private:
    QSize outer_;
    QSize frameExtra_{-1, -1};
};
