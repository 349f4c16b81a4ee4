// The key-code dialog: what it accepts, what it refuses and how typing moves along the cells.
#include "controls/FlatButton.h"
#include "panels/KeyCodeDialog.h"

#include <QClipboard>
#include <QDropEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>
#include <gtest/gtest.h>
#include <vector>

namespace {

// Fixture giving each test its own dialog, started with empty cells and shown. Messages the dialog
// reports go to the hook below, so a test can count them and compare their texts.
class KeyDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each message the dialog reports through this hook adds one entry to titles_ and one to
        // messages_. This lets a test check that a refused OK produced exactly one message.
        dlg_.SetMessageFunction([this](QWidget*, const QString& title, const QString& text) {
            titles_.push_back(title);
            messages_.push_back(text);
        });
        dlg_.setWindowTitle(QStringLiteral("Ввод кода"));
        // Cells start empty. Tests such as the Enter walk rely on an all-empty code, which OK
        // accepts.
        dlg_.ClearCells();
        dlg_.show();
    }
    // Puts text into cell k of both rows by index. setText places the text directly, so a cell can
    // hold a blank that typing would never let in (KeyFilter drops " "). The "blank cell counts as
    // empty" case depends on this.
    void Fill(const std::array<const char*, 6>& first, const std::array<const char*, 6>& second) {
        for (int k = 0; k < 6; ++k) {
            dlg_.FirstRow()[k]->setText(QString::fromUtf8(first[k]));
            dlg_.SecondRow()[k]->setText(QString::fromUtf8(second[k]));
        }
    }

    KeyCodeDialog dlg_;
    std::vector<QString> titles_;
    std::vector<QString> messages_;
};

// One OK scenario: the text for both rows and the message expected. A null message means the click
// must accept and hide the dialog.
struct OkCase {
    const char* name;
    std::array<const char*, 6> first, second;
    const char* message; // null: accepted
};

TEST_F(KeyDialogTest, OkChecksTheCode) {
    const char* bad = "Введенные коды ключа не совпадают! Повторите ввод!";
    const char* empty = "При вводе кода ключа все ячейки должны быть заполнены! Повторите ввод!";
    // The cases show the rules. Letter case is ignored ("A2" matches "a2"). Text is compared, not
    // value ("1" differs from "01"). "." counts as filled. An all-empty code is accepted. A first
    // row with some cells but not all gives the fill message, even when the second row differs. A
    // first row that is all empty or all full passes to the row comparison, so "one second cell"
    // gets the mismatch message.
    const std::vector<OkCase> cases = {
        {"all empty", {"", "", "", "", "", ""}, {"", "", "", "", "", ""}, nullptr},
        {"complete and confirmed",
         {"01", "A2", "ff", "3", "44", "5"},
         {"01", "a2", "FF", "3", "44", "5"},
         nullptr},
        {"first row full, second empty",
         {"01", "02", "03", "04", "05", "06"},
         {"", "", "", "", "", ""},
         bad},
        {"first row empty, one second cell",
         {"", "", "", "", "", ""},
         {"", "", "7", "", "", ""},
         bad},
        {"partly filled",
         {"01", "02", "", "04", "05", "06"},
         {"01", "02", "", "04", "05", "06"},
         empty},
        {"partly filled, second row differs",
         {"01", "", "", "", "", ""},
         {"99", "", "", "", "", ""},
         empty},
        {"blank cell counts as empty",
         {"01", " ", "03", "04", "05", "06"},
         {"01", " ", "03", "04", "05", "06"},
         empty},
        {"one digit is a complete cell",
         {"1", "2", "3", "4", "5", "6"},
         {"1", "2", "3", "4", "5", "6"},
         nullptr},
        {"one digit against two",
         {"1", "2", "3", "4", "5", "6"},
         {"01", "2", "3", "4", "5", "6"},
         bad},
        {"dot passes", {".", "2", "3", "4", "5", "6"}, {".", "2", "3", "4", "5", "6"}, nullptr},
    };
    // Each case starts from no messages and a visible dialog. The result is reset to Rejected, so
    // an Accepted result can only come from this case's click.
    for (const OkCase& c : cases) {
        SCOPED_TRACE(c.name);
        messages_.clear();
        dlg_.show();
        dlg_.setResult(QDialog::Rejected);
        Fill(c.first, c.second);
        // Focus is put on Code16 first. The later check that focus is on Code11 then proves that
        // the refusal moved it.
        dlg_.Code16->setFocus();
        dlg_.OkButton->Click();
        if (!c.message) {
            EXPECT_TRUE(messages_.empty());
            EXPECT_EQ(dlg_.result(), QDialog::Accepted);
            EXPECT_FALSE(dlg_.isVisible());
            continue;
        }
        // A refused click must report exactly one message. ASSERT stops the case before
        // messages_[0] is read if it reported none.
        ASSERT_EQ(messages_.size(), 1u);
        EXPECT_EQ(messages_[0], QString::fromUtf8(c.message));
        EXPECT_EQ(titles_.back(), QStringLiteral("Ошибка"));
        EXPECT_TRUE(dlg_.isVisible());
        EXPECT_NE(dlg_.result(), QDialog::Accepted);
        // After a refusal the dialog stays open and focus goes back to Code11, so the operator
        // retypes from the start.
        EXPECT_EQ(dlg_.focusWidget(), dlg_.Code11);
        // The cells keep what the operator typed.
        for (int k = 0; k < 6; ++k)
            EXPECT_EQ(dlg_.FirstRow()[k]->text(), QString::fromUtf8(c.first[k]));
    }
}

// Cancel closes without Accepted, even with a complete, matching code in the cells.
TEST_F(KeyDialogTest, CancelEndsWithoutOk) {
    Fill({"01", "02", "03", "04", "05", "06"}, {"01", "02", "03", "04", "05", "06"});
    dlg_.CancelButton->Click();
    EXPECT_FALSE(dlg_.isVisible());
    EXPECT_NE(dlg_.result(), QDialog::Accepted);

    dlg_.show();
    // The result is preset to Accepted, so Escape must actively set a non-accepted result rather
    // than leave a stale one.
    dlg_.setResult(QDialog::Accepted);
    QTest::keyClick(dlg_.Code12, Qt::Key_Escape);
    EXPECT_FALSE(dlg_.isVisible());
    EXPECT_NE(dlg_.result(), QDialog::Accepted);
}

TEST_F(KeyDialogTest, KeyFilter) {
    // Typed text goes through the filter one key at a time. Hex letters are kept and uppercased,
    // other letters and signs are dropped, and digits and "." are kept. "Z3" shows that a refused
    // key does not stop later ones.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"b", "B"}, {"f", "F"}, {"g", ""}, {"z", ""},   {"G", ""},    {".", "."},
        {"9", "9"}, {"-", ""},  {" ", ""}, {"Z3", "3"}, {"aC", "AC"},
    };
    for (const auto& [typed, shown] : cases) {
        SCOPED_TRACE(typed);
        dlg_.Code13->clear();
        QTest::keyClicks(dlg_.Code13, QString::fromUtf8(typed));
        EXPECT_EQ(dlg_.Code13->text(), QString::fromUtf8(shown));
    }
    // Backspace at the end of "7" must empty the cell, so editing keys pass the filter.
    dlg_.Code13->setText(QStringLiteral("7"));
    dlg_.Code13->setCursorPosition(1);
    QTest::keyClick(dlg_.Code13, Qt::Key_Backspace);
    EXPECT_EQ(dlg_.Code13->text(), QString());
}

// The first Delete carries the DEL character as its text. The filter must treat it as a deletion,
// not as a refused character. With the cursor at 0 it removes "7" and leaves "A". A plain Delete
// then removes "A".
TEST_F(KeyDialogTest, DeleteDeletesAlsoWithTheCharacterX11Gives) {
    dlg_.Code13->setText(QStringLiteral("7A"));
    dlg_.Code13->setFocus();
    dlg_.Code13->setCursorPosition(0);
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier, QStringLiteral("\x7f"));
    QCoreApplication::sendEvent(dlg_.Code13, &del);
    EXPECT_EQ(dlg_.Code13->text(), QStringLiteral("A"));
    QTest::keyClick(dlg_.Code13, Qt::Key_Delete);
    EXPECT_EQ(dlg_.Code13->text(), QString());
}

// Text that arrives other than by typing goes through the key filter all the same.
TEST_F(KeyDialogTest, PasteAndDropPassTheKeyFilter) {
    // The three ways text can arrive without single key presses. Each is run against every text
    // below.
    enum class Way { CtrlV, ShiftInsert, Drop };
    // Pasted text is filtered character by character, then cut to two characters. "c0ffee" becomes
    // "C0", " f " becomes "F", and "x.9q" becomes ".9".
    const std::vector<std::pair<const char*, const char*>> texts = {
        {"ab", "AB"}, {"zz", ""}, {"1z", "1"}, {"x.9q", ".9"}, {"c0ffee", "C0"}, {" f ", "F"},
    };
    for (Way way : {Way::CtrlV, Way::ShiftInsert, Way::Drop}) {
        for (const auto& [text, shown] : texts) {
            SCOPED_TRACE(std::string(text) + " way " + std::to_string(static_cast<int>(way)));
            dlg_.Code14->clear();
            dlg_.Code14->setFocus();
            if (way == Way::Drop) {
                QMimeData mime;
                mime.setText(QString::fromUtf8(text));
                // The drop is built first but sent after the entry event, because the widget must
                // have accepted the drag's entry to receive the drop.
                QDropEvent drop(QPointF(2, 2), Qt::CopyAction | Qt::MoveAction, &mime, Qt::NoButton,
                                Qt::NoModifier);
                // A drop reaches the widget that accepted the drag's entry.
                QDragEnterEvent enter(QPoint(2, 2), Qt::CopyAction | Qt::MoveAction, &mime,
                                      Qt::NoButton, Qt::NoModifier);
                QCoreApplication::sendEvent(dlg_.Code14, &enter);
                QCoreApplication::sendEvent(dlg_.Code14, &drop);
                // The drop must be accepted even when the filter leaves nothing, as with "zz".
                EXPECT_TRUE(drop.isAccepted());
            } else {
                // Both shortcut ways read the application clipboard, so it is set before each key.
                QGuiApplication::clipboard()->setText(QString::fromUtf8(text));
                if (way == Way::CtrlV)
                    QTest::keyClick(dlg_.Code14, Qt::Key_V, Qt::ControlModifier);
                else
                    QTest::keyClick(dlg_.Code14, Qt::Key_Insert, Qt::ShiftModifier);
            }
            EXPECT_EQ(dlg_.Code14->text(), QString::fromUtf8(shown));
        }
    }
}

// Enter in a cell moves focus to the next widget in tab order. Code16 ends the first row and hands
// on to Code21. Code26 hands on to OK. A full cell also advances by itself.
TEST_F(KeyDialogTest, EnterAndFullCellsMoveAlongTheTabOrder) {
    struct Step {
        QLineEdit* cell;
        QWidget* next;
    };
    const std::vector<Step> enter = {
        {dlg_.Code11, dlg_.Code12}, {dlg_.Code16, dlg_.Code21}, {dlg_.Code26, dlg_.OkButton}};
    for (const Step& s : enter) {
        s.cell->setFocus();
        QTest::keyClick(s.cell, Qt::Key_Return);
        EXPECT_EQ(dlg_.focusWidget(), s.next) << s.cell->objectName().toStdString();
    }
    EXPECT_TRUE(dlg_.isVisible()); // Enter in a cell never closes
    // Enter once more, now on the focused OK: an empty code is accepted.
    QTest::keyClick(dlg_.OkButton, Qt::Key_Return);
    EXPECT_FALSE(dlg_.isVisible());
    EXPECT_EQ(dlg_.result(), QDialog::Accepted);
    dlg_.show();

    // One character leaves focus in the cell. The second fills the two-character cell and moves
    // focus to Code21, and the "a" is shown as "A".
    dlg_.Code16->setFocus();
    QTest::keyClicks(dlg_.Code16, QStringLiteral("1"));
    EXPECT_EQ(dlg_.focusWidget(), dlg_.Code16);
    QTest::keyClicks(dlg_.Code16, QStringLiteral("a"));
    EXPECT_EQ(dlg_.Code16->text(), QStringLiteral("1A"));
    EXPECT_EQ(dlg_.focusWidget(), dlg_.Code21);
    // The cells hold two characters at most.
    QTest::keyClicks(dlg_.Code16, QStringLiteral("7"));
    EXPECT_EQ(dlg_.Code16->text(), QStringLiteral("1A"));
}

// Fixed pixel layout. Cells sit 24 px apart and are 20 px wide (112, 136, …, 232), which leaves 4
// px gaps. The rows are at y 8 and y 32. Tab order wraps from Cancel back to Code11.
TEST_F(KeyDialogTest, Layout) {
    EXPECT_EQ(dlg_.size(), QSize(260, 108));
    EXPECT_EQ(dlg_.CodeLabel->text(), QStringLiteral("Введите код ключа"));
    EXPECT_EQ(dlg_.ConfirmLabel->text(), QStringLiteral("Подтвердите код"));
    const int lefts[6] = {112, 136, 160, 184, 208, 232};
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(dlg_.FirstRow()[k]->geometry(), QRect(lefts[k], 8, 20, 21));
        EXPECT_EQ(dlg_.SecondRow()[k]->geometry(), QRect(lefts[k], 32, 20, 21));
        EXPECT_EQ(dlg_.FirstRow()[k]->maxLength(), 2);
    }
    EXPECT_EQ(dlg_.OkButton->geometry(), QRect(88, 76, 75, 25));
    EXPECT_EQ(dlg_.CancelButton->geometry(), QRect(176, 76, 75, 25));
    EXPECT_EQ(dlg_.OkButton->text(), QStringLiteral("OK"));
    EXPECT_EQ(dlg_.CancelButton->text(), QStringLiteral("Отмена"));
    EXPECT_EQ(dlg_.OkButton->FaceStyle(), FlatButton::faceFramed);
    EXPECT_EQ(dlg_.NextInTabOrder(dlg_.CancelButton), dlg_.Code11);
}

} // namespace
