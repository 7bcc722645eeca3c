// The font helper.
#include "nvr/viewer/foundation/toolkit/qt/nvr_font.h"

#include <QGuiApplication>
#include <QPaintDevice>
#include <QScreen>
#include <algorithm>

#include "platform-qt/fonts.h"
#include "platform-qt/qt_ui_services.h"
#include "platform/ui/ui_services.h"

// Makes a QFont whose pixel size comes from a size in points and a vertical DPI. The constructors
// with arguments and the resource variant, which first loads the face name, end in
// CreateFromPoints; a default-constructed font stays a plain QFont with IsCreated false until a
// Create call.
CNvrFont::CNvrFont() = default;

CNvrFont::CNvrFont(const QPaintDevice* dc, const QString& face, int points, int weight, bool italic) {
    CreateFromPoints(dc, face, points, weight, italic);
}

CNvrFont::CNvrFont(const QPaintDevice* dc, uint32_t faceId, int points, int weight, bool italic) {
    CreateFromResource(dc, faceId, points, weight, italic);
}

int CNvrFont::HeightFromPoints(int points, int dpiY) {
    // Multiplying first keeps the precision, and the division drops the fraction: 10 points at 96
    // DPI are 960 / 72 = 13, returned as -13.
    return -(points * dpiY / 72);
}

int CNvrFont::LogicalDpiY(const QPaintDevice* dc) {
    if (dc) return dc->logicalDpiY();
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? static_cast<int>(screen->logicalDotsPerInchY()) : 96;
}

// The size is kept at 1 pixel or more, since Qt rejects a pixel size of 0.
bool CNvrFont::CreateFromPoints(const QPaintDevice* dc, const QString& face, int points, int weight,
                                bool italic) {
    platform::qt::install_font_substitutions();
    QFont font(face);
    // A negative Windows height is the character height without the internal leading: Qt's pixel size.
    font.setPixelSize(std::max(1, -HeightFromPoints(points, LogicalDpiY(dc))));
    // A weight of 0 becomes 400 before the clamp, which would otherwise turn it into 1, the
    // thinnest.
    font.setWeight(QFont::Weight(std::clamp(weight == 0 ? 400 : weight, 1, 1000)));
    font.setItalic(italic);
    font.setStyleHint(QFont::SansSerif);
    QFont::operator=(font);
    created_ = true;
    return true;
}

bool CNvrFont::CreateFromResource(const QPaintDevice* dc, uint32_t faceId, int points, int weight,
                                  bool italic) {
    const QString face = platform::qt::to_qstring(platform::ui::ui_services().load_string(faceId));
    return CreateFromPoints(dc, face, points, weight, italic);
}
