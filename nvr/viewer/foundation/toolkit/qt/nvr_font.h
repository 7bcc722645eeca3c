// CNvrFont: a font made from a face name and a size in points, as the
// Windows programs asked for one: the character height is
// -(points x the device's vertical logical DPI / 72) pixels (the screen's
// without a device), sans-serif, of the given weight (Windows numbers:
// 400 normal, 700 bold; 0 normal) and slant. Windows faces are substituted
// by the fonts installed here (platform-qt/fonts.h). UI thread only.
#pragma once

#include <QFont>
#include <QString>
#include <cstdint>

class QPaintDevice;

class CNvrFont : public QFont {
  public:
    CNvrFont();
    CNvrFont(const QPaintDevice* dc, const QString& face, int points, int weight = 400, bool italic = false);
    // The face name from the string resource `faceId`.
    CNvrFont(const QPaintDevice* dc, uint32_t faceId, int points, int weight = 400, bool italic = false);

    bool CreateFromPoints(const QPaintDevice* dc, const QString& face, int points, int weight = 400,
                          bool italic = false);
    bool CreateFromResource(const QPaintDevice* dc, uint32_t faceId, int points, int weight = 400,
                            bool italic = false);
    // Whether a Create has made the font.
    bool IsCreated() const { return created_; }

    // The Windows font height of `points` at `dpiY`: -(points * dpiY / 72).
    static int HeightFromPoints(int points, int dpiY);
    // The device's vertical logical DPI; the primary screen's without one (96 without a screen).
    static int LogicalDpiY(const QPaintDevice* dc);

  private:
    bool created_ = false;
};
