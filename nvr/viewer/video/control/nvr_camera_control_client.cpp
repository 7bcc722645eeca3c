// The camera control client (see nvr_camera_control_client.h).
#include "nvr/viewer/video/control/nvr_camera_control_client.h"

#include <algorithm>
#include <initializer_list>

#include "nvr/viewer/camera/kxc_camera_class.h"
#include "nvr/viewer/camera/kxc_camera_object.h"
#include "nvr/viewer/camera/kxc_camera_records.h"
#include "nvr/viewer/foundation/nvr_camera_model.h"

namespace {

using T = KXC_CameraType;

bool type_in(KXC_CameraType type, std::initializer_list<KXC_CameraType> types) {
    for (KXC_CameraType t : types)
        if (t == type) return true;
    return false;
}

// The maker's own camera types.
bool is_kx(KXC_CameraType t) {
    // Protocol2008 is listed too, so a camera reported under that type passes the same tests as
    // the named models.
    return type_in(t, {T::KX_R1, T::KXP2, T::KXP5, T::KX_R5i, T::KX_R5Fi, T::KX_R5FSi, T::KX_R3, T::KXP1,
                       T::Protocol2008});
}

}  // namespace

// ---- pins ----

nvr_CameraControlClient::Pin::Pin(nvr_CameraControlClient& client, bool take) : client_(client) {
    // The pointer is read and the count raised under one hold of the client lock, and Disconnect
    // clears the pointer under that same lock. So a pin is either counted before Disconnect starts
    // to wait or finds null; without this, a session could be detached between the two steps.
    std::lock_guard lock(client.lock_);
    object_ = client.object_;
    // With take false the pointer is copied but not counted, so this pin does not hold Disconnect
    // back. The caller must already have a counted pin or hold the attach mutex.
    if (object_ == nullptr || !take) return;
    std::lock_guard pins(client.pins_mutex_);
    ++client.in_flight_;
    counted_ = true;
}

nvr_CameraControlClient::Pin::~Pin() {
    if (!counted_) return;
    std::lock_guard pins(client_.pins_mutex_);
    // The notify happens with the mutex held: the waiter in Disconnect cannot go on, and the
    // client's destructor cannot destroy the condition variable, before notify_all has returned.
    if (--client_.in_flight_ == 0) client_.pins_done_.notify_all();
}

// ---- lifecycle ----

nvr_CameraControlClient::nvr_CameraControlClient(int32_t hold_seconds, int32_t warning_seconds, int32_t priority,
                                                 KXC_CameraMgr* manager)
    : hold_(hold_seconds),
      warning_(warning_seconds),
      priority_(priority),
      manager_(manager != nullptr ? manager : KXC_GetCameraMgr()) {}

// The derived part is already destroyed here, so virtual calls made from this point reach this
// class's versions. A subclass whose overrides must still run during the detach has to call
// Disconnect in its own destructor.
nvr_CameraControlClient::~nvr_CameraControlClient() { Disconnect(); }

void nvr_CameraControlClient::Connect(const std::u16string& host, const std::u16string& port, int32_t camera) {
    // Must come before the attach mutex is taken below: Disconnect locks the same non-recursive
    // mutex, and calling it inside the block would deadlock.
    Disconnect();
    // Stays -1 when there is no session or the camera is not an available one of the maker's;
    // ControlCallback is then not called.
    int32_t right = -1;
    {
        std::lock_guard attach(attach_mutex_);
        if (manager_ == nullptr) return;
        KXC_CameraObject* object = manager_->AttachClient(this, host, port);
        if (object == nullptr) return;
        {
            // Held for the store alone, so that the session calls below run without the client
            // lock.
            std::lock_guard lock(lock_);
            object_ = object;
        }
        object->SetPriority(priority_);
        // Comes before the availability test, which on a multiplexed server looks at the slot of
        // the client's current camera number.
        SetCameraNumber(camera);
        // Attached and Disconnect held off by the attach mutex: no pin needed.
        if (IsKxCameraAvailable(false)) right = object->GetControlRight();
    }
    // Outside every lock of ours: an override takes its window's lock and then this client's.
    if (right >= 0) ControlCallback(right);
}

// Clears the pointer, waits for the counted pins, then detaches, in that order. It must not be
// called on a thread that holds a counted pin, such as from a callback raised inside a forwarded
// call: the count could then never reach 0 and the wait would not end.
void nvr_CameraControlClient::Disconnect() {
    std::lock_guard attach(attach_mutex_);
    KXC_CameraObject* object = nullptr;
    {
        std::lock_guard lock(lock_);
        object = object_;
        object_ = nullptr;  // no new pins from here on
    }
    // A repeated call ends here, so the destructor may follow an explicit Disconnect and Connect
    // may start from a detached client.
    if (object == nullptr) return;
    {
        // The count can only fall now: a new pin finds the null pointer and is not counted, and
        // Connect is held off by the attach mutex.
        std::unique_lock pins(pins_mutex_);
        pins_done_.wait(pins, [this] { return in_flight_ == 0; });
    }
    // The attach mutex is still held, so a new Connect cannot attach this client before the old
    // session has let it go. The manager is not null, since a session pointer is only ever stored
    // after attaching through it.
    manager_->DetachClient(this, object);
}

// Changes only the number used by later calls; the control right is not reported again as it is in
// Connect.
void nvr_CameraControlClient::SelectCamera(int32_t camera) { SetCameraNumber(camera); }

// The pointer comes back without a pin, so Disconnect does not wait for its user. The caller must
// keep the client attached for as long as it uses it.
KXC_CameraObject* nvr_CameraControlClient::GetSession() {
    std::lock_guard lock(lock_);
    return object_;
}

// ---- model tests ----

int32_t nvr_CameraControlClient::CameraType(KXC_CameraObject* object) {
    return int32_t(KXC_CameraTypeOfServer(object->record(), object->IsConnected()));
}

// A server that is not multiplexed counts as available whatever the camera number. On a
// multiplexed one the number picks one of four slots: camera 3 reads cameras[2], while 0 or 5
// answers false.
bool nvr_CameraControlClient::IsCameraAvailable(bool lock) {
    Pin pin(*this, lock);
    if (!pin || !pin->IsConnected()) return false;
    const int32_t camera = GetCameraNumber();
    KXC_CameraServerInfo& r = pin->record();
    std::lock_guard record(r.lock);
    if (r.multiplexed == 0) return true;
    // The range test stands first because it guards the index into the slots.
    return camera >= 1 && camera <= 4 && r.cameras[size_t(camera - 1)].present != 0;
}

bool nvr_CameraControlClient::CanPanTilt(bool lock) {
    Pin pin(*this, lock);
    // The nested test gets false because this function's pin, or the caller's when lock is false,
    // already covers it.
    if (!pin || !IsCameraAvailable(false)) return false;
    // The list names the types that cannot move, so a type missing from it counts as able to pan
    // and tilt.
    return !type_in(KXC_CameraType(CameraType(pin.get())),
                    {T::SNC_DF40N, T::SNC_DF70N, T::SNC_DF40P, T::AXIS_241Q, T::AXIS_241QA});
}

bool nvr_CameraControlClient::IsKxCameraAvailable(bool lock) {
    Pin pin(*this, lock);
    return pin && IsCameraAvailable(false) && is_kx(KXC_CameraType(CameraType(pin.get())));
}

// Unlike IsKxCameraAvailable, this does not ask whether the selected camera is present, only what
// the server's type is.
bool nvr_CameraControlClient::IsKxModel(bool lock) {
    Pin pin(*this, lock);
    return pin && is_kx(KXC_CameraType(CameraType(pin.get())));
}

bool nvr_CameraControlClient::IsDomeModel(bool lock) {
    Pin pin(*this, lock);
    return pin && type_in(KXC_CameraType(CameraType(pin.get())), {T::KX_R5Fi, T::KX_R5FSi});
}

bool nvr_CameraControlClient::IsHeadless(bool lock) {
    Pin pin(*this, lock);
    if (!pin) return false;
    KXC_CameraServerInfo& r = pin->record();
    std::lock_guard record(r.lock);
    int32_t camera = GetCameraNumber();
    const KXC_CameraInfo* info = KXC_FindCameraInfo(r, camera);
    // A camera without an information entry answers false, so false does not prove that it has a
    // head.
    return info != nullptr && info->head_class == int32_t(KXC_HeadClass::NoHead);
}

bool nvr_CameraControlClient::HasSomethingToControl(bool lock) {
    Pin pin(*this, lock);
    // These tests lock the record themselves, so they run before this function takes the record
    // lock.
    if (!pin || !CanPanTilt(false) || IsHeadless(false)) return false;
    KXC_CameraServerInfo& r = pin->record();
    std::lock_guard record(r.lock);
    int32_t camera = GetCameraNumber();
    const KXC_CameraInfo* info = KXC_FindCameraInfo(r, camera);
    if (info == nullptr) return false;
    const KXC_Range6& e = info->ends;
    // One differing pair is enough: pan ends 0 and 0, tilt ends 0 and 0 and zoom ends 10 and 20
    // give true.
    return e.pan_left != e.pan_right || e.tilt_up != e.tilt_down || e.zoom_tele != e.zoom_wide;
}

bool nvr_CameraControlClient::IsSonyModel(bool lock) {
    Pin pin(*this, lock);
    // SNC_P5 belongs here but not in IsSonyDomeModel, nor among the types CanPanTilt rules out.
    return pin &&
           type_in(KXC_CameraType(CameraType(pin.get())), {T::SNC_DF40N, T::SNC_DF70N, T::SNC_P5, T::SNC_DF40P});
}

bool nvr_CameraControlClient::IsAxisModel(bool lock) {
    Pin pin(*this, lock);
    return pin && type_in(KXC_CameraType(CameraType(pin.get())), {T::AXIS_241Q, T::AXIS_241QA});
}

bool nvr_CameraControlClient::IsSonyDomeModel(bool lock) {
    Pin pin(*this, lock);
    return pin && type_in(KXC_CameraType(CameraType(pin.get())), {T::SNC_DF40N, T::SNC_DF70N, T::SNC_DF40P});
}

bool nvr_CameraControlClient::IsKxR3OrR61Camera(bool lock) {
    Pin pin(*this, lock);
    return pin && type_in(KXC_CameraType(CameraType(pin.get())), {T::KX_R3, T::Protocol2008});
}

bool nvr_CameraControlClient::IsKxR5OrNewerCamera(bool lock) {
    Pin pin(*this, lock);
    return pin && type_in(KXC_CameraType(CameraType(pin.get())),
                          {T::KX_R5i, T::KX_R5Fi, T::KX_R5FSi, T::KX_R3, T::Protocol2008});
}

bool nvr_CameraControlClient::IsR61Camera(bool lock) {
    Pin pin(*this, lock);
    return pin && KXC_CameraType(CameraType(pin.get())) == T::Protocol2008;
}

bool nvr_CameraControlClient::CanResetCamera() {
    Pin pin(*this, true);
    if (!pin || !pin->IsConnected()) return false;
    std::u16string model, firmware;
    {
        // The strings are copied under the record lock and judged after it is released, so the
        // model tests work on a matching pair without holding up the record's other users.
        KXC_CameraServerInfo& r = pin->record();
        std::lock_guard record(r.lock);
        model = r.server_model;
        firmware = r.firmware_version;
    }
    return (IsKxR3OrR61Model(model) && !IsTq004OrLaterModel(model)) || IsKxR5iWithNewFirmware(model, firmware);
}

bool nvr_CameraControlClient::IsMpeg4Capable() {
    Pin pin(*this, true);
    if (!pin) return false;
    KXC_CameraServerInfo& r = pin->record();
    std::lock_guard record(r.lock);
    return r.mp4_offered != 0;
}

int32_t nvr_CameraControlClient::GetCommandCameraId() {
    Pin pin(*this, true);
    if (!pin) return 0;
    const int32_t camera = GetCameraNumber();
    KXC_CameraServerInfo& r = pin->record();
    std::lock_guard record(r.lock);
    // 0 is also the answer when detached, so a caller cannot tell the two apart by it. With camera
    // 3 selected, a multiplexed server gives 3 and any other gives 0.
    return r.multiplexed != 0 ? camera : 0;
}

// ---- control right ----

bool nvr_CameraControlClient::HasControl() {
    Pin pin(*this, true);
    // Only the value 1 counts as holding the right.
    return pin && pin->GetControlRight() == 1;
}

bool nvr_CameraControlClient::RequestControl() {
    Pin pin(*this, true);
    return pin && pin->RequestControl(hold_, warning_) != 0;
}

bool nvr_CameraControlClient::RenewControl() {
    Pin pin(*this, true);
    // Extends a right already held and never asks for one. RenewAndSet therefore goes on to its
    // setting even when nothing was renewed here.
    if (pin && pin->GetControlRight() == 1) (void)pin->RenewControl(hold_, warning_);
    return false;
}

bool nvr_CameraControlClient::ReleaseControl(bool force) {
    Pin pin(*this, true);
    // The client count matters only without force. A refusal, a detached client and a session that
    // answers 0 all return false.
    if (!pin || (!force && pin->GetClientCount() != 1)) return false;
    return pin->ReleaseControl() != 0;
}

bool nvr_CameraControlClient::WaitCommandsDone() {
    Pin pin(*this, true);
    if (pin) (void)pin->WaitCommandsDone();
    // True in every case, detached included, so the answer does not show that commands have
    // finished.
    return true;
}

// ---- presets ----

bool nvr_CameraControlClient::GetPresetNames(std::vector<std::u16string>& names, uint32_t language) {
    Pin pin(*this, true);
    // GetCommandCameraId takes a second pin inside this one. Pins may nest because taking one
    // never waits for Disconnect, which waits only with the client lock released.
    return pin && pin->GetPresetNames(names, GetCommandCameraId(), language);
}

bool nvr_CameraControlClient::GetPreset(int32_t n, int32_t& pan, int32_t& tilt, int32_t& zoom, uint8_t& backlight) {
    Pin pin(*this, true);
    int32_t on = 0;
    if (!pin || !pin->GetPreset(GetCommandCameraId(), n, pan, tilt, zoom, on)) return false;
    // Written only on success, so the caller's backlight keeps its old value when the read fails.
    backlight = uint8_t(on);
    return true;
}

// ---- speeds ----

int32_t nvr_CameraControlClient::GetPanTiltSpeedLevel() {
    Pin pin(*this, true);
    return pin ? pin->GetPanTiltSpeedLevel(GetCameraNumber(), true) : -1;
}

void nvr_CameraControlClient::SetPanTiltSpeedMode(int32_t mode) {
    Pin pin(*this, true);
    if (pin) (void)pin->StepPanTiltSpeed(GetCameraNumber(), mode, 1);
}

// ---- focus and picture settings ----

template <class Set>
bool nvr_CameraControlClient::RenewAndSet(bool refresh_status, Set&& set) {
    // One pin spans the renewal, the setting and the refresh, so all of them fall within the same
    // attachment. The answer is that of the setting alone: the renewal's is dropped, and the
    // refresh runs even after a failed setting.
    Pin pin(*this, true);
    if (!pin) return false;
    (void)RenewControl();
    const bool done = set(*pin.get());
    if (refresh_status) (void)pin->RefreshCameraStatus();
    return done;
}

void nvr_CameraControlClient::SetFocusMode(int32_t mode, int32_t) {
    Pin pin(*this, true);
    if (pin) pin->SetFocusMode(GetCameraNumber(), mode);
}

void nvr_CameraControlClient::SetFocus(int32_t mode, int32_t value) {
    Pin pin(*this, true);
    if (pin) pin->SetFocus(GetCameraNumber(), mode, value);
}

int32_t nvr_CameraControlClient::GetFocusMode() {
    Pin pin(*this, true);
    return pin ? pin->GetFocusMode(GetCameraNumber()) : -1;
}

bool nvr_CameraControlClient::GetExposure(int32_t camera, int32_t& mode, int32_t& iris, int32_t& shutter,
                                          int32_t& gain) {
    Pin pin(*this, true);
    return pin && pin->GetExposure(camera, mode, iris, shutter, gain);
}

bool nvr_CameraControlClient::SetExposure(int32_t camera, int32_t mode, int32_t iris, int32_t shutter,
                                          int32_t gain) {
    return RenewAndSet(true,
                       [&](KXC_CameraObject& o) { return o.SetExposure(camera, mode, iris, shutter, gain); });
}

bool nvr_CameraControlClient::SetBacklightLevel(int32_t camera, int32_t level) {
    return RenewAndSet(true, [&](KXC_CameraObject& o) { return o.SetBacklightLevel(camera, level) != 0; });
}

std::vector<int32_t> nvr_CameraControlClient::GetShutterSpeedList(int32_t camera) {
    Pin pin(*this, true);
    if (!pin) return {};
    std::vector<int32_t> list = pin->GetShutterList(camera);
    // The lists end at their first 0.
    list.erase(std::find(list.begin(), list.end(), 0), list.end());
    return list;
}

bool nvr_CameraControlClient::GetWhiteBalance(int32_t camera, int32_t& mode, int32_t& red, int32_t& blue) {
    Pin pin(*this, true);
    return pin && pin->ReadCameraParams(camera, mode, red, blue);
}

bool nvr_CameraControlClient::SetWhiteBalanceMode(int32_t camera, int32_t mode) {
    return RenewAndSet(true, [&](KXC_CameraObject& o) { return o.SetWhiteBalance(camera, mode); });
}

bool nvr_CameraControlClient::SetWhiteBalanceGains(int32_t camera, int32_t red, int32_t blue) {
    return RenewAndSet(true, [&](KXC_CameraObject& o) { return o.SetWhiteBalanceGain(camera, red, blue); });
}

bool nvr_CameraControlClient::GetMeteringMode(int32_t camera, int32_t& mode) {
    Pin pin(*this, true);
    if (!pin) return false;
    // The session's answer is passed on as it is; true means only that the client was attached.
    mode = pin->GetMeteringMode(camera);
    return true;
}

bool nvr_CameraControlClient::SetMeteringMode(int32_t camera, int32_t mode) {
    return RenewAndSet(false, [&](KXC_CameraObject& o) { return o.SetPhotometry(camera, mode); });
}

bool nvr_CameraControlClient::GetSmartShade(int32_t camera, int32_t& on, int32_t& level) {
    Pin pin(*this, true);
    return pin && pin->GetSmartShade(camera, on, level);
}

bool nvr_CameraControlClient::SetSmartShade(int32_t, int32_t value) {
    // The number is read when the setting runs, after the renewal, and not when the caller made
    // the request.
    return RenewAndSet(false, [&](KXC_CameraObject& o) { return o.SetSmartShade(GetCameraNumber(), value); });
}

// ---- extended information ----

bool nvr_CameraControlClient::ReadCameraEx(int32_t camera, int32_t& a, int32_t& b, int which) {
    Pin pin(*this, true);
    if (!pin) return false;
    KXC_CameraServerInfo& r = pin->record();
    // Held until the return, so both values of a pair come from the same state of the record. On
    // every failure a and b are left untouched.
    std::lock_guard record(r.lock);
    if (!KXC_VerifyCamId(r, camera)) return false;
    const KXC_CameraInfoEx* ex = KXC_FindCameraInfoEx(r, camera);
    if (ex == nullptr) return false;
    switch (which) {
        case 0: a = ex->iris_min, b = ex->iris_max; break;
        case 1: a = ex->gain_min, b = ex->gain_max; break;
        default: a = ex->digital_zoom, b = ex->digital_zoom_boundary; break;
    }
    return true;
}

bool nvr_CameraControlClient::GetIrisRange(int32_t camera, int32_t& min, int32_t& max) {
    return ReadCameraEx(camera, min, max, 0);
}

bool nvr_CameraControlClient::GetGainRange(int32_t camera, int32_t& min, int32_t& max) {
    return ReadCameraEx(camera, min, max, 1);
}

bool nvr_CameraControlClient::GetDigitalZoomInfo(int32_t camera, int32_t& available, int32_t& boundary) {
    return ReadCameraEx(camera, available, boundary, 2);
}

// ---- preset moves, zoom speed, camera information ----

void nvr_CameraControlClient::GoToPreset(int32_t n, bool with_backlight) {
    (void)RenewAndSet(false, [&](KXC_CameraObject& o) {
        // The result ends up discarded, so a caller of GoToPreset does not learn whether the move
        // was accepted.
        return o.MoveToPreset(GetCommandCameraId(), n, with_backlight) != 0;
    });
}

void nvr_CameraControlClient::SetZoomSpeedMode(int32_t mode) {
    Pin pin(*this, true);
    if (pin) (void)pin->SetZoomSpeedMode(GetCameraNumber(), mode, 1);
}

int32_t nvr_CameraControlClient::IsZoomSpeedMinimum() {
    Pin pin(*this, true);
    // There are three answers, so compare with 1: used as a condition, the detached -1 would count
    // as true.
    return pin ? int32_t(pin->IsZoomSpeedMinimum(GetCameraNumber(), true)) : -1;
}

void nvr_CameraControlClient::CameraInfoCallback() {
    // On the session thread that raised it, under the session object's lock (taken before
    // this client's): the pin keeps Disconnect waiting until the reading is done.
    Pin pin(*this, true);
    // A callback that comes after Disconnect has cleared the pointer finds no session and does
    // nothing.
    if (pin) (void)pin->RefreshCameraInfo();
}
