// The icon button's drawing.
#include "nvr/viewer/foundation/toolkit/qt/icon_button.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <algorithm>

#include "nvr/viewer/foundation/toolkit/qt/focus_rect.h"
#include "platform-qt/image_table.h"

// Draws a style bevel, then one of four icons, then the focus marks on top. SetIcons fixes the
// icon's size and place, while SetOn and SetPressedLook change only which icon the next paint
// picks.
CIconButton::CIconButton(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::StrongFocus);
}

bool CIconButton::SetIcons(uint32_t onId, uint32_t offId, uint32_t onPressedId, uint32_t offPressedId, int cx,
                           int cy) {
    on_pic_ = platform::qt::image(onId, cx, cy);
    // Only the first icon decides success; on failure the other icons, the size and the place stay
    // as they were.
    if (on_pic_.isNull()) return false;
    off_pic_ = platform::qt::image(offId, cx, cy);
    onPressed_ = platform::qt::image(onPressedId, cx, cy);
    offPressed_ = platform::qt::image(offPressedId, cx, cy);
    cx_ = cx;
    cy_ = cy;
    // Halving as the arithmetic shift does: toward minus infinity.
    x_ = (width() - cx) >> 1;
    // For a height of 20 and an icon of 23, -3 >> 1 gives -2, where / 2 would give -1.
    y_ = (height() - cy) >> 1;
    repaint();
    return true;
}

void CIconButton::SetOn(bool on) {
    on_ = on;
    update();
}

void CIconButton::SetPressedLook(bool pressed) {
    pressedLook_ = pressed;
    update();
}

void CIconButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const bool pushed = isDown() || pressedLook_;
    QStyleOptionButton option;
    option.initFrom(this);
    // The style must not draw its own focus mark, as this method draws one below.
    option.state &= ~QStyle::State_HasFocus;
    option.state |= pushed ? QStyle::State_Sunken : QStyle::State_Raised;
    style()->drawControl(QStyle::CE_PushButtonBevel, &option, &painter, this);

    const QPixmap& icon = on_ ? (pushed ? onPressed_ : on_pic_) : (pushed ? offPressed_ : off_pic_);
    if (!icon.isNull()) painter.drawPixmap(QRect(x_, y_, cx_, cy_), icon);

    if (hasFocus() && isEnabled()) {
        // A 40 x 10 button gets an inset of 2, a 24 x 24 one the limit of 3.
        const int inset = std::min(std::min(width(), height()) / 4, 3);
        NvrDrawFocusRect(painter, rect().adjusted(inset, inset, -inset, -inset), Qt::black);
        painter.setPen(Qt::black);
        painter.setBrush(Qt::NoBrush);
        // An outline reaches one pixel past the given width and height, hence the -1.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

void CIconButton::focusInEvent(QFocusEvent* event) {
    QAbstractButton::focusInEvent(event);
    repaint();
}
