/*
 * Builds a fixed-size dialog with two rows of six two-character cells, plus OK and Cancel, and
 * controls what reaches the cells. Every cell's key presses, middle-button pastes and drops pass
 * through eventFilter. It admits only hexadecimal digits and the point, and raises lower-case
 * letters to upper case. A cell that reaches two characters hands focus on along tabOrder_. OK
 * runs onOkClicked, which accepts only when the first row is wholly filled or wholly empty and the
 * second row matches it cell by cell; otherwise it reports through message_ and puts focus back on
 * Code11.
 */
#include "panels/KeyCodeDialog.h"

#include "controls/FlatButton.h"
#include "panels/Shapes.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QScreen>
#include <optional>
#include <stdexcept>

namespace {

// Validation failures carry a short text and are caught in the same handler.
struct KeyCodeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Left edges of the six cells, 24 pixels apart. A cell is 20 wide, so neighbours are 4 pixels
// apart, and the first cell starts just past the 102-pixel limit the captions are squeezed to.
constexpr int CellLefts[6] = {112, 136, 160, 184, 208, 232};

// The key filter's rule for one character: kept as it is, raised to upper case, or dropped.
std::optional<QChar> FilterKeyChar(QChar c) {
    // Example: '7', 'C' and '.' come back unchanged, 'c' comes back as 'C', and 'g' or a space
    // gives nothing.
    if (c == QChar('.') || (c >= QChar('0') && c <= QChar('9')) ||
        (c >= QChar('A') && c <= QChar('F')))
        return c;
    if (c >= QChar('a') && c <= QChar('f'))
        return c.toUpper();
    return std::nullopt;
}

// Pasted or dropped text enters as if its characters had been typed one by one.
void InsertFiltered(QLineEdit* cell, const QString& text) {
    // Example: "1a-Z" keeps "1A". A text with nothing accepted inserts nothing, so any selection
    // in the cell stays.
    QString kept;
    for (const QChar c : text)
        if (const auto k = FilterKeyChar(c))
            kept += *k;
    if (!kept.isEmpty())
        cell->insert(kept);
}

// The default message_: a modal critical box with a single OK button.
void ShowError(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::critical(parent, title, text, QMessageBox::Ok);
}

} // namespace

KeyCodeDialog::KeyCodeDialog(QWidget* parent) : QDialog(parent), message_(ShowError) {
    QFont f = font();
    f.setPointSize(8);
    setFont(f);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(260, 108);

    CodeLabel = new QLabel(QStringLiteral("Введите код ключа"), this);
    CodeLabel->move(8, 10);
    CodeLabel->adjustSize();
    ConfirmLabel = new QLabel(QStringLiteral("Подтвердите код"), this);
    ConfirmLabel->move(8, 34);
    ConfirmLabel->adjustSize();
    // The cells start at 112: a wide system font squeezes the captions rather than hide them.
    for (QLabel* label : {CodeLabel, ConfirmLabel}) {
        // Tries stretches 95, 90, 85, 80 and 75 in turn, stopping once the caption is at most 102
        // wide and so ends by x=110, before the cells. A caption still too wide at 75 keeps that
        // stretch.
        for (int stretch = 95; label->width() > 102 && stretch >= 75; stretch -= 5) {
            QFont narrow = label->font();
            narrow.setStretch(stretch);
            label->setFont(narrow);
            label->adjustSize();
        }
    }

    // Addresses of the named members, so the loop below fills each named field as well as the row
    // arrays.
    QLineEdit** first[6] = {&Code11, &Code12, &Code13, &Code14, &Code15, &Code16};
    QLineEdit** second[6] = {&Code21, &Code22, &Code23, &Code24, &Code25, &Code26};
    for (int k = 0; k < 6; ++k) {
        // Cells are made column by column: row 0 at top 8, row 1 at top 32. The object name
        // matches the field, e.g. row 1 and k 2 give "Code23".
        for (int row = 0; row < 2; ++row) {
            auto* cell = new QLineEdit(this);
            cell->setObjectName(QStringLiteral("Code%1%2").arg(row + 1).arg(k + 1));
            cell->setMaxLength(2);
            cell->setGeometry(CellLefts[k], row == 0 ? 8 : 32, 20, 21);
            cell->setTextMargins(0, 0, 0, 0);
            cell->setContextMenuPolicy(Qt::NoContextMenu); // no paste around the key filter
            // Sends the cell's key presses, mouse releases and drops to eventFilter before the
            // cell itself sees them.
            cell->installEventFilter(this);
            // Lets a cell that reaches two characters pass focus on.
            connect(cell, &QLineEdit::textChanged, this, [this, cell] { onCellTextChanged(cell); });
            *(row == 0 ? first[k] : second[k]) = cell;
            (row == 0 ? firstRow_ : secondRow_)[k] = cell;
        }
    }

    Separator = new BevelLine(this);
    Separator->setGeometry(8, 68, 241, 2);

    OkButton = new FlatButton(this);
    OkButton->setObjectName(QStringLiteral("VexButton1"));
    OkButton->SetCaption(QStringLiteral("OK"));
    OkButton->SetFaceStyle(FlatButton::faceFramed);
    OkButton->setGeometry(88, 76, 75, 25);
    CancelButton = new FlatButton(this);
    CancelButton->setObjectName(QStringLiteral("VexButton2"));
    CancelButton->SetCaption(QStringLiteral("Отмена"));
    CancelButton->SetFaceStyle(FlatButton::faceFramed);
    CancelButton->SetModalResult(FlatButton::mrCancel);
    CancelButton->SetCancel(true);
    CancelButton->setGeometry(176, 76, 75, 25);
    // Neither button becomes the default button when it takes focus.
    for (FlatButton* b : {OkButton, CancelButton})
        b->setAutoDefault(false);
    // OK closes only through its own check, so it carries no modal result of its own.
    connect(OkButton, &QPushButton::clicked, this, [this] { onOkClicked(); });
    connect(CancelButton, &QPushButton::clicked, this, [this] { onCancelClicked(); });

    // OK and Cancel come first, so NextInTabOrder goes from Code16 to Code21 and wraps from Code26
    // to OkButton. setTabOrder chains the same sequence for the Tab key.
    tabOrder_ = {OkButton, CancelButton, Code11, Code12, Code13, Code14, Code15,
                 Code16,   Code21,       Code22, Code23, Code24, Code25, Code26};
    for (std::size_t i = 0; i + 1 < tabOrder_.size(); ++i)
        setTabOrder(tabOrder_[i], tabOrder_[i + 1]);
}

void KeyCodeDialog::ClearCells() {
    for (QLineEdit* c : firstRow_)
        c->clear();
    for (QLineEdit* c : secondRow_)
        c->clear();
}

QWidget* KeyCodeDialog::NextInTabOrder(QWidget* w) const {
    auto it = std::find(tabOrder_.begin(), tabOrder_.end(), w);
    // A widget outside tabOrder_ has no successor here.
    if (it == tabOrder_.end())
        return nullptr;
    const std::size_t from = static_cast<std::size_t>(it - tabOrder_.begin());
    // Walks at most 13 steps round the list, skipping disabled widgets and those without tab
    // focus. w itself is never returned, and null comes back when no other widget qualifies.
    for (std::size_t step = 1; step < tabOrder_.size(); ++step) {
        QWidget* next = tabOrder_[(from + step) % tabOrder_.size()];
        if (next->isEnabled() && next->focusPolicy() & Qt::TabFocus)
            return next;
    }
    return nullptr;
}

void KeyCodeDialog::onActivated() {
    // Runs on every window activation and after each show, so typing always starts in the first
    // cell.
    Code11->setFocus(Qt::OtherFocusReason);
}

bool KeyCodeDialog::onCellKeyPress(QLineEdit* cell, QKeyEvent* event) {
    // The paste shortcut is handled here through the filter. Returning true keeps the cell's own
    // paste from inserting unfiltered text.
    if (event->matches(QKeySequence::Paste)) {
        InsertFiltered(cell, QGuiApplication::clipboard()->text());
        return true;
    }
    const QString text = event->text();
    // Keys without a character (arrows, Home) and the dialog's own keys pass. Delete carries
    // the character 0x7F under X11 but deletes like everywhere else.
    if (text.isEmpty() || event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab ||
        event->key() == Qt::Key_Escape || event->key() == Qt::Key_Delete)
        return false;
    // Text of more than one character in a single event is dropped whole.
    if (text.size() != 1)
        return true;
    const QChar c = text.at(0);
    // Backspace goes to the cell as usual.
    if (c == QChar('\b'))
        return false;
    const auto kept = FilterKeyChar(c);
    // An accepted character already in its final form is left to the cell. A lower-case hex letter
    // is inserted here in upper case instead, e.g. 'e' enters 'E' and the key itself is swallowed.
    if (kept && *kept == c)
        return false;
    if (kept)
        cell->insert(*kept);
    return true; // anything else is dropped
}

bool KeyCodeDialog::onCellKeyDown(QLineEdit* cell, QKeyEvent* event) {
    // Only Return and Enter are taken; every other key goes on to onCellKeyPress.
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter)
        return false;
    if (QWidget* next = NextInTabOrder(cell))
        next->setFocus(Qt::TabFocusReason);
    return true; // Enter never closes the dialog from a cell
}

void KeyCodeDialog::onCellTextChanged(QLineEdit* cell) {
    // Also runs on ClearCells and on deletions, but only a text of exactly two characters moves
    // focus. Typing "3" then "F" moves on after the "F".
    if (cell->text().size() != 2)
        return;
    if (QWidget* next = NextInTabOrder(cell))
        next->setFocus(Qt::TabFocusReason);
}

void KeyCodeDialog::onOkClicked() {
    setResult(QDialog::Rejected); // stays open unless every check passes
    try {
        int total = 0;
        bool anyEmpty = false;
        for (QLineEdit* c : firstRow_) {
            // Trimmed lengths of the first row. Lengths 2,2,0,2,2,2 give total 10 with an empty
            // cell, which is an error; six empty cells give total 0 and go on to the comparison.
            const int n = static_cast<int>(c->text().trimmed().size());
            total += n;
            anyEmpty = anyEmpty || n == 0;
        }
        if (total != 0 && anyEmpty)
            throw KeyCodeError(EmptyCodeError.toStdString());
        // This also catches a short second row, since an empty cell compares unequal to a filled
        // one. Two wholly empty rows pass and are accepted.
        for (std::size_t k = 0; k < 6; ++k) {
            // Only hexadecimal letters differ by case here, so a plain case-blind compare fits.
            if (secondRow_[k]->text().compare(firstRow_[k]->text(), Qt::CaseInsensitive) != 0)
                throw KeyCodeError(BadCodeError.toStdString());
        }
    } catch (const KeyCodeError& e) {
        // The caught text is mapped back to a message: BadCodeError shows BadCodeMessage, and any
        // other text shows EmptyCodeMessage.
        const QString what = QString::fromStdString(e.what());
        message_(this, QStringLiteral("Ошибка"),
                 what == BadCodeError ? BadCodeMessage : EmptyCodeMessage);
        Code11->setFocus(Qt::OtherFocusReason);
        // The dialog stays open with its result left Rejected.
        return;
    }
    // Closes with QDialog::Accepted; the caller then reads FirstRow().
    accept();
}

bool KeyCodeDialog::eventFilter(QObject* watched, QEvent* event) {
    auto* cell = qobject_cast<QLineEdit*>(watched);
    // Only QLineEdit children are handled here; anything else gets the base behaviour.
    if (!cell)
        return QDialog::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        // onCellKeyDown goes first. Enter carries the text "\r", which onCellKeyPress would
        // otherwise drop without moving focus.
        if (onCellKeyDown(cell, key) || onCellKeyPress(cell, key))
            return true;
        break;
    }
    case QEvent::MouseButtonRelease: {
        // The X11 selection pasted with the middle button.
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::MiddleButton)
            break;
        const QClipboard* clipboard = QGuiApplication::clipboard();
        // Where the platform has no selection clipboard the release is still consumed, so nothing
        // is pasted.
        if (clipboard->supportsSelection()) {
            cell->deselect();
            // The text lands where the middle button was released, not over a selection.
            cell->setCursorPosition(cell->cursorPositionAt(mouse->position().toPoint()));
            InsertFiltered(cell, clipboard->text(QClipboard::Selection));
        }
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        // A drop without text is still accepted as a copy, but inserts nothing.
        if (drop->mimeData()->hasText()) {
            cell->setCursorPosition(cell->cursorPositionAt(drop->position().toPoint()));
            InsertFiltered(cell, drop->mimeData()->text());
        }
        // A copy: text dragged out of another cell stays there.
        drop->setDropAction(Qt::CopyAction);
        drop->accept();
        return true;
    }
    default:
        break;
    }
    return QDialog::eventFilter(watched, event);
}

bool KeyCodeDialog::event(QEvent* event) {
    // Each activation, e.g. on coming back from another window, puts focus on Code11.
    if (event->type() == QEvent::WindowActivate)
        onActivated();
    return QDialog::event(event);
}

void KeyCodeDialog::showEvent(QShowEvent* event) {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        // Centres the dialog on the whole primary screen, using the frame size so the title bar
        // counts. With no primary screen the dialog stays where it is.
        const QRect area = screen->geometry();
        move(area.center() - QPoint(frameGeometry().width() / 2, frameGeometry().height() / 2));
    }
    QDialog::showEvent(event);
    // Called after the base show, so focus goes to a cell that is already visible.
    onActivated();
}
