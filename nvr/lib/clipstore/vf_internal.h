// Records and helpers shared by ClipStore's source files: the open movie, its
// tracks, media area and regions, and the handle.
#pragma once

#include <cerrno>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "clipstore.h"
#include "hnv_atom.h"
#include "hnv_error.h"

namespace vf {

inline constexpr uint32_t kAccessRead = 0x1;
inline constexpr uint32_t kAccessWrite = 0x2;

inline constexpr uint32_t kTimeScaleMovie = 6000;
inline constexpr uint32_t kAreaSize = 0x29E00000u;
inline constexpr uint32_t kRegionHeader = 16;
inline constexpr uint32_t kBigShadow = 0xFFFF;  // shadows above this are zeroed, not written
inline constexpr uint32_t kMinPadding = 100;
inline constexpr uint32_t kMaxRegions = 65536;  // bound on region headers read from a file

constexpr uint32_t fourcc(const char (&s)[5]) {
    return hnv_fourcc(s);
}

// A four-character code passed through the exports (memory order) as the
// big-endian value used inside the library.
inline uint32_t code_from_export(uint32_t v) {
    const auto* b = reinterpret_cast<const uint8_t*>(&v);
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

struct Region {
    uint32_t id = 0;
    uint32_t offset = 0;
    uint32_t size = 0;
    uint32_t used = 0;  // header included
    uint32_t free = 0;
};

// The media area inside this file's mdat.
struct DataRef {
    bool started = false;
    uint32_t area_start = 0;
    uint32_t area_end = 0;
    std::vector<Region> regions;  // in order of creation
};

// A table kept twice: the live copy and its shadow (written as 'free').
struct Pair {
    hnv_atom* live = nullptr;
    hnv_atom* shadow = nullptr;
    uint32_t type = 0;
    bool zero_shadow = false;  // the shadow's range is to be released at the next flush
};

struct Description {
    uint32_t index = 0;
    uint32_t format = 0;
    uint32_t key1 = 0;
    uint32_t key2 = 0;
};

// A sample as the table entry sees it.
struct Sample {
    bool valid = false;
    uint32_t number = 0;
    int64_t time = 0;  // ticks
    uint32_t offset = 0;
    uint32_t size = 0;
    uint32_t desc = 0;
};

// One set of sample tables (live or shadow) with its bookkeeping.
struct TableSet {
    hnv_atom* tkhd = nullptr;
    hnv_atom* mdhd = nullptr;
    hnv_atom* elst = nullptr;
    hnv_atom* stts = nullptr;
    hnv_atom* stsz = nullptr;
    hnv_atom* stco = nullptr;
    hnv_atom* stsc = nullptr;
    uint32_t* count = nullptr;
    Sample* last = nullptr;
    int64_t* first_time = nullptr;
    bool live = true;
};

// A cached reader position: the sample to read next and its table places.
struct ReadPos {
    bool valid = false;
    int64_t time = 0;
    uint32_t sample = 0;  // 1-based
    uint32_t stts_i = 0, stts_left = 0, dur = 0;
    uint32_t stsc_i = 0, chunk = 0, chunk_samples = 0, in_chunk = 0, desc = 0;
    uint32_t offset = 0, size = 0;
};

struct Track {
    uint32_t media_type = 0;
    uint32_t id = 0;
    uint32_t capacity = 0;
    uint32_t time_scale = 0;
    uint64_t media_duration = 0;

    hnv_atom* trak = nullptr;
    hnv_atom* mdia = nullptr;
    hnv_atom* minf = nullptr;
    hnv_atom* stbl = nullptr;
    hnv_atom* stsd = nullptr;
    hnv_atom* dref = nullptr;
    hnv_atom* padding = nullptr;
    Pair tkhd, mdhd, elst, stts, stsz, stco, stss, stsc;

    int dataref = -1;  // index into Movie::datarefs
    uint32_t live_count = 0;
    uint32_t shadow_count = 0;
    Sample last_live, last_shadow;
    int64_t first_live = 0, first_shadow = 0;
    ReadPos read_pos;

    std::vector<Description> descs;
    uint32_t max_width = 0, max_height = 0;
    bool box_settled = false;
    int32_t box_left = 0, box_top = 0, box_right = 0, box_bottom = 0;

    // Mu-law staging (sound tracks of write handles).
    std::vector<uint8_t> stage;
    uint32_t stage_fill = 0;
    int64_t stage_start = 0;
    uint32_t stage_desc = 0;
    uint32_t stage_region = 0;
    uint32_t stage_c = 1;  // bytes per sample of the staged audio

    TableSet live_set();
    TableSet shadow_set();
};

struct Movie {
    std::string path;  // UTF-8
    int fd = -1;
    uint32_t access = 0;
    bool created = false;  // made by VF_Create (only such movies take samples)
    hnv_atom* moov = nullptr;
    hnv_atom* mvhd = nullptr;
    hnv_atom* udta = nullptr;
    hnv_atom* nvrd = nullptr;
    bool has_mdat = false;
    uint64_t mdat_offset = 0;
    uint64_t mdat_end = 0;
    uint64_t movie_duration = 0;  // 1/6000 s
    std::vector<DataRef> datarefs;
    std::vector<Track*> tracks;
    // First failed write or zeroing since the last flush (0: none).
    uint32_t write_error = 0;

    ~Movie();
};

}  // namespace vf

struct VF_FILE {
    uint32_t access = 0;
    vf::Movie* movie = nullptr;
};

namespace vf {

// Error cell of the calling thread.
void set_error(uint32_t code);
uint32_t sys_error();
// Records a failed write to be reported by the next flush.
void note_write_error(Movie* m, uint32_t code);

// Atom field helpers (big-endian, marking changed bytes).
[[nodiscard]] bool put32(hnv_atom* a, uint32_t off, uint32_t v, uint32_t* err);
[[nodiscard]] bool put16(hnv_atom* a, uint32_t off, uint16_t v, uint32_t* err);
[[nodiscard]] bool get32(hnv_atom* a, uint32_t off, uint32_t* v, uint32_t* err);
[[nodiscard]] bool get16(hnv_atom* a, uint32_t off, uint16_t* v, uint32_t* err);
uint32_t atom_now();

// Format (vf_format.cpp).
[[nodiscard]] Movie* movie_new(int fd, uint32_t* err);
[[nodiscard]] Movie* movie_read(int fd, uint32_t access, uint32_t* err);
[[nodiscard]] int32_t track_add(Movie* m, uint32_t access, uint32_t type, uint32_t time_scale,
                                uint32_t capacity, uint32_t* err);
// Writes every changed atom; false when a write failed (error in *err).
[[nodiscard]] bool movie_write(Movie* m, uint32_t* err);
void settle_box(Movie* m, Track* t);
[[nodiscard]] bool swap_pair(Pair& p, uint32_t* err);
[[nodiscard]] bool fresh_headers(Track* t, hnv_atom* tkhd, hnv_atom* mdhd, hnv_atom* elst, uint32_t* err);

// Writing (vf_write.cpp).
int64_t to_ticks(int64_t ms, uint32_t time_scale);
[[nodiscard]] bool enter_sample(Movie* m, Track* t, const TableSet& set, const Sample& s, uint32_t* err,
                                bool new_chunk = false);
// Writes the staged mu-law audio of a track as one block: the last sample
// number, 0 when nothing was staged, -1 on failure (error in the cell).
[[nodiscard]] int32_t flush_stage(Movie* m, Track* t);

// Reading and deletion (vf_read.cpp).
void drop_read_positions(Movie* m);

// Runs one entry point's body; running out of memory becomes -1 with ENOMEM
// in the error cell instead of an exception crossing the C interface.
template <class F>
int32_t guarded(F&& f) {
    try {
        return f();
    } catch (const std::bad_alloc&) {
        set_error(ENOMEM);
        return -1;
    }
}

}  // namespace vf

namespace vf {

// True when the handle is one this library handed out and has not closed;
// otherwise the error cell gets EBADF.
[[nodiscard]] bool handle_ok(const VF_FILE* f);
// Track by its 1-based number, or null with 0x20030001.
[[nodiscard]] Track* track_at(VF_FILE* f, int32_t number);

// Small big-endian byte builder for atom bodies.
struct Bytes {
    std::vector<uint8_t> b;
    Bytes& u8(uint8_t v) {
        b.push_back(v);
        return *this;
    }
    Bytes& u16(uint16_t v) { return u8(uint8_t(v >> 8)).u8(uint8_t(v)); }
    Bytes& u32(uint32_t v) { return u16(uint16_t(v >> 16)).u16(uint16_t(v)); }
    Bytes& zeros(size_t n) {
        b.insert(b.end(), n, 0);
        return *this;
    }
    Bytes& str(const char* s) {
        while (*s) u8(uint8_t(*s++));
        return *this;
    }
    // A counted string: one length byte, then the characters.
    Bytes& counted(const char* s) {
        size_t n = 0;
        while (s[n]) ++n;
        return u8(uint8_t(n)).str(s);
    }
    Bytes& matrix() {
        return u32(0x00010000).u32(0).u32(0).u32(0).u32(0x00010000).u32(0).u32(0).u32(0).u32(0x40000000);
    }
    uint32_t size() const { return uint32_t(b.size()); }
};

}  // namespace vf
