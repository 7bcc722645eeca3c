/*
 * Paints the timeline's scroll controls in code and registers them in the image table under the
 * picture numbers of the scroll button table. RegisterEventPanelPictures walks that table; for
 * each button ReachOf turns the command into a glyph shape, and Face paints it with Head in
 * normal, pressed and disabled colours. As these are QPixmaps, the QGuiApplication must exist
 * before the call.
 */
#include "nvr/viewer/events/panel/qt/event_panel_pictures.h"

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "nvr/viewer/events/panel/event_panel_buttons.h"
#include "platform-qt/image_table.h"

namespace {

// How far a scroll button moves the view, as its glyph shows it: one arrow head for a tenth of
// the span, two for a day, two against a bar for a week.
enum class Reach { kTenth, kDay, kWeek };

Reach ReachOf(uint32_t command) {
    switch (command) {
        case kCmdScrollWeekBack:
        case kCmdScrollWeekForward:
            return Reach::kWeek;
        case kCmdScrollDayBack:
        case kCmdScrollDayForward:
            return Reach::kDay;
        default:
            // The two tenth commands land here, as would a new scroll command without a case of
            // its own.
            return Reach::kTenth;
    }
}

// An arrow head 5 wide and 9 high whose tip is at `tipX`, pointing right or left.
void Head(QPainter& p, double tipX, double midY, bool right) {
    const double back = right ? tipX - 5 : tipX + 5;
    QPainterPath path;
    path.moveTo(back, midY - 4.5);
    path.lineTo(tipX, midY);
    path.lineTo(back, midY + 4.5);
    path.closeSubpath();
    p.fillPath(path, p.brush());
}

QPixmap Face(int width, bool forward, Reach reach, QRgb ground, QRgb ink) {
    QPixmap picture(width, kScrollButtonHeight);
    picture.fill(QColor(ground));
    QPainter p(&picture);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(ink));
    const double mid = kScrollButtonHeight / 2.0;
    const int heads = reach == Reach::kTenth ? 1 : 2;
    const double glyph = heads * 5 + (reach == Reach::kWeek ? 2 : 0);
    // Centres the glyph. A week button 28 wide has a glyph of 12, so left is 8: forward tips fall
    // at 13 and 18 with the bar from 18 to 20; backward the bar runs from 8 to 10 with tips at 10
    // and 15.
    const double left = (width - glyph) / 2.0;
    if (forward) {
        for (int i = 0; i < heads; ++i) Head(p, left + 5 * (i + 1), mid, true);
        if (reach == Reach::kWeek) p.fillRect(QRectF(left + glyph - 2, mid - 4.5, 2, 9), QColor(ink));
    } else {
        double x = left;
        if (reach == Reach::kWeek) {
            p.fillRect(QRectF(left, mid - 4.5, 2, 9), QColor(ink));
            x += 2;
        }
        for (int i = 0; i < heads; ++i) Head(p, x + 5 * i, mid, false);
    }
    return picture;
}

}  // namespace

void RegisterEventPanelPictures() {
    for (const EventPanelScrollButton& b : EventPanelScrollButtons()) {
        // Separators share one picture with no pressed or disabled form, registered once after the
        // loop.
        if (b.command == 0) continue;
        const Reach reach = ReachOf(b.command);
        // Each button takes three consecutive numbers, such as 3006 to 3008 for a week back, so
        // table entries must stay at least three apart.
        platform::qt::register_image(b.bitmap,
                                     Face(b.width, b.forward, reach, kScrollFaceColour, kScrollGlyphColour));
        platform::qt::register_image(
            b.bitmap + 1, Face(b.width, b.forward, reach, kScrollFacePressedColour, kScrollGlyphColour));
        platform::qt::register_image(
            b.bitmap + 2, Face(b.width, b.forward, reach, kScrollFaceColour, kScrollGlyphDisabledColour));
    }
    QPixmap separator(1, kScrollButtonHeight);
    separator.fill(QColor(kScrollSeparatorColour));
    platform::qt::register_image(kScrollSeparatorPicture, separator);
}
