// Recording drives: the drive records with their folders, space figures and
// the files their Drive thread holds open, the request loop of a Drive
// thread, the posting of file requests with its refusal limits, the drive
// barrier of a camera's move between drives, and the notice events.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "nvr/recordingengine/re_threads.h"
#include "nvr/recordingengine/re_time.h"
#include "platform/fs/drive.h"
#include "platform/sync/named_event.h"

struct CameraEntry;
struct NvrDrive;
struct ReCameraFiles;
struct PendingMove;

// Drive flags.
inline constexpr uint32_t RE_DRIVE_SET_UP = 0x1;
inline constexpr uint32_t RE_DRIVE_VOLUME_INFO = 0x2;
inline constexpr uint32_t RE_DRIVE_READY = 0x8;
inline constexpr uint32_t RE_DRIVE_REPAIRED = 0x10;
inline constexpr uint32_t RE_DRIVE_LEVEL1 = 0x100;
inline constexpr uint32_t RE_DRIVE_LEVEL2 = 0x200;
inline constexpr uint32_t RE_DRIVE_LEVEL3 = 0x400;
inline constexpr uint32_t RE_DRIVE_USED_LIMIT = 0x800;

// Camera error flags kept with the camera's files.
inline constexpr uint32_t RE_CAMERR_NO_DRIVE = 0x1;
inline constexpr uint32_t RE_CAMERR_FILE_SET = 0x2;
inline constexpr uint32_t RE_CAMERR_EVENT_FILE = 0x4;
inline constexpr uint32_t RE_CAMERR_CAMERA_LIST = 0x8;
// The drive has no room to record the camera's frames: nothing is left to
// delete and no set of the drive is open to cut (its status reads "error").
inline constexpr uint32_t RE_CAMERR_NO_ROOM = 0x10;
// The flags the camera's status reads from its files on the drive.
inline constexpr uint32_t RE_CAMERR_DRIVE_FILES = RE_CAMERR_FILE_SET | RE_CAMERR_EVENT_FILE | RE_CAMERR_NO_ROOM;

inline constexpr uint64_t RE_INITIAL_F3 = 128ull << 20;
inline constexpr uint64_t RE_INITIAL_LIMIT = 32ull << 30;
inline constexpr uint32_t RE_ACCOUNT_RING = 128;
inline constexpr size_t RE_DETACHED_MAX = 4;

// What a file looked like when it could not be deleted: the space deletion
// passes over it until it changes.
struct ReFileStamp {
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t mtime_ns = 0;
    int64_t ctime_ns = 0;
    bool operator==(const ReFileStamp&) const = default;
};

struct ReAccountEntry {
    uint64_t bytes = 0;
    uint32_t tick = 0;
};

struct RecordingDrive {
    char letter = 0;
    // Real folders, each ending in '/': <DAZ_ROOT>/drives/X/, its
    // "Pelorin-DAZ/", "videofiles/", "eventfiles/"; the camera list file.
    std::string root, base, video, event, camera_list;
    uint32_t type = 3;  // 3 fixed, 4 network
    std::atomic<uint32_t> flags{0};
    // Space figures and thresholds: written by the Drive thread (the
    // settings set F3 and L), read by the status replies.
    std::atomic<uint64_t> total{0}, free{0};
    std::atomic<uint64_t> f1{0}, f2{0}, f3{RE_INITIAL_F3}, u1{0}, u2{0}, limit{RE_INITIAL_LIMIT};
    std::atomic<int64_t> used{0};
    // The space the recordings may have whatever else the file system holds:
    // the free space plus the blocks the recordings take, at the last count
    // (their sizes overstate it: an open set's index and sound clip reserve
    // room for their tables without taking it).
    std::atomic<uint64_t> recording_space{0};
    uint64_t space_counted_total = 0;  // the file system's size then (Drive thread)
    // The sum of the measured recording rates of the drive's cameras (kbit/s).
    std::atomic<uint64_t> band_kbps{0};
    std::atomic<int32_t> cameras{0};
    EngineThread* thread = nullptr;
    // Notice events: root alone ("X:"), "X:F" (event file created), "X:V"
    // (recording files changed); closed when QuickEventNotice is 0.
    platform::sync::NamedEvent notice_root, notice_f, notice_v;
    int volume_fd = -1;  // keeps the mount busy while the engine runs
    // Write accounting.
    ReAccountEntry ring[RE_ACCOUNT_RING];
    uint32_t ring_head = 0, ring_tail = 0, ring_count = 0;
    uint32_t last_evaluation = 0;
    ReTime last_deletion;
    // Pending moves (renames a reader blocked), under `lock`.
    std::mutex lock;
    std::vector<std::unique_ptr<PendingMove>> pending_moves;
    // Requests posted and not yet taken, and the load observation.
    std::atomic<int32_t> pending{0};
    // (under the file-request lock; `load_call` is the call it left for the
    // drive's thread, a ReLoadCall).
    bool observing = false;
    uint32_t observe_start = 0, observe_posts = 0, observe_snapshot = 0;
    uint32_t high_notice = 0, low_notice = 0;
    std::atomic<uint32_t> load_call{0};
    // A network drive's path and credentials, from its DRIVE entry of the
    // settings (never logged).
    std::u16string net_path, net_user, net_password;
    bool network_failure_reported = false;

    // Drive thread only from here on.
    bool started = false;
    // Every recording or event file this drive's thread holds open: the
    // space deletion never unlinks one of them.
    std::set<std::string> open_paths;
    // The files of each camera served by this drive; each entry holds a
    // camera reference, so the key cannot be reused while it is here.
    std::map<CameraEntry*, std::unique_ptr<ReCameraFiles>> files;
    // Files the space deletion could not delete, as they were then.
    std::map<std::string, ReFileStamp> undeletable;
    // Event files that tell of a suspension of recording (a DLIM line), as
    // they were when read: the space deletion keeps them.
    std::map<std::string, ReFileStamp> suspension_files;
    // The last space deletion found nothing it may delete.
    bool nothing_to_delete = false;
    // "No room to record" was logged; the first frame written again ends it.
    bool no_room_reported = false;
    // Cameras detached by request 1039 (at most 4, in order).
    std::vector<CameraEntry*> detached;
    // Standby and repair-named sets found before the first set of this run
    // was created: only these are repaired (by the Repair thread once handed over).
    std::vector<std::string> repair_list;
    // The files of the set the Repair thread works on, under `lock`: the
    // deletions pass over them as over open files.
    std::set<std::string> repairing;
};

// ---- drive table -----------------------------------------------------------

// Sets the Drive threads' dispatch rows, the file-request sink and the drive
// hooks of the settings. Called once before start-up.
void re_DrivesInstall();

// Sets up one record per Drive thread the engine started (re_DriveThreads)
// and installs the file-request sink and the handlers of the Drive threads.
// Called again it keeps records of letters already set up.
void re_DrivesInit();
// Frees the records (after the Drive threads have ended).
void re_DrivesFree();
// A drive record for a folder outside the engine's drive table (tests and
// tools): the layout below `root` ("<root>/Pelorin-DAZ/...").
[[nodiscard]] std::unique_ptr<RecordingDrive> re_DriveMake(char letter, const std::string& root);

// Takes a network drive's path, user and password from the DRIVE entry of
// its letter in `configured` (the settings' drive list) and clears its
// failure report. False for a network drive without an entry: that one is
// no recording drive. Other drives take nothing and are kept.
[[nodiscard]] bool re_DriveTakeSettings(RecordingDrive* d, const std::vector<NvrDrive>& configured);

// The type of the drive behind a letter, as the drive records are made
// (none: the file system's own; tests stand a folder in for a network share).
using ReDriveTypeProbe = platform::fs::DriveType (*)(char letter);
void re_SetDriveTypeProbe(ReDriveTypeProbe probe);

RecordingDrive* re_GetDrive(size_t index);
// The drive of a path's drive letter (case-insensitive), or none.
RecordingDrive* re_FindDriveByLetter(char letter);
size_t re_DriveCount();

// Runs the start of a Drive thread once: collects the left-over sets,
// waits for the start-up-complete event when asked, hands them to the
// Repair thread (or repairs them itself when none runs), counts the used
// bytes and deletes by age. Called by the first request.
void re_DriveStart(RecordingDrive* d, bool wait_for_startup);

// Whether the drive's thread holds the file open or the Repair thread is
// repairing it: deletion passes over such a file.
bool re_DriveKeeps(RecordingDrive* d, const std::string& path);

// Runs one file request on the drive's thread.
void re_DriveHandle(RecordingDrive* d, uint32_t message, CameraEntry* camera, void* record);

// The files of a camera on this drive (made on first use).
ReCameraFiles* re_DriveCameraFiles(RecordingDrive* d, CameraEntry* camera);

// A camera's measured recording rate (kilobits per second), kept in its
// files and summed on the drive (the drive's thread only).
void re_SetMeasuredRate(RecordingDrive* d, ReCameraFiles* cf, uint32_t kbps);

// ---- posting ---------------------------------------------------------------

// What the load control is to do after a post to a drive.
enum class ReLoadCall : uint32_t { None, Restore, Reduce, ReduceAtOnce };
// The load observation of one post (under the file-request lock): every
// `cameras`-th picture written, a drive with more than limit/10 requests
// pending and not fewer than at the start is loaded (more than limit/2: at
// once), otherwise it is not. The call is made by re_DriveActOnLoad.
ReLoadCall re_DriveObserveLoad(RecordingDrive* d, uint32_t now, bool picture, int32_t cameras,
                               uint32_t limit);
// Makes the call the observation left, on the drive's thread before its
// next request, outside every lock (the load control takes the registry's
// and the cameras' locks, which posters may hold).
void re_DriveActOnLoad(RecordingDrive* d);

// The file-request lock: every post and the start of a camera's move.
void re_DriveLock();
void re_DriveUnlock();

// Refusal rule of a post: a frame above L - 512 pending, an event above
// L - 256; other requests never.
bool re_DriveRefuses(uint32_t message, int32_t pending, uint32_t post_limit);

// Closes the camera's files on its old drive and detaches it. The other
// Drive threads wait at the barrier meanwhile; no lock is held while the
// old drive works, so a Drive thread that posts during the move cannot
// block it. With `to`, the camera is given that drive in the same step (its
// camera list entry and first set are the new drive's first requests for
// it, taken after the old drive closed): no request of the camera finds it
// without a drive. 0, or -1 when the old drive did not finish within `bound`.
[[nodiscard]] int re_CameraMoveDrive(CameraEntry* camera,
                                     std::chrono::milliseconds bound = std::chrono::seconds(60), char to = 0);

// ---- files, paths, notices -------------------------------------------------

// Creates every missing folder of `path` (with leave_last the last component
// is a file name). 0, or -1 with errno.
[[nodiscard]] int re_MakePath(const std::string& path, bool leave_last);

// Sets a notice event ('\0' root alone, 'F', 'V'); nothing when closed.
void re_DriveNotice(RecordingDrive* d, char which);

// The standby event "Halvi DAZ Standby File Changed".
void re_StandbyEventSet();
