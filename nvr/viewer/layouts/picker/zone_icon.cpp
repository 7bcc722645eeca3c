// The camera picker's zone group.
#include "nvr/viewer/layouts/picker/zone_icon.h"

#include "nvr/viewer/foundation/slate/dc.h"
#include "nvr/viewer/layouts/picker/camera_list_slate_core.h"
#include "nvr/viewer/layouts/picker/camera_thumbnail.h"
#include "nvr/viewer/model/areas/area.h"
#include "nvr/viewer/model/config/canvas_system.h"
#include "nvr/viewer/model/config/config_system.h"
#include "nvr/viewer/model/iopoints/camera.h"

// Lays out and paints one zone's group on the camera list. The constructor measures the caption,
// takes the group's width from it and the member count, and adds a thumbnail child for each member
// that resolves to a Camera. Draw paints the tab and the body, then leaves the thumbnails to
// IconGroup::Draw.
ZoneIcon::ZoneIcon(CameraListSlateCore* core, Location* location, Zone* zone, int32_t x, int32_t y)
    : IconGroup(core, SaRect{x, y, x + 20, y + 30}, nullptr), core_(core), location_(location), zone_(zone) {
    caption_ = core_->MeasureText(zone_ ? zone_->GetName() : std::u16string());
    const size_t entries = zone_ ? zone_->GetMembers().size() : 0;
    // The wider of tab and body wins: a caption of 200 with 2 entries gives max(220, 138) = 220.
    // The size is set before the early return, so a zone without a configuration still has its
    // full bounds.
    SetBounds(SaRect{x, y, x + ZoneWidth(caption_.cx, entries), y + kZoneHeight});
    ConfigSystem* config = theCanvasSystem ? theCanvasSystem->GetConfigSystem() : nullptr;
    if (zone_ == nullptr || config == nullptr) return;
    int32_t n = 0;
    for (const IoPointer& member : zone_->GetMembers()) {
        auto* camera = dynamic_cast<Camera*>(config->FindIoPoint(member));
        if (camera == nullptr) continue;
        // A thumbnail is 60 wide on a 65 step, which leaves a gap of 5: n = 1 gives 70 to 130.
        const SaRect r{5 + kZoneEntryWidth * n, 19, 65 + kZoneEntryWidth * n, kZoneHeight};
        AddChild(new CameraThumbnail(core, r, this, camera, location_, zone_), false, -1);
        ++n;
    }
}

int32_t ZoneIcon::GetBodyWidth() const {
    return ZoneBodyWidth(zone_ ? zone_->GetMembers().size() : 0);
}

void ZoneIcon::Draw(Dc& dc, const SaRect& clip, int32_t flag) {
    const SaRect r = GetBounds();
    dc.RoundRect(SaRect{r.left, r.top, r.left + caption_.cx + 20, r.top + 21}, SaSize{6, 6}, kZoneFill);
    // The body starts at 15 while the tab ends at 21, so the overlap joins the two into one shape.
    dc.RoundRect(SaRect{r.left, r.top + 15, r.left + GetBodyWidth(), r.bottom}, SaSize{4, 4}, kZoneFill);
    const SaFont oldFont = dc.SelectFont(core_->ListFont());
    const SaColor oldColour = dc.SetTextColor(kZoneCaptionColour);
    dc.DrawText(SaRect{r.left, r.top, r.left + caption_.cx + 20, r.top + 19}, zone_ ? zone_->GetName() : u"",
                SA_DT_CENTER | SA_DT_SINGLELINE | SA_DT_VCENTER | SA_DT_NOPREFIX);
    // Set before the children draw, so that thumbnail text does not inherit the zone caption's
    // colour.
    dc.SetTextColor(kThumbnailCaptionColour);
    IconGroup::Draw(dc, clip, flag);
    dc.SetTextColor(oldColour);
    dc.SelectFont(oldFont);
}
