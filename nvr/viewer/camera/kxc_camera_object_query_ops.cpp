// The session object's queries, speeds, names and bookkeeping (see
// kxc_camera_object.h). Reads take the record lock for the copy they make;
// requests on the caller's thread go through the main thread's channel while
// holding its exchanges, so they wait for an exchange of the main thread
// instead of finding its request open.
//
// Queries: camera record copies, presence mask, first present camera, movement ranges read again
// from the camera. Speeds: block A or B, read again on request; defaults 4126/3093 and 7 without a
// record; [PTSpeed] levels, zoom modes and levels, the slowest zoom. Refreshes of the camera
// information and status, names and ports, MPEG-4 values, audio values, event marks under the
// object lock, and the preset table over named presets (KXC_NamedPresetSlots).
#include <algorithm>
#include <chrono>
#include <mutex>

#include "nvr/viewer/camera/kxc_camera_object.h"
#include "nvr/viewer/camera/kxc_camera_records.h"
#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "platform/clock/clock.h"

namespace {

// The speeds of a camera without a record.
constexpr int32_t kDefaultPanSpeed = 4126, kDefaultTiltSpeed = 3093, kDefaultZoomSpeed = 7;

// The cameras the session holds records for, with their names: what the
// camera information is read again for. A camera the session has no record
// of (absent, or beyond the list) is not asked for.
std::vector<kxc_CameraEntry> camera_entries(const KXC_CameraServerInfo& r) {
    // The guard lasts only for this function. Callers pass the returned list to a request, so the
    // record is unlocked again before any network traffic starts.
    std::lock_guard lock(r.lock);
    std::vector<kxc_CameraEntry> entries;
    for (int32_t n = 1; n <= 4; ++n) {
        // Camera numbers count from 1 and array slots from 0, so camera 4 sits in slot 3.
        const KXC_CameraInfo& c = r.cameras[size_t(n - 1)];
        if (c.present == 0) continue;
        entries.push_back(kxc_CameraEntry{n, c.name1, c.name2});
    }
    return entries;
}

// Takes the exchanges first. The record lock is taken and released inside camera_entries while the
// arguments are built, before the request begins. Call it without holding the record lock, as
// GetMovementRanges does.
int32_t read_cameras_info(KXC_CameraObject& o) {
    kxc_HttpCommand& cmd = o.main_thread().command();
    const auto exchanges = cmd.HoldExchanges();
    return cmd.GetCamerasInfo(o.record(), camera_entries(o.record()));
}

// The camera's speed block as the record holds it; false without record.
bool speed_block(KXC_CameraServerInfo& r, int32_t camera, int32_t from_b, kxc_HttpCommand::SpeedBlock& block) {
    std::lock_guard lock(r.lock);
    const KXC_CameraInfo* info = KXC_FindCameraInfo(r, camera);
    if (info == nullptr) return false;
    // Any nonzero from_b picks block B. When the function returns false, the block stays as the
    // caller set it, so each caller supplies its own fallback.
    block = from_b != 0 ? info->speed_b : info->speed_a;
    return true;
}

template <size_t N>
std::u16string name_at(const std::array<std::u16string, N>& names, int32_t k) {
    // Names are numbered from 1. With four names, k = 4 reads element 3, while 0 and 5 give an
    // empty string. Testing k >= 1 first keeps a negative k away from the cast to an unsigned
    // type. The tables belong to the record, so callers hold its lock.
    return k >= 1 && size_t(k) <= N ? names[size_t(k - 1)] : std::u16string();
}

}  // namespace

// ---- cameras ----

std::optional<KXC_CameraInfo> KXC_CameraObject::GetCameraInfo(int32_t& camera) {
    // The caller gets a copy made under the lock, so it can go on using it while the main thread
    // updates the record. An unknown camera gives an empty optional.
    std::lock_guard lock(record_.lock);
    const KXC_CameraInfo* info = KXC_FindCameraInfo(record_, camera);
    if (info == nullptr) return std::nullopt;
    return *info;
}

bool KXC_CameraObject::IsMultiplexed() {
    std::lock_guard lock(record_.lock);
    return record_.multiplexed != 0;
}

uint32_t KXC_CameraObject::GetCameraMask() {
    std::lock_guard lock(record_.lock);
    uint32_t mask = 0;
    // Bit i stands for camera i + 1. With cameras 1 and 3 present the mask is 1 | 4 = 5, and with
    // none it is 0.
    for (size_t i = 0; i < record_.cameras.size(); ++i)
        if (record_.cameras[i].present != 0) mask |= 1u << i;
    return mask;
}

bool KXC_CameraObject::IsCameraPresent(int32_t camera) {
    // The range test comes before the array access, since the number indexes the array directly.
    if (camera < 1 || camera > 4) return false;
    std::lock_guard lock(record_.lock);
    return record_.cameras[size_t(camera - 1)].present != 0;
}

int32_t KXC_CameraObject::GetFirstPresentCamera(int32_t camera) {
    std::lock_guard lock(record_.lock);
    if (record_.multiplexed != 0) return camera;
    for (size_t i = 0; i < record_.cameras.size(); ++i)
        if (record_.cameras[i].present != 0) return int32_t(i);
    return -1;
}

bool KXC_CameraObject::GetMovementRanges(int32_t camera, MovementRanges& ranges) {
    // This has to run before the lock below, because the read takes the record lock itself. Its
    // result is dropped on purpose: if the session is offline or the read fails, the ranges come
    // from what the record last held.
    if (IsConnected()) (void)read_cameras_info(*this);
    std::lock_guard lock(record_.lock);
    const KXC_CameraInfo* info = KXC_FindCameraInfo(record_, camera);
    if (info == nullptr) return false;
    const KXC_Range6& e = info->ends;
    const KXC_Range6& l = info->limits;
    // The rectangles are filled in the order left, up, right, down, with the zoom ends kept beside
    // them. Nothing in ranges is written when the camera has no record.
    ranges.ends = SaRect{e.pan_left, e.tilt_up, e.pan_right, e.tilt_down};
    ranges.zoom_tele = e.zoom_tele;
    ranges.zoom_wide = e.zoom_wide;
    ranges.limits = SaRect{l.pan_left, l.tilt_up, l.pan_right, l.tilt_down};
    ranges.limit_tele = l.zoom_tele;
    ranges.limit_wide = l.zoom_wide;
    ranges.bounds = SaRect{info->view_left, info->view_up, info->view_right, info->view_down};
    return true;
}

// ---- speeds ----

bool KXC_CameraObject::ReadSpeeds(int32_t camera) {
    // The blocks are worked on as local copies in three steps: copy out under the lock, run the
    // request without it, store back under it. A failed request therefore leaves the record's
    // speeds as they were.
    kxc_HttpCommand::SpeedBlock a{}, b{};
    {
        std::lock_guard lock(record_.lock);
        // The lookup gets its own copy of the number, so the request and the second lookup below
        // both start from the caller's value.
        int32_t n = camera;
        const KXC_CameraInfo* info = KXC_FindCameraInfo(record_, n);
        if (record_.connection_state != 1 || info == nullptr) return false;
        // Block B keeps what it holds when the camera answers "keep your own".
        a = info->speed_a;
        b = info->speed_b;
    }
    {
        kxc_HttpCommand& cmd = main_->command();
        const auto exchanges = cmd.HoldExchanges();
        if (cmd.VH_GetPTZSpeedInfo(record_, camera, &a, &b) != 1) return false;
    }
    std::lock_guard lock(record_.lock);
    int32_t n = camera;
    // The record was unlocked during the request, so the pointer from the first lookup is not
    // reused. The camera is looked up again and may be gone by now.
    KXC_CameraInfo* info = KXC_FindCameraInfo(record_, n);
    if (info == nullptr) return false;
    info->speed_a = a;
    info->speed_b = b;
    return true;
}

void KXC_CameraObject::GetPanTiltSpeed(int32_t camera, bool refresh, int32_t from_b, int32_t& pan, int32_t& tilt) {
    kxc_HttpCommand::SpeedBlock block{};
    // A failed refresh is not reported. The speeds then come from the record as it stands, or from
    // the defaults when there is no record.
    if (refresh) (void)ReadSpeeds(camera);
    if (!speed_block(record_, camera, from_b, block)) {
        pan = kDefaultPanSpeed;
        tilt = kDefaultTiltSpeed;
        return;
    }
    // A speed block holds pan at index 0, tilt at 1 and zoom at 2. GetZoomSpeed and
    // IsZoomSpeedMinimum rely on the same layout.
    pan = block[0];
    tilt = block[1];
}

int32_t KXC_CameraObject::GetZoomSpeed(int32_t camera, bool refresh, int32_t from_b) {
    kxc_HttpCommand::SpeedBlock block{};
    if (refresh) (void)ReadSpeeds(camera);
    return speed_block(record_, camera, from_b, block) ? block[2] : kDefaultZoomSpeed;
}

int32_t KXC_CameraObject::SetPanTiltSpeed(int32_t camera, int32_t pan, int32_t tilt, int32_t from_b) {
    if (!VerifiedCamera(camera, false)) return 0;
    return main_->SetPanTiltSpeed(camera, pan, tilt, from_b);
}

int32_t KXC_CameraObject::SetZoomSpeed(int32_t camera, int32_t zoom, int32_t from_b) {
    if (!VerifiedCamera(camera, false)) return 0;
    return main_->SetZoomSpeed(camera, zoom, from_b);
}

int32_t KXC_CameraObject::SetPanTiltSpeedLevel(int32_t camera, int32_t level, int32_t from_b) {
    // Eight speeds in the settings: another level names none, and nothing is sent.
    if (level < 0 || level >= kNvrPtSpeeds) return 0;
    const nvr_ClientSettings* s = GetClientSettings();
    // Without settings, level 0 gives 500 and level 3 gives 500 * 4 = 2000. The range test above
    // also protects the index into PTSpeed.
    const int32_t speed = s != nullptr ? s->PTSpeed[level].load() : 500 * (level + 1);  // the settings' defaults
    // One level sets both axes to the same speed.
    return SetPanTiltSpeed(camera, speed, speed, from_b);
}

int32_t KXC_CameraObject::SetZoomSpeedMode(int32_t camera, int32_t mode, int32_t from_b) {
    if (mode != 0 && mode != 1) return 0;
    // Mode 0 sends 7, the same value as the default zoom speed, and mode 1 sends 0, which
    // IsZoomSpeedMinimum counts as the minimum. Other modes send nothing.
    return SetZoomSpeed(camera, mode == 0 ? 7 : 0, from_b);
}

int32_t KXC_CameraObject::SetZoomSpeedLevel(int32_t camera, int32_t level, int32_t from_b) {
    // Levels 1..8 become speeds 0..7. A level outside is pulled to the nearest end rather than
    // refused: 0 gives speed 0, and 12 gives speed 7.
    return SetZoomSpeed(camera, std::clamp(level, 1, 8) - 1, from_b);
}

bool KXC_CameraObject::IsZoomSpeedMinimum(int32_t camera, bool refresh) {
    kxc_HttpCommand::SpeedBlock block{};
    if (refresh) (void)ReadSpeeds(camera);
    // Looks at block B only. A camera without a record gives false, which agrees with the default
    // speed of 7.
    return speed_block(record_, camera, 1, block) && block[2] <= 0;
}

// ---- refreshes ----

int32_t KXC_CameraObject::RefreshCameraStatus() {
    if (!IsConnected()) return 0;
    // The settings thread's channel first: it is not the main thread's, so
    // nothing of the main thread's is held while waiting for it.
    const bool settings = main_->RefreshSettings();
    kxc_HttpCommand& cmd = main_->command();
    // One hold covers both requests below, so no other holder of these exchanges can come between
    // them.
    const auto exchanges = cmd.HoldExchanges();
    const bool cameras = cmd.GetCamerasInfo(record_, camera_entries(record_)) == 1;
    const bool io = cmd.RefreshExternalIO(record_) == 1;
    // The three results are collected first and combined here, so a failed refresh does not stop
    // the later ones from running. The answer is 1 only when all three succeeded.
    return settings && cameras && io ? 1 : 0;
}

int32_t KXC_CameraObject::RefreshCameraInfo() {
    if (!IsConnected()) return 0;
    return read_cameras_info(*this) == 1 ? 1 : 0;
}

// ---- names and ports ----

void KXC_CameraObject::GetOutputNames(std::vector<std::u16string>& names) {
    std::lock_guard lock(record_.lock);
    // The names are appended, so whatever the caller's vector already holds stays in front of
    // them.
    names.insert(names.end(), record_.output_names1.begin(), record_.output_names1.end());
}

void KXC_CameraObject::GetOutputNames2(std::vector<std::u16string>& names) {
    std::lock_guard lock(record_.lock);
    names.insert(names.end(), record_.output_names2.begin(), record_.output_names2.end());
}

std::u16string KXC_CameraObject::GetInputName(int32_t input) {
    std::lock_guard lock(record_.lock);
    return name_at(record_.input_names1, input);
}

std::u16string KXC_CameraObject::GetInputName2(int32_t input) {
    std::lock_guard lock(record_.lock);
    return name_at(record_.input_names2, input);
}

std::u16string KXC_CameraObject::GetCameraDisplayName(int32_t camera) {
    std::lock_guard lock(record_.lock);
    return name_at(record_.camera_names1, camera);
}

std::u16string KXC_CameraObject::GetCameraDisplayName2(int32_t camera) {
    std::lock_guard lock(record_.lock);
    return name_at(record_.camera_names2, camera);
}

std::u16string KXC_CameraObject::GetCameraRecordName(int32_t camera) {
    std::lock_guard lock(record_.lock);
    // Read from the camera's own record, whereas GetCameraDisplayName reads the session's separate
    // name list. Whether the camera is present is not checked.
    return camera >= 1 && camera <= 4 ? record_.cameras[size_t(camera - 1)].name1 : std::u16string();
}

std::u16string KXC_CameraObject::GetCameraRecordName2(int32_t camera) {
    std::lock_guard lock(record_.lock);
    return camera >= 1 && camera <= 4 ? record_.cameras[size_t(camera - 1)].name2 : std::u16string();
}

std::u16string KXC_CameraObject::GetHeadModelName(int32_t camera) {
    std::lock_guard lock(record_.lock);
    return camera >= 1 && camera <= 4 ? record_.cameras[size_t(camera - 1)].head_model : std::u16string();
}

void KXC_CameraObject::GetServerPorts(std::u16string& video, std::u16string& control) {
    // Both ports are copied under one lock, so they belong to the same state of the record.
    std::lock_guard lock(record_.lock);
    video = record_.video_port;
    control = record_.control_port;
}

// ---- MPEG-4 ----

bool KXC_CameraObject::IsMpeg4Offered() {
    std::lock_guard lock(record_.lock);
    return record_.mp4_offered != 0;
}

int32_t KXC_CameraObject::GetMpeg4Parameter() {
    std::lock_guard lock(record_.lock);
    return record_.mp4_parameter;
}

int32_t KXC_CameraObject::GetMpeg4SizeClass() {
    std::lock_guard lock(record_.lock);
    return record_.mp4_size_class;
}

bool KXC_CameraObject::IsViaProxy() {
    std::lock_guard lock(record_.lock);
    return record_.via_proxy != 0;
}

int32_t KXC_CameraObject::GetMpeg4Stream(int32_t camera) {
    std::lock_guard lock(record_.lock);
    const KXC_CameraInfo* info = KXC_FindCameraInfo(record_, camera);
    if (info == nullptr) return 0;
    // Video mode 5 counts by itself, mode 4 only together with image size 5. Mode 4 with image
    // size 3, for example, returns 0. The value returned is the session's, not one kept per
    // camera.
    const bool mpeg4 = info->video_mode == 5 || (info->video_mode == 4 && info->image_size == 5);
    return mpeg4 ? record_.mp4_parameter : 0;
}

// ---- audio window values and event marks ----

void KXC_CameraObject::SetAudioInfo(int32_t a, int32_t b) {
    // Audio values and event marks are guarded by the object lock, not the record lock, so using
    // them does not wait for readers of the record.
    std::lock_guard lock(lock_);
    audio_info_ = {a, b};
}

void KXC_CameraObject::GetAudioInfo(int32_t& a, int32_t& b) {
    std::lock_guard lock(lock_);
    a = audio_info_[0];
    b = audio_info_[1];
}

void KXC_CameraObject::ArmEventMark(int32_t camera) {
    if (camera < 1 || camera > 4) return;
    std::lock_guard lock(lock_);
    // Armed and active are separate flags: arming leaves active and the last event time alone.
    marks_[size_t(camera - 1)].armed = 1;
}

void KXC_CameraObject::SetEventMark(int32_t camera) {
    if (camera < 1 || camera > 4) return;
    // The time is cut down to whole seconds since the clock's epoch, and is taken before the lock
    // to keep the locked part short.
    const auto now = std::chrono::floor<std::chrono::seconds>(platform::clock::real_clock().wall_now());
    std::lock_guard lock(lock_);
    marks_[size_t(camera - 1)].active = 1;
    marks_[size_t(camera - 1)].last_event = int32_t(now.time_since_epoch().count());
}

void KXC_CameraObject::ClearEventMark(int32_t camera) {
    if (camera < 1 || camera > 4) return;
    std::lock_guard lock(lock_);
    // Both flags go, but last_event stays, so GetEventMark can still hand out the time of the last
    // event.
    marks_[size_t(camera - 1)].active = 0;
    marks_[size_t(camera - 1)].armed = 0;
}

bool KXC_CameraObject::GetEventMark(int32_t camera, int32_t& time) {
    if (camera < 1 || camera > 4) return false;
    std::lock_guard lock(lock_);
    // The time is written even when the mark is not active, so the return value decides whether an
    // event is pending. For a camera outside 1..4 it is left untouched.
    time = marks_[size_t(camera - 1)].last_event;
    return marks_[size_t(camera - 1)].active != 0;
}

bool KXC_CameraObject::IsEventMarkArmed(int32_t camera) {
    if (camera < 1 || camera > 4) return false;
    std::lock_guard lock(lock_);
    return marks_[size_t(camera - 1)].armed != 0;
}

// ---- the preset table ----

bool KXC_CameraObject::GetPreset(int32_t camera, int32_t n, int32_t& pan, int32_t& tilt, int32_t& zoom,
                                 int32_t& backlight) {
    // Here n is a position among the named presets, counted from 0 and limited to the first 20. It
    // is not the preset's number.
    if (n < 0 || n >= 20) return false;
    std::lock_guard lock(record_.lock);
    const std::vector<size_t> named = KXC_NamedPresetSlots(record_, camera);
    if (size_t(n) >= named.size()) return false;
    // The lookup goes through two tables. If the named slots are 2, 5 and 9, n = 1 reads slot 5.
    // The slot list describes the record at this moment, so it is built and used under the same
    // lock.
    const KXC_PresetInfo& p = record_.presets[named[size_t(n)]];
    pan = p.pan, tilt = p.tilt, zoom = p.zoom, backlight = p.backlight;
    return true;
}

bool KXC_CameraObject::GetPresetNames(std::vector<std::u16string>& names, int32_t camera, uint32_t language) {
    std::lock_guard lock(record_.lock);
    if (record_.connection_state != 1) return false;
    for (size_t slot : KXC_NamedPresetSlots(record_, camera)) {
        const KXC_PresetInfo& p = record_.presets[slot];
        // Language 1041 prefers name2, any other language name1. When the preferred name is empty
        // the other one is used, so the entry keeps its place in the list.
        const std::u16string& first = language == 1041 ? p.name2 : p.name1;
        const std::u16string& other = language == 1041 ? p.name1 : p.name2;
        names.push_back(first.empty() ? other : first);
    }
    return true;
}

std::optional<KXC_PresetInfo> KXC_CameraObject::FindPresetByNumber(int32_t number) {
    std::lock_guard lock(record_.lock);
    // The first preset with the number wins, and the caller gets a copy of it. Camera 0 is passed
    // here as in GetPresetNumberAt and GetPresetIndexAt.
    for (size_t slot : KXC_NamedPresetSlots(record_, 0))
        if (record_.presets[slot].number == number) return record_.presets[slot];
    return std::nullopt;
}

int32_t KXC_CameraObject::GetPresetNumber(int32_t camera, int32_t n) {
    // Negative positions are turned away before the cast to size_t, which would make them huge.
    // Unlike GetPreset, there is no limit of 20 here.
    if (n < 0) return -1;
    std::lock_guard lock(record_.lock);
    const std::vector<size_t> named = KXC_NamedPresetSlots(record_, camera);
    return size_t(n) < named.size() ? record_.presets[named[size_t(n)]].number : -1;
}

int32_t KXC_CameraObject::GetPresetNumberAt(int32_t n) { return GetPresetNumber(0, n); }

int32_t KXC_CameraObject::GetPresetIndex(int32_t camera, int32_t number) {
    std::lock_guard lock(record_.lock);
    const std::vector<size_t> named = KXC_NamedPresetSlots(record_, camera);
    // The reverse of GetPresetNumber: it turns a preset number into its position. If the named
    // presets carry the numbers 11, 12 and 15, number 12 gives 1. With duplicates the first
    // position is returned, and -1 means no match.
    for (size_t n = 0; n < named.size(); ++n)
        if (record_.presets[named[n]].number == number) return int32_t(n);
    return -1;
}

int32_t KXC_CameraObject::GetPresetIndexAt(int32_t number) { return GetPresetIndex(0, number); }
