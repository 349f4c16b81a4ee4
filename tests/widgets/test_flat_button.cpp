// The owner-drawn push button: properties, mouse rules, keys and the painted face.
#include "controls/FlatButton.h"

#include <QApplication>
#include <QDialog>
#include <QEnterEvent>
#include <QIcon>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPixmap>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

namespace {

// Each palette role gets its own colour, so any pixel of a grabbed face can be traced back to the
// role that painted it. kParent is the host's Window colour, which a button keeping ParentColor
// shows as its face.
const QColor kParent(0, 128, 128);
const QColor kFace(192, 192, 192);
const QColor kLight(255, 255, 255);
const QColor kDark(128, 128, 128);
const QColor kFrame(0, 0, 0);
const QColor kButtonText(0, 0, 160);

// A parent whose system colours are known, so faces can be checked pixel by pixel.
QPalette KnownPalette() {
    QPalette pal;
    // All three colour groups get the same values, so the pixel checks hold whether the host is
    // active or inactive, and also for a disabled button.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        pal.setColor(group, QPalette::Window, kParent);
        pal.setColor(group, QPalette::Button, kFace);
        pal.setColor(group, QPalette::Light, kLight);
        pal.setColor(group, QPalette::Dark, kDark);
        pal.setColor(group, QPalette::Shadow, kFrame);
        pal.setColor(group, QPalette::ButtonText, kButtonText);
        // WindowText is set equal to ButtonText, so the expected text colour is kButtonText
        // whichever of the two roles the button reads.
        pal.setColor(group, QPalette::WindowText, kButtonText);
    }
    return pal;
}

// Delivers an enter event straight to the widget, so hover can be driven without a real cursor.
// The local, window and screen positions all sit at (3,3), inside any button used here.
void SendEnter(QWidget* w) {
    QEnterEvent ev(QPointF(3, 3), QPointF(3, 3), QPointF(3, 3));
    QApplication::sendEvent(w, &ev);
}

// A bare Leave event is enough to end hover. Like SendEnter, it is sent synchronously, so
// MouseInside can be checked on the very next line.
void SendLeave(QWidget* w) {
    QEvent ev(QEvent::Leave);
    QApplication::sendEvent(w, &ev);
}

// Counts paint events only. It returns false, so every paint still reaches the button. The mouse
// test reads the count to tell whether hovering scheduled a repaint.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// Converts to RGB32, so that pixel() returns opaque 0xffRRGGBB values and comparisons with the
// opaque colour constants are exact, whatever format the grab produced.
QImage Grab(QWidget* w) {
    return w->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

QColor At(const QImage& img, int x, int y) {
    return QColor(img.pixel(x, y));
}

// Smallest rectangle of pixels inside `area` that differ from `face`.
QRect Ink(const QImage& img, const QRect& area, const QColor& face) {
    // The box starts as a null QRect. OR-ing a null rect with a pixel gives that pixel, so the
    // first differing pixel seeds the box and each later one grows it. For example, pixels at
    // (5,4) and (9,7) give QRect(5,4,5,4). If no pixel differs, the result stays null, which
    // callers test with isEmpty.
    QRect box;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (At(img, x, y) != face)
                box |= QRect(x, y, 1, 1);
    return box;
}

// Both bounds of the area are inclusive, as in Ink. The scan returns at the first pixel of colour
// c.
bool Contains(const QImage& img, const QRect& area, const QColor& c) {
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (At(img, x, y) == c)
                return true;
    return false;
}

} // namespace

// Pins the state of an unparented button before any setter runs. Later tests rely on these values,
// for example the margin of 2 in the glyph test.
TEST(FlatButtonProperties, DefaultsAfterConstruction) {
    FlatButton b;
    EXPECT_EQ(b.Alignment(), FlatButton::taCenter);
    EXPECT_EQ(b.FaceStyle(), FlatButton::faceNormal);
    EXPECT_EQ(b.Margin(), 2);
    EXPECT_TRUE(b.ParentColor());
    EXPECT_FALSE(b.ShowDefaultMarker());
    EXPECT_TRUE(b.ShowFocus());
    EXPECT_TRUE(b.WordWrap());
    EXPECT_FALSE(b.MouseInside());
    // The hot colours start equal to the normal ones, so until a setter changes them, hovering
    // alters no colour.
    EXPECT_EQ(b.Color(), b.palette().color(QPalette::Active, QPalette::Button));
    EXPECT_EQ(b.HotColor(), b.Color());
    EXPECT_EQ(b.HotTextColor(), b.FontColor());
    EXPECT_FALSE(b.OnMouseEnter);
    EXPECT_FALSE(b.OnMouseExit);
}

// A negative margin is rejected and the current value is kept. The final -5 after 0 shows that the
// margin stays 0 rather than falling back to the default 2.
TEST(FlatButtonProperties, NegativeMarginIsIgnored) {
    FlatButton b;
    b.SetMargin(-1);
    EXPECT_EQ(b.Margin(), 2);
    b.SetMargin(0);
    EXPECT_EQ(b.Margin(), 0);
    b.SetMargin(-5);
    EXPECT_EQ(b.Margin(), 0);
}

// Loops over member-function pointers, so each colour setter gets the same check. A fresh host and
// button per iteration keep one setter's effect from masking another's. Each button is owned by
// its host and is deleted with it.
TEST(FlatButtonProperties, EachColourSetterClearsParentColour) {
    using Setter = void (FlatButton::*)(const QColor&);
    for (Setter set :
         {&FlatButton::SetColor, &FlatButton::SetHotColor, &FlatButton::SetHotTextColor}) {
        QWidget host;
        auto* b = new FlatButton(&host);
        // Confirms the precondition, so the following expectation shows that the setter itself
        // cleared ParentColor.
        ASSERT_TRUE(b->ParentColor());
        (b->*set)(QColor(1, 2, 3));
        EXPECT_FALSE(b->ParentColor());
    }
}

class FlatButtonParentColour : public ::testing::Test {
protected:
    // The palette is set before any button exists, so buttons created as children and buttons
    // reparented in both see kParent.
    FlatButtonParentColour() { host.setPalette(KnownPalette()); }
    QWidget host;
};

TEST_F(FlatButtonParentColour, TakesParentColourWhenPlaced) {
    FlatButton* created = new FlatButton(&host);
    EXPECT_EQ(created->Color(), kParent);

    // Created without a parent, this button can only get the parent colour when setParent runs,
    // not in its constructor.
    auto* placed = new FlatButton;
    placed->setParent(&host);
    for (FlatButton* b : {created, placed}) {
        EXPECT_EQ(b->Color(), kParent);
        EXPECT_EQ(b->HotColor(), kParent);
        EXPECT_EQ(b->FontColor(), kButtonText);
        EXPECT_EQ(b->HotTextColor(), kButtonText);
        EXPECT_TRUE(b->ParentColor());
    }
}

TEST_F(FlatButtonParentColour, FollowsParentOnlyWhileParentColour) {
    auto* following = new FlatButton(&host);
    auto* own = new FlatButton(&host);
    // SetColor clears ParentColor, so the palette change below must reach only the following
    // button.
    own->SetColor(Qt::red);

    QPalette pal = host.palette();
    pal.setColor(QPalette::Window, Qt::darkBlue);
    host.setPalette(pal);
    EXPECT_EQ(following->Color(), QColor(Qt::darkBlue));
    EXPECT_EQ(own->Color(), QColor(Qt::red));

    // Turning ParentColor back on adopts the parent's current Window colour at once, for the face
    // and the hot colour alike.
    own->SetParentColor(true);
    EXPECT_EQ(own->Color(), QColor(Qt::darkBlue));
    EXPECT_EQ(own->HotColor(), QColor(Qt::darkBlue));
    EXPECT_TRUE(own->ParentColor());
}

TEST_F(FlatButtonParentColour, CarriedColourWins) {
    auto* b = new FlatButton(&host);
    // The colour passed in wins over the host palette's kParent, and ParentColor stays true.
    b->ParentColorChanged(QColor(Qt::yellow));
    EXPECT_EQ(b->Color(), QColor(Qt::yellow));
    EXPECT_EQ(b->HotColor(), QColor(Qt::yellow));
    EXPECT_TRUE(b->ParentColor());
}

// Fields of one row: the face style, whether the button keeps the parent colour, whether it is
// enabled, whether enter and leave must each cause a paint, and whether the two callbacks fire.
struct MouseCase {
    const char* name;
    FlatButton::FaceStyleKind style;
    bool parentColor;
    bool enabled;
    bool repaints;
    bool notifies;
};

// gtest finds this through argument-dependent lookup and uses it to name the parameter in failure
// messages.
void PrintTo(const MouseCase& c, std::ostream* os) {
    *os << c.name << " (style " << static_cast<int>(c.style) << (c.enabled ? "" : ", disabled")
        << ")";
}

class FlatButtonMouse : public ::testing::TestWithParam<MouseCase> {};

TEST_P(FlatButtonMouse, EnterAndLeave) {
    const MouseCase& c = GetParam();
    QWidget host;
    host.resize(120, 60);
    auto* b = new FlatButton(&host);
    b->setGeometry(10, 10, 80, 30);
    b->SetFaceStyle(c.style);
    if (!c.parentColor)
        b->SetColor(Qt::gray);
    b->setEnabled(c.enabled);
    std::vector<std::pair<char, FlatButton*>> events;
    b->OnMouseEnter = [&](FlatButton* s) { events.push_back({'E', s}); };
    b->OnMouseExit = [&](FlatButton* s) { events.push_back({'X', s}); };
    host.show();
    // The window must be exposed before paints are counted, and the following processEvents
    // flushes pending paints. Otherwise the first expose paints would be mistaken for hover
    // repaints.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    QApplication::processEvents();

    PaintCounter counter;
    // The filter is installed only after the window has settled, so it counts nothing but the
    // repaints caused by hovering.
    b->installEventFilter(&counter);

    SendEnter(b);
    EXPECT_TRUE(b->MouseInside());
    // The expected list holds exactly one 'E', so a repeated enter must not call OnMouseEnter
    // again.
    SendEnter(b); // a second enter without a leave changes nothing
    QApplication::processEvents();
    // Only whether any paint arrived is compared, not how many. Paints may be merged, so the exact
    // count is not fixed.
    EXPECT_EQ(counter.paints > 0, c.repaints);

    counter.paints = 0;
    SendLeave(b);
    EXPECT_FALSE(b->MouseInside());
    // A second leave must likewise produce no second 'X'.
    SendLeave(b);
    QApplication::processEvents();
    EXPECT_EQ(counter.paints > 0, c.repaints);

    using Events = std::vector<std::pair<char, FlatButton*>>;
    // When callbacks are expected, they come once each, enter before exit, and each passes the
    // button itself.
    const Events expected = c.notifies ? Events{{'E', b}, {'X', b}} : Events{};
    EXPECT_EQ(events, expected);
}

// Per the table, only the enabled normal and framed faces that keep the parent colour skip the
// hover repaint. Disabled buttons still repaint but fire neither callback.
INSTANTIATE_TEST_SUITE_P(
    Styles, FlatButtonMouse,
    ::testing::Values(
        MouseCase{"NormalParentColour", FlatButton::faceNormal, true, true, false, true},
        MouseCase{"FramedParentColour", FlatButton::faceFramed, true, true, false, true},
        MouseCase{"FramedOwnColour", FlatButton::faceFramed, false, true, true, true},
        MouseCase{"FlatParentColour", FlatButton::faceFlat, true, true, true, true},
        MouseCase{"CorelParentColour", FlatButton::faceOutlined, true, true, true, true},
        MouseCase{"DisabledFlat", FlatButton::faceFlat, true, false, true, false},
        MouseCase{"DisabledNormal", FlatButton::faceNormal, false, false, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A press and release give the first click. The double-click event, built by hand with the left
// button held, must press the button again, shown by isDown. Its release gives the second click.
TEST(FlatButtonClicks, DoubleClickGivesTwoClicks) {
    FlatButton b;
    b.resize(80, 30);
    int clicks = 0;
    QObject::connect(&b, &QAbstractButton::clicked, [&] { ++clicks; });
    const QPoint at(10, 10);
    QTest::mousePress(&b, Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseRelease(&b, Qt::LeftButton, Qt::NoModifier, at);
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(at), b.mapToGlobal(QPointF(at)),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&b, &dbl);
    EXPECT_TRUE(b.isDown());
    QTest::mouseRelease(&b, Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_EQ(clicks, 2);
}

// Keys of a dialog: Enter clicks the active default button, Esc the cancel button; the modal
// result closes the dialog only after the click handler ran.
struct KeyCase {
    const char* name;
    // Selects an entry of the focus array in the test below.
    int focus; // 0 = the line edit, 1 = the "Да" button, 2 = the "Нет" button
    Qt::Key key;
    // Caption of the button expected to be clicked, in UTF-8. The result field holds the modal
    // result the dialog must end with.
    const char* clicked;
    int result;
};

// The key is printed in hex, the form in which Qt::Key enumerators are written.
void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.name << " (focus " << c.focus << ", key 0x" << std::hex << static_cast<int>(c.key)
        << std::dec << ")";
}

class FlatButtonDialogKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(FlatButtonDialogKeys, KeyClicksTheRightButton) {
    const KeyCase& c = GetParam();
    QDialog dialog;
    dialog.resize(300, 100);
    auto* edit = new QLineEdit(&dialog);
    edit->setGeometry(10, 10, 100, 20);
    auto* ok = new FlatButton(&dialog);
    ok->setGeometry(10, 50, 80, 25);
    ok->SetCaption("OK");
    // OK is the default button and Нет is the cancel button. Да is neither, so it is clicked only
    // when it holds focus.
    ok->SetDefault(true);
    ok->SetModalResult(FlatButton::mrOk);
    auto* yes = new FlatButton(&dialog);
    yes->setGeometry(100, 50, 80, 25);
    yes->SetCaption("Да");
    yes->SetModalResult(FlatButton::mrYes);
    auto* cancel = new FlatButton(&dialog);
    cancel->setGeometry(190, 50, 80, 25);
    cancel->SetCaption("Нет");
    cancel->SetCancel(true);
    cancel->SetModalResult(FlatButton::mrCancel);

    QStringList clicked;
    // Starts true and is AND-ed with each handler's view of the dialog, so one click that finds
    // the dialog already hidden makes it false.
    bool openDuringHandler = true;
    for (FlatButton* b : {ok, yes, cancel})
        QObject::connect(b, &QAbstractButton::clicked, [&, b] {
            clicked << b->Caption();
            openDuringHandler = openDuringHandler && dialog.isVisible();
        });

    dialog.show();
    dialog.activateWindow();
    // The dialog must be active, or the key would not reach the focus widget.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    QWidget* focus[] = {edit, yes, cancel};
    focus[c.focus]->setFocus();
    QApplication::processEvents();
    // OK is the active default only while the line edit holds focus. With either other button
    // focused, it is not.
    EXPECT_EQ(ok->ActiveDefault(), c.focus == 0);

    // The key goes to whichever widget holds focus, the way a real keystroke is routed.
    QTest::keyClick(QApplication::focusWidget(), c.key);
    QApplication::processEvents();
    // Exactly one button must be clicked. A second entry would mean the key pressed two buttons.
    EXPECT_EQ(clicked, QStringList{QString::fromUtf8(c.clicked)});
    EXPECT_TRUE(openDuringHandler);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), c.result);
}

// Per the rows, Enter clicks the focused button if there is one, otherwise the default. Esc clicks
// Нет wherever focus is, and Space clicks the focused button.
INSTANTIATE_TEST_SUITE_P(
    Keys, FlatButtonDialogKeys,
    ::testing::Values(KeyCase{"EnterInEdit", 0, Qt::Key_Return, "OK", FlatButton::mrOk},
                      KeyCase{"KeypadEnterInEdit", 0, Qt::Key_Enter, "OK", FlatButton::mrOk},
                      KeyCase{"EnterOnOtherButton", 1, Qt::Key_Return, "Да", FlatButton::mrYes},
                      KeyCase{"EscInEdit", 0, Qt::Key_Escape, "Нет", FlatButton::mrCancel},
                      KeyCase{"EscOnOtherButton", 1, Qt::Key_Escape, "Нет", FlatButton::mrCancel},
                      KeyCase{"SpaceOnCancel", 2, Qt::Key_Space, "Нет", FlatButton::mrCancel}),
    [](const auto& info) { return std::string(info.param.name); });

// Outside a dialog the toolkit has no default button of its own: the window still answers.
TEST(FlatButtonClicks, EnterAndEscInAPlainWindow) {
    QWidget window;
    window.resize(300, 100);
    auto* edit = new QLineEdit(&window);
    auto* ok = new FlatButton(&window);
    ok->SetDefault(true);
    auto* cancel = new FlatButton(&window);
    cancel->SetCancel(true);
    int oks = 0, cancels = 0;
    QObject::connect(ok, &QAbstractButton::clicked, [&] { ++oks; });
    QObject::connect(cancel, &QAbstractButton::clicked, [&] { ++cancels; });
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    edit->setFocus();

    // The line edit has focus, so Return reaches the default button and Escape reaches the cancel
    // button. This happens without any QDialog handling.
    QTest::keyClick(edit, Qt::Key_Return);
    QTest::keyClick(edit, Qt::Key_Escape);
    EXPECT_EQ(oks, 1);
    EXPECT_EQ(cancels, 1);

    // oks is still 1 after both of the next key clicks. Return with Control clicks nothing, and a
    // disabled default ignores Return.
    QTest::keyClick(edit, Qt::Key_Return, Qt::ControlModifier);
    ok->setEnabled(false);
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(oks, 1);

    // A focused button is the active default: Enter presses it, once.
    cancel->setFocus();
    // Pressing the focused cancel button, not the default, raises cancels to 2 while oks stays 1.
    QTest::keyClick(cancel, Qt::Key_Return);
    EXPECT_EQ(cancels, 2);
    EXPECT_EQ(oks, 1);
}

TEST(FlatButtonClicks, ProgrammaticClickAppliesModalResultAfterHandlers) {
    QDialog dialog;
    auto* b = new FlatButton(&dialog);
    b->SetModalResult(FlatButton::mrRetry);
    dialog.show();
    bool openDuringHandler = false;
    QObject::connect(b, &QAbstractButton::clicked, [&] { openDuringHandler = dialog.isVisible(); });
    // The handler must see the dialog still open. Closing with mrRetry comes only after the
    // clicked handlers return.
    b->Click();
    EXPECT_TRUE(openDuringHandler);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), FlatButton::mrRetry);

    // A disabled button's Click neither emits clicked nor closes the dialog, which stays visible.
    b->setEnabled(false);
    dialog.show();
    dialog.setResult(0);
    b->Click();
    EXPECT_TRUE(dialog.isVisible());
}

// The painted face, on a 80x30 button over a parent of known colours.
class FlatButtonFace : public ::testing::Test {
protected:
    // The face colours differ from every palette colour, so each grabbed pixel tells whether the
    // face, hot, caption or palette colour painted it.
    static constexpr int W = 80, H = 30;
    static inline const QColor kColor{40, 40, 40};
    static inline const QColor kHot{200, 200, 0};
    static inline const QColor kHotText{255, 0, 0};
    static inline const QColor kText{230, 230, 255};

    FlatButtonFace() {
        host.setPalette(KnownPalette());
        host.resize(200, 100);
    }
    // Giving explicit colours clears ParentColor, so these faces ignore the host palette. Only the
    // frame colours still come from it.
    FlatButton* Make(FlatButton::FaceStyleKind style, const QString& caption = "1") {
        auto* b = new FlatButton(&host);
        b->setGeometry(10, 10, W, H);
        b->SetCaption(caption);
        b->SetFaceStyle(style);
        b->SetColor(kColor);
        b->SetHotColor(kHot);
        b->SetHotTextColor(kHotText);
        b->SetFontColor(kText);
        b->show();
        return b;
    }
    QWidget host;
};

TEST_F(FlatButtonFace, FlatShowsNoFrameUntilHot) {
    FlatButton* b = Make(FlatButton::faceFlat);
    QImage img = Grab(b);
    // The corners and edge midpoints show kParent, so a flat face draws no frame and the parent
    // shows through. The point (3, H/2) lies inside the face.
    for (QPoint p : {QPoint(0, 0), QPoint(0, H / 2), QPoint(W - 1, H / 2), QPoint(W / 2, H - 1)})
        EXPECT_EQ(At(img, p.x(), p.y()), kParent) << p.x() << "," << p.y();
    EXPECT_EQ(At(img, 3, H / 2), kColor);
    EXPECT_TRUE(Contains(img, QRect(2, 2, W - 4, H - 4), kText));

    // The active default state alone makes the face hot but does not raise the frame.
    b->SetShowDefaultMarker(true);
    b->SetDefault(true);
    ASSERT_TRUE(b->ActiveDefault());
    img = Grab(b);
    EXPECT_EQ(At(img, 3, H / 2), kHot);
    EXPECT_EQ(At(img, 0, H / 2), kParent);
    // The marker is drawn in kHotText (see the marker test), so it is turned off here. Otherwise
    // it would satisfy the hot-text check below even without the caption.
    b->SetShowDefaultMarker(false);

    // Hover raises a frame: light on the top and left edges, dark on the bottom and right. The
    // face turns hot and the caption is drawn only in the hot text colour.
    SendEnter(b);
    img = Grab(b);
    EXPECT_EQ(At(img, 0, H / 2), kLight);
    EXPECT_EQ(At(img, W / 2, 0), kLight);
    EXPECT_EQ(At(img, W - 1, H / 2), kDark);
    EXPECT_EQ(At(img, W / 2, H - 1), kDark);
    EXPECT_EQ(At(img, 3, H / 2), kHot);
    EXPECT_TRUE(Contains(img, QRect(2, 2, W - 4, H - 4), kHotText));
    EXPECT_FALSE(Contains(img, QRect(2, 2, W - 4, H - 4), kText));
}

TEST_F(FlatButtonFace, PressedIsSunkenAndCaptionMovesOnePixel) {
    // Both parities of the height: the caption must not jump 2 pixels on either.
    for (auto style : {FlatButton::faceNormal, FlatButton::faceFlat, FlatButton::faceOutlined})
        for (int height : {H, H + 1})
            for (bool wrap : {true, false}) {
                SCOPED_TRACE(testing::Message() << int(style) << " " << height << " " << wrap);
                FlatButton* b = Make(style, "Сохранить");
                // Heights 30 and 31 are both tried, since centring a caption involves halving the
                // height.
                b->resize(W, height);
                b->SetWordWrap(wrap);
                const QImage up = Grab(b);
                b->setDown(true);
                const QImage down = Grab(b);
                // Pressed reverses the frame: dark on the top and left, light on the bottom and
                // right.
                EXPECT_EQ(At(down, 0, height / 2), kDark);
                EXPECT_EQ(At(down, W / 2, 0), kDark);
                EXPECT_EQ(At(down, W - 1, height / 2), kLight);
                EXPECT_EQ(At(down, W / 2, height - 1), kLight);
                // Excludes the 2-pixel frame, so Ink measures the caption alone.
                const QRect inner(2, 2, W - 4, height - 4);
                const QRect upInk = Ink(up, inner, kColor);
                ASSERT_FALSE(upInk.isEmpty());
                // The caption's ink box moves exactly (1,1), with no change of size. For example,
                // ink at (20,9,40,12) up must be at (21,10,40,12) down.
                EXPECT_EQ(Ink(down, inner, kColor), upInk.translated(1, 1));
                // Deleting keeps the host from collecting one button per loop iteration.
                delete b;
            }
}

TEST_F(FlatButtonFace, FramedPressedFrameTakesFaceColour) {
    FlatButton* b = Make(FlatButton::faceFramed);
    b->setDown(true);
    const QImage img = Grab(b);
    // When pressed, the framed face paints all four edge midpoints in the face colour, so no light
    // or dark frame line shows.
    for (QPoint p :
         {QPoint(0, H / 2), QPoint(W / 2, 0), QPoint(W - 1, H / 2), QPoint(W / 2, H - 1)})
        EXPECT_EQ(At(img, p.x(), p.y()), kColor) << p.x() << "," << p.y();
}

TEST_F(FlatButtonFace, OutlinedHotHasOutlineAndFrameOnePixelIn) {
    FlatButton* b = Make(FlatButton::faceOutlined);
    b->SetShowDefaultMarker(true);
    QImage img = Grab(b);
    // Not hot, the outlined face shows a raised frame on its outer edge, even with the marker
    // enabled.
    EXPECT_EQ(At(img, 0, H / 2), kLight);
    EXPECT_EQ(At(img, W - 1, H / 2), kDark);

    SendEnter(b);
    b->SetDefault(true);
    img = Grab(b);
    // Hot and default: the outermost ring takes the Shadow colour kFrame, and the raised frame
    // moves one pixel in, to x=1, y=1, W-2 and H-2.
    for (QPoint p : {QPoint(0, 0), QPoint(0, H / 2), QPoint(W - 1, H - 1), QPoint(W / 2, H - 1)})
        EXPECT_EQ(At(img, p.x(), p.y()), kFrame) << p.x() << "," << p.y();
    EXPECT_EQ(At(img, 1, H / 2), kLight);
    EXPECT_EQ(At(img, W / 2, 1), kLight);
    EXPECT_EQ(At(img, W - 2, H / 2), kDark);
    EXPECT_EQ(At(img, W / 2, H - 2), kDark);
    // Never the default marker.
    EXPECT_EQ(At(img, W - 3, H - 3), kHot);
}

TEST_F(FlatButtonFace, DefaultMarkerCornerStaysWhenPressed) {
    // An empty caption keeps text ink away from the corner, so the marker pixels are the only ink
    // there.
    FlatButton* b = Make(FlatButton::faceNormal, "");
    b->SetShowDefaultMarker(true);
    b->SetDefault(true);
    QImage img = Grab(b);
    // Right-angle corner at (W-2, H-2), legs of 6 pixels.
    EXPECT_EQ(At(img, W - 2, H - 2), kHotText);
    EXPECT_EQ(At(img, W - 7, H - 2), kHotText);
    EXPECT_EQ(At(img, W - 8, H - 2), kHot);
    EXPECT_EQ(At(img, W - 2, H - 7), kHotText);
    EXPECT_EQ(At(img, W - 3, H - 7), kHot);
    EXPECT_EQ(At(img, W - 2, H - 8), kHot);

    b->setDown(true);
    img = Grab(b);
    // Pressed, the corner stays at (W-2, H-2) while the legs shrink to five pixels: W-6 is marker,
    // W-7 and H-7 are face.
    EXPECT_EQ(At(img, W - 2, H - 2), kHotText);
    EXPECT_EQ(At(img, W - 6, H - 2), kHotText);
    EXPECT_EQ(At(img, W - 7, H - 2), kHot);
    EXPECT_EQ(At(img, W - 2, H - 7), kHot);

    b->SetDefault(false);
    b->setDown(false);
    img = Grab(b);
    // With default off and the button released, the corner pixel returns to the face colour.
    EXPECT_EQ(At(img, W - 2, H - 2), kColor);
}

TEST_F(FlatButtonFace, DisabledCaptionIsEmbossed) {
    FlatButton* b = Make(FlatButton::faceNormal, "Отмена");
    b->setEnabled(false);
    const QImage img = Grab(b);
    const QRect inner(2, 2, W - 4, H - 4);
    // Disabled, the caption is drawn in the Light and Dark colours and never in the font colour.
    EXPECT_TRUE(Contains(img, inner, kLight));
    EXPECT_TRUE(Contains(img, inner, kDark));
    EXPECT_FALSE(Contains(img, inner, kText));

    // The highlight copy lies 1 pixel right and down of the one in place.
    b->setEnabled(true);
    const QRect plain = Ink(Grab(b), inner, kColor);
    ASSERT_FALSE(plain.isEmpty());
    // The disabled ink box equals the enabled one grown by one pixel right and down, the union of
    // a copy in place and a copy shifted (1,1). For example, plain (30,10,20,9) becomes
    // (30,10,21,10).
    EXPECT_EQ(Ink(img, inner, kColor), plain.adjusted(0, 0, 1, 1));
}

TEST_F(FlatButtonFace, WordWrapBreaksAndCentresTheBlock) {
    const QString caption = "Назначение ШС в раздел";
    FlatButton* b = Make(FlatButton::faceNormal, caption);
    // A 70-pixel width is too narrow for the caption on one line, so wrapping must break it.
    b->setGeometry(10, 10, 70, 60);
    const int line = QFontMetrics(b->font()).height();
    // Excludes the 2-pixel frame of the 70x60 button.
    const QRect inner(2, 2, 66, 56);

    QImage img = Grab(b);
    QRect ink = Ink(img, inner, kColor);
    // Ink taller than one line shows that the caption was broken into at least two lines.
    EXPECT_GT(ink.height(), line);
    const int above = ink.top() - inner.top();
    const int below = inner.bottom() - ink.bottom();
    // The wrapped block is centred vertically, within half a line plus one pixel of rounding.
    EXPECT_LE(std::abs(above - below), line / 2 + 1);

    b->SetWordWrap(false);
    img = Grab(b);
    ink = Ink(img, inner, kColor);
    EXPECT_LE(ink.height(), line);
    // Clipped at the margins rather than spilling over the frame.
    EXPECT_GE(ink.left(), 3);
    EXPECT_LE(ink.right(), 70 - 4);
}

TEST_F(FlatButtonFace, FocusRectangleFourPixelsInside) {
    for (auto style : {FlatButton::faceNormal, FlatButton::faceOutlined}) {
        SCOPED_TRACE(int(style));
        FlatButton* b = Make(style, "");
        // Focus is granted only in an active window, so the host is shown and activated before
        // setFocus.
        host.show();
        host.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
        b->setFocus();
        ASSERT_TRUE(b->hasFocus());
        // XOR with 0x00ffffff inverts the RGB and keeps the alpha: kHot (200,200,0) gives
        // (55,55,255).
        const QColor inverted(kHot.rgb() ^ 0x00ffffff);
        QImage img = Grab(b);
        // The focus rectangle lies four pixels in and is dotted, with inverted and face pixels
        // alternating along x and y. Pixels off the line, such as (3,3) and (5,5), show the face,
        // which is kHot while the button holds focus.
        EXPECT_EQ(At(img, 4, 4), inverted);
        EXPECT_EQ(At(img, 5, 4), kHot);
        EXPECT_EQ(At(img, 6, 4), inverted);
        EXPECT_EQ(At(img, 4, 6), inverted);
        EXPECT_EQ(At(img, 3, 3), kHot);
        EXPECT_EQ(At(img, 5, 5), kHot);

        // Turning ShowFocus off removes the dots, even though the button keeps focus.
        b->SetShowFocus(false);
        img = Grab(b);
        EXPECT_EQ(At(img, 4, 4), kHot);
        delete b;
    }
}

TEST_F(FlatButtonFace, GlyphLeadsTheCaptionAsOneAlignedBlock) {
    const QColor kGlyph(0, 200, 0);
    // A solid square in a colour used nowhere else, so its pixels can be found exactly.
    QPixmap square(8, 8);
    square.fill(kGlyph);
    const int width = 100;
    const QRect inner(2, 2, width - 4, H - 4);
    // Ink of the caption: everything off the face right of the glyph.
    auto captionInk = [&](const QImage& img, const QRect& glyph) {
        // Scans from just right of the glyph to x = width-3, rows 2 to H-3. This keeps the glyph
        // and the frame out of the caption's box.
        return Ink(img, QRect(glyph.right() + 1, 2, width - 3 - glyph.right(), H - 4), kColor);
    };
    struct Case {
        FlatButton::CaptionAlignment alignment;
        const char* caption;
    };
    for (const Case& c :
         {Case{FlatButton::taLeftJustify, "Отмена"}, Case{FlatButton::taCenter, "Отмена"},
          Case{FlatButton::taRightJustify, "Отмена"}, Case{FlatButton::taCenter, ""}}) {
        SCOPED_TRACE(testing::Message() << c.alignment << " '" << c.caption << "'");
        FlatButton* b = Make(FlatButton::faceNormal, QString::fromUtf8(c.caption));
        b->resize(width, H);
        b->SetAlignment(c.alignment);
        b->setIcon(QIcon(square));
        b->setIconSize(QSize(8, 8));
        b->SetSpacing(6);

        const QImage up = Grab(b);
        // Bounding box of every glyph-coloured pixel in the whole grab.
        const QRect drawn = [&] {
            QRect r;
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < width; ++x)
                    if (At(up, x, y) == kGlyph)
                        r |= QRect(x, y, 1, 1);
            return r;
        }();
        // The glyph is drawn at its 8x8 icon size, unscaled. Its top is centred: (30-8)/2 = 11.
        ASSERT_EQ(drawn.size(), QSize(8, 8));
        EXPECT_EQ(drawn.top(), (H - 8) / 2);
        // With the default margin of 2, content starts at x = 3.
        const int m = b->Margin() + 1;
        const QRect text = captionInk(up, drawn);
        if (text.isEmpty()) {
            // A lone glyph is placed as the whole block.
            EXPECT_EQ(drawn.left(), m + (width - 2 * m - 8) / 2);
        } else {
            // The caption's side bearings may add a pixel or two to the measured gaps.
            EXPECT_GE(text.left() - drawn.right() - 1, 6);
            EXPECT_LE(text.left() - drawn.right() - 1, 7);
            const int before = drawn.left() - m;
            const int after = width - m - 1 - text.right();
            switch (c.alignment) {
            case FlatButton::taLeftJustify:
                EXPECT_EQ(before, 0);
                break;
            case FlatButton::taRightJustify:
                EXPECT_LE(after, 2);
                break;
            case FlatButton::taCenter:
                // Centring compares the space left of the glyph with the space right of the
                // caption, treating glyph and caption as one block.
                EXPECT_LE(std::abs(before - after), 3);
                break;
            }
        }

        // Pressing moves glyph and caption together.
        b->setDown(true);
        const QImage down = Grab(b);
        // Pressed, the glyph's opposite corners are both found one pixel right and down, so the
        // whole square moved by (1,1).
        EXPECT_EQ(At(down, drawn.left() + 1, drawn.top() + 1), kGlyph);
        EXPECT_EQ(At(down, drawn.right() + 1, drawn.bottom() + 1), kGlyph);
        if (!text.isEmpty()) {
            EXPECT_EQ(captionInk(down, drawn.translated(1, 1)), text.translated(1, 1));
        }
        // Released first, so the disabled grab checks the unpressed position.
        b->setDown(false);

        // Disabled, the glyph is greyed in place rather than dropped.
        b->setEnabled(false);
        const QImage off = Grab(b);
        // Disabled, no pixel keeps the glyph's own colour, yet the glyph's centre is not face
        // colour either, so the glyph is still drawn in place.
        EXPECT_FALSE(Contains(off, inner, kGlyph));
        EXPECT_NE(At(off, drawn.center().x(), drawn.center().y()), kColor);
        delete b;
    }
}
