// Camera-server and camera registry: the two tables, lookups, adding and
// removing, camera ids, the deleted-camera memory, camera status, poll timer.
#include "nvr/recordingengine/control/re_registry.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "nvr/lib/support/log.h"
#include "nvr/recordingengine/control/re_camconfig.h"
#include "nvr/recordingengine/re_engine.h"
#include "nvr/recordingengine/storage/re_filereq.h"
#include "nvr/recordingengine/re_proc.h"
#include "nvr/recordingengine/control/re_record.h"
#include "nvr/recordingengine/re_resources.h"
#include "nvr/recordingengine/re_settings.h"
#include "nvr/recordingengine/re_win.h"
#include "platform/text/base64.h"
#include "platform/text/utf.h"

namespace {

// The one set of shared tables behind the functions here. The lock is recursive because locked
// functions call each other: re_AddCamera runs re_AllocCameraId, and re_FindCameraForTrigger runs
// re_FindCamera, with the lock already held. Each pointer in the tables stands for one counted
// reference on its entry.
struct Registry {
    std::recursive_mutex lock;
    std::vector<CamsvrEntry*> servers;
    std::vector<CameraEntry*> cameras;
    std::deque<ReDeletedCamera> deleted;
    bool shutting = false;
};

Registry& reg() {
    static Registry r;
    return r;
}

std::string dotted(uint32_t a) {
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." +
           std::to_string((a >> 8) & 255) + "." + std::to_string(a & 255);
}

// Compares only the lower 32 bits of the ids. re_FindCameraForTrigger can search by that half
// alone, so a new number must be free across the cameras of all servers, not just its own. The
// caller holds the registry lock.
bool low_taken(uint32_t low) {
    for (CameraEntry* c : reg().cameras)
        if (static_cast<uint32_t>(c->id) == low) return true;
    return false;
}

// fetch_sub returns the count before the subtraction, so 1 means that this was the last holder.
void camsvr_release(CamsvrEntry* s) {
    if (s != nullptr && s->refs.fetch_sub(1) == 1) delete s;
}

// Clock for the motion detector: monotonic, so setting the wall clock does not disturb it.
// Milliseconds are split into seconds and rest: 12345 ms becomes {12, 345}.
motion_stamp motion_now(void*) {
    const auto ns = re_Clock().monotonic_now().time_since_epoch();
    const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(ns).count();
    return motion_stamp{ms / 1000, static_cast<int32_t>(ms % 1000)};
}

// The queue points back at its camera without counting a reference, since the camera owns the
// queue and a counted one would keep both alive. The camera's queues share a single sequence
// counter. Null means that the queue could not be set up.
std::unique_ptr<FrameQueue> make_queue(CameraEntry* camera, uint32_t kind, uint32_t unit) {
    auto q = std::make_unique<FrameQueue>();
    q->kind = kind;
    q->camera = camera;
    q->sequence = &camera->sequence;
    if (re_FrameQueueInit(q.get(), re_Params().frame_queue_length, 1, unit, unit) == 0) return nullptr;
    return q;
}

void write_stats(CameraEntry* c) {
    const uint32_t now = re_Ticks();
    // Limits each camera to one report a minute, however often the poll timer runs. The unsigned
    // difference survives a wrap of the tick counter: from 0xFFFFFFF0 to 0x10 is 0x20, that is 32
    // ms.
    if (c->stats.reported_once && now - c->stats.last_report_tick < 60000) return;
    // Whole minutes, rounded down: 150000 ms gives 2. The first report has no earlier one to
    // measure from and says 0.
    const uint32_t minutes = c->stats.reported_once ? (now - c->stats.last_report_tick) / 60000 : 0;
    const std::u16string name = re_CameraName(c);
    if (c->drive != 0) {
        const char16_t d[2] = {static_cast<char16_t>(c->drive), 0};
        log_warnw(u"Camera %s: %u file requests pending for drive %s.\n", name.c_str(),
                  unsigned(re_FileRequestsPending(c)), d);
    } else {
        log_warnw(u"Camera %s: %u file requests pending for drive NULL.\n", name.c_str(),
                  unsigned(re_FileRequestsPending(c)));
    }
    // Each counter is read and zeroed in one step, so a frame counted by another thread meanwhile
    // goes into the next report instead of being lost.
    const uint32_t taken = c->stats.taken.exchange(0);
    const uint32_t drive = c->stats.discarded_drive.exchange(0);
    const uint32_t queue = c->stats.discarded_queue.exchange(0);
    const char16_t* drive_fmt =
        u"Camera %s: %u/%u frames discarded due to busy drive thread in last %d minutes\n";
    const char16_t* queue_fmt =
        u"Camera %s: %u/%u frames discarded due to busy frame queue in last %d minutes\n";
    // The same text is logged either way, but as an error, which is also noted with its time, only
    // when frames were really dropped.
    if (drive > 0) {
        log_errorw(drive_fmt, name.c_str(), drive, taken, int(minutes));
        (void)log_note_error(log_now());
    } else {
        log_warnw(drive_fmt, name.c_str(), 0u, taken, int(minutes));
    }
    if (queue > 0) {
        log_errorw(queue_fmt, name.c_str(), queue, taken, int(minutes));
        (void)log_note_error(log_now());
    } else {
        log_warnw(queue_fmt, name.c_str(), 0u, taken, int(minutes));
    }
    c->stats.last_report_tick = now;
    c->stats.reported_once = true;
}

}  // namespace

std::recursive_mutex& re_RegistryLock() {
    return reg().lock;
}

void re_CamsvrTableInit() {
    std::lock_guard lock(reg().lock);
    reg().servers.clear();
    reg().cameras.clear();
    reg().deleted.clear();
    reg().shutting = false;
}

// Gives back the tables' reference on each entry; an entry still held elsewhere lives on until its
// last holder lets go. A camera's last release also drops its reference on the server, so no
// server goes before its cameras. The deleted-camera memory is kept.
void re_CamsvrTableFree() {
    std::lock_guard lock(reg().lock);
    for (CameraEntry* c : reg().cameras) re_CameraRelease(c);
    for (CamsvrEntry* s : reg().servers) camsvr_release(s);
    reg().servers.clear();
    reg().cameras.clear();
}

bool re_ShuttingDown() {
    std::lock_guard lock(reg().lock);
    return reg().shutting;
}

// Port 0 matches any port, and the first server in table order wins. The result carries no
// reference of its own, so a caller that uses it after the lock is gone needs another reason for
// the server to stay.
CamsvrEntry* re_FindCamsvr(std::string_view host, uint16_t port) {
    std::lock_guard lock(reg().lock);
    for (CamsvrEntry* s : reg().servers)
        if (s->host == host && (port == 0 || s->port == port)) return s;
    return nullptr;
}

CameraEntry* re_FindCamera(uint64_t id) {
    std::lock_guard lock(reg().lock);
    for (CameraEntry* c : reg().cameras) {
        if (c->id == id) {
            log_trace("Camera found with ID %I64x: %s:%u:%u\n", c->id, c->server->host.c_str(),
                      unsigned(c->server->port), unsigned(c->slot));
            return c;
        }
    }
    return nullptr;
}

// The exact id is preferred. Failing that, the lower half is enough, so a trigger that gives only
// 7, or an id made under another server address, still finds camera 0xC0A8010500000007.
CameraEntry* re_FindCameraForTrigger(uint64_t id) {
    std::lock_guard lock(reg().lock);
    if (CameraEntry* c = re_FindCamera(id)) return c;
    for (CameraEntry* c : reg().cameras)
        if (static_cast<uint32_t>(c->id) == static_cast<uint32_t>(id)) return c;
    return nullptr;
}

CameraEntry* re_FindCameraByName(std::u16string_view name) {
    for (CameraEntry* c : reg().cameras)
        if (c->name_en == name || c->name_ja == name) return c;
    return nullptr;
}

// An index past the end gives null, which re_StartAllCamsvrLinks and re_ShutAllCamsvrs use as
// their end mark.
CamsvrEntry* re_GetCamsvr(uint32_t index) {
    std::lock_guard lock(reg().lock);
    return index < reg().servers.size() ? reg().servers[index] : nullptr;
}

CameraEntry* re_GetCamera(uint32_t index) {
    std::lock_guard lock(reg().lock);
    return index < reg().cameras.size() ? reg().cameras[index] : nullptr;
}

uint32_t re_CamsvrCount() {
    std::lock_guard lock(reg().lock);
    return static_cast<uint32_t>(reg().servers.size());
}

// The pair is joined first and converted to UTF-8 before encoding, so the base64 covers bytes and
// not UTF-16 units: "ab" and "c" give "YWI6Yw==".
std::string re_CamsvrBasicCredential(std::u16string_view user, std::u16string_view password) {
    std::u16string pair(user);
    pair += u':';
    pair += password;
    return platform::text::base64_encode(platform::text::utf16_to_utf8(pair)).substr(0, 119);
}

uint32_t re_CameraCount() {
    std::lock_guard lock(reg().lock);
    return static_cast<uint32_t>(reg().cameras.size());
}

// Can block for as long as the name service takes. An empty name, a failed lookup and an answer
// without an IPv4 address all give nothing.
std::optional<uint32_t> re_ResolveHost(const std::string& host) {
    if (host.empty()) return std::nullopt;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || res == nullptr) return std::nullopt;
    std::optional<uint32_t> out;
    for (addrinfo* a = res; a != nullptr; a = a->ai_next) {
        if (a->ai_family == AF_INET) {
            // Converted to host order because dotted() and the upper half of the camera ids expect
            // the first address byte on top.
            out = ntohl(reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr);
            break;
        }
    }
    freeaddrinfo(res);
    return out;
}

// Returns null when the table is full, when the same host and port are already present, or when
// memory runs out. A failed lookup does not stop the server from being added.
CamsvrEntry* re_AddCamsvr(const ReCamsvrConfig& config) {
    // The address is looked up before the registry lock: a slow name service
    // must not hold up the timers and requests that wait for the lock.
    const std::optional<uint32_t> address = re_ResolveHost(config.host);
    std::lock_guard lock(reg().lock);
    if (reg().servers.size() >= RE_MAX_CAMSVRS) return nullptr;
    for (CamsvrEntry* s : reg().servers)
        if (s->host == config.host && s->port == config.port) return nullptr;
    auto* s = new (std::nothrow) CamsvrEntry;
    if (s == nullptr) return nullptr;
    s->type = config.type;
    s->host = config.host.substr(0, kNvrHostBytes);
    s->port = config.port;
    s->live_host = config.live_host.substr(0, kNvrHostBytes);
    s->live_port = config.live_port;
    s->user = config.user.substr(0, RE_NAME_MAX);
    s->password = config.password.substr(0, RE_NAME_MAX);
    s->rec_stream = config.rec_stream;
    // Keeps bits 3 to 5, the sensor inversions, and drops the rest: 0xFF becomes 0x38.
    s->flags = config.flags & 0x38;
    for (uint32_t i = 0; i < RE_SENSORS; ++i) s->sensors[i] = config.sensors[i];
    // Built from the stored, already shortened name and password, so the credential matches the
    // fields beside it.
    s->basic = re_CamsvrBasicCredential(s->user, s->password);
    // An unresolved host is stored as 0. re_AllocCameraId falls back to this value when it is
    // given no address.
    s->address = address.value_or(0);
    // The entry starts with a count of 1, which from here on is the table's reference.
    reg().servers.push_back(s);
    return s;
}

uint64_t re_AllocCameraId(CamsvrEntry* server, int32_t slot, std::optional<uint32_t> address,
                          ReTime restored[2], bool* had_memory) {
    std::lock_guard lock(reg().lock);
    const uint32_t addr = address.value_or(server->address);
    if (had_memory) *had_memory = false;
    auto& mem = reg().deleted;
    for (auto it = mem.begin(); it != mem.end();) {
        // A remembered camera matches by its stored address text or by the address within its id;
        // either is enough.
        const bool same_addr = it->address == dotted(addr) || static_cast<uint32_t>(it->id >> 32) == addr;
        if (same_addr && it->slot == slot) {
            // Copied first, because erase destroys the entry. The entry is used up even when its
            // number turns out to be taken; the search then goes on with the next one.
            const ReDeletedCamera e = *it;
            it = mem.erase(it);
            if (!low_taken(static_cast<uint32_t>(e.id))) {
                if (restored) {
                    restored[0] = e.last_write[0];
                    restored[1] = e.last_write[1];
                }
                if (had_memory) *had_memory = true;
                return (uint64_t(addr) << 32) | static_cast<uint32_t>(e.id);
            }
            continue;
        }
        ++it;
    }
    // NEXTID belongs to the settings, so their lock is taken here, inside the registry lock.
    std::lock_guard settings(re_SettingsLock());
    uint64_t& next = re_Settings().next_id;
    // The counter has 64 bits but only the lower 32 are used. 0 is never given out: at 0x100000000
    // the lower half is 0 and the loop moves on to 1. It ends because the few cameras in the table
    // can block only a few numbers.
    for (;;) {
        if (next == 0) next = 1;
        const uint32_t low = static_cast<uint32_t>(next++);
        if (low != 0 && !low_taken(low)) return (uint64_t(addr) << 32) | low;
    }
}

CameraEntry* re_AddCamera(CamsvrEntry* server, const ReCameraConfig& config, bool update_list) {
    (void)update_list;  // the drive's camera list file is written by the drives
    std::optional<uint32_t> address;
    // A lookup is needed only when an id has to be made, and it runs before the registry lock
    // because it may be slow.
    if (config.id == 0) address = re_ResolveHost(server->host);
    std::lock_guard lock(reg().lock);
    if (reg().cameras.size() >= RE_MAX_CAMERAS) return nullptr;
    if (config.id != 0) {
        for (CameraEntry* c : reg().cameras)
            if (c->id == config.id) return nullptr;
    }
    std::lock_guard slock(server->lock);
    // The range is tested before the slot is used as an index. A filled slot is refused, and a
    // deleted camera keeps its slot until re_DestroyCamera clears it, so adding can fail for a
    // while after a deletion.
    if (config.slot < 0 || config.slot >= static_cast<int32_t>(RE_CAMSVR_SLOTS) ||
        server->cameras[config.slot])
        return nullptr;
    auto* c = new (std::nothrow) CameraEntry;
    if (c == nullptr) return nullptr;
    // Each camera gets a block of four timer ids, its base to base + 3. The counter only grows, so
    // a new camera does not share ids with one that is still being closed.
    static std::atomic<uint32_t> timer_ids{RE_TIMER_FIRST_FREE};
    c->timer_base = timer_ids.fetch_add(4);
    c->server = server;
    // The camera's own reference on its server, dropped by re_CameraRelease. It is taken before
    // the first step that can fail, so the failure path below gives back exactly what was taken.
    server->refs.fetch_add(1);
    c->slot = config.slot;
    // A new camera starts with the present time; remembered times replace it below when a deleted
    // camera's id is taken back.
    c->last_write[0] = c->last_write[1] = re_Now();
    if (config.id != 0) {
        c->id = config.id;
    } else {
        ReTime restored[2];
        bool had = false;
        c->id = re_AllocCameraId(server, config.slot, address, restored, &had);
        if (had) {
            c->last_write[0] = restored[0];
            c->last_write[1] = restored[1];
        }
    }
    c->name_en = config.name_en.substr(0, RE_NAME_MAX);
    c->name_ja = config.name_ja.substr(0, RE_NAME_MAX);
    c->drive = config.drive;
    c->image = make_queue(c, RE_KIND_IMAGE, RE_VIDEO_UNIT);
    c->fragment = make_queue(c, RE_KIND_MPEG4, RE_VIDEO_UNIT);
    if (nvrxml_camsvr_has_audio(server->type)) c->audio = make_queue(c, RE_KIND_AUDIO, RE_AUDIO_UNIT);
    if (!c->image || !c->fragment || (nvrxml_camsvr_has_audio(server->type) && !c->audio)) {
        // Neither the slot nor the table knows the camera yet, so dropping its only reference
        // frees the record and the queues that were made, with nothing to unlink.
        re_CameraRelease(c);
        return nullptr;
    }
    server->cameras[config.slot] = c;
    c->motion.clock = motion_clock{motion_now, nullptr};
    motion_init(&c->motion);
    reg().cameras.push_back(c);
    (void)re_PostFileRequest(RE_FILE_CREATE, c, nullptr);
    (void)re_PostFileRequest(RE_FILE_EVENT_FILE, c, nullptr);
    re_CameraSchedulesInit(c);
    return c;
}

// Takes the camera out of the table and stops its activity, but does not free it: the drive closes
// its files first and re_DestroyCamera finishes the work. The id, slot and write times are
// remembered for re_AllocCameraId.
void re_DeleteCamera(CameraEntry* camera) {
    std::lock_guard lock(reg().lock);
    auto& cams = reg().cameras;
    auto it = std::find(cams.begin(), cams.end(), camera);
    // A camera no longer in the table was deleted before, so a second call changes nothing.
    if (it == cams.end()) return;
    ReDeletedCamera mem;
    mem.address = dotted(static_cast<uint32_t>(camera->id >> 32));
    mem.id = camera->id;
    mem.slot = camera->slot;
    mem.last_write[0] = camera->last_write[0];
    mem.last_write[1] = camera->last_write[1];
    reg().deleted.push_back(mem);
    while (reg().deleted.size() > RE_DELETED_MEMORY) reg().deleted.pop_front();
    cams.erase(it);
    CamsvrEntry* s = camera->server;
    {
        std::lock_guard slock(s->lock);
        std::lock_guard clock(camera->lock);
        // Slots 0 to 3 use bits 24 to 27, just below RE_CAMSVR_SHUT: slot 2 sets bit 26.
        s->state.fetch_or(RE_CAMSVR_REMOVED_SLOT0 << camera->slot);
        camera->flags.fetch_or(RE_CAMERA_DELETED);
        camera->op_trigger.reset();
        // Clears only this camera's bit: for slot 1, a mask of 0b0111 becomes 0b0101.
        s->rec_mask &= ~(1u << camera->slot);
        s->out_mask &= ~(1u << camera->slot);
        s->out_mask2 &= ~(1u << camera->slot);
        s->out_mask3 &= ~(1u << camera->slot);
        camera->schedule_end_ms = 0;
        re_KillCameraTimers(camera);
    }
    // Proc hands the camera to its drive, which closes its files and destroys it.
    if (re_PostCameraToDrive(camera) != 0) re_CameraToDrive(camera);
}

// Last stage of a deletion, after re_DeleteCamera: frees the slot, gives back the pending events,
// lets a shut server go if this was its last camera, then drops the registry-and-drive reference.
// Requests or frames that still hold the camera keep the record alive.
void re_DestroyCamera(CameraEntry* camera) {
    CamsvrEntry* s = camera->server;
    bool shut = false;
    {
        std::lock_guard slock(s->lock);
        // The slot is cleared only while it still names this camera, so another one there is left
        // alone.
        if (camera->slot >= 0 && camera->slot < static_cast<int32_t>(RE_CAMSVR_SLOTS) &&
            s->cameras[camera->slot] == camera)
            s->cameras[camera->slot] = nullptr;
        shut = (s->state.load() & RE_CAMSVR_SHUT) != 0;
    }
    std::vector<EngineEvent*> pending;
    {
        std::lock_guard clock(camera->lock);
        // The swap leaves the camera's own list empty, so re_CameraRelease cannot release the same
        // events again, and the releases below run without the camera lock.
        pending.swap(camera->pending);
        camera->end_triggers.clear();
        camera->op_trigger.reset();
    }
    // Pending events hold the camera: give them back so that it can go.
    for (EngineEvent* e : pending) re_EventRelease(e);
    re_ScheduleRelease(camera);
    log_trace("Destroying camera (%d) of (%s)\n", int(camera->slot), s->host.c_str());
    // Must come before the camera's release: the camera still holds a reference on the server,
    // which keeps `s` valid even when this call drops the table's one.
    if (shut) re_DestroyCamsvr(s);
    re_CameraRelease(camera);
}

// Only hides the server from lookups. The table's reference is not dropped here but in
// re_DestroyCamsvr.
void re_RemoveCamsvr(CamsvrEntry* server) {
    std::lock_guard lock(reg().lock);
    auto& v = reg().servers;
    v.erase(std::remove(v.begin(), v.end(), server), v.end());
}

namespace {
ReCamsvrLinkHooks& link_hooks() {
    static ReCamsvrLinkHooks hooks;
    return hooks;
}
}  // namespace

// Replaces the whole set, so a hook left null in `hooks` switches that call off.
void re_SetCamsvrLinkHooks(const ReCamsvrLinkHooks& hooks) {
    link_hooks() = hooks;
}

void re_CamsvrLinkStart(CamsvrEntry* server) {
    if (server != nullptr && link_hooks().start != nullptr) link_hooks().start(server);
}

void re_CamsvrLinkSettings(CameraEntry* camera) {
    if (camera != nullptr && link_hooks().settings != nullptr) link_hooks().settings(camera);
}

void re_CamsvrLinkRestartImage(CameraEntry* camera) {
    if (camera != nullptr && link_hooks().restart_image != nullptr) link_hooks().restart_image(camera);
}

// Without a camera or a hook the answer is false and `out` stays untouched.
bool re_CamsvrLinkFacts(CameraEntry* camera, int32_t preset, ReLinkFacts* out) {
    if (camera == nullptr || link_hooks().facts == nullptr) return false;
    return link_hooks().facts(camera, preset, out);
}

void re_CamsvrLinkShut(CamsvrEntry* server) {
    if (server != nullptr && link_hooks().shut != nullptr) link_hooks().shut(server);
}

void re_StartAllCamsvrLinks() {
    if (link_hooks().start == nullptr) return;
    // Servers are added and removed only by the thread that configures them
    // (Main at start-up, then Web), so the table does not change under this loop.
    for (uint32_t i = 0;; ++i) {
        // The registry lock is held only for this fetch, so the start hook runs without it.
        CamsvrEntry* s = re_GetCamsvr(i);
        if (s == nullptr) break;
        link_hooks().start(s);
    }
}

// Ends the connections and deletes the cameras, but leaves the server record to re_DestroyCamsvr,
// since the drives may still be closing files.
void re_ShutCamsvr(CamsvrEntry* server) {
    CameraEntry* copy[RE_CAMSVR_SLOTS];
    {
        std::lock_guard slock(server->lock);
        // Set before any camera is deleted, so that whichever re_DestroyCamera empties the last
        // slot sees it and finishes the server.
        server->state.fetch_or(RE_CAMSVR_SHUT);
        // The cameras are deleted from a copy because re_DeleteCamera takes the registry lock,
        // which comes before the server lock in the lock order; the server lock must be free by
        // then.
        std::copy(std::begin(server->cameras), std::end(server->cameras), copy);
    }
    log_trace("Shutting camera server (%s)\n", server->host.c_str());
    // The connections name the cameras: they end (bounded waits) before any
    // camera is deleted.
    re_CamsvrLinkShut(server);
    for (CameraEntry* c : copy)
        if (c != nullptr) re_DeleteCamera(c);
}

void re_RemoveAndShutCamsvr(CamsvrEntry* server) {
    // Its last camera may be destroyed on a Drive thread meanwhile: hold it.
    server->refs.fetch_add(1);
    // Leaves the table first, so no lookup can find a server that is being shut.
    re_RemoveCamsvr(server);
    re_ShutCamsvr(server);
    // Needed for a server without cameras, which no re_DestroyCamera would finish. With one camera
    // the count is 3 here at first: table, camera and the hold above. If the camera went first,
    // two are already gone, this call returns early and the release below frees the record.
    re_DestroyCamsvr(server);
    camsvr_release(server);
}

// Called both after shutting a server and after each camera of a shut server goes. It acts only
// when the server is shut and its slots are empty, and `destroyed` ensures that the table's
// reference is dropped once, whichever caller comes last.
void re_DestroyCamsvr(CamsvrEntry* server) {
    {
        std::lock_guard slock(server->lock);
        if (server->destroyed) return;
        for (CameraEntry* c : server->cameras)
            if (c != nullptr) return;
        if (!(server->state.load() & RE_CAMSVR_SHUT)) return;
        server->destroyed = true;
    }
    log_trace("Destroying camera server (%s)\n", server->host.c_str());
    camsvr_release(server);
}

// The camera list is saved first, while the tables are still full; the loop below empties them.
void re_ShutAllCamsvrs() {
    (void)re_SaveCameras(re_CameraInfoPath());
    {
        std::lock_guard lock(reg().lock);
        reg().shutting = true;
    }
    for (;;) {
        // Takes index 0 each time, because removing a server moves the next one into its place.
        CamsvrEntry* s = re_GetCamsvr(0);
        if (s == nullptr) break;
        re_RemoveAndShutCamsvr(s);
    }
}

void re_CameraHold(CameraEntry* camera) {
    camera->refs.fetch_add(1);
}

void re_CameraRelease(CameraEntry* camera) {
    if (camera->refs.fetch_sub(1) != 1) return;
    // Read before the record is deleted; the server's reference is dropped last, since it may free
    // the server as well.
    CamsvrEntry* s = camera->server;
    for (EngineEvent* e : camera->pending) re_EventRelease(e);
    motion_free(&camera->motion);
    delete camera;
    camsvr_release(s);
}

bool re_CameraEnabled(const CameraEntry* camera) {
    // Both bits are tested on one reading of the flags. Deletion outweighs the enabled bit:
    // 0x80000001 counts as not enabled.
    const uint32_t f = camera->flags.load();
    return (f & RE_CAMERA_ENABLED) && !(f & RE_CAMERA_DELETED);
}

bool re_CameraDeleting(const CameraEntry* camera) {
    return (camera->flags.load() & RE_CAMERA_DELETED) != 0;
}

std::u16string re_CameraName(const CameraEntry* camera) {
    // Slots count from 0 but names from 1: slot 0 on host "east" is "east/Cam1".
    return platform::text::utf8_to_utf16(camera->server->host) + u"/Cam" +
           platform::text::utf8_to_utf16(std::to_string(camera->slot + 1));
}

// Each language falls back to the other when its name is empty, so the result is empty only if
// both are.
std::u16string re_CameraDisplayName(const CameraEntry* camera) {
    if (re_UserLanguage() == RE_LANG_JAPANESE && !camera->name_ja.empty()) return camera->name_ja;
    return camera->name_en.empty() ? camera->name_ja : camera->name_en;
}

// The first matching case wins, so the order is the priority: failure 6, connection error 0,
// disabled 7, recording 5 or 4, watching for motion 3, otherwise 1. A camera that is recording
// while its connection has errors thus reports 0.
int re_CameraStatus(CameraEntry* camera) {
    CamsvrEntry* s = camera->server;
    std::lock_guard clock(camera->lock);
    // The camera's own failure: its drive or files (the drive's error flags).
    if (camera->error_flags != 0 || s->failure.load()) return 6;
    // Set by the connections while one of them has error bits (re_seq).
    if (camera->flags.load() & RE_CAMERA_SOCKET_ERROR) return 0;
    if (!(camera->flags.load() & RE_CAMERA_ENABLED)) return 7;
    if (camera->recording) return camera->mpeg4 ? 5 : 4;
    // Motion detection done by the camera server does not count as monitoring here; such a camera
    // reports 1 while it is not recording.
    const bool monitoring = camera->period_valid && (camera->period.motion.flags & RE_MOTION_ENABLED) &&
                            !(camera->period.motion.flags & RE_MOTION_BY_CAMSVR);
    return monitoring ? 3 : 1;
}

// Gives the filled slot with the lowest number. `slot` may be null, and it is left unchanged when
// the server has no camera.
CameraEntry* re_FirstCamera(CamsvrEntry* server, int32_t* slot) {
    std::lock_guard slock(server->lock);
    for (int32_t i = 0; i < static_cast<int32_t>(RE_CAMSVR_SLOTS); ++i) {
        if (server->cameras[i] != nullptr) {
            if (slot) *slot = i;
            return server->cameras[i];
        }
    }
    return nullptr;
}

// Returns a copy made under the lock, so the caller can walk it without holding anything.
std::vector<ReDeletedCamera> re_DeletedCameras() {
    std::lock_guard lock(reg().lock);
    return {reg().deleted.begin(), reg().deleted.end()};
}

void re_SetDeletedCameras(std::vector<ReDeletedCamera> list) {
    std::lock_guard lock(reg().lock);
    // The newest entries are at the end, so the surplus goes from the front: of 130 entries the
    // first 2 are dropped.
    if (list.size() > RE_DELETED_MEMORY) list.erase(list.begin(), list.end() - RE_DELETED_MEMORY);
    reg().deleted.assign(list.begin(), list.end());
}

// Each mask keeps bits 24 to 29, so the removed-slot and shut marks outlast a poll, and clears
// RE_CAMSVR_SYSINFO_READ. The two masks for other types differ only in 0x40000, which is kept with
// a null video host.
uint32_t re_PollStateMask(uint32_t type, uint32_t last_error, bool null_host) {
    uint32_t keep;
    if (nvrxml_camsvr_is_sony(type))
        keep = last_error == 40102 ? 0x3ffefdf0u : 0x3ffffdfcu;
    else
        keep = null_host ? 0x3ffefdf0u : 0x3ffafdf0u;
    return keep & ~(RE_CAMSVR_LOOKUP | RE_CAMSVR_RESOLVED);
}

uint32_t re_PollTimer() {
    uint32_t skipped = 0;
    std::lock_guard lock(reg().lock);
    const uint32_t mode = re_Params().poll_camera_mode;
    for (CamsvrEntry* s : reg().servers) {
        // Only tried: a request holding a server never makes this thread wait.
        std::unique_lock slock(s->lock, std::try_to_lock);
        if (!slock.owns_lock()) {
            // The skipped cameras lose nothing: their counters keep adding up until a later run
            // gets the lock.
            ++skipped;
            continue;
        }
        // The host is looked up again; the drivers keep their progress in
        // the connection, which asks again and wakes its command socket.
        if (mode == 0) s->state.fetch_and(~(RE_CAMSVR_LOOKUP | RE_CAMSVR_RESOLVED));
        if (link_hooks().poll != nullptr) link_hooks().poll(s, mode);
        // The server lock, still held, keeps the slots from changing during this loop.
        for (CameraEntry* c : s->cameras)
            if (c != nullptr) write_stats(c);
    }
    return skipped;
}
