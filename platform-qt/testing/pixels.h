// Pixels of a grabbed picture as three 0-255 components, and counts of a colour in an area, for
// tests that check regions and colours.
#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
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

// The pixels of `area` (clipped to the picture) that have exactly `colour`.
inline int CountColour(const QImage& image, QRect area, const QColor& colour) {
    area = area.intersected(image.rect());
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) n += image.pixelColor(x, y).rgb() == colour.rgb();
    return n;
}

inline std::ostream& operator<<(std::ostream& out, const Rgb& c) {
    return out << "RGB(" << c.r << "," << c.g << "," << c.b << ")";
}

}  // namespace platform::qt
