#pragma once
// The error window: loss of contact and port failures, shown without blocking, always on top.
// One instance; a later error of the same kind replaces the text of the window that is still
// open, while the line's state and a save's outcome are shown together until OK.
#include "bus/Seams.h"

#include <QDialog>

class QLabel;
class FlatButton;

class ErrorWindow : public QDialog, public velunor::ILinkErrorSink {
    Q_OBJECT
public:
    explicit ErrorWindow(QWidget* parent = nullptr);

    QLabel* ErrorIcon = nullptr;
    QLabel* ErrorLabel = nullptr;
    FlatButton* OkButton = nullptr;

    void ShowLinkError(const std::string& text) override;
    void ShowSaveOutcome(const std::string& text) override;
    void ShowError(const QString& text);
    // The save outcome being told, without the line's state beside it; empty when none is.
    const QString& SaveOutcome() const { return saveText_; }

public slots:
    void onOkClicked();

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void Show();

    QString linkText_;
    QString saveText_;
};
