// The maker's servers as the viewer speaks to them: camera lists and presets
// in UTF-16BE (older forms) or UTF-8 (KX-R6), the full camera information,
// extended information, camera selection, panoramas, regulated stills,
// continuous moves, PTZ speeds and the infrared light without a session.
#include <algorithm>
#include <charconv>
#include <chrono>

#include "sim/server_internal.h"
#include "sim/text.h"
#include "sim/world.h"

namespace camsim {

namespace {

// White balance as each form names it: the older form swaps the two
// fluorescent names' numbers, so a camera keeps the name it was given and
// each family reports it in its own vocabulary.
std::string white_balance_name(const std::string& stored) {
    // Replies use the underscore spelling while the profile stores the joined one; wb_name in
    // operateExViewerLocked maps the other way. Names outside these two pass through unchanged.
    if (stored == "oneshot") return "one_shot";
    if (stored == "highspeedadjust") return "highspeed_adjust";
    return stored;
}

// Continuous-move directions: pan and tilt steps of "pan_tilt=<name>".
struct Direction {
    // Matched exactly against the value of "pan_tilt", and returned by moveState as the name of a
    // running move.
    const char* name;
    // Signs, not distances: -1 is left or down, 1 is right or up, 0 leaves the axis still.
    // applyMove multiplies them by the units covered.
    int pan, tilt;
};
// Searched in both directions: by name when a request starts a move, by the pair of steps in
// moveState. The nine rows cover each combination of -1, 0 and 1 once, so either search has one
// match.
constexpr Direction kDirections[] = {
    {"stop", 0, 0},      {"up_left", -1, 1},  {"up", 0, 1},     {"up_right", 1, 1},  {"right", 1, 0},
    {"down_right", 1, -1}, {"down", 0, -1},   {"down_left", -1, -1}, {"left", -1, 0},
};
// One unit per millisecond, so a move of 250 ms covers 250 units.
constexpr int kPanTiltPerSecond = 1000;  // units a continuous move covers per second
// One unit per 10 ms, so the same 250 ms give 25 units of zoom.
constexpr int kZoomPerSecond = 100;

// Widths the viewer names with "v=" and the sizes behind them.
std::optional<ImageSize> size_for_width(int width, bool pal) {
    // The two tables are paired by index, smallest first. A width from either one picks the row
    // and `pal` picks the table: 320 on a PAL camera gives 384x288, and 384 on an NTSC one gives
    // 320x240. Rows must stay aligned when sizes are added.
    static const ImageSize kNtsc[] = {{160, 120}, {320, 240}, {640, 480}};
    static const ImageSize kPal[] = {{192, 144}, {384, 288}, {768, 576}};
    for (int i = 0; i < 3; ++i)
        if (width == kNtsc[i].width || width == kPal[i].width) return pal ? kPal[i] : kNtsc[i];
    // A width found in neither table is not rounded to a neighbour.
    return std::nullopt;
}

}  // namespace

// Text that is no number and a number that is no known width both come back empty, so the caller
// cannot tell the two apart.
std::optional<ImageSize> CameraServer::viewerSize(const std::string& width) const {
    int w = 0;
    if (!to_int(width, w)) return std::nullopt;
    return size_for_width(w, profile_.pal);
}

// ---- camera state ----

void CameraServer::selectCameraLocked(int camera) {
    // Choosing the camera already selected queues no switch.
    if (camera == selectedCamera_) return;
    // Kept before the field is overwritten, because the queued switch needs both the old and the
    // new camera.
    const int previous = selectedCamera_;
    selectedCamera_ = camera;
    queueCameraSwitchLocked(previous, camera);
}

// Where a move has brought a camera by `now`: at least one step once it
// runs, so that a move stopped at once still moves; each axis stops at its end.
void CameraServer::applyMove(const Move& m, CameraProfile& c, std::chrono::steady_clock::time_point now) {
    // The position is worked out from the start point and the whole time elapsed, not added up
    // call by call, so calling this often or rarely gives the same place and no rounding builds
    // up.
    const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - m.since).count();
    // The lower bound gives the first step and the upper one keeps the cast to int in range. After
    // 1500 ms this is 1500; after 0 ms it is 1.
    const int pt = int(std::clamp<int64_t>(ms * kPanTiltPerSecond / 1000, 1, 1000000));
    // Whole units only: 5 ms would give 0 and is raised to 1, and 250 ms give 25.
    const int z = int(std::clamp<int64_t>(ms * kZoomPerSecond / 1000, 1, 1000000));
    // An axis without a step is not written at all. std::clamp needs its lower bound first, so
    // panLeft must not exceed panRight, nor tiltDown tiltUp.
    if (m.pan) c.pan = std::clamp(m.fromPan + m.pan * pt, c.panLeft, c.panRight);
    if (m.tilt) c.tilt = std::clamp(m.fromTilt + m.tilt * pt, c.tiltDown, c.tiltUp);
    // The tele end may be the larger or the smaller number, so the bounds are sorted before
    // clamping.
    if (m.zoom)
        c.zoom = std::clamp(m.fromZoom + m.zoom * z, std::min(c.zoomTele, c.zoomWide),
                            std::max(c.zoomTele, c.zoomWide));
}

// Cameras are numbered from 1, while moves_ and the profile's cameras are indexed from 0. An
// active move stays active after reaching its end; only stopMoveLocked or a new move clears it.
void CameraServer::advanceMoveLocked(int camera) {
    const Move& m = moves_[size_t(camera - 1)];
    if (m.active()) applyMove(m, profile_.cameras[size_t(camera - 1)], std::chrono::steady_clock::now());
}

// The position is brought up to date before the move is cleared; in the other order the way
// covered since the last update would be lost.
void CameraServer::stopMoveLocked(int camera) {
    advanceMoveLocked(camera);
    moves_[size_t(camera - 1)] = Move{};
}

// An empty axis keeps the step it has, and 0 stops that axis alone. With a pan to the right
// running, a call that gives only zoom 1 leaves the camera panning and zooming together.
void CameraServer::setMoveLocked(int camera, std::optional<int> pan, std::optional<int> tilt,
                                 std::optional<int> zoom) {
    // Copied first, since stopMoveLocked resets the slot and the steps of the axes not named in
    // this call would be gone.
    Move m = moves_[size_t(camera - 1)];
    stopMoveLocked(camera);  // the new move starts where the old one has got to
    if (pan) m.pan = *pan;
    if (tilt) m.tilt = *tilt;
    if (zoom) m.zoom = *zoom;
    // No axis is left running. The slot was already cleared above, so only the notice remains to
    // be queued, and it is queued even if the camera was standing still.
    if (!m.active()) {
        queueNoticeAllLocked(positionNoticeLocked(camera, 42));  // the stop
        return;
    }
    // Read after the stop above, so these are the coordinates the old move reached.
    const CameraProfile& c = profile_.cameras[size_t(camera - 1)];
    // The shown values start equal to the start point, so pushMovesLocked can tell whether the
    // camera has got anywhere since the last notice.
    m.fromPan = m.shownPan = c.pan, m.fromTilt = m.shownTilt = c.tilt, m.fromZoom = m.shownZoom = c.zoom;
    // Elapsed time counts from here for all axes, including those carried over from the old move;
    // this fits because their start points were renewed too.
    m.since = m.pushed = std::chrono::steady_clock::now();
    moves_[size_t(camera - 1)] = m;
    queueNoticeAllLocked(positionNoticeLocked(camera, 41));  // moving
}

// Queues progress notices for the running moves, at most one per camera in each kMovePushMs. It
// has to be called repeatedly, as nothing in it waits or schedules the next round.
void CameraServer::pushMovesLocked() {
    const auto now = std::chrono::steady_clock::now();
    for (size_t i = 0; i < profile_.cameras.size(); ++i) {
        Move& m = moves_[i];
        if (!m.active() || now - m.pushed < std::chrono::milliseconds(kMovePushMs)) continue;
        // Set before the check for progress, so a camera resting at its end is also looked at only
        // once per interval.
        m.pushed = now;
        const int camera = int(i + 1);
        advanceMoveLocked(camera);
        const CameraProfile& c = profile_.cameras[i];
        // One axis still travelling is enough for a notice; silence needs all three unchanged.
        if (c.pan == m.shownPan && c.tilt == m.shownTilt && c.zoom == m.shownZoom) continue;  // at its end
        m.shownPan = c.pan, m.shownTilt = c.tilt, m.shownZoom = c.zoom;
        queueNoticeAllLocked(positionNoticeLocked(camera, 41));
    }
}

// Takes mutex_ itself, unlike the methods ending in Locked, which count on the caller holding it.
// An unknown camera gives an empty string, which differs from the "stop" of an idle one.
std::string CameraServer::moveState(int camera) const {
    std::lock_guard lock(mutex_);
    if (camera < 1 || size_t(camera) > profile_.cameras.size()) return {};
    const Move& m = moves_[size_t(camera - 1)];
    // Zoom is reported ahead of pan and tilt, so a camera that zooms while panning answers "tele"
    // or "wide" and the pan goes unseen.
    if (m.zoom) return m.zoom > 0 ? "tele" : "wide";
    for (const auto& d : kDirections)
        if (d.pan == m.pan && d.tilt == m.tilt) return d.name;
    return "stop";
}

int CameraServer::selectedCamera() const {
    std::lock_guard lock(mutex_);
    return selectedCamera_;
}

// ---- replies ----

std::string CameraServer::cameraInfoLocked(int camera) const {
    const CameraProfile& c = profile_.cameras[size_t(camera - 1)];
    const Family fam = profile_.family;
    // The limits of an applied view restriction, else the ends.
    const ViewRestriction v = viewRestrictionLocked(camera);
    // Body lines are built in the order they are sent. The camera number must be valid already,
    // since it is used as an index without a check.
    std::string b = line("camera_id", camera) + line("camera_type", c.cameraType) +
                    line("camera_status", c.enabled ? "enabled" : "disabled");
    if (fam != Family::KxR6) b += line("back_light", on_off(c.backlight));  // the 2008 form omits it
    // Each limit falls back by itself: a restriction that sets only the left edge changes
    // pan_left_limit and leaves the other limits at the ends. The boundary lines ignore the
    // restriction and repeat the ends.
    b += line("pan_current_value", c.pan) + line("tilt_current_value", c.tilt) +
         line("zoom_current_value", c.zoom) + line("pan_left_end", c.panLeft) + line("pan_right_end", c.panRight) +
         line("tilt_up_end", c.tiltUp) + line("tilt_down_end", c.tiltDown) + line("zoom_tele_end", c.zoomTele) +
         line("zoom_wide_end", c.zoomWide) + line("pan_left_limit", v.left.value_or(c.panLeft)) +
         line("pan_right_limit", v.right.value_or(c.panRight)) + line("tilt_up_limit", v.up.value_or(c.tiltUp)) +
         line("tilt_down_limit", v.down.value_or(c.tiltDown)) + line("zoom_tele_limit", v.tele.value_or(c.zoomTele)) +
         line("zoom_wide_limit", v.wide.value_or(c.zoomWide)) + line("view_left_boundary", c.panLeft) +
         line("view_right_boundary", c.panRight) + line("view_up_boundary", c.tiltUp) +
         line("view_down_boundary", c.tiltDown) + line("focus_mode", c.focusMode) +
         line("focus_value", c.focusValue);
    // The two gains share one value joined by a dash, as in "300-200", the same shape
    // operateExViewerLocked takes for "rb_gain".
    if (fam != Family::Classic)
        b += line("white_balance", white_balance_name(c.whiteBalance)) +
             line("rb_gain", std::to_string(c.redGain) + "-" + std::to_string(c.blueGain));
    return b;
}

std::string CameraServer::ptzSpeedInfoLocked() const {
    std::string b;
    static const char* const kAxis[] = {"p", "t", "z"};
    // Pan and tilt run from 1 to 10000, zoom from 1 to 8. The index order p, t, z is shared by the
    // names, the bounds and the stored speeds.
    static const int kMax[] = {10000, 10000, 8}, kMin[] = {1, 1, 1};
    for (int i = 0; i < 3; ++i) b += line(std::string("point_") + kAxis[i], pointSpeed_[i]);
    for (int i = 0; i < 3; ++i) b += line(std::string("point_") + kAxis[i] + "_max", kMax[i]);
    for (int i = 0; i < 3; ++i) b += line(std::string("point_") + kAxis[i] + "_min", kMin[i]);
    // The special case some heads report: direction speeds 1/1/0.
    static const int kSpecial[] = {1, 1, 0};
    // In the special case the current, highest and lowest direction speeds all come from the same
    // three numbers, so each axis has a range of a single value. The point speeds are not
    // affected.
    for (int i = 0; i < 3; ++i)
        b += line(std::string("direction_") + kAxis[i],
                  profile_.ptzDirectionSpecial ? kSpecial[i] : directionSpeed_[i]);
    for (int i = 0; i < 3; ++i)
        b += line(std::string("direction_") + kAxis[i] + "_max", profile_.ptzDirectionSpecial ? kSpecial[i] : kMax[i]);
    for (int i = 0; i < 3; ++i)
        b += line(std::string("direction_") + kAxis[i] + "_min", profile_.ptzDirectionSpecial ? kSpecial[i] : kMin[i]);
    b += line("allow_diagonal_move", 1);
    return b;
}

// "c.<n>.<item>" lines of a KX-R6 first block that only the viewer reads:
// movement ranges, shutter list, motion-area names and the selection under
// the viewer's key.
std::string CameraServer::r6ViewerStateLocked() const {
    // With camera 2 selected this gives "c.2==2". The double equals sign is used on every line of
    // this block.
    std::string s = "c." + std::to_string(selectedCamera_) + "==" + std::to_string(selectedCamera_) + "\n";
    for (size_t i = 0; i < profile_.cameras.size(); ++i) {
        const CameraProfile& c = profile_.cameras[i];
        const std::string p = "c." + std::to_string(i + 1) + ".";
        // Each row is lowest first, then highest, in the order of kAxes below; tilt therefore
        // starts with the lower end, not the upper.
        const int range[3][2] = {{c.panLeft, c.panRight}, {c.tiltDown, c.tiltUp}, {zoom_min(c), zoom_max(c)}};
        const ViewRestriction v = viewRestrictionLocked(int(i + 1));
        // As in cameraInfoLocked, an edge the restriction leaves open takes the value of the full
        // range, so without a restriction the limit lines equal the range lines.
        const int limit[3][2] = {{v.left.value_or(range[0][0]), v.right.value_or(range[0][1])},
                                 {v.down.value_or(range[1][0]), v.up.value_or(range[1][1])},
                                 {v.tele.value_or(range[2][0]), v.wide.value_or(range[2][1])}};
        static const char* const kAxes[] = {"pan", "tilt", "zoom"};
        for (int a = 0; a < 3; ++a) {
            s += p + kAxes[a] + ".min==" + std::to_string(range[a][0]) + "\n";
            s += p + kAxes[a] + ".max==" + std::to_string(range[a][1]) + "\n";
            s += p + kAxes[a] + ".limit.min==" + std::to_string(limit[a][0]) + "\n";
            s += p + kAxes[a] + ".limit.max==" + std::to_string(limit[a][1]) + "\n";
        }
        s += p + "ae.shutter.list==60,100,250,500,1000\n";
    }
    // One area per camera, numbered from 1. The UTF-8 name is written as byte escapes, so the
    // bytes sent do not depend on the encoding of the source.
    for (size_t k = 1; k <= profile_.cameras.size(); ++k) {
        s += "m." + std::to_string(k) + ".name.asc==Area" + std::to_string(k) + "\n";
        s += "m." + std::to_string(k) + ".name.utf8==\xE9\xA0\x98\xE5\x9F\x9F" + std::to_string(k) + "\n";
    }
    return s;
}

// ---- requests ----

std::optional<bool> CameraServer::makerViewer(Exchange& ex, const std::string& op) {
    // An empty result means the operation is not one for this method and the caller may try
    // elsewhere; a value means a reply was sent and is what send or the still method returned.
    // Operations without a session come first, each taking mutex_ only briefly; the rest share one
    // lock and one session check.
    const HttpRequest& q = ex.req;
    const Family fam = profile_.family;
    Reply r;
    // Any other language, even an unknown one, selects the default names. Whether the parameter is
    // present at all matters separately for the two list operations.
    const std::string* language = q.param("language");
    const bool japanese = language && (*language == "Japanese" || *language == "japanese");
    const int cameras = int(profile_.cameras.size());

    // Requests that need no session.
    if (op == "IrLight") {
        // A missing "ir_id" means camera 1. A given one must parse and lie in range before it is
        // used as an index below.
        int camera = 1;
        if (const auto* v = q.param("ir_id"); v && (!to_int(*v, camera) || camera < 1 || camera > cameras))
            return errorPage(ex, "Invalid Parameter (ir_id)");
        // Without "status" the request only asks: nothing is changed and the present state is
        // returned. After a change the reply carries the new state.
        const std::string* status = q.param("status");
        if (status && *status != "ON" && *status != "OFF") return errorPage(ex, "Invalid Parameter (status)");
        std::unique_lock lock(mutex_);
        CameraProfile& c = profile_.cameras[size_t(camera - 1)];
        if (status) c.ir = *status == "ON";
        r.body = line("status", on_off(c.ir));
        // Released before sending, so other requests need not wait for this client's connection.
        lock.unlock();
        return send(ex, r);
    }
    if (op == "GetLiveImage") {
        // One picture of the selected camera per request; a session named by
        // "connection_id" must be open (an unknown one answers 404).
        int camera;
        // Stays true for a missing or empty id, so a picture can be had without naming a session.
        bool known = true;
        {
            // The selection and the session are read under one lock, which ends with the block,
            // before any picture is made.
            std::lock_guard lock(mutex_);
            camera = selectedCamera_;
            if (const auto* id = q.param("connection_id"); id && !id->empty()) known = sessionUseLocked(*id);
        }
        // This refusal is an HTTP status, while the operations further down report a bad session
        // through moonfieldStatus.
        if (!known) {
            r.status = 404;
            return send(ex, r);
        }
        // The local variable hides the method of the same name, hence `this->`.
        if (!this->camera(camera).enabled) return errorPage(ex, "Camera Disabled");
        // Tested before the panorama, so with motion detection enabled a request carrying
        // "connection_id" never reaches the panorama branch.
        if (const auto* id = q.param("connection_id"); id && profile_.md.enabled) return mdLiveImage(ex, *id, camera);
        bool panorama = false;
        if (const auto* id = q.param("connection_id"); id) {
            std::lock_guard lock(mutex_);
            panorama = panoramaSessionLocked(*id);
        }
        if (panorama) return panoramaLiveImage(ex, camera);
        return jpegStill(ex, camera, std::nullopt);
    }
    if (op == "GetPanoramaImage") {
        int camera = 1;
        if (const auto* v = q.param("camera_id"); v && (!to_int(*v, camera) || camera < 1 || camera > cameras))
            return errorPage(ex, "Invalid Parameter (camera_id)");
        // The shared pointer is copied under the lock and keeps the bytes alive, so they can be
        // copied into the body after the lock is gone, even if the slot gets another picture
        // meanwhile.
        std::shared_ptr<const Bytes> stored;
        {
            std::lock_guard lock(mutex_);
            stored = panoramas_[camera - 1];
        }
        // No picture is stored for this camera, so one is made for the request.
        if (!stored) return panoramaStill(ex, camera);
        r.contentType = "image/jpeg";  // the stored file, as long as its information says
        r.body.assign(stored->begin(), stored->end());
        return send(ex, r);
    }
    // These are acknowledged with an empty body once the camera number is accepted; no state of
    // the camera changes.
    if (op == "CameraReset" || op == "LenzReset" || op == "PlatformReset" || op == "NRLevel" ||
        op == "VideoMode") {
        int camera = 1;
        if (const auto* v = q.param("camera_id"); v && (!to_int(*v, camera) || camera < 1 || camera > cameras))
            return errorPage(ex, "Invalid Parameter (camera_id)");
        return send(ex, r);
    }

    static const char* const kReads[] = {"GetCameraList", "GetPresetList", "GetCameraInfoEx", "GetPanoramaList",
                                         "GetPTZSpeedInfo"};
    static const char* const kOthers[] = {"SelectCamera", "ChangeImageSize"};
    // The difference between the two groups reaches sessionOkLocked through `read`; an operation
    // moved from one list to the other is therefore checked under another rule.
    const bool read = std::find(std::begin(kReads), std::end(kReads), op) != std::end(kReads);
    const bool other = std::find(std::begin(kOthers), std::end(kOthers), op) != std::end(kOthers);
    // The engine's list forms name no language: they stay with the older replies.
    if ((op == "GetCameraList" || op == "GetPresetList") && !language) return std::nullopt;
    if (!read && !other) return std::nullopt;

    // Held from the session check to the end of the chain below, so the session cannot change
    // between its check and the action, and the reply shows one consistent state.
    std::unique_lock lock(mutex_);
    std::string id;
    if (!sessionOkLocked(q, read, id)) {
        lock.unlock();
        r.moonfieldStatus = 501;
        return send(ex, r);
    }
    // A branch that refuses its input fills this instead of sending, because mutex_ is still held;
    // the error page goes out after the unlock at the end.
    std::string failure;
    if (op == "GetCameraList") {
        // Older forms: UTF-16BE; KX-R6: bytes with UTF-8 names.
        const bool md = profile_.md.enabled && profile_.md.listForm != "utf16";
        // With "count-5" the announced number is 5 whatever the number of lines that follow: two
        // cameras still give just two names.
        std::string body = line("number_of_cameras", md && profile_.md.listForm == "count-5" ? 5 : cameras);
        // The first camera is camera_129, the second camera_130.
        for (int i = 1; i <= cameras; ++i)
            body += line("camera_" + std::to_string(128 + i), profile_.cameraName(i, japanese));
        if (fam == Family::KxR6 || md) {
            // MotionSetup's cameras answer the 2008 form on every family.
            r.body = profile_.md.enabled && profile_.md.listCharset ? line("character_set", "utf-8") + body : body;
        } else if (profile_.listHybrid) {
            // The first line says UTF-8 in UTF-16, the rest is UTF-8 bytes.
            r.body = utf16be("character_set=utf-8\n") + (profile_.crlfBodies ? crlf_lines(body) : body);
            // Two encodings share this body, so it is put together as bytes and r.utf16 stays
            // unset; setting it would mark the whole body as UTF-16.
            r.contentType = "application/octet-stream";
        } else {
            r.body = line("character_set", "unicode") + body;
            r.utf16 = true;
        }
    } else if (op == "GetPresetList") {
        const auto& presets = profile_.presets;
        std::string body = line("number_of_camera_positions", int64_t(presets.size()));
        for (size_t i = 0; i < presets.size(); ++i) {
            // Added ahead of each preset, the first included, so the count line is set apart as
            // well.
            if (fam != Family::KxR6) body += "\n";  // the older form separates presets by an empty line
            // The presets are all reported for camera 1, which is why the focus lines come from
            // the first profile entry whatever camera is selected.
            const CameraProfile& c = profile_.cameras[0];
            // A preset without a positive number takes its place in the list, so the third one
            // becomes position_3.
            const int number = presets[i].number > 0 ? presets[i].number : int(i + 1);
            // A preset lacking a Japanese name is listed under its ordinary one, not left blank.
            const std::string& name =
                japanese && !presets[i].japaneseName.empty() ? presets[i].japaneseName : presets[i].name;
            body += line("position_" + std::to_string(number), name) + line("camera_id", 1) +
                    line("pan", presets[i].pan) + line("tilt", presets[i].tilt) + line("zoom", presets[i].zoom) +
                    line("back_light", presets[i].backlight ? "ON" : "OFF");
            // The focus value is given only with manual focus; in other modes the mode stands
            // alone.
            if (fam != Family::Classic) {
                body += line("focus_mode", c.focusMode);
                if (c.focusMode == "manual") body += line("focus_value", c.focusValue);
            }
        }
        r.body = body;
        r.utf16 = fam != Family::KxR6;
    } else if (op == "GetCameraInfoEx") {
        // Here a missing "camera_id" means the selected camera, not camera 1 as in the operations
        // without a session.
        int camera = selectedCamera_;
        if (const auto* v = q.param("camera_id"); v && (!to_int(*v, camera) || camera < 1 || camera > cameras)) {
            failure = "Invalid Parameter (camera_id)";
        } else {
            // Apart from the camera number, only digital_zoom_boundary depends on the profile; the
            // other lines are the same for every camera.
            r.body = line("camera_id", camera) + line("far_fixed_focus", "available") +
                     line("dome_focus", "available") + line("one_shot_focus", "available") +
                     line("shutter_ex", "available") + line("shutter_speed_1", 60) + line("shutter_speed_2", 100) +
                     line("shutter_speed_3", 250) + line("aperture_ex", "available") + line("gain_ex", "available") +
                     line("gain_min", 0) + line("gain_max", 24) + line("gain_res", 1) +
                     line("manual_ex", "available") + line("auto_slow_shutter_ex", "available") +
                     line("slow_shutter_boundary", 4) + line("night_mode", "available") + line("digital_zoom", 1) +
                     line("digital_zoom_boundary", profile_.cameras[size_t(camera - 1)].zoomBoundary) +
                     line("ir0", 0) + line("iris_min", 0) + line("iris_max", 15) + line("iris_res", 1);
            // Taken out of the finished body, so the search is certain to find it. The + 1 removes
            // the line's own newline too, which would otherwise leave an empty line.
            if (profile_.cameraInfoEx == CameraInfoExForm::NoBoundary) {
                const size_t at = r.body.find("digital_zoom_boundary=");
                r.body.erase(at, r.body.find('\n', at) + 1 - at);
            }
            // The comma keeps both assignments under the one condition.
            if (profile_.cameraInfoEx == CameraInfoExForm::None) r.status = 404, r.body.clear();  // an older model
        }
    } else if (op == "GetPanoramaList") {
        r.omitMoonfieldStatus = fam == Family::KxR6;  // the 2008 form may come without it
        r.body = line("number_of_panorama_images", cameras);
        for (int i = 1; i <= cameras; ++i) {
            const int quality = profile_.cameras[size_t(i - 1)].quality;
            // The stored values replace the whole block for this camera, so the lines below are
            // made up only for cameras without a stored panorama.
            if (auto stored = panoramaInfoLocked(i)) {  // a stored panorama's own values
                r.body += *stored;
                continue;
            }
            // The view is centred: from -17000, a width of 34000 ends at 17000. image_size is
            // reckoned as one byte for every ten pixels, not measured on a picture.
            r.body += line("panorama_id", i) + line("camera_id", i) + line("pano_left", -17000) +
                      line("pano_top", 0) + line("pano_width", 34000) + line("pano_height", 9000) +
                      line("image_width", kPanoramaWidth) + line("image_height", kPanoramaHeight) +
                      line("image_quality", quality) + line("image_size", kPanoramaWidth * kPanoramaHeight / 10) +
                      line("date_and_time", "2008/04/01 12:00:00") + line("year", 2008) + line("month", 4) +
                      line("day_of_week", 2) + line("day", 1) + line("hour", 12) + line("minute", 0) +
                      line("second", 0) + line("time_zone", profile_.utcOffsetMinutes);
        }
    } else if (op == "GetPTZSpeedInfo") {
        r.body = ptzSpeedInfoLocked();
    } else if (op == "SelectCamera") {
        // The number is required here: a missing one is refused, where other operations fall back
        // on a camera.
        int camera = 0;
        const std::string* v = q.param("camera_id");
        if (!v || !to_int(*v, camera) || camera < 1 || camera > cameras)
            failure = "Invalid Parameter (camera_id)";
        else
            selectCameraLocked(camera);
    } else if (op == "ChangeImageSize") {
        const std::string* v = q.param("image_size");
        ImageSize s;
        // For "640x480" the split is at index 3, giving 640 and 480. A missing parameter is
        // treated like one without an "x".
        size_t x = v ? v->find('x') : std::string::npos;
        // The end iterator stands for refusal, so bad text and a size the profile does not list
        // lead to the same error.
        auto it = profile_.imageSizes.end();
        if (x != std::string::npos && to_int(v->substr(0, x), s.width) && to_int(v->substr(x + 1), s.height))
            it = std::find(profile_.imageSizes.begin(), profile_.imageSizes.end(), s);
        // The size is stored as an index into imageSizes, so reordering that list would change
        // what a stored code means. It applies to the selected camera alone.
        if (it == profile_.imageSizes.end())
            failure = "Invalid Parameter (image_size)";
        else
            profile_.cameras[size_t(selectedCamera_ - 1)].sizeCode = int(it - profile_.imageSizes.begin());
    }
    lock.unlock();
    return failure.empty() ? send(ex, r) : errorPage(ex, failure);
}

// OperateCameraEx in the viewer's vocabulary; called with mutex_ held. False
// with `failure` set when a piece is not known or its value is refused; every
// piece is checked before any is applied, so a refused request changes nothing.
bool CameraServer::operateExViewerLocked(const HttpRequest& q, int camera, std::string& failure) {
    CameraProfile& c = profile_.cameras[size_t(camera - 1)];
    // These are the stored spellings. Incoming names go through wb_name first, so "one_shot" and
    // "oneshot" are both accepted.
    static const char* const kWhiteBalance[] = {
        "auto",    "lock",   "inside",          "outside",       "mercury",       "sodium",       "halogen",
        "oneshot", "manual", "highspeedadjust", "fluorescent_l", "fluorescent_h", "fluorescent_w"};
    auto one_of = [](const std::string& v, std::initializer_list<const char*> names) {
        return std::any_of(names.begin(), names.end(), [&](const char* n) { return v == n; });
    };
    auto wb_name = [](const std::string& v) {
        return v == "one_shot"           ? std::string("oneshot")
               : v == "highspeed_adjust" ? std::string("highspeedadjust")
                                         : v;
    };
    // The search for the dash starts at index 1, so a leading minus is not taken for the
    // separator: "-5-10" splits into "-5" and "10", and "300-200" into "300" and "200".
    auto gains = [](const std::string& v, int& red, int& blue) {
        size_t dash = v.find('-', 1);
        return dash != std::string::npos && to_int(v.substr(0, dash), red) &&
               to_int(v.substr(dash + 1), blue);
    };
    // The first pass only checks. The numbers it parses go into locals and are dropped, so the
    // profile stays untouched until every piece has passed.
    for (const auto& [k, v] : q.params) {
        int n = 0, red = 0, blue = 0;
        bool ok = true;
        // These keys are passed over, neither checked nor applied by this method.
        if (k == "connection_id" || k == "camera_id" || k == "b" || k == "w" || k == "r") continue;
        // The init capture is there because C++17 does not let a lambda capture a structured
        // binding directly.
        if (k == "pan_tilt")
            ok = std::any_of(std::begin(kDirections), std::end(kDirections),
                             [&value = v](const Direction& x) { return value == x.name; });
        else if (k == "zoom")
            ok = one_of(v, {"stop", "tele", "wide"});
        else if (k == "focus")
            ok = one_of(v, {"stop", "near", "far"});
        else if (k == "mode")
            ok = one_of(v, {"auto", "manual", "dome", "far_fix", "one_shot"});
        else if (k == "shutter_speed")
            ok = one_of(v, {"auto", "60", "100"});
        else if (k == "white_balance")
            ok = std::find(std::begin(kWhiteBalance), std::end(kWhiteBalance), wb_name(v)) !=
                 std::end(kWhiteBalance);
        else if (k == "rb_gain")
            ok = gains(v, red, blue);
        else if (k == "brightness")
            ok = to_int(v, n);
        else if (k == "exposure")
            ok = one_of(v, {"auto", "lock"});
        else
            ok = false;
        // The first piece refused ends the check, and its key is the one named in the error.
        if (!ok) {
            failure = "Invalid Parameter (" + k + ")";
            return false;
        }
    }
    // Pieces are applied in request order, so for a repeated setting the last one wins. Locking an
    // exposure already locked keeps the first gain, and the gain is taken at the position the
    // camera has when that piece is reached.
    for (const auto& [k, v] : q.params) {
        if (k == "pan_tilt") {
            auto d = std::find_if(std::begin(kDirections), std::end(kDirections),
                                  [&value = v](const Direction& x) { return value == x.name; });
            // The search cannot fail, since the first pass accepted the name. Zoom is left empty,
            // so even "pan_tilt=stop" lets a running zoom go on.
            setMoveLocked(camera, d->pan, d->tilt, std::nullopt);
        } else if (k == "zoom") {
            // Pan and tilt are left empty and carry on; "stop" gives 0 and ends the zoom alone.
            setMoveLocked(camera, std::nullopt, std::nullopt, v == "tele" ? 1 : v == "wide" ? -1 : 0);
        } else if (k == "focus") {
            // Each request moves the focus by one step and switches to manual; there is no running
            // focus move, so "stop" has nothing to undo.
            if (v != "stop") c.focusMode = "manual", c.focusValue += v == "far" ? 1 : -1;
        } else if (k == "mode") {
            c.focusMode = v;
        } else if (k == "shutter_speed") {
            c.shutter = v;
        } else if (k == "white_balance") {
            c.whiteBalance = wb_name(v);
        } else if (k == "rb_gain") {
            gains(v, c.redGain, c.blueGain);
        } else if (k == "brightness") {
            to_int(v, c.brightness);
        } else if (k == "exposure") {
            // Locked, the exposure keeps the gain it has now; automatic, it follows the view.
            if (v == "auto")
                c.iris = "auto", c.exposureLocked = false;
            else if (!c.exposureLocked)
                c.exposureLocked = true, c.lockedGain = world_gain(c.pan, c.tilt);
        }
    }
    return true;
}

// A bare control.cgi item of the viewer ("pan=left", "focus=near") for the
// selected camera; called with mutex_ held. Move directions are collected in
// `axes`, so that "pan=left&tilt=up" starts one diagonal move.
bool CameraServer::r6RelativeItemLocked(int camera, const std::string& key, const std::string& value,
                                        std::optional<int> axes[3]) {
    // True means the item was recognised, even if it changed nothing. Pan, tilt and zoom are only
    // noted in `axes`, while focus and shutter take effect at once.
    if (key == "pan" && (value == "left" || value == "right" || value == "stop")) {
        // "stop" is stored as 0, which differs from an empty entry: 0 halts the axis, empty leaves
        // it as it is.
        axes[0] = value == "left" ? -1 : value == "right" ? 1 : 0;
        return true;
    }
    if (key == "tilt" && (value == "up" || value == "down" || value == "stop")) {
        axes[1] = value == "up" ? 1 : value == "down" ? -1 : 0;
        return true;
    }
    if (key == "zoom" && (value == "tele" || value == "wide" || value == "stop")) {
        axes[2] = value == "tele" ? 1 : value == "wide" ? -1 : 0;
        return true;
    }
    if (key == "focus" && (value == "near" || value == "far" || value == "stop")) {
        CameraProfile& c = profile_.cameras[size_t(camera - 1)];
        if (value != "stop") c.focusMode = "manual", c.focusValue += value == "far" ? 1 : -1;
        return true;
    }
    if (key == "focus" && value == "one_shot") {
        profile_.cameras[size_t(camera - 1)].focusMode = "one_shot";
        return true;
    }
    if (key == "shutter_speed" && (value == "auto" || value == "60" || value == "100")) {
        profile_.cameras[size_t(camera - 1)].shutter = value;
        return true;
    }
    return false;
}

// control.cgi in the viewer's forms, before the engine's handling: bare
// items ("wb=auto") become the items of the camera named by "c" or of the
// selected camera, relative moves ("pan=left") start or stop a move, empty
// values (a URL ending in "&") are dropped. Every camera item is checked
// first, so that a refused request changes nothing. Called with mutex_ held.
bool CameraServer::r6ViewerItemsLocked(HttpRequest& q, bool& relativeMove, std::string& failure) {
    int camera = selectedCamera_;
    if (const auto* v = q.param("c"); v && (!to_int(*v, camera) || camera < 1 ||
                                            size_t(camera) > profile_.cameras.size())) {
        failure = "Invalid Parameter (c)";
        return false;
    }
    Params kept;
    std::vector<std::pair<std::string, std::string>> moves;
    for (const auto& [k, v] : q.params) {
        int n = 0;
        // A number decides between the two meanings of one key: "pan=1200" is an absolute position
        // and is kept for the engine, "pan=left" is a relative move.
        const bool number = to_int(v, n);
        // Only "s" may stay with an empty value.
        if (v.empty() && k != "s") continue;
        // These go on under their own names. Focus modes belong here too, while "focus=near" falls
        // to the next branch.
        if (k == "s" || k == "c" || k.rfind("c.", 0) == 0 || k == "focus.value" ||
            ((k == "pan" || k == "tilt" || k == "zoom") && number) ||
            (k == "focus" && (v == "auto" || v == "manual" || v == "dome" || v == "infinity"))) {
            kept.emplace_back(k, v);
        } else if (k == "pan" || k == "tilt" || k == "zoom" || k == "focus" || k == "shutter_speed") {
            moves.emplace_back(k, v);
        } else {
            // With camera 2 chosen, "wb=auto" becomes "c.2.wb" with the value "auto", and is then
            // checked like an item sent in that form.
            kept.emplace_back("c." + std::to_string(camera) + "." + k, v);
        }
    }
    for (const auto& [k, v] : kept) {
        if (k.rfind("c.", 0) != 0) continue;
        // In "c.2.wb" the search from index 2 finds the dot at 3, so "2" is the camera and "wb"
        // the item. The number in the key counts, not the camera chosen above.
        size_t dot = k.find('.', 2);
        int n = 0;
        std::string stored;
        if (dot == std::string::npos || !to_int(k.substr(2, dot - 2), n) || n < 1 ||
            size_t(n) > profile_.cameras.size() || !r6_item_value(k.substr(dot + 1), v, stored)) {
            failure = "Invalid Parameter (" + k + ")";
            return false;
        }
    }
    // This list must accept just what r6RelativeItemLocked accepts: its result is ignored below,
    // so an item known here but not there would be dropped without an error.
    for (const auto& [k, v] : moves) {
        const bool known = (k == "pan" && (v == "left" || v == "right" || v == "stop")) ||
                           (k == "tilt" && (v == "up" || v == "down" || v == "stop")) ||
                           (k == "zoom" && (v == "tele" || v == "wide" || v == "stop")) ||
                           (k == "focus" && (v == "near" || v == "far" || v == "stop" || v == "one_shot")) ||
                           (k == "shutter_speed" && (v == "auto" || v == "60" || v == "100"));
        if (!known) {
            failure = "Invalid Parameter (" + k + ")";
            return false;
        }
    }
    std::optional<int> axes[3];
    for (const auto& [k, v] : moves) r6RelativeItemLocked(camera, k, v, axes);
    // One call for all the axes: separate calls would queue a notice each and restart the move in
    // between. Axes not named stay empty and keep running.
    if (axes[0] || axes[1] || axes[2]) setMoveLocked(camera, axes[0], axes[1], axes[2]);
    // Also true when the only items were focus or shutter ones, not just for pan, tilt and zoom.
    relativeMove = !moves.empty();
    // The request is rewritten only on success and without the relative items, which are done by
    // now; a refused request keeps its parameters as they came.
    q.params = std::move(kept);
    return true;
}

}  // namespace camsim
