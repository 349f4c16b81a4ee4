#pragma once
// The key-code dialog: six hexadecimal cells for the code of a TOUCH key and six more to confirm
// it. It only collects and checks; the caller reads the first row after OK.
#include <QDialog>
#include <QMessageBox>
#include <array>
#include <functional>

class QLabel;
class QLineEdit;
class BevelLine;
class FlatButton;

class KeyCodeDialog : public QDialog {
    Q_OBJECT
public:
    // Shows an operator message; tests replace it to answer without a modal box.
    using MessageFunction =
        std::function<void(QWidget* parent, const QString& title, const QString& text)>;

    static inline const QString EmptyCodeError = QStringLiteral("Empty Code");
    static inline const QString BadCodeError = QStringLiteral("Bad Code");
    static inline const QString BadCodeMessage =
        QStringLiteral("Введенные коды ключа не совпадают! Повторите ввод!");
    static inline const QString EmptyCodeMessage =
        QStringLiteral("При вводе кода ключа все ячейки должны быть заполнены! Повторите ввод!");

    explicit KeyCodeDialog(QWidget* parent = nullptr);

    QLabel* CodeLabel = nullptr;
    QLabel* ConfirmLabel = nullptr;
    QLineEdit* Code11 = nullptr;
    QLineEdit* Code12 = nullptr;
    QLineEdit* Code13 = nullptr;
    QLineEdit* Code14 = nullptr;
    QLineEdit* Code15 = nullptr;
    QLineEdit* Code16 = nullptr;
    QLineEdit* Code21 = nullptr;
    QLineEdit* Code22 = nullptr;
    QLineEdit* Code23 = nullptr;
    QLineEdit* Code24 = nullptr;
    QLineEdit* Code25 = nullptr;
    QLineEdit* Code26 = nullptr;
    BevelLine* Separator = nullptr;
    FlatButton* OkButton = nullptr;
    FlatButton* CancelButton = nullptr;

    // Row 1 is Code11..Code16, row 2 Code21..Code26.
    const std::array<QLineEdit*, 6>& FirstRow() const { return firstRow_; }
    const std::array<QLineEdit*, 6>& SecondRow() const { return secondRow_; }
    void ClearCells();

    void SetMessageFunction(MessageFunction fn) { message_ = std::move(fn); }

    void onActivated();
    // Cell key filter: true when the key was taken here (discarded or entered in upper case).
    bool onCellKeyPress(QLineEdit* cell, QKeyEvent* event);
    bool onCellKeyDown(QLineEdit* cell, QKeyEvent* event);
    void onCellTextChanged(QLineEdit* cell);
    void onOkClicked();
    void onCancelClicked() {}

    // The control after w in tab order (tab stops only, wrapping round).
    QWidget* NextInTabOrder(QWidget* w) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    std::array<QLineEdit*, 6> firstRow_{};
    std::array<QLineEdit*, 6> secondRow_{};
    std::array<QWidget*, 14> tabOrder_{};
    MessageFunction message_;
};
