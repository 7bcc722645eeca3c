// The flat icon button's drawing.
#include "nvr/viewer/foundation/toolkit/qt/nvr_icon_button.h"

#include <QFontMetrics>
#include <QPainter>

#include "nvr/viewer/foundation/toolkit/qt/focus_rect.h"
#include "platform-qt/image_table.h"

// Draws a push button by hand, from colours of the widget's palette, and keeps the images it
// shows. A paint event takes a snapshot of the pressed, focused and disabled state and hands it to
// DrawButton, which runs the background, frame and content operations in turn. Because the state
// travels as an argument, the drawing operations can be called with a state other than the
// widget's own. The two free functions supply the one-pixel 3-D edges and the caption width the
// centring needs.
void NvrDraw3dRect(QPainter& painter, const QRect& r, const QColor& topLeft, const QColor& bottomRight) {
    const int x = r.x(), y = r.y(), cx = r.width(), cy = r.height();
    if (cx <= 0 || cy <= 0) return;
    // The top and left lines stop one pixel short, so the corners they share with the other two
    // lines go to bottomRight: in a 10 x 6 rectangle the top line covers columns 0 to 8 and the
    // right line takes column 9.
    painter.fillRect(x, y, cx - 1, 1, topLeft);
    painter.fillRect(x, y, 1, cy - 1, topLeft);
    painter.fillRect(x + cx - 1, y, 1, cy, bottomRight);
    painter.fillRect(x, y + cy - 1, cx, 1, bottomRight);
}

int NvrCaptionWidth(const QFontMetrics& metrics, const QString& caption) {
    QString shown;
    for (qsizetype i = 0; i < caption.size(); ++i) {
        // A '&' at the very end has nothing to prefix and is counted as a character.
        if (caption[i] == u'&' && i + 1 < caption.size()) ++i;  // "&x" shows x, "&&" shows &
        shown += caption[i];
    }
    return metrics.horizontalAdvance(shown);
}

nvr_IconButton::nvr_IconButton(QWidget* parent) : QPushButton(parent) {
    // No background of its own: what the drawing leaves shows the parent.
    setAutoFillBackground(false);
}

// The indices are not checked here; Image checks them at each drawing, so an index outside the
// list is harmless.
void nvr_IconButton::SetImageList(std::vector<QPixmap> images, int normalIndex, int disabledIndex) {
    images_ = std::move(images);
    normal_ = normalIndex;
    disabled_ = disabledIndex;
    update();
}

bool nvr_IconButton::SetImageStrip(uint32_t id, int cx, int normalIndex, int disabledIndex) {
    const QPixmap strip = platform::qt::image(id);
    // On failure the former images and indices stay in place.
    if (strip.isNull() || cx <= 0) return false;
    std::vector<QPixmap> images;
    // A remainder narrower than cx is dropped: a strip 50 pixels wide with cx 16 gives images at
    // 0, 16 and 32.
    for (int x = 0; x + cx <= strip.width(); x += cx) images.push_back(strip.copy(x, 0, cx, strip.height()));
    SetImageList(std::move(images), normalIndex, disabledIndex);
    return true;
}

nvr_IconButton::State nvr_IconButton::CurrentState() const {
    return State{isDown(), hasFocus(), !isEnabled()};
}

// A missing disabled image does not fall back to the normal one; the caption is then drawn alone.
// The pointer goes into images_ and is valid until the list is replaced.
const QPixmap* nvr_IconButton::Image(bool disabled) const {
    const int index = disabled ? disabled_ : normal_;
    if (index < 0 || index >= static_cast<int>(images_.size())) return nullptr;
    return &images_[static_cast<size_t>(index)];
}

void nvr_IconButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The item rectangle is in the button's own coordinates, the window rectangle in its parent's.
    // The base operations do not use the latter; it is there for overrides.
    DrawButton(painter, rect(), geometry(), CurrentState());
}

void nvr_IconButton::DrawButton(QPainter& painter, const QRect& item, const QRect& window, State state) {
    // The background fills the whole item, so it has to come before the frame and the content.
    DrawBackground(painter, item);
    DrawFrame(painter, item, state);
    DrawContent(painter, item, window, text(), state);
}

void nvr_IconButton::DrawBackground(QPainter& painter, const QRect& r) {
    painter.fillRect(r, palette().color(QPalette::Button));
}

void nvr_IconButton::DrawFrame(QPainter& painter, const QRect& r, State state) {
    const QPalette& p = palette();
    QRect outer = r;
    if (state.focused) {
        painter.save();
        painter.setPen(Qt::black);
        painter.setBrush(Qt::NoBrush);
        // A one-pixel pen draws the right and bottom edges one pixel beyond the rectangle's size,
        // so the rectangle is made one smaller to keep them inside the button.
        painter.drawRect(r.adjusted(0, 0, -1, -1));
        painter.restore();
        // The 3-D edges move in by one pixel so that they do not paint over the black frame.
        outer = r.adjusted(1, 1, -1, -1);
    }
    const QRect inner = outer.adjusted(1, 1, -1, -1);
    if (state.pressed) {
        NvrDraw3dRect(painter, outer, p.color(QPalette::Shadow), p.color(QPalette::Light));
        NvrDraw3dRect(painter, inner, p.color(QPalette::Dark), p.color(QPalette::Light));
    } else {
        NvrDraw3dRect(painter, outer, p.color(QPalette::Light), p.color(QPalette::Shadow));
        NvrDraw3dRect(painter, inner, p.color(QPalette::Midlight), p.color(QPalette::Dark));
    }
    if (state.focused) NvrDrawFocusRect(painter, r.adjusted(3, 3, -3, -3), Qt::black);
}

void nvr_IconButton::DrawContent(QPainter& painter, const QRect& item, const QRect&, const QString& caption,
                                 State state) {
    const QPalette& p = palette();
    painter.save();
    painter.setPen(state.disabled ? p.color(QPalette::Disabled, QPalette::ButtonText)
                                  : p.color(QPalette::ButtonText));
    painter.setBackgroundMode(Qt::TransparentMode);
    const int shift = state.pressed ? 1 : 0;
    const QPixmap* image = Image(state.disabled);
    if (image) {
        // Measured with the painter's own font, the one the caption is drawn in.
        const QFontMetrics metrics(painter.font());
        const int textWidth = caption.isEmpty() ? 0 : NvrCaptionWidth(metrics, caption);
        // In an item 100 wide, a 16-pixel image and a 40-pixel caption leave (100 - 40 - 16 - 3) /
        // 2 = 20, so the image starts at 20 and the caption at 20 + 16 + 3 = 39.
        const int x =
            item.left() + (item.width() - textWidth - image->width() - NVR_ICON_BUTTON_GAP) / 2 + shift;
        const int y = item.top() + (item.height() - image->height()) / 2 + shift;
        painter.drawPixmap(x, y, *image);
        if (!caption.isEmpty()) {
            const QRect text(x + image->width() + NVR_ICON_BUTTON_GAP, item.top() + shift, textWidth + 1,
                             item.height());
            // TextShowMnemonic takes out the '&' and underlines the next letter, which is why the
            // width was measured without the prefixes.
            painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic, caption);
        }
    } else {
        painter.drawText(item.translated(shift, shift), Qt::AlignCenter | Qt::TextShowMnemonic, caption);
    }
    painter.restore();
}

void nvr_IconButton::enterEvent(QEnterEvent* event) {
    QPushButton::enterEvent(event);
    // The base drawing does not read hover_; the repaint serves derived buttons that ask
    // IsHovered.
    if (!hover_) {
        hover_ = true;
        update();
    }
}

void nvr_IconButton::leaveEvent(QEvent* event) {
    QPushButton::leaveEvent(event);
    hover_ = false;
    update();
}
