// The dotted focus rectangle of the owner-drawn buttons: every other pixel
// of the rectangle's outline, starting at its top-left corner.
#pragma once

#include <QColor>
#include <QPainter>
#include <QRect>

inline void NvrDrawFocusRect(QPainter& painter, const QRect& r, const QColor& colour) {
    if (r.width() <= 0 || r.height() <= 0) return;
    painter.save();
    painter.setPen(colour);
    for (int x = r.left(); x <= r.right(); ++x) {
        if (((x - r.left()) & 1) == 0) {
            painter.drawPoint(x, r.top());
            painter.drawPoint(x, r.bottom());
        }
    }
    for (int y = r.top(); y <= r.bottom(); ++y) {
        if (((y - r.top()) & 1) == 0) {
            painter.drawPoint(r.left(), y);
            painter.drawPoint(r.right(), y);
        }
    }
    painter.restore();
}
