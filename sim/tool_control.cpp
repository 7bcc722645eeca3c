// The maker's control commands the camera tools send without a session:
// CameraPosition (read, move and select, refused outside an applied view
// restriction or on a camera the tools may not steer) and GetPanoramaInfo
// from the camera's stored panorama; the view restriction as the camera
// applies it, the panorama store and the position controls.
#include <algorithm>
#include <ctime>

#include "sim/panorama.h"
#include "sim/server_internal.h"

namespace camsim {

// Answers position and panorama requests from the camera profiles, the settings and the stored
// panorama files, all read under mutex_. makerToolControl picks the operation; a position request
// is parsed first, then judged under the lock against control right, settings and view
// restriction, and only then written into the profile. Methods ending in Locked run with mutex_
// already held. The public controls at the end reach the same state without those refusals.
// lines_named stands apart: it copies the first matching line for each item, in the order of the
// items.
std::string lines_named(const std::string& body, const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) {
        const std::string key = item + "=";
        for (size_t pos = 0; pos < body.size();) {
            // The last line may lack its newline: find then gives npos, which is held to the
            // body's size, so pos becomes size + 1 and the loop ends.
            const size_t end = std::min(body.find('\n', pos), body.size());
            // The key includes the "=", so "pan" does not match a line "pan_left=..."; an item
            // without a line adds nothing.
            if (body.compare(pos, key.size(), key) == 0) {
                out += body.substr(pos, end - pos) + "\n";
                break;
            }
            pos = end + 1;
        }
    }
    return out;
}

CameraServer::ViewRestriction CameraServer::viewRestrictionLocked(int camera) const {
    ViewRestriction v;
    // Cameras count from 1 but setting elements from 0: camera 2 reads "db20-1".
    const std::string element = "-" + std::to_string(camera - 1);
    v.applied = settingValueLocked("db20" + element).value_or("0") == "1";
    if (!v.applied) return v;
    // Degree texts as written (an empty one sets no limit), in hundredths here.
    auto limit = [&](const char* code) {
        // An empty or malformed text gives no value, which is not the same as a limit of 0; "12.5"
        // gives 1250.
        return degree_hundredths(settingValueLocked(code + element).value_or(""));
    };
    v.up = limit("db21"), v.down = limit("db22"), v.left = limit("db23"), v.right = limit("db24");
    v.tele = limit("db25"), v.wide = limit("db26");
    return v;
}

// The caller must have checked the camera number, as it is used as an index here. The result is
// empty both when no file is stored and when its header cannot be read.
std::optional<std::string> CameraServer::panoramaInfoLocked(int camera) const {
    const std::shared_ptr<const Bytes>& file = panoramas_[camera - 1];
    if (!file) return std::nullopt;
    const std::optional<PanoramaHeader> h = panorama_header_of(*file);
    if (!h) return std::nullopt;
    const CameraProfile& c = profile_.cameras[size_t(camera - 1)];
    // The panorama tool's zone: minutes added to the local time give UTC.
    const int offset = profile_.utcOffsetMinutes;
    // Shifting the time first and splitting it with gmtime_r keeps the host's own zone out of the
    // result. An offset of 540 adds 32400 seconds here and is reported as time_zone -540.
    const time_t local = time_t(h->captureTime) + time_t(offset) * 60;
    tm t{};
    gmtime_r(&local, &t);
    const size_t size = file->size() + (c.panorama == PanoramaForm::WrongLength ? 1 : 0);
    return line("panorama_id", camera) + line("camera_id", h->cameraId) + line("pano_left", h->left) +
           line("pano_top", h->top) + line("pano_width", h->width) + line("pano_height", h->height) +
           line("image_width", h->imageWidth) + line("image_height", h->imageHeight) +
           line("image_quality", h->quality) + line("image_size", int64_t(size)) +
           line("date_and_time", rfc1123_date(h->captureTime, offset)) + line("year", t.tm_year + 1900) +
           line("month", t.tm_mon + 1) + line("day_of_week", t.tm_wday) + line("day", t.tm_mday) +
           line("hour", t.tm_hour) + line("minute", t.tm_min) + line("second", t.tm_sec) +
           line("time_zone", -offset);
}

// An empty result means the operation is neither of these two; otherwise the bool is what sending
// the reply returned.
std::optional<bool> CameraServer::makerToolControl(Exchange& ex, const std::string& op) {
    if (op == "CameraPosition") return cameraPosition(ex);
    if (op != "GetPanoramaInfo") return std::nullopt;
    int camera = 0;
    const std::string* v = ex.req.param("camera_id");
    std::unique_lock lock(mutex_);
    if (!v) camera = selectedCamera_;
    if (v && (!to_int(*v, camera) || camera < 1 || size_t(camera) > profile_.cameras.size())) {
        lock.unlock();
        return errorPage(ex, "Invalid Parameter (camera_id)");
    }
    Reply r;
    // A camera without a panorama answers with the error line and status 0.
    r.body = panoramaInfoLocked(camera).value_or(std::string(kErrorMarker) + "\nNo Panorama Image\n");
    lock.unlock();
    return send(ex, r);
}

bool CameraServer::cameraPosition(Exchange& ex) {
    const int cameras = int(profile_.cameras.size());
    // Every value is checked before anything changes.
    std::optional<int> camera, pan, tilt, zoom, focusValue;
    std::optional<bool> backlight;
    std::optional<std::string> focusMode;
    // Unknown keys are ignored. Of a repeated key the last value counts, though a bad earlier one
    // still refuses the request.
    for (const auto& [k, v] : ex.req.params) {
        int n = 0;
        bool ok = true;
        if (k == "camera_id") {
            ok = to_int(v, n) && n >= 1 && n <= cameras;
            camera = n;
        } else if (k == "pan" || k == "tilt" || k == "zoom" || k == "focus_value") {
            ok = to_int(v, n);  // hundredths ("-50", "0150")
            (k == "pan" ? pan : k == "tilt" ? tilt : k == "zoom" ? zoom : focusValue) = n;
        } else if (k == "back_light") {  // the tools' 0 or 2 (also 1, ON, OFF)
            ok = v == "0" || v == "1" || v == "2" || v == "ON" || v == "OFF";
            backlight = v != "0" && v != "OFF";
        } else if (k == "focus_mode") {
            ok = v == "auto" || v == "far_fix" || v == "manual";
            focusMode = v;
        }
        if (!ok) return errorPage(ex, "Invalid Parameter (" + k + ")");
    }
    // Tests whether a value was given, not what it is, so back_light=0 or pan=0 also counts as a
    // move.
    const bool moving = pan || tilt || zoom || backlight || focusMode || focusValue;
    Reply r;
    std::unique_lock lock(mutex_);
    // Must come before the settings are read: a session whose lease has run out loses its unsaved
    // writes, and its restriction must not judge this move.
    expireSettingLeaseLocked();
    const int target = camera.value_or(selectedCamera_);
    CameraProfile& c = profile_.cameras[size_t(target - 1)];
    advanceMoveLocked(target);
    // A value beyond the camera's ends is pulled in, not refused: pan 20000 with panRight 17500
    // becomes 17500. Axes not named keep their present value, and the checks below see the result.
    const int p = pan ? std::clamp(*pan, c.panLeft, c.panRight) : c.pan;
    const int t = tilt ? std::clamp(*tilt, c.tiltDown, c.tiltUp) : c.tilt;
    const int z = zoom ? std::clamp(*zoom, zoom_min(c), zoom_max(c)) : c.zoom;
    // The first reason that applies wins. A held control right gives 301 ahead of the others, even
    // when the request only names a camera.
    std::string refusal;
    if (moving || camera) {
        const std::string element = "-" + std::to_string(target - 1);
        const std::string control = settingValueLocked("db07" + element).value_or("");
        const ViewRestriction v = viewRestrictionLocked(target);
        // The target's view frame, as the tools draw it, must lie inside the restriction.
        const int hw = view_half_width(z), hh = view_half_height(z);
        // With up at 1000, tilt 0 and a half height of 1500, the top edge at 1500 passes the
        // limit; an edge exactly on a limit is allowed. A smaller zoom number is more telephoto,
        // so tele is the lower bound. Limits that are not set are skipped.
        const bool outside = v.applied && ((v.up && *v.up < t + hh) || (v.down && t - hh < *v.down) ||
                                           (v.left && p - hw < *v.left) || (v.right && *v.right < p + hw) ||
                                           (v.tele && z < *v.tele) || (v.wide && *v.wide < z));
        // A camera alone only selects it; a move must reach a camera the tools may steer.
        if (profile_.positionNeedsControl && !control_.empty())
            r.moonfieldStatus = 301;
        else if (moving && c.cameraType == "none")
            refusal = "No Camera";
        else if (moving && settingValueLocked("db00" + element) != "1")
            refusal = "Camera Disabled";
        else if (moving && control != "1" && control != "2")
            refusal = "Camera Uncontrollable";
        else if (moving && outside)
            refusal = "Out of View Restriction";
        if (!refusal.empty()) r.moonfieldStatus = 302;
        if (moving) {
            // Refused moves are logged too, with the clamped position they asked for and their
            // status; 0 marks an accepted one. Past 1000 records the oldest goes.
            positionLog_.push_back({target, p, t, z, r.moonfieldStatus.value_or(0)});
            if (positionLog_.size() > 1000) positionLog_.pop_front();
        }
    }
    if (r.moonfieldStatus == 301) {
        lock.unlock();
        return send(ex, r);
    }
    if (!refusal.empty()) {
        r.body = std::string(kErrorMarker) + "\n" + refusal + "\n";
        lock.unlock();
        return send(ex, r);
    }
    // Only reached once nothing was refused, so a refused request leaves the selection as it was.
    if (camera) selectCameraLocked(target);
    if (moving) {
        stopMoveLocked(target);  // an absolute position ends a continuous move
        c.pan = p, c.tilt = t, c.zoom = z;
        if (backlight) c.backlight = *backlight;
        if (focusMode) c.focusMode = *focusMode;
        if (focusValue) c.focusValue = *focusValue;
        queueNoticeAllLocked(positionNoticeLocked(target, 42));
    }
    // The position of the camera named, else of the selected one.
    const CameraProfile& shown = profile_.cameras[size_t(target - 1)];
    r.body = line("camera_id", profile_.positionCameraId > 0 ? profile_.positionCameraId : target) +
             line("pan_current_value", shown.pan) + line("tilt_current_value", shown.tilt) +
             line("zoom_current_value", shown.zoom) + line("back_light", on_off(shown.backlight)) +
             line("focus_mode", shown.focusMode) + line("focus_value", shown.focusValue);
    if (!profile_.positionNoFocusCurrent) r.body += line("focus_current_value", shown.focusValue);
    lock.unlock();
    return send(ex, r);
}

// ---- controls ----

void CameraServer::setPanorama(int camera, Bytes file) {
    std::lock_guard lock(mutex_);
    if (camera < 1 || size_t(camera) > profile_.cameras.size()) return;
    // An empty file removes the panorama, after which GetPanoramaInfo answers with its error line.
    panoramas_[camera - 1] = file.empty() ? nullptr : std::make_shared<const Bytes>(std::move(file));
}

// Returns a copy made under the lock, which a later setPanorama does not change; empty for an
// unknown camera or one without a panorama.
Bytes CameraServer::panorama(int camera) const {
    std::lock_guard lock(mutex_);
    if (camera < 1 || size_t(camera) > profile_.cameras.size() || !panoramas_[camera - 1]) return {};
    return *panoramas_[camera - 1];
}

// Applies no view restriction, control right or enabled check and writes no log record, but still
// clamps to the camera's ends and queues the position notice.
void CameraServer::setPosition(int camera, int pan, int tilt, int zoom) {
    std::lock_guard lock(mutex_);
    if (camera < 1 || size_t(camera) > profile_.cameras.size()) return;
    stopMoveLocked(camera);
    CameraProfile& c = profile_.cameras[size_t(camera - 1)];
    c.pan = std::clamp(pan, c.panLeft, c.panRight);
    c.tilt = std::clamp(tilt, c.tiltDown, c.tiltUp);
    c.zoom = std::clamp(zoom, zoom_min(c), zoom_max(c));
    queueNoticeAllLocked(positionNoticeLocked(camera, 42));
}

void CameraServer::selectCamera(int camera) {
    std::lock_guard lock(mutex_);
    if (camera >= 1 && size_t(camera) <= profile_.cameras.size()) selectCameraLocked(camera);
}

// A copy, oldest record first.
std::vector<PositionRecord> CameraServer::positionLog() const {
    std::lock_guard lock(mutex_);
    return {positionLog_.begin(), positionLog_.end()};
}

}  // namespace camsim
