// Recording file sets: the AVI data file, the index over it, the MPEG-4
// fragment file and the audio clip of one camera, under standby names
// while written and renamed to final names (camera id, first and end time)
// when closed; the cut rules; renames a reader blocked, retried later.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "nvr/lib/recording/container/hnv_container.h"
#include "nvr/lib/recording/container/mp4/hnvmp4.h"
#include "nvr/recordingengine/storage/re_eventfile.h"
#include "nvr/recordingengine/re_time.h"

struct RecordingDrive;
struct CameraEntry;

inline constexpr uint32_t RE_TRACK_CAPACITY = 524288;
inline constexpr uint64_t RE_MAX_DATA_FILE = 1ull << 30;
inline constexpr int64_t RE_MAX_SET_SPAN_MS = 86400000;
inline constexpr int RE_INDEX_FLUSH_FLAGS = 0x500;

enum ReSetState : uint32_t { RE_SET_NONE = 1, RE_SET_CREATED = 2, RE_SET_RECORDING = 3 };

// The audio clip library's part of a set, behind an interface (the clip
// store plugs in here); without one, audio blocks are not recorded.
struct ReAudioClipOps {
    void* (*create)(const char* path, uint32_t capacity) = nullptr;
    void* (*open)(const char* path) = nullptr;
    // Adds the clip's one time-stamp text. 0, or -1.
    int (*add_text)(void* clip, uint64_t t_ms, const char* text, uint32_t len) = nullptr;
    // Adds mu-law bytes at 8000/s; length 0 writes out what is collected.
    // Negative: error code in *err; positive: samples were written.
    int (*add_mulaw)(void* clip, uint64_t t_ms, const uint8_t* bytes, uint32_t len, uint32_t* err) = nullptr;
    int (*flush)(void* clip) = nullptr;
    // Mu-law samples the clip holds; -1 when they cannot be read.
    int64_t (*samples)(void* clip) = nullptr;
    // True when the clip's text track has a sample.
    bool (*has_text)(void* clip) = nullptr;
    void (*close)(void* clip) = nullptr;
};
void re_SetAudioClipOps(const ReAudioClipOps& ops);
const ReAudioClipOps& re_AudioClipOps();

struct RecordingFileSet {
    uint32_t state = RE_SET_NONE;
    hnvidx* index = nullptr;
    hnvtrack* video = nullptr;
    hnvtrack* text = nullptr;
    hnvdat* data = nullptr;
    hnvmp4_file* mpeg4 = nullptr;
    hnvmp4_init_part init_part;
    void* audio = nullptr;
    std::string media_name, index_name, mpeg4_name, audio_name;
    ReTime first, last;
    // The first frame's time as it came in, before the camera-clock
    // correction: what later frames' own times are held against.
    ReTime first_in;
    bool has_video = false;  // a picture was written: `last` follows the pictures
    int64_t last_flush_second = 0;
    uint32_t count = 0;
    uint32_t capacity = RE_TRACK_CAPACITY;
};

// A camera's state on its drive.
struct ReCameraFiles {
    CameraEntry* camera = nullptr;  // holds a reference; null in tests
    uint64_t id = 0;
    std::u16string name;
    uint32_t server_type = 0;
    uint32_t rate = 0;          // configured frame rate, thousandths (0: 1000)
    bool time_fix_off = false;  // camera server flag bit 0 (type 3)
    uint32_t error_flags = 0;
    RecordingFileSet set;
    EventFileState events;
    // Time correction.
    int64_t delta_ms = 0;
    ReTime prev_written, prev_in_order;
    bool resync_due = false;
    int64_t resync_hour = 0;  // hour (ms / 3600000) of the last delta taken; 0 none
    uint32_t frames_since_set = 0;
    // Last written frames.
    ReTime last_video, last_audio_end, last_mpeg4;
    uint32_t last_kind = 0;
    // Measured rate.
    struct {
        uint32_t tick = 0;
        uint64_t bytes = 0;
        bool used = false;
    } window[10];
    uint32_t window_pos = 0;
    uint32_t rate_kbps = 0;
};

struct PendingMove {
    // index, media, MPEG-4, audio: {current, wanted}; empty wanted = delete.
    std::string current[4], wanted[4];
};

// Limits of a set from the settings.
struct ReSetLimits {
    uint64_t size_limit = 0;  // 0: off
    int64_t time_limit_ms = 0;
};
ReSetLimits re_SetLimits();
uint32_t re_TrackCapacity(const ReSetLimits& limits);

void re_FileSetReset(ReCameraFiles* cf);
// 0 when the set exists afterwards, -1 (flag 0x2) on failure.
[[nodiscard]] int re_FileSetCreate(RecordingDrive* d, ReCameraFiles* cf);
// True when `frame_time` (of a frame of `kind`) may not go into the set.
bool re_FileSetMustCut(const RecordingFileSet& s, const ReTime& frame_time, uint32_t kind,
                       const ReSetLimits& limits);
void re_FileSetClose(RecordingDrive* d, ReCameraFiles* cf, bool save_info);
void re_FileSetFlush(RecordingDrive* d, ReCameraFiles* cf);
// Final names of a set (folder included).
struct ReFinalNames {
    std::string index, media, audio, mpeg4;
};
ReFinalNames re_FinalFileNames(uint64_t camera_id, const RecordingDrive* d, int64_t first_sec,
                               int64_t end_sec);
// The final names with the end second moved on past names already taken.
ReFinalNames re_FreeFinalNames(uint64_t camera_id, const RecordingDrive* d, int64_t first_sec,
                               int64_t end_sec);
void re_PendingMoveAdd(RecordingDrive* d, std::unique_ptr<PendingMove> move);
void re_PendingMovesRetry(RecordingDrive* d, bool give_up);

// Renames through this function (tests inject failures: EBUSY on a file a
// reader holds, as a network file system reports it).
using ReRenameFn = int (*)(const char* from, const char* to);
void re_SetRenameFunction(ReRenameFn fn);
int re_Rename(const char* from, const char* to);
