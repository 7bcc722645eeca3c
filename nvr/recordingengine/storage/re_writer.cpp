// The recording writer: time correction, space check, cut, and the samples
// of one frame in the camera's file set, with the index flush cadence.
#include "nvr/recordingengine/storage/re_writer.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "nvr/lib/recording/document/document.h"
#include "nvr/lib/support/log.h"
#include "nvr/recordingengine/control/re_camconfig.h"
#include "nvr/recordingengine/storage/re_drive.h"
#include "nvr/recordingengine/re_engine.h"
#include "nvr/recordingengine/storage/re_fileset.h"
#include "nvr/recordingengine/control/re_frames.h"
#include "nvr/recordingengine/control/re_record.h"
#include "nvr/recordingengine/control/re_registry.h"
#include "nvr/recordingengine/storage/re_space.h"
#include "platform/endian/endian.h"

namespace {

std::atomic<const ReWriterParams*> g_params{nullptr};
std::atomic<int64_t> g_last_info_save{0};
std::mutex g_info_save;

ReWriterParams params() {
    if (const ReWriterParams* p = g_params.load()) return *p;
    ReWriterParams p;
    p.ignore_jpg_time = re_Params().ignore_jpg_time;
    p.periodic_time_correction = re_Params().periodic_time_correction;
    return p;
}

ReTime add_ms(const ReTime& t, int64_t ms) {
    ReTime r = re_TimeFromMs(re_TimeMs(t) + ms);
    r.bias = t.bias;
    r.dst = t.dst;
    return r;
}

bool corrects_time(const ReCameraFiles* cf) {
    switch (cf->server_type) {
        case NVR_CAMSVR_TYPE_KXP5:
            return !cf->time_fix_off;
        case NVR_CAMSVR_TYPE_KX_R5:
        case NVR_CAMSVR_TYPE_KX_R5F:
        case NVR_CAMSVR_TYPE_KX_R5FSI:
        case NVR_CAMSVR_TYPE_KX_R3:
        case NVR_CAMSVR_TYPE_KX_R6:
            return true;
        default:
            return false;
    }
}

std::string local_text(const ReTime& t) {
    const time_t s = static_cast<time_t>(t.sec);
    struct tm lt {};
    localtime_r(&s, &lt);
    char buf[32];
    std::strftime(buf, sizeof buf, "%a %b %d %H:%M:%S %Y", &lt);
    return buf;
}

// Step 4: the frame's time from the camera clock plus the learnt delta.
void correct_time(ReCameraFiles* cf, ReFrameIn& f, bool first_of_set) {
    const ReWriterParams p = params();
    if (p.ignore_jpg_time != 0) {
        if (first_of_set) log_trace("The time stamp correction is ineffective.\n");
        return;
    }
    f.camera_sec = 0;
    f.camera_ms = 0;
    f.camera_zone = 0;
    if (!corrects_time(cf)) {
        if (first_of_set) log_trace("The time stamp correction is ineffective.\n");
        return;
    }
    if (first_of_set) log_trace("The time stamp correction is effective.\n");
    if (re_JpegCameraTime(f) == 0) return;
    const int64_t F = re_TimeMs(f.time);
    const int64_t C = f.camera_sec * 1000 + f.camera_ms;
    bool resynced = false;
    // Once an hour of frame time the delta is due to be taken anew
    // (PeriodicTimeCorrection): a camera clock that drifts is followed.
    const int64_t hour = F / 3600000;
    if (hour != cf->resync_hour) {
        if (cf->resync_hour != 0) cf->resync_due = true;
        cf->resync_hour = hour;
    }
    if (cf->delta_ms == 0 && !re_TimeSet(cf->prev_written)) {
        cf->delta_ms = F - C;
        cf->resync_due = false;
        cf->prev_in_order = cf->prev_written = f.time;
        return;
    }
    if (p.periodic_time_correction != 0 && cf->resync_due) {
        cf->resync_due = false;
        cf->delta_ms = F - C;
        log_detailw(u"Camera %s : The recording time correction was performed.\n", cf->name.c_str());
        log_trace("Corrected time = [%.19s.%d %.4s], delta T = [%d]\n", local_text(f.time).c_str(), f.time.ms,
                  local_text(f.time).c_str() + 20, static_cast<int>(cf->delta_ms));
        resynced = true;
    } else {
        const uint32_t rate = cf->rate != 0 ? cf->rate : 1000;
        const int64_t interval = 1000000 / rate;
        const int64_t T = C + cf->delta_ms;
        if (re_TimeMs(cf->prev_in_order) == re_TimeMs(cf->prev_written)) {
            const int64_t prev = re_TimeMs(cf->prev_written);
            if (T < prev || T > prev + interval + 10000) {
                if (cf->frames_since_set != 0)
                    log_warnw(u"The timestamp of JPEG from camera %s is changed.\n", cf->name.c_str());
                cf->delta_ms = F - C;
                resynced = true;
            }
        }
        f.time = add_ms(f.time, C + cf->delta_ms - F);
        if (resynced) cf->prev_in_order = cf->prev_written = f.time;
    }
    if (re_TimeBefore(f.time, cf->prev_in_order) || re_TimeBefore(f.time, cf->prev_written)) {
        f.time = add_ms(cf->prev_written, 10);
        log_detail("The captured time of previous frame is newer.\n");
    } else {
        cf->prev_in_order = f.time;
    }
    cf->prev_written = f.time;
}

void log_container_error(const char16_t* format, const ReCameraFiles* cf, uint32_t err) {
    log_errorw(format, cf->name.c_str());
    log_error("  %s\n", hnv_strerror_utf8(err));
    log_note_error_now();
}

int write_mpeg4(RecordingDrive* d, ReCameraFiles* cf, ReFrameIn& f, uint64_t t) {
    RecordingFileSet& s = cf->set;
    if (s.mpeg4 == nullptr) return -1;
    if (re_TimeBefore(f.time, cf->last_video)) {
        if (!f.init) {
            log_errorw(u"Error writing MPEG-4 data for camera %s:\n", cf->name.c_str());
            log_error("  %s\n", hnvmp4_strerror(hnvmp4_err_sample_order));
            log_note_error_now();
            return -1;
        }
        f.convert = false;
    }
    (void)t;
    uint32_t len = f.length, err = 0;
    const uint32_t ms_zone = uint32_t(f.time.ms) | (uint32_t(uint16_t(f.time.bias)) << 16);
    const uint64_t sec = static_cast<uint64_t>(f.time.sec);
    if (hnvmp4_write_frame(s.mpeg4, f.data, &len, uint32_t(sec), uint32_t(sec >> 32), ms_zone, 0, f.duration,
                           f.key_index, f.init, f.convert, &s.init_part, &err)) {
        cf->error_flags &= ~RE_CAMERR_FILE_SET;
        re_DriveAddUsed(d, len);
        return 0;
    }
    log_errorw(u"Error writing MPEG-4 data for camera %s:\n", cf->name.c_str());
    log_error("  %s\n", hnvmp4_strerror(err));
    if (err != hnvmp4_err_no_init_part) {
        log_note_error_now();
        cf->error_flags |= RE_CAMERR_FILE_SET;
    }
    re_DriveAddUsed(d, len);
    return -1;
}

int write_jpeg(RecordingDrive* d, ReCameraFiles* cf, ReFrameIn& f, uint64_t t, uint32_t* text_len) {
    RecordingFileSet& s = cf->set;
    if (cf->last_kind == 3) cf->last_video = cf->last_mpeg4;
    if (re_TimeBefore(f.time, cf->last_video)) {
        log_container_error(u"Error writing frame for camera %s:\n", cf, 0x20030006);
        return -1;
    }
    uint32_t err = 0;
    const int32_t bias = f.time.bias;
    if (hnv_get_timezone(s.index, uint32_t(t), false, &err) != bias)
        hnv_add_timezone(s.index, uint32_t(t), 0, bias, &err);
    const uint64_t before = s.data->end;
    const std::string stamp = re_TextStamp(f.time);
    *text_len = static_cast<uint32_t>(stamp.size());
    // The picture and its time-stamp text, written together.
    hnv_jpeg_text_call call;
    call.index = s.index;
    call.video = s.video;
    call.text = s.text;
    call.time_ms = t;
    call.jpeg = f.data;
    call.jpeg_length = f.length;
    call.accept_without_frame_header = nvrxml_camsvr_is_axis(cf->server_type);
    call.caption_text = stamp.data();
    call.caption_length = uint32_t(stamp.size());
    call.err = &err;
    if (hnv_add_sample_jpeg_text(&call) == nullptr) {
        log_container_error(u"Error writing frame for camera %s:\n", cf, err);
        cf->error_flags |= RE_CAMERR_FILE_SET;
        return -1;
    }
    if (call.caption == nullptr) {
        log_container_error(u"Error writing  sample text for camera %s:\n", cf, call.caption_err);
        cf->error_flags |= RE_CAMERR_FILE_SET;
        return -1;
    }
    re_DriveAddUsed(d, static_cast<int64_t>(s.data->end - before));
    cf->error_flags &= ~RE_CAMERR_FILE_SET;
    return 0;
}

int write_audio(RecordingDrive* d, ReCameraFiles* cf, ReFrameIn& f, uint64_t t, uint32_t* text_len) {
    RecordingFileSet& s = cf->set;
    const ReAudioClipOps& ops = re_AudioClipOps();
    if (s.audio == nullptr || ops.add_mulaw == nullptr) return 0;  // no clip: the block is not recorded
    const bool silence = f.length > 0 && f.data[0] == 5;
    if (!silence) {
        if (re_TimeBefore(f.time, cf->last_audio_end)) {
            log_errorw(u"Error writing audio for camera %s:\n", cf->name.c_str());
            log_error("  %s\n", "Attempt to add sample before last sample in track");
            log_note_error_now();
            return -1;
        }
        if (ops.has_text != nullptr && !ops.has_text(s.audio) && ops.add_text != nullptr) {
            std::string stamp = re_TextStamp(f.time);
            if (f.attached_text != nullptr) stamp += f.attached_text;
            if (ops.add_text(s.audio, t, stamp.data(), uint32_t(stamp.size())) == 0) {
                *text_len = uint32_t(stamp.size());
                re_DriveAddUsed(d, stamp.size());
            }
        }
    }
    const uint32_t len = silence || f.length < 6 ? 0 : f.length - 6;
    uint32_t err = 0;
    const int r = ops.add_mulaw(s.audio, t, f.data + (len ? 6 : 0), len, &err);
    if (r < 0) {
        log_errorw(u"Error writing audio for camera %s:\n", cf->name.c_str());
        const char* text = err == 0x20030001   ? "Bad track pointer"
                           : err == 0x20030003 ? "Attempt to add samples to track beyond its capacity"
                           : err == 0x20030006 ? "Attempt to add sample before last sample in track"
                                               : nullptr;
        if (text != nullptr) {
            log_error("  %s\n", text);
        } else if ((err & 0x20000000u) != 0 || err == 0) {
            log_error("  Unknown error: 0x%.8x\n", err);
        } else {
            log_error("  %s\n", std::strerror(static_cast<int>(err)));
        }
        log_note_error_now();
        return -1;
    }
    if (r > 0 && ops.flush != nullptr) (void)ops.flush(s.audio);
    re_DriveAddUsed(d, len);
    return 0;
}

// Step 11: last-frame time, state, index flush cadence, last frames, rate.
void bookkeeping(RecordingDrive* d, ReCameraFiles* cf, const ReFrameIn& f) {
    RecordingFileSet& s = cf->set;
    // The set's end (its final name) follows its pictures. A sound block is
    // dated at its first sample and may arrive after a later picture: it
    // only dates a set that has no picture yet, and never moves the end back.
    const ReTime end = add_ms(f.time, 33);
    if (f.kind != RE_KIND_AUDIO) {
        s.last = end;
        s.has_video = true;
    } else if (!s.has_video && !re_TimeBefore(end, s.last)) {
        s.last = end;
    }
    const uint32_t previous = s.state;
    s.state = RE_SET_RECORDING;
    if (f.time.sec > s.last_flush_second + 6 || previous == RE_SET_CREATED) {
        s.last_flush_second = f.time.sec;
        uint32_t err = 0;
        if (hnv_index_flush(s.index, RE_INDEX_FLUSH_FLAGS, &err) != 0) {
            log_error("Error flushing index file %s\n", s.index_name.c_str());
            log_error("  0x%x: %s\n", err, hnv_strerror_utf8(err));
            log_note_error_now();
            cf->error_flags |= RE_CAMERR_FILE_SET;
        }
        if (previous == RE_SET_CREATED) re_StandbyEventSet();
    }
    if (f.kind == RE_KIND_AUDIO) {
        cf->last_audio_end = add_ms(f.time, f.length > 6 ? (f.length - 6) / 8 : 0);
        if (cf->camera != nullptr) {
            std::lock_guard lock(cf->camera->lock);
            cf->camera->last_write[1] = cf->last_audio_end;
        }
        return;
    }
    cf->last_video = f.time;
    cf->last_kind = f.kind;
    if (f.kind == RE_KIND_MPEG4) {
        cf->last_video = add_ms(f.time, f.duration);
        cf->last_mpeg4 = f.time;
    }
    if (cf->camera != nullptr) {
        std::lock_guard lock(cf->camera->lock);
        cf->camera->last_write[0] = cf->last_video;
    }
    // Hourly save of the run-time camera information (never waiting for another saver).
    const int64_t last = g_last_info_save.load();
    if (cf->last_video.sec > last + 3600 && cf->camera != nullptr) {
        g_last_info_save.store(cf->last_video.sec);
        std::unique_lock lock(g_info_save, std::try_to_lock);
        if (lock.owns_lock()) re_SaveCameraInfo(cf->camera);
    }
    // Measured rate over the last 10 video frames.
    const uint32_t now = re_Ticks();
    auto& w = cf->window;
    bool full = true;
    for (const auto& e : w) full = full && e.used;
    bool any = false;
    for (const auto& e : w) any = any || e.used;
    if (any) {
        const uint32_t span = std::max<uint32_t>(now - w[cf->window_pos].tick, 1);
        uint64_t sum = 0;
        for (const auto& e : w)
            if (e.used) sum += e.bytes;
        re_SetMeasuredRate(d, cf, static_cast<uint32_t>(sum * 1000 / span / 1000 * 8));
    } else {
        re_SetMeasuredRate(d, cf, 0);
    }
    // The camera's STATE reports it (RECRATE).
    if (cf->camera != nullptr) cf->camera->rec_rate_kbps = cf->rate_kbps;
    if (full) {
        w[cf->window_pos] = {now, f.length, true};
        cf->window_pos = (cf->window_pos + 1) % 10;
    } else {
        for (auto& e : w) {
            if (!e.used) {
                e = {now, f.length, true};
                break;
            }
        }
    }
}

// Closes a set the writer cuts (FILE 0 with the set count); the next frame
// of the camera starts a new one.
void cut_set(RecordingDrive* d, ReCameraFiles* cf) {
    if (cf->camera != nullptr) {
        ReEventValues v;
        v.v1 = cf->set.count;
        re_CameraEvent(cf->camera, nullptr, NVR_EVENT_FILE, 0, -1, v);
    }
    re_FileSetClose(d, cf, true);
}

// Deletes at once, whatever the throttle; the level afterwards.
int delete_now(RecordingDrive* d) {
    d->last_deletion = ReTime{};
    (void)re_DeleteOldest(d, re_Now());
    return re_DriveSpaceLevel(d);
}

// The sets of the drive under way (recording), `cf`'s first.
std::vector<ReCameraFiles*> open_sets(RecordingDrive* d, ReCameraFiles* cf) {
    std::vector<ReCameraFiles*> open;
    if (cf->set.state == RE_SET_RECORDING) open.push_back(cf);
    for (auto& [camera, other] : d->files)
        if (other.get() != cf && other->set.state == RE_SET_RECORDING) open.push_back(other.get());
    return open;
}

// Level 3 after the deletion, with recording sets open on the drive: what
// the throttle held back is deleted first; when that is not enough, the open
// sets hold the space and are cut, which makes them deletable (oldest first),
// and the deletion runs again. Without this a drive smaller than its open
// sets could grow to would stop recording for good. The level afterwards.
int cut_for_room(RecordingDrive* d, ReCameraFiles* cf) {
    const std::vector<ReCameraFiles*> open = open_sets(d, cf);
    if (open.empty()) return -3;  // nothing of ours to free: the throttle holds
    if (const int level = delete_now(d); level != -3) return level;
    log_warn("Drive %c: no room left for recording; the open sets are cut to free their space\n", d->letter);
    for (ReCameraFiles* c : open) cut_set(d, c);
    return delete_now(d);
}

uint64_t mib(uint64_t bytes) {
    return bytes >> 20;
}

// A frame dropped at level 3 is a failure of the camera only while nothing
// can make room: the last deletion found nothing it may delete and no set of
// the drive is open to cut (a drive too small for its cameras, or one that
// other data fills). The camera reads "error" until a frame of it is written
// again; the drive says so once at the default log level.
void no_room(RecordingDrive* d, ReCameraFiles* cf) {
    if (!d->nothing_to_delete || !open_sets(d, cf).empty()) return;
    cf->error_flags |= RE_CAMERR_NO_ROOM;
    if (d->no_room_reported) return;
    d->no_room_reported = true;
    log_error("Drive %c: no room to record: %llu MiB free, recording needs more than %llu MiB free and "
              "nothing is left to delete; its cameras record nothing until there is room\n",
              d->letter, static_cast<unsigned long long>(mib(d->free.load())),
              static_cast<unsigned long long>(mib(d->f3.load())));
    log_note_error_now();
}

void room_again(RecordingDrive* d, ReCameraFiles* cf) {
    cf->error_flags &= ~RE_CAMERR_NO_ROOM;
    if (!d->no_room_reported) return;
    d->no_room_reported = false;
    log_error_nocount("Drive %c: recording again, %llu MiB free\n", d->letter,
                      static_cast<unsigned long long>(mib(d->free.load())));
}

// The set limits, with the cut size of a drive near them (re_DriveSetBound).
ReSetLimits set_limits(const RecordingDrive* d) {
    ReSetLimits limits = re_SetLimits();
    const uint64_t bound = re_DriveSetBound(d);
    if (bound != 0 && (limits.size_limit == 0 || bound < limits.size_limit)) limits.size_limit = bound;
    return limits;
}

}  // namespace

void re_SetWriterParams(const ReWriterParams* p) {
    g_params.store(p);
}

std::string re_TextStamp(const ReTime& t) {
    // The text up to the milliseconds changes once a second: made once per second a thread
    // writes (a Drive thread writes every frame's).
    thread_local int64_t second = INT64_MIN;
    thread_local char head[48];
    thread_local size_t head_len = 0;
    if (t.sec != second) {
        const time_t s = static_cast<time_t>(t.sec);
        struct tm u {};
        gmtime_r(&s, &u);
        char asc[32];
        // The standard 24-character date text: "Tue Mar  4 05:06:07 2008".
        std::strftime(asc, sizeof asc, "%a %b %e %H:%M:%S %Y", &u);
        const int n = std::snprintf(head, sizeof head, ": %.10s %.4s %.9s", asc, asc + 20, asc + 10);
        head_len = n > 0 ? std::min(size_t(n), sizeof head - 1) : 0;
        second = t.sec;
    }
    const unsigned ms = static_cast<unsigned>(t.ms) % 1000;
    std::string out(head, head_len);
    const char tail[] = {'.', char('0' + ms / 100), char('0' + ms / 10 % 10), char('0' + ms % 10), ' '};
    out.append(tail, sizeof tail);
    return out;
}

int re_JpegCameraTime(ReFrameIn& f) {
    const uint8_t* p = f.data;
    const uint32_t n = f.length;
    if (n < 4 || p[0] != 0xFF || p[1] != 0xD8) return 0;
    // Walk the markers after SOI to the APP0 "KX" segment.
    uint32_t i = 2;
    while (i + 4 <= n && p[i] == 0xFF) {
        const uint8_t m = p[i + 1];
        const uint32_t len = platform::endian::load_be16(p + i + 2);
        if (m == 0xE0 && i + 40 <= n && p[i + 4] == 'K' && p[i + 5] == 'X') {
            if (p[i + 32] == 1) return 0;
            f.camera_sec = platform::endian::load_be32(p + i + 16);
            f.camera_zone = static_cast<int16_t>(platform::endian::load_be16(p + i + 20));
            f.camera_ms = platform::endian::load_be16(p + i + 38);
            return 1;
        }
        if (m == 0xDA || len < 2) break;
        i += 2 + len;
    }
    return 0;
}

int re_WriteFrameData(RecordingDrive* d, ReCameraFiles* cf, ReFrameIn& f) {
    RecordingFileSet& s = cf->set;
    // 0. Sound comes on a connection of its own in blocks of up to half a
    // second, dated at their first sample: the block under way when a set
    // starts or is cut begins before the set's first picture. Its part from
    // that picture on is kept (f names it for the rest of this call), so that
    // only sound from before the set is left out, not the whole block.
    std::string part;
    if (f.kind == RE_KIND_AUDIO && s.state == RE_SET_RECORDING && f.length > 6 && f.data[0] != 5 &&
        f.time.bias == s.first.bias && f.time.dst == s.first.dst && re_TimeBefore(f.time, s.first)) {
        const uint64_t skip = uint64_t(re_TimeMs(s.first) - re_TimeMs(f.time)) * 8;  // mu-law: 8 bytes a ms
        if (skip < f.length - 6u) {
            part.assign(reinterpret_cast<const char*>(f.data), 6);
            part.append(reinterpret_cast<const char*>(f.data) + 6 + skip, f.length - 6 - skip);
            f.data = reinterpret_cast<const uint8_t*>(part.data());
            f.length = static_cast<uint32_t>(part.size());
            f.time = s.first;
        }
    }
    // 1. Older than the set (same zone reading): skipped quietly. Times as
    // they came in against the first frame's as it came in: corrected from
    // the camera's clock, the first could stand after a later frame's own
    // time by the jitter of the delay the correction took in.
    if (f.kind != RE_KIND_MPEG4 && s.state == RE_SET_RECORDING && f.time.bias == s.first_in.bias &&
        f.time.dst == s.first_in.dst && re_TimeBefore(f.time, s.first_in))
        return 0;
    const ReTime arrived = f.time;
    // 2. Space: at level 3 the frame is dropped, unless cutting the open
    // sets makes room.
    if (re_DriveMakeRoom(d) == -3 && cut_for_room(d, cf) == -3) {
        no_room(d, cf);
        return 0;
    }
    // 3. Cut.
    if (re_FileSetMustCut(s, f.time, f.kind, set_limits(d))) cut_set(d, cf);
    // 4. Time correction of JPEG images.
    if (f.kind == RE_KIND_IMAGE) correct_time(cf, f, s.state != RE_SET_RECORDING);
    // 5. The set; the room of the drive's recordings is counted again as it begins.
    if (s.state == RE_SET_NONE) {
        re_DriveCountSpace(d);
        (void)re_FileSetCreate(d, cf);
    }
    if (s.state == RE_SET_NONE) return -1;
    if (s.state == RE_SET_CREATED) {
        s.first = f.time;
        s.first_in = arrived;
    }
    // 6. Order against the set.
    if (re_TimeBefore(f.time, s.first)) {
        log_warnw(
            u"Attempted to write a frame (%I64d.%hu) which is earlier than the first frame in file "
            u"(%I64d.%hu) for camera: %s, discarding...\n",
            f.time.sec, f.time.ms, s.first.sec, s.first.ms, cf->name.c_str());
        if (f.kind != RE_KIND_MPEG4) return 0;
        f.convert = false;
    }
    // 7. Offset in the set.
    const int64_t rel = re_TimeMs(f.time) - re_TimeMs(s.first);
    const uint64_t t = rel > 0 ? static_cast<uint64_t>(rel) : 0;
    uint32_t text_len = 0;
    int r;
    if (f.kind == RE_KIND_MPEG4) {
        r = write_mpeg4(d, cf, f, t);
    } else if (f.kind == RE_KIND_IMAGE) {
        r = write_jpeg(d, cf, f, t, &text_len);
    } else {
        r = write_audio(d, cf, f, t, &text_len);
    }
    const bool silence = f.kind == RE_KIND_AUDIO && f.length > 0 && f.data[0] == 5;
    const bool init_only = f.kind == RE_KIND_MPEG4 && f.init && !f.convert;
    if (r == 0 && !silence && !init_only) bookkeeping(d, cf, f);
    if (r == 0) {
        cf->frames_since_set++;
        room_again(d, cf);
    }
    re_DriveAccount(d, uint64_t(f.length) + text_len);
    return r;
}

namespace {

ReFrameIn frame_view(FrameSlot* frame) {
    ReFrameIn f;
    f.kind = frame->kind;
    f.data = frame->data;
    f.length = frame->used;
    f.time = frame->time;
    f.duration = frame->duration;
    f.key_index = frame->key_index;
    f.init = frame->init;
    f.convert = frame->convert;
    return f;
}

}  // namespace

int re_WriteFrame(RecordingDrive* d, ReCameraFiles* cf, FrameSlot* frame) {
    ReFrameIn f = frame_view(frame);
    const int r = re_WriteFrameData(d, cf, f);
    frame->flags.fetch_or(RE_FRAME_WRITTEN);
    return r;
}

void re_WriteQueuedFrames(RecordingDrive* d, ReCameraFiles* cf, FrameSlot* newest) {
    if (newest == nullptr || newest->queue == nullptr) return;
    for (FrameSlot* f : re_FrameQueueTakeMarked(newest->queue, newest)) {
        ReFrameIn in = frame_view(f);
        (void)re_WriteFrameData(d, cf, in);
        re_FrameRelease(f);
    }
}
