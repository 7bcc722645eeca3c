// The camera picker's slate: zones of a location, scrolling, and the press that drags a camera.
#include "nvr/viewer/layouts/picker/camera_list_slate_core.h"

#include <algorithm>

#include "nvr/viewer/foundation/slate/dc.h"
#include "nvr/viewer/foundation/slate/window_services.h"
#include "nvr/viewer/layouts/picker/camera_thumbnail.h"
#include "nvr/viewer/layouts/picker/zone_icon.h"
#include "nvr/viewer/model/areas/area.h"
#include "nvr/viewer/shell/viewer_strings.h"

CameraListSlateCore::CameraListSlateCore() {
    SetBackgroundColor(kCameraListBackground);
    SetDrawWholeIcons(true);
    SetScrollingEnabled(true);
}

SaFont CameraListSlateCore::ListFont() const {
    SaFont font;
    font.face = CUI_Strings().get_wide(IDS_PICKER_FONT_FACE);
    font.pointSize = 8;
    font.weight = 400;
    return font;
}

SaSize CameraListSlateCore::MeasureText(const std::u16string& text) {
    if (WindowServices* services = Services())
        if (Dc* dc = services->GetDC()) {
            // The font is put back before returning, because the dc is also used by others.
            const SaFont old = dc->SelectFont(ListFont());
            const SaSize size = dc->GetTextExtent(text);
            dc->SelectFont(old);
            return size;
        }
    // The estimate is 6 pixels per UTF-16 unit and 13 high: a text of 10 units gives 60 x 13.
    return SaSize{int32_t(text.size()) * 6, 13};
}

void CameraListSlateCore::SetLocation(Location* location) {
    RemoveAllIcons();
    int32_t x = kCameraListMargin;
    if (location != nullptr)
        for (Zone* zone : location->GetZones()) {
            // Each group works out its own width on construction, and the next one starts 8 pixels
            // behind it: widths of 130 and 200 put the groups at 8 and 146, and a third at 354.
            auto* group = new ZoneIcon(this, location, zone, x, kCameraListTop);
            AddIcon(group, false);
            x += group->GetBounds().Width() + kCameraListMargin;
        }
    location_ = location;
    // The scroll range has to follow the new icons before the list is scrolled back to its start.
    UpdateScrollSizes();
    ScrollTo(SaPoint{0, 0});
    InvalidateAll();
}

ZoneIcon* CameraListSlateCore::FindZoneIcon(const Zone* zone) const {
    for (Icon* icon : Icons())
        if (auto* group = dynamic_cast<ZoneIcon*>(icon); group && group->GetZone() == zone) return group;
    return nullptr;
}

void CameraListSlateCore::ScrollToZone(const Zone* zone) {
    // A zone that is not on the list leaves the scroll position as it is.
    if (ZoneIcon* group = FindZoneIcon(zone))
        ScrollTo(SaPoint{group->GetBounds().left - kCameraListMargin, 0});
}

void CameraListSlateCore::BeginTextDraw(Dc& dc) {
    // The old font and colour are kept in members, one set only. Calls must come in pairs and not
    // nest, or a second Begin would overwrite the values to be restored.
    saved_font_ = dc.SelectFont(ListFont());
    saved_colour_ = dc.SetTextColor(kCameraListText);
}

void CameraListSlateCore::EndTextDraw(Dc& dc) {
    dc.SelectFont(saved_font_);
    dc.SetTextColor(saved_colour_);
}

void CameraListSlateCore::Draw(Dc& dc, uint32_t flags, const SaRect& clip) {
    BeginTextDraw(dc);
    SaSlateCore::Draw(dc, flags, clip);
    EndTextDraw(dc);
}

void CameraListSlateCore::OnLButtonDown(uint32_t flags, SaPoint device) {
    // The base class chooses the drag mode, so it can only be corrected after this call, and
    // before the move below, which then already sees SA_DRAG_CLICK.
    SaSlateCore::OnLButtonDown(flags, device);
    // No area selection in the list: a press on empty space does nothing.
    if (DragMode() == SA_DRAG_SHIFT_BAND || DragMode() == SA_DRAG_BAND) SetDragMode(SA_DRAG_CLICK);
    OnMouseMove(flags, device);
}

SaSize CameraListSlateCore::GetContentSize() {
    const SaSize content = SaSlateCore::GetContentSize();
    const SaRect client = Services() ? Services()->GetClientRect() : SaRect{};
    int32_t last = 0;
    if (!Icons().empty()) last = Icons()[Icons().size() - 1]->GetBounds().Width();
    // With icons ending at 600, a last zone 150 wide and a client width of 400, the second term
    // gives 600 + 400 - 150 - 8 = 842. The list then scrolls by up to 442, which puts the zone's
    // left edge, 450, at 8.
    int32_t width =
        std::max(content.cx + kCameraListMargin, content.cx + client.Width() - last - kCameraListMargin);
    // Keeps the content wider than the window even for a short or empty list.
    width = std::max(width, client.Width() + 20);
    return SaSize{width, kCameraListHeight - scroll_bar_height_};
}
