// Camera session record operations (see kxc_camera_records.h).
#include "kxc_camera_records.h"

#include <mutex>

#include "nvr/lib/support/log.h"

namespace {

// The camera number after the not-multiplexed substitution; false when the
// result cannot name a record.
bool effective_camera(const KXC_CameraServerInfo& server, int32_t& camera) {
    // The argument is rewritten in place, so the caller also sees the substitution: asking for 3
    // while camera 1 is selected leaves 1 in the caller's variable. The range test comes
    // afterwards because the selected camera can itself be out of range.
    if (!server.multiplexed) camera = server.selected_camera;
    return camera >= 0 && camera <= 4;
}

// One search serves both record types. The requires test drops the presence check at compile time
// for a record type without a present member, so the same body compiles for either.
template <class Record>
Record* find_record(std::array<Record, 4>& records, int32_t camera, bool need_present) {
    // Number 0 takes the first slot as it stands, with neither its camera id nor its presence
    // looked at, even when need_present is set.
    if (camera == 0) return &records[0];
    for (Record& r : records) {
        if (r.camera_id != camera) continue;
        if constexpr (requires { r.present; }) {
            // Goes on searching instead of giving up, so an absent record with the same id does
            // not hide a present one in a later slot.
            if (need_present && !r.present) continue;
        }
        return &r;
    }
    // A number in range can still match nothing, so callers must test for null.
    return nullptr;
}

}  // namespace

// The pointer leads into the server's own array and no lock is taken here, so it is only good
// while that server record lives.
KXC_CameraInfo* KXC_FindCameraInfo(KXC_CameraServerInfo& server, int32_t& camera) {
    if (!effective_camera(server, camera)) return nullptr;
    return find_record(server.cameras, camera, true);
}

KXC_CameraInfoEx* KXC_FindCameraInfoEx(KXC_CameraServerInfo& server, int32_t& camera) {
    if (!effective_camera(server, camera)) return nullptr;
    return find_record(server.cameras_ex, camera, false);
}

// Works field by field, so a field not named here keeps its old value; one added to the record
// needs a line here as well.
void KXC_ResetCameraInfo(KXC_CameraInfo& c) {
    c.camera_id = 0;
    c.present = c.type_known = c.enabled = c.backlight = c.ir_light = c.restricted = 0;
    c.restricted_mask = 0;
    c.pan = c.tilt = c.zoom = 0;
    c.brightness_level = c.night_mode = 0;
    c.ends = KXC_Range6{};
    c.limits = KXC_Range6{};
    c.view_left = c.view_right = c.view_up = c.view_down = 0;
    c.focus_mode = c.focus_value = c.white_balance = 0;
    c.red_gain = c.blue_gain = 0;
    c.photometry = c.shade_value = c.exposure_mode = 0;
    c.name1.clear();
    c.name2.clear();
    c.head_model.clear();
    // These four do not go back to zero like the others: shade_on starts at 1, and iris, shutter
    // and gain at -1.
    c.shade_on = 1;
    c.iris = c.shutter = c.gain = -1;
}

void KXC_ResetCameraInfos(std::array<KXC_CameraInfo, 4>& infos) {
    for (KXC_CameraInfo& c : infos) KXC_ResetCameraInfo(c);
}

void KXC_ResetPresetInfo(KXC_PresetInfo& preset) { preset = KXC_PresetInfo{}; }

void KXC_ResetPresetInfos(std::array<KXC_PresetInfo, 20>& presets) {
    for (KXC_PresetInfo& p : presets) KXC_ResetPresetInfo(p);
}

void KXC_ResetCameraInfoEx(KXC_CameraInfoEx& info) { info = KXC_CameraInfoEx{}; }

void KXC_ResetCameraInfoExs(std::array<KXC_CameraInfoEx, 4>& infos) {
    for (KXC_CameraInfoEx& c : infos) KXC_ResetCameraInfoEx(c);
}

void KXC_CopyCameraInfo(const KXC_CameraInfo& from, KXC_CameraInfo& to) { to = from; }

// KXC_MergeCameraReply writes the record through this list, so a field left out here, such as the
// names or ir_light, never reaches the record from a reply.
void KXC_CopyCameraValues(const KXC_CameraInfo& from, KXC_CameraInfo& to) {
    to.camera_id = from.camera_id;
    to.present = from.present;
    to.type_known = from.type_known;
    to.enabled = from.enabled;
    to.restricted_mask = from.restricted_mask;
    to.head_model = from.head_model;
    to.pan = from.pan;
    to.tilt = from.tilt;
    to.zoom = from.zoom;
    to.backlight = from.backlight;
    to.ends = from.ends;
    to.restricted = from.restricted;
    to.limits = from.limits;
    to.view_left = from.view_left;
    to.view_right = from.view_right;
    to.view_up = from.view_up;
    to.view_down = from.view_down;
    to.focus_mode = from.focus_mode;
    to.white_balance = from.white_balance;
    to.red_gain = from.red_gain;
    to.blue_gain = from.blue_gain;
}

namespace {

// A three-way choice per value. With was 10, now 15 and replied 10, the reply becomes 15; with was
// 10, now 10 and replied 12, it stays 12. A value that changed and came back to 10 counts as
// unchanged.
void keep_renewed(const auto& was, const auto& now, auto& replied) {
    if (now != was) replied = now;
}

}  // namespace

void KXC_KeepRenewedPosition(const KXC_CameraInfo& before, const KXC_CameraInfo& record, KXC_CameraInfo& reply) {
    keep_renewed(before.pan, record.pan, reply.pan);
    keep_renewed(before.tilt, record.tilt, reply.tilt);
    keep_renewed(before.zoom, record.zoom, reply.zoom);
    keep_renewed(before.backlight, record.backlight, reply.backlight);
}

// The reply is taken by value, so the corrections below stay in a local copy. They must run before
// the final copy, which overwrites the record values they compare. Fields without a correction,
// such as ends and limits, always take the reply's value.
void KXC_MergeCameraReply(const KXC_CameraInfo& before, KXC_CameraInfo reply, KXC_CameraInfo& record) {
    KXC_KeepRenewedPosition(before, record, reply);
    keep_renewed(before.focus_mode, record.focus_mode, reply.focus_mode);
    keep_renewed(before.white_balance, record.white_balance, reply.white_balance);
    keep_renewed(before.red_gain, record.red_gain, reply.red_gain);
    keep_renewed(before.blue_gain, record.blue_gain, reply.blue_gain);
    KXC_CopyCameraValues(reply, record);
}

void KXC_CopyPresetInfo(const KXC_PresetInfo& from, KXC_PresetInfo& to) { to = from; }

void KXC_CopyPanoramaInfo(const KXC_PanoramaInfo& from, KXC_PanoramaInfo& to) { to = from; }

void KXC_CopyServerInfo(const KXC_CameraServerInfo& from, KXC_CameraServerInfo& to) {
    // Copying a record onto itself would lock the same mutex twice below.
    if (&from == &to) return;
    // Both locks are taken together with deadlock avoidance, so two threads copying in opposite
    // directions cannot block each other for good.
    std::scoped_lock lock(from.lock, to.lock);
    to = from;  // the record lock's copy is a fresh lock: `to` keeps none of `from`'s state
}

bool KXC_PresetExists(const KXC_PresetInfo& preset) { return !preset.name1.empty() || !preset.name2.empty(); }

// The results are zero-based indexes into the preset array, in rising order. An unnamed slot is
// skipped even when its camera id matches. No lock is taken here.
std::vector<size_t> KXC_NamedPresetSlots(const KXC_CameraServerInfo& server, int32_t camera) {
    std::vector<size_t> out;
    for (size_t i = 0; i < server.presets.size(); ++i)
        if (KXC_PresetExists(server.presets[i]) && (camera == 0 || server.presets[i].camera_id == camera))
            out.push_back(i);
    return out;
}

// Unlike the find functions, this refuses 0. The number may be rewritten even when the result is
// false, for instance to -1 after a session has ended.
bool KXC_VerifyCamId(const KXC_CameraServerInfo& server, int32_t& camera) {
    if (camera < 1) {
        log_warn("VerifyCamId(%d) camera id is invalid\n", camera);
        return false;
    }
    log_detail("VerifyCamId(%d) muxmode = %d, selectedcamera = %d\n", camera, server.multiplexed,
               server.selected_camera);
    // Here the given number only has to be at least 1: 7 with camera 2 selected becomes 2 and is
    // accepted.
    if (!server.multiplexed) {
        camera = server.selected_camera;
        return camera >= 1 && camera <= 4;
    }
    // The upper bound is tested first because it guards the index. The record is taken by
    // position, camera 3 at index 2, not by searching camera ids.
    return camera <= 4 && server.cameras[camera - 1].present != 0;
}

// Returns a reference to one of the arguments, so both strings must outlive its use. The result
// can be empty when set 1 is.
const std::u16string& KXC_PickName(const std::u16string& set1, const std::u16string& set2, uint32_t language) {
    if (language == 1041 && !set2.empty()) return set2;
    return set1;
}

// ---- the control right ----

void KXC_StoreOwnControlAnswer(KXC_CameraServerInfo& server, int32_t right, platform::clock::MonoTime now) {
    // A right of 0 or more also arms the wait, since KXC_StoreReportedControl treats a negative
    // echo as none awaited. The report count is left alone, as this is not a report.
    server.control_right = right;
    server.control_echo = right;
    server.control_echo_until = now + KXC_ControlEchoBound;
}

bool KXC_StoreReportedControl(KXC_CameraServerInfo& server, int32_t right, platform::clock::MonoTime now) {
    bool counted = true;
    if (server.control_echo >= 0) {
        // With 2 awaited since time 0, a report of 0 at 3 seconds is dropped and the wait goes on;
        // at exactly 5 seconds it is believed. A matching report passes at any time.
        if (right != server.control_echo && now < server.control_echo_until) {
            log_detail("ControlNotice: right %d dropped; it predates our request answered with %d\n", right,
                       server.control_echo);
            return false;
        }
        // The echo restates our own answer: it is no report past it.
        counted = right != server.control_echo;
        // Logged before the echo is forgotten, because the message still needs its value.
        if (counted)
            log_warn("ControlNotice: no echo of right %d in time; believing the camera's %d\n", server.control_echo,
                     right);
        // Reached on a match and on a timeout alike, so later reports are stored without a
        // comparison.
        KXC_ForgetControlEcho(server);
    }
    server.control_right = right;
    if (counted) ++server.control_reports;
    return true;
}

// The right itself and the report count stay as they are; only the wait ends.
void KXC_ForgetControlEcho(KXC_CameraServerInfo& server) {
    server.control_echo = -1;
    server.control_echo_until = {};
}
