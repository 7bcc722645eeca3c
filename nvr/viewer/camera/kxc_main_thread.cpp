// The session main thread (see kxc_main_thread.h).
#include "nvr/viewer/camera/kxc_main_thread.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include "nvr/viewer/camera/kxc_camera_callback.h"
#include "nvr/viewer/camera/kxc_camera_records.h"
#include "nvr/viewer/camera/kxc_control_window.h"
#include "nvr/viewer/camera/kxc_http_text.h"
#include "nvr/viewer/camera/kxc_image_thread.h"
#include "nvr/viewer/camera/kxc_timing.h"
#include "nvr/viewer/foundation/nvr_camera_model.h"
#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "nvr/lib/support/log.h"
#include "platform/text/utf.h"

namespace {

// Guards g_factory alone. StartImageChildThreads copies the factory under this lock and calls the
// copy after letting go, so a replacement takes effect at the next start of the image threads and
// a slow factory does not block the setter.
std::mutex g_factory_mutex;
KXC_ImageThreadFactory g_factory = kxc_ImageThreadFactory();
std::atomic<bool> g_layout_view_active{false};

// Watch reads this before every wait, so a changed setting counts from the next round without a
// restart. Without client settings the interval is 5, which Watch passes through
// kxc_ScaledSeconds.
int32_t poll_interval() {
    const nvr_ClientSettings* s = GetClientSettings();
    return s != nullptr ? s->PollCameraInterval.load() : 5;
}

// The value 1 makes PollCameraStatus return at once. Without client settings the mode is 0, so the
// poll runs.
int32_t poll_mode() {
    const nvr_ClientSettings* s = GetClientSettings();
    return s != nullptr ? s->PollCameraMode.load() : 0;
}

// Runs f under the record lock and hands its result back by value. What the caller gets is a copy
// taken under the lock, usable after the lock is released; it may be out of date by then.
template <class F>
auto locked(const KXC_CameraServerInfo& r, F&& f) {
    std::lock_guard lock(r.lock);
    return f();
}

}  // namespace

void KXC_SetImageThreadFactory(KXC_ImageThreadFactory factory) {
    std::lock_guard lock(g_factory_mutex);
    g_factory = std::move(factory);
}

void KXC_SetLayoutViewActive(bool active) { g_layout_view_active = active; }
bool KXC_IsLayoutViewActive() { return g_layout_view_active; }

// Only stores the record and the retry flag; no thread runs until StartRun. The run creates and
// ends the child threads itself, while the public calls come from other threads. Where image_lock_
// and the record lock are both held, image_lock_ is taken first; keep that order, since the
// reverse can deadlock.
CHttpMainThread::CHttpMainThread(KXC_CameraServerInfo* record, int32_t retry) : record_(record), retry_(retry) {
    log_detail("CHttpMainThread::CHttpMainThread()\n");
    log_detail("CHttpMainThread::InitImageChildThreads()\n");
    log_detail("CHttpMainThread::InitChildThreads()\n");
}

CHttpMainThread::~CHttpMainThread() {
    log_detail("CHttpMainThread::~CHttpMainThread()\n");
    // The run uses cmd_, ctrl_, the events and the child threads, so it has to be over before the
    // members are destroyed.
    StopAndWait();
    log_detail("CHttpMainThread::CleanupChildThreads()\n");
    log_detail("CHttpMainThread::CleanupImageChildThreads()\n");
    log_detail("CHttpMainThread::~CHttpMainThread() - done\n");
    // Taken last so that a caller still inside an image_lock_ section finishes before the mutex
    // and the image slots are destroyed.
    std::lock_guard lock(image_lock_);
}

// Answers false while an earlier run is alive, that is, running with its death event not yet set.
// Stop kills cmd_ along with the thread, so cmd_ is revived before the thread starts again.
bool CHttpMainThread::StartRun() {
    if (!DeadEvent().is_set() && IsRunning()) return false;
    cmd_.VH_Revive();
    return RestartThread("kxc-main", NVR_THREAD_PRIORITY_NORMAL);
}

// Signals the end without waiting for it. The kill event ends the waits of the run, and VH_kill is
// aimed at a request in progress, which does not look at that event. VH_kill is left out when
// SendKill answers false.
void CHttpMainThread::Stop() {
    if (SendKill()) (void)cmd_.VH_kill();
}

void CHttpMainThread::StopAndWait() {
    // Cleared before the kill, so that the ending run already finds 0: EndPath then closes the
    // record before its callback, and MainLoop leaves instead of pausing for another try.
    retry_ = 0;
    Stop();
    (void)WaitForDeath(NVR_INFINITE);
}

// ---- image threads ----

int32_t CHttpMainThread::ImageCamera(int32_t camera) {
    // A server that is not multiplexed has one picture, so whatever number is asked for becomes
    // the id of the first camera present: with only camera 1 present, a request for 3 gives 1.
    // With none present the answer is 0, which the 1..4 check of the callers turns away. The lock
    // is released on return, before the callers take image_lock_.
    std::lock_guard lock(record_->lock);
    if (record_->multiplexed != 0) return camera;
    for (const KXC_CameraInfo& c : record_->cameras)
        if (c.present != 0) return c.camera_id;
    return 0;
}

// The wish is kept in image_wanted even when the slot has no thread yet. StartImageChildThreads
// reads it and starts the stream of a new thread, so a picture asked for before the connection is
// up, or shown before a reconnect, comes by itself.
void CHttpMainThread::StartImage(int32_t camera) {
    camera = ImageCamera(camera);
    if (camera < 1 || camera > 4) return;
    std::lock_guard lock(image_lock_);
    if (images_[size_t(camera - 1)]) images_[size_t(camera - 1)]->StartStream(KXC_IsLayoutViewActive());
    std::lock_guard record(record_->lock);
    record_->image_wanted[size_t(camera - 1)] = 1;
}

// Clearing image_wanted matters as much as stopping the stream: left at 1, the next connection
// would start the picture again.
void CHttpMainThread::StopImage(int32_t camera) {
    camera = ImageCamera(camera);
    if (camera < 1 || camera > 4) return;
    std::lock_guard lock(image_lock_);
    if (images_[size_t(camera - 1)]) images_[size_t(camera - 1)]->StopStream();
    std::lock_guard record(record_->lock);
    record_->image_wanted[size_t(camera - 1)] = 0;
}

// The stream is stopped, resized and started again, so that the size changes between streams.
// StartImage also sets image_wanted, so a selected camera whose picture was off is streaming
// afterwards. True means that a camera from 1 to 4 was selected, not that a thread was there to
// take the size.
bool CHttpMainThread::ChangeImageSize(int32_t size) {
    const int32_t selected = locked(*record_, [&] { return record_->selected_camera; });
    if (selected < 1 || selected > 4) return false;
    StopImage(selected);
    {
        std::lock_guard lock(image_lock_);
        if (images_[size_t(selected - 1)]) images_[size_t(selected - 1)]->SetImageSize(size);
    }
    StartImage(selected);
    return true;
}

// The image thread is looked up only as a sign that the session has pictures; its lock is released
// before the request, which may take long. The KX R3 and R61 models get no request, yet the answer
// is true for them too, and the result of the request is not passed on.
bool CHttpMainThread::SendImageSize(int32_t size) {
    const int32_t selected = locked(*record_, [&] { return record_->selected_camera; });
    if (selected < 1 || selected > 4) return false;
    {
        std::lock_guard lock(image_lock_);
        if (!images_[size_t(selected - 1)]) return false;
    }
    KXC_CameraServerInfo copy;
    KXC_CopyServerInfo(*record_, copy);
    if (!IsKxR3OrR61Model(copy.server_model)) (void)cmd_.VH_SetReceiveImageSize(*record_, size);
    return true;
}

int32_t CHttpMainThread::GetStreamCodec() {
    const int32_t selected = locked(*record_, [&] { return record_->selected_camera; });
    if (selected < 1 || selected > 4) return 0;
    // Image lock first, then the record lock, as in StartImage and Watch. The answer is 0 when no
    // camera is selected or its slot has no thread.
    std::lock_guard lock(image_lock_);
    if (!images_[size_t(selected - 1)]) return 0;
    std::lock_guard record(record_->lock);
    return record_->cameras[size_t(selected - 1)].video_mode;
}

bool CHttpMainThread::RefreshSettings() {
    // The shared pointer keeps the settings thread object alive through the post, even if
    // KillChildThreads takes it out of setng_ meanwhile. child_lock_ is not held during the wait,
    // so that teardown is not blocked by it. True needs both a finished post and a last result of
    // 1.
    std::shared_ptr<CHttpKxSetngThread> setng;
    {
        std::lock_guard lock(child_lock_);
        setng = setng_;
    }
    return setng && setng->PostCommand(KXC_SETNG_OUTPUT_NAMES, nullptr, &KillEvent()) == KXC_POST_DONE &&
           setng->LastResult() == 1;
}


// ---- the run ----

void CHttpMainThread::CheckKill() {
    // Turns a kill into an exception, which unwinds RunAttempt from whatever step it has reached
    // to the catch in MainLoop, and so to ExceptionPath. RunAttempt calls it after its requests,
    // so that a request cut short by the kill is not followed by the next one.
    if (nvr_CThreadObject::CheckKill() == NVR_THREAD_KILLED) throw Killed{};
}

// Looks up the host as IPv4 and keeps the first address found, as text. The old address is cleared
// first, so it stays empty after a failure. The lookup can block for long and therefore runs
// between two short holds of the record lock.
bool CHttpMainThread::Resolve() {
    std::string host;
    {
        std::lock_guard lock(record_->lock);
        for (KXC_CameraInfo& c : record_->cameras) c.speed_b.fill(0);
        record_->address.clear();
        host = platform::text::utf16_to_utf8(record_->host);
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    // The address is turned into text before the list is freed, since `in` points into that list.
    const bool ok = ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr;
    ::freeaddrinfo(found);
    if (!ok) return false;
    std::lock_guard lock(record_->lock);
    record_->address = platform::text::utf8_to_utf16(text);
    return true;
}

void CHttpMainThread::MainLoop() {
    bool resolved = Resolve();
    // Counts failed opens across the passes of the loop, as RunAttempt takes it by reference.
    int32_t attempts = 3;
    if (resolved) {
        log_detail("CHttpMainThread::MainLoop() - start\n");
        KXC_CameraServerInfo r;
        KXC_CopyServerInfo(*record_, r);
        // cmd_ is given its target once per run, from a copy of the record, so a host, user or
        // password changed during the run is not picked up by the later attempts.
        cmd_.Connect(record_, r.host, r.port, r.address.empty() ? r.host : r.address, r.user, r.password, 120000);
    }
    for (;;) {
        bool lost = false, connected = false;
        if (resolved) {
            Attempt a;
            try {
                a = RunAttempt(attempts);
            } catch (const Killed&) {
                // ExceptionPath ends the threads, closes the record and calls the client itself,
                // so the rest of the loop is skipped and there is no further try, whatever retry_
                // says.
                ExceptionPath();
                return;
            }
            // Quit comes from places before the child threads are started, so EndPath would have
            // nothing to end and the client gets no callback. The closing lines after the loop
            // still set the record to closed. Retry likewise skips EndPath and opens again at
            // once, its pause being already over.
            if (a == Attempt::Quit) break;
            if (a == Attempt::Retry) continue;
            if (a == Attempt::Connected) {
                connected = true;
                lost = Watch();
            }
        }
        // Reached after a failed attempt, after a connection that has ended, and in each round of
        // a run whose host did not resolve. The next attempt relies on it: the child threads of
        // this one have been joined by then.
        EndPath(lost, connected);
        if (retry_ == 0) break;
        // State 0 is a session between tries; RunAttempt sets 1 once connected, and 3 means
        // closed.
        locked(*record_, [&] { record_->connection_state = 0; });
        if (WaitForKill(int(kxc_WaitTime(kxc_Wait::RetryRunPause).count()))) {
            log_detail("CHttpMainThread::MainLoop() told to quit (while waiting to retry)\n");
            break;
        }
        // Read again because it may have been set to 0 during the pause.
        if (retry_ == 0) break;
        // A host that did not resolve is not resolved again within the run.
    }
    {
        std::lock_guard lock(record_->lock);
        record_->connection_state = 3;
        record_->selected_camera = -1;
    }
    // Without the record lock: a reader on another thread holds the exchanges, then the record.
    cmd_.CloseAll();
    log_detail("CHttpMainThread::MainLoop() - leaving MainLoop()\n");
}

// Brings one connection up in a fixed order: open, log in, read the camera data into the record,
// start the child threads, wait for them, then tell the client. Failed leaves the cleaning up to
// EndPath, and Killed leaves it to ExceptionPath, so a step that returns early does not end
// threads itself.
CHttpMainThread::Attempt CHttpMainThread::RunAttempt(int32_t& attempts) {
    log_detail("CHttpMainThread::MainLoop() - attempting connection\n");
    // These events may still be set from an earlier connection. Cleared here, an idle seen further
    // down comes from the new threads and can stand for "started".
    ctrl_.idle.reset();
    ctrl_.posted.reset();
    setng_info_.idle_event.reset();
    setng_info_.posted_event.reset();
    // The base version is used on purpose: nothing is up yet, so a kill here returns Quit rather
    // than throwing into the full teardown.
    if (nvr_CThreadObject::CheckKill() == NVR_THREAD_KILLED) {
        cmd_.CloseAll();
        return Attempt::Quit;
    }
    KXC_CameraServerInfo& r = *record_;
    const int32_t opened = cmd_.OpenCameraServer(&r, nullptr);
    // Checked before the result, because an open cut short by a kill would otherwise count as a
    // failed attempt.
    CheckKill();
    if (opened != 1) {
        // From the starting 3, the first two failed opens leave 2 and 1 and give Retry after a
        // short pause, without a word to the client. The third leaves 0 and gives Failed, which
        // EndPath reports. With retry_ at 0 the first failure is already reported.
        --attempts;
        if (attempts == 0 || retry_ == 0) return Attempt::Failed;
        locked(r, [&] { r.connection_state = 0; });
        if (WaitForKill(int(kxc_WaitTime(kxc_Wait::RetryOpenPause).count()))) {
            log_detail("CHttpMainThread::MainLoop() told to quit (while waiting to retry)\n");
            return Attempt::Quit;
        }
        return retry_ != 0 ? Attempt::Retry : Attempt::Quit;
    }
    if (cmd_.VH_Authenticate(r) != 1) return Attempt::Failed;
    CheckKill();
    const int32_t priority = locked(r, [&] { return r.priority; });
    (void)cmd_.SetPriority(r, priority);
    CheckKill();
    std::u16string video_port, control_port, model;
    (void)cmd_.VH_GetCameraServerInfo(r, video_port, control_port);
    CheckKill();
    // The model goes in with its present value and the result is not checked, so a request that
    // leaves the string alone writes the same model back below. The two ports start out empty
    // instead.
    model = locked(r, [&] { return r.server_model; });
    (void)cmd_.GetServerVersion(r, model);
    CheckKill();
    int32_t count = 0;
    {
        std::lock_guard lock(r.lock);
        r.video_port = video_port;
        r.control_port = control_port;
        r.server_model = model;
        // The camera tables are emptied on each attempt that gets this far, so nothing of a
        // server's earlier state mixes with the lists read below.
        KXC_ResetCameraInfos(r.cameras);
        KXC_ResetCameraInfoExs(r.cameras_ex);
        count = r.camera_count;
    }

    log_detail("CHttpMainThread::MainLoop() getting camera list\n");
    kxc_CameraNameMap english, japanese;
    // 1033 and 1041 are the Windows language ids of US English and Japanese. The English list is
    // required; the Japanese one only adds names, so its failure is passed over.
    if (cmd_.VH_GetCameraList(&r, english, 1033, count) != 1) {
        log_detail("CHttpMainThread::MainLoop() got kill event or connection error\n");
        return Attempt::Failed;
    }
    CheckKill();
    (void)cmd_.VH_GetCameraList(&r, japanese, 1041, count);
    CheckKill();
    std::vector<kxc_CameraEntry> entries;
    {
        std::lock_guard lock(r.lock);
        r.camera_count = count;
        // Camera numbers run from 1 to 4 and their slots from 0 to 3. A number found in either
        // list is kept: a camera 3 that is only in the Japanese list gets name2 and goes to slot
        // 2, while a number in neither list leaves its slot untouched.
        for (int32_t n = 1; n <= 4; ++n) {
            const auto e = english.find(n), j = japanese.find(n);
            if (e == english.end() && j == japanese.end()) continue;
            kxc_CameraEntry entry;
            entry.number = n;
            if (e != english.end()) entry.name1 = e->second;
            if (j != japanese.end()) entry.name2 = j->second;
            entries.push_back(entry);
            names_[size_t(n - 1)] = entry;
            r.camera_names1[size_t(n - 1)] = entry.name1;
            r.camera_names2[size_t(n - 1)] = entry.name2;
        }
    }

    log_detail("CHttpMainThread::MainLoop() getting camera info\n");
    if (cmd_.GetCamerasInfo(r, entries) != 1) {
        log_detail("CHttpMainThread::MainLoop() got kill event or connection error\n");
        return Attempt::Failed;
    }
    CheckKill();

    std::array<KXC_PresetInfo, 20> presets;
    KXC_ResetPresetInfos(presets);
    // The requests work on local copies, so the record lock is not held while waiting for the
    // server. The presets of both languages are gathered in the same array and stored in one step
    // below.
    std::array<KXC_CameraInfo, 4> cameras = locked(r, [&] { return r.cameras; });
    (void)cmd_.VH_GetPresetList(r, presets, 1033, cameras);
    CheckKill();
    (void)cmd_.VH_GetPresetList(r, presets, 1041, cameras);
    CheckKill();
    int32_t panorama_count = 0;
    std::array<KXC_PanoramaInfo, 4> panoramas{};
    (void)cmd_.VH_GetPanoramaList(r, panorama_count, panoramas);
    CheckKill();
    {
        std::lock_guard lock(r.lock);
        r.presets = presets;
        r.panorama_count = panorama_count;
        r.panoramas = panoramas;
        // Read afresh from the record, so the two loops below go by the record's state and not by
        // the copy handed to the preset requests.
        cameras = r.cameras;
    }
    for (size_t i = 0; i < cameras.size(); ++i) {
        // Only a camera that is present and still has no size is asked about. The answer goes to
        // the record under a short lock; the local copy keeps its 0.
        if (cameras[i].present == 0 || cameras[i].image_size != 0) continue;
        int32_t code = 0;
        if (cmd_.VH_GetImageSize(r, code) == 1) locked(r, [&] { r.cameras[i].image_size = code; });
        CheckKill();
    }
    for (const KXC_CameraInfo& c : cameras) {
        if (c.camera_id <= 0) continue;
        // Pictures are stored by the index of the panorama entry, not by camera number. The break
        // below ends the search at the first entry of a camera, so a second entry with the same id
        // is not fetched.
        for (size_t i = 0; i < panoramas.size(); ++i) {
            if (panoramas[i].camera_id != c.camera_id) continue;
            std::unique_ptr<uint8_t[]> bytes;
            int32_t size = 0;
            if (cmd_.VH_GetPanoramaImage(r, c.camera_id, bytes, size) == 1) {
                std::lock_guard lock(r.lock);
                KXC_PanoramaImage& image = r.panorama_images[i];
                // The record owns this raw buffer. Freeing the old one and storing the new one
                // happen under a single hold of the lock, so a reader that holds it does not meet
                // a freed pointer.
                delete[] image.bytes;  // a picture of an earlier connection
                image.bytes = bytes.release();
                image.size = size;
                image.date_and_time = panoramas[i].date_and_time;
                image.width = panoramas[i].image_width;
                image.height = panoramas[i].image_height;
            }
            CheckKill();
            break;
        }
    }

    const int32_t selected = cmd_.QuerySelectedCamera(r);
    // Stored before it is checked, so after a failure the record shows the value that was refused.
    locked(r, [&] { r.selected_camera = selected; });
    CheckKill();
    if (selected < 1) {
        log_detail("CHttpMainThread::MainLoop() - failed to get selected camera\n");
        return Attempt::Failed;
    }

    log_detail("CHttpMainThread::MainLoop() starting child threads\n");
    if (!StartChildThreads()) {
        log_warn("CHttpMainThread::MainLoop() - failed to start child threads\n");
        // Throwing Killed without a kill ends the whole run: a thread that cannot be started is
        // not tried again, even with retry_ set. Children that did start are ended in
        // ExceptionPath.
        throw Killed{};
    }
    log_detail(
        "CHttpMainThread::MainLoop() waiting for finish event (kxc_HttpCamControlThrdInfo.hEventReady)\n");
    {
        // The settings thread's start sequence; its death also ends the wait.
        // A failed start sets idle before the thread ends: idle is looked at
        // before the death, so the settings-read flag below decides.
        platform::thread::Event* const events[] = {&KillEvent(), &setng_info_.idle_event, &setng_->DeadEvent()};
        // Index 1 is idle. A kill (0) or the death of the settings thread (2) fails the attempt.
        if (platform::thread::Event::wait_any(events) != 1) return Attempt::Failed;
        // The wait has taken the event. It is set again so that the settings thread counts as free
        // for the next poster.
        setng_info_.idle_event.set();
    }
    {
        std::lock_guard lock(r.lock);
        int32_t camera = r.selected_camera;
        const KXC_CameraInfo* selected = KXC_FindCameraInfo(r, camera);
        // If the selected camera is not in the table, the first slot decides in its place.
        const int32_t head = selected != nullptr ? selected->head_class : r.cameras[0].head_class;
        // Only the Sony and Axis heads work without the camera settings.
        if (setng_info_.settings_read == 0 && head >= 1 && head <= 5) return Attempt::Failed;
    }
    // 1 means that a poll may start and 2 that one is running; with other values no poll is made.
    // This first, full poll fills in speeds, night mode and the like before the client hears of
    // the connection.
    if (status_poll_ == 1) {
        status_poll_ = 2;
        PollCameraStatus(true);
        status_poll_ = 1;
    }
    CheckKill();
    (void)setng_->PostCommand(KXC_SETNG_CAMERA_INFO, nullptr, &KillEvent());
    CheckKill();
    // 5 stands for a focus mode not worked out yet. The first camera's default is translated here:
    // 1 becomes 3, 2 stays 2, 3 becomes 1, and other values give 0. As the result is not 5, a
    // later reconnect keeps it.
    if (focus_to_restore_ == 5) {
        const int32_t db16 = locked(r, [&] { return r.cameras[0].default_focus; });
        focus_to_restore_ = db16 == 1 ? 3 : db16 == 2 ? 2 : db16 == 3 ? 1 : 0;
    }
    log_detail("CHttpMainThread::MainLoop() starting image child threads\n");
    if (!StartImageChildThreads()) {
        log_warn("CHttpMainThread::MainLoop() - failed to start image child threads\n");
        throw Killed{};
    }
    CheckKill();
    {
        platform::thread::Event* const events[] = {&KillEvent(), &ctrl_.down, &ctrl_.idle};
        // Index 2 is idle, the sign that the control thread is ready. A kill or `down`, which
        // tells that this thread is gone, fails the attempt.
        if (platform::thread::Event::wait_any(events) != 2) return Attempt::Failed;
    }
    log_detail("CHttpMainThread::MainLoop() got event (not THD_KILL)\n");
    // Gives the event back. From here on TakeIdle can succeed, so the posters get through.
    ctrl_.idle.set();
    KXC_CameraCallbackIF* callback = nullptr;
    int32_t reason = 0;
    {
        std::lock_guard lock(r.lock);
        // The state is set before the callback, so a client that looks at the record from inside
        // it finds itself connected. The callback itself runs without the record lock, since the
        // client may call back into the session.
        r.connection_state = 1;
        callback = r.callback;
        reason = r.failure_reason;
    }
    if (callback != nullptr) callback->ConnectionCallback(0, reason);
    log_detail("CHttpMainThread::MainLoop() connected and patiently awaiting the kill signal\n");
    return Attempt::Connected;
}

// Stays here for as long as the connection lasts. True means that a child thread died, which
// EndPath reports as a lost connection; false means a kill. A wait that times out runs the status
// poll, so the time between polls is the interval plus the length of the poll itself.
bool CHttpMainThread::Watch() {
    platform::thread::Event* const events[] = {&child_died_, &frame_rate_changed_, &KillEvent()};
    for (;;) {
        const int32_t interval = poll_interval();
        switch (platform::thread::Event::wait_any(events, kxc_ScaledSeconds(interval))) {
            case 0:
                log_detail("CHttpMainThread::MainLoop() abnormal thread termination\n");
                return true;
            case 1: {
                log_detail("CHttpMainThread::MainLoop() change of framerate\n");
                std::lock_guard lock(image_lock_);
                float rate = 0;
                // The rate and the presence flags are copied under the record lock, which is
                // released before the image threads are called. image_lock_ stays held, so the
                // threads cannot be taken out of their slots meanwhile.
                std::array<uint8_t, 4> present{};
                {
                    std::lock_guard record(record_->lock);
                    rate = record_->frame_rate;
                    for (size_t i = 0; i < 4; ++i) present[i] = record_->cameras[i].present;
                }
                for (size_t i = 0; i < 4; ++i)
                    if (present[i] != 0 && images_[i]) images_[i]->SetFrameRate(rate);
                break;
            }
            case 2:
                log_detail("CHttpMainThread::MainLoop() told to quit\n");
                return false;
            default:
                if (status_poll_ == 1) {
                    status_poll_ = 2;
                    const std::shared_ptr<KXC_ControlWindowIF> window = KXC_GetControlWindow();
                    // While the right button is held in the control window, the short poll runs,
                    // which asks only for the night mode. Without a window the poll is full.
                    const bool held = window != nullptr && window->Snapshot().right_held;
                    PollCameraStatus(!held);
                    status_poll_ = 1;
                }
                break;
        }
    }
}

void CHttpMainThread::EndPath(bool lost, bool connected) {
    log_detail("CHttpMainThread::MainLoop() kill image child threads\n");
    // Image threads first, then the camera connection, then the other children. KillChildThreads
    // joins its threads, so after it nothing of this attempt still works on ctrl_ or setng_info_.
    KillImageChildThreads();
    ShutdownConnection();
    log_detail("CHttpMainThread::MainLoop() kill other child threads\n");
    KillChildThreads();
    log_detail("CHttpMainThread::MainLoop() fix up state and make callback\n");
    // The status for the client: 2 when no connection came about, 3 when one was lost, 1 when one
    // was ended by a kill. Lost is tested first because a lost run was connected as well.
    int32_t status = 2, reason = 0;
    KXC_CameraCallbackIF* callback = nullptr;
    {
        std::lock_guard lock(record_->lock);
        // The info stream that would echo our last claim or release has ended with the run.
        KXC_ForgetControlEcho(*record_);
        if (lost) {
            status = 3;
            record_->control_right = 0;
        } else if (connected) {
            // Also after Disconnect, which set the state to closing.
            status = 1;
        }
        reason = record_->failure_reason;
        callback = record_->callback;
        // A run that will not try again is closed before its clients hear of the end (as the
        // exception path does): a client that connects again on the notice starts a new run
        // (Connect waits for this one's last steps) instead of being told it is connected.
        if (retry_ == 0) {
            record_->connection_state = 3;
            record_->selected_camera = -1;
        }
    }
    // Called without the record lock, on values copied above, as the client may turn to the
    // session or the record from inside the callback.
    if (callback != nullptr) callback->ConnectionCallback(status, reason);
    {
        std::lock_guard lock(record_->lock);
        for (KXC_CameraInfo& c : record_->cameras) c.image_size = c.video_mode = 0;
    }
    log_detail("CHttpMainThread::MainLoop() - end connection (status = %d, retry = %u)\n", status,
               unsigned(retry_.load()));
}

// The way out after Killed. The threads go down in the order of EndPath, but the run ends for
// good: cmd_ is closed, the state is 3 before the callback, and the client gets status 3 whatever
// retry_ says.
void CHttpMainThread::ExceptionPath() {
    kxc_HttpCommand::vh_LogError("CHttpMainThread", "MainLoop", "CUserException", "told to quit", "");
    log_detail("CHttpMainThread::MainLoop() kill image child threads\n");
    KillImageChildThreads();
    ShutdownConnection();
    log_detail("CHttpMainThread::MainLoop() kill other child threads\n");
    KillChildThreads();
    cmd_.CloseAll();
    KXC_CameraCallbackIF* callback = nullptr;
    int32_t reason = 0;
    {
        std::lock_guard lock(record_->lock);
        record_->connection_state = 3;
        record_->selected_camera = -1;
        callback = record_->callback;
        reason = record_->failure_reason;
    }
    if (callback != nullptr) callback->ConnectionCallback(3, reason);
    log_detail("CHttpMainThread::MainLoop() - end (following an exception)\n");
}

// Starts the event, control and settings threads with the connection id of cmd_ where they need
// it. False leaves the threads already started running; the caller throws, and KillChildThreads
// ends them.
bool CHttpMainThread::StartChildThreads() {
    log_detail("CHttpMainThread::StartChildThreads()\n");
    child_died_.reset();  // a child of an earlier attempt has been joined
    event_thread_ = std::make_unique<CHttpEventThread>(record_);
    event_thread_->SetConnectionID(cmd_.connection_id());
    event_thread_->SetChildDied(&child_died_);
    if (!event_thread_->StartThread("kxc-event", NVR_THREAD_PRIORITY_NORMAL)) {
        log_warn("CHttpMainThread::StartChildThreads() - falied to start event notify thread\n");
        return false;
    }
    log_detail("CHttpMainThread::StartChildThreads() - wait for EVENT NOTIFY thread to init\n");
    ctrl_.server = record_;
    ctrl_.child_died = &child_died_;
    ctrl_thread_ = std::make_unique<CHttpCamCtrlThread>(&ctrl_, cmd_.connection_id());
    // KillChildThreads leaves `down` set, and with it set AwaitDone could give up at once. It is
    // cleared before the new thread starts, and set again if the start fails, so that waiting
    // callers do not hang on a thread that does not exist.
    ctrl_.down.reset();
    if (!ctrl_thread_->StartThread("kxc-camctrl", NVR_THREAD_PRIORITY_NORMAL)) {
        ctrl_.down.set();
        log_warn("CHttpMainThread::StartChildThreads() - falied to start cam control thread\n");
        return false;
    }
    log_detail("CHttpMainThread::StartChildThreads() - wait for CAMCONTROL thread to init\n");
    setng_info_.server = record_;
    {
        // RefreshSettings copies setng_ from other threads, so it is replaced under child_lock_.
        // The uses on the main thread need no lock, since setng_ is changed on this thread alone.
        std::lock_guard lock(child_lock_);
        setng_ = std::make_shared<CHttpKxSetngThread>(&setng_info_);
    }
    if (!setng_->StartThread("kxc-setng", NVR_THREAD_PRIORITY_NORMAL)) {
        log_warn("CHttpMainThread::StartChildThreads() - falied to start kx settings thread\n");
        return false;
    }
    log_detail("CHttpMainThread::StartChildThreads() - wait for KXSETTING thread to init\n");
    log_detail("CHttpMainThread::StartChildThreads() - all threads running\n");
    return true;
}

// A multiplexed server gets one thread per camera present, others a single one. With cameras 1 and
// 3 present, multiplexing gives threads for numbers 1 and 3 in slots 0 and 2; without it there is
// one thread, number 0, in slot 0. Having no factory, or a factory that returns null, is not a
// failure: the session then runs without pictures.
bool CHttpMainThread::StartImageChildThreads() {
    log_detail("CHttpMainThread::StartImageChildThreads() - begin\n");
    KXC_ImageThreadFactory factory;
    {
        std::lock_guard lock(g_factory_mutex);
        factory = g_factory;
    }
    KXC_CameraServerInfo r;
    KXC_CopyServerInfo(*record_, r);
    bool ok = true;
    for (size_t i = 0; i < 4 && factory; ++i) {
        if (r.cameras[i].present == 0) continue;
        const int32_t camera = r.multiplexed != 0 ? int32_t(i) + 1 : 0;
        std::unique_ptr<KXC_ImageThreadIF> thread = factory(*record_, child_died_, cmd_.connection_id(), camera);
        log_detail("StartImageChildThreads() muxmode = %d, staring thread for camindex %d\n", int(r.multiplexed),
                   int(i));
        if (thread) {
            std::lock_guard lock(image_lock_);
            // The wish is handed over before Start, so the thread already knows it when it begins
            // to run.
            if (r.image_wanted[i] != 0) thread->StartStream(KXC_IsLayoutViewActive());
            ok = thread->Start();
            // Put into its slot even when Start failed, so that KillImageChildThreads finds it and
            // stops it for good.
            images_[i] = std::move(thread);
        }
        if (!ok || r.multiplexed == 0) break;
    }
    log_detail("CHttpMainThread::StartImageChildThreads() - end\n");
    return ok;
}

void CHttpMainThread::KillImageChildThreads() {
    log_detail("CHttpMainThread::KillImageChildThreads() - begin\n");
    for (size_t i = 0; i < 4; ++i) {
        std::unique_ptr<KXC_ImageThreadIF> thread;
        {
            std::lock_guard lock(image_lock_);
            // Taken out of the slot under the lock but stopped outside it. Callers of StartImage
            // or StopImage find an empty slot meanwhile and do not wait for the thread to end.
            thread = std::move(images_[i]);
        }
        if (!thread) continue;
        log_trace("CHttpMainThread::KillImageChildThreads()  killing image thread...\n");
        thread->StopForGood();
        thread.reset();
    }
    log_detail("CHttpMainThread::KillImageChildThreads() - end\n");
}

void CHttpMainThread::KillChildThreads() {
    log_detail("CHttpMainThread::KillChildThreads()\n");
    if (event_thread_) {
        log_detail("CHttpMainThread::KillChildThreads() - kill EVENT NOTIFY thread\n");
        event_thread_.reset();  // aborts its notice request and joins it
    }
    if (ctrl_thread_) {
        log_detail("CHttpMainThread::KillChildThreads() - kill CAMCONTROL thread\n");
        ctrl_thread_.reset();  // aborts its request and joins it
    }
    // Set after the control thread has been joined, so that callers waiting in AwaitDone or
    // ReadPtzPosition without a time limit are let go.
    ctrl_.down.set();
    std::shared_ptr<CHttpKxSetngThread> setng;
    {
        std::lock_guard lock(child_lock_);
        // Emptied under child_lock_, so a later RefreshSettings finds no thread and answers false,
        // while an earlier one keeps its own reference.
        setng = std::move(setng_);
    }
    if (setng) {
        log_detail("CHttpMainThread::KillChildThreads() - kill KXSETTING thread\n");
        // The kill aborts its request; a poster still waiting sees its death
        // and lets go, and the last owner joins it.
        (void)setng->SendKill();
        (void)setng->WaitForDeath(NVR_INFINITE);
    }
    log_detail("CHttpMainThread::KillChildThreads() - end\n");
}

void CHttpMainThread::ShutdownConnection() {
    log_detail("CHttpMainThread::ShutdownConnection()\n");
    (void)cmd_.VH_CloseCameraConnection();
    log_detail("CHttpMainThread::ShutdownConnection() - called VH_CloseCameraConnection()\n");
    log_detail("CHttpMainThread::ShutdownConnection() - end\n");
}

// ---- the status poll ----

bool CHttpMainThread::PollNightMode(int32_t camera) {
    const std::u16string model = locked(*record_, [&] { return record_->server_model; });
    if (model.find(u"KX-R1") != std::u16string::npos || model.find(u"KXP1") != std::u16string::npos ||
        model.find(u"KXP2") != std::u16string::npos)
        return true;
    int32_t mode = 0;
    uint8_t state = 0;
    if (cmd_.VH_GetSetNightMode(*record_, camera, mode, state, false) != 1) return false;
    std::lock_guard lock(record_->lock);
    KXC_CameraInfo& c = record_->cameras[size_t(camera - 1)];
    c.night_mode = mode;
    c.night_state = state;
    return true;
}

// The reverse of the test in PollNightMode: only names that contain one of these two pieces are
// asked, and other models count as done.
bool CHttpMainThread::PollIrLight(int32_t camera) {
    const std::u16string model = locked(*record_, [&] { return record_->server_model; });
    if (model.find(u"KX-R5i") == std::u16string::npos && model.find(u"KXP5") == std::u16string::npos) return true;
    uint8_t light = 0;
    if (cmd_.VH_GetSetIrLight(*record_, camera, light, false) != 1) return false;
    std::lock_guard lock(record_->lock);
    record_->cameras[size_t(camera - 1)].ir_light = light;
    return true;
}

// Asks the cameras one after another and stops at the first failed request, leaving the remaining
// cameras for the next round. The short form reads only the night mode; the full form adds speeds,
// the infrared light and, on newer models, the exposure. The window is looked at once, so a target
// changed during the round shows up in the next one.
void CHttpMainThread::PollCameraStatus(bool full) {
    if (poll_mode() == 1) return;
    const std::shared_ptr<KXC_ControlWindowIF> window = KXC_GetControlWindow();
    const KXC_ControlWindowSnapshot view = window != nullptr ? window->Snapshot() : KXC_ControlWindowSnapshot{};
    for (int32_t n = 1; n <= 4; ++n) {
        KXC_CameraServerInfo r;
        KXC_CopyServerInfo(*record_, r);
        const KXC_CameraInfo& c = r.cameras[size_t(n - 1)];
        if (c.present == 0) continue;
        // The window shows this session when its camera's server is the host
        // this session was given (any letter case), and the camera by number.
        const bool shows = window != nullptr && view.shown && view.target_camera != 0 &&
                           view.target_camera == c.camera_id && kxc_text::iequals(view.target_host, r.host);
        if (!full) {
            if (!PollNightMode(n)) return;
            // Read from the record again, since PollNightMode has just written there and the copy
            // r is older.
            const KXC_CameraInfo now = locked(*record_, [&] { return record_->cameras[size_t(n - 1)]; });
            if (shows) {
                window->PostNightMode(now.night_mode);
                if (view.one_shot_pending || now.night_state != 0) window->PostPolled();
            }
            continue;
        }
        kxc_HttpCommand::SpeedBlock a{}, b{};
        if (cmd_.VH_GetPTZSpeedInfo(*record_, n, &a, &b) != 1) return;
        {
            std::lock_guard lock(record_->lock);
            record_->cameras[size_t(n - 1)].speed_a = a;
            record_->cameras[size_t(n - 1)].speed_b = b;
        }
        // `shows` is true only with a window present, which is why the calls on window below it
        // need no test of their own.
        if (shows && view.right_held) window->PostDirectionSpeeds(b);
        if (!PollNightMode(n)) return;
        if (shows) window->PostNightMode(locked(*record_, [&] { return record_->cameras[size_t(n - 1)].night_mode; }));
        // The KX R3 and R61 models skip the infrared query. On the others a failure ends the
        // round.
        if (!IsKxR3OrR61Model(r.server_model) && !PollIrLight(n)) return;
        if (IsNewerCameraModel(r.server_model)) {
            int32_t iris = 0, shutter = 0, gain = 0;
            if (cmd_.VH_GetSetExposure(*record_, n, iris, shutter, gain, false) != 1) return;
            if (shows) {
                KXC_CameraInfoEx ex;
                {
                    std::lock_guard lock(record_->lock);
                    KXC_CameraInfoEx& e = record_->cameras_ex[size_t(n - 1)];
                    // The mode is worked out from the three values: iris 0, shutter 4, gain 0
                    // gives 3, and three zeros give 0. The record gets them only when the window
                    // shows this camera. They are copied out, so the window is called without the
                    // record lock.
                    e.exposure_mode = iris != 0 || shutter != 0 || gain != 0 ? 3 : 0;
                    e.shutter_value = shutter;
                    e.iris_value = iris;
                    e.gain_value = gain;
                    ex = e;
                }
                window->PostExposureInfo(ex);
            }
        }
        if (shows && IsKxR3OrLaterModel(r.server_model)) window->PostPolled();
    }
}

// ---- posters ----

bool CHttpMainThread::TakeIdle(kxc_Wait wait) {
    platform::thread::Event* const events[] = {&KillEvent(), &ctrl_.idle};
    return platform::thread::Event::wait_any(events, kxc_WaitTime(wait)) == 1;
}

// Waits without a time limit for the posted command to end; `down` releases the caller if the
// thread is gone. idle is given back before returning, so another poster may overwrite ctrl_ at
// once. It therefore suits commands whose result is in the record; ReadPtzPosition does its own
// wait.
bool CHttpMainThread::AwaitDone() {
    platform::thread::Event* const events[] = {&KillEvent(), &ctrl_.down, &ctrl_.idle};
    if (platform::thread::Event::wait_any(events) != 2) return false;
    ctrl_.idle.set();
    return true;
}

// Answers -1 when the thread is busy, killed or gone. Otherwise the control thread has finished
// the query, and the answer is what the record holds.
int32_t CHttpMainThread::QuerySelectedCamera() {
    if (!TakeIdle(kxc_Wait::PostWait)) return -1;
    ctrl_.command = KXC_CTRL_QUERY_SELECTED;
    ctrl_.posted.set();
    if (!AwaitDone()) return -1;
    std::lock_guard lock(record_->lock);
    return record_->selected_camera;
}

// For commands without fields of their own. 1 tells that the command was posted, not that the
// server granted it; 0 covers a busy thread as well as a kill.
int32_t CHttpMainThread::PostUnlessBusy(int32_t command, const char* busy_line) {
    if (!TakeIdle(kxc_Wait::PostBusyWait)) {
        log_detail("%s", busy_line);
        return 0;
    }
    ctrl_.command = command;
    ctrl_.posted.set();
    return 1;
}

int32_t CHttpMainThread::RequestControl() {
    return PostUnlessBusy(KXC_CTRL_REQUEST_CONTROL, "CHttpMainThread Timeout on request control: busy\n");
}

int32_t CHttpMainThread::ReleaseControl() {
    return PostUnlessBusy(KXC_CTRL_RELEASE_CONTROL, "CHttpMainThread Timeout on relinquish control: busy\n");
}

int32_t CHttpMainThread::PostSpeed(const kxc_SpeedFields& speed) {
    if (!TakeIdle(kxc_Wait::PostBusyWait)) {
        log_detail("CHttpMainThread Timeout on SetPTZSpeed(): busy\n");
        return 0;
    }
    // Command and speed are written between taking idle and setting `posted`, when the control
    // thread is not running a command from this block.
    ctrl_.command = KXC_CTRL_SET_SPEED;
    ctrl_.speed = speed;
    ctrl_.posted.set();
    return 1;
}

int32_t CHttpMainThread::SetPanTiltSpeed(int32_t camera, int32_t pan, int32_t tilt, int32_t from_b) {
    kxc_SpeedFields s;
    s.camera = camera;
    // The given marks tell the sender which axes the request names. Zoom is left unmarked here,
    // and SetZoomSpeed in turn marks zoom alone.
    s.pan_given = s.tilt_given = 1;
    s.pan = pan;
    s.tilt = tilt;
    s.block_b = from_b;
    return PostSpeed(s);
}

int32_t CHttpMainThread::SetZoomSpeed(int32_t camera, int32_t zoom, int32_t from_b) {
    kxc_SpeedFields s;
    s.camera = camera;
    s.zoom_given = 1;
    s.zoom = zoom;
    s.block_b = from_b;
    return PostSpeed(s);
}

// The focus is restored before idle is taken: that step sends requests of its own and pauses, and
// the control thread should not be kept from other posters meanwhile. If the thread stays busy,
// the operation is dropped without a report.
void CHttpMainThread::PostOperate(int32_t camera, const vh_OpeCamRecord& values, uint16_t flags) {
    ApplyDefaultFocus(camera);
    if (!TakeIdle(kxc_Wait::PostWait)) return;
    ctrl_.op = values;
    // The flags decide which fields of the record count, and the argument replaces whatever the
    // values carried. A camera number of 0 means that none is sent. SetBacklight for camera 2 thus
    // ends with the backlight and camera flags and camera 2.
    ctrl_.op.flags = flags;
    if (camera != 0) {
        ctrl_.op.flags |= VH_OPE_CAMERA;
        ctrl_.op.camera = camera;
    }
    ctrl_.command = KXC_CTRL_OPERATE;
    ctrl_.posted.set();
}

// Fills in all four values whether they are wanted or not; the caller's flags select the ones that
// go to the camera.
void CHttpMainThread::OperateCamera(int32_t camera, int32_t pan, int32_t tilt, int32_t zoom, uint8_t backlight,
                                    uint16_t flags) {
    vh_OpeCamRecord v;
    v.pan = pan;
    v.tilt = tilt;
    v.zoom = zoom;
    v.backlight = backlight;
    PostOperate(camera, v, flags);
}

void CHttpMainThread::OperateCameraWithFocus(int32_t camera, int32_t pan, int32_t tilt, int32_t zoom,
                                             uint8_t backlight, int32_t focus_mode, int32_t focus_value,
                                             uint16_t flags) {
    vh_OpeCamRecord v;
    v.pan = pan;
    v.tilt = tilt;
    v.zoom = zoom;
    v.backlight = backlight;
    v.focus_mode = focus_mode;
    v.focus_value = focus_value;
    PostOperate(camera, v, flags);
}

void CHttpMainThread::SetBacklight(int32_t camera, uint8_t on) {
    vh_OpeCamRecord v;
    v.backlight = on;
    PostOperate(camera, v, VH_OPE_BACKLIGHT);
}

void CHttpMainThread::SetPanTilt(int32_t camera, int32_t pan, int32_t tilt) {
    vh_OpeCamRecord v;
    v.pan = pan;
    v.tilt = tilt;
    PostOperate(camera, v, VH_OPE_PAN | VH_OPE_TILT);
}

void CHttpMainThread::SetZoom(int32_t camera, int32_t zoom) {
    vh_OpeCamRecord v;
    v.zoom = zoom;
    PostOperate(camera, v, VH_OPE_ZOOM);
}

// Reads the position through ctrl_.op, and `camera` is both input and output. On false the
// arguments are left as they were. Both waits have no time limit and end on a kill or when the
// control thread is down.
bool CHttpMainThread::ReadPtzPosition(int32_t& camera, int32_t& pan, int32_t& tilt, int32_t& zoom,
                                      uint8_t& backlight) {
    {
        platform::thread::Event* const events[] = {&KillEvent(), &ctrl_.down, &ctrl_.idle};
        if (platform::thread::Event::wait_any(events) != 2) return false;
    }
    ctrl_.command = KXC_CTRL_READ_PTZ;
    ctrl_.op.camera = camera;
    ctrl_.posted.set();
    platform::thread::Event* const events[] = {&KillEvent(), &ctrl_.down, &ctrl_.idle};
    if (platform::thread::Event::wait_any(events) != 2) return false;
    // The results are copied while this caller still owns the block. idle is set only after that,
    // since the next poster may then overwrite op.
    camera = ctrl_.op.camera;
    pan = ctrl_.op.pan;
    tilt = ctrl_.op.tilt;
    zoom = ctrl_.op.zoom;
    backlight = uint8_t(ctrl_.op.backlight);
    ctrl_.idle.set();
    return true;
}

// Posts the setting already stored in ctrl_. When the control thread stays busy, a stop is
// deferred and other settings are dropped. True means that the setting was posted or will be.
bool CHttpMainThread::PostSetting(int32_t camera, bool stop) {
    (void)camera;
    if (!TakeIdle(kxc_Wait::PostWait)) {
        {
            std::lock_guard lock(ctrl_.setting_mutex);
            // A move posted over a waiting stop replaced its fields: it waits
            // in its place, as the newest steering the operator asked for.
            stop = stop || ctrl_.setting_deferred;
            if (!stop) ctrl_.setting_pending = false;  // dropped
        }
        if (stop) return DeferSetting();
        // The dropped setting will not be run, so its slot is freed here; otherwise the next
        // setting would wait in vain.
        ctrl_.setting_slot.set();
        return false;
    }
    ctrl_.command = KXC_CTRL_SETTING;
    ctrl_.posted.set();
    return true;
}

// The mark is made first and idle is tried second, so a thread turning idle in between is not
// missed. Testing and clearing the mark under the mutex settles who runs the setting: if the mark
// is still there, this caller posts it, and if it is gone, the thread has taken it.
bool CHttpMainThread::DeferSetting() {
    {
        std::lock_guard lock(ctrl_.setting_mutex);
        ctrl_.setting_deferred = true;
    }
    log_detail("CHttpMainThread: control thread busy, the setting runs after its command\n");
    // The thread may have turned idle between the wait's end and the mark,
    // without seeing it: then it is posted from here.
    platform::thread::Event* const events[] = {&KillEvent(), &ctrl_.idle};
    if (platform::thread::Event::wait_any(events, std::chrono::milliseconds(0)) != 1) return true;
    bool still_deferred = false;
    {
        std::lock_guard lock(ctrl_.setting_mutex);
        still_deferred = ctrl_.setting_deferred;
        ctrl_.setting_deferred = false;
    }
    if (!still_deferred) {
        ctrl_.idle.set();  // the thread ran it before it turned idle
        return true;
    }
    ctrl_.command = KXC_CTRL_SETTING;
    ctrl_.posted.set();
    return true;
}

// setting_slot guards the single setting in ctrl_. A pan/tilt move (0) takes the slot without
// waiting and replaces what is stored, since the newest steering counts; the others wait until the
// slot is free and give up after the bound or on a kill.
bool CHttpMainThread::PostSettingCommand(int32_t setting, int32_t camera, int32_t value, const std::u16string& text) {
    // Before the slot is taken: the focus-mode setting of the older cameras
    // takes the slot itself.
    if ((setting == 0 && value != 0) || setting == 1) ApplyDefaultFocus(camera);
    if (setting == 0) {
        ctrl_.setting_slot.reset();  // a pan/tilt move takes the slot at once
    } else {
        platform::thread::Event* const events[] = {&KillEvent(), &ctrl_.setting_slot};
        if (platform::thread::Event::wait_any(events, kxc_WaitTime(kxc_Wait::CommandsDoneBound)) != 1) return false;
    }
    {
        // Fields and pending mark change under one lock, so the control thread does not see half
        // of a new setting.
        std::lock_guard lock(ctrl_.setting_mutex);
        ctrl_.setting = kxc_SettingFields{setting, camera, value, text};
        ctrl_.setting_pending = true;
    }
    // A move's stop (settings 0-2, value 0) is never dropped: the camera would keep moving.
    const bool posted = PostSetting(camera, setting <= 2 && value == 0);
    // After setting 6 the focus is restored afterwards. On the older models SetFocusMode first
    // waits for the slot, and so for the setting just posted.
    if (setting == 6) ApplyDefaultFocus(camera);
    return posted;
}

void CHttpMainThread::SetFocusMode(int32_t camera, int32_t mode) {
    {
        std::lock_guard lock(record_->lock);
        // No request and no pause when the camera is already in this mode; an unknown camera is
        // asked anyway.
        int32_t n = camera;
        const KXC_CameraInfo* c = KXC_FindCameraInfo(*record_, n);
        if (c != nullptr && c->focus_mode == mode) return;
    }
    platform::thread::Event* const events[] = {&KillEvent(), &ctrl_.setting_slot};
    if (platform::thread::Event::wait_any(events, kxc_WaitTime(kxc_Wait::CommandsDoneBound)) != 1) return;
    {
        // Sent on the caller's thread over the main channel: an exchange another thread runs on
        // it (a read of the camera's values, the status poll) ends first. Without the hold the
        // request would find the channel busy and the choice would never reach the camera.
        const auto exchanges = cmd_.HoldExchanges();
        // The request carries its own values: the block's setting fields may hold
        // a stop that has not been copied yet.
        (void)cmd_.VH_ReqOpeCamEx(*record_, vh_OpeCamExRecord{3, camera, mode, {}});
    }
    // The slot stays taken through the pause, so settings that wait for it are held back until the
    // camera has had time to change. The hold on the exchanges has already ended, so the status
    // poll may go on.
    kxc_Sleep(kxc_Wait::FocusPause);
    ctrl_.setting_slot.set();
}

void CHttpMainThread::SetFocus(int32_t camera, int32_t mode, int32_t value) {
    // No mode uses -2, so for a camera that is not found the wanted mode counts as different and
    // is sent.
    int32_t current = -2;
    {
        std::lock_guard lock(record_->lock);
        int32_t n = camera;
        if (const KXC_CameraInfo* c = KXC_FindCameraInfo(*record_, n)) current = c->focus_mode;
    }
    vh_OpeCamRecord op;
    op.focus_mode = mode;
    op.focus_value = value;
    if (camera != 0) op.camera = camera;
    // In both arguments -1 means "leave alone". In the flags 32 stands for the mode and 64 for the
    // value, plus 1 when a camera number is given. Mode 1 with value 500 for camera 2, now in
    // another mode, sends flags 33, pauses, then sends flags 65. With mode 2 or 3 the value is not
    // sent.
    if (mode != -1 && mode != current) {
        op.flags = uint16_t(camera != 0 ? 33 : 32);
        (void)cmd_.VH_ReqOpeCam(*record_, op);
        kxc_Sleep(kxc_Wait::FocusPause);
    }
    if (value != -1 && (mode == 1 || mode == -1)) {
        op.flags = uint16_t(camera != 0 ? 65 : 64);
        (void)cmd_.VH_ReqOpeCam(*record_, op);
        kxc_Sleep(kxc_Wait::FocusPause);
    }
}

// Does nothing unless the client settings ask for it. The window is told the mode before the
// camera is. The work is done on the caller's thread, including the pause after a request; if the
// camera already has the mode, nothing is sent.
void CHttpMainThread::ApplyDefaultFocus(int32_t camera) {
    const nvr_ClientSettings* s = GetClientSettings();
    if (s == nullptr || s->ReturnDefaultFocus.load() == 0) return;
    const int32_t mode = focus_to_restore_;
    if (const std::shared_ptr<KXC_ControlWindowIF> window = KXC_GetControlWindow()) window->SetFocusMode(mode);
    const std::u16string model = locked(*record_, [&] { return record_->server_model; });
    if (!IsKxR3OrLaterModel(model)) {
        SetFocusMode(camera, mode);
    } else {
        SetFocus(camera, mode, -1);
    }
}

// Waits until the setting slot is free, which means that the last setting has been run or dropped.
// The wait takes the slot, so it is set again at once; left taken, it would make the next setting
// time out.
bool CHttpMainThread::WaitSettingDone() {
    if (!ctrl_.setting_slot.wait(kxc_WaitTime(kxc_Wait::CommandsDoneBound))) return false;
    ctrl_.setting_slot.set();
    return true;
}
