// Start-up sequence: splash time on a wrapping tick, the password gate, the about window, and
// the splash picture's decoder.
#include "app/AboutWindow.h"
#include "app/Application.h"
#include "app/JpegImage.h"
#include "app/MainWindow.h"
#include "app/PasswordDialog.h"
#include "settings/SettingsStore.h"
#include "support/ProgramStart.h"

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

namespace {

// A tick that moves only when the start-up sleeps, or when a test moves it.
class FakeClock : public velunor::IClock {
public:
    // Tick returns now, and only Sleep and the tests move it. Elapsed time is therefore the sum of
    // the sleeps plus what a test adds by hand.
    explicit FakeClock(uint32_t start) : now(start) {}
    uint32_t Tick() override { return now; }
    // Counts each sleep, and separately those during which the about window shows its initialising
    // label, the splash. Until program is set, no sleep counts as a splash sleep.
    void Sleep(uint32_t ms) override {
        ++sleeps;
        const AboutWindow* aboutWindow = program ? program->aboutWindow : nullptr;
        if (aboutWindow && aboutWindow->isVisible() && aboutWindow->InitialisingLabel->isVisible())
            ++sleepsWithSplash;
        // uint32_t addition wraps modulo 2^32, as a millisecond tick counter does.
        now += ms;
    }
    const velunor::ProgramWindows* program = nullptr; // whose splash is watched
    uint32_t now;
    int sleeps = 0;
    int sleepsWithSplash = 0;
};

// Types any text, also letters outside Latin-1, as key presses.
void TypeText(QWidget* widget, const QString& text) {
    // Each character is sent as a press and release whose key code is unknown and whose text is
    // the character, so the line edit inserts it from the text alone. sendEvent delivers at once.
    for (const QChar ch : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(widget, &press);
        QApplication::sendEvent(widget, &release);
    }
}

// The program and the window pointers used unqualified below come from the ProgramObjects base.
class StartUpTest : public ::testing::Test, public velunor::test::ProgramObjects {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        ini_ = dir_.filePath(QStringLiteral("settings.ini"));
        program.Settings.IniFile = ini_;
        // Whatever this machine holds in the machine-wide file stays out of the tests.
        program.Settings.MachineWideFile = dir_.filePath("machine-wide.ini");
        // Answers the password dialog when it appears, and any unexpected message box.
        connect_ = QObject::connect(&watch_, &QTimer::timeout, [this] { Watch(); });
        watch_.start(10);
    }
    // The timer is stopped and disconnected before the windows are destroyed, so Watch cannot
    // reach a window being torn down.
    void TearDown() override {
        watch_.stop();
        QObject::disconnect(connect_);
        velunor::DestroyWindows(program);
    }

    // The program's start-up, with clock watching its splash.
    bool StartUp(FakeClock& clock) {
        // Set before start-up, so Sleep can look at the about window once it exists.
        clock.program = &program;
        return velunor::StartUp(clock, program);
    }

    void StorePassword(const QString& password) {
        QFile file(ini_);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // All three keys are written; an empty password means none is stored.
        file.write("[General]\nComPort=COM2\nEnableAudio=1\nPassword=" + password.toUtf8() + "\n");
    }

    void Watch() {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            ++messageBoxes;
            // Every message box is counted and closed with Ok, so start-up never blocks on one.
            box->done(QMessageBox::Ok);
            return;
        }
        if (passwordDialog && passwordDialog->isVisible() && answer_) {
            ++passwordDialogs;
            // The answer is cleared before it runs, so the dialog gets exactly one answer, even if
            // the timer fires again while the answer's key events are handled.
            auto answer = std::move(answer_);
            answer_ = nullptr;
            answer(*passwordDialog);
        }
    }

    QTemporaryDir dir_;
    QString ini_;
    QTimer watch_;
    QMetaObject::Connection connect_;
    std::function<void(PasswordDialog&)> answer_;
    int passwordDialogs = 0;
    int messageBoxes = 0;
};

TEST_F(StartUpTest, NoPasswordShowsNoDialogAndHoldsTheSplashTwoSeconds) {
    StorePassword(QString());
    answer_ = [](PasswordDialog& form) { form.reject(); };
    FakeClock clock(1000);

    ASSERT_TRUE(StartUp(clock));

    EXPECT_EQ(passwordDialogs, 0);
    EXPECT_EQ(messageBoxes, 0);
    // With unsigned arithmetic, the elapsed time must reach SplashMinimumMs and overshoot it by
    // less than 20 ms in total.
    EXPECT_GE(clock.now - 1000u, velunor::SplashMinimumMs);
    EXPECT_LT(clock.now - 1000u, velunor::SplashMinimumMs + 20);
    EXPECT_GT(clock.sleepsWithSplash, 0);
    EXPECT_EQ(clock.sleepsWithSplash, clock.sleeps);
    EXPECT_FALSE(aboutWindow->isVisible());
    EXPECT_FALSE(aboutWindow->InitialisingLabel->isVisibleTo(aboutWindow));
    // Every window of the shell exists; none is shown before the message loop runs.
    EXPECT_NE(mainWindow, nullptr);
    EXPECT_NE(passwordDialog, nullptr);
    EXPECT_NE(deviceChooser, nullptr);
    EXPECT_NE(settingsDialog, nullptr);
    EXPECT_NE(errorWindow, nullptr);
    EXPECT_NE(changePasswordDialog, nullptr);
    EXPECT_FALSE(mainWindow->isVisible());
}

TEST_F(StartUpTest, TickWrapDuringTheWaitStillWaitsTwoSeconds) {
    StorePassword(QString());
    // The tick starts 300 ms before wrapping. With a 2000 ms wait it ends near 1699, below start,
    // and the uint32_t difference still gives 2000.
    const uint32_t start = 0xFFFFFFFFu - 300u;
    FakeClock clock(start);

    ASSERT_TRUE(StartUp(clock));

    EXPECT_LT(clock.now, start); // it wrapped
    EXPECT_GE(uint32_t(clock.now - start), velunor::SplashMinimumMs);
    EXPECT_LT(uint32_t(clock.now - start), velunor::SplashMinimumMs + 20);
}

struct GateCase {
    const char* name;
    const char* stored;
    const char* typed;
    bool pressOk; // else Esc
    bool started;
};

void PrintTo(const GateCase& c, std::ostream* os) {
    *os << c.name;
}

class PasswordGateTest : public StartUpTest, public ::testing::WithParamInterface<GateCase> {};

TEST_P(PasswordGateTest, OneAttemptDecidesWhetherTheProgramRuns) {
    const GateCase& c = GetParam();
    StorePassword(QString::fromUtf8(c.stored));
    FakeClock clock(50);
    // c refers to the suite's parameter, which outlives this test, so capturing it by reference
    // holds.
    answer_ = [&c](PasswordDialog& form) {
        TypeText(form.PasswordEdit, QString::fromUtf8(c.typed));
        EXPECT_EQ(form.PasswordEdit->text(), QString::fromUtf8(c.typed));
        QTest::keyClick(form.PasswordEdit, c.pressOk ? Qt::Key_Return : Qt::Key_Escape);
    };

    EXPECT_EQ(StartUp(clock), c.started);

    // Exactly one dialog, even after a wrong password: there is no second attempt and no message
    // box.
    EXPECT_EQ(passwordDialogs, 1);
    EXPECT_EQ(messageBoxes, 0);
    EXPECT_FALSE(mainWindow->isVisible());
    if (!c.started) {
        // Ended at once: no wait, and the windows after the gate were never made.
        EXPECT_EQ(clock.sleeps, 0);
        EXPECT_EQ(changePasswordDialog, nullptr);
    }
}

// As these rows expect, the match is exact and case-sensitive, so a Cyrillic case difference is
// rejected. Esc rejects even the correct text, and an empty entry is rejected.
INSTANTIATE_TEST_SUITE_P(
    Gate, PasswordGateTest,
    ::testing::Values(GateCase{"Correct", "Пароль7", "Пароль7", true, true},
                      GateCase{"Cancelled", "Пароль7", "Пароль7", false, false},
                      GateCase{"Wrong", "Пароль7", "Пароль8", true, false},
                      GateCase{"CaseDiffers", "Пароль7", "пароль7", true, false},
                      GateCase{"Empty", "Пароль7", "", true, false}),
    [](const auto& info) { return std::string(info.param.name); });

#ifndef _WIN32 // the machine-wide file under /etc
// SetUp redirected the machine-wide file into the temporary folder, so a password stored there is
// asked for even though the settings file has none.
TEST_F(StartUpTest, MachineWidePasswordIsAskedWhateverTheSettingsFileSays) {
    StorePassword(QString()); // the --settings file has none
    {
        QFile machine(dir_.filePath("machine-wide.ini"));
        ASSERT_TRUE(machine.open(QIODevice::WriteOnly));
        machine.write("[General]\nPassword=admin\n");
    }
    FakeClock clock(0);
    answer_ = [](PasswordDialog& form) {
        QTest::keyClicks(form.PasswordEdit, QStringLiteral("guess"));
        QTest::keyClick(form.PasswordEdit, Qt::Key_Return);
    };
    EXPECT_FALSE(StartUp(clock));
    EXPECT_EQ(passwordDialogs, 1);
}
#endif

TEST_F(StartUpTest, SlowCorrectPasswordAddsNoFurtherWait) {
    StorePassword(QStringLiteral("abc"));
    FakeClock clock(7);
    answer_ = [&clock](PasswordDialog& form) {
        // The splash wait counts from the start of start-up. Once the minimum has already passed,
        // no sleep follows, and the tick ends at 7 + 5000.
        clock.now += 5000; // the operator took five seconds
        QTest::keyClicks(form.PasswordEdit, QStringLiteral("abc"));
        QTest::keyClick(form.PasswordEdit, Qt::Key_Return);
    };

    ASSERT_TRUE(StartUp(clock));

    EXPECT_EQ(passwordDialogs, 1);
    EXPECT_EQ(clock.sleeps, 0);
    EXPECT_EQ(clock.now, 5007u);
    EXPECT_FALSE(aboutWindow->isVisible());
}

TEST_F(StartUpTest, AboutWindowShowsThePictureOnlyAndClosesOnAClick) {
    StorePassword(QString());
    FakeClock clock(0);
    ASSERT_TRUE(StartUp(clock));

    // Opened from the main window, the about window shows only the picture, without the
    // initialising label.
    mainWindow->AboutAction->trigger();
    ASSERT_TRUE(aboutWindow->isVisible());
    EXPECT_FALSE(aboutWindow->InitialisingLabel->isVisible());
    ASSERT_FALSE(aboutWindow->Picture->pixmap().isNull());
    EXPECT_EQ(aboutWindow->Picture->pixmap().size(), QSize(225, 161));
    EXPECT_EQ(aboutWindow->size(), QSize(248, 187));

    QTest::mouseClick(aboutWindow->Picture, Qt::LeftButton);
    EXPECT_FALSE(aboutWindow->isVisible());
}

QByteArray SplashBytes() {
    // The resources are loaded first so that the ":/" path resolves. A missing picture gives empty
    // bytes, and the decode tests then fail.
    velunor::LoadShellResources();
    QFile file(QStringLiteral(":/images/splash.jpg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(JpegImage, DecodesTheSplashPicture) {
    QString error;
    const QImage image = DecodeJpeg(SplashBytes(), &error);
    ASSERT_FALSE(image.isNull()) << error.toStdString();
    EXPECT_EQ(image.size(), QSize(225, 161));
    // The background is dark blue: a swap of the colour channels shows here.
    const QColor corner = image.pixelColor(2, 2);
    // The corner should be clearly more blue than red; swapped channels would reverse this.
    EXPECT_GT(corner.blue(), corner.red() + 30);
}

// SOF0 with its height and width replaced.
QByteArray WithSize(QByteArray data, int width, int height) {
    // After the FF C0 marker come a 2-byte length and a 1-byte precision, then height and width as
    // big-endian 16-bit values at offsets 5 to 8. Without a marker, an empty array is returned.
    const int sof = data.indexOf(QByteArray("\xFF\xC0", 2));
    if (sof < 0)
        return {};
    data[sof + 5] = char(height >> 8);
    data[sof + 6] = char(height & 0xFF);
    data[sof + 7] = char(width >> 8);
    data[sof + 8] = char(width & 0xFF);
    return data;
}

TEST(JpegImage, RejectsDamagedDataWithoutCrashing) {
    const QByteArray good = SplashBytes();
    ASSERT_GT(good.size(), 1000);
    QByteArray scrambled = good;
    // 64 bytes in the middle of the data are overwritten with 0xFF.
    for (int i = good.size() / 2; i < good.size() / 2 + 64; ++i)
        scrambled[i] = char(0xFF);
    const struct {
        const char* name;
        QByteArray data;
    } cases[] = {
        {"empty", QByteArray()},
        {"not a picture", QByteArray("GIF89a not a jpeg at all")},
        {"start marker only", QByteArray("\xFF\xD8", 2)},
        {"header only", good.left(300)},
        {"cut in the middle", good.left(good.size() / 2)},
        {"scrambled scan", scrambled},
        {"zero width", WithSize(good, 0, 161)},
        {"huge", WithSize(good, 60000, 60000)},
    };
    // Every damaged input must give a null image and a non-empty error, and no crash.
    for (const auto& c : cases) {
        QString error;
        EXPECT_TRUE(DecodeJpeg(c.data, &error).isNull()) << c.name;
        EXPECT_FALSE(error.isEmpty()) << c.name;
    }
    EXPECT_TRUE(LoadJpeg(QStringLiteral("/nonexistent/splash.jpg")).isNull());
}

} // namespace
