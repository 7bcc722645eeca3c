// Index files, tracks, samples and data files of the container library: the
// records hnvidx, hnvtrack, hnvsample and hnvdat and the operations on them.
// An index is a QuickTime 'moov' tree (hnv_atom.h); sample bytes live in AVI
// or raw data files, or after 'moov' in the index file itself.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hnv_atom.h"
#include "hnv_error.h"

struct hnvidx;
struct hnvtrack;
struct hnvdat;
struct hnvsample;

inline constexpr uint32_t HNV_VIDE = hnv_fourcc("vide");
inline constexpr uint32_t HNV_SOUN = hnv_fourcc("soun");
inline constexpr uint32_t HNV_TEXT = hnv_fourcc("text");

// Access modes of hnvidx_open and hnvdat_open.
inline constexpr int HNV_ACCESS_READ = 1;
inline constexpr int HNV_ACCESS_WRITE = 2;
inline constexpr int HNV_ACCESS_BOTH = 3;

// Track flags.
inline constexpr uint32_t HNVTRACK_SAMPLES_ADDED = 0x1;
inline constexpr uint32_t HNVTRACK_GEOMETRY_BUSY = 0x10;

// Atom times count seconds from 1904 with a fixed +9 hour offset that stored
// files rely on: now (seconds since 1970) + this.
inline constexpr uint32_t HNV_ATOM_TIME_OFFSET = 2082877200u;

// Bounds on what is read from files.
inline constexpr uint32_t HNV_MAX_DESCRIPTIONS = 1024;
inline constexpr uint32_t HNV_MAX_DREF_ENTRIES = 64;
inline constexpr uint32_t HNV_MAX_TRACKS = 256;
inline constexpr uint32_t HNV_MAX_SAMPLE_SIZE = 64u << 20;
inline constexpr uint32_t HNV_MAX_AVI_CHUNKS = 1u << 22;

// One piece of sample data: a caller's list of buffers.
struct hnv_buffer {
    uint32_t length = 0;
    const uint8_t* bytes = nullptr;
    const hnv_buffer* next = nullptr;
};

// One 12-byte sample description table entry.
struct hnv_description {
    uint32_t codec = 0;
    uint32_t value2 = 0;  // video width, sound rate, text character set
    uint32_t value3 = 0;  // video height
};

struct hnvsample {
    uint32_t number = 0;  // 1-based position in the track
    uint64_t time = 0;    // milliseconds as given
    uint64_t media_start = 0;
    uint64_t duration = 0;
    int32_t tzoffset = 0;
    uint32_t description = 0;             // 1-based description index
    std::vector<uint8_t> data;            // loaded bytes (size + 1, last 0) when loaded
    const hnv_buffer* buffers = nullptr;  // the caller's list while being written
    uint64_t data_offset = 0;
    uint32_t size = 0;
    int64_t index_entry = -1;  // AVI index entry number of its data chunk
    hnvtrack* track = nullptr;
    hnvsample* older = nullptr;
    hnvsample* newer = nullptr;
    // Read-cursor bookkeeping (the current time-to-sample entry).
    uint32_t stts_entry = 0;   // 1-based entry number
    uint32_t stts_passed = 0;  // samples of the entry before this one
    uint32_t stts_count = 0;
    uint32_t stts_duration = 0;
};

struct hnv_edge {
    int32_t mode = -1;  // negative: absolute; positive: relative to the reference
    hnvtrack* ref = nullptr;
    int32_t offset = 0;
    int32_t result = 0;
};

// Chunk tree of an AVI file opened with write access.
struct hnvdat_chunk {
    uint32_t child_count = 0;
    hnvdat_chunk *first = nullptr, *last = nullptr, *prev = nullptr, *next = nullptr, *parent = nullptr;
    uint64_t position = 0;
    uint32_t id = 0;  // four bytes as read (big-endian value)
    uint32_t size = 0;
    uint32_t list_type = 0;
};

// One stream of an AVI data file.
struct hnvdat_stream {
    uint32_t chunk_id = 0;  // "00dc", "01db", ... as a big-endian value
    uint32_t samples = 0;
    uint32_t index_flags = 0;
    uint64_t strl_pos = 0;
    uint32_t strl_size = 0;
    uint64_t strh_pos = 0;
    uint32_t strh_size = 56;
    uint64_t strf_pos = 0;
    uint32_t strf_size = 0;
    hnvtrack* track = nullptr;
};

struct hnvdat {
    uint32_t kind = 0;  // HNVDAT_AVI, HNVDAT_MDAT, HNVDAT_MOOV or 0
    int fd = -1;
    uint64_t bytes = 0;  // the file's size once closed
    uint64_t end = 0;    // where the next sample goes
    uint32_t mode = 0;   // 1 read, 2 write; 0x4, 0x8 created and maintained; 0x10000 'mdat' header written
    // Written to since its last hnvdat_sync, or not known to be durable (from its open or creation
    // on): the next sync must reach the disk.
    bool unsynced = true;
    std::string path;
    bool self = false;  // the samples live in an index file after its 'moov'
    // AVI state.
    uint32_t riff_size = 0;
    int tmp_fd = -1;
    uint32_t entries_moved = 0;
    std::vector<uint8_t> index_buffer;
    uint32_t entries_in_buffer = 0;
    uint32_t entries_total = 0;
    uint64_t hdrl_pos = 12;
    uint32_t hdrl_size = 68;
    uint64_t avih_pos = 24;
    uint32_t avih_size = 56;
    uint32_t usec_per_frame = 0;
    uint32_t max_stream_length = 0, max_width = 0, max_height = 0;
    std::vector<std::unique_ptr<hnvdat_stream>> streams;
    uint64_t next_stream_pos = 88;
    uint32_t reserve = 1940;
    uint64_t movi_pos = 2036;
    uint32_t movi_size = 4;
    std::vector<std::unique_ptr<hnvdat_chunk>> chunks;  // chunks[0] is the root
};

struct hnv_dref_entry {
    uint32_t kind = 0;  // 'alis' or 'self'
    hnvdat* dat = nullptr;
    uint32_t offset = 0;  // of the entry in the 'dref' body
    hnvdat_stream* stream = nullptr;
};

struct hnv_sample_table {
    hnvsample* oldest = nullptr;
    hnvsample* newest = nullptr;
    uint32_t sample_count = 0;
    std::vector<hnv_description> descriptions;
    uint32_t current = 0;  // 1-based, 0 = none
    hnv_atom *stbl = nullptr, *stsd = nullptr, *stts = nullptr, *stss = nullptr, *stsc = nullptr,
             *stsz = nullptr, *stco = nullptr, *hnvs = nullptr;
    hnvsample* cursor = nullptr;  // read cursor
};

struct hnvtrack {
    uint32_t flags = 0;
    uint32_t media_type = 0;
    uint32_t track_id = 0;
    uint32_t capacity = 0;
    uint32_t max_width = 0, max_height = 0;
    uint32_t rate_num = 25, rate_den = 1;
    std::u16string name;
    hnv_edge edges[4];  // left, top, right, bottom
    hnvidx* index = nullptr;
    hnv_atom *trak = nullptr, *tkhd = nullptr, *tref = nullptr, *udta = nullptr, *free = nullptr;
    hnv_atom *edts = nullptr, *elst = nullptr;
    hnv_atom *mdia = nullptr, *mdhd = nullptr, *hdlr = nullptr;
    uint64_t media_duration = 0;
    hnv_atom *minf = nullptr, *mhd = nullptr, *gmin = nullptr, *dhlr = nullptr;
    hnv_atom *dinf = nullptr, *dref = nullptr;
    std::vector<hnv_dref_entry> drefs;
    hnv_sample_table table;
    hnvtrack *prev = nullptr, *next = nullptr;
};

struct hnvidx {
    uint32_t flags = 0;  // bit 0: sparse file
    int64_t start_time = 0;
    uint32_t start_ms = 0;
    int fd = -1;
    std::string path, directory, file_name;
    uint64_t file_size = 0;
    int access = 0;
    int32_t tzoffset = 0;
    hnv_atom *moov = nullptr, *mvhd = nullptr, *udta = nullptr, *nvrd = nullptr;
    uint32_t track_count = 0;
    hnvtrack *first = nullptr, *last = nullptr;
    std::vector<hnvdat*> datafiles;
    uint64_t self_data_start = 0;  // where self data begins (0: none written)
};

// Index files and tracks.
[[nodiscard]] hnvidx* hnvidx_create(const char* path, uint32_t attrs, uint32_t* err = nullptr);
[[nodiscard]] hnvidx* hnvidx_open(const char* path, int access, uint32_t* err = nullptr);
[[nodiscard]] int hnv_index_flush(hnvidx* idx, int wflags, uint32_t* err = nullptr);
[[nodiscard]] int hnvidx_close(hnvidx* idx, uint64_t end_ms, uint32_t* err = nullptr);
void hnvidx_destroy(hnvidx* idx);

[[nodiscard]] hnvtrack* hnvtrack_create(hnvidx* idx, uint32_t media_type, hnvdat* dat, uint32_t capacity,
                                        uint32_t rate_num, uint32_t rate_den, const char16_t* name,
                                        uint32_t* err = nullptr);
[[nodiscard]] int hnvtrack_finish(hnvidx* idx, hnvtrack* track, uint64_t end_ms, uint32_t* err = nullptr);
// Drops a track that holds no sample from the index (written at once): its 'trak' becomes a
// 'free' atom of the same size, so nothing else in the file moves and readers list only the
// tracks that remain. -1 with HNV_E_TRACK_POINTER for a track of another index or one with
// samples; the track is freed on success.
[[nodiscard]] int hnvtrack_discard(hnvidx* idx, hnvtrack* track, uint32_t* err = nullptr);
void hnvtrack_init_geometry(hnvtrack* track);
void hnvtrack_update_geometry(hnvtrack* track);
[[nodiscard]] uint32_t hnv_dref_rename(hnvidx* idx, hnvtrack* track, const char* path,
                                       uint32_t* err = nullptr);
void hnv_add_timezone(hnvidx* idx, uint32_t time, uint32_t unused, int32_t offset, uint32_t* err = nullptr);
int32_t hnv_get_timezone(hnvidx* idx, uint32_t time, bool use_last, uint32_t* err = nullptr);
// Seconds since 1970 (UTC) of a calendar date and time; -1 before 1970.
int64_t hnv_make_time(int year, int month, int day, int hour, int minute, int second);

// Samples and descriptions.
[[nodiscard]] int hnvtrack_config(hnvtrack* track, uint32_t codec, uint32_t charset, int32_t width,
                                  int32_t height, uint32_t* err = nullptr);
[[nodiscard]] hnvsample* hnv_add_sample_multibuf(hnvidx* idx, hnvtrack* track, uint64_t time_ms,
                                                 const hnv_buffer* buffers, uint32_t* err = nullptr);
struct hnv_sample_ref_call {
    hnvidx* index = nullptr;
    hnvtrack* track = nullptr;
    uint64_t time_ms = 0;
    uint64_t data_offset = 0;
    uint32_t size = 0;
    uint32_t* err = nullptr;
};
[[nodiscard]] hnvsample* hnv_add_sample_ref(const hnv_sample_ref_call* call);
[[nodiscard]] hnvsample* hnv_add_sample_jpeg(hnvidx* idx, hnvtrack* track, uint64_t time_ms,
                                             const uint8_t* jpeg, uint32_t length, uint32_t* err = nullptr,
                                             bool accept_without_frame_header = false);
[[nodiscard]] hnvsample* hnv_add_sample_text(hnvidx* idx, hnvtrack* track, uint64_t time_ms, const char* text,
                                             uint32_t length, uint32_t* err = nullptr);
// A picture and its caption at one time: what hnv_add_sample_jpeg and then hnv_add_sample_text
// add, their chunks written with one call when both tracks keep their samples in one AVI data
// file. Returns the picture's sample (null: nothing added, why in *err); `caption` receives
// the text's (null when it was not added, why in `caption_err`).
struct hnv_jpeg_text_call {
    hnvidx* index = nullptr;
    hnvtrack* video = nullptr;
    hnvtrack* text = nullptr;
    uint64_t time_ms = 0;
    const uint8_t* jpeg = nullptr;
    uint32_t jpeg_length = 0;
    bool accept_without_frame_header = false;
    const char* caption_text = nullptr;
    uint32_t caption_length = 0;
    uint32_t* err = nullptr;
    hnvsample* caption = nullptr;
    uint32_t caption_err = 0;
};
[[nodiscard]] hnvsample* hnv_add_sample_jpeg_text(hnv_jpeg_text_call* call);
[[nodiscard]] int hnv_sample_load(hnvsample* sample, uint32_t* err = nullptr);
// Reads the sample's `size` bytes straight into `out` (no copy kept in the
// sample); -1 when they do not lie inside its data file (HNV_E_SAMPLE_NOT_FOUND;
// `out` may then hold part of them) or cannot be read.
[[nodiscard]] int hnv_sample_read(const hnvsample* sample, uint8_t* out, uint32_t* err = nullptr);
// Reads `count` pieces of the track's data file in one call, the first at
// byte `offset` and each piece right after the one before: the pieces of
// consecutive samples and the bytes between them (a caller points the latter
// at scratch memory). The number of bytes read (fewer at the end of the file),
// or -1 when the file cannot be read.
struct iovec;
[[nodiscard]] int64_t hnv_track_read_span(const hnvtrack* track, uint64_t offset, const struct iovec* pieces,
                                          int count, uint32_t* err = nullptr);
// Tells the system how the track's data file will be read: forward = true,
// from start to end (it may read further ahead of the reads), else in no
// particular order. A hint only: nothing is read or changed; false when the
// track has no data file open.
bool hnv_track_advise_reading(const hnvtrack* track, bool forward);
[[nodiscard]] int hnv_sample_purge(hnvsample* sample, uint32_t* err = nullptr);
void hnv_sample_destroy(hnvsample* sample);
// Appends mu-law sound (one byte a sample, 8000 a second) at time_ms on a
// sound track, configuring it for "ulaw" first; fill = 1 fills a gap after the
// last sample with mu-law silence (0x7F). Returns the last sample record.
[[nodiscard]] hnvsample* hnv_add_sample_sound(hnvidx* idx, hnvtrack* track, uint64_t time_ms, const uint8_t* data,
                                              uint32_t length, int fill, uint32_t* err = nullptr);
// The same as hnv_sample_destroy (the sound writer's own name for it).
void hnv_sample_destroy2(hnvsample* sample);
// Reads the sample descriptions and the sample count of an opened track.
[[nodiscard]] bool hnv_read_sample_table(hnvtrack* track, uint32_t* err = nullptr);

// Data files.
inline constexpr uint32_t HNVDAT_AVI = hnv_fourcc("avi ");
inline constexpr uint32_t HNVDAT_MDAT = hnv_fourcc("mdat");
inline constexpr uint32_t HNVDAT_MOOV = hnv_fourcc("moov");

[[nodiscard]] hnvdat* hnvdat_create(uint32_t kind, const char* path, uint32_t attrs, uint32_t* err = nullptr);
using hnvdat_progress = void (*)(void* ctx, uint64_t position);
[[nodiscard]] hnvdat* hnvdat_open(const char* path, int access, hnvdat_progress progress, void* ctx,
                                  uint32_t* err = nullptr);
[[nodiscard]] hnvdat* hnvdat_self(uint32_t kind, int index_fd, uint32_t* err = nullptr);
[[nodiscard]] int hnvdat_track_ref(hnvdat* dat, hnvtrack* track, uint32_t refnum, uint32_t* err = nullptr);
void hnvdat_update_geometry(hnvdat* dat, hnvtrack* track, uint32_t* err = nullptr);
[[nodiscard]] int64_t hnvdat_add_sample(hnvdat* dat, hnvtrack* track, hnvsample* sample,
                                        uint32_t* err = nullptr);
// Samples (one or two) of an AVI data file, their chunks written with one call at its end; a
// sample gets its index entries only when its bytes are all written. The number that did, in
// order, with their data offsets in `offsets`; why the next did not in *err.
[[nodiscard]] int hnvdat_add_samples(hnvdat* dat, hnvtrack* const* tracks, hnvsample* const* samples, int count,
                                     int64_t* offsets, uint32_t* err = nullptr);
[[nodiscard]] int64_t hnvdat_write_buffers(hnvdat* dat, uint64_t at, const hnv_buffer* buffers,
                                           uint32_t* err = nullptr);
[[nodiscard]] int hnvdat_rename(hnvdat* dat, const char* path, uint32_t* err = nullptr);
[[nodiscard]] int hnvdat_close(hnvdat* dat, uint64_t end_ms, uint32_t* err = nullptr);
// Makes the data written so far durable (before an index refers to it).
[[nodiscard]] int hnvdat_sync(hnvdat* dat, uint32_t* err = nullptr);

inline constexpr int HNVDAT_FIND_DESCEND = 0x1;
inline constexpr int HNVDAT_FIND_SIBLINGS = 0x2;
inline constexpr int HNVDAT_FIND_BACKWARDS = 0x4;
hnvdat_chunk* hnvdat_find_chunk(hnvdat_chunk* node, uint32_t id, uint32_t list_type, int flags);
int hnvdat_stream_number(const hnvdat_chunk* node);
hnvdat_chunk* hnvdat_chunk_root(hnvdat* dat);

// Read cursor and refresh (reading while another process or thread appends).
[[nodiscard]] int hnvtrack_step(int direction, hnvtrack* track, hnvsample* cursor);
[[nodiscard]] hnvsample* hnvtrack_seek_time(hnvidx* idx, hnvtrack* track, uint64_t time_ms,
                                            uint32_t* err = nullptr);
[[nodiscard]] int64_t hnvtrack_move(hnvidx* idx, hnvtrack* track, int64_t n, uint32_t* err = nullptr);
[[nodiscard]] int hnvtrack_read_samples(hnvidx* idx, hnvtrack* track, int64_t skip, hnvsample*** array,
                                        uint32_t* count, uint32_t* err = nullptr);
void hnv_free_samples(hnvsample** array, uint32_t count, bool free_array);
void hnvidx_reset_cursors(hnvidx* idx);
uint32_t hnvtrack_sample_count(const hnvtrack* track);
// The track holds at least one sample: written in this session, or named by its chunk table
// (a sound track read back counts runs there, not samples).
bool hnvtrack_has_samples(const hnvtrack* track);
uint32_t hnvtrack_duration(hnvtrack* track);
[[nodiscard]] int hnvtrack_refresh(hnvtrack* track, uint32_t* err = nullptr);
int hnvidx_refresh(hnvidx* idx);
[[nodiscard]] int hnvtrack_config_mpeg4(hnvtrack* track, uint32_t width, uint32_t height,
                                        const uint8_t* config, uint32_t length, uint32_t* err = nullptr);

// RAII owners.
struct hnvidx_deleter {
    void operator()(hnvidx* idx) const { hnvidx_destroy(idx); }
};
using hnvidx_ptr = std::unique_ptr<hnvidx, hnvidx_deleter>;
struct hnvdat_deleter {
    void operator()(hnvdat* d) const { (void)hnvdat_close(d, 0); }
};
using hnvdat_ptr = std::unique_ptr<hnvdat, hnvdat_deleter>;
