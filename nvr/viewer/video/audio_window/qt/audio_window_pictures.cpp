// The audio window's toggle pictures (see audio_window_pictures.h).
#include "nvr/viewer/video/audio_window/qt/audio_window_pictures.h"

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "platform-qt/image_table.h"

namespace {

// Paints the toggle pictures in code and registers them under the ids that the window's buttons
// use. RegisterAudioWindowPictures handles the receive set with the speaker and the send set with
// the microphone; for each, RegisterSet calls Picture once per combination of latched and
// available.
enum class Glyph { Speaker, Microphone };

// On: the glyph in green with its sound waves; off: the glyph in grey without them;
// unavailable: dimmed and struck through.
QPixmap Picture(Glyph glyph, bool on, bool available) {
    // Only the canvas follows this constant. The coordinates below are absolute, so a different
    // side would crop the glyph or leave it off centre rather than scale it.
    const int s = kAudioPictureSide;
    QPixmap picture(s, s);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    // Availability is tested first, so a latched but unavailable toggle is grey, not green.
    const QColor ink = !available ? QColor(150, 150, 150) : on ? QColor(20, 150, 40) : QColor(70, 70, 70);
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    if (glyph == Glyph::Speaker) {
        QPainterPath cone;
        cone.moveTo(5, 12);
        cone.lineTo(11, 12);
        cone.lineTo(18, 6);
        cone.lineTo(18, 26);
        cone.lineTo(11, 20);
        cone.lineTo(5, 20);
        cone.closeSubpath();
        p.drawPath(cone);
        // Waves need both flags, so with available false the on and off pictures come out
        // identical.
        if (on && available) {
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(ink, 2));
            // Qt measures arcs in sixteenths of a degree, counterclockwise from three o'clock:
            // from -50 degrees, a span of 100 ends at +50, a wave opening away from the cone.
            p.drawArc(QRectF(14, 10, 8, 12), -50 * 16, 100 * 16);
            p.drawArc(QRectF(13, 6, 14, 20), -50 * 16, 100 * 16);
        }
    } else {
        p.drawRoundedRect(QRectF(12, 4, 8, 15), 4, 4);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(ink, 2));
        // Starting at 180 degrees and spanning 180 gives the lower half of the ellipse, the cradle
        // under the capsule.
        p.drawArc(QRectF(8, 9, 16, 14), 180 * 16, 180 * 16);
        p.drawLine(QPointF(16, 23), QPointF(16, 27));
        p.drawLine(QPointF(11, 27.5), QPointF(21, 27.5));
        if (on && available) {
            p.drawArc(QRectF(2, 4, 8, 14), 110 * 16, 140 * 16);
            p.drawArc(QRectF(22, 4, 8, 14), -70 * 16, 140 * 16);
        }
    }
    // Drawn last so that the stroke lies over the finished glyph.
    if (!available) {
        p.setPen(QPen(QColor(190, 40, 40), 2.5));
        p.drawLine(QPointF(4, 28), QPointF(28, 4));
    }
    return picture;
}

void RegisterSet(const uint32_t (&ids)[4], Glyph glyph) {
    // The available pair (on, off), then the unavailable pair (on, off).
    platform::qt::register_image(ids[0], Picture(glyph, true, true));
    platform::qt::register_image(ids[1], Picture(glyph, false, true));
    platform::qt::register_image(ids[2], Picture(glyph, true, false));
    platform::qt::register_image(ids[3], Picture(glyph, false, false));
}

}  // namespace

void RegisterAudioWindowPictures() {
    RegisterSet(kAudioReceivePictures, Glyph::Speaker);
    RegisterSet(kAudioSendPictures, Glyph::Microphone);
}
