// The stored items' pictures (see layout_pictures.h).
#include "nvr/viewer/layouts/qt/layout_pictures.h"

#include <QColor>
#include <QPainter>
#include <QPixmap>
#include <QPolygon>
#include <QPolygonF>

#include "nvr/viewer/layouts/layout_slate_core.h"
#include "nvr/viewer/layouts/picker/camera_thumbnail.h"
#include "nvr/viewer/model/layouts/layout.h"
#include "nvr/viewer/model/layouts/layout_folder.h"
#include "nvr/viewer/model/layouts/layout_sequence.h"
#include "platform-qt/image_table.h"

namespace {

constexpr int kSide = kLayoutItemPictureSide;

QPixmap Clear() {
    QPixmap p(kSide, kSide);
    p.fill(Qt::transparent);
    return p;
}

// A small screen of four tiles: a dark frame, light panes, a cross between them.
void DrawScreen(QPainter& painter, const QRect& r, QColor frame, QColor panes) {
    painter.fillRect(r, frame);
    const QRect inner = r.adjusted(1, 1, -1, -1);
    painter.fillRect(inner, panes);
    painter.setPen(frame);
    const int mx = inner.left() + inner.width() / 2, my = inner.top() + inner.height() / 2;
    painter.drawLine(mx, inner.top(), mx, inner.bottom());
    painter.drawLine(inner.left(), my, inner.right(), my);
}

QPixmap LayoutPicture() {
    QPixmap p = Clear();
    QPainter painter(&p);
    DrawScreen(painter, QRect(1, 2, 14, 12), QColor(35, 65, 120), QColor(150, 200, 240));
    return p;
}

// A folder: the tab top left, the body below it, a darker outline.
QPixmap FolderPicture() {
    QPixmap p = Clear();
    QPainter painter(&p);
    const QColor outline(150, 105, 15), body(240, 200, 80), tab(225, 180, 60);
    painter.setPen(outline);
    painter.setBrush(tab);
    painter.drawRect(1, 2, 6, 3);
    painter.setBrush(body);
    painter.drawRect(1, 4, 13, 9);
    return p;
}

// A sequence: two screens, one behind the other, and a green arrow onward at the bottom right.
QPixmap SequencePicture() {
    QPixmap p = Clear();
    QPainter painter(&p);
    DrawScreen(painter, QRect(5, 0, 11, 9), QColor(35, 65, 120), QColor(120, 165, 210));
    DrawScreen(painter, QRect(0, 4, 11, 9), QColor(35, 65, 120), QColor(150, 200, 240));
    const QColor arrow(20, 150, 40);
    painter.setPen(arrow);
    painter.setBrush(arrow);
    painter.drawPolygon(QPolygon({QPoint(11, 10), QPoint(15, 13), QPoint(11, 15)}));
    return p;
}

// The camera picker's thumbnail of a camera whose picture is not known (60 x 45): a camera's
// outline on a dark ground, so the thumbnail reads as a camera to drag, not an empty box.
QPixmap ThumbnailPlaceholder() {
    QPixmap p(kThumbnailWidth, kThumbnailHeight);
    p.fill(QColor(55, 55, 55));
    QPainter painter(&p);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor ink(150, 150, 150);
    painter.setPen(QPen(ink, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(14, 14, 24, 17), 3, 3);
    painter.drawEllipse(QPointF(26, 22.5), 5, 5);
    painter.setBrush(ink);
    painter.drawPolygon(QPolygonF({QPointF(38, 18), QPointF(47, 13), QPointF(47, 32), QPointF(38, 27)}));
    return p;
}

}  // namespace

void RegisterLayoutPictures() {
    platform::qt::register_image(kLayoutItemPicture, LayoutPicture());
    platform::qt::register_image(kLayoutFolderPicture, FolderPicture());
    platform::qt::register_image(kLayoutSequencePicture, SequencePicture());
    platform::qt::register_image(kThumbnailPlaceholderPicture, ThumbnailPlaceholder());
}

QIcon LayoutItemIcon(const LayoutBase* item) {
    uint32_t picture = 0;
    if (dynamic_cast<const LayoutFolder*>(item) != nullptr) {
        picture = kLayoutFolderPicture;
    } else if (dynamic_cast<const LayoutSequence*>(item) != nullptr) {
        picture = kLayoutSequencePicture;
    } else if (dynamic_cast<const Layout*>(item) != nullptr) {
        picture = kLayoutItemPicture;
    } else {
        return QIcon();
    }
    const QPixmap pixmap = platform::qt::image(picture, kSide, kSide);
    return pixmap.isNull() ? QIcon() : QIcon(pixmap);
}
