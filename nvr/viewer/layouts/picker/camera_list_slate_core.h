// CameraListSlateCore: the camera picker's slate. It shows the zones of one location side by
// side (ZoneIcon, 8 pixels apart, starting at x 8), scrolls horizontally so that any zone, the
// last one too, can be brought to 8 pixels from the left edge, lets a thumbnail be dragged out
// to the layout, and starts no area selection. UI thread only.
//
// Drawn on RGB(120,120,120), whole icons at a time; the zones stand at y 2.
#pragma once

#include <cstdint>
#include <string>

#include "nvr/viewer/foundation/slate/dc.h"
#include "nvr/viewer/foundation/slate/slate_core.h"

class Location;
class Zone;
class ZoneIcon;

inline constexpr SaColor kCameraListBackground = SaRgb(120, 120, 120);
inline constexpr SaColor kCameraListText = SaRgb(200, 200, 200);
inline constexpr int32_t kCameraListMargin = 8;
inline constexpr int32_t kCameraListTop = 2;
inline constexpr int32_t kCameraListHeight = 100;

class CameraListSlateCore : public SaSlateCore {
  public:
    CameraListSlateCore();

    // Rebuilds the list for `location` (null: empty) and scrolls to the start.
    virtual void SetLocation(Location* location);
    virtual Location* GetLocation() const { return location_; }
    // Scrolls so that the zone's group starts 8 pixels from the left edge.
    virtual void ScrollToZone(const Zone* zone);
    // The list's font and text colour for the framework's drawing, and back.
    virtual void BeginTextDraw(Dc& dc);
    virtual void EndTextDraw(Dc& dc);

    // The framework's press; an area selection it would start is dropped, then the move runs.
    void OnLButtonDown(uint32_t flags, SaPoint device) override;
    // Wide enough that the last zone can reach the left edge; 100 less a scroll bar high.
    SaSize GetContentSize() override;
    void Draw(Dc& dc, uint32_t flags, const SaRect& clip) override;
    std::u16string GetTypeName() override { return u"CameraListSlate"; }

    // The zone's group on the list, or null.
    ZoneIcon* FindZoneIcon(const Zone* zone) const;
    // The list's font (8 points of string 385).
    SaFont ListFont() const;
    // A text's size in the list's font (through the window's dc; an estimate without one).
    SaSize MeasureText(const std::u16string& text);
    // The height the horizontal scroll bar takes (set by the window).
    void SetScrollBarHeight(int32_t height) { scroll_bar_height_ = height; }

  private:
    Location* location_ = nullptr;
    int32_t scroll_bar_height_ = 0;
    SaFont saved_font_;
    SaColor saved_colour_ = SA_BLACK;
};
