// The configuration pages' icons (see config_pictures.h).
#include "nvr/viewer/config/controls/qt/config_pictures.h"

#include <QPainter>
#include <QPainterPath>

#include "platform-qt/image_table.h"

namespace {

constexpr uint32_t kImageListIds[] = {228, 229, 230, 231, 232, 233, 240, 234, 235, 236, 237,
                                      238, 241, 242, 629, 630, 777, 778, 874, 875, 874};

constexpr int kSide = 16;
const QColor kInk(40, 40, 40);
const QColor kGrey(150, 150, 150);  // the disabled looks

// A clear 16 x 16 picture and a painter on it.
struct Icon {
    QPixmap pixmap{kSide, kSide};
    QPainter painter;
    Icon() {
        pixmap.fill(Qt::transparent);
        painter.begin(&pixmap);
    }
    QPixmap Done() {
        painter.end();
        return pixmap;
    }
};

void Folder(QPainter& p, QColor face, bool open) {
    p.setPen(kInk);
    p.setBrush(face.darker(115));
    p.drawRect(1, 3, 6, 2);
    p.setBrush(face);
    if (open) {
        p.drawPolygon(QPolygon({QPoint(1, 5), QPoint(12, 5), QPoint(14, 13), QPoint(1, 13)}));
    } else {
        p.drawRect(1, 5, 13, 8);
    }
}

void Server(QPainter& p, QColor face) {
    p.setPen(kInk);
    p.setBrush(face);
    p.drawRect(4, 1, 8, 14);
    for (int y : {4, 7, 10}) p.drawLine(6, y, 10, y);
}

void Camera(QPainter& p, QColor body, int x = 1, int y = 4) {
    p.setPen(kInk);
    p.setBrush(body);
    p.drawRect(x, y, 10, 7);
    p.drawPolygon(
        QPolygon({QPoint(x + 10, y + 2), QPoint(x + 14, y), QPoint(x + 14, y + 7), QPoint(x + 10, y + 5)}));
}

// A green plus in the bottom-right corner.
void Plus(QPainter& p) {
    const QColor green(0, 150, 0);
    p.fillRect(9, 11, 7, 3, green);
    p.fillRect(11, 9, 3, 7, green);
}

void Cross(QPainter& p, QColor colour) {
    p.setPen(QPen(colour, 2));
    p.drawLine(3, 3, 12, 12);
    p.drawLine(12, 3, 3, 12);
}

QPixmap Draw(uint32_t id) {
    Icon icon;
    QPainter& p = icon.painter;
    switch (id) {
        case 228:  // all locations and zones: a globe
            p.setPen(kInk);
            p.setBrush(QColor(70, 140, 220));
            p.drawEllipse(1, 1, 13, 13);
            p.drawLine(1, 8, 14, 8);
            p.drawEllipse(5, 1, 5, 13);
            break;
        case 229:  // a location or zone
            Folder(p, QColor(240, 200, 80), false);
            break;
        case 230:  // the selected location or zone
            Folder(p, QColor(250, 220, 120), true);
            break;
        case 231:  // a storage server
            Server(p, QColor(190, 200, 220));
            break;
        case 630:  // a storage server, disabled
            Server(p, kGrey);
            break;
        case 242:  // add a storage server
            Server(p, QColor(190, 200, 220));
            Plus(p);
            break;
        case 232:  // a camera
            Camera(p, QColor(110, 110, 120));
            break;
        case 233:  // a camera server
        case 240:  // a camera server, disabled
            p.setPen(kInk);
            p.setBrush(id == 233 ? QColor(80, 120, 200) : kGrey);
            p.drawRect(1, 8, 14, 6);
            Camera(p, id == 233 ? QColor(110, 110, 120) : kGrey, 1, 1);
            break;
        case 629:  // add a camera server
            Camera(p, QColor(110, 110, 120), 0, 1);
            Plus(p);
            break;
        case 234:  // find: a magnifier
            p.setPen(QPen(kInk, 2));
            p.drawLine(9, 9, 14, 14);
            p.setPen(kInk);
            p.setBrush(QColor(200, 230, 250));
            p.drawEllipse(1, 1, 9, 9);
            break;
        case 235:  // remove
            Cross(p, QColor(210, 30, 30));
            break;
        case 236:  // remove, disabled
            Cross(p, kGrey);
            break;
        case 237:  // a camera of a camera server, more below
        case 238:  // its last camera
            p.setPen(kInk);
            p.drawLine(2, 0, 2, id == 237 ? 15 : 8);
            p.drawLine(2, 8, 5, 8);
            Camera(p, QColor(110, 110, 120), 5, 5);
            break;
        case 241:  // add a location or zone
            Folder(p, QColor(240, 200, 80), false);
            Plus(p);
            break;
        case 777:  // cameras by kind: each its own body colour
            Camera(p, QColor(60, 150, 90));
            break;
        case 778:
            Camera(p, QColor(200, 120, 40));
            break;
        case 874:
            Camera(p, QColor(150, 70, 170));
            break;
        case 875:
            Camera(p, QColor(40, 150, 170));
            break;
        default:
            break;
    }
    return icon.Done();
}

}  // namespace

std::span<const uint32_t> CFG_ImageListIds() {
    return kImageListIds;
}

void RegisterConfigPictures() {
    for (uint32_t id : {228u, 229u, 230u, 231u, 232u, 233u, 234u, 235u, 236u, 237u,
                        238u, 240u, 241u, 242u, 629u, 630u, 777u, 778u, 874u, 875u})
        platform::qt::register_image(id, Draw(id));
}

const std::vector<QPixmap>& CFG_GetImageList() {
    // Kept for the program's life: never destroyed after the application object.
    static const std::vector<QPixmap>* const list = [] {
        if (platform::qt::image(228).isNull()) RegisterConfigPictures();
        auto* images = new std::vector<QPixmap>;
        for (uint32_t id : kImageListIds) images->push_back(platform::qt::image(id, kSide, kSide));
        return images;
    }();
    return *list;
}
