// The motion level bar (see prgrs_detect_area.h).
#include "nvr/viewer/config/controls/qt/prgrs_detect_area.h"

#include <QPainter>
#include <algorithm>

// Draws a level as a coloured bar with a one-pixel threshold column, keeping range and position
// here and leaving the crossing, hold time and colour choice to level_. SetRange and SetPos only
// schedule a paint, while SetThreshold and SetHoldTime paint before they return. Each paint hands
// the current range, position and width to level_ and draws the picture that comes back.
CFG_PrgrsDetectArea::CFG_PrgrsDetectArea(QWidget* parent, const platform::clock::Clock& clock)
    : QWidget(parent), level_(clock) {
    setAutoFillBackground(true);
}

void CFG_PrgrsDetectArea::SetRange(int32_t lower, int32_t upper) {
    lower_ = lower;
    upper_ = upper;
    // The ends may come in either order; std::clamp needs the lower bound first, hence min and
    // max.
    position_ = std::clamp(position_, std::min(lower, upper), std::max(lower, upper));
    update();
}

int32_t CFG_PrgrsDetectArea::SetPos(int32_t position) {
    const int32_t previous = position_;
    position_ = std::clamp(position, std::min(lower_, upper_), std::max(lower_, upper_));
    // update() lets Qt merge several quick position changes into one paint.
    update();
    return previous;
}

int32_t CFG_PrgrsDetectArea::SetThreshold(int32_t threshold) {
    const int32_t previous = level_.SetThreshold(threshold, lower_, upper_);
    repaint();
    return previous;
}

float CFG_PrgrsDetectArea::SetHoldTime(float seconds) {
    const float previous = level_.SetHoldTime(seconds);
    repaint();
    return previous;
}

void CFG_PrgrsDetectArea::paintEvent(QPaintEvent*) {
    const CFG_LevelBarPicture picture = level_.Paint(lower_, upper_, position_, width());
    if (!picture.drawn || width() <= 0) return;
    QPainter painter(this);
    if (picture.barWidth > 0) {
        static const QColor colours[] = {QColor(0, 255, 0), QColor(255, 255, 0), QColor(255, 0, 0)};
        painter.fillRect(0, 0, picture.barWidth, height(), colours[static_cast<int>(picture.colour)]);
    }
    // Drawn after the bar, so that the threshold stays visible where the bar covers it.
    painter.fillRect(picture.markerX, 0, 1, height(), Qt::black);
}
