// The error window with texts of every length: short ones keep the window as designed, long ones
// wrap within its width and make it taller, so that no word is cut off, whatever the font.
#include "app/ErrorWindow.h"
#include "controls/FlatButton.h"

#include <QApplication>
#include <QFont>
#include <QLabel>
#include <gtest/gtest.h>

#include <memory>

namespace {

const QSize DesignedSize(361, 94);
const QRect DesignedLabel(54, 12, 297, 33);
const QRect DesignedButton(143, 57, 75, 25);

const QString LinkLost = QStringLiteral("Отсутствует связь с Велунором !");
const QString PortBusy = QStringLiteral(
    "Unable to open com port (win error code: 5)\nCOM3: port is in use by another program");
const QString SystemWords = QStringLiteral(
    "Unable to open com port (win error code: 121)\nCOM3: Превышен таймаут семафора. Устройство "
    "не ответило в отведённое время; проверьте кабель, питание преобразователя и номер порта в "
    "настройках программы.");
// A device path breaks after its slashes and hyphens.
const QString LongPath = QStringLiteral(
    "Unable to open com port\n/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A9GJXKZP-if00-port0: "
    "no such port");
const QString SaveOutcome = QStringLiteral(
    "Запись в прибор №5 не подтверждена: Выбор исполнения прибора! Записанное не совпало с "
    "прочитанным после записи.");

// The label's text laid out as it is painted: word-wrapped within the label's width.
QRect Wrapped(const QLabel& label) {
    return label.fontMetrics().boundingRect(QRect(0, 0, label.width(), 10000),
                                            Qt::AlignCenter | Qt::TextWordWrap, label.text());
}

class ErrorWindowWrapTest : public ::testing::Test {
protected:
    std::unique_ptr<ErrorWindow> window = std::make_unique<ErrorWindow>();
};

TEST_F(ErrorWindowWrapTest, ShortTextsKeepTheWindowAsDesigned) {
    for (const QString& text : {LinkLost, PortBusy, QStringLiteral("x")}) {
        SCOPED_TRACE(text.toStdString());
        window->ShowError(text);
        EXPECT_EQ(window->size(), DesignedSize);
        EXPECT_EQ(window->ErrorLabel->geometry(), DesignedLabel);
        EXPECT_EQ(window->OkButton->geometry(), DesignedButton);
        window->onOkClicked();
    }
}

TEST_F(ErrorWindowWrapTest, LongTextsWrapAndTheWholeTextIsVisible) {
    const struct {
        const char* what;
        QString link;
        QString save;
        int pointSize; // 0: the application's font
    } cases[] = {
        {"system message", SystemWords, {}, 0},
        {"long device path", LongPath, {}, 0},
        {"loss of contact and a save outcome", LinkLost, SaveOutcome, 0},
        {"system message in a wide font", SystemWords, {}, 14},
        {"two texts in a wide font", PortBusy, SaveOutcome, 14},
        {"short text in a very wide font", LinkLost, {}, 24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QFont font = QApplication::font();
        if (c.pointSize > 0)
            font.setPointSize(c.pointSize);
        window->setFont(font);
        window->ShowError(c.link);
        if (!c.save.isEmpty())
            window->ShowSaveOutcome(c.save.toStdString());

        const QLabel& label = *window->ErrorLabel;
        const QRect wrapped = Wrapped(label);
        EXPECT_GT(wrapped.height(), DesignedLabel.height()) << "the case does not need wrapping";
        EXPECT_LE(wrapped.width(), label.width());
        EXPECT_GE(label.height(), wrapped.height());
        EXPECT_EQ(window->width(), DesignedSize.width());
        EXPECT_TRUE(window->rect().contains(label.geometry()));
        EXPECT_GT(window->OkButton->y(), label.geometry().bottom());
        EXPECT_TRUE(window->rect().contains(window->OkButton->geometry()));

        // Acknowledged, the next short text is shown in the window as designed again.
        window->onOkClicked();
        window->setFont(QApplication::font());
        window->ShowError(LinkLost);
        EXPECT_EQ(window->size(), DesignedSize);
        EXPECT_EQ(window->ErrorLabel->geometry(), DesignedLabel);
        EXPECT_EQ(window->OkButton->geometry(), DesignedButton);
        window->onOkClicked();
    }
}

} // namespace
