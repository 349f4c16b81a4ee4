#pragma once
// The device-number chooser. The main window fills NumberCombo with the numbers of the devices
// that have reported and reads the selected entry's number (item data) after OK.
#include <QDialog>

class QComboBox;
class QFrame;
class QLabel;
class FlatButton;

class DeviceChooser : public QDialog {
    Q_OBJECT
public:
    explicit DeviceChooser(QWidget* parent = nullptr);

    QLabel* PromptLabel = nullptr;
    // Not editable: the number is always that of a listed entry, never typed text that
    // would leave another entry selected.
    QComboBox* NumberCombo = nullptr;
    QFrame* Separator = nullptr;
    FlatButton* OkButton = nullptr;
    FlatButton* CancelButton = nullptr;

protected:
    void showEvent(QShowEvent* e) override;
};
