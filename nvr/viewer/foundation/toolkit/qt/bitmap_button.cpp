// The bitmap button's pictures.
#include "nvr/viewer/foundation/toolkit/qt/bitmap_button.h"

#include <QPainter>

#include "platform-qt/image_table.h"

// Draws one of four stored pictures, unscaled from the top-left corner, chosen by the button's
// state at each paint. LoadBitmaps turns ids into pictures and passes them to SetBitmaps, which
// stores them and schedules the repaint.
NvrBitmapButton::NvrBitmapButton(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::StrongFocus);
}

bool NvrBitmapButton::LoadBitmaps(uint32_t up, uint32_t down, uint32_t focus, uint32_t disabled) {
    const auto load = [](uint32_t id) { return id ? platform::qt::image(id) : QPixmap(); };
    SetBitmaps(load(up), load(down), load(focus), load(disabled));
    return !up_.isNull();
}

void NvrBitmapButton::SetBitmaps(const QPixmap& up, const QPixmap& down, const QPixmap& focus,
                                 const QPixmap& disabled) {
    up_ = up;
    down_ = down;
    focus_ = focus;
    disabled_ = disabled;
    update();
}

void NvrBitmapButton::SizeToContent() {
    if (!up_.isNull()) resize(up_.size());
}

QSize NvrBitmapButton::sizeHint() const {
    return up_.isNull() ? QSize(23, 23) : up_.size();
}

void NvrBitmapButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QPixmap* picture = &up_;
    // The first state that both applies and has a picture wins, so a pressed button with the focus
    // but no down picture shows the focus one.
    if (!isEnabled() && !disabled_.isNull()) {
        picture = &disabled_;
    } else if (isDown() && !down_.isNull()) {
        picture = &down_;
    } else if (hasFocus() && !focus_.isNull()) {
        picture = &focus_;
    }
    // Reached only when the choice stayed with an up picture that is null.
    if (picture->isNull()) {
        painter.fillRect(rect(), palette().color(QPalette::Button));
        return;
    }
    painter.drawPixmap(0, 0, *picture);
}
