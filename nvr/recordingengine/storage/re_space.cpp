// Space check of the recording drives: thresholds, levels and their events,
// deletion of the oldest files and by age, the used-byte count.
#include "nvr/recordingengine/storage/re_space.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>

#include "nvr/lib/recording/document/document.h"
#include "nvr/lib/support/log.h"
#include "nvr/recordingengine/storage/re_drive.h"
#include "nvr/recordingengine/storage/re_fileset.h"
#include "nvr/recordingengine/control/re_record.h"
#include "nvr/recordingengine/control/re_registry.h"
#include "nvr/recordingengine/re_settings.h"
#include "platform/fs/drive.h"
#include "platform/fs/file_io.h"

namespace {

// On failure both outputs stay as they were, which lets re_DriveRefreshSpace keep the last good
// figures. The free figure is what the caller may use, not the whole of the file system's free
// blocks.
int statvfs_probe(const std::string& path, uint64_t* free, uint64_t* total) {
    platform::fs::DiskSpace s;
    if (platform::fs::disk_space(path.c_str(), s)) return -1;
    *free = s.free_to_caller;
    *total = s.total;
    return 0;
}

std::atomic<ReDiskSpaceProbe> g_probe{statvfs_probe};

// Turns one drive event into an event for each camera whose normalized drive letter matches. The
// registry lock is held over the whole walk, so the camera entries are used under it; a drive
// without cameras gives no event.
void default_drive_event(RecordingDrive* d, int32_t code, int32_t state) {
    std::lock_guard reg(re_RegistryLock());
    for (uint32_t i = 0; i < RE_MAX_CAMERAS; ++i) {
        CameraEntry* c = re_GetCamera(i);
        if (c == nullptr || platform::fs::normalize_drive_letter(c->drive) != d->letter) continue;
        // The text names the drive's root ("D:\\").
        ReEventValues v;
        v.v1 = d->letter;
        v.s1 = platform::fs::drive_root_text(d->letter);
        re_CameraEvent(c, nullptr, code, state, -1, v);
    }
}

std::atomic<ReDriveEventHook> g_event_hook{default_drive_event};

bool camera_registered(uint64_t id) {
    return re_FindCamera(id) != nullptr;
}

// The name is kept beside the full path because re_DeleteOldest derives the partner file of a set
// from it.
struct Candidate {
    std::string path;
    std::string name;
    int64_t mtime_ns = 0;
};

// Null stands for the system's unlink; a function set here replaces it for both deletion by need
// and deletion by age.
std::atomic<ReUnlinkFn> g_unlink{nullptr};

int unlink_file(const char* path) {
    const ReUnlinkFn fn = g_unlink.load();
    return fn != nullptr ? fn(path) : ::unlink(path);
}

// Looks at the mode bits alone: a file of mode 0444 counts as read-only whoever runs the process,
// and oldest_in then passes it over.
bool read_only(const struct stat& st) {
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

int64_t ns_of(const struct timespec& t) {
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The change time is part of the stamp, so a chmod or a replaced file shows even where size and
// modification time are the same.
ReFileStamp stamp_of(const struct stat& st) {
    return {uint64_t(st.st_ino), int64_t(st.st_size), ns_of(st.st_mtim), ns_of(st.st_ctim)};
}

// An event file that tells of a suspension of recording (a DLIM line) stays:
// it explains a gap in the recordings, whatever is deleted around it. Such
// files are few and small; what was read is kept with the file's stamp, so a
// file is read again only when it changed.
bool tells_of_suspension(RecordingDrive* d, const std::string& path, const struct stat& st) {
    const ReFileStamp stamp = stamp_of(st);
    if (auto known = d->suspension_files.find(path); known != d->suspension_files.end()) {
        if (known->second == stamp) return true;
        // The stale entry goes before the file is read again, so a file that lost its line or
        // can't be read does not stay listed.
        d->suspension_files.erase(known);
    }
    std::string text;
    if (platform::fs::read_file(path, text)) return false;
    if (text.find(":DLIM1:") == std::string::npos && text.find(":DLIM0:") == std::string::npos) return false;
    // Only a positive answer is stored; an event file without such a line is read again whenever
    // the search gets this far with it.
    d->suspension_files[path] = stamp;
    return true;
}

// The oldest deletable file of one folder, never one the drive's thread holds
// open nor one that could not be deleted and has not changed since, nor an
// event file that tells of a suspension. `seen` collects the files that
// failed before and are still there.
void oldest_in(RecordingDrive* d, const std::string& folder, bool events, Candidate& best, bool& found,
               std::set<std::string>& seen) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    while (dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        const std::string path = folder + e->d_name;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || read_only(st)) continue;
        // This test must stay ahead of the time comparison below. A failed file newer than the
        // best one so far would otherwise be missing from `seen`, and re_DeleteOldest would forget
        // its failure and try it again.
        if (auto failed = d->undeletable.find(path); failed != d->undeletable.end()) {
            if (failed->second == stamp_of(st)) {
                seen.insert(path);
                continue;
            }
            d->undeletable.erase(failed);  // changed: worth another try
        }
        const int64_t m = ns_of(st.st_mtim);
        // `best` is carried from the video folder into the event folder, so the result is the
        // oldest of both; on equal times the first one found stays. The test also spares newer
        // files the costlier checks below.
        if (found && m >= best.mtime_ns) continue;
        if (re_DriveKeeps(d, path)) {
            log_trace("Cannot open file %s for deleting:\n", path.c_str());
            log_trace("  %s\n", "in use by the recording or its repair");
            continue;
        }
        // Comes last because it may read the whole file.
        if (events && tells_of_suspension(d, path, st)) continue;
        best = {path, e->d_name, m};
        found = true;
    }
    ::closedir(dir);
}

int64_t size_on_disk(const std::string& path) {
    struct stat st {};
    // st_blocks counts units of 512 bytes whatever the file system's block size is, so this is the
    // space taken, not the file's length. A missing file counts as 0.
    return ::stat(path.c_str(), &st) == 0 ? int64_t(st.st_blocks) * 512 : 0;
}

bool ends_with(const std::string& s, const char* suffix) {
    const size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// Deletes one file, taking its size off the used bytes. True on success.
bool delete_file(RecordingDrive* d, const std::string& path) {
    // Has to be read before the unlink, since afterwards the path has no size to ask for.
    const int64_t size = size_on_disk(path);
    if (unlink_file(path.c_str()) != 0) return false;
    re_DriveAddUsed(d, -size);
    return true;
}

}  // namespace

void re_SetUnlinkFunction(ReUnlinkFn fn) {
    g_unlink.store(fn);
}

void re_SetDiskSpaceProbe(ReDiskSpaceProbe probe) {
    g_probe.store(probe != nullptr ? probe : statvfs_probe);
}

void re_SetDriveEventHook(ReDriveEventHook hook) {
    g_event_hook.store(hook != nullptr ? hook : default_drive_event);
}

void re_DriveEvent(RecordingDrive* d, int32_t code, int32_t state) {
    g_event_hook.load()(d, code, state);
}

// Copies the values under the settings lock, so that callers calculate with one consistent set and
// without holding the lock.
ReSpaceSettings re_SpaceSettings() {
    std::lock_guard lock(re_SettingsLock());
    const ReSettings& s = re_Settings();
    ReSpaceSettings out;
    out.low_disk_percent = s.low_disk_percent;
    out.history = (s.flags & RE_SETTINGS_HISTORY) != 0;
    out.history_ms = s.history_ms;
    return out;
}

namespace {
// U2 and U1 from the used-space limit L.
void used_thresholds(RecordingDrive* d, uint32_t p) {
    const uint64_t l = d->limit;
    // U2 lies one reserve below the limit, or at three quarters of it when the reserve is more
    // than a quarter. With a limit of 1000, a reserve of 100 gives 900 and a reserve of 300 gives
    // 750.
    const uint64_t u2 = RE_SPACE_RESERVE > l / 4 ? l / 4 * 3 : l - RE_SPACE_RESERVE;
    // The percentage is taken of the hundreds and of the rest separately, so that a large limit is
    // not multiplied as a whole and cannot overflow. A limit of 1050 with p = 10 gives 10 * 90 +
    // 50 * 90 / 100 = 945. p must not exceed 100, as 100 - p is unsigned.
    const uint64_t u1 = l / 100 * (100 - p) + l % 100 * (100 - p) / 100;
    d->u2 = u2;
    // Keeps U1 at or below U2, so that level 1 is reached no later than level 2.
    d->u1 = std::min(u1, u2);
}
}  // namespace

// Sets the free-space thresholds so that F3 <= F2 <= F1: F3 is room for the cameras and one more,
// F2 adds the reserve, and F1 is p percent of the drive but at least F2. A negative camera count
// is taken as 0.
void re_DriveThresholds(RecordingDrive* d, uint32_t p) {
    const uint64_t n = static_cast<uint64_t>(std::max<int32_t>(d->cameras.load(), 0));
    const uint64_t f3 = (n + 1) * RE_CAMERA_ROOM, f2 = f3 + RE_SPACE_RESERVE, total = d->total;
    const uint64_t f1 = total / 100 * p + total % 100 * p / 100;
    d->f3 = f3;
    d->f2 = f2;
    d->f1 = std::max(f1, f2);
    used_thresholds(d, p);
}

// The used-space thresholds are computed even without a limit, but the checks look at them only
// while the flag is set. The given F3 holds until re_DriveThresholds next derives it from the
// camera count.
void re_DriveSetLimits(RecordingDrive* d, uint64_t f3, uint64_t limit, bool limited) {
    d->f3 = f3;
    d->limit = limit;
    if (limited) {
        d->flags.fetch_or(RE_DRIVE_USED_LIMIT);
    } else {
        d->flags.fetch_and(~RE_DRIVE_USED_LIMIT);
    }
    used_thresholds(d, re_SpaceSettings().low_disk_percent);
}

// Notes a write in a ring covering the last 30 seconds; how many entries it holds decides how
// often the thresholds are computed anew.
void re_DriveAccount(RecordingDrive* d, uint64_t bytes) {
    const uint32_t now = re_Ticks();
    d->ring[d->ring_head] = {bytes, now};
    if (d->ring_count == RE_ACCOUNT_RING) {
        // In a full ring the new entry has just overwritten the one at the tail, so the tail moves
        // on and the count stays.
        d->ring_tail = (d->ring_tail + 1) % RE_ACCOUNT_RING;
    } else {
        d->ring_count++;
    }
    d->ring_head = (d->ring_head + 1) % RE_ACCOUNT_RING;
    while (d->ring_count > 0 && now - d->ring[d->ring_tail].tick > 30000) {
        d->ring_tail = (d->ring_tail + 1) % RE_ACCOUNT_RING;
        d->ring_count--;
    }
    // From 16 writes in 30 seconds on, the thresholds are computed at most once a second; below
    // that, at each call.
    if (d->ring_count >= 16) {
        if (now - d->last_evaluation < 1000) return;
        d->last_evaluation = now;
    }
    re_DriveThresholds(d, re_SpaceSettings().low_disk_percent);
}

void re_DriveRefreshSpace(RecordingDrive* d) {
    uint64_t free = 0, total = 0;
    // When the probe fails, the last known figures stay in force instead of a free space of 0,
    // which would raise the levels.
    if (g_probe.load()(d->root, &free, &total) == 0) {
        d->free = free;
        d->total = total;
    }
}

// Returns 0 or the most severe level as -1 to -3, and reports only changes: the flags remember
// which levels were already announced, so a level that persists gives no second event.
int re_DriveSpaceLevel(RecordingDrive* d) {
    re_DriveRefreshSpace(d);
    // A file system that grew or shrank (remounted larger, say) gives the
    // recordings another room.
    if (d->total.load() != d->space_counted_total) re_DriveCountSpace(d);
    const bool limited = (d->flags.load() & RE_DRIVE_USED_LIMIT) != 0;
    // A negative count is taken as 0; converted to unsigned it would become huge and pass the
    // limit at once.
    const uint64_t used = static_cast<uint64_t>(std::max<int64_t>(d->used.load(), 0));
    const bool l1 = d->free < d->f1 || (limited && used > d->u1);
    const bool l2 = d->free < d->f2 || (limited && used > d->u2);
    const bool l3 = d->free < d->f3 || (limited && used > d->limit);
    struct Step {
        bool holds;
        uint32_t flag;
        int32_t code;
    };
    const Step steps[3] = {{l1, RE_DRIVE_LEVEL1, NVR_EVENT_DNOT},
                           {l2, RE_DRIVE_LEVEL2, NVR_EVENT_DTHR},
                           {l3, RE_DRIVE_LEVEL3, NVR_EVENT_DLIM}};
    // Levels are raised from mild to severe and cleared the other way round below. A drive that
    // falls straight to level 3 reports DNOT, DTHR and DLIM in one call, and on full recovery
    // DLIM, DTHR and DNOT with state 0.
    for (const Step& s : steps) {
        if (s.holds && !(d->flags.load() & s.flag)) {
            d->flags.fetch_or(s.flag);
            re_DriveEvent(d, s.code, 1);
        }
    }
    for (int i = 2; i >= 0; --i) {
        if (!steps[i].holds && (d->flags.load() & steps[i].flag)) {
            d->flags.fetch_and(~steps[i].flag);
            re_DriveEvent(d, steps[i].code, 0);
        }
    }
    return l3 ? -3 : l2 ? -2 : l1 ? -1 : 0;
}

// The room is what would be free without the recordings, less F3, and is capped by a used-space
// limit where one is set. It stops at 0 because the unsigned subtraction would wrap.
uint64_t re_DriveRecordingRoom(const RecordingDrive* d) {
    const uint64_t f3 = d->f3.load(), space = d->recording_space.load();
    uint64_t room = space > f3 ? space - f3 : 0;
    if ((d->flags.load() & RE_DRIVE_USED_LIMIT) != 0) room = std::min<uint64_t>(room, d->limit.load());
    return room;
}

uint64_t re_DriveKeepFree(const RecordingDrive* d) {
    const uint64_t f2 = d->f2.load(), f3 = d->f3.load();
    // What a large drive keeps free above F3: the reserve and the hysteresis.
    const uint64_t large = (f2 > f3 ? f2 - f3 : 0) + RE_DELETE_HYSTERESIS;
    // A drive with less room than twice that keeps the recordings as much
    // (all but the hysteresis, on a drive smaller still).
    const uint64_t room = re_DriveRecordingRoom(d);
    // With F2 - F3 = 4 and a hysteresis of 2, `large` is 6: a room of 100 keeps F3 + 6 free, a
    // room of 10 keeps F3 + 4, and a room of 5 keeps F3 + 2.
    return f3 + std::min(large, std::max(RE_DELETE_HYSTERESIS, room > large ? room - large : 0));
}

// A set may take a quarter of one camera's share of the room, but not less than RE_MIN_SET_BOUND:
// a room of 800 with two cameras gives 100 before that minimum. The result is 0 without room and
// also when the bound would reach RE_MAX_DATA_FILE.
uint64_t re_DriveSetBound(const RecordingDrive* d) {
    const uint64_t cameras = static_cast<uint64_t>(std::max<int32_t>(d->cameras.load(), 1));
    const uint64_t room = re_DriveRecordingRoom(d);
    if (room == 0) return 0;
    const uint64_t bound = std::max<uint64_t>(room / (4 * cameras), RE_MIN_SET_BOUND);
    return bound < RE_MAX_DATA_FILE ? bound : 0;
}

bool re_DriveNeedsDeletion(RecordingDrive* d) {
    re_DriveRefreshSpace(d);
    const bool limited = (d->flags.load() & RE_DRIVE_USED_LIMIT) != 0;
    const int64_t used = d->used.load();
    // The second test is signed on purpose: with U2 below the hysteresis an unsigned difference
    // would wrap to a huge value and the test would not hold.
    return d->free < re_DriveKeepFree(d) ||
           (limited && used > static_cast<int64_t>(d->u2) - static_cast<int64_t>(RE_DELETE_HYSTERESIS));
}

// Returns -1 when the last deletion run is too recent, otherwise 0, whether files were deleted,
// none were needed or none were found. Callers have to check the space again to learn the outcome.
int re_DeleteOldest(RecordingDrive* d, const ReTime& now) {
    if (re_TimeSet(d->last_deletion) &&
        re_TimeMs(now) - static_cast<int64_t>(RE_DELETE_THROTTLE_SECONDS) * 1000 <
            re_TimeMs(d->last_deletion))
        return -1;
    // Only what is needed goes: on a drive whose deletion threshold lies
    // below its free space for good (a small drive) nothing is deleted until
    // the space kept free is reached.
    if (!re_DriveNeedsDeletion(d)) return 0;
    // Set only once deletion is known to be needed, so a check that finds enough space does not
    // start the throttle.
    d->last_deletion = now;
    // Deletes one file or set per round and measures again. A file that resists is remembered with
    // its stamp and passed over in the next round, which keeps the loop from circling on it.
    for (;;) {
        Candidate best;
        bool found = false;
        std::set<std::string> seen;
        oldest_in(d, d->video, false, best, found, seen);
        oldest_in(d, d->event, true, best, found, seen);
        // Failures of files that are gone are forgotten, as are kept files
        // that are gone.
        std::erase_if(d->undeletable, [&](const auto& f) { return !seen.count(f.first); });
        // Asked of the file system directly, because oldest_in skips newer files before it looks
        // at their content and so doesn't meet each kept one.
        std::erase_if(d->suspension_files, [](const auto& f) { return ::access(f.first.c_str(), F_OK) != 0; });
        d->nothing_to_delete = !found;
        if (!found) {
            log_detail("No files to delete on drive %c:\n", d->letter);
            re_DriveUpdateUsed(d);
            return 0;
        }
        log_detail("Deleting old file %s\n", best.path.c_str());
        if (!delete_file(d, best.path)) {
            // Logged once: the file is passed over until it changes, and the
            // next oldest is taken.
            const int e = errno;
            log_warn("Failed to delete file %s:\n", best.path.c_str());
            log_warn("  %s\n", std::strerror(e));
            struct stat st {};
            if (::stat(best.path.c_str(), &st) == 0) d->undeletable[best.path] = stamp_of(st);
        }
        // The index and the data file of a set go together.
        const std::string& n = best.name;
        const std::string folder = best.path.substr(0, best.path.size() - n.size());
        std::string pair;
        // Prefix and suffix take 10 + 4 = 14 characters, so a length of 15 means at least one
        // character between them. NVR_INDEX_12.mov has 16, leaving the 2 characters "12", and its
        // partner is NVR_MEDIA_12.avi.
        if (n.size() >= 15 && n.rfind("NVR_INDEX_", 0) == 0 && ends_with(n, ".mov")) {
            pair = folder + "NVR_MEDIA_" + n.substr(10, n.size() - 14) + ".avi";
        } else if (n.size() >= 15 && n.rfind("NVR_MEDIA_", 0) == 0 && ends_with(n, ".avi")) {
            pair = folder + "NVR_INDEX_" + n.substr(10, n.size() - 14) + ".mov";
        }
        // A partner still held by the drive stays. A failure here is not recorded: the partner can
        // come up as a candidate of its own in a later round.
        if (!pair.empty() && !re_DriveKeeps(d, pair)) (void)delete_file(d, pair);
        re_DriveNotice(d, 'V');
        // Counts the folder afresh, replacing the running figure that delete_file adjusted, before
        // the need is judged again.
        re_DriveUpdateUsed(d);
        if (!re_DriveNeedsDeletion(d)) return 0;
    }
}

// Deletes the files of registered cameras last modified before the limit and returns their number.
// With now_ms 1000000 and a history of 400000, a file of 600000 stays and one of 599999 goes.
// `folder` must end in a slash, as names are appended directly.
int re_DeleteOlderThan(RecordingDrive* d, const std::string& folder, const std::string& prefix,
                       const std::string& suffix, int64_t now_ms, uint64_t history_ms,
                       bool (*registered)(uint64_t id)) {
    const int64_t limit_ms = now_ms - static_cast<int64_t>(history_ms);
    int deleted = 0;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return 0;
    while (dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name.rfind(prefix, 0) != 0 || (!suffix.empty() && !ends_with(name, suffix.c_str()))) continue;
        // The prefix must be followed directly by a camera id.
        const char* p = name.c_str() + prefix.size();
        char* end = nullptr;
        // strtoull reports an overflow through errno and leaves it alone on success, so an old
        // value must be cleared first.
        errno = 0;
        // Reads hexadecimal digits up to the first other character: after the prefix, "1F_2.mov"
        // gives camera 0x1F. Files without an id there, or of a camera that is not registered,
        // stay.
        const unsigned long long id = std::strtoull(p, &end, 16);
        if (end == p || errno != 0 || !registered(id)) continue;
        const std::string path = folder + name;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) continue;
        const int64_t m = int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
        if (m >= limit_ms || re_DriveKeeps(d, path)) continue;
        log_detail("Deleting old file: %s\n", path.c_str());
        if (delete_file(d, path)) {
            ++deleted;
        } else {
            const int err = errno;
            log_error("Error deleting old file %s:\n", path.c_str());
            log_error("  %s\n", std::strerror(err));
            (void)log_note_error(log_now());
        }
    }
    ::closedir(dir);
    return deleted;
}

void re_DeleteHistory(RecordingDrive* d) {
    const ReSpaceSettings s = re_SpaceSettings();
    if (s.history) {
        const int64_t now = re_TimeMs(re_Now());
        // This cutoff in whole seconds serves only the log line; the deletion itself compares
        // milliseconds.
        const time_t lim = static_cast<time_t>((now - static_cast<int64_t>(s.history_ms)) / 1000);
        struct tm lt {};
        localtime_r(&lim, &lt);
        log_info("Deleting files predating %04d/%02d/%02d %02d:%02d:%02d\n", lt.tm_year + 1900, lt.tm_mon + 1,
                 lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec);
        struct Row {
            const char* prefix;
            const char* suffix;
            bool video;
        };
        // An empty suffix accepts names with any ending. Prefixes are matched at the start of the
        // name, so "INDEX_" does not take in the "NVR_INDEX_" files, which need their own row.
        static const Row rows[] = {{"INDEX_", ".mov", true},     {"MEDIA_", ".avi", true},
                                   {"EVENT_", ".evt", false},    {"Standby_", "", true},
                                   {"NVR_INDEX_", ".mov", true}, {"SOUNDPORT_", ".mov", true},
                                   {"NVR_MEDIA_", ".avi", true}, {"NVR_EVENT_", ".evt", false},
                                   {"NVR_STANDBY_", "", true},   {"NVR_MPEG4_", ".mov", true}};
        int n = 0;
        for (const Row& r : rows)
            n += re_DeleteOlderThan(d, r.video ? d->video : d->event, r.prefix, r.suffix, now, s.history_ms,
                                    camera_registered);
        if (n > 0) re_DriveNotice(d, 'V');
    }
    // Runs with the history switched off too, so a call brings the used bytes and the free space
    // up to date either way.
    re_DriveUpdateUsed(d);
}

namespace {

// The files of the video folder: their sizes and the blocks they take. False
// when the folder cannot be listed (a missing folder holds nothing).
bool scan_videos(RecordingDrive* d, int64_t& sizes, uint64_t& blocks) {
    sizes = 0;
    blocks = 0;
    DIR* dir = ::opendir(d->video.c_str());
    if (dir == nullptr) {
        // A missing folder is a valid count of zero. Other errors return false, and the callers
        // then keep their earlier figures instead of taking the recordings for gone.
        if (errno == ENOENT) return true;
        log_info("UpdateDir %s failed: %s\n", d->video.c_str(), std::strerror(errno));
        return false;
    }
    while (dirent* e = ::readdir(dir)) {
        struct stat st {};
        if (e->d_name[0] == '.') continue;
        if (::stat((d->video + e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            sizes += st.st_size;
            blocks += uint64_t(st.st_blocks) * 512;
        }
    }
    ::closedir(dir);
    return true;
}

void set_recording_space(RecordingDrive* d, uint64_t blocks) {
    // Free space plus the blocks of the recordings hardly moves while recording goes on: 300 free
    // and 700 recorded make 1000, and so do 250 and 750. The free figure must have been refreshed
    // just before.
    d->recording_space = d->free.load() + blocks;
    // Remembers the drive size this count belongs to; re_DriveSpaceLevel counts again when the
    // size differs.
    d->space_counted_total = d->total.load();
}

}  // namespace

void re_DriveUpdateUsed(RecordingDrive* d) {
    int64_t sizes = 0;
    uint64_t blocks = 0;
    const bool listed = scan_videos(d, sizes, blocks);
    if (listed) d->used = sizes;
    re_DriveRefreshSpace(d);
    if (listed) set_recording_space(d, blocks);
}

// Unlike re_DriveUpdateUsed it leaves the used bytes alone. If the folder can't be listed, the
// remembered drive size stays old too, so the next level check tries again.
void re_DriveCountSpace(RecordingDrive* d) {
    int64_t sizes = 0;
    uint64_t blocks = 0;
    if (!scan_videos(d, sizes, blocks)) return;
    re_DriveRefreshSpace(d);
    set_recording_space(d, blocks);
}

void re_DriveAddUsed(RecordingDrive* d, int64_t bytes) {
    // The amount is negative for deleted files; the next re_DriveUpdateUsed that can list the
    // folder replaces the sum.
    d->used.fetch_add(bytes);
}

int re_DriveMakeRoom(RecordingDrive* d) {
    int level = re_DriveSpaceLevel(d);
    // Level 1 is only reported; deletion starts from level 2. The level is then taken again, which
    // also clears flags and sends the matching events if enough was freed. A throttled deletion
    // simply leaves the level as it was measured.
    if (level <= -2) {
        (void)re_DeleteOldest(d, re_Now());
        level = re_DriveSpaceLevel(d);
    }
    return level;
}
