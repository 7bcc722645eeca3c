// Helpers shared by the container library's source files (not installed).
#pragma once

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>

#include "hnv_container.h"
#include "platform/endian/endian.h"

namespace hnv_detail {

// The movie's time scale: units per second of the movie-time values of every track.
inline constexpr uint32_t kMovieScale = 6000;

inline uint32_t sys_error() {
    return errno ? uint32_t(errno) : uint32_t(EIO);
}

// Opens an existing index or data file for hnv access mode `access` (read,
// write or both). A missing file stays missing, whatever the access: an
// empty file made here under a data file's name could later be renamed over
// the real one. Returns the descriptor, or -1 with the reason in *err.
inline int open_for_access(const char* path, int access, uint32_t* err) {
    if (access < 1 || access > 3) {
        hnv_set_error(err, HNV_E_INDEX_PERMISSION);
        return -1;
    }
    if (!path) {
        hnv_set_error(err, HNV_E_DAT_PATH);
        return -1;
    }
    const int fd = ::open(path, (access == HNV_ACCESS_READ ? O_RDONLY : O_RDWR) | O_CLOEXEC);
    if (fd < 0) hnv_set_error(err, sys_error());
    return fd;
}

inline uint32_t atom_now() {
    return uint32_t(uint64_t(std::time(nullptr)) + HNV_ATOM_TIME_OFFSET);
}

// Sets a 32-bit field and marks it changed.
[[nodiscard]] inline bool set32(hnv_atom* a, uint32_t off, uint32_t v, uint32_t* err, bool deferred = false) {
    if (!hnv_atom_set32(a, HNV_FROM_START, off, v, err)) return false;
    return hnv_atom_adddirty(a, HNV_FROM_START | (deferred ? HNV_MARK_DEFERRED : 0), off, off + 4, err) == 0;
}

[[nodiscard]] inline bool get32(hnv_atom* a, uint32_t off, uint32_t* v, uint32_t* err) {
    return hnv_atom_get32(a, HNV_FROM_START, off, v, err) != nullptr;
}

// How many samples the runs of a time-to-sample table cover. A reader of a
// table still being written may find the other tables counting samples this
// one does not reach yet; those samples have no time until it is read again.
inline uint32_t timed_samples(hnv_atom* stts) {
    uint32_t entries = 0;
    if (!get32(stts, 4, &entries, nullptr)) return 0;
    uint64_t covered = 0;
    for (uint32_t e = 0; e < entries && covered < UINT32_MAX; ++e) {
        uint32_t count = 0;
        if (!get32(stts, 8 + 8 * e, &count, nullptr)) break;
        covered += count;
    }
    return uint32_t(std::min<uint64_t>(covered, UINT32_MAX));
}

// Appends bytes and marks them changed.
[[nodiscard]] inline bool append(hnv_atom* a, const void* p, uint32_t n, uint32_t* err) {
    if (!hnv_atom_append(a, p, int32_t(n), err)) return false;
    return hnv_atom_adddirty(a, HNV_FROM_USED, n, 0, err) == 0;
}

// A writer with room reserved for any atom body or chunk header built here.
// (Without it GCC 12 misreports the vector growth of small writers as an
// overflow in optimised builds.)
inline platform::endian::ByteWriter new_writer() {
    platform::endian::ByteWriter w;
    w.buffer().reserve(256);
    return w;
}

// Appends n zero bytes, for the same reason without ByteWriter::zeros.
inline void put_zeros(platform::endian::ByteWriter& w, size_t n) {
    static const uint8_t kZeros[256] = {};
    while (n) {
        const size_t k = n < sizeof kZeros ? n : sizeof kZeros;
        w.bytes(kZeros, k);
        n -= k;
    }
}

// Start of a sample description: size (0, for the caller to patch), format
// and data reference index.
inline void description_head(platform::endian::ByteWriter& w, uint32_t format) {
    w.be32(0);  // size, patched
    w.be32(format);
    put_zeros(w, 6);
    w.be16(1);  // data reference index
}

// A video sample description up to its extensions: the head, version, vendor,
// quality, size, resolution, frame count, compressor name (at most 31 bytes),
// depth and colour table id. The caller appends extensions and patches the size.
void put_video_description_head(platform::endian::ByteWriter& w, uint32_t codec, uint32_t width, uint32_t height,
                                const char* compressor);

// Media units per millisecond of a track.
inline uint64_t units_per_ms(const hnvtrack* t) {
    return t->media_type == HNV_SOUN ? 8 : 6;
}

// Track operations shared between the index and sample sources.
void track_destroy(hnvtrack* t);
// Points a track at the atoms of its 'trak' and reads its sample table.
bool bind_track_atoms(hnvtrack* t, hnv_atom* trak, uint32_t* err);
void update_all_geometry(hnvidx* idx);
hnvdat* self_data(hnvidx* idx, uint32_t* err);
// The data file of the track's first data reference (none for none).
hnvdat* track_data(hnvtrack* t);
// The track's data file when samples may be written to it, else null with *err set.
hnvdat* writable_data(hnvtrack* t, uint32_t* err);
// Descriptor helpers of the data file source.
int dat_fd(const hnvdat* d);
bool dat_is_self(const hnvdat* d);
bool dat_is_maintained(const hnvdat* d);
const std::string& dat_path(const hnvdat* d);

}  // namespace hnv_detail

// Description helpers shared with the MPEG-4 configuration.
int hnv_append_description(hnvtrack* t, const std::vector<uint8_t>& desc, const hnv_description& d,
                           uint32_t* err);
int hnv_select_description(hnvtrack* t, int index, uint32_t* err);
