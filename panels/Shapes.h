#pragma once
// Passive drawn shapes of the panels: the lamp circle, the lamp plate, the raised panel and the
// separator line. They take no input and paint only what they are told.
#include <QColor>
#include <QFrame>
#include <QWidget>

class DrawnShape : public QWidget {
    Q_OBJECT
public:
    enum ShapeKind { stCircle, stRectangle, stRoundRect };

    explicit DrawnShape(QWidget* parent = nullptr);

    void SetShape(ShapeKind shape);
    ShapeKind Shape() const { return shape_; }
    void SetBrushColor(const QColor& color);
    QColor BrushColor() const { return brush_; }
    void SetPenColor(const QColor& color);
    QColor PenColor() const { return pen_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ShapeKind shape_ = stRectangle;
    QColor brush_ = Qt::white;
    QColor pen_ = Qt::black;
};

// A panel with a lowered outer and a raised inner bevel, one pixel each.
class BevelPanel : public QFrame {
    Q_OBJECT
public:
    explicit BevelPanel(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A lowered line along the top edge of its rectangle (shadow above, highlight below).
class BevelLine : public QWidget {
    Q_OBJECT
public:
    explicit BevelLine(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
