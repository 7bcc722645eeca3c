#include "nvr/viewer/video/control_window/qt/control_window_pictures.h"

#include <QFont>
#include <QPainter>
#include <QPixmap>
#include <QPolygon>
#include <QString>
#include <cmath>
#include <cstdint>

#include "platform-qt/image_table.h"

namespace {

enum class Look { Up, Down, Off };

// What a face is drawn on and with: the ground of the normal picture (the pressed and disabled
// ones have their own) and the ink of its sign or text.
struct Paint {
    QColor ground;
    QColor ink;
};

Paint PaintOf(Look look, QColor up_ground, QColor up_ink) {
    switch (look) {
        case Look::Down:
            return {kCcwButtonFacePressed, QColor(245, 245, 245)};
        case Look::Off:
            return {kCcwButtonFaceDisabled, QColor(118, 118, 118)};
        default:
            return {up_ground, up_ink};
    }
}

// A raised face (sunken when pressed) with a one-pixel bevel.
QPixmap Face(int w, int h, Look look, const Paint& paint) {
    QPixmap p(w, h);
    p.fill(paint.ground);
    QPainter painter(&p);
    const QColor light(235, 235, 235), dark(45, 45, 45);
    painter.setPen(look == Look::Down ? dark : light);
    painter.drawLine(0, 0, w - 1, 0);
    painter.drawLine(0, 0, 0, h - 1);
    painter.setPen(look == Look::Down ? light : dark);
    painter.drawLine(0, h - 1, w - 1, h - 1);
    painter.drawLine(w - 1, 0, w - 1, h - 1);
    return p;
}

// A pad face with a solid triangle pointing along (dx, dy).
QPixmap Arrow(int dx, int dy, Look look) {
    const Paint paint = PaintOf(look, kCcwButtonFace, QColor(25, 25, 25));
    QPixmap p = Face(30, 30, look, paint);
    QPainter painter(&p);
    const double len = std::hypot(double(dx), double(dy));
    const double ux = dx / len, uy = dy / len;  // along the arrow
    const double px = -uy, py = ux;             // across it
    const double cx = 14.5, cy = 14.5;
    auto at = [&](double along, double across) {
        return QPoint(int(std::lround(cx + along * ux + across * px)),
                      int(std::lround(cy + along * uy + across * py)));
    };
    const QPolygon triangle({at(9, 0), at(-5, 6), at(-5, -6)});
    painter.setPen(paint.ink);
    painter.setBrush(paint.ink);
    painter.drawPolygon(triangle);
    return p;
}

// Home: a small house in the pad's middle.
QPixmap Home(Look look) {
    const Paint paint = PaintOf(look, kCcwButtonFace, QColor(25, 25, 25));
    QPixmap p = Face(30, 30, look, paint);
    QPainter painter(&p);
    painter.setPen(paint.ink);
    painter.setBrush(paint.ink);
    painter.drawPolygon(QPolygon({QPoint(15, 7), QPoint(23, 14), QPoint(7, 14)}));
    painter.drawRect(10, 14, 10, 8);
    return p;
}

// Zoom: a bold plus (in) or minus (out); the digital range's zoom-in draws its plus in amber.
QPixmap Zoom(bool in, Look look, QColor up_ink = QColor(25, 25, 25)) {
    const Paint paint = PaintOf(look, kCcwButtonFace, up_ink);
    QPixmap p = Face(57, 23, look, paint);
    QPainter painter(&p);
    painter.fillRect(21, 10, 15, 3, paint.ink);
    if (in) painter.fillRect(27, 4, 3, 15, paint.ink);
    return p;
}

// A face with a centred caption.
QPixmap Caption(int w, int h, const QString& text, Look look, QColor up_ground = kCcwButtonFace,
                QColor up_ink = QColor(25, 25, 25), int pixel_size = 11) {
    const Paint paint = PaintOf(look, up_ground, up_ink);
    QPixmap p = Face(w, h, look, paint);
    QPainter painter(&p);
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(pixel_size);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(paint.ink);
    painter.drawText(QRect(2, 1, w - 4, h - 2), Qt::AlignCenter, text);
    return p;
}

QPixmap Line(int w, int h) {
    QPixmap p(w, h);
    p.fill(kCcwSeparator);
    return p;
}

// The digital zoom boundary marker, 15 x 100: yellow with amber side edges. The marker's
// control is one pixel high, so its top row is what shows across the slider.
QPixmap ZoomMarker() {
    QPixmap p(15, 100);
    p.fill(kCcwZoomMarker);
    QPainter painter(&p);
    painter.setPen(kCcwZoomMarkerEdge);
    painter.drawLine(0, 0, 0, 99);
    painter.drawLine(14, 0, 14, 99);
    return p;
}

struct PadPictures {
    uint32_t up, down, off;
    int dx, dy;
};
constexpr PadPictures kPadPictures[] = {
    {742, 743, 744, -1, -1}, {721, 722, 723, 0, -1}, {724, 725, 726, 1, -1}, {739, 740, 741, -1, 0},
    {727, 728, 729, 1, 0},   {736, 737, 738, -1, 1}, {733, 734, 735, 0, 1},  {730, 731, 732, 1, 1},
};

struct TabPictures {
    const char* text;
    uint32_t up, down, off;                          // released
    uint32_t pressed_up, pressed_down, pressed_off;  // its view shown
};
constexpr TabPictures kTabPictures[] = {
    {"EXPOSE V", 793, 794, 865, 792, 795, 868},
    {"WB V", 800, 797, 864, 798, 799, 867},
    {"SHADE V", 883, 884, 885, 887, 891, 890},
    {"F/S V", 762, 763, 863, 764, 765, 866},
};

struct CaptionPictures {
    const char* text;
    uint32_t up, down, off;
    int w, h, pixel_size;
};
constexpr CaptionPictures kCaptions[] = {
    {"Far", 756, 757, 758, 25, 23, 9},          {"Near", 759, 760, 761, 25, 23, 8},
    {"One Shot AF", 802, 801, 803, 90, 22, 11}, {"One Shot WB", 808, 804, 809, 90, 22, 11},
    {"Get Control", 751, 752, 753, 90, 21, 11},
};

}  // namespace

void RegisterControlWindowPictures() {
    using platform::qt::register_image;
    for (const PadPictures& pad : kPadPictures) {
        register_image(pad.up, Arrow(pad.dx, pad.dy, Look::Up));
        register_image(pad.down, Arrow(pad.dx, pad.dy, Look::Down));
        register_image(pad.off, Arrow(pad.dx, pad.dy, Look::Off));
    }
    register_image(3028, Home(Look::Up));
    register_image(3030, Home(Look::Down));
    register_image(3029, Home(Look::Off));
    register_image(745, Zoom(true, Look::Up));
    register_image(746, Zoom(true, Look::Down));
    register_image(747, Zoom(true, Look::Off));
    const QColor amber(230, 140, 0);
    register_image(872, Zoom(true, Look::Up, amber));
    register_image(871, Zoom(true, Look::Down, amber));
    register_image(873, Zoom(true, Look::Off, amber));
    register_image(748, Zoom(false, Look::Up));
    register_image(749, Zoom(false, Look::Down));
    register_image(750, Zoom(false, Look::Off));

    for (const CaptionPictures& c : kCaptions) {
        const QString text = QString::fromLatin1(c.text);
        register_image(c.up,
                       Caption(c.w, c.h, text, Look::Up, kCcwButtonFace, QColor(25, 25, 25), c.pixel_size));
        register_image(c.down,
                       Caption(c.w, c.h, text, Look::Down, kCcwButtonFace, QColor(25, 25, 25), c.pixel_size));
        register_image(c.off,
                       Caption(c.w, c.h, text, Look::Off, kCcwButtonFace, QColor(25, 25, 25), c.pixel_size));
    }
    // Get Control with the right held: green; 3031 is its face while a setting dialog holds
    // camera control (and disabled), a dimmer green.
    const QString get = QStringLiteral("Get Control");
    const QColor white(245, 245, 245);
    register_image(754, Caption(90, 21, get, Look::Up, kCcwHeldFace, white));
    register_image(755, Caption(90, 21, get, Look::Down, kCcwHeldFace, white));
    register_image(3031, Caption(90, 21, get, Look::Up, QColor(105, 135, 105), QColor(200, 215, 200)));

    for (const TabPictures& t : kTabPictures) {
        const QString text = QString::fromLatin1(t.text);
        register_image(t.up, Caption(93, 24, text, Look::Up));
        register_image(t.down, Caption(93, 24, text, Look::Down));
        register_image(t.off, Caption(93, 24, text, Look::Off));
        register_image(t.pressed_up, Caption(93, 24, text, Look::Up, kCcwTabFacePressed, white));
        register_image(t.pressed_down, Caption(93, 24, text, Look::Down));
        register_image(t.pressed_off, Caption(93, 24, text, Look::Off));
    }

    register_image(783, Line(1, 220));
    register_image(815, Line(300, 1));
    register_image(kCcwZoomMarkerPicture, ZoomMarker());
}
