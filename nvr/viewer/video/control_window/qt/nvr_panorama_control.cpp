/*
 * Shows the panorama picture and turns mouse input on it into notices for the owner. SetPicture
 * decodes the JPEG into picture_ and places the widget through Fit; a changed size reaches
 * geometry_ in resizeEvent, and paintEvent later asks geometry_ for the pixel positions of the
 * frame, its centre mark and the rubber band. Mouse handlers pass widget coordinates to geometry_,
 * which holds the drag state, and a release or double click may give back a notice for notify_.
 * Setters and drag handlers only change state and call update(), so drawing is left to paintEvent.
 */
#include "nvr/viewer/video/control_window/qt/nvr_panorama_control.h"

#include <QMouseEvent>
#include <QPainter>

#include "nvr/viewer/foundation/slate/sa_jpeg.h"

namespace {

const QColor kActiveFrame(255, 255, 0);
const QColor kFrame(0, 0, 255);

// The camera's JPEG decoded at full size (its own header segment made harmless first).
QImage Decode(const std::vector<uint8_t>& jpeg) {
    if (jpeg.empty()) return {};
    SaJpeg picture(const_cast<uint8_t*>(jpeg.data()), int32_t(jpeg.size()), true);
    if (!picture.ReadHeader() || !picture.Decode(-1, 0, true)) return {};
    const uint8_t* bits = nullptr;
    int32_t w = 0, h = 0;
    if (!picture.GetDecodedImage(&bits, &w, &h) || w <= 0 || h <= 0) return {};
    // Rows are padded to a multiple of 4 bytes: a width of 101 needs 303 bytes and gives a stride
    // of 304.
    const int stride = (w * 3 + 3) & ~3;
    QImage rows(bits, w, h, stride, QImage::Format_BGR888);
    // This QImage constructor only refers to the decoder's buffer, so a deep copy is needed to
    // outlive picture.
    return rows.copy();
}

// A QRect built from two points includes both corners: left 10 and right 20 give a width of 11.
QRect ToQRect(const CCW_Rect& r) { return QRect(QPoint(r.left, r.top), QPoint(r.right, r.bottom)); }

}  // namespace

nvr_PanoramaControl::nvr_PanoramaControl(QColor background, QWidget* parent) : QWidget(parent), background_(background) {
    // A click must give the widget focus, or focusOutEvent would have no focus loss to report to
    // geometry_.
    setFocusPolicy(Qt::ClickFocus);
}

void nvr_PanoramaControl::SetPlacement(const QRect& placement) {
    placement_ = placement;
    setGeometry(placement);
    Fit();
}

void nvr_PanoramaControl::SetRanges(const PanoramaGeometry::Ranges& ranges) {
    geometry_.SetRanges(ranges);
    update();
}

void nvr_PanoramaControl::SetCurrentView(int32_t pan, int32_t tilt, int32_t zoom) {
    geometry_.SetCurrentView(pan, tilt, zoom);
    update();
}

void nvr_PanoramaControl::SetActive(bool active) {
    geometry_.SetActive(active);
    update();
}

void nvr_PanoramaControl::SetPicture(const std::vector<uint8_t>& jpeg, int32_t width, int32_t height, bool ranges) {
    // A failed decode leaves a null image just as empty bytes do: the background is painted and
    // the placement kept. The frame still depends on ranges_ alone.
    picture_ = Decode(jpeg);
    ranges_ = ranges;
    width_ = width, height_ = height;
    // Needed even though Fit follows: setting an unchanged geometry brings no repaint, so a new
    // picture of the same shape would not appear.
    update();
    Fit();
}

// The largest rectangle of the picture's aspect centred in the placement; a picture with a side
// of 0 leaves an empty control (which then takes no mouse input); none keeps the placement.
void nvr_PanoramaControl::Fit() {
    if (picture_.isNull()) {
        setGeometry(placement_);
        return;
    }
    // Right and bottom are one past the last pixel here. With left 10 and width 100 this gives
    // 110, where QRect::right() would give 109.
    const CCW_Rect place{placement_.left(), placement_.top(), placement_.left() + placement_.width(),
                         placement_.top() + placement_.height()};
    // The aspect comes from the size passed to SetPicture, not from the decoded image; paintEvent
    // stretches the image over the whole widget.
    const CCW_Rect r = PanoramaGeometry::Fit(place, width_, height_);
    setGeometry(r.left, r.top, r.width(), r.height());
}

void nvr_PanoramaControl::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    geometry_.SetClientSize(width(), height());
}

void nvr_PanoramaControl::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (!picture_.isNull())
        p.drawImage(rect(), picture_);
    else
        p.fillRect(rect(), background_);
    if (ranges_) {
        if (const auto frame = geometry_.FrameInPixels()) {
            // drawRect with a one-pixel pen reaches one pixel beyond the QRect's width and height,
            // so the clip area is one smaller: in a widget 100 wide the outline ends at pixel 99.
            const QRect r = ToQRect(*frame).intersected(rect().adjusted(0, 0, -1, -1));
            const QColor colour = geometry_.Active() ? kActiveFrame : kFrame;
            p.setPen(colour);
            // A frame wholly outside the widget leaves an empty intersection and no outline; the
            // centre mark is still tried.
            if (r.width() > 0) p.drawRect(r);
            const auto centre = geometry_.Centre();
            if (const auto c = geometry_.ToPixel(centre.first, centre.second)) {
                p.drawLine(c->first - 2, c->second, c->first + 3, c->second);
                p.drawLine(c->first, c->second - 2, c->first, c->second + 3);
            }
        }
    }
    if (const auto band = geometry_.RubberBand()) {
        const auto a = geometry_.ToPixel(band->left, band->top);
        const auto b = geometry_.ToPixel(band->right, band->bottom);
        // The band is dropped if either corner has no pixel position. normalized() swaps the edges
        // of a band whose second corner lies left of or above the first.
        if (a && b) {
            p.setPen(kFrame);
            p.drawRect(QRect(QPoint(a->first, a->second), QPoint(b->first, b->second)).normalized());
        }
    }
    p.setPen(Qt::black);
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

void nvr_PanoramaControl::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const QPoint at = event->position().toPoint();
    geometry_.Press(at.x(), at.y());
    update();
}

void nvr_PanoramaControl::mouseMoveEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    // Mouse tracking is not turned on here, so Qt's default applies and moves arrive only while a
    // button is held.
    geometry_.MoveTo(at.x(), at.y());
    update();
}

void nvr_PanoramaControl::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const QPoint at = event->position().toPoint();
    const auto notice = geometry_.Release(at.x(), at.y());
    update();
    // Called last, once geometry_ has finished the drag, so a receiver that calls back into this
    // control finds the new state.
    if (notice && notify_) notify_(*notice);
}

void nvr_PanoramaControl::mouseDoubleClickEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    // Qt sends the second press of a double click here instead of to mousePressEvent, and its
    // release still goes to mouseReleaseEvent.
    if (const auto notice = geometry_.DoubleClick(at.x(), at.y()); notice && notify_) notify_(*notice);
}

void nvr_PanoramaControl::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    geometry_.LoseFocus();
    update();
}
