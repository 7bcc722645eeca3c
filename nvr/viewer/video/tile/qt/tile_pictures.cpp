/*
 * Builds small pixmaps in memory and hands each to the image table under its number; no state is
 * kept here, so one registering call does all the work.
 */
#include "nvr/viewer/video/tile/qt/tile_pictures.h"

#include <QColor>
#include <QPainter>
#include <QPixmap>

#include "nvr/viewer/video/tile/io_point_icon.h"
#include "platform-qt/image_table.h"

namespace {

QPixmap Square(int side, QColor colour) {
    QPixmap p(side, side);
    // A new pixmap's pixels are uninitialised until filled.
    p.fill(colour);
    return p;
}

// Three grey diagonal strokes toward the bottom-right corner on a clear ground, 11 x 11: the
// frame draws it 11 points inside the selected tile's corner.
QPixmap Grip() {
    QPixmap p(11, 11);
    p.fill(Qt::transparent);
    QPainter painter(&p);
    painter.setPen(QColor(160, 160, 160));
    // k takes 2, 6 and 10: strokes run from (10,2) to (2,10) and (10,6) to (6,10), and the last is
    // the single corner pixel (10,10).
    for (int k = 2; k <= 10; k += 4) painter.drawLine(10, k, k, 10);
    return p;
}

}  // namespace

void RegisterTilePictures() {
    // Ids come in small and large pairs sharing one colour, so recolour both together.
    platform::qt::register_image(239, Square(11, QColor(0, 160, 255)));
    platform::qt::register_image(201, Square(16, QColor(0, 160, 255)));
    platform::qt::register_image(472, Square(9, QColor(255, 64, 64)));
    platform::qt::register_image(203, Square(12, QColor(255, 64, 64)));
    platform::qt::register_image(471, Square(11, QColor(0, 200, 0)));
    platform::qt::register_image(200, Square(16, QColor(0, 200, 0)));
    platform::qt::register_image(628, Square(11, QColor(200, 0, 200)));
    platform::qt::register_image(202, Square(16, QColor(200, 0, 200)));
    platform::qt::register_image(kTileGripPicture, Grip());
}
