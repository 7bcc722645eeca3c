// Audio clips through the clip store: one clip per recording set with a
// mu-law sound track (8000/s, one byte a sample) and a one-sample text track.
#include "nvr/recordingengine/storage/re_audioclip.h"

#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

#include "nvr/lib/clipstore/clipstore.h"
#include "nvr/lib/recording/container/hnv_error.h"
#include "nvr/lib/support/log.h"
#include "platform/text/utf.h"

namespace {

// Four-character codes as the clip store takes them: the bytes in memory
// read as the code, which on this (little-endian) host puts the first
// character in the low byte.
static_assert(std::endian::native == std::endian::little);
constexpr uint32_t export_code(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}
constexpr uint32_t kSoun = export_code("soun");
constexpr uint32_t kText = export_code("text");
static_assert(kSoun == 0x6E756F73u);

struct AudioClip {
    VF_FILE* file = nullptr;
    int32_t sound = 0;
    int32_t text = 0;
    std::string path;
    int sync_fd = -1;  // a clip being recorded: its sound is synced before each flush
    ~AudioClip() {
        if (sync_fd >= 0) ::close(sync_fd);
    }
};

struct VfCloser {
    void operator()(VF_FILE* f) const { (void)VF_Close(f); }
};
using VfFilePtr = std::unique_ptr<VF_FILE, VfCloser>;

AudioClip* as_clip(void* clip) {
    return static_cast<AudioClip*>(clip);
}

uint32_t lo32(uint64_t t) {
    return static_cast<uint32_t>(t);
}
int32_t hi32(uint64_t t) {
    return static_cast<int32_t>(static_cast<uint32_t>(t >> 32));
}

void report(const char* what, const std::string& path, uint32_t code) {
    log_error("%s %s\n", what, path.c_str());
    log_error("  0x%x: %s\n", code, re_AudioClipErrorText(code).c_str());
    (void)log_note_error(log_now());
}

std::optional<std::u16string> wide_path(const char* path) {
    if (path == nullptr || *path == '\0') return std::nullopt;
    return platform::text::utf8_to_utf16_strict(path);
}

void* clip_create(const char* path, uint32_t capacity) {
    const std::optional<std::u16string> wide = wide_path(path);
    if (!wide) {
        report("Error creating audio file", path ? path : "", EINVAL);
        return nullptr;
    }
    VfFilePtr file(VF_Create(wide->c_str()));
    if (!file) {
        report("Error creating audio file", path, VF_GetLastError());
        return nullptr;
    }
    const int32_t sound = VF_AddTrack(file.get(), kSoun, RE_AUDIO_RATE, capacity);
    const int32_t text = sound < 0 ? -1 : VF_AddTrack(file.get(), kText, 0, 1);
    if (sound < 0 || text < 0 || VF_Flush(file.get()) != 1) {
        report(sound < 0  ? "Error creating sound track in"
               : text < 0 ? "Error creating text track in"
                          : "Error flushing audio file",
               path, VF_GetLastError());
        file.reset();
        (void)::unlink(path);  // a clip without its tracks is of no use to a reader
        return nullptr;
    }
    auto clip = std::make_unique<AudioClip>();
    clip->sync_fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (clip->sync_fd < 0) {
        report("Error opening audio file", path, uint32_t(errno));
        file.reset();
        (void)::unlink(path);
        return nullptr;
    }
    clip->file = file.release();
    clip->sound = sound;
    clip->text = text;
    clip->path = path;
    return clip.release();
}

void* clip_open(const char* path) {
    const std::optional<std::u16string> wide = wide_path(path);
    VF_FILE* file = wide ? VF_Open(wide->c_str()) : nullptr;
    if (file == nullptr) {
        report("Failed to open audio file", path ? path : "", wide ? VF_GetLastError() : EINVAL);
        return nullptr;
    }
    // Clips are made by clip_create: the sound track first, the text track second.
    auto clip = std::make_unique<AudioClip>();
    clip->file = file;
    clip->sound = 1;
    clip->text = 2;
    clip->path = path;
    return clip.release();
}

int clip_add_text(void* clip, uint64_t t_ms, const char* text, uint32_t len) {
    AudioClip* c = as_clip(clip);
    if (VF_AddSample_Text(c->file, c->text, RE_AUDIO_REGION, lo32(t_ms), hi32(t_ms), text, len) < 0) {
        report("Error writing the time-stamp text of audio file", c->path, VF_GetLastError());
        return -1;
    }
    return 0;
}

int clip_add_mulaw(void* clip, uint64_t t_ms, const uint8_t* bytes, uint32_t len, uint32_t* err) {
    AudioClip* c = as_clip(clip);
    const int32_t r = VF_AddSample_MuLaw(c->file, c->sound, RE_AUDIO_REGION, lo32(t_ms), hi32(t_ms),
                                         RE_AUDIO_RATE, 1, bytes, len);
    if (r < 0 && err != nullptr) *err = VF_GetLastError();
    return r;
}

// The sound reaches the disk before the tables that refer to it: after a
// power loss the clip's tables never point at sound that was not written.
int clip_flush(void* clip) {
    AudioClip* c = as_clip(clip);
    if (c->sync_fd >= 0 && ::fdatasync(c->sync_fd) != 0) {
        report("Error flushing audio file", c->path, uint32_t(errno));
        return -1;
    }
    if (VF_Flush(c->file) != 1) {
        report("Error flushing audio file", c->path, VF_GetLastError());
        return -1;
    }
    return 0;
}

// The samples of the clip's first run (up to its first gap): callers ask
// whether a clip holds any sound at all.
int64_t clip_samples(void* clip) {
    AudioClip* c = as_clip(clip);
    int64_t start = 0, length = std::numeric_limits<int64_t>::max();
    uint32_t size = std::numeric_limits<uint32_t>::max();
    if (VF_LoadMuLaw(c->file, &start, &length, nullptr, &size) != 0) return -1;
    return size;
}

bool clip_has_text(void* clip) {
    AudioClip* c = as_clip(clip);
    int64_t start = 0, length = std::numeric_limits<int64_t>::max();
    uint32_t size = std::numeric_limits<uint32_t>::max();
    return VF_LoadText(c->file, &start, &length, nullptr, &size) == 0 && size > 0;
}

// Closing writes the collected audio, the tables and syncs the file.
void clip_close(void* clip) {
    std::unique_ptr<AudioClip> c(as_clip(clip));
    if (VF_Close(c->file) != 1) report("Error closing audio file", c->path, VF_GetLastError());
}

const ReAudioClipOps kOps = [] {
    ReAudioClipOps ops;
    ops.create = clip_create;
    ops.open = clip_open;
    ops.add_text = clip_add_text;
    ops.add_mulaw = clip_add_mulaw;
    ops.flush = clip_flush;
    ops.samples = clip_samples;
    ops.has_text = clip_has_text;
    ops.close = clip_close;
    return ops;
}();

}  // namespace

const ReAudioClipOps& re_ClipStoreAudioOps() {
    return kOps;
}

void re_AudioClipInstall() {
    re_SetAudioClipOps(kOps);
}

std::string re_AudioClipErrorText(uint32_t code) {
    if ((code & 0x20000000u) != 0) return hnv_strerror_utf8(code);
    if (code == 0) return "Unknown error: 0x00000000";
    return log_format_error(static_cast<int>(code));
}
