// The flat icon button's frame (see flat_icon_button.h).
#include "nvr/viewer/config/controls/qt/flat_icon_button.h"

#include <QPainter>

#include "nvr/viewer/foundation/toolkit/qt/focus_rect.h"

// Paints the button in layers: background, then frame, then content, so the content lies on top.
// The background step is empty, which leaves whatever is behind the button showing. A button
// without text skips the content step altogether.
void CFG_FlatIconButton::DrawButton(QPainter& painter, const QRect& item, const QRect& window, State state) {
    DrawBackground(painter, item);
    DrawFrame(painter, item, state);
    // The content goes 2 pixels inside the frame; nvr_IconButton moves it by (1, 1) while pressed.
    if (!text().isEmpty()) DrawContent(painter, item.adjusted(2, 2, -2, -2), window, text(), state);
}

void CFG_FlatIconButton::DrawBackground(QPainter&, const QRect&) {}

void CFG_FlatIconButton::DrawFrame(QPainter& painter, const QRect& r, State state) {
    const QColor shadow = palette().color(QPalette::Dark), highlight = palette().color(QPalette::Light);
    // One state wins: pressed, then hovered, then focused, so the focus rectangle shows only on a
    // button neither pressed nor hovered.
    if (state.pressed) {
        NvrDraw3dRect(painter, r, shadow, highlight);
    } else if (IsHovered()) {
        NvrDraw3dRect(painter, r, highlight, shadow);
    } else if (state.focused) {
        NvrDrawFocusRect(painter, r.adjusted(3, 3, -3, -3), palette().color(QPalette::ButtonText));
    }
}
