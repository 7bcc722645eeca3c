// RectTracker: a rectangle the user moves and sizes with the mouse, drawn as a
// dotted (or solid) frame with eight square handles inside its corners and edge
// middles. The owner widget draws it in its paintEvent and hands it the
// presses, moves and releases of its own mouse events: the drag runs in the
// owner's event loop, never in a nested one. A derived tracker constrains the
// rectangle at every step of a drag (AdjustRect). UI thread only.
//
// Rectangles are in the owner's pixels; the right and bottom edges are
// outside the rectangle (x() + width(), y() + height()), as every edge passed
// to AdjustRect is.
#pragma once

#include <QCursor>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <cstdint>

class QPainter;

namespace platform::qt {

class RectTracker {
  public:
    // What a point hits: a handle, the body, or nothing.
    enum Hit : int {
        HitNothing = -1,
        HitTopLeft = 0,
        HitTopRight = 1,
        HitBottomRight = 2,
        HitBottomLeft = 3,
        HitTop = 4,
        HitRight = 5,
        HitBottom = 6,
        HitLeft = 7,
        HitMiddle = 8,
    };
    // Style bits: the frame's line, and sizing handles inside the rectangle.
    static constexpr uint32_t SolidLine = 0x1;
    static constexpr uint32_t DottedLine = 0x2;
    static constexpr uint32_t ResizeInside = 0x8;

    RectTracker() = default;
    virtual ~RectTracker() = default;

    const QRect& Rect() const { return rect_; }
    void SetRect(const QRect& r) { rect_ = r; }
    uint32_t Style() const { return style_; }
    void SetStyle(uint32_t style) { style_ = style; }
    // The smallest size a drag leaves (each component at least 1).
    QSize MinimumSize() const { return minimum_; }
    void SetMinimumSize(QSize size);
    int HandleSize() const { return handleSize_; }
    void SetHandleSize(int pixels) { handleSize_ = pixels > 0 ? pixels : 1; }

    // The frame (white under black dots when dotted) and, with ResizeInside,
    // the handles in black.
    void Draw(QPainter& painter) const;
    // The handle (with ResizeInside) or the body under `point`; handles are
    // tried in Hit order, the edge middles only where the rectangle is
    // wider (higher) than three handles.
    int HitTest(QPoint point) const;
    // The sizing cursor of a hit; the arrow for HitNothing.
    static Qt::CursorShape CursorShape(int hit);

    // A press at `point`: starts a drag of what it hits; false when it hits nothing.
    virtual bool BeginTrack(QPoint point);
    // A move during the drag: the grabbed edges (all four for the body) move
    // by the distance from the press, stay the minimum size apart, and then
    // AdjustRect has the last word. True when the rectangle changed.
    bool TrackTo(QPoint point);
    // The release: a last step to `point`, then the drag ends; the rectangle stays.
    bool EndTrack(QPoint point);
    // Ends the drag and puts the rectangle back where the press found it.
    virtual void CancelTrack();
    bool IsTracking() const { return handle_ != HitNothing; }
    int TrackedHandle() const { return handle_; }

  protected:
    // Called at every step of a drag with the handle and the rectangle the
    // pointer asks for; what it leaves in `r` becomes the rectangle.
    virtual void AdjustRect(int handle, QRect& r);

  private:
    QRect HandleRect(int hit) const;
    bool HandleShown(int hit) const;

    QRect rect_;
    uint32_t style_ = DottedLine | ResizeInside;
    QSize minimum_{1, 1};
    int handleSize_ = 6;
    int handle_ = HitNothing;
    QPoint pressPoint_;
    QRect pressRect_;
};

}  // namespace platform::qt
