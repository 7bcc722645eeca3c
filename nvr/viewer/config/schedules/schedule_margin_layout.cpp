// The margin layout and the scroll steps (see schedule_margin_layout.h).
#include "nvr/viewer/config/schedules/schedule_margin_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "nvr/viewer/config/schedules/schedule_documents.h"
#include "nvr/viewer/model/areas/area.h"
#include "nvr/viewer/model/config/config_system.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/servers/camera_server.h"
#include "nvr/viewer/shell/master_server_list.h"

namespace {

// Keeps the zone's member order, which becomes the order of the rows. A member that resolves to
// nothing or is not a camera fails the cast and is skipped.
std::vector<const Camera*> ShownCameras(const ConfigSystem& config, const Zone& zone,
                                        const StorageServer* server) {
    std::vector<const Camera*> shown;
    // Must come before the comparison: a camera without a storage server also yields null and
    // would otherwise match a null server.
    if (!server) return shown;
    for (const IoPointer& member : zone.GetMembers()) {
        const auto* camera = dynamic_cast<const Camera*>(config.FindIoPoint(member));
        if (camera && CFG_StorageServerOf(*camera) == server) shown.push_back(camera);
    }
    return shown;
}

// The result is at least 1, so the divisions in CFG_ComputeScrollSteps never meet a zero divisor.
int32_t Step(int32_t n) {
    if (n <= 1) return 1;
    if (n >= 100) return 10;
    return int32_t(std::floor(std::sqrt(double(n))));
}

}  // namespace

int32_t MarginLayout::GetCameraRowTop(const Camera* camera) const {
    // The slate uses this null case to ask for its content height.
    if (camera == nullptr) return total;
    for (const auto& [c, top] : cameras)
        if (c == camera) return top;
    return -1;
}

void MarginLayout::GetCamerasInRange(int32_t y1, int32_t y2, std::vector<const Camera*>& out) const {
    const int32_t low = std::min(y1, y2);
    const int32_t high = std::max(y1, y2);
    // Both ends count: a row with top 52 reaches 80, so a range of 80 to 90 still takes it in.
    for (const auto& [c, top] : cameras)
        if (top <= high && top + kMarginCameraRowHeight >= low) out.push_back(c);
}

MarginLayout CFG_LayoutScheduleMargin(const ConfigSystem& config, const StorageServer* server,
                                      uint32_t language) {
    MarginLayout layout;
    int32_t y = 0;
    // Records the picture at the current y and then moves y past it, so a label or camera top for
    // the same row has to be stored before the call.
    auto put = [&](int32_t picture) {
        layout.rows.push_back({picture, y});
        y += kMarginRowHeights[size_t(picture)];
    };
    for (const Location* location : config.GetLocations()) {
        layout.labels.push_back({MarginLabel::kLocation, y, location->GetName(), nullptr});
        put(kLocationHeading);
        const auto& zones = location->GetZones();
        if (zones.size() == 0) put(kLocationPlaceholder);
        for (size_t z = 0; z < zones.size(); ++z) {
            const bool lastZone = z + 1 == zones.size();
            layout.labels.push_back({MarginLabel::kZone, y, zones[z]->GetName(), nullptr});
            put(kZoneHeading);
            const std::vector<const Camera*> shown = ShownCameras(config, *zones[z], server);
            for (size_t c = 0; c < shown.size(); ++c) {
                std::u16string name;
                (void)GetCameraDisplayName(language, *shown[c], name);
                layout.labels.push_back({MarginLabel::kCamera, y, name, shown[c]});
                layout.cameras.emplace_back(shown[c], y);
                // "Last" is judged among the shown cameras, not the zone's members. With the
                // strips a camera takes 28 + 4 = 32, the last of a zone 28 + 6 + 5 = 39, and the
                // last of the last zone 28 + 6 + 6 = 40.
                if (c + 1 < shown.size()) {
                    put(kCameraRow);
                    put(kCameraStrip);
                } else if (!lastZone) {
                    put(kZoneLastCameraRow);
                    put(kZoneLastCameraStrip);
                    put(kZoneClosingStrip);
                } else {
                    put(kLastZoneLastCameraRow);
                    put(kLastZoneLastCameraStrip);
                    put(kLastZoneClosingStrip);
                }
            }
            // Also reached when the zone has cameras but none records on this server.
            if (shown.empty()) {
                put(lastZone ? kEmptyLastZone : kEmptyZone);
                put(lastZone ? kLastZoneClosingStrip : kZoneClosingStrip);
            }
        }
        // Added after the last location too, so it is part of the total. One location with one
        // zone of two shown cameras has tops 52 and 84 and a total of 27 + 25 + 32 + 40 + 7 = 131.
        y += kMarginLocationGap;
    }
    layout.total = y;
    return layout;
}

CFG_ScrollSteps CFG_ComputeScrollSteps(int32_t totalX, int32_t totalY) {
    const int32_t nx = std::abs(totalX);
    const int32_t ny = std::abs(totalY);
    CFG_ScrollSteps s;
    s.pageX = nx / Step(nx);
    s.pageY = ny / Step(ny);
    s.lineX = s.pageX / Step(nx);
    s.lineY = s.pageY / Step(ny);
    return s;
}
