// The push button of every window: a standard push button whose face is painted here.
#pragma once

#include <QColor>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <functional>
#include <optional>

class QImage;

class FlatButton : public QPushButton {
    Q_OBJECT
public:
    enum FaceStyleKind : unsigned char { faceNormal, faceFramed, faceFlat, faceOutlined };
    enum CaptionAlignment { taLeftJustify, taRightJustify, taCenter };
    enum ModalResultCode {
        mrNone = 0,
        mrOk = 1,
        mrCancel = 2,
        mrAbort = 3,
        mrRetry = 4,
        mrIgnore = 5,
        mrYes = 6,
        mrNo = 7
    };

    explicit FlatButton(QWidget* parent = nullptr);
    ~FlatButton() override;

    virtual void SetColor(const QColor& value);
    QColor Color() const { return FColor; }
    virtual void SetHotColor(const QColor& value);
    QColor HotColor() const { return FHotColor; }
    virtual void SetHotTextColor(const QColor& value);
    QColor HotTextColor() const { return FHotTextColor; }
    virtual void SetFaceStyle(FaceStyleKind value);
    FaceStyleKind FaceStyle() const { return FFaceStyle; }
    virtual void SetShowDefaultMarker(bool value);
    bool ShowDefaultMarker() const { return FShowDefaultMarker; }
    virtual void SetParentColor(bool value);
    bool ParentColor() const { return FParentColor; }
    virtual void SetWordWrap(bool value);
    bool WordWrap() const { return FWordWrap; }
    virtual void SetAlignment(CaptionAlignment value);
    CaptionAlignment Alignment() const { return FAlignment; }
    virtual void SetMargin(int value);
    int Margin() const { return FMargin; }
    virtual void SetShowFocus(bool value);
    bool ShowFocus() const { return FShowFocus; }

    // Gap between the glyph (the button's icon, if any) and the caption.
    void SetSpacing(int value);
    int Spacing() const { return FSpacing; }

    // The caption colour in the normal state (the font's colour).
    void SetFontColor(const QColor& value);
    QColor FontColor() const { return FFontColor; }

    bool MouseInside() const { return FMouseInside; }
    // The button Enter would click: the focused push button, or the Default button when the
    // focus is on something that is not a push button.
    bool ActiveDefault() const { return FActiveDefault; }

    void SetCaption(const QString& value) { setText(value); }
    QString Caption() const { return text(); }
    void SetTag(int value) { FTag = value; }
    int Tag() const { return FTag; }
    void SetDefault(bool value);
    bool Default() const { return FDefault; }
    void SetCancel(bool value);
    bool Cancel() const { return FCancel; }
    void SetModalResult(int value) { FModalResult = value; }
    int ModalResult() const { return FModalResult; }

    std::function<void(FlatButton*)> OnMouseEnter;
    std::function<void(FlatButton*)> OnMouseExit;

    // A click exactly as the operator's: clicked() is emitted, then ModalResult is applied.
    void Click();

    // An OK or Cancel button of a dialog: mrOk also makes it the default button (Enter),
    // mrCancel the cancel button (Esc).
    static FlatButton* DialogButton(QWidget* parent, const char* objectName, const QString& caption,
                                    const QRect& geometry, int modalResult);

    // The parent's colour changed; a carried colour wins over the parent's background.
    void ParentColorChanged(std::optional<QColor> carried = std::nullopt);

    // The face as drawn now, at the given device pixel ratio.
    QImage RenderFace(qreal dpr = 1.0) const;

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void changeEvent(QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void Repaint();
    QColor ParentBrushColor() const;
    void UpdateActiveDefault();
    void WatchWindowKeys();
    void ApplyModalResult();

    QColor FColor;
    QColor FHotColor;
    QColor FHotTextColor;
    FaceStyleKind FFaceStyle = faceNormal;
    bool FShowDefaultMarker = false;
    bool FWordWrap = true;
    bool FParentColor = true;
    CaptionAlignment FAlignment = taCenter;
    int FMargin = 2;
    bool FShowFocus = true;
    bool FMouseInside = false;
    bool FActiveDefault = false;
    QColor FFontColor;
    int FSpacing = 4;

    int FTag = 0;
    bool FDefault = false;
    bool FCancel = false;
    int FModalResult = mrNone;

    // Set by clicked(); the modal result is applied once every click handler has run.
    bool FClickSeen = false;
    int FEventDepth = 0;
    QPointer<QWidget> FKeyWindow;
};
