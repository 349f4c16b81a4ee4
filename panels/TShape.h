#pragma once
// Passive drawn shapes of the panels: the lamp circle, the lamp plate, the raised panel and the
// separator line. They take no input and paint only what they are told.
#include <QColor>
#include <QFrame>
#include <QWidget>

class TShape : public QWidget {
    Q_OBJECT
public:
    enum TShapeType { stCircle, stRectangle, stRoundRect };

    explicit TShape(QWidget* parent = nullptr);

    void SetShape(TShapeType shape);
    TShapeType Shape() const { return shape_; }
    void SetBrushColor(const QColor& color);
    QColor BrushColor() const { return brush_; }
    void SetPenColor(const QColor& color);
    QColor PenColor() const { return pen_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TShapeType shape_ = stRectangle;
    QColor brush_ = Qt::white;
    QColor pen_ = Qt::black;
};

// A panel with a lowered outer and a raised inner bevel, one pixel each.
class TBevelPanel : public QFrame {
    Q_OBJECT
public:
    explicit TBevelPanel(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A lowered line along the top edge of its rectangle (shadow above, highlight below).
class TBevelLine : public QWidget {
    Q_OBJECT
public:
    explicit TBevelLine(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
