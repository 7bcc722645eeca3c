// The stored items' pictures (see layout_pictures.h).
#include "nvr/viewer/layouts/qt/layout_pictures.h"

#include <QColor>
#include <QPainter>
#include <QPixmap>
#include <QPolygon>

#include "nvr/viewer/layouts/layout_slate_core.h"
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

}  // namespace

void RegisterLayoutPictures() {
    platform::qt::register_image(kLayoutItemPicture, LayoutPicture());
    platform::qt::register_image(kLayoutFolderPicture, FolderPicture());
    platform::qt::register_image(kLayoutSequencePicture, SequencePicture());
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
