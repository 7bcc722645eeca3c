// ZoneIcon: one zone of the camera picker's location, a rounded group with the zone's name on a
// tab and one CameraThumbnail per camera of the zone. Its width fits the name and every entry of
// the zone (65 pixels each); entries that are not cameras leave their place empty. UI thread only.
//
// The tab and body are RGB(40,40,40); the width is max(caption + 20, entries x 65 + 8), the height
// 81; the thumbnail of entry n stands at (5 + 65 n, 19).
#pragma once

#include <cstdint>
#include <string>

#include "nvr/viewer/foundation/slate/icon.h"

class CameraListSlateCore;
class Location;
class Zone;

inline constexpr int32_t kZoneEntryWidth = 65;
inline constexpr int32_t kZoneHeight = 81;
inline constexpr SaColor kZoneFill = SaRgb(40, 40, 40);
inline constexpr SaColor kZoneCaptionColour = SaRgb(200, 200, 200);
inline constexpr SaColor kThumbnailCaptionColour = SaRgb(150, 150, 150);

// The body's width for a number of entries: 65 each plus 8.
inline constexpr int32_t ZoneBodyWidth(size_t entries) {
    return int32_t(entries) * kZoneEntryWidth + 8;
}
// The group's width: the larger of the caption's width + 20 and the body's.
inline constexpr int32_t ZoneWidth(int32_t captionWidth, size_t entries) {
    return captionWidth + 20 > ZoneBodyWidth(entries) ? captionWidth + 20 : ZoneBodyWidth(entries);
}

class ZoneIcon : public IconGroup {
  public:
    // At (x, y) on the camera list; the name is measured in the list's font.
    ZoneIcon(CameraListSlateCore* core, Location* location, Zone* zone, int32_t x, int32_t y);

    std::u16string GetTypeName() override { return u"ZoneIcon"; }
    void Draw(Dc& dc, const SaRect& clip, int32_t flag) override;

    Zone* GetZone() const { return zone_; }
    Location* GetLocation() const { return location_; }
    SaSize GetCaptionSize() const { return caption_; }
    int32_t GetBodyWidth() const;

  private:
    CameraListSlateCore* core_;
    Location* location_;
    Zone* zone_;
    SaSize caption_;
};
