// Recording file sets: creation under standby names, the cut rules, closing
// with the renames to final names, the flush request and pending moves.
#include "nvr/recordingengine/storage/re_fileset.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "nvr/lib/recording/document/document.h"
#include "nvr/lib/support/log.h"
#include "nvr/lib/support/recording_names.h"
#include "nvr/recordingengine/control/re_camconfig.h"
#include "nvr/recordingengine/storage/re_drive.h"
#include "nvr/recordingengine/re_engine.h"
#include "nvr/recordingengine/control/re_record.h"
#include "nvr/recordingengine/control/re_registry.h"
#include "nvr/recordingengine/re_settings.h"
#include "nvr/recordingengine/storage/re_space.h"

namespace {

// Carries a camera's recording files from creation to their final names. re_FileSetCreate opens a
// set under standby names, re_FileSetMustCut tells when a recording set has to end, and
// re_FileSetClose deletes a set with nothing recorded or renames its files. Renames that a reader
// blocks go to the drive's pending list as a PendingMove, which re_PendingMovesRetry works through
// later. Creating, closing and retrying run under the file access lock, the pending list has the
// drive's own lock, and open_paths belongs to the drive's thread.
ReAudioClipOps g_audio_ops;
std::atomic<ReRenameFn> g_rename{nullptr};

// The audio the clip still collects becomes samples, so that a flushed
// set's sound is on disk up to its last block.
void write_out_audio(RecordingFileSet& s) {
    if (g_audio_ops.add_mulaw == nullptr) return;
    uint32_t err = 0;
    if (g_audio_ops.add_mulaw(s.audio, 0, nullptr, 0, &err) < 0) {
        // A code with bit 0x20000000 set belongs to the recording library; without it the value is
        // read as an errno.
        log_error("Error writing audio file %s\n", s.audio_name.c_str());
        log_error("  0x%x: %s\n", err,
                  (err & 0x20000000u) != 0 ? hnv_strerror_utf8(err) : std::strerror(int(err)));
        log_note_error_now();
    }
}

bool audio_type(uint32_t t) {
    return t == 4 || t == 6 || t == 11 || t == 15;
}

int64_t file_size(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : 0;
}

// A rename a reader blocked (only network file systems refuse it here).
bool blocked(int e) {
    return e == EBUSY || e == ETXTBSY || e == EACCES;
}

// New names live in the directory, so the folder itself has to be synced for a rename to survive a
// power loss. A failure here is ignored.
void sync_folder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

void raise_file_event(ReCameraFiles* cf, int32_t state) {
    if (cf->camera == nullptr) return;
    ReEventValues v;
    v.v1 = cf->set.count;
    re_CameraEvent(cf->camera, nullptr, NVR_EVENT_FILE, state, -1, v);
}

// The rate goes to 0 through re_SetMeasuredRate because it is also part of the drive's sum;
// clearing the camera's own figure alone would leave that sum too high.
void clear_measured_rate(RecordingDrive* d, ReCameraFiles* cf) {
    for (auto& w : cf->window) w = {};
    cf->window_pos = 0;
    re_SetMeasuredRate(d, cf, 0);
}

void forget_paths(RecordingDrive* d, const RecordingFileSet& s) {
    for (const std::string* n : {&s.media_name, &s.index_name, &s.mpeg4_name, &s.audio_name})
        if (!n->empty()) d->open_paths.erase(*n);
}

bool exists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

// Renames one file of a closing set; a blocked rename becomes a pending pair.
// A pair already remembered (the index of a data file whose rename was
// blocked) follows the file, so that the retry finds it where it is.
void move_or_remember(const std::string& from, const std::string& to, PendingMove& pm, int slot, bool& any) {
    if (from.empty() || to.empty() || from == to) return;
    if (re_Rename(from.c_str(), to.c_str()) == 0) {
        // After a blocked data file, slot 0 holds the standby name of the index. Once the index
        // has moved, current and wanted agree: the retry skips slot 0, while retry_media still
        // finds the index there.
        if (pm.current[slot] == from) pm.current[slot] = to;
        return;
    }
    const int e = errno;
    if (blocked(e)) {
        log_info("Failed to move %s -> %s : error %d\n", from.c_str(), to.c_str(), e);
        log_info("  %s\n", std::strerror(e));
        pm.current[slot] = from;
        pm.wanted[slot] = to;
        any = true;
    } else {
        log_error("Failed to move %s -> %s : error %d\n", from.c_str(), to.c_str(), e);
        log_note_error_now();
    }
}

void delete_or_remember(const std::string& path, PendingMove& pm, int slot, bool& any) {
    if (path.empty() || ::unlink(path.c_str()) == 0 || errno == ENOENT) return;
    if (blocked(errno)) {
        pm.current[slot] = path;
        // An empty wanted name tells re_PendingMovesRetry to delete the file instead of moving it.
        pm.wanted[slot].clear();
        any = true;
    }
}

}  // namespace

void re_SetAudioClipOps(const ReAudioClipOps& ops) {
    g_audio_ops = ops;
}
const ReAudioClipOps& re_AudioClipOps() {
    return g_audio_ops;
}

void re_SetRenameFunction(ReRenameFn fn) {
    g_rename.store(fn);
}
int re_Rename(const char* from, const char* to) {
    ReRenameFn fn = g_rename.load();
    return fn != nullptr ? fn(from, to) : ::rename(from, to);
}

// Copies the limits under the settings lock, so that callers can test against them without it. A
// limit whose flag is off keeps the default of ReSetLimits.
ReSetLimits re_SetLimits() {
    std::lock_guard lock(re_SettingsLock());
    const ReSettings& s = re_Settings();
    ReSetLimits l;
    if (s.flags & RE_SETTINGS_BYSIZE) l.size_limit = s.size_limit;
    if (s.flags & RE_SETTINGS_BYTIME) l.time_limit_ms = static_cast<int64_t>(s.time_limit_ms);
    return l;
}

// Takes the smallest of RE_TRACK_CAPACITY, 30 samples per whole second of the time limit and one
// sample per 2048 bytes of the size limit. A limit of 60000 ms allows 60 * 30 = 1800 and one of 10
// MiB allows 5120, so both together give 1800 unless RE_TRACK_CAPACITY is lower. A limit of 500 ms
// gives 0, which is raised to 1 because re_FileSetMustCut reads capacity 0 as no limit.
uint32_t re_TrackCapacity(const ReSetLimits& l) {
    uint64_t c = RE_TRACK_CAPACITY;
    if (l.time_limit_ms > 0) c = std::min<uint64_t>(c, static_cast<uint64_t>(l.time_limit_ms) / 1000 * 30);
    if (l.size_limit > 0) c = std::min<uint64_t>(c, l.size_limit / 2048);
    return static_cast<uint32_t>(std::max<uint64_t>(c, 1));
}

// Only overwrites the state, without closing or renaming files by itself: a set still open has to
// go through re_FileSetClose first. The set count starts again too.
void re_FileSetReset(ReCameraFiles* cf) {
    cf->set = RecordingFileSet{};
    for (auto& w : cf->window) w = {};
    cf->window_pos = 0;
    cf->frames_since_set = 0;
    cf->delta_ms = 0;
    cf->prev_written = cf->prev_in_order = ReTime{};
    cf->resync_due = false;
    cf->resync_hour = 0;
}

ReFinalNames re_FinalFileNames(uint64_t id, const RecordingDrive* d, int64_t first_sec, int64_t end_sec) {
    const std::string stem = rn_final_stem(id, first_sec, end_sec);
    return {rn_final_name(RnKind::Index, d->video, stem), rn_final_name(RnKind::Media, d->video, stem),
            rn_final_name(RnKind::Audio, d->video, stem), rn_final_name(RnKind::Mpeg4, d->video, stem)};
}

ReFinalNames re_FreeFinalNames(uint64_t id, const RecordingDrive* d, int64_t first_sec, int64_t end_sec) {
    // Sets cut within one second would get the same names and the second
    // rename would replace the first set's files: the end moves on instead.
    ReFinalNames n = re_FinalFileNames(id, d, first_sec, end_sec);
    for (int i = 0; i < 3600; ++i) {
        // The four names share one stem, so one taken name rules out all four. For a set from
        // second 100 to 160 whose name is taken, the next try ends at 161.
        if (::access(n.index.c_str(), F_OK) != 0 && ::access(n.media.c_str(), F_OK) != 0 &&
            ::access(n.mpeg4.c_str(), F_OK) != 0 && ::access(n.audio.c_str(), F_OK) != 0)
            break;
        n = re_FinalFileNames(id, d, first_sec, ++end_sec);
    }
    return n;
}

int re_FileSetCreate(RecordingDrive* d, ReCameraFiles* cf) {
    RecordingFileSet& s = cf->set;
    // A set already open is kept, so callers may call this without checking the state.
    if (s.state == RE_SET_CREATED || s.state == RE_SET_RECORDING) return 0;
    auto guard = re_FileAccessLock();
    auto fail = [&]() {
        cf->error_flags |= RE_CAMERR_FILE_SET;
        return -1;
    };
    if (re_MakePath(d->video, false) != 0) {
        const int e = errno;
        // Once the failure of a network drive has been reported, further attempts fail without
        // logging the same error again.
        if (!d->network_failure_reported) {
            log_error("Error creating path %s\n", d->video.c_str());
            log_error("  0x%x: %s\n", e, std::strerror(e));
            log_note_error_now();
        }
        return fail();
    }
    s.capacity = re_TrackCapacity(re_SetLimits());
    s.first = s.last = s.first_in = ReTime{};
    // New names never go back in time after the clock was set back.
    int64_t name_sec = re_Now().sec;
    // With the clock at 1000 and video already recorded up to 1060, the name is built from 1060.
    name_sec = std::max({name_sec, cf->last_video.sec, cf->last_audio_end.sec});
    const std::string stem = rn_standby_stem(cf->id, name_sec);
    s.media_name = rn_standby_name(RnKind::Media, d->video, stem);
    s.index_name = rn_standby_name(RnKind::Index, d->video, stem);
    // A new set starts at the camera's full rate (RateControlMode 0: with a
    // new measured rate too).
    if (re_Params().rate_control_mode == 0) clear_measured_rate(d, cf);
    if (cf->camera != nullptr) re_LoadReductionClear(cf->camera, true);
    cf->frames_since_set = 0;
    uint32_t err = 0;
    s.data = hnvdat_create(HNVDAT_AVI, s.media_name.c_str(), 0, &err);
    if (s.data == nullptr) {
        log_error("Error creating media file %s\n", s.media_name.c_str());
        log_error("  0x%x: %s\n", err, hnv_strerror_utf8(err));
        log_note_error_now();
        return fail();
    }
    s.index = hnvidx_create(s.index_name.c_str(), 0, &err);
    // No track owns the data file yet, so it is closed and deleted here on its own.
    if (s.index == nullptr) {
        log_error("Error creating index file %s\n", s.index_name.c_str());
        log_error("  0x%x: %s\n", err, hnv_strerror_utf8(err));
        log_note_error_now();
        (void)hnvdat_close(s.data, 0);
        s.data = nullptr;
        ::unlink(s.media_name.c_str());
        return fail();
    }
    // From here on a failure only clears ok: the remaining steps are skipped and the one cleanup
    // below undoes what was opened.
    bool ok = true;
    if (cf->server_type == NVR_CAMSVR_TYPE_KX_R6) {
        s.mpeg4_name = rn_standby_name(RnKind::Mpeg4, d->video, stem);
        s.mpeg4 = hnvmp4_open(s.mpeg4_name, &err);
        if (s.mpeg4 == nullptr) {
            log_error("Error creating MPEG-4 file %s\n", s.mpeg4_name.c_str());
            log_error("  %s\n", hnvmp4_strerror(err));
            ok = false;
        }
    }
    char name8[20];
    std::snprintf(name8, sizeof name8, "%llx", static_cast<unsigned long long>(cf->id));
    const std::u16string name(name8, name8 + std::strlen(name8));
    if (ok) {
        // Created before the text track, since the cleanup takes a non-null s.video as the sign
        // that the data file has an owner.
        s.video = hnvtrack_create(s.index, HNV_VIDE, s.data, s.capacity, 30, 1, name.c_str(), &err);
        if (s.video == nullptr) log_error("Error creating video track in %s\n", s.index_name.c_str());
        ok = s.video != nullptr;
    }
    if (ok) {
        s.text = hnvtrack_create(s.index, HNV_TEXT, s.data, s.capacity, 30, 1, name.c_str(), &err);
        if (s.text == nullptr) log_error("Error creating text track in %s\n", s.index_name.c_str());
        ok = s.text != nullptr;
    }
    if (ok && hnv_index_flush(s.index, RE_INDEX_FLUSH_FLAGS, &err) != 0) {
        log_error("Error flushing index file %s\n", s.index_name.c_str());
        ok = false;
    }
    if (!ok) {
        log_error("  0x%x: %s\n", err, hnv_strerror_utf8(err));
        log_note_error_now();
        const bool data_owned = s.video != nullptr;  // a track took the data file over
        (void)hnvidx_close(s.index, 0);
        s.index = nullptr;
        ::unlink(s.index_name.c_str());
        if (!data_owned) {
            (void)hnvdat_close(s.data, 0);
            ::unlink(s.media_name.c_str());
        }
        s.data = nullptr;
        if (s.mpeg4 != nullptr) {
            hnvmp4_close(s.mpeg4, &s.init_part, true);
            s.mpeg4 = nullptr;
            ::unlink(s.mpeg4_name.c_str());
        }
        s.video = s.text = nullptr;
        return fail();
    }
    s.state = RE_SET_CREATED;
    if (audio_type(cf->server_type) && g_audio_ops.create != nullptr) {
        s.audio_name = rn_standby_name(RnKind::Audio, d->video, stem);
        s.audio = g_audio_ops.create(s.audio_name.c_str(), s.capacity);
        if (s.audio == nullptr) s.audio_name.clear();  // recording goes on without sound
    }
    // The names are entered once the creation can no longer fail, so the failure paths above have
    // nothing to take out. From here the space deletion passes over these files.
    for (const std::string* n : {&s.media_name, &s.index_name, &s.mpeg4_name, &s.audio_name})
        if (!n->empty()) d->open_paths.insert(*n);
    re_DriveAddUsed(d, file_size(s.index_name) + file_size(s.media_name));
    cf->error_flags &= ~RE_CAMERR_FILE_SET;
    // Raised before the file event, which reports the count: the first set after a reset is number
    // 1.
    s.count++;
    raise_file_event(cf, 1);
    guard = {};
    re_DriveNotice(d, 'V');
    return 0;
}

bool re_FileSetMustCut(const RecordingFileSet& s, const ReTime& t, uint32_t kind, const ReSetLimits& l) {
    // A set that is only created has no first recorded time to measure from, so it is not cut.
    if (s.state != RE_SET_RECORDING) return false;
    // One full track is enough to end the whole set; a track with capacity 0 is not limited.
    for (hnvtrack* k = s.index != nullptr ? s.index->first : nullptr; k != nullptr; k = k->next)
        if (k->capacity != 0 && hnvtrack_sample_count(k) >= k->capacity) return true;
    const uint64_t data = s.data != nullptr ? s.data->end : 0;
    uint64_t mp4 = 0;
    // The MPEG-4 file counts only for frames of kind 3. If its size cannot be read it stays 0 and
    // does not force a cut.
    if (kind == 3 && s.mpeg4 != nullptr) {
        struct stat st {};
        if (::fstat(s.mpeg4->fd, &st) == 0) mp4 = static_cast<uint64_t>(st.st_size);
    }
    if (l.size_limit > 0 && (mp4 > l.size_limit || data > l.size_limit)) return true;
    if (mp4 > RE_MAX_DATA_FILE || data > RE_MAX_DATA_FILE) return true;
    // With a limit of 60000 ms, a span of 60000 goes on and 60001 cuts. A time before s.first, as
    // after a clock set back, gives a negative span that does not exceed the limit.
    const int64_t span = re_TimeMs(t) - re_TimeMs(s.first);
    if (l.time_limit_ms > 0 && span > l.time_limit_ms) return true;
    return span > RE_MAX_SET_SPAN_MS;
}

// Runs on the drive's thread. For a recorded set the order matters: the data file is renamed
// through the index while that is still open, because the index names its data file; then the
// files are closed, and the index, clip and MPEG-4 file are renamed. When the video folder cannot
// be made, the files worth keeping stay under their standby names.
void re_FileSetClose(RecordingDrive* d, ReCameraFiles* cf, bool save_info) {
    RecordingFileSet& s = cf->set;
    if (s.state == RE_SET_NONE) return;
    auto guard = re_FileAccessLock();
    uint32_t err = 0;
    // Done while the set still has its names, as the reset at the end clears them. open_paths is
    // used on this thread only, so a space deletion cannot come in between.
    forget_paths(d, s);
    auto pm = std::make_unique<PendingMove>();
    bool any = false;
    if (s.state == RE_SET_CREATED) {
        // Nothing recorded: no file stays behind.
        (void)hnvidx_close(s.index, 0, &err);
        ::unlink(s.media_name.c_str());
        ::unlink(s.index_name.c_str());
        if (s.mpeg4 != nullptr) {
            hnvmp4_close(s.mpeg4, &s.init_part, true);
            ::unlink(s.mpeg4_name.c_str());
        }
        if (s.audio != nullptr) {
            g_audio_ops.close(s.audio);
            ::unlink(s.audio_name.c_str());
        }
    } else {
        if (save_info && cf->camera != nullptr) re_SaveCameraInfo(cf->camera);
        const bool folder = re_MakePath(d->video, false) == 0;
        const ReFinalNames fin = re_FreeFinalNames(cf->id, d, s.first.sec, s.last.sec);
        if (folder && hnv_dref_rename(s.index, nullptr, fin.media.c_str(), &err) != 0) {
            // Values below 0x20000000 are errno codes. A library code becomes 0 here and so does
            // not count as blocked.
            const int e = err < 0x20000000u ? static_cast<int>(err) : 0;
            if (blocked(e)) {
                log_info("Failed to move %s -> %s : error %d\n", s.media_name.c_str(), fin.media.c_str(), e);
                pm->current[1] = s.media_name;
                pm->wanted[1] = fin.media;
                // The retry renames the data file through the index.
                pm->current[0] = s.index_name;
                pm->wanted[0] = fin.index;
                any = true;
            } else {
                log_error("Failed to move %s -> %s : error 0x%x\n", s.media_name.c_str(), fin.media.c_str(),
                          err);
                log_note_error_now();
            }
        }
        bool keep_audio = false;
        if (s.audio != nullptr) {
            // A clip without a single sample is deleted, not renamed; so is one whose samples
            // cannot be counted because no such function is installed.
            keep_audio = g_audio_ops.samples != nullptr && g_audio_ops.samples(s.audio) >= 1;
            g_audio_ops.close(s.audio);
            if (!keep_audio) delete_or_remember(s.audio_name, *pm, 3, any);
        }
        if (hnvidx_close(s.index, 0, &err) != 0) {
            log_error("Error closing index file %s: %s\n", s.index_name.c_str(), hnv_strerror_utf8(err));
            log_note_error_now();
        }
        bool keep_mp4 = false;
        if (s.mpeg4 != nullptr) {
            keep_mp4 = hnvmp4_check(s.mpeg4);
            hnvmp4_close(s.mpeg4, &s.init_part, save_info);
            if (!keep_mp4) delete_or_remember(s.mpeg4_name, *pm, 2, any);
        }
        if (folder) {
            move_or_remember(s.index_name, fin.index, *pm, 0, any);
            if (keep_audio) move_or_remember(s.audio_name, fin.audio, *pm, 3, any);
            if (keep_mp4) move_or_remember(s.mpeg4_name, fin.mpeg4, *pm, 2, any);
            sync_folder(d->video);
        }
        // One record takes all blocked files of the set, so that the data file and its index are
        // retried together.
        if (any) re_PendingMoveAdd(d, std::move(pm));
    }
    // Two things outlive the set: the MPEG-4 init part and the count, which goes on rising with
    // the camera's next set.
    const hnvmp4_init_part keep = std::move(s.init_part);
    const uint32_t count = s.count;
    s = RecordingFileSet{};
    s.init_part = keep;
    s.count = count;
    guard = {};
    re_DriveNotice(d, 'V');
}

// Writes out what the set has collected but leaves it open, with its state unchanged. The audio
// still being collected is turned into samples before the clip is flushed, or the flush would miss
// it. Without an open set only the rate figures are cleared.
void re_FileSetFlush(RecordingDrive* d, ReCameraFiles* cf) {
    clear_measured_rate(d, cf);
    if (cf->camera != nullptr) re_LoadReductionClear(cf->camera, false);
    cf->frames_since_set = 0;
    RecordingFileSet& s = cf->set;
    if (s.audio != nullptr) write_out_audio(s);
    if (s.audio != nullptr && g_audio_ops.flush != nullptr) (void)g_audio_ops.flush(s.audio);
    uint32_t err = 0;
    if (s.index != nullptr && hnv_index_flush(s.index, RE_INDEX_FLUSH_FLAGS, &err) != 0) {
        log_error("Error flushing index file %s\n", s.index_name.c_str());
        log_note_error_now();
    }
}

void re_PendingMoveAdd(RecordingDrive* d, std::unique_ptr<PendingMove> move) {
    std::lock_guard lock(d->lock);
    d->pending_moves.push_back(std::move(move));
}

namespace {

// One move of a pending record. A file is never moved over another: a name
// taken meanwhile keeps both files (EEXIST), and a file already gone while
// its wanted name exists counts as moved.
int retry_move(const std::string& from, const std::string& to) {
    if (!exists(from)) {
        if (exists(to)) return 0;
        errno = ENOENT;
        return -1;
    }
    if (exists(to)) {
        errno = EEXIST;
        return -1;
    }
    return re_Rename(from.c_str(), to.c_str());
}

// The data file of a record with an index: renamed through the index, so
// that the index names it where it goes. An index that cannot be opened
// (its data file gone, say) is not touched; the data file then moves alone.
int retry_media(const PendingMove& pm) {
    const std::string& from = pm.current[1];
    const std::string& to = pm.wanted[1];
    // When the wanted name already exists, retry_move settles it: a missing source counts as
    // moved, a source still there fails with EEXIST.
    if (pm.current[0].empty() || !exists(from) || exists(to)) return retry_move(from, to);
    uint32_t err = 0;
    hnvidx* idx = hnvidx_open(pm.current[0].c_str(), HNV_ACCESS_BOTH, &err);
    if (idx == nullptr) return retry_move(from, to);
    const uint32_t r = hnv_dref_rename(idx, nullptr, to.c_str(), &err);
    // A variable of its own, so that closing the index does not overwrite the rename's error,
    // which is read below.
    uint32_t close_err = 0;
    if (hnvidx_close(idx, 0, &close_err) != 0)
        log_info("Error closing index file %s: %s\n", pm.current[0].c_str(), hnv_strerror_utf8(close_err));
    if (r != 0) {
        // A library code becomes EIO, which is not one of the blocked errors, so it does not by
        // itself put the record back on the list.
        errno = err < 0x20000000u ? static_cast<int>(err) : EIO;
        return -1;
    }
    return 0;
}

}  // namespace

// Tries each remembered move once. A record goes back on the list when something in it was blocked
// again, unless give_up is set; otherwise it is dropped, even if a move in it failed for another
// reason.
void re_PendingMovesRetry(RecordingDrive* d, bool give_up) {
    std::vector<std::unique_ptr<PendingMove>> list;
    {
        std::lock_guard lock(d->lock);
        // The list is swapped out because re_PendingMoveAdd below takes the same non-recursive
        // lock, and so that the lock is not held during file work.
        list.swap(d->pending_moves);
    }
    for (auto& pm : list) {
        // Taken anew for each record, so that other file work can get in between two of them.
        auto guard = re_FileAccessLock();
        bool blocked_again = false, failed = false;
        // The data file first, then the index, the MPEG-4 file and the clip.
        for (int i : {1, 0, 2, 3}) {
            // Unused slots are empty, a finished move has two equal names and a finished deletion
            // two empty ones, so a record queued again repeats only what is left.
            if (pm->current[i].empty() || pm->current[i] == pm->wanted[i]) continue;
            int r;
            if (pm->wanted[i].empty()) {
                log_info("Deleting %s\n", pm->current[i].c_str());
                r = ::unlink(pm->current[i].c_str()) == 0 || errno == ENOENT ? 0 : -1;
            } else {
                log_info("Moving %s -> %s\n", pm->current[i].c_str(), pm->wanted[i].c_str());
                r = i == 1 ? retry_media(*pm) : retry_move(pm->current[i], pm->wanted[i]);
            }
            if (r == 0) {
                pm->current[i] = pm->wanted[i];
            } else {
                const int e = errno;
                log_info("Failed to move %s -> %s : error %d\n", pm->current[i].c_str(),
                         pm->wanted[i].c_str(), e);
                log_info("  %s\n", std::strerror(e));
                (blocked(e) ? blocked_again : failed) = true;
            }
        }
        guard = {};
        if (blocked_again && !give_up) {
            re_PendingMoveAdd(d, std::move(pm));
        } else {
            re_DriveNotice(d, 'V');
        }
    }
}
