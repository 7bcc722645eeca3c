// The camera page's rules (see cam_details_rules.h).
#include "nvr/viewer/config/servers/cam_details_rules.h"

#include "nvr/viewer/model/areas/area.h"
#include "nvr/viewer/model/config/config_system.h"

// Decides, from plain values and a caller's callback, which camera controls are usable, which
// location applies and where Tab moves. Nothing is stored between calls, so the caller passes the
// current state each time. Taking control and using it exclude each other: `startControl` needs
// `held` false, while `presets` and `exposure` need it true.
CFG_CamDetailsEnabling CFG_CamDetailsEnabled(bool connected, bool held, bool sonyDome, bool sony, bool axis) {
    CFG_CamDetailsEnabling e;
    e.startControl = connected && !held && !sonyDome && !axis;
    e.presets = connected && held;
    e.exposure = connected && held && !sony && !axis;
    e.update = connected;
    return e;
}

Location* CFG_CurrentLocation(const ConfigSystem& config, const Zone* zone, Location* chosen) {
    // A zone that no location holds is not an error; it falls through to `chosen`, and then to the
    // first location.
    if (zone != nullptr)
        if (Location* holder = config.FindLocationOfZone(zone)) return holder;
    if (chosen != nullptr) return chosen;
    return config.GetLocations().empty() ? nullptr : config.GetLocation(0);
}

// The order is name, location, add location, zone, add zone, update, start control, preset,
// exposure, storage server, drive. Steps up to add zone are fixed; later ones skip unusable
// controls. A button reached by Tab becomes the default itself, otherwise `closing` does.
CFG_TabStep CFG_CamDetailsTab(int32_t focus, bool connected, const std::function<bool(int32_t)>& enabled) {
    const int32_t closing = connected ? 1 : 0;
    // The first usable of `chain`, 0 when none is.
    auto first = [&](std::initializer_list<int32_t> chain) {
        for (int32_t id : chain)
            if (enabled(id)) return id;
        return 0;
    };
    // Shared by two cases, because add zone passes over an unusable update button. If just
    // exposure is usable and the page is connected, both give {1531, 1}.
    const auto afterUpdate = [&]() -> CFG_TabStep {
        if (enabled(kCFG_PageStartControl)) return {kCFG_PageStartControl, kCFG_PageStartControl};
        return {first({kCFG_PagePreset, kCFG_PageExposure, kCFG_PageStorageServer, kCFG_PageDrive}), closing};
    };
    switch (focus) {
        case kCFG_PageName:
            return {kCFG_PageLocation, closing};
        case kCFG_PageLocation:
            return {kCFG_PageAddLocation, kCFG_PageAddLocation};
        case kCFG_PageZone:
            return {kCFG_PageAddZone, kCFG_PageAddZone};
        case kCFG_PageAddLocation:
            return {kCFG_PageZone, closing};
        case kCFG_PageAddZone:
            if (enabled(kCFG_PageUpdate)) return {kCFG_PageUpdate, kCFG_PageUpdate};
            return afterUpdate();
        case kCFG_PageUpdate:
            return afterUpdate();
        case kCFG_PageStartControl:
            // This list and the shorter ones below are tails of one chain, so a control added to
            // the order belongs in each list that precedes it.
            return {first({kCFG_PagePreset, kCFG_PageExposure, kCFG_PageStorageServer, kCFG_PageDrive}),
                    closing};
        case kCFG_PagePreset:
            return {first({kCFG_PageExposure, kCFG_PageStorageServer, kCFG_PageDrive}), closing};
        case kCFG_PageExposure:
            return {first({kCFG_PageStorageServer, kCFG_PageDrive}), closing};
        case kCFG_PageStorageServer:
            return {first({kCFG_PageDrive}), closing};
        default:
            return {0, closing};
    }
}
