// Recording file access: one recording (index with its JPEG frames, MPEG-4
// fragment file and audio clip, by their shared name tail) opened as one
// handle, positioned by time and read in batches forward or backward, JPEG and
// MPEG-4 frames interleaved by time, with the sound that spans a batch on
// request. The only place the access engine reads recordings.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "nvr/accessengine/ae_messages.h"
#include "nvr/lib/support/nvrtime.h"

namespace platform::sync {
class NamedLock;
}

struct AefHandle;

// A frame record as posted to a stream: the head with its data right after
// it. Records of JPEG frames live in memory blocks that a handle fills with
// whole spans of its data file, several records to a block, and are never
// given to free(): whoever holds a record last releases it with
// aef_frame_release (the block goes back to a pool once its last record has).
void aef_frame_release(AEF_Frame* frame) noexcept;
// The same for a record held as an untyped payload (a stream's queue, a byte chain).
void aef_frame_release_payload(void* frame) noexcept;
struct AefFrameRelease {
    void operator()(AEF_Frame* f) const noexcept { aef_frame_release(f); }
};
using AefFramePtr = std::unique_ptr<AEF_Frame, AefFrameRelease>;

// The most bytes of frames one read of a data file brings in (a frame larger
// than this is read alone).
inline constexpr uint32_t AEF_SPAN_BYTES = 1u << 20;

// Frames above this size are taken for damage and skipped.
inline constexpr uint32_t AEF_MAX_FRAME_SIZE = 16u << 20;

// The file-access lock shared with the recording engine, held while index and
// MPEG-4 files are opened and closed; null (the default) runs without it.
void AEF_set_file_lock(const platform::sync::NamedLock* lock);

// Opens a recording by its index path (with or without ".mov"). Null when the
// index does not open or has no video track; a missing MPEG-4 file is no error.
[[nodiscard]] AefHandle* AEF_open(const std::string& path);
void AEF_close(AefHandle*& handle);

// The recording's start: the earlier non-zero of the index's base time and the
// first MPEG-4 fragment's time. 1 when known, else 0.
int AEF_get_start_time(AefHandle* h, NvrTime* out);
// Positions at `offset_ms` after the start time; 0.
int AEF_set_position_time(AefHandle* h, int64_t offset_ms);
// 1 forward, -1 backward; 0.
int AEF_set_direction(AefHandle* h, int direction);
// Keeps 1..30, anything else becomes 40; 0.
int AEF_set_frame_rate(AefHandle* h, int rate);
// Moves the index position n samples: forward, the number moved; backward, n
// when all steps were made, else the steps made as a positive number.
int64_t AEF_seek(AefHandle* h, int64_t n);
// After the last sample, so that a backward read starts with it.
int AEF_seek_to_end(AefHandle* h);
uint32_t AEF_frame_count(AefHandle* h);
// Bytes of the MPEG-4 fragment file (0 without one): its growth means new frames.
uint64_t AEF_mp4_size(AefHandle* h);
// The size of the MPEG-4 fragment file when the handle last looked (its open or
// its last AEF_update): the reads since then have covered at least these bytes.
// Bytes the file has beyond it are growth the handle has not read yet.
uint64_t AEF_mp4_seen_size(AefHandle* h);
// The video track's length from its track header, in milliseconds.
uint32_t AEF_length_ms(AefHandle* h);
// Re-reads the tables of a file that is still being written; 1 when frames
// were added (index samples or MPEG-4 data) since the last look, else 0.
int AEF_update(AefHandle* h);
// Reads up to `want` frames in the handle's direction into `out` (appended;
// newest first when going backward). Play rates other than 100 take only
// MPEG-4 key frames. Stops, for now, at a table entry not yet written.
// Consecutive JPEG frames are read together, one read of the data file for
// up to AEF_SPAN_BYTES of them (or one larger frame). With
// `audio` the frames are heads without their data (the length is still the
// frame's), and the sound that spans them is loaded as the handle's audio
// block (see AEF_audio). The number of frames delivered.
uint32_t AEF_read(AefHandle* h, uint32_t want, std::vector<AefFramePtr>& out, bool audio, int32_t play_rate);

// The sound of the last read with audio: the time of its first sample and the
// mu-law samples (8 a millisecond) from there, in whole 10 ms blocks as far as
// the clip holds them. Null when that read loaded none (no clip, no frame,
// nothing recorded there).
struct AefAudioBlock {
    NvrTime start;
    std::vector<uint8_t> samples;
};
const AefAudioBlock* AEF_audio(AefHandle* h);

// Sets the process's allocator up for frame records, which one thread
// allocates and another frees at a high rate: records up to the largest frame
// come from the heap (not from a fresh mapping each, whose pages fault in on
// every read), and freed memory stays for the next records instead of being
// given back at once. Called once at the engine's start.
void AEF_tune_allocator();

// Builds one frame record of its own (head + copy of the data), released
// with aef_frame_release like every record; null when out of memory.
AefFramePtr aef_make_frame(const NvrTime& time, int32_t zone, uint32_t kind, const uint8_t* data,
                           uint32_t length);
