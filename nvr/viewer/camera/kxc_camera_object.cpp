// The session manager and the shared session object (see kxc_camera_object.h).
//
// Operations here: presets (GetPresetValues, FindPresetValues with -1 for values without their
// valid bit, MoveToPreset / MoveToPresetSlot: one operate command, the backlight setting, then the
// focus value), SetFocus, external outputs (set, pause, read back; the count read first when
// unknown), and copies of the shutter list and the panorama picture.
#include "nvr/viewer/camera/kxc_camera_object.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <thread>

#include "nvr/lib/support/log.h"
#include "nvr/viewer/camera/kxc_camera_class.h"
#include "nvr/viewer/camera/kxc_camera_records.h"
#include "nvr/viewer/camera/kxc_control_window.h"
#include "nvr/viewer/camera/kxc_timing.h"
#include "nvr/viewer/foundation/nvr_camera_model.h"
#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "platform/resources/string_table.h"

namespace {

std::mutex g_manager_mutex;
KXC_CameraMgr* g_manager = nullptr;

int32_t port_number(const std::u16string& text) {
    int64_t v = 0;
    for (char16_t ch : text) {
        if (ch < u'0' || ch > u'9') break;
        v = v * 10 + (ch - u'0');
        if (v > 65535) return 0;
    }
    return int32_t(v);
}

}  // namespace

// ---- manager ----

KXC_CameraMgr::KXC_CameraMgr(platform::clock::Clock& clock) : timer_(clock) {}
KXC_CameraMgr::~KXC_CameraMgr() {
    std::lock_guard lock(lock_);
    objects_.clear();
}

KXC_CameraObject* KXC_CameraMgr::AttachClient(KXC_CameraClient* client, const std::u16string& host,
                                              const std::u16string& port) {
    std::lock_guard lock(lock_);
    KXC_CameraObject*& object = objects_[host + u":" + port];
    if (object == nullptr) object = new KXC_CameraObject(*this);
    object->AddClient(client);
    object->SetHost(host);
    object->SetPort(port);
    return object;
}

void KXC_CameraMgr::DetachClient(KXC_CameraClient* client, KXC_CameraObject* object) {
    if (object == nullptr) return;
    {
        std::lock_guard lock(lock_);
        object->RemoveClient(client);
        if (object->GetClientCount() != 0) return;
        const auto it = objects_.find(object->GetHost() + u":" + object->GetPort());
        if (it != objects_.end() && it->second == object) objects_.erase(it);
    }
    // Stopping the session waits for its threads, whose requests are
    // aborted: never under the manager lock, so other attaches go on.
    object->Disconnect();
    delete object;
}

NVR_Timer::TimerId KXC_CameraMgr::AddTimer(int32_t ms, std::unique_ptr<NVR_Timer::TimerCallbackIF> callback) {
    return timer_.AddTimer(ms, std::move(callback));
}

bool KXC_CameraMgr::RemoveTimer(const NVR_Timer::TimerId& id, int32_t* remainingMs) {
    return timer_.RemoveTimer(id, remainingMs);
}
bool KXC_CameraMgr::CancelTimer(const NVR_Timer::TimerId& id) { return timer_.CancelTimer(id); }

size_t KXC_CameraMgr::ObjectCount() {
    std::lock_guard lock(lock_);
    return objects_.size();
}

void KXC_CreateCameraMgr() {
    std::lock_guard lock(g_manager_mutex);
    if (g_manager == nullptr) g_manager = new KXC_CameraMgr();
}

void KXC_DestroyCameraMgr() {
    KXC_CameraMgr* manager = nullptr;
    {
        std::lock_guard lock(g_manager_mutex);
        manager = g_manager;
        g_manager = nullptr;
    }
    delete manager;
}

KXC_CameraMgr* KXC_GetCameraMgr() {
    std::lock_guard lock(g_manager_mutex);
    return g_manager;
}

// ---- object ----

KXC_CameraObject::KXC_CameraObject(KXC_CameraMgr& manager) : manager_(manager) {
    for (KXC_CameraInfo& c : record_.cameras) c.head_class = 1;
    record_.callback = this;
    main_ = std::make_unique<CHttpMainThread>(&record_, 0);
    {
        std::lock_guard guard(tick_guard_);
        Schedule();
    }
    log_info("KXC_CameraObject::KXC_CameraObject() created\n");
}

KXC_CameraObject::~KXC_CameraObject() {
    log_info("KXC_CameraObject::~KXC_CameraObject() destruction started\n");
    NVR_Timer::TimerId id;
    {
        std::lock_guard guard(tick_guard_);
        closing_ = true;
        id = timer_id_;
    }
    // A tick already taken for running sees the closing flag and
    // acknowledges it; one that is between its re-scheduling and its
    // callbacks holds tick_run_ until it is done.
    if (!manager_.RemoveTimer(id)) closing_acknowledged_.wait();
    { std::lock_guard run(tick_run_); }
    // The main thread's run ends with its image threads, which still deliver frames and reach
    // main_ until then: they are gone before the pointer is.
    main_->StopAndWait();
    main_.reset();
    for (KXC_PanoramaImage& image : record_.panorama_images) {
        delete[] image.bytes;
        image.bytes = nullptr;
    }
    log_info("KXC_CameraObject::~KXC_CameraObject() - complete\n");
}

// ---- clients ----

void KXC_CameraObject::AddClient(KXC_CameraClient* client) {
    {
        std::lock_guard lock(lock_);
        client->SetClientKey(next_key_++);
        clients_[client->GetClientKey()] = client;
    }
    client->SetCameraObject(this);
    const int32_t camera = client->GetCameraNumber();
    if (!client->IsPaused() && camera > 0) main_->StartImage(camera);
}

void KXC_CameraObject::RemoveClient(KXC_CameraClient* client) {
    {
        std::lock_guard lock(lock_);
        const auto it = clients_.find(client->GetClientKey());
        if (it != clients_.end() && it->second == client) clients_.erase(it);
    }
    client->SetCameraObject(nullptr);
}

int32_t KXC_CameraObject::GetClientCount() {
    std::lock_guard lock(lock_);
    return int32_t(clients_.size());
}

void KXC_CameraObject::StartImage(int32_t camera) { main_->StartImage(camera); }

// ---- session control ----

void KXC_CameraObject::SetHost(const std::u16string& host) {
    std::lock_guard lock(lock_);
    host_ = host;
}
void KXC_CameraObject::SetPort(const std::u16string& port) {
    std::lock_guard lock(lock_);
    port_ = port;
}
void KXC_CameraObject::SetUser(const std::u16string& user) {
    std::lock_guard lock(lock_);
    user_ = user;
}
void KXC_CameraObject::SetPassword(const std::u16string& password) {
    std::lock_guard lock(lock_);
    password_ = password;
}
void KXC_CameraObject::SetModelHint(const std::u16string& model) {
    std::lock_guard lock(lock_);
    model_hint_ = model;
}
void KXC_CameraObject::SetPriority(int32_t priority) {
    std::lock_guard lock(lock_);
    priority_ = priority;
}
int32_t KXC_CameraObject::GetPriority() {
    std::lock_guard lock(lock_);
    return priority_;
}
void KXC_CameraObject::SetFrameRate(float rate) {
    std::lock_guard lock(record_.lock);
    record_.frame_rate = rate;
}
std::u16string KXC_CameraObject::GetHost() {
    std::lock_guard lock(lock_);
    return host_;
}
std::u16string KXC_CameraObject::GetPort() {
    std::lock_guard lock(lock_);
    return port_;
}
std::u16string KXC_CameraObject::GetUser() {
    std::lock_guard lock(lock_);
    return user_;
}
std::u16string KXC_CameraObject::GetPassword() {
    std::lock_guard lock(lock_);
    return password_;
}
std::u16string KXC_CameraObject::GetAdminPath() {
    std::lock_guard lock(lock_);
    return admin_path_;
}
std::u16string KXC_CameraObject::GetHostName() {
    std::lock_guard lock(record_.lock);
    return record_.address;
}

int32_t KXC_CameraObject::Connect(int32_t retry) {
    std::lock_guard connecting(connect_mutex_);
    {
        std::lock_guard record(record_.lock);
        if (record_.connection_state == 2) return 0;
        if (record_.connection_state != 3) return 1;
    }
    // The previous run, when there was one, left the record closed; only its
    // last steps are left (they may raise a callback: no lock held here).
    (void)main_->WaitForDeath(NVR_INFINITE);
    {
        std::lock_guard lock(lock_);
        std::lock_guard record(record_.lock);
        record_.connection_state = 0;
        record_.selected_camera = 0;
        record_.host = host_;
        record_.port = port_number(port_);
        record_.user = user_;
        record_.password = password_;
        record_.admin_path = admin_path_;
        record_.server_model = model_hint_;
        record_.priority = priority_;
        record_.display_name.clear();
        // The server is identified again from the model hint: the head classes the last run
        // found (a 2008-class model gives every camera class 5) go with the model it read, or
        // the new run would read the server's answers by the last run's protocol.
        for (KXC_CameraInfo& c : record_.cameras) c.head_class = 1;
        for (KXC_EventMark& mark : marks_) mark = KXC_EventMark{};
    }
    main_->SetRetry(retry);
    if (!main_->StartRun()) {
        std::lock_guard record(record_.lock);
        record_.connection_state = 3;
        return 0;
    }
    return 1;
}

int32_t KXC_CameraObject::Disconnect() {
    {
        std::lock_guard record(record_.lock);
        if (record_.connection_state != 1) return 0;
        record_.connection_state = 2;
    }
    main_->Stop();
    return 1;
}

void KXC_CameraObject::ChangeFrameRate(float rate) {
    SetFrameRate(rate);
    main_->FrameRateChanged();
}

bool KXC_CameraObject::IsConnected() {
    std::lock_guard record(record_.lock);
    return record_.connection_state == 1;
}

std::u16string KXC_CameraObject::GetDisplayName() {
    std::lock_guard record(record_.lock);
    if (record_.display_name.empty()) {
        const KXC_CameraInfo& one = record_.cameras[0];
        const KXC_CameraType type = KXC_CameraTypeOfServer(record_, record_.connection_state == 1);
        if (one.head_class == 6 || one.head_class == 7) {
            record_.display_name = one.head_model;
        } else if (one.head_class == 8) {
            record_.display_name = record_.server_model;
        } else if (type == KXC_CameraType::KXP2 || type == KXC_CameraType::KXP5 || type == KXC_CameraType::KXP1) {
            record_.display_name = record_.host;
        } else {
            record_.display_name = KXC_PickName(one.name1, one.name2, platform::resources::user_language());
        }
    }
    return record_.display_name;
}

void KXC_CameraObject::SetStatusPolling(int32_t flag) { main_->SetStatusPolling(flag); }
int32_t KXC_CameraObject::GetStatusPolling() { return main_->GetStatusPolling(); }

int32_t KXC_CameraObject::WaitCommandsDone() {
    (void)main_->WaitSettingDone();
    return 1;
}

bool KXC_CameraObject::ChangeImageSize(int32_t size) {
    const nvr_ClientSettings* s = GetClientSettings();
    const int32_t auto_adjust = s != nullptr ? s->AutoAdjustment.load() : 1;
    if (auto_adjust != 1 || !KXC_IsLayoutViewActive()) return main_->ChangeImageSize(size);
    (void)main_->ChangeImageSize(size);
    const bool has_thread = main_->SendImageSize(size);
    return size == 5 || has_thread;
}

int32_t KXC_CameraObject::GetStreamCodec() { return main_->GetStreamCodec(); }

KXC_EventMark KXC_CameraObject::GetEventMark(int32_t camera) {
    std::lock_guard lock(lock_);
    return camera >= 1 && camera <= 4 ? marks_[size_t(camera - 1)] : KXC_EventMark{};
}

// ---- fan-out ----

void KXC_CameraObject::ConnectionCallback(int32_t status, int32_t reason) {
    std::lock_guard lock(lock_);
    if (!closing_)
        for (const auto& [key, client] : clients_) client->ConnectionCallback(status, reason);
    control_held_ = 0;
    release_started_ = release_retry_ = false;
}

void KXC_CameraObject::PtzCallback() {
    std::lock_guard lock(lock_);
    if (closing_) return;
    for (const auto& [key, client] : clients_) client->PtzCallback();
}

void KXC_CameraObject::ControlCallback(int32_t state) {
    std::lock_guard lock(lock_);
    // A right is stored under the record lock and told here after it, outside that lock: a report
    // stored just before our own answer may arrive after the answer was told, and told then it
    // would undo the newer right at every client with nothing to correct it. Only the right stored
    // last is told (its own call follows); a renewal restates a right held.
    if (state != 4) {
        std::lock_guard record(record_.lock);
        if (record_.control_right != state) return;
    }
    // Once the countdown has started its release, a report that the right is held (the camera's
    // echo of the claim, say) is no new grant: counting again would release twice.
    if (state != 1 || !release_started_) control_held_ = state == 1 || state == 4 ? 1 : 0;
    if (state != 1) release_started_ = release_retry_ = false;
    if (closing_) return;
    for (const auto& [key, client] : clients_) client->ControlCallback(state);
}

void KXC_CameraObject::FocusCallback() {
    std::lock_guard lock(lock_);
    if (closing_) return;
    for (const auto& [key, client] : clients_) client->FocusCallback();
}

void KXC_CameraObject::CameraInfoCallback() {
    std::lock_guard lock(lock_);
    if (closing_) return;
    for (const auto& [key, client] : clients_) client->CameraInfoCallback();
}

void KXC_CameraObject::ImageCallback(IB_ImageBuffer* buffer, int32_t camera, int32_t first) {
    bool taken = false;
    {
        std::lock_guard lock(lock_);
        if (closing_) return;
        for (const auto& [key, client] : clients_) {
            if (client->IsPaused() || (camera != 0 && client->GetCameraNumber() != camera)) continue;
            client->ImageCallback(buffer, camera, taken ? 0 : first);
            taken = true;
        }
    }
    if (!taken) main_->StopImage(camera);
}

// ---- control countdown ----

void KXC_CameraObject::Schedule() {
    timer_id_ = manager_.AddTimer(int32_t(kxc_WaitTime(kxc_Wait::ControlTick).count()),
                                  NVR_MakeTimerCallback(this, &KXC_CameraObject::ControlTick));
}

int32_t KXC_CameraObject::QuerySelectedCamera() {
    if (!IsConnected()) return -1;
    return main_->QuerySelectedCamera();
}

int32_t KXC_CameraObject::RequestControl(int32_t hold, int32_t warning) {
    {
        std::lock_guard record(record_.lock);
        if (record_.connection_state != 1) return 0;
        int32_t camera = 0;
        const KXC_CameraInfo* info = KXC_FindCameraInfo(record_, camera);
        if (info == nullptr) return 0;
        if (record_.control_right != 0 && record_.control_right != 3 && info->head_class != 6) return 0;
    }
    {
        std::lock_guard lock(lock_);
        hold_seconds_ = hold;
        warning_seconds_ = warning;
    }
    return main_->RequestControl();
}

int32_t KXC_CameraObject::RenewControl(int32_t hold, int32_t warning) {
    // The check and the fan-out are one step under the object lock. A report that the right is
    // gone, stored meanwhile, then reaches the clients after this renewal and never before it:
    // a renewal fanned out late would tell them the right is held again, and nothing would
    // correct it. Only a right we hold is renewed: while we wait for it there is nothing to
    // restart, and "renewed" would read as held.
    std::lock_guard lock(lock_);
    {
        std::lock_guard record(record_.lock);
        if (record_.connection_state != 1 || record_.control_right != 1) return 0;
    }
    hold_seconds_ = hold;
    warning_seconds_ = warning;
    ControlCallback(4);
    return 0;
}

bool KXC_CameraObject::VerifiedCamera(int32_t& camera, bool held) {
    std::lock_guard record(record_.lock);
    if (held && record_.control_right != 1) return false;
    return KXC_VerifyCamId(record_, camera);
}

void KXC_CameraObject::Move(int32_t camera, int32_t direction) {
    if (direction < 0 || direction > 14) return;
    const int32_t setting = direction <= 8 ? 0 : direction <= 11 ? 1 : 2;
    const int32_t value = direction <= 8 ? direction : direction <= 11 ? direction - 9 : direction - 12;
    // The stop of a move this session started goes out even when the right has gone meanwhile
    // (another client took it mid-move): without it the camera would keep moving. Every other
    // command needs the right, and a session whose connection is down sends nothing.
    const bool stopping = value == 0 && moving.load() != 0 && IsConnected();
    if (!VerifiedCamera(camera, !stopping)) return;
    if (value == 0) {
        if (moving.exchange(0) == 0) return;  // nothing runs: nothing to stop
    } else {
        moving = 1;
    }
    (void)main_->PostSettingCommand(setting, camera, value);
}

bool KXC_CameraObject::GetPtzPosition(int32_t& camera, int32_t& pan, int32_t& tilt, int32_t& zoom,
                                      uint8_t& backlight) {
    std::lock_guard record(record_.lock);
    if (record_.connection_state != 1) return false;
    const KXC_CameraInfo* info = KXC_FindCameraInfo(record_, camera);
    if (info == nullptr) return false;
    camera = info->camera_id;
    pan = info->pan;
    tilt = info->tilt;
    zoom = info->zoom;
    backlight = info->backlight;
    return true;
}

void KXC_CameraObject::MoveTo(int32_t camera, int32_t pan, int32_t tilt, int32_t zoom) {
    if (!VerifiedCamera(camera, true)) return;
    main_->OperateCamera(camera, pan, tilt, zoom, 0, VH_OPE_PAN | VH_OPE_TILT | VH_OPE_ZOOM);
}

namespace {

int32_t clamp_between(int32_t v, int32_t a, int32_t b) { return std::clamp(v, std::min(a, b), std::max(a, b)); }

}  // namespace

void KXC_CameraObject::SetPanTilt(int32_t camera, int32_t pan, int32_t tilt) {
    {
        std::lock_guard record(record_.lock);
        if (record_.control_right != 1 || !KXC_VerifyCamId(record_, camera)) return;
        int32_t n = camera;
        KXC_CameraInfo* info = KXC_FindCameraInfo(record_, n);
        if (info == nullptr) return;
        pan = clamp_between(pan, info->ends.pan_left, info->ends.pan_right);
        tilt = clamp_between(tilt, info->ends.tilt_down, info->ends.tilt_up);
        info->pan = pan;
        info->tilt = tilt;
    }
    main_->SetPanTilt(camera, pan, tilt);
}

void KXC_CameraObject::SetZoom(int32_t camera, int32_t zoom) {
    {
        std::lock_guard record(record_.lock);
        if (record_.control_right != 1 || !KXC_VerifyCamId(record_, camera)) return;
        int32_t n = camera;
        KXC_CameraInfo* info = KXC_FindCameraInfo(record_, n);
        if (info == nullptr) return;
        zoom = clamp_between(zoom, info->ends.zoom_tele, info->ends.zoom_wide);
        info->zoom = zoom;
    }
    main_->SetZoom(camera, zoom);
}

int32_t KXC_CameraObject::GetPanTiltSpeedLevel(int32_t camera, bool refresh) {
    if (refresh) (void)ReadSpeeds(camera);
    std::lock_guard record(record_.lock);
    int32_t n = camera;
    const KXC_CameraInfo* info = KXC_FindCameraInfo(record_, n);
    if (info == nullptr) return 1;
    const int64_t s = info->speed_b[0];
    const int64_t z = info->zoom;
    if (s <= z / 2) return 2;
    if (s >= 2 * z || (info->head_class == 4 && s >= 9000)) return 0;
    return 1;
}

int32_t KXC_CameraObject::StepPanTiltSpeed(int32_t camera, int32_t level, int32_t from_b) {
    if (!VerifiedCamera(camera, false)) return 0;
    int32_t at = camera, pan = 0, tilt = 0, zoom = 0;
    uint8_t backlight = 0;
    if (!main_->ReadPtzPosition(at, pan, tilt, zoom, backlight)) return 0;
    const int64_t z = zoom;
    const auto speed = int32_t(std::clamp<int64_t>(level == 0 ? z * 2 : level == 2 ? z / 2 : z, INT32_MIN, INT32_MAX));
    return main_->SetPanTiltSpeed(camera, speed, int32_t(int64_t(speed) * 3 / 4), from_b);
}

int32_t KXC_CameraObject::GetControlRight() {
    std::lock_guard record(record_.lock);
    return record_.control_right;
}

bool KXC_CameraObject::GetControlTimes(int32_t& hold, int32_t& warning) {
    std::lock_guard lock(lock_);
    hold = hold_seconds_;
    warning = warning_seconds_;
    return control_held_ != 0;
}

bool KXC_CameraObject::IsControlHeld() {
    std::lock_guard lock(lock_);
    return control_held_ != 0;
}

int32_t KXC_CameraObject::ReleaseControl() {
    {
        std::lock_guard record(record_.lock);
        if (record_.connection_state != 1 || record_.control_right != 1) return 0;
    }
    // The pan/tilt stop of a running move goes first.
    int32_t selected = 0;
    {
        std::lock_guard record(record_.lock);
        selected = record_.selected_camera;
    }
    Move(selected, 0);
    return main_->ReleaseControl();
}

int32_t KXC_CameraObject::ControlTick(NVR_Timer::TimerId) {
    std::lock_guard run(tick_run_);
    if (closing_) {
        closing_acknowledged_.set();
        return 0;
    }
    std::unique_lock lock(lock_, std::defer_lock);
    // A client callback may hold the lock for long: the tick gives up after
    // a bounded wait (tried in short steps; the timed mutex's wait is not
    // one the thread checker follows).
    const auto give_up = std::chrono::steady_clock::now() + kxc_WaitTime(kxc_Wait::ControlTickLock);
    while (!lock.try_lock() && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!lock.owns_lock()) {
        std::lock_guard guard(tick_guard_);
        if (closing_) {
            closing_acknowledged_.set();
        } else {
            Schedule();
        }
        return 0;
    }
    bool time_due = false, release_due = false;
    int32_t seconds = 0;
    if (control_held_ != 0) {
        if (hold_seconds_ >= 1) {
            if (hold_seconds_-- == 1) {
                time_due = true;
                seconds = warning_seconds_;
            }
        } else if (warning_seconds_ >= 1) {
            seconds = --warning_seconds_;
            time_due = true;
        } else {
            time_due = release_due = true;
            seconds = 0;
            // Counted out: the release is started once. The camera's answer comes later (the
            // control thread may be busy for several ticks), and a tick that still found the
            // right held would count "0" again and release a second time.
            control_held_ = 0;
            release_started_ = true;
        }
    } else if (release_retry_) {
        // The release the count started was not posted; the clients were told "0" with it.
        release_retry_ = false;
        release_due = true;
    }
    {
        std::lock_guard guard(tick_guard_);
        if (closing_) {
            closing_acknowledged_.set();
            return 0;
        }
        Schedule();
    }
    lock.unlock();
    if (time_due) ControlTimeCallback(seconds);
    if (release_due && ReleaseControl() == 0) RetryReleaseIfStillHeld();
    return 0;
}

void KXC_CameraObject::RetryReleaseIfStillHeld() {
    // The release was not posted (the control thread stayed busy, or the right was no longer
    // ours): nothing is on its way. While the camera still grants us the right and nothing
    // renewed or ended it meanwhile, the next tick tries again. The count stays run out: the
    // retry raises no second ControlTimeCallback(0), and a report of "held" meanwhile (the
    // claim's echo) still starts no new count.
    std::lock_guard lock(lock_);
    std::lock_guard record(record_.lock);
    if (!release_started_) return;
    if (record_.connection_state != 1 || record_.control_right != 1 || control_held_ != 0) {
        release_started_ = false;
        return;
    }
    release_retry_ = true;
}

void KXC_CameraObject::ControlTimeCallback(int32_t seconds) {
    std::lock_guard lock(lock_);
    if (closing_) return;
    for (const auto& [key, client] : clients_) client->ControlTimeCallback(seconds);
}

// ---- focus, presets, outputs, copies ----

void KXC_CameraObject::SetFocus(int32_t camera, int32_t mode, int32_t value) {
    if (!VerifiedCamera(camera, true)) return;
    main_->SetFocus(camera, mode, value);
}

int32_t KXC_CameraObject::GetPresetValues(int32_t slot, int32_t& pan, int32_t& tilt, int32_t& zoom,
                                          int32_t& backlight) {
    if (slot < 0 || slot >= 20) return 0;
    std::lock_guard record(record_.lock);
    const KXC_PresetInfo& p = record_.presets[size_t(slot)];
    if (!KXC_PresetExists(p)) return 0;
    pan = p.pan, tilt = p.tilt, zoom = p.zoom, backlight = p.backlight;
    return 1;
}

bool KXC_CameraObject::FindPresetValues(int32_t number, int32_t& pan, int32_t& tilt, int32_t& zoom,
                                        int32_t& backlight) {
    if (number < 0 || number >= 20) return false;
    const std::optional<KXC_PresetInfo> p = FindPresetByNumber(number);
    if (!p) return false;
    pan = (p->valid & VH_OPE_PAN) != 0 ? p->pan : -1;
    tilt = (p->valid & VH_OPE_TILT) != 0 ? p->tilt : -1;
    zoom = (p->valid & VH_OPE_ZOOM) != 0 ? p->zoom : -1;
    backlight = (p->valid & VH_OPE_BACKLIGHT) != 0 ? p->backlight : -1;
    return true;
}

int32_t KXC_CameraObject::MoveToPreset(int32_t camera, int32_t n, bool with_backlight) {
    size_t slot = 0;
    {
        std::lock_guard record(record_.lock);
        if (record_.control_right != 1 || n < 0) return 0;
        const std::vector<size_t> named = KXC_NamedPresetSlots(record_, camera);
        if (size_t(n) >= named.size()) return 0;
        slot = named[size_t(n)];
    }
    return MoveToPresetSlot(int32_t(slot), with_backlight);
}

int32_t KXC_CameraObject::MoveToPresetSlot(int32_t slot, bool with_backlight) {
    KXC_PresetInfo p;
    std::u16string model;
    {
        std::lock_guard record(record_.lock);
        if (record_.control_right != 1 || slot < 0 || slot >= 20) return 0;
        p = record_.presets[size_t(slot)];
        model = record_.server_model;
    }
    const uint16_t valid = p.valid;
    if (!IsKxR3OrLaterModel(model)) {
        main_->OperateCamera(p.camera_id, p.pan, p.tilt, p.zoom, p.backlight, uint16_t(valid & ~VH_OPE_BACKLIGHT));
    } else {
        main_->OperateCameraWithFocus(p.camera_id, p.pan, p.tilt, p.zoom, p.backlight, p.focus_mode, p.focus_value,
                                      uint16_t(valid & ~(VH_OPE_BACKLIGHT | VH_OPE_FOCUS_VALUE)));
    }
    bool backlight_posted = false;
    if ((valid & VH_OPE_BACKLIGHT) != 0 && with_backlight) {
        int32_t value = 0;
        if (IsTq004OrLaterModel(model)) {
            value = p.backlight != 0 ? 4 : 0;
        } else if (const nvr_ClientSettings* s = GetClientSettings()) {
            value = p.backlight != 0 ? s->BacklightMediumBright.load() : s->BacklightOff.load();
        } else {
            value = p.backlight != 0 ? 576 : 288;  // the settings' defaults
        }
        backlight_posted = main_->PostSettingCommand(6, p.camera_id, value);
    }
    if ((valid & (VH_OPE_FOCUS_MODE | VH_OPE_FOCUS_VALUE)) != 0) {
        if (const std::shared_ptr<KXC_ControlWindowIF> window = KXC_GetControlWindow()) window->SetFocusMode(p.focus_mode);
    }
    if ((valid & VH_OPE_FOCUS_VALUE) != 0) {
        // The focus value goes out on this thread: after the backlight
        // setting has been sent, so the camera sees them in order.
        if (backlight_posted) (void)main_->WaitSettingDone();
        SetFocus(p.camera_id, p.focus_mode, p.focus_value);
    }
    return 1;
}

int32_t KXC_CameraObject::SetExternalOutput(int32_t output, uint8_t state) {
    if (output < 1 || output > 3) return 0;
    kxc_HttpCommand& cmd = main_->command();
    // The status poll of the main thread may be using the channel: wait for it.
    const std::unique_lock exchanges = cmd.HoldExchanges();
    auto read_back = [&] { (void)cmd.RefreshExternalIO(record_); };
    auto count = [&] {
        std::lock_guard record(record_.lock);
        return record_.output_count;
    };
    // The request names every output up to the count: learn it first when
    // the event thread has not read it yet, and send nothing for an output
    // the camera does not have.
    if (count() < output) read_back();
    const int32_t known = count();
    if (known < output) return 0;
    const int32_t result = cmd.VH_SetExternalOutputState(record_, known, output, state);
    kxc_Sleep(kxc_Wait::OutputReadPause);
    read_back();
    return result;
}

void KXC_CameraObject::GetOutputStates(int32_t& count, std::array<uint8_t, 3>& states) {
    std::lock_guard record(record_.lock);
    count = record_.output_count;
    states = record_.output_states;
}

std::vector<int32_t> KXC_CameraObject::GetShutterList(int32_t camera) {
    std::lock_guard record(record_.lock);
    const bool type15 = KXC_CameraTypeOfServer(record_, record_.connection_state == 1) == KXC_CameraType::Protocol2008;
    int32_t n = camera;
    const KXC_CameraInfo* info = KXC_FindCameraInfo(record_, n);
    if (info == nullptr) return {};
    if (type15 && info->exposure_mode == 2) return {info->shutter_list.begin(), info->shutter_list.end()};
    n = camera;
    const KXC_CameraInfoEx* ex = KXC_FindCameraInfoEx(record_, n);
    if (ex == nullptr) return {};
    return {ex->shutter_speeds.begin(), ex->shutter_speeds.end()};
}

std::vector<uint8_t> KXC_CameraObject::GetPanoramaImage(int32_t camera, int32_t& width, int32_t& height) {
    std::lock_guard record(record_.lock);
    if (!KXC_VerifyCamId(record_, camera)) return {};
    for (size_t i = 0; i < record_.panoramas.size() && i < record_.panorama_images.size(); ++i) {
        if (record_.panoramas[i].camera_id != camera) continue;
        const KXC_PanoramaImage& image = record_.panorama_images[i];
        if (image.bytes == nullptr || image.size <= 0) return {};
        width = image.width;
        height = image.height;
        return {image.bytes, image.bytes + image.size};
    }
    return {};
}
