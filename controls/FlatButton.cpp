/*
 * A push button that paints its own bevelled face and also behaves as a dialog button. The face is
 * drawn pixel by pixel into an image in one of the faceFlat, faceFramed or faceOutlined styles,
 * using palette colours or colours set through the setters. With FParentColor set, the colours
 * follow the parent's background on palette and parent changes. Enter and Esc reach the button
 * through an event filter on its window while it is the default or cancel button. A click that
 * happens during one of its own events only sets FClickSeen; once the outermost event unwinds,
 * ApplyModalResult ends the nearest dialog.
 */
#include "controls/FlatButton.h"

#include <QApplication>
#include <QDialog>
#include <QEnterEvent>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

namespace {

// The system colours the face uses, taken from the widget's palette so that a style or a
// palette set on a window reaches them too.
QColor ButtonFace(const QWidget* w) {
    // The Active group is always used, so the face looks the same whether or not its window is
    // active.
    return w->palette().color(QPalette::Active, QPalette::Button);
}
QColor ButtonShadow(const QWidget* w) {
    return w->palette().color(QPalette::Active, QPalette::Dark);
}
QColor ButtonText(const QWidget* w) {
    return w->palette().color(QPalette::Active, QPalette::ButtonText);
}
QColor ButtonHighlight(const QWidget* w) {
    return w->palette().color(QPalette::Active, QPalette::Light);
}
QColor WindowFrame(const QWidget* w) {
    return w->palette().color(QPalette::Active, QPalette::Shadow);
}

// Left/top inclusive, right/bottom exclusive, as the face algorithm counts.
struct Box {
    // For example, Box{0,0,80,24}.Shrunk(1,1) is {1,1,79,23}, and Q() turns it into
    // QRect(1,1,78,22).
    int L, T, R, B;
    Box Shrunk(int dx, int dy) const { return {L + dx, T + dy, R - dx, B - dy}; }
    Box Moved(int d) const { return {L + d, T + d, R + d, B + d}; }
    QRect Q() const { return QRect(L, T, R - L, B - T); }
};

// A zero or negative width or height draws nothing, so callers can pass the degenerate sizes a
// tiny button produces.
void Pixels(QPainter& p, int x, int y, int w, int h, const QColor& c) {
    if (w > 0 && h > 0)
        p.fillRect(QRect(x, y, w, h), c);
}

} // namespace

FlatButton::FlatButton(QWidget* parent) : QPushButton(parent) {
    FColor = ButtonFace(this);
    // The hot colours start equal to the normal ones, so hovering changes nothing until they are
    // set.
    FHotColor = FColor;
    FFontColor = palette().color(QPalette::Active, QPalette::WindowText);
    FHotTextColor = FFontColor;
    // Enter on a focused button clicks it in every window, not only in dialogs.
    setAutoDefault(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    // While event() or Click() is running, FEventDepth is above zero and the click is only
    // recorded. The modal result is then applied once the outermost call has returned, after every
    // clicked handler has run.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (FEventDepth > 0) {
            FClickSeen = true;
        } else {
            // Clicked from outside any event of ours: let the other handlers run first.
            QMetaObject::invokeMethod(
                this, [this] { ApplyModalResult(); }, Qt::QueuedConnection);
        }
    });
    if (qApp)
        connect(qApp, &QApplication::focusChanged, this, [this] { UpdateActiveDefault(); });
    if (parent)
        ParentColorChanged();
}

FlatButton::~FlatButton() {
    // The toolkit moves the focus away while the widget part is destroyed: too late for us.
    if (qApp)
        disconnect(qApp, &QApplication::focusChanged, this, nullptr);
    // Removing the filter keeps the window from calling eventFilter on a destroyed button.
    if (FKeyWindow)
        FKeyWindow->removeEventFilter(this);
}

void FlatButton::Repaint() {
    update();
}

void FlatButton::SetColor(const QColor& value) {
    // An unchanged value returns without a repaint. Setting an explicit colour clears
    // FParentColor, so a later palette change will not overwrite it.
    if (value == FColor)
        return;
    FParentColor = false;
    FColor = value;
    Repaint();
}

void FlatButton::SetHotColor(const QColor& value) {
    if (value == FHotColor)
        return;
    FParentColor = false;
    FHotColor = value;
    Repaint();
}

void FlatButton::SetHotTextColor(const QColor& value) {
    if (value == FHotTextColor)
        return;
    FParentColor = false;
    FHotTextColor = value;
    Repaint();
}

void FlatButton::SetFaceStyle(FaceStyleKind value) {
    if (value == FFaceStyle)
        return;
    FFaceStyle = value;
    Repaint();
}

void FlatButton::SetShowDefaultMarker(bool value) {
    if (value == FShowDefaultMarker)
        return;
    FShowDefaultMarker = value;
    Repaint();
}

void FlatButton::SetParentColor(bool value) {
    if (value == FParentColor)
        return;
    FParentColor = value;
    ParentColorChanged();
}

void FlatButton::SetWordWrap(bool value) {
    if (value == FWordWrap)
        return;
    FWordWrap = value;
    Repaint();
}

void FlatButton::SetAlignment(CaptionAlignment value) {
    if (value == FAlignment)
        return;
    FAlignment = value;
    Repaint();
}

void FlatButton::SetMargin(int value) {
    // A negative margin is ignored and the old value is kept.
    if (value == FMargin || value < 0)
        return;
    FMargin = value;
    Repaint();
}

void FlatButton::SetShowFocus(bool value) {
    if (value == FShowFocus)
        return;
    FShowFocus = value;
    Repaint();
}

void FlatButton::SetSpacing(int value) {
    if (value == FSpacing || value < 0)
        return;
    FSpacing = value;
    Repaint();
}

void FlatButton::SetFontColor(const QColor& value) {
    if (value == FFontColor)
        return;
    FFontColor = value;
    Repaint();
}

void FlatButton::SetDefault(bool value) {
    // There is no early return, so every call refreshes the active-default state and moves or
    // removes the window's key filter.
    FDefault = value;
    setDefault(value);
    UpdateActiveDefault();
    WatchWindowKeys();
}

void FlatButton::SetCancel(bool value) {
    FCancel = value;
    WatchWindowKeys();
}

QColor FlatButton::ParentBrushColor() const {
    // Without a parent there is no brush to follow: the system button face stands in.
    if (const QWidget* p = parentWidget())
        return p->palette().color(QPalette::Active, p->backgroundRole());
    return ButtonFace(this);
}

// carried lets a caller hand over the new colour instead of having it read from the parent. The
// face is repainted even when it does not follow the parent.
void FlatButton::ParentColorChanged(std::optional<QColor> carried) {
    Repaint();
    if (!FParentColor)
        return;
    FColor = carried ? *carried : ParentBrushColor();
    FFontColor = ButtonText(this);
    FHotColor = FColor;
    FHotTextColor = FFontColor;
    FParentColor = true;
}

void FlatButton::UpdateActiveDefault() {
    const QWidget* focus = window()->focusWidget();
    // When focus is on any push button, only that button is the active default; otherwise FDefault
    // decides. For example, with OK as default: focus on Cancel makes Cancel active and OK
    // inactive, while focus in an edit field leaves OK active. A null focus widget also falls back
    // to FDefault.
    const bool active = qobject_cast<const QPushButton*>(focus) ? focus == this : FDefault;
    if (active == FActiveDefault)
        return;
    FActiveDefault = active;
    Repaint();
}

void FlatButton::WatchWindowKeys() {
    // The filter sits on the window only while the button is default or cancel. The same window
    // returns early, so the filter is never installed twice, and a new window after reparenting
    // takes it over.
    QWidget* w = (FDefault || FCancel) ? window() : nullptr;
    if (w == FKeyWindow)
        return;
    if (FKeyWindow)
        FKeyWindow->removeEventFilter(this);
    FKeyWindow = w;
    if (w)
        w->installEventFilter(this);
}

void FlatButton::keyPressEvent(QKeyEvent* e) {
    // A focused button is the active default: Enter presses it, as Space does.
    const bool plain = (e->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (plain && (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && isEnabled()) {
        Click();
        e->accept();
        return;
    }
    QPushButton::keyPressEvent(e);
}

bool FlatButton::eventFilter(QObject* watched, QEvent* e) {
    // Enter and Esc that no control of the window took reach the window itself.
    if (watched == FKeyWindow && e->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(e);
        const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        const bool esc = key->key() == Qt::Key_Escape;
        // Enter clicks only the active default, so with focus on another push button that button
        // gets it. Returning true consumes the key so the window does nothing more with it.
        if (plain && ((enter && FActiveDefault) || (esc && FCancel)) && isVisible() &&
            isEnabled()) {
            Click();
            return true;
        }
    }
    return QPushButton::eventFilter(watched, e);
}

FlatButton* FlatButton::DialogButton(QWidget* parent, const char* objectName,
                                     const QString& caption, const QRect& geometry,
                                     int modalResult) {
    auto* button = new FlatButton(parent);
    button->setObjectName(QString::fromLatin1(objectName));
    button->SetCaption(caption);
    button->setGeometry(geometry);
    // mrOk makes the button the default and mrCancel the cancel button; any other result gives
    // neither.
    button->SetDefault(modalResult == mrOk);
    button->SetCancel(modalResult == mrCancel);
    button->SetModalResult(modalResult);
    return button;
}

void FlatButton::Click() {
    // The depth count makes the clicked handler defer. QPointer detects a handler that deleted the
    // button, and in that case nothing more is touched.
    QPointer<FlatButton> self(this);
    ++FEventDepth;
    click();
    if (!self)
        return;
    --FEventDepth;
    if (FEventDepth == 0 && FClickSeen) {
        FClickSeen = false;
        ApplyModalResult();
    }
}

void FlatButton::ApplyModalResult() {
    if (FModalResult == mrNone)
        return;
    // The nearest QDialog ancestor is ended with the result. With mrNone, or with no dialog above
    // the button, nothing happens.
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        if (auto* dialog = qobject_cast<QDialog*>(w)) {
            dialog->done(FModalResult);
            return;
        }
    }
}

bool FlatButton::event(QEvent* e) {
    QPointer<FlatButton> self(this);
    ++FEventDepth;
    // Mouse and key events go through the same depth scheme as Click. done() may destroy the
    // button, hence the second self check.
    const bool result = QPushButton::event(e);
    if (!self)
        return result;
    --FEventDepth;
    if (FEventDepth == 0 && FClickSeen) {
        FClickSeen = false;
        ApplyModalResult();
        if (!self)
            return result;
    }
    if (e->type() == QEvent::Polish) {
        // The style asks for hover repaints; enter and leave decide repaints here.
        setAttribute(Qt::WA_Hover, false);
    } else if (e->type() == QEvent::ParentChange) {
        // After a reparent, the colours, the active-default state and the key filter are all
        // recomputed for the new parent and window.
        ParentColorChanged();
        UpdateActiveDefault();
        WatchWindowKeys();
    }
    return result;
}

void FlatButton::changeEvent(QEvent* e) {
    QPushButton::changeEvent(e);
    switch (e->type()) {
    case QEvent::FontChange:
    case QEvent::EnabledChange:
        Repaint();
        break;
    case QEvent::PaletteChange:
        // The parent's colour reaches us as a palette change.
        if (FParentColor)
            ParentColorChanged();
        break;
    default:
        break;
    }
}

void FlatButton::showEvent(QShowEvent* e) {
    QPushButton::showEvent(e);
    WatchWindowKeys();
    UpdateActiveDefault();
}

void FlatButton::enterEvent(QEnterEvent* e) {
    QPushButton::enterEvent(e);
    // The guard ignores a repeated enter. A repaint happens only when the look can change: with
    // explicit colours, or in the flat and outlined styles.
    if (FMouseInside)
        return;
    FMouseInside = true;
    if (!FParentColor || FFaceStyle == faceFlat || FFaceStyle == faceOutlined)
        Repaint();
    if (isEnabled() && OnMouseEnter)
        OnMouseEnter(this);
}

void FlatButton::leaveEvent(QEvent* e) {
    QPushButton::leaveEvent(e);
    if (!FMouseInside)
        return;
    FMouseInside = false;
    if (!FParentColor || FFaceStyle == faceFlat || FFaceStyle == faceOutlined)
        Repaint();
    if (isEnabled() && OnMouseExit)
        OnMouseExit(this);
}

void FlatButton::mouseDoubleClickEvent(QMouseEvent* e) {
    // A fast second click presses the button again.
    mousePressEvent(e);
}

void FlatButton::paintEvent(QPaintEvent*) {
    // Every pixel comes from the image drawn at 0,0, which is why the button can mark its paint
    // events opaque.
    const QImage face = RenderFace(devicePixelRatioF());
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), face);
}

QImage FlatButton::RenderFace(qreal dpr) const {
    const int w = width();
    const int h = height();
    // The image is at least 1×1 device pixels even for a zero-sized widget. For example, width 80
    // at dpr 1.5 gives 120 pixels.
    QImage image(qMax(1, qRound(w * dpr)), qMax(1, qRound(h * dpr)), QImage::Format_RGB32);
    image.setDevicePixelRatio(dpr);

    const bool pressed = isDown();
    const bool disabled = !isEnabled();
    const bool focused = hasFocus();

    const Box I{0, 0, w, h};
    // fx and fy inset the focus rectangle inside R; they drop to 0 when the outlined frame is
    // drawn.
    int fx = 1, fy = 1;
    Box R = I.Shrunk(1, 1);
    const bool hot = focused || FMouseInside || (FShowDefaultMarker && FActiveDefault);
    // The outlined, hot face shrinks R one more pixel to leave room for the frame at the widget's
    // edge.
    if (FFaceStyle == faceOutlined && hot)
        R = R.Shrunk(1, 1);

    const QColor B = hot ? FHotColor : FColor;
    QColor T = hot ? FHotTextColor : FFontColor;

    QColor TL = ButtonHighlight(this);
    QColor BR = ButtonShadow(this);
    int p = 0;
    // Pressing swaps the bevel colours (the framed style paints both edges in the face colour) and
    // p shifts the glyph, text and marker one pixel down and right.
    if (pressed) {
        p = 1;
        if (FFaceStyle == faceFramed) {
            TL = BR = B;
        } else {
            TL = ButtonShadow(this);
            BR = ButtonHighlight(this);
        }
    } else if (FFaceStyle == faceFlat && !FMouseInside && !focused) {
        // A flat face that is neither hovered nor focused draws its bevel in the parent's colour,
        // so it blends into the background.
        TL = BR = ParentBrushColor();
    }

    image.fill(B);
    QPainter c(&image);
    Pixels(c, R.L, R.T, R.R - R.L, R.B - R.T, B);

    c.setFont(font());
    c.setBrush(Qt::NoBrush);
    int flags = Qt::TextShowMnemonic;
    // Word-broken text is placed from the top of its box; the box itself is centred below.
    flags |=
        FWordWrap ? (Qt::TextWordWrap | Qt::AlignTop) : (Qt::TextSingleLine | Qt::AlignVCenter);
    switch (FAlignment) {
    case taLeftJustify:
        flags |= Qt::AlignLeft;
        break;
    case taRightJustify:
        flags |= Qt::AlignRight;
        break;
    case taCenter:
        flags |= Qt::AlignHCenter;
        break;
    }

    // Outlined faces reserve one more pixel for the frame. For example, FMargin 2 gives M=4 when
    // outlined and M=3 otherwise.
    const int M = FMargin + (FFaceStyle == faceOutlined ? 2 : 1);
    Box Q = I.Moved(p).Shrunk(M, 0);
    const QString caption = text();

    // Glyph, spacing and caption are aligned as one block; the caption follows the glyph.
    const QIcon glyph = icon();
    QPixmap glyphPixmap;
    QPoint glyphAt;
    // As an example: a text box 100 wide, a 16-pixel glyph, spacing 4 and text 40 wide give lead
    // 20 and spare 40. Centred, the glyph starts at Q.L+20 and the caption at Q.L+40, now
    // left-aligned in its narrowed box.
    if (!glyph.isNull()) {
        glyphPixmap = glyph.pixmap(iconSize(), dpr, disabled ? QIcon::Disabled : QIcon::Normal);
        const QSize gs = glyphPixmap.deviceIndependentSize().toSize();
        const int lead = gs.width() + (caption.isEmpty() ? 0 : FSpacing);
        const Box T{qMin(Q.R, Q.L + lead), Q.T, Q.R, Q.B};
        const int textWidth = caption.isEmpty() ? 0 : c.boundingRect(T.Q(), flags, caption).width();
        const int spare = qMax(0, (Q.R - Q.L) - lead - textWidth);
        int left = Q.L;
        if (FAlignment == taCenter)
            left += spare / 2;
        else if (FAlignment == taRightJustify)
            left += spare;
        // The glyph is centred on the full height and moved down by the press offset.
        glyphAt = QPoint(left, (I.B - gs.height()) / 2 + p);
        Q.L = qMin(Q.R, left + lead);
        flags = (flags & ~Qt::AlignHorizontal_Mask) | Qt::AlignLeft;
    }

    const int textHeight = c.boundingRect(Q.Q(), flags, caption).height();
    // Centred on the unpressed face, so that pressing moves the caption by exactly 1 pixel
    // whatever the parity of the spare height.
    const int v = (I.B - textHeight) / 2;
    // For example, height 24 and text height 15 give v=4, so the box runs from 4+p to 20+p and
    // stays 16 high either way.
    Q = {Q.L, I.T + p + v, Q.R, I.B + p - v};

    if (!glyphPixmap.isNull())
        c.drawPixmap(glyphAt, glyphPixmap);

    if (disabled) {
        // Disabled text looks engraved: a highlight copy one pixel down and right, then the shadow
        // colour on top.
        c.setPen(ButtonHighlight(this));
        c.drawText(Q.Moved(1).Q(), flags, caption);
        T = ButtonShadow(this);
    }
    c.setPen(T);
    c.drawText(Q.Q(), flags, caption);

    if (FShowDefaultMarker && FFaceStyle != faceOutlined && (FActiveDefault || focused)) {
        // Right-angled at the bottom-right corner; pressing pulls the other corners in.
        const int legs = 6 - p;
        for (int i = 0; i < legs; ++i)
            Pixels(c, R.R - legs + i, R.B - 1 - i, legs - i, 1, T);
    }

    if (FFaceStyle == faceOutlined && hot) {
        const QColor frame = WindowFrame(this);
        Pixels(c, I.L, I.T, I.R - I.L, 1, frame);
        Pixels(c, I.L, I.B - 1, I.R - I.L, 1, frame);
        Pixels(c, I.L, I.T + 1, 1, I.B - I.T - 2, frame);
        Pixels(c, I.R - 1, I.T + 1, 1, I.B - I.T - 2, frame);
        // With fx and fy at 0 and R one pixel smaller, the focus box lands where it would anyway:
        // R.L=2 plus 0 plus 2 gives 4, just as R.L=1 plus 1 plus 2 does.
        fx = fy = 0;
    }

    // The ring just outside R: left and top in TL, right and bottom in BR.
    Pixels(c, R.L - 1, R.T, 1, R.B - R.T, TL);
    Pixels(c, R.L - 1, R.T - 1, R.R - R.L + 1, 1, TL);
    Pixels(c, R.R, R.T - 1, 1, R.B - R.T + 1, BR);
    Pixels(c, R.L - 1, R.B, R.R - R.L + 2, 1, BR);

    if (FShowFocus && focused) {
        // Dotted and inverted, so it shows on any face colour.
        const Box F{R.L + fx + 2, R.T + fy + 2, R.R - fx - 2, R.B - fy - 2};
        // The focus box is skipped when it would be empty on a very small button.
        if (F.R > F.L && F.B > F.T) {
            c.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
            auto dots = [&](int x0, int y0, int dx, int dy, int n) {
                for (int k = 0; k < n; ++k) {
                    const int x = x0 + k * dx, y = y0 + k * dy;
                    // XOR with white inverts every other pixel; the (x+y) parity keeps the pattern
                    // in step along all four sides.
                    if ((x + y) % 2 == 0)
                        c.fillRect(QRect(x, y, 1, 1), Qt::white);
                }
            };
            dots(F.L, F.T, 1, 0, F.R - F.L);
            dots(F.L, F.B - 1, 1, 0, F.R - F.L);
            // The side columns leave out the first and last rows, which the top and bottom rows
            // already inverted; XORing them twice would restore them.
            dots(F.L, F.T + 1, 0, 1, F.B - F.T - 2);
            dots(F.R - 1, F.T + 1, 0, 1, F.B - F.T - 2);
        }
    }
    return image;
}
