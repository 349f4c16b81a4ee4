#pragma once
// The device-number chooser. The main window fills NomerCB with the numbers of the devices
// that have reported and reads the selected entry's number (item data) after OK.
#include <QDialog>

class QComboBox;
class QFrame;
class QLabel;
class TVexButton;

class TInputNomerForm : public QDialog {
    Q_OBJECT
public:
    explicit TInputNomerForm(QWidget* parent = nullptr);

    QLabel* Label1 = nullptr;
    // Not editable: the number is always that of a listed entry, never typed text that
    // would leave another entry selected.
    QComboBox* NomerCB = nullptr;
    QFrame* Bevel1 = nullptr;
    TVexButton* OkButton = nullptr;
    TVexButton* CancelButton = nullptr;

protected:
    void showEvent(QShowEvent* e) override;
};
