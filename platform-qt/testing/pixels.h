// A pixel of a grabbed picture as three 0-255 components, for tests that check regions and colours.
#pragma once

#include <QColor>
#include <QImage>
#include <ostream>

namespace platform::qt {

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};

inline Rgb At(const QImage& image, int x, int y) {
    const QColor c = image.pixelColor(x, y);
    return {c.red(), c.green(), c.blue()};
}

inline std::ostream& operator<<(std::ostream& out, const Rgb& c) {
    return out << "RGB(" << c.r << "," << c.g << "," << c.b << ")";
}

}  // namespace platform::qt
