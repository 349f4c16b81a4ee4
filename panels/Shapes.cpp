/*
 * Paints passive panel decorations. DrawnShape draws a circle, rounded rectangle or plain
 * rectangle in its pen and brush colours, and repaints only when a setter actually changes
 * something. BevelPanel draws two one-pixel bevel rings, and BevelLine draws a two-pixel lowered
 * line.
 */
#include "panels/Shapes.h"

#include <QPainter>
#include <algorithm>

DrawnShape::DrawnShape(QWidget* parent) : QWidget(parent) {
    // Lamps sit on top of plates and buttons; they must never take clicks meant for them.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

void DrawnShape::SetShape(ShapeKind shape) {
    // Setting the same value again schedules no repaint, so a lamp recoloured on every tick
    // redraws only when its colour changes.
    if (shape_ == shape)
        return;
    shape_ = shape;
    update();
}

void DrawnShape::SetBrushColor(const QColor& color) {
    if (brush_ == color)
        return;
    brush_ = color;
    update();
}

void DrawnShape::SetPenColor(const QColor& color) {
    if (pen_ == color)
        return;
    pen_ = color;
    update();
}

void DrawnShape::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(QPen(pen_, 1));
    p.setBrush(brush_);
    const int w = width();
    const int h = height();
    if (w <= 0 || h <= 0)
        return;
    switch (shape_) {
    case stCircle: {
        // The circle fits the shorter side and is centred. The half-pixel offset puts the 1-pixel
        // pen on pixel centres, e.g. 11x11 gives the box (0.5, 0.5, 10, 10).
        const int s = std::min(w, h);
        const QRectF box((w - s) / 2 + 0.5, (h - s) / 2 + 0.5, s - 1, s - 1);
        p.setRenderHint(QPainter::Antialiasing);
        p.drawEllipse(box);
        break;
    }
    case stRoundRect: {
        // Corner diameter a quarter of the shorter side, as the toolkit's own round rectangle.
        const qreal radius = std::min(w, h) / 4 / 2.0;
        p.setRenderHint(QPainter::Antialiasing);
        p.drawRoundedRect(QRectF(0.5, 0.5, w - 1, h - 1), radius, radius);
        break;
    }
    case stRectangle:
        // With a 1-pixel pen, edges at w-1 and h-1 keep the outline inside the widget.
        p.drawRect(0, 0, w - 1, h - 1);
        break;
    }
}

BevelPanel::BevelPanel(QWidget* parent) : QFrame(parent) {
    setAutoFillBackground(true);
}

void BevelPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QColor light = palette().color(QPalette::Light);
    const QColor dark = palette().color(QPalette::Dark);
    // Shrunk by one so the bottom and right lines fall on the last pixel row and column.
    QRect r = rect().adjusted(0, 0, -1, -1);
    auto ring = [&p](const QRect& box, const QColor& topLeft, const QColor& bottomRight) {
        p.setPen(topLeft);
        p.drawLine(box.topLeft(), box.topRight());
        p.drawLine(box.topLeft(), box.bottomLeft());
        p.setPen(bottomRight);
        p.drawLine(box.bottomLeft(), box.bottomRight());
        p.drawLine(box.topRight(), box.bottomRight());
    };
    ring(r, dark, light);                        // lowered outer bevel
    ring(r.adjusted(1, 1, -1, -1), light, dark); // raised inner bevel
}

BevelLine::BevelLine(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void BevelLine::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(palette().color(QPalette::Dark));
    // Only the top two rows are drawn, whatever the widget's height.
    p.drawLine(0, 0, width() - 1, 0);
    p.setPen(palette().color(QPalette::Light));
    p.drawLine(0, 1, width() - 1, 1);
}
