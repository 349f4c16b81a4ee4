// The main window (menus, short-cut keys, tool bar, configuration mode on first show) and the
// error window.
#include "app/AboutWindow.h"
#include "app/Application.h"
#include "app/ErrorWindow.h"
#include "app/HelpWindow.h"
#include "app/MainWindow.h"
#include "app/SettingsDialog.h"
#include "bus/DeviceStateTable.h"
#include "controls/FlatButton.h"
#include "settings/SettingsStore.h"
#include "support/ProgramStart.h"

#include <QAction>
#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QToolButton>
#include <QToolTip>
#include <gtest/gtest.h>

namespace {

// Counts visible top-level windows. Tests compare the count before and after a key to show that
// the key opened nothing.
int VisibleTopLevels() {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        n += w->isVisible() ? 1 : 0;
    return n;
}

class MainWindowTest : public ::testing::Test, public velunor::test::ProgramObjects {
protected:
    // Each test gets a fresh window set. Settings are written to a file in a temporary directory.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        program.Settings.IniFile = dir_.filePath(QStringLiteral("settings.ini"));
        // Slot 0 and the device slots get different markers, so the first-show test can tell which
        // slots the window overwrote.
        DeviceStateTable[0] = "controller";
        for (int n = 1; n <= velunor::MaxDevice; ++n)
            DeviceStateTable[n] = "stale";
        mainWindow = new MainWindow(program);
        aboutWindow = new AboutWindow;
        // The settings dialog's list callback always yields COM1 and COM2. Its second callback
        // ignores its argument.
        settingsDialog = new SettingsDialog(
            mainWindow->LineSettings, program.Settings, nullptr,
            [](QStringList& list) {
                list << "COM1"
                     << "COM2";
            },
            [](const QString&) {});
        // Tests reach the main window through form.
        form = mainWindow;
    }
    // DestroyWindows takes down the windows that SetUp made.
    void TearDown() override { velunor::DestroyWindows(program); }

    // Shortcut keys sent to the form need it to be the active window. The ASSERT stops a test that
    // could not get activation.
    void ShowAndActivate() {
        form->show();
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form));
    }

    QTemporaryDir dir_;
    MainWindow* form = nullptr;
};

// The window height is the menu bar's hint plus the 35 px central area. Equal minimum and maximum
// sizes fix the size. Minimize is offered and maximize is not.
TEST_F(MainWindowTest, CaptionPlaceAndBorder) {
    EXPECT_EQ(form->windowTitle(), QStringLiteral(" Конфигуратор версия 1.0b"));
    EXPECT_EQ(form->pos(), QPoint(1, 2));
    EXPECT_EQ(form->centralWidget()->size(), QSize(792, 35));
    EXPECT_EQ(form->height(), form->menuBar()->sizeHint().height() + 35);
    EXPECT_EQ(form->minimumSize(), form->maximumSize());
    const Qt::WindowFlags flags = form->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
    // Port component: never opened; only the name changes, through the settings.
    EXPECT_EQ(form->LineSettings.BaudValue(), 9600);
    EXPECT_EQ(form->LineSettings.DataBitsValue(), 8);
    EXPECT_EQ(form->LineSettings.StopBits, velunor::sbTwoStopBits);
    EXPECT_EQ(form->LineSettings.Parity.Bits, velunor::prNone);
    EXPECT_EQ(form->LineSettings.FlowControl.ControlDTR, velunor::dtrDisable);
    EXPECT_EQ(form->LineSettings.FlowControl.ControlRTS, velunor::rtsDisable);
}

TEST_F(MainWindowTest, MenusHoldTheirItemsAndKeys) {
    const QList<QAction*> menus = form->menuBar()->actions();
    ASSERT_EQ(menus.size(), 4);
    EXPECT_EQ(menus[0]->text(), QStringLiteral("&Режим"));
    EXPECT_EQ(menus[1]->text(), QStringLiteral("&Сервис"));
    EXPECT_EQ(menus[2]->text(), QStringLiteral("&Установка"));
    EXPECT_EQ(menus[3]->text(), QStringLiteral("&?"));

    // One expected menu entry by position. An empty key means no shortcut, because an empty
    // QKeySequence turns into an empty string.
    struct Item {
        QMenu* menu;
        int index;
        const char* text; // nullptr: separator
        const char* key;
    };
    const Item items[] = {
        {form->ModeMenu, 0, "Система", "Ctrl+F1"},
        {form->ModeMenu, 1, "Велунор", "Ctrl+F2"},
        {form->ModeMenu, 2, "Объект", "Ctrl+F3"},
        {form->ServiceMenu, 0, "Настройки", "Ctrl+S"},
        {form->ServiceMenu, 1, nullptr, ""},
        {form->ServiceMenu, 2, "Режим опроса приборов", ""},
        {form->ServiceMenu, 3, "Режим конфигурирования приборов", ""},
        {form->InstallationMenu, 0, "Прочитать приборы в файл...", "Ctrl+B"},
        {form->InstallationMenu, 1, "Сравнить файл с приборами...", "Ctrl+D"},
        {form->InstallationMenu, 2, "Записать файл в приборы...", "Ctrl+R"},
        {form->InstallationMenu, 3, "Сравнить два файла...", ""},
        {form->InstallationMenu, 4, nullptr, ""},
        {form->InstallationMenu, 5, "Открыть файл установки...", "Ctrl+O"},
        {form->InstallationMenu, 6, "Сохранить файл установки", "Ctrl+Shift+S"},
        {form->InstallationMenu, 7, "Закрыть файл установки", ""},
        {form->HelpMenu, 0, "Помощь", "F1"},
        {form->HelpMenu, 1, nullptr, ""},
        {form->HelpMenu, 2, "О программе", ""},
        {form->HelpMenu, 3, nullptr, ""},
    };
    // The index is checked first, so a short menu fails cleanly instead of reading past the list.
    for (const Item& item : items) {
        const QList<QAction*> actions = item.menu->actions();
        ASSERT_LT(item.index, actions.size()) << item.menu->title().toStdString();
        QAction* action = actions[item.index];
        if (!item.text) {
            EXPECT_TRUE(action->isSeparator()) << item.index;
            continue;
        }
        EXPECT_EQ(action->text(), QString::fromUtf8(item.text));
        EXPECT_EQ(action->shortcut().toString(), QString::fromLatin1(item.key)) << item.text;
    }
    // The mode items of "&Режим" never carry a mark.
    for (QAction* action : form->ModeMenu->actions())
        EXPECT_FALSE(action->isCheckable()) << action->text().toStdString();
}

// The first show hides the polling item and checks the configuration item, which also becomes the
// menu default. It sets the information text and fills every device slot 1..MaxDevice with the
// zero string. Slot 0 keeps its value.
TEST_F(MainWindowTest, FirstShowEntersConfigurationModeOnce) {
    form->show();

    EXPECT_FALSE(form->PollingModeAction->isVisible());
    EXPECT_TRUE(form->ConfigurationModeAction->isChecked());
    EXPECT_FALSE(form->PollingModeAction->isChecked());
    EXPECT_EQ(form->ServiceMenu->defaultAction(), form->ConfigurationModeAction);
    EXPECT_EQ(form->InfoPanel->text(), QStringLiteral("Режим конфигурирования приборов !"));
    EXPECT_EQ(DeviceStateTable[0], "controller");
    for (int n = 1; n <= velunor::MaxDevice; ++n)
        ASSERT_EQ(DeviceStateTable[n], "0000000000000000000000000000") << n;

    // A working copy made later survives hiding and showing the window again.
    DeviceStateTable[7] = "working copy";
    // Hiding and showing again must not repeat the first-show reset.
    form->hide();
    form->show();
    EXPECT_EQ(DeviceStateTable[7], "working copy");
}

// Opening the service menu greys the configuration item but leaves it checked.
TEST_F(MainWindowTest, OpeningServiceMenuGreysTheModeItem) {
    form->show();
    ASSERT_TRUE(form->ConfigurationModeAction->isEnabled());
    form->ServiceMenu->popup(form->mapToGlobal(QPoint(0, 0)));
    EXPECT_FALSE(form->ConfigurationModeAction->isEnabled());
    EXPECT_TRUE(form->ConfigurationModeAction->isChecked());
    form->ServiceMenu->close();

    // Whichever mode item is clicked, configuration mode stays.
    form->PollingModeAction->setEnabled(true);
    form->PollingModeAction->trigger();
    EXPECT_TRUE(form->ConfigurationModeAction->isChecked());
    EXPECT_FALSE(form->PollingModeAction->isChecked());
}

// Each shortcut must fire its own action exactly once.
TEST_F(MainWindowTest, ShortcutKeysReachTheirItems) {
    ShowAndActivate();
    const struct {
        QKeyCombination key;
        QAction* action;
    } cases[] = {
        {Qt::CTRL | Qt::Key_F1, form->SystemModeAction},
        {Qt::CTRL | Qt::Key_F2, form->ControllerModeAction},
        {Qt::CTRL | Qt::Key_F3, form->ObjectModeAction},
        {Qt::CTRL | Qt::Key_S, form->SettingsAction},
        {QKeyCombination(Qt::Key_F1), form->HelpAction},
    };
    for (const auto& c : cases) {
        QSignalSpy spy(c.action, &QAction::triggered);
        // The form is re-activated before each key, because Ctrl+S shows the settings dialog,
        // which could take activation.
        form->activateWindow();
        QTest::keyClick(form, c.key.key(), c.key.keyboardModifiers());
        EXPECT_EQ(spy.count(), 1) << c.action->text().toStdString();
    }
}

// Ctrl+F1 reaches the system-mode item but must have no effect. It opens no window, leaves the
// text and the slots unchanged, and does not check the item.
TEST_F(MainWindowTest, CtrlF1DoesNothing) {
    ShowAndActivate();
    const int shown = VisibleTopLevels();
    const QString info = form->InfoPanel->text();
    DeviceStateTable[3] = "edited";

    QTest::keyClick(form, Qt::Key_F1, Qt::ControlModifier);

    EXPECT_EQ(VisibleTopLevels(), shown);
    EXPECT_EQ(form->InfoPanel->text(), info);
    EXPECT_EQ(DeviceStateTable[3], "edited");
    EXPECT_FALSE(form->SystemModeAction->isChecked());
}

// Both Ctrl+S and the button show the same non-modal settings dialog. The help window is made on
// first use, hidden by Escape, and reused afterwards.
TEST_F(MainWindowTest, SettingsAndHelpOpenWithoutBlocking) {
    ShowAndActivate();
    QTest::keyClick(form, Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(settingsDialog->isVisible());
    EXPECT_FALSE(settingsDialog->isModal());
    settingsDialog->hide();
    QTest::mouseClick(form->SettingsButton, Qt::LeftButton);
    EXPECT_TRUE(settingsDialog->isVisible());

    QTest::mouseClick(form->HelpButton, Qt::LeftButton);
    HelpWindow* help = form->OwnHelpWindow();
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(help->isVisible());
    EXPECT_TRUE(help->HelpText->toPlainText().contains(QStringLiteral("dialout")));
    EXPECT_TRUE(help->HelpText->toPlainText().contains(QStringLiteral("velunor-sim")));
    QTest::keyClick(help->HelpText, Qt::Key_Escape);
    EXPECT_FALSE(help->isVisible());
    // Once made, the same help window is reused.
    form->HelpAction->trigger();
    EXPECT_EQ(form->OwnHelpWindow(), help);
}

// Each button keeps a tooltip text, but a ToolTip event must show nothing. A click fires the
// matching menu action.
TEST_F(MainWindowTest, ToolBarButtonsCarryHintsButShowNoToolTips) {
    ShowAndActivate();
    const struct {
        QToolButton* button;
        const char* hint;
        QAction* item;
    } cases[] = {
        {form->ControllerModeButton, "Режим Велунор", form->ControllerModeAction},
        {form->SettingsButton, "Настройки системы", form->SettingsAction},
        {form->HelpButton, "Помощь", form->HelpAction},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.button->toolTip(), QString::fromUtf8(c.hint));
        EXPECT_EQ(c.button->size(), QSize(25, 25));
        QHelpEvent tip(QEvent::ToolTip, QPoint(5, 5), c.button->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(c.button, &tip);
        EXPECT_FALSE(QToolTip::isVisible()) << c.hint;
        QSignalSpy spy(c.item, &QAction::triggered);
        QTest::mouseClick(c.button, Qt::LeftButton);
        EXPECT_EQ(spy.count(), 1) << c.hint;
    }
    // The dialog and help window that these clicks opened are hidden before TearDown.
    settingsDialog->hide();
    if (form->OwnHelpWindow())
        form->OwnHelpWindow()->hide();
}

// The information text is bold and red. The clock is 72 px wide and reads HH:MM:SS.
TEST_F(MainWindowTest, InformationTextAndClock) {
    EXPECT_TRUE(form->InfoPanel->font().bold());
    EXPECT_TRUE(form->InfoPanel->styleSheet().contains(QStringLiteral("255, 0, 0")));
    EXPECT_EQ(form->ClockLabel->width(), 72);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$"))
                    .match(form->ClockLabel->text())
                    .hasMatch())
        << form->ClockLabel->text().toStdString();
    // Geometry is only laid out once the window is shown.
    form->show();
    // The clock sits at the right end of the tool bar.
    const QRect clock = form->ClockLabel->geometry();
    // The clock's right edge is within 6 px of the tool bar's right end, and the information text
    // ends before it.
    EXPECT_GE(clock.right(), form->ToolBar->width() - 6);
    EXPECT_LT(form->InfoPanel->geometry().right(), clock.left());
}

class ErrorWindowTest : public ::testing::Test {
protected:
    void TearDown() override { delete window; }
    // The window is made with the fixture and deleted in TearDown.
    ErrorWindow* window = new ErrorWindow;
};

// Counts visible error windows only. Used to show that a second error reuses the window.
int ErrorWindows() {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        n += (qobject_cast<ErrorWindow*>(w) && w->isVisible()) ? 1 : 0;
    return n;
}

TEST_F(ErrorWindowTest, ShowsWithoutBlockingAndOnTop) {
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Ошибка"));
    EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(window->ErrorLabel->size(), QSize(297, 33));
    EXPECT_TRUE(window->ErrorLabel->wordWrap());
    EXPECT_EQ(window->OkButton->text(), QStringLiteral("OK"));

    // The window is used through its link-error interface, the way other code reports errors to
    // it.
    velunor::ILinkErrorSink& sink = *window;
    sink.ShowLinkError("Отсутствует связь с Велунором !");
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isModal());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(window->ErrorLabel->text(), QStringLiteral("Отсутствует связь с Велунором !"));
}

// A second error replaces the text in the same window. The window keeps the place the operator
// moved it to.
TEST_F(ErrorWindowTest, LaterTextReplacesTheFirstInTheSameWindow) {
    window->ShowLinkError("first");
    const QPoint placed = window->pos();
    window->move(placed + QPoint(40, 30)); // the operator moved it
    window->ShowLinkError("second");
    EXPECT_EQ(window->ErrorLabel->text(), QStringLiteral("second"));
    EXPECT_EQ(ErrorWindows(), 1);
    EXPECT_EQ(window->pos(), placed + QPoint(40, 30));
}

TEST_F(ErrorWindowTest, ASaveOutcomeIsToldBesideALossOfContactNotInsteadOfIt) {
    const QString lost = QStringLiteral("Отсутствует связь с Велунором !");
    const QString outcome =
        QStringLiteral("Запись в прибор №5 не подтверждена: Выбор исполнения прибора!");
    // In either order, the lost-contact text comes first and the save outcome follows, joined by a
    // newline.
    for (const bool lossFirst : {true, false}) {
        velunor::ILinkErrorSink& sink = *window;
        if (lossFirst) {
            sink.ShowLinkError(lost.toStdString());
            sink.ShowSaveOutcome(outcome.toStdString());
        } else {
            sink.ShowSaveOutcome(outcome.toStdString());
            sink.ShowLinkError(lost.toStdString());
        }
        EXPECT_EQ(window->ErrorLabel->text(), lost + '\n' + outcome) << lossFirst;
        // Both stay readable: the window grows to the text and the button stays below it.
        EXPECT_GE(window->ErrorLabel->height(),
                  window->ErrorLabel->fontMetrics()
                      .boundingRect(QRect(0, 0, 297, 1000), Qt::TextWordWrap | Qt::AlignCenter,
                                    window->ErrorLabel->text())
                      .height());
        EXPECT_GT(window->OkButton->y(), window->ErrorLabel->geometry().bottom()) << lossFirst;
        EXPECT_EQ(window->width(), 361);

        // Once acknowledged, the next save outcome is told alone, in the window as designed.
        window->onOkClicked();
        sink.ShowSaveOutcome(outcome.toStdString());
        EXPECT_EQ(window->ErrorLabel->text(), outcome);
        EXPECT_EQ(window->size(), QSize(361, 94));
        EXPECT_EQ(window->ErrorLabel->size(), QSize(297, 33));
        // Acknowledged again, so the reversed order in the next pass starts from an empty window.
        window->onOkClicked();
    }
}

// OK and Escape only hide the window. The next error shows the same window again.
TEST_F(ErrorWindowTest, OkAndEscapeHideIt) {
    window->ShowLinkError("x");
    QTest::mouseClick(window->OkButton, Qt::LeftButton);
    EXPECT_FALSE(window->isVisible());

    window->ShowLinkError("y");
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible());
    // Hidden, not gone: the next error shows it again.
    window->ShowLinkError("z");
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->ErrorLabel->text(), QStringLiteral("z"));
}

} // namespace

// The transfer items need the polling thread's line: without it they are grey, whether reached
// through the menu or their keys; comparing two files needs no line.
TEST_F(MainWindowTest, TransferItemsAreDisabledWithoutAPollingThread) {
    // Emitting aboutToShow runs the menu's update without opening it. The three transfer items go
    // grey and file comparison stays enabled.
    ShowAndActivate();
    emit form->InstallationMenu->aboutToShow();
    for (QAction* item : {form->ReadSiteAction, form->CompareSiteAction, form->WriteSiteAction})
        EXPECT_FALSE(item->isEnabled()) << item->text().toStdString();
    EXPECT_TRUE(form->CompareFilesAction->isEnabled());
    const int shown = VisibleTopLevels();
    // Ctrl+B, the read-site key, must open nothing while its item is grey.
    QTest::keyClick(form, Qt::Key_B, Qt::ControlModifier);
    EXPECT_EQ(VisibleTopLevels(), shown);
}
