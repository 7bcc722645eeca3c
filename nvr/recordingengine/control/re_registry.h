// The registry of camera servers and cameras: at most 4 of each under the
// registry lock, lookups, adding and removing while the engine runs, camera
// ids from the server address and NEXTID, the deleted-camera memory, the
// camera status and the poll timer. Lock order: registry, server, camera.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "nvr/lib/recording/document/document.h"
#include "nvr/lib/recording/motion/motion.h"
#include "nvr/recordingengine/control/re_events.h"
#include "nvr/recordingengine/control/re_frames.h"
#include "nvr/recordingengine/control/re_schedule.h"
#include "nvr/recordingengine/re_time.h"

// The tables' size (the lite edition's limits).
inline constexpr uint32_t RE_MAX_CAMSVRS = 4;
inline constexpr uint32_t RE_MAX_CAMERAS = 4;
inline constexpr uint32_t RE_CAMSVR_SLOTS = 4;
inline constexpr size_t RE_DELETED_MEMORY = 128;

// Camera flags.
inline constexpr uint32_t RE_CAMERA_ENABLED = 0x1;
inline constexpr uint32_t RE_CAMERA_SOCKET_ERROR = 0x40;
inline constexpr uint32_t RE_CAMERA_DELETED = 0x80000000u;

// Camera-server state word.
inline constexpr uint32_t RE_CAMSVR_SYSINFO_READ = 0x2;
inline constexpr uint32_t RE_CAMSVR_REMOVED_SLOT0 = 1u << 24;
inline constexpr uint32_t RE_CAMSVR_SHUT = 1u << 28;
inline constexpr uint32_t RE_CAMSVR_LOOKUP = 1u << 30;
inline constexpr uint32_t RE_CAMSVR_RESOLVED = 1u << 31;

struct CameraEntry;

struct ReCamsvrSensor {
    bool present = false;
    bool state = false;
    std::u16string name_en;
    std::u16string name_ja;
};

// What re_AddCamsvr takes (from a CAMSVR record or re_set).
struct ReCamsvrConfig {
    uint32_t type = 0;
    std::string host;
    uint16_t port = 80;
    std::string live_host;
    uint16_t live_port = 0;
    std::u16string user;
    std::u16string password;
    uint32_t rec_stream = 0;
    uint32_t flags = 0;  // bits 3..5: sensor 0..2 inverted
    ReCamsvrSensor sensors[RE_SENSORS];
};

// What re_AddCamera takes.
struct ReCameraConfig {
    int32_t slot = 0;
    std::u16string name_en;
    std::u16string name_ja;
    uint64_t id = 0;
    char drive = 0;  // drive letter, 0 none
};

struct CamsvrEntry {
    std::recursive_mutex lock;
    // The table's reference and one per camera record of the server: a
    // camera that outlives its slot (held by a queued request) still reads it.
    std::atomic<int32_t> refs{1};
    bool destroyed = false;
    uint32_t flags = 0;
    ReCamsvrSensor sensors[RE_SENSORS];
    std::atomic<uint32_t> state{0};
    std::atomic<uint32_t> type{0};  // a driver may correct it from the model it reads
    std::string host;
    uint16_t port = 0;
    std::string live_host;
    uint16_t live_port = 0;
    std::u16string user;
    std::u16string password;
    std::string basic;  // base64 of "user:password"
    uint32_t rec_stream = 0;
    uint32_t rec_stream_in_force = 0;
    uint32_t address = 0;  // last resolved IPv4 address, host order
    CameraEntry* cameras[RE_CAMSVR_SLOTS] = {};
    uint32_t rec_mask = 0;
    uint32_t out_mask = 0;
    uint32_t out_mask2 = 0;
    uint32_t out_mask3 = 0;
    // The engine cannot open connections to the server at all (no socket or
    // local address for it); set and cleared by the socket layer.
    std::atomic<bool> failure{false};
    std::atomic<uint32_t> last_error{0};
    // Names of the server's motion areas 1..4 (first and second language), as
    // the server's settings give them; empty when it names none.
    std::u16string motion_names[4][2];
};

struct ReTrigger {
    uint32_t type = 0;  // 1 operator, 2 event end
    uint32_t priority = 1;
    std::u16string user;
    std::u16string description;
    ReModeSettings settings;
    ReTime stop;
    bool stop_set = false;
    int32_t time_left_ms = 0;
    int32_t source = 0;  // event end: code x 8 + index of the event that set it
};

struct ReCameraStats {
    std::atomic<uint32_t> taken{0};
    std::atomic<uint32_t> discarded_queue{0};
    std::atomic<uint32_t> discarded_drive{0};
    uint32_t last_report_tick = 0;
    bool reported_once = false;
};

struct CameraEntry {
    std::recursive_mutex lock;
    // Holders: the registry-and-drive reference (dropped by re_DestroyCamera),
    // every queued request naming the camera, every held frame and event.
    std::atomic<int32_t> refs{1};
    std::atomic<uint32_t> flags{RE_CAMERA_ENABLED};
    uint64_t id = 0;
    std::u16string name_en;
    std::u16string name_ja;
    CamsvrEntry* server = nullptr;
    int32_t slot = 0;
    char drive = 0;

    ReCameraSchedules schedules;
    RePeriod period;  // copy of the period in force
    bool period_valid = false;
    ReModeSettings working;
    bool recording = false;
    bool mpeg4 = false;  // stream kind of the recording
    // Recording rate value (thousandths) after load reduction; 0 while not
    // recording. Read by the frame takers without the camera lock.
    std::atomic<uint32_t> rate{0};
    uint32_t full_rate = 0;  // before load reduction
    uint32_t frag_rate = 0;
    uint32_t reductions = 0;
    ReTime pre_event_start;
    bool pre_event_set = false;
    ReTime last_recorded;
    bool last_recorded_set = false;
    uint32_t history_seconds = 0;
    uint32_t schedule_end_ms = 0;  // schedule end timer as last armed
    uint32_t timer_base = 0;       // the camera's Win timer ids: base + RE_CAMERA_TIMER_*

    std::unique_ptr<FrameQueue> image;
    std::unique_ptr<FrameQueue> fragment;
    std::unique_ptr<FrameQueue> audio;
    std::atomic<uint64_t> sequence{0};

    std::vector<EngineEvent*> pending;  // time-ordered; each holds a reference
    bool has_pending = false;
    std::optional<ReTrigger> op_trigger;
    std::vector<ReTrigger> end_triggers;

    ReCameraStats stats;
    ReTime last_write[2];
    motion_state motion;
    bool sensor_active[RE_SENSORS] = {};
    bool motion_active[4] = {};
    // Motion areas the camera server last reported active (bits 0..3); the
    // drivers change it under their socket's lock, never the camera's.
    std::atomic<uint32_t> camsvr_motion{0};
    // The period in force has the camera server detect motion (read by the
    // event texts, which the drivers format without the camera's lock).
    std::atomic<bool> motion_by_camsvr{false};
    // Re-evaluated at least once: its working settings (picture size
    // included) are known to the connection.
    std::atomic<bool> evaluated{false};
    int32_t sensitivity = 0;
    int32_t width = 0, height = 0;
    // Picture-size class the camera's stream was set up for; -1 unknown
    // (a new camera, or a schedule change forgot it).
    int32_t size_class = -1;
    bool comm_reported = false;
    bool audio_reported = false;
    uint32_t error_flags = 0;  // the drive's RE_CAMERR_*: the camera's own failure
    // Measured recording rate of the writer, kilobits per second.
    std::atomic<uint32_t> rec_rate_kbps{0};
    // Preset tour: the stop the camera goes to or stands at, and whether the
    // tour timer runs.
    int32_t tour_stop = 0;
    std::atomic<bool> tour_running{false};
    std::atomic<bool> tour_due{false};  // the tour timer expired: a step is due
    std::atomic<int32_t> file_requests{0};
    std::atomic<bool> force_reduce{false};  // an overfull queue asks for a reduction
};

// The registry lock (re-entered by the same thread).
std::recursive_mutex& re_RegistryLock();
// Empties both tables (and the deleted-camera memory).
void re_CamsvrTableInit();
void re_CamsvrTableFree();
bool re_ShuttingDown();

CamsvrEntry* re_FindCamsvr(std::string_view host, uint16_t port);
CameraEntry* re_FindCamera(uint64_t id);
CameraEntry* re_FindCameraForTrigger(uint64_t id);
// Without the registry lock: only where deletions run on the same thread.
CameraEntry* re_FindCameraByName(std::u16string_view name);
CamsvrEntry* re_GetCamsvr(uint32_t index);
CameraEntry* re_GetCamera(uint32_t index);
uint32_t re_CamsvrCount();

// The server's Basic credential: base64 of "user:password", cut at 119 characters.
std::string re_CamsvrBasicCredential(std::u16string_view user, std::u16string_view password);
uint32_t re_CameraCount();

[[nodiscard]] CamsvrEntry* re_AddCamsvr(const ReCamsvrConfig& config);
[[nodiscard]] CameraEntry* re_AddCamera(CamsvrEntry* server, const ReCameraConfig& config, bool update_list);
// The id for a new camera of `server`'s `slot`; `*restored` gets the
// deleted camera's last write times when its id is taken back.
// `address`: the server's resolved address (resolve before taking the
// registry lock); none falls back to the address stored with the server.
uint64_t re_AllocCameraId(CamsvrEntry* server, int32_t slot, std::optional<uint32_t> address,
                          ReTime restored[2], bool* had_memory);
void re_DeleteCamera(CameraEntry* camera);
void re_DestroyCamera(CameraEntry* camera);
void re_RemoveCamsvr(CamsvrEntry* server);
void re_ShutCamsvr(CamsvrEntry* server);
void re_RemoveAndShutCamsvr(CamsvrEntry* server);
void re_DestroyCamsvr(CamsvrEntry* server);
void re_ShutAllCamsvrs();

// A camera as its connection knows it, for the preset tour and the outputs.
struct ReLinkFacts {
    bool control = false;  // the server's control right is held
    int32_t type = 0;
    int32_t pan = 0, tilt = 0;  // current position
    // The preset's stored position within the camera's limits (when it has one).
    bool preset_known = false;
    int32_t preset_pan = 0, preset_tilt = 0;
    int32_t night = -1;  // current night mode as the driver keeps it
};

// The camera connections of a server. `start` runs once the server and its
// cameras are configured (at start-up after conf/cameras.cfg, after re_set
// adds or modifies it); `shut` ends them before its cameras are deleted or
// changed. Both default to nothing (the registry alone makes no traffic).
struct ReCamsvrLinkHooks {
    void (*start)(CamsvrEntry* server) = nullptr;
    void (*shut)(CamsvrEntry* server) = nullptr;
    // A camera's working settings changed (re-evaluation): its wanted values follow.
    void (*settings)(CameraEntry* camera) = nullptr;
    // The poll timer's work on one server (its lock held): what the drivers
    // ask again by PollCameraMode, then the command socket is woken.
    void (*poll)(CamsvrEntry* server, uint32_t mode) = nullptr;
    // The camera's image stream is set up again (a new picture-size class).
    void (*restart_image)(CameraEntry* camera) = nullptr;
    // What the connection knows of a camera (server and camera locks held):
    // false without a connection.
    bool (*facts)(CameraEntry* camera, int32_t preset, ReLinkFacts* out) = nullptr;
};

void re_SetCamsvrLinkHooks(const ReCamsvrLinkHooks& hooks);
void re_CamsvrLinkStart(CamsvrEntry* server);
void re_CamsvrLinkShut(CamsvrEntry* server);
void re_CamsvrLinkSettings(CameraEntry* camera);
void re_CamsvrLinkRestartImage(CameraEntry* camera);
bool re_CamsvrLinkFacts(CameraEntry* camera, int32_t preset, ReLinkFacts* out);
// `start` for every server in the table (start-up, after the cameras are loaded).
void re_StartAllCamsvrLinks();

void re_CameraHold(CameraEntry* camera);
// The last reference frees the record with its queues.
void re_CameraRelease(CameraEntry* camera);
bool re_CameraEnabled(const CameraEntry* camera);
bool re_CameraDeleting(const CameraEntry* camera);
std::u16string re_CameraName(const CameraEntry* camera);
std::u16string re_CameraDisplayName(const CameraEntry* camera);
int re_CameraStatus(CameraEntry* camera);
CameraEntry* re_FirstCamera(CamsvrEntry* server, int32_t* slot);

// Deleted-camera memory (CAMIPLIST).
struct ReDeletedCamera {
    std::string address;  // dotted IPv4
    uint64_t id = 0;
    int32_t slot = 0;
    ReTime last_write[2];
};
std::vector<ReDeletedCamera> re_DeletedCameras();
void re_SetDeletedCameras(std::vector<ReDeletedCamera> list);

// The IPv4 address of a host name in host byte order (first AF_INET
// answer), or nothing. Resolved without any registry lock held.
std::optional<uint32_t> re_ResolveHost(const std::string& host);

// Poll timer work (Win thread): try-locks each server; by PollCameraMode its
// host is looked up again and its connection asks again (the link hook),
// each camera's statistics are written. Returns the servers skipped as busy.
uint32_t re_PollTimer();
// The progress bits a PollCameraMode 0 run keeps: `null_host` is the server's
// null-video-host capability (without it the audio information is asked again).
uint32_t re_PollStateMask(uint32_t type, uint32_t last_error, bool null_host);
