// Recording drives: the records, the Drive threads' request handling, the
// posting of file requests with their refusal limits, the drive barrier
// and a camera's move between drives.
#include "nvr/recordingengine/storage/re_drive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "nvr/lib/recording/document/document.h"
#include "nvr/lib/support/log.h"
#include "nvr/recordingengine/storage/re_camlist.h"
#include "nvr/recordingengine/re_engine.h"
#include "nvr/recordingengine/storage/re_eventfile.h"
#include "nvr/recordingengine/control/re_events.h"
#include "nvr/recordingengine/storage/re_filereq.h"
#include "nvr/recordingengine/storage/re_fileset.h"
#include "nvr/recordingengine/control/re_frames.h"
#include "nvr/recordingengine/control/re_record.h"
#include "nvr/recordingengine/control/re_registry.h"
#include "nvr/recordingengine/storage/re_repair.h"
#include "nvr/recordingengine/re_settings.h"
#include "nvr/recordingengine/storage/re_space.h"
#include "nvr/recordingengine/storage/re_writer.h"
#include "platform/fs/drive.h"
#include "platform/sync/object_name.h"

namespace {

// The records sit behind unique_ptr, so the raw pointers handed out by the lookups stay good while
// the vector grows. In this code records leave the table only in re_DrivesFree, after which such
// pointers dangle.
struct DriveTable {
    std::mutex lock;
    std::vector<std::unique_ptr<RecordingDrive>> drives;
};

DriveTable& table() {
    static DriveTable t;
    return t;
}

// The file-request lock: recursive, as a move posts its own requests under it.
std::recursive_mutex& request_lock() {
    static std::recursive_mutex m;
    return m;
}

// A camera's move between drives closes this gate. The event is set while no drive is being left,
// which is also the starting state; leaving and the event change together under the lock, so a
// Drive thread that sees a foreign leaving drive can wait on the event.
struct Barrier {
    std::mutex lock;
    RecordingDrive* leaving = nullptr;
    ReManualEvent event;
    Barrier() { event.set(); }
};

Barrier& barrier() {
    static Barrier b;
    return b;
}

platform::sync::NamedEvent& standby_event() {
    static platform::sync::NamedEvent e;
    return e;
}
std::mutex& standby_lock() {
    static std::mutex m;
    return m;
}

// For drive D the names are "D:", "D:F" and "D:V". With the setting at 0 the events stay closed,
// as they may after a failed create, whose result is ignored here; re_DriveNotice therefore tests
// is_open before setting one.
void open_notice_events(RecordingDrive* d) {
    if (re_Params().quick_event_notice == 0) return;
    const std::string root = std::string(1, d->letter) + ":";
    (void)platform::sync::NamedEvent::create(root, d->notice_root);
    (void)platform::sync::NamedEvent::create(root + "F", d->notice_f);
    (void)platform::sync::NamedEvent::create(root + "V", d->notice_v);
}

std::atomic<ReDriveTypeProbe> g_type_probe{nullptr};

platform::fs::DriveType type_of(char letter) {
    // Loaded once into a local, so a probe replaced or cleared by another thread between the test
    // and the call cannot lead to a call through null.
    const ReDriveTypeProbe probe = g_type_probe.load();
    return probe != nullptr ? probe(letter) : platform::fs::drive_type(letter);
}

// A copy of the settings' drive list, taken before the drive table's lock
// (the settings apply thresholds to the drives under their own lock).
std::vector<NvrDrive> configured_drives() {
    std::lock_guard lock(re_SettingsLock());
    return re_Settings().drives;
}

// A field filled to its last character has no terminator; the bound N stops the scan there, so the
// text is then the whole field.
template <size_t N>
std::u16string text_of(const char16_t (&field)[N]) {
    size_t n = 0;
    while (n < N && field[n] != 0) ++n;
    return std::u16string(field, n);
}

// The caller holds the table's lock, as this appends to the table. It returns null for a drive
// that is neither fixed nor network, and for a network drive the settings don't list; nothing is
// added then, so a later call tries again.
RecordingDrive* make_for_thread(const ReDriveThread& t, const std::vector<NvrDrive>& configured) {
    const char letter = platform::fs::normalize_drive_letter(t.letter);
    const auto type = type_of(letter);
    if (type != platform::fs::DriveType::Fixed && type != platform::fs::DriveType::Network) return nullptr;
    auto d = re_DriveMake(letter, platform::fs::drive_root(letter).string());
    // re_DriveTakeSettings tests for the 4 to tell a network drive, so the type has to be stored
    // before that call.
    d->type = type == platform::fs::DriveType::Network ? 4 : 3;
    if (!re_DriveTakeSettings(d.get(), configured)) return nullptr;
    d->thread = t.thread.get();
    d->flags.fetch_or(RE_DRIVE_VOLUME_INFO);
    open_notice_events(d.get());
    RecordingDrive* raw = d.get();
    table().drives.push_back(std::move(d));
    return raw;
}

// Finds the record by thread, and makes it on the thread's first request if re_DrivesInit has not
// done so. The settings are copied between two separate holds of the table's lock, because the
// settings lock must not be taken under it.
RecordingDrive* drive_of_thread(EngineThread* self) {
    auto& t = table();
    {
        std::lock_guard lock(t.lock);
        for (auto& d : t.drives)
            if (d->thread == self) return d.get();
    }
    const std::vector<NvrDrive> configured = configured_drives();
    std::lock_guard lock(t.lock);
    // Another thread may have added the record while the table was unlocked; without this second
    // search the same thread could get two records.
    for (auto& d : t.drives)
        if (d->thread == self) return d.get();
    for (auto& dt : re_DriveThreads())
        if (dt.thread.get() == self) return make_for_thread(dt, configured);
    return nullptr;
}

// The detached list names cameras already destroyed on this drive whose requests may still be
// queued. Each entry holds one reference, so the pointer stays valid for comparison until
// prune_detached or undetach drops it.
bool camera_destroyed(const RecordingDrive* d, CameraEntry* c) {
    return std::find(d->detached.begin(), d->detached.end(), c) != d->detached.end();
}

// A camera assigned to this drive again must leave the list, or re_DriveHandle would go on
// treating its frames as those of a destroyed camera and skip them.
void undetach(RecordingDrive* d, CameraEntry* c) {
    auto it = std::find(d->detached.begin(), d->detached.end(), c);
    if (it == d->detached.end()) return;
    d->detached.erase(it);
    re_CameraRelease(c);
}

// Forgets destroyed cameras no request can name any more (only our reference is left).
void prune_detached(RecordingDrive* d) {
    for (auto it = d->detached.begin(); it != d->detached.end();) {
        if ((*it)->refs.load() <= 1) {
            re_CameraRelease(*it);
            it = d->detached.erase(it);
        } else {
            ++it;
        }
    }
}

void raise_ndaf(RecordingDrive* d, int32_t state) {
    ReEventValues v;
    v.v1 = d->letter;
    re_EngineEvent(nullptr, NVR_EVENT_NDAF, d->letter, 0, state, v);
}

// Write handler: re-create the files after a failure, then write.
void write_request(RecordingDrive* d, uint32_t message, CameraEntry* camera, void* record) {
    ReCameraFiles* cf = camera != nullptr ? re_DriveCameraFiles(d, camera) : nullptr;
    // An error in either the file set or the event file has both closed and created afresh before
    // the write, so a drive that comes back is picked up by the next frame or event without a
    // separate retry.
    if (cf != nullptr && ((cf->error_flags | cf->events.error_flags) & 0x7) != 0) {
        // One notice per outage: the flag keeps further failing writes quiet until a write finds
        // its files free of errors, which raises the event with state 0 and clears the flag. A
        // drive without a network path raises neither.
        if (!d->net_path.empty() && !d->network_failure_reported) {
            raise_ndaf(d, 1);
            log_error("Failed to access the network drive. [%c:]\n", d->letter);
            (void)log_note_error(log_now());
            d->network_failure_reported = true;
        }
        re_FileSetClose(d, cf, true);
        if (re_FileSetCreate(d, cf) != 0 && message == RE_FILE_WRITE_FRAME) {
            // No file set could be made, so the frame is dropped here; it is marked as written so
            // that it counts as dealt with.
            static_cast<FrameSlot*>(record)->flags.fetch_or(RE_FRAME_WRITTEN);
            return;
        }
        re_EventFileClose(d, cf->events);
        // A missing event file stops an event but not a frame, whose file set exists by now. In
        // the same way, a failed file set above does not stop an event from reaching its own file.
        if (re_EventFileCreate(d, cf->events, re_Now()) != 0 && message == RE_FILE_WRITE_EVENT) return;
    } else if (d->network_failure_reported) {
        raise_ndaf(d, 0);
        log_error("Succeeded to access the network drive. [%c:]\n", d->letter);
        (void)log_note_error(log_now());
        d->network_failure_reported = false;
    }
    if (message == RE_FILE_WRITE_FRAME) {
        (void)re_WriteFrame(d, cf, static_cast<FrameSlot*>(record));
    } else {
        (void)RE_EventFile_WriteEvent(d, cf != nullptr ? cf->events : re_SystemEventFile(),
                                      static_cast<EngineEvent*>(record));
    }
}

// The order matters: the closing event needs the event file still open, and the rate must be taken
// out of the drive's sum while the ReCameraFiles that remembers it still exists. The release pairs
// with the hold taken in re_DriveCameraFiles.
void detach_camera(RecordingDrive* d, CameraEntry* camera) {
    auto it = d->files.find(camera);
    if (it != d->files.end()) {
        ReCameraFiles* cf = it->second.get();
        re_FileSetClose(d, cf, false);
        if (camera->recording && cf->events.fd >= 0) {
            // The recording ends with the camera: its event file says so.
            if (EngineEvent* e = re_EventNew(camera, nullptr, NVR_EVENT_RECD, -1, 0, 0, 1)) {
                re_EventFormat(e, {});
                (void)RE_EventFile_WriteEvent(d, cf->events, e);
                re_EventRelease(e);
            }
        }
        re_EventFileClose(d, cf->events);
        re_SetMeasuredRate(d, cf, 0);
        d->files.erase(it);
        d->cameras.fetch_sub(1);
        re_CameraRelease(camera);
    }
    re_DestroyCamera(camera);
    if (!camera_destroyed(d, camera)) {
        re_CameraHold(camera);
        d->detached.push_back(camera);
    }
    prune_detached(d);
}

// Runs on the Drive thread for each message taken from its queue. Both ways out call
// re_FileRequestDone, so a request is finished with even when its thread has no drive record.
void drive_handler(EngineThread* self, ReMessage& m) {
    RecordingDrive* d = drive_of_thread(self);
    auto* camera = reinterpret_cast<CameraEntry*>(m.wparam);
    void* record = reinterpret_cast<void*>(m.lparam);
    const ReFileRequest r{m.message, camera, record};
    if (d == nullptr) {
        re_FileRequestDone(r);
        return;
    }
    if (!d->started) re_DriveStart(d, true);
    // Barrier: while a camera leaves another drive, this one waits.
    for (;;) {
        Barrier& b = barrier();
        {
            std::lock_guard lock(b.lock);
            // The drive being left has to pass, since it is the one that closes the files and then
            // handles the release. The check is repeated after each wait because another move may
            // have closed the barrier again in between.
            if (b.leaving == nullptr || b.leaving == d) break;
        }
        b.event.wait();
    }
    int32_t p = d->pending.load();
    // Lowers the count but stops at zero: re_CameraMoveDrive posts the barrier release straight to
    // the thread without counting it, so a plain decrement could take the count negative.
    while (p > 0 && !d->pending.compare_exchange_weak(p, p - 1)) {
    }
    re_DriveActOnLoad(d);
    re_FileStats().total.fetch_add(1, std::memory_order_relaxed);
    re_DriveHandle(d, m.message, camera, record);
    re_FileRequestDone(r);
}

// Takes a request from any thread to the queue of the camera's drive, or of the first drive when
// it names no camera. Returns 0 once queued and -1 when there is no drive, the limit refuses it or
// the post fails; a refusal also counts against the camera's discarded requests.
int drive_sink(const ReFileRequest& r) {
    std::lock_guard lock(request_lock());
    RecordingDrive* d = nullptr;
    if (r.camera != nullptr) {
        d = re_FindDriveByLetter(r.camera->drive);
    } else {
        d = re_GetDrive(0);
    }
    if (d == nullptr || d->thread == nullptr) {
        if (d == nullptr && !re_DriveThreads().empty()) {
            // The records follow the Drive threads the engine started.
            re_DrivesInit();
            d = r.camera != nullptr ? re_FindDriveByLetter(r.camera->drive) : re_GetDrive(0);
        }
        if (d == nullptr || d->thread == nullptr) {
            re_FileStats().failures.fetch_add(1);
            return -1;
        }
    }
    const bool picture = r.message == RE_FILE_WRITE_FRAME && r.record != nullptr &&
                         static_cast<const FrameSlot*>(r.record)->kind == RE_KIND_IMAGE;
    // Observed before the refusal test, so refused requests count as load too. The verdict is only
    // stored here; the Drive thread acts on it in re_DriveActOnLoad, and a newer verdict replaces
    // one not yet taken.
    const ReLoadCall call = re_DriveObserveLoad(d, re_Ticks(), picture, d->cameras.load(), re_PostMessageLimit());
    if (call != ReLoadCall::None) d->load_call.store(static_cast<uint32_t>(call));
    if (re_DriveRefuses(r.message, d->pending.load(), re_PostMessageLimit())) {
        re_FileStats().failures.fetch_add(1);
        if (r.camera != nullptr) r.camera->stats.discarded_drive.fetch_add(1);
        return -1;
    }
    // Counted before the post, as the Drive thread may take the message at once. Were it counted
    // afterwards, the handler could find zero, skip its decrement and leave the count one too
    // high.
    d->pending.fetch_add(1);
    if (d->thread->post(r.message, reinterpret_cast<ReParam>(r.camera),
                        reinterpret_cast<ReParam>(r.record)) != platform::thread::PostResult::kPosted) {
        d->pending.fetch_sub(1);
        re_FileStats().failures.fetch_add(1);
        return -1;
    }
    return 0;
}

bool drive_exists(char letter) {
    return re_FindDriveByLetter(letter) != nullptr;
}

void drive_set_thresholds(char letter, uint64_t f3, uint64_t l, bool limited) {
    if (RecordingDrive* d = re_FindDriveByLetter(letter)) re_DriveSetLimits(d, f3, l, limited);
}

bool drive_status(char letter, ReDriveStatus* out) {
    RecordingDrive* d = re_FindDriveByLetter(letter);
    if (d == nullptr) return false;
    re_DriveRefreshSpace(d);
    out->f2 = d->f2;
    out->f3 = d->f3;
    out->free = d->free;
    out->total = d->total;
    out->u2 = d->u2;
    out->limit = d->limit;
    // The running figure is signed and may dip below zero; without the clamp, -1 would be reported
    // as 18446744073709551615 bytes.
    out->used = static_cast<uint64_t>(std::max<int64_t>(d->used.load(), 0));
    out->pending = d->pending.load();
    out->limited = (d->flags.load() & RE_DRIVE_USED_LIMIT) != 0;
    return true;
}

uint64_t drives_band_kbps() {
    uint64_t sum = 0;
    auto& t = table();
    std::lock_guard lock(t.lock);
    for (auto& d : t.drives) sum += d->band_kbps.load();
    return sum;
}

}  // namespace

void re_DrivesInstall() {
    ReDispatch& t = re_DriveDispatchTable();
    for (uint32_t m : {RE_FILE_CREATE, RE_FILE_FLUSH, RE_FILE_WRITE_FRAME, RE_FILE_WRITE_QUEUED,
                       RE_FILE_CLOSE, RE_FILE_NOTHING_1031, RE_FILE_EVENT_FILE, RE_FILE_WRITE_EVENT,
                       RE_FILE_NOTHING_1034, RE_FILE_CLOSE_EVENT_FILE, RE_FILE_NOTHING_1037,
                       RE_FILE_DETACH_CAMERA, RE_FILE_RELEASE_BARRIER, RE_FILE_CLEANUP})
        t.set(m, drive_handler);
    // Unknown messages take the same path, so they are logged by re_DriveHandle and still finished
    // with re_FileRequestDone.
    t.set_unknown(drive_handler);
    re_SetFileRequestSink(drive_sink);
    re_RepairInstall();
    ReDriveHooks hooks;
    hooks.set_up = re_DrivesInit;
    hooks.exists = drive_exists;
    hooks.set_thresholds = drive_set_thresholds;
    hooks.status = drive_status;
    hooks.band_kbps = drives_band_kbps;
    re_SetDriveHooks(hooks);
}

// Builds a record with its paths but does not add it to the table. A root of "/mnt/d" gives the
// base "/mnt/d/Pelorin-DAZ/"; an empty root stays empty, which makes the paths relative.
std::unique_ptr<RecordingDrive> re_DriveMake(char letter, const std::string& root) {
    auto d = std::make_unique<RecordingDrive>();
    d->letter = platform::fs::normalize_drive_letter(letter);
    d->root = root.empty() || root.back() == '/' ? root : root + "/";
    d->base = d->root + "Pelorin-DAZ/";
    d->video = d->base + "videofiles/";
    d->event = d->base + "eventfiles/";
    d->camera_list = d->base + "NVR_CameraList.xml";
    d->flags.store(RE_DRIVE_SET_UP);
    return d;
}

// Can be called repeatedly: it adds records for Drive threads that have none yet and leaves the
// others alone. drive_sink relies on this when a request arrives before the records exist.
void re_DrivesInit() {
    const std::vector<NvrDrive> configured = configured_drives();
    auto& t = table();
    std::lock_guard lock(t.lock);
    for (auto& dt : re_DriveThreads()) {
        bool known = false;
        for (auto& d : t.drives) known = known || d->thread == dt.thread.get();
        if (!known && dt.thread) (void)make_for_thread(dt, configured);
    }
}

bool re_DriveTakeSettings(RecordingDrive* d, const std::vector<NvrDrive>& configured) {
    d->network_failure_reported = false;
    if (d->type != 4) return true;
    for (const NvrDrive& e : configured) {
        // Characters beyond ASCII become 0 and the entry is skipped. A plain cast would keep the
        // low byte alone, so 0x0143 would pass for 0x43, the letter C.
        const char letter = platform::fs::normalize_drive_letter(e.path[0] < 0x80 ? static_cast<char>(e.path[0]) : 0);
        if (letter == 0 || letter != d->letter) continue;
        d->net_path = text_of(e.netpath);
        d->net_user = text_of(e.net_user);
        d->net_password = text_of(e.net_password);
        return true;
    }
    return false;
}

void re_SetDriveTypeProbe(ReDriveTypeProbe probe) {
    g_type_probe.store(probe);
}

// Expects the Drive threads to be at rest, since files and detached are emptied here without a
// lock that drive_handler holds while it uses them. The references taken for both are given back
// before the records go.
void re_DrivesFree() {
    re_RepairClose();
    auto& t = table();
    {
        std::lock_guard lock(t.lock);
        for (auto& d : t.drives) {
            re_PendingMovesRetry(d.get(), true);
            for (auto& [camera, cf] : d->files) {
                re_FileSetClose(d.get(), cf.get(), false);
                re_EventFileClose(d.get(), cf->events);
                re_CameraRelease(camera);
            }
            d->files.clear();
            for (CameraEntry* c : d->detached) re_CameraRelease(c);
            d->detached.clear();
            if (d->volume_fd >= 0) ::close(d->volume_fd);
        }
        t.drives.clear();
    }
    // Outside the table's lock: closing takes the system event file's lock,
    // under which a drive's accounting takes the settings lock.
    re_EventFileClose(nullptr, re_SystemEventFile());
}

RecordingDrive* re_GetDrive(size_t index) {
    auto& t = table();
    std::lock_guard lock(t.lock);
    return index < t.drives.size() ? t.drives[index].get() : nullptr;
}

size_t re_DriveCount() {
    auto& t = table();
    std::lock_guard lock(t.lock);
    return t.drives.size();
}

RecordingDrive* re_FindDriveByLetter(char letter) {
    const char c = platform::fs::normalize_drive_letter(letter);
    if (c == 0) return nullptr;
    auto& t = table();
    std::lock_guard lock(t.lock);
    for (auto& d : t.drives)
        if (d->letter == c) return d.get();
    return nullptr;
}

// Does its work once per record, on the drive's first request. Passing wait_for_startup holds the
// thread until the engine's start-up is complete, but the repair candidates are listed before that
// wait.
void re_DriveStart(RecordingDrive* d, bool wait_for_startup) {
    if (d->started) return;
    d->started = true;
    // Nothing of this run is on the drive yet: what is there now was left by
    // an earlier run, and only that is repaired.
    (void)re_RepairRestoreOrphans(d->video);
    d->repair_list = re_RepairCandidates(d->video);
    if (wait_for_startup) re_StartupComplete().wait();
    d->volume_fd = ::open(d->root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    d->flags.fetch_or(RE_DRIVE_READY);
    // The Repair thread works beside this one, so a long repair never holds
    // back the drive's first writes; the list is its own from here on.
    if (d->repair_list.empty()) {
        d->flags.fetch_or(RE_DRIVE_REPAIRED);
    } else if (!re_RepairHandOver(d)) {
        // With no hand-over the repair runs on this thread, and the request that started the drive
        // waits until it is done.
        re_RepairDrive(d, d->repair_list);
        d->repair_list.clear();
    }
    re_DriveUpdateUsed(d);
    re_DriveAccount(d, 1);
    re_DeleteHistory(d);
}

// True for a path that is open for recording or under repair. The repair set is shared with the
// Repair thread and so needs the lock.
bool re_DriveKeeps(RecordingDrive* d, const std::string& path) {
    if (d->open_paths.count(path) != 0) return true;
    std::lock_guard lock(d->lock);
    return d->repairing.count(path) != 0;
}

// Makes the camera's record on first use, with a reference that detach_camera or re_DrivesFree
// gives back. On every call the id, name, server type and rate are copied again under the camera's
// lock, so changed settings reach the files with the next request.
ReCameraFiles* re_DriveCameraFiles(RecordingDrive* d, CameraEntry* camera) {
    auto it = d->files.find(camera);
    ReCameraFiles* cf;
    if (it == d->files.end()) {
        auto n = std::make_unique<ReCameraFiles>();
        re_CameraHold(camera);
        n->camera = camera;
        re_FileSetReset(n.get());
        cf = n.get();
        d->files.emplace(camera, std::move(n));
        d->cameras.fetch_add(1);
    } else {
        cf = it->second.get();
    }
    std::lock_guard lock(camera->lock);
    cf->id = camera->id;
    cf->events.camera_id = camera->id;
    cf->name = camera->server != nullptr ? re_CameraName(camera) : camera->name_en;
    cf->server_type = camera->server != nullptr ? camera->server->type.load() : 0u;
    cf->time_fix_off = camera->server != nullptr && (camera->server->flags & 0x1) != 0;
    cf->rate = camera->rate;
    return cf;
}

void re_DriveHandle(RecordingDrive* d, uint32_t message, CameraEntry* camera, void* record) {
    // Creating files is what brings a destroyed camera back, so those two messages are exempt;
    // other requests for it are skipped, except that its events go to the system event file.
    const bool detached = camera != nullptr && message != RE_FILE_CREATE && message != RE_FILE_EVENT_FILE &&
                          camera_destroyed(d, camera);
    if (camera != nullptr && !detached)
        log_trace("Received file request: request %u, camera %016I64x, data %p\n", message, camera->id,
                  record);
    switch (message) {
        case RE_FILE_CREATE:
            // Posted when a camera is assigned to this drive: its entry in the
            // drive's camera list, then its first set.
            if (camera == nullptr) break;
            undetach(d, camera);
            (void)re_CameraListAdd(camera);
            (void)re_FileSetCreate(d, re_DriveCameraFiles(d, camera));
            break;
        case RE_FILE_FLUSH:
            if (camera != nullptr && !detached) {
                ReCameraFiles* cf = re_DriveCameraFiles(d, camera);
                re_FileSetFlush(d, cf);
                // The camera stops recording: no frame of it waits for room.
                cf->error_flags &= ~RE_CAMERR_NO_ROOM;
            }
            break;
        case RE_FILE_WRITE_FRAME:
            if (camera != nullptr && !detached && record != nullptr)
                write_request(d, message, camera, record);
            break;
        case RE_FILE_WRITE_QUEUED:
            if (camera != nullptr && !detached && record != nullptr)
                re_WriteQueuedFrames(d, re_DriveCameraFiles(d, camera), static_cast<FrameSlot*>(record));
            break;
        case RE_FILE_CLOSE:
            if (camera != nullptr && !detached) {
                ReCameraFiles* cf = re_DriveCameraFiles(d, camera);
                re_FileSetClose(d, cf, true);
                re_EventFileClose(d, cf->events);
            }
            break;
        case RE_FILE_EVENT_FILE:
            if (camera != nullptr) {
                undetach(d, camera);
                ReCameraFiles* cf = re_DriveCameraFiles(d, camera);
                // An event file already open is kept, so a repeated request does not start a new
                // one.
                if (cf->events.fd < 0) (void)re_EventFileCreate(d, cf->events, re_Now());
            } else {
                (void)re_SystemEventFileOpen(d);
            }
            break;
        case RE_FILE_WRITE_EVENT:
            if (record == nullptr) break;
            if (camera == nullptr || detached) {
                (void)RE_EventFile_WriteEvent(d, re_SystemEventFile(), static_cast<EngineEvent*>(record));
            } else {
                write_request(d, message, camera, record);
            }
            break;
        case RE_FILE_CLOSE_EVENT_FILE:
            if (camera != nullptr && !detached) re_EventFileClose(d, re_DriveCameraFiles(d, camera)->events);
            break;
        case RE_FILE_DETACH_CAMERA:
            if (camera != nullptr && !detached) detach_camera(d, camera);
            break;
        case RE_FILE_RELEASE_BARRIER: {
            Barrier& b = barrier();
            std::lock_guard lock(b.lock);
            // A release applies only while this drive is still the one being left; if a later move
            // has named another drive, the barrier stays closed until that one releases it.
            if (b.leaving == d) {
                b.leaving = nullptr;
                b.event.set();
            }
            break;
        }
        case RE_FILE_CLEANUP:
            re_DeleteHistory(d);
            re_PendingMovesRetry(d, false);
            break;
        case RE_FILE_NOTHING_1031:
        case RE_FILE_NOTHING_1034:
        case RE_FILE_NOTHING_1037:
            break;
        default:
            log_error("Invalid file request %d\n", static_cast<int>(message));
            (void)log_note_error(log_now());
            break;
    }
    // Copies the drive-side error bits to the camera, replacing the old ones and keeping the rest.
    // The record is looked up, not created, so a camera just detached gets no new one.
    if (camera != nullptr && !detached) {
        auto it = d->files.find(camera);
        if (it != d->files.end()) {
            std::lock_guard lock(camera->lock);
            camera->error_flags = (camera->error_flags & ~RE_CAMERR_DRIVE_FILES) |
                                  ((it->second->error_flags | it->second->events.error_flags) & RE_CAMERR_DRIVE_FILES);
        }
    }
}

// Judges the queue on a picture whose post number is a multiple of the camera count. With a limit
// of 1000 and a first-seen queue of 50, 80 pending gives Restore, 120 gives Reduce and 600 gives
// ReduceAtOnce. Called under the file-request lock, which guards these fields.
ReLoadCall re_DriveObserveLoad(RecordingDrive* d, uint32_t now, bool picture, int32_t cameras, uint32_t limit) {
    const int32_t pending = d->pending.load();
    if (!d->observing) {
        d->observing = true;
        d->observe_start = d->high_notice = d->low_notice = now;
        d->observe_snapshot = static_cast<uint32_t>(std::max(pending, 0));
        d->observe_posts = 0;
    }
    ++d->observe_posts;
    if (!picture || cameras <= 0 || d->observe_posts % static_cast<uint32_t>(cameras) != 0)
        return ReLoadCall::None;
    if (pending >= static_cast<int64_t>(d->observe_snapshot) && pending > static_cast<int64_t>(limit / 10)) {
        // Each notice is pushed forward by the opposite state: low_notice holds the last time the
        // load was high, so the time since then is how long it has been low, and high_notice works
        // the other way round.
        d->low_notice = now;
        return pending > static_cast<int64_t>(limit / 2) ? ReLoadCall::ReduceAtOnce : ReLoadCall::Reduce;
    }
    d->high_notice = now;
    return ReLoadCall::Restore;
}

// Takes the stored verdict once, by exchange. The file-request lock is held just around the notice
// times and not during the reduction or restoring itself, so posting goes on meanwhile.
void re_DriveActOnLoad(RecordingDrive* d) {
    const auto call = static_cast<ReLoadCall>(d->load_call.exchange(0));
    if (call == ReLoadCall::None || !re_LoadReductionOn()) return;
    const uint32_t now = re_Ticks();
    const bool restore = call == ReLoadCall::Restore;
    uint32_t start;
    {
        std::lock_guard lock(request_lock());
        start = restore ? d->low_notice : d->high_notice;
    }
    const bool acted = restore ? re_RestoreLoad(now, start)
                               : re_ReduceLoad(now, start, nullptr, call == ReLoadCall::ReduceAtOnce);
    if (!acted) return;
    // Starting the interval anew makes the next step wait out its time again, instead of following
    // at once on the same spell.
    std::lock_guard lock(request_lock());
    (restore ? d->low_notice : d->high_notice) = now;
}

// Replaces the camera's share of the drive's sum. Going from 500 to 300 adds 2^64 - 200, which
// wraps round to a sum 200 lower.
void re_SetMeasuredRate(RecordingDrive* d, ReCameraFiles* cf, uint32_t kbps) {
    d->band_kbps.fetch_add(uint64_t(kbps) - uint64_t(cf->rate_kbps));  // modulo 2^64: a signed change
    cf->rate_kbps = kbps;
}

void re_DriveLock() {
    request_lock().lock();
}
void re_DriveUnlock() {
    request_lock().unlock();
}

// Keeps the end of the queue free for more important requests. With a limit of 10000, frames are
// refused above 9488 pending and events above 9744, while creating, closing and flushing are not
// refused here.
bool re_DriveRefuses(uint32_t message, int32_t pending, uint32_t limit) {
    if (message == RE_FILE_WRITE_FRAME) return pending > static_cast<int32_t>(limit) - 512;
    if (message == RE_FILE_WRITE_EVENT) return pending > static_cast<int32_t>(limit) - 256;
    return false;
}

// Closes the camera's files on the old drive and directs it to the new one, or to none when to is
// 0. Locks are taken in the order camera, file requests, barrier. A result of -1 means the closing
// was not confirmed within the bound; the camera's drive has changed all the same.
int re_CameraMoveDrive(CameraEntry* camera, std::chrono::milliseconds bound, char to) {
    char letter;
    {
        std::lock_guard lock(camera->lock);
        letter = camera->drive;
    }
    // The new drive's first requests for the camera. Called under the
    // camera's lock and then the file-request lock, the order in which Proc
    // posts a camera's requests.
    auto attach = [&] {
        camera->drive = to;
        if (to == 0) return;
        (void)re_PostFileRequest(RE_FILE_CREATE, camera, nullptr);
        (void)re_PostFileRequest(RE_FILE_EVENT_FILE, camera, nullptr);
    };
    RecordingDrive* old = re_FindDriveByLetter(letter);
    if (old == nullptr || old->thread == nullptr) {
        if (to != 0) {
            std::lock_guard cl(camera->lock);
            std::lock_guard lock(request_lock());
            attach();
        }
        return 0;
    }
    Barrier& b = barrier();
    {
        // Held from closing the barrier to the attach, so no other request for the camera can be
        // queued between the old drive's closing requests and the new drive's first ones.
        std::lock_guard cl(camera->lock);
        std::lock_guard lock(request_lock());
        {
            std::lock_guard bl(b.lock);
            b.leaving = old;
            b.event.reset();
        }
        (void)re_PostFileRequest(RE_FILE_CLOSE, camera, nullptr);
        (void)re_PostFileRequest(RE_FILE_CLOSE_EVENT_FILE, camera, nullptr);
        // The old drive takes these in order: once it releases the barrier,
        // the camera's files there are closed.
        if (old->thread->post(RE_FILE_RELEASE_BARRIER) != platform::thread::PostResult::kPosted) {
            // The release will not arrive, so the barrier is opened here; otherwise the other
            // drives would wait on it without end.
            std::lock_guard bl(b.lock);
            b.leaving = nullptr;
            b.event.set();
        }
        // Requests posted from now on go to the new drive (which takes them
        // once the old one released the barrier), or find none without one.
        attach();
    }
    // Waited for without the file-request lock: the old Drive thread may
    // post requests of its own meanwhile (a network drive's failure event).
    if (!b.event.wait_for(bound)) {
        log_error("Drive %c: camera files not closed within %lld ms\n", old->letter,
                  static_cast<long long>(bound.count()));
        (void)log_note_error(log_now());
        return -1;
    }
    return 0;
}

// Creates the directory with its parents; existing ones are no error. With leave_last the part
// after the last slash is taken as a file name: "a/b/list.xml" creates "a/b", and a bare
// "list.xml" nothing. The error is put in errno for the caller to report.
int re_MakePath(const std::string& path, bool leave_last) {
    std::string p = path;
    if (leave_last) {
        const size_t slash = p.find_last_of('/');
        p = slash == std::string::npos ? std::string() : p.substr(0, slash);
    }
    std::error_code ec;
    if (p.empty()) return 0;
    std::filesystem::create_directories(p, ec);
    if (ec) {
        errno = ec.value();
        return -1;
    }
    return 0;
}

void re_DriveNotice(RecordingDrive* d, char which) {
    platform::sync::NamedEvent& e = which == 'F' ? d->notice_f : which == 'V' ? d->notice_v : d->notice_root;
    if (e.is_open()) (void)e.set();
}

// The event is created at its first use, and creation is tried again on later calls while it is
// not open. The lock keeps two callers from creating it at the same time.
void re_StandbyEventSet() {
    std::lock_guard lock(standby_lock());
    auto& e = standby_event();
    if (!e.is_open() && platform::sync::NamedEvent::create(platform::sync::kStandbyFileChangedEventName, e,
                                                           {0660, std::nullopt}))
        return;
    (void)e.set();
}
