// nvr_IconButton: a flat push button drawn by the program: a 3-D frame
// (pushed in while pressed), an image and the caption centred together with
// a 3-pixel gap, the content one pixel right and down while pressed. The
// button never erases what lies behind it: where its drawing leaves
// pixels alone, the parent's picture shows. Derived buttons change the look
// through the four drawing operations. UI thread only.
#pragma once

#include <QPixmap>
#include <QPushButton>
#include <cstdint>
#include <vector>

// The gap between the image and the caption.
inline constexpr int NVR_ICON_BUTTON_GAP = 3;

class nvr_IconButton : public QPushButton {
  public:
    struct State {
        bool pressed = false;
        bool focused = false;
        bool disabled = false;
    };

    explicit nvr_IconButton(QWidget* parent = nullptr);

    // The image list and the images of the normal and disabled looks (an
    // index outside the list: no image).
    void SetImageList(std::vector<QPixmap> images, int normalIndex, int disabledIndex);
    // The image list cut from the image-table strip `id`, `cx` pixels per image.
    bool SetImageStrip(uint32_t id, int cx, int normalIndex, int disabledIndex);
    bool IsHovered() const { return hover_; }
    State CurrentState() const;

    // ---- drawing operations ----
    // Background, frame on the item rectangle, then the content with the caption.
    virtual void DrawButton(QPainter& painter, const QRect& item, const QRect& window, State state);
    // Fills with the button face.
    virtual void DrawBackground(QPainter& painter, const QRect& r);
    // The two 3-D rectangles (swapped while pressed); with the focus a black
    // frame around them and a focus rectangle 3 pixels inside the edge.
    virtual void DrawFrame(QPainter& painter, const QRect& r, State state);
    // The image and the caption, centred together; the caption alone without an image.
    virtual void DrawContent(QPainter& painter, const QRect& item, const QRect& window,
                             const QString& caption, State state);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    const QPixmap* Image(bool disabled) const;

    std::vector<QPixmap> images_;
    int normal_ = -1;
    int disabled_ = -1;
    bool hover_ = false;
};

// Draws the top and left edges of `r` in `topLeft` and the bottom and right
// edges in `bottomRight` (the bottom-left and top-right corners in the latter).
void NvrDraw3dRect(QPainter& painter, const QRect& r, const QColor& topLeft, const QColor& bottomRight);
// A caption's width with its '&' prefixes taken out.
int NvrCaptionWidth(const QFontMetrics& metrics, const QString& caption);
