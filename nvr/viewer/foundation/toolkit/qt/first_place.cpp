// The first place of a floating window (see first_place.h).
#include "nvr/viewer/foundation/toolkit/qt/first_place.h"

#include <QRect>
#include <QScreen>
#include <QWidget>
#include <algorithm>

// Computes the place in the owner's coordinates, maps it to the screen and clamps it to the
// available area.
QPoint FirstFloatingPlace(const QWidget& owner, const QSize& size, bool middle) {
    constexpr int kInset = 10;
    const QPoint corner = owner.mapToGlobal(
        QPoint(owner.width() - size.width() - kInset, middle ? (owner.height() - size.height()) / 2 : kInset));
    QPoint at = corner;
    if (const QScreen* screen = owner.screen()) {
        const QRect room = screen->availableGeometry();
        // The inner max keeps clamp's bounds in order when the window is wider than the screen, so
        // its left edge stays visible.
        at.setX(std::clamp(at.x(), room.left(), std::max(room.left(), room.right() - size.width() + 1)));
        at.setY(std::clamp(at.y(), room.top(), std::max(room.top(), room.bottom() - size.height() + 1)));
    }
    return at;
}
