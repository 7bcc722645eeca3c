// Where a floating window of the main window opens while the operator has never placed it: the
// settings' default place (10, 10 on the screen) lies over the menu bar and the first tile, so
// such a window opens at the right edge of its owner's area instead, at its top or its middle.
// UI thread only.
#pragma once

#include <QPoint>
#include <QSize>

class QWidget;

// The settings' default place of the floating windows.
inline constexpr int kFloatingDefaultX = 10;
inline constexpr int kFloatingDefaultY = 10;

// True for the default place: the operator never moved the window.
inline bool IsDefaultFloatingPlace(int x, int y) {
    return x == kFloatingDefaultX && y == kFloatingDefaultY;
}

// The screen place of a window of `size` at the right edge of `owner`, 10 pixels in from its
// top-right corner (or at the middle of the edge), kept on the owner's screen.
QPoint FirstFloatingPlace(const QWidget& owner, const QSize& size, bool middle);
