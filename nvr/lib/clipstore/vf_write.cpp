// Writing samples: placing sample bytes in regions of the media area, entering
// samples in the sample tables, sample descriptions, and the write exports.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "hnv_io.h"
#include "platform/endian/endian.h"
#include "vf_internal.h"

namespace vf {

namespace {

constexpr uint32_t kVide = fourcc("vide"), kSoun = fourcc("soun");
constexpr uint32_t kJpeg = fourcc("jpeg"), kUlaw = fourcc("ulaw"), kTx3g = fourcc("tx3g");

bool append_marked(hnv_atom* a, const Bytes& b, uint32_t* err) {
    return hnv_atom_append(a, b.b.data(), int32_t(b.size()), err) &&
           hnv_atom_adddirty(a, HNV_FROM_USED, b.size(), 0, err) == 0;
}

// Starts the media area right behind moov: the mdat header (size 0: to the
// end of the file), the mark and the version. moov must be on disk and final
// by then, since the area never moves.
bool start_area(Movie* m, DataRef& d, uint32_t* err) {
    if (m->moov->file_offset < 0) {
        uint32_t werr = 0;
        if (!movie_write(m, &werr)) note_write_error(m, werr);
    }
    const uint64_t at = m->moov->size;
    uint8_t h[16];
    platform::endian::store_be32(h, 0);
    platform::endian::store_be32(h + 4, fourcc("mdat"));
    platform::endian::store_be32(h + 8, fourcc("DAZ "));
    platform::endian::store_be32(h + 12, 0x00010000);
    if (!hnv_pwrite_full(m->fd, h, 16, at)) {
        *err = sys_error();
        return false;
    }
    d.started = true;
    d.area_start = uint32_t(at + 16);
    d.area_end = uint32_t(at + 16 + kAreaSize);
    m->has_mdat = true;
    m->mdat_offset = at;
    return true;
}

void write_region_header(Movie* m, const Region& r) {
    uint8_t h[16];
    platform::endian::store_be32(h, 0);
    platform::endian::store_be32(h + 4, r.size);
    platform::endian::store_be32(h + 8, r.id);
    platform::endian::store_be32(h + 12, 0);
    if (!hnv_pwrite_full(m->fd, h, 16, r.offset)) note_write_error(m, sys_error());
}

// Finds room for S bytes under region id `id`, splitting the region with the
// most free space when needed. Returns the region's index or -1.
int region_for(Movie* m, DataRef& d, uint32_t id, uint32_t S, uint32_t* err) {
    if (!d.started && !start_area(m, d, err)) return -1;
    int take = -1, most = -1;
    for (int i = int(d.regions.size()) - 1; i >= 0; --i) {
        const Region& r = d.regions[size_t(i)];
        if (take < 0 && r.id == id && r.free > S) take = i;
        if (most < 0 || r.free > d.regions[size_t(most)].free) most = i;
    }
    if (take >= 0) return take;
    Region fresh;
    fresh.id = id;
    if (d.regions.empty()) {
        fresh.offset = d.area_start;
        fresh.size = d.area_end - d.area_start;
    } else {
        Region& L = d.regions[size_t(most)];
        if (L.free < 0x20001) {
            *err = HNV_E_TRACK_CAPACITY;
            return -1;
        }
        const uint64_t keep = (uint64_t(L.used) + L.free / 2 + 0x10000) & ~uint64_t(0xFFFF);
        // The new region must hold its header and the whole sample: a smaller
        // one would let the sample run into the next region.
        if (keep < L.used || keep >= L.size || L.size - keep < kRegionHeader + uint64_t(S)) {
            *err = HNV_E_TRACK_CAPACITY;
            return -1;
        }
        fresh.offset = L.offset + uint32_t(keep);
        fresh.size = L.size - uint32_t(keep);
        L.size = uint32_t(keep);
        L.free /= 2;
        write_region_header(m, L);
    }
    if (fresh.size < kRegionHeader + uint64_t(S)) {
        *err = HNV_E_TRACK_CAPACITY;
        return -1;
    }
    fresh.used = kRegionHeader;
    fresh.free = fresh.size - kRegionHeader;
    write_region_header(m, fresh);
    d.regions.push_back(fresh);
    return int(d.regions.size()) - 1;
}

// Writes the pieces one after another into region `id`; *offset gets the
// sample's file offset.
bool place(Movie* m, Track* t, uint32_t id, const VF_PIECE* pieces, uint32_t count, uint32_t S,
           uint32_t* offset, uint32_t* err) {
    if (t->dataref < 0 || size_t(t->dataref) >= m->datarefs.size()) {
        *err = HNV_E_DAT_FILE;
        return false;
    }
    DataRef& d = m->datarefs[size_t(t->dataref)];
    if (!m->created) {
        // Regions read back from a file carry no fill: nothing is added.
        *err = HNV_E_TRACK_CAPACITY;
        return false;
    }
    const int ri = region_for(m, d, id, S, err);
    if (ri < 0) return false;
    Region& r = d.regions[size_t(ri)];
    const uint32_t at = r.offset + r.used;
    // The space counts as used whatever happens: bytes that may have reached
    // the file are never handed out again.
    r.used += S;
    r.free -= S;
    uint64_t pos = at;
    for (uint32_t i = 0; i < count; ++i) {
        if (pieces[i].length && !hnv_pwrite_full(m->fd, pieces[i].data, pieces[i].length, pos)) {
            *err = sys_error();
            return false;
        }
        pos += pieces[i].length;
    }
    *offset = at;
    return true;
}

// Whether the tables and the padding have room for n samples of `size`
// bytes (a stsz list may have to be spelled out).
bool has_room(Track* t, const TableSet& set, uint32_t n, uint32_t size, uint32_t* err) {
    uint32_t stts_n = 0, stco_n = 0, stsc_n = 0, uniform = 0;
    if (!get32(set.stts, 4, &stts_n, err) || !get32(set.stco, 4, &stco_n, err) ||
        !get32(set.stsc, 4, &stsc_n, err) || !get32(set.stsz, 4, &uniform, err))
        return false;
    const uint64_t count = *set.count;
    uint64_t stsz_entries = 0;
    if (count > 0 && (uniform == 0 || uniform != size)) stsz_entries = count + n;
    const bool ok = 8 + 8 * (uint64_t(stts_n) + std::min<uint32_t>(n, 2)) <= set.stts->body_length() &&
                    8 + 4 * (uint64_t(stco_n) + 1) <= set.stco->body_length() &&
                    8 + 12 * (uint64_t(stsc_n) + 1) <= set.stsc->body_length() &&
                    12 + 4 * stsz_entries <= set.stsz->body_length() &&
                    (!set.live || !t->padding || t->padding->body_length() >= kMinPadding);
    if (!ok) *err = HNV_E_TRACK_CAPACITY;
    return ok;
}

int32_t description(Track* t, uint32_t format, uint32_t k1, uint32_t k2, const Bytes& entry, bool* created,
                    uint32_t* err) {
    *created = false;
    for (const Description& d : t->descs) {
        if (d.format != format) continue;
        if (t->media_type == kVide && (d.key1 != k1 || d.key2 != k2)) continue;
        if (t->media_type == kSoun && d.key1 != k1) continue;
        return int32_t(d.index);
    }
    // The growth of stsd comes out of the padding; without room there moov
    // would have to grow into the media area.
    if (!t->padding || t->padding->body_length() < entry.size() + kMinPadding) {
        *err = HNV_E_TRACK_CAPACITY;
        return -1;
    }
    uint32_t n = 0;
    if (!get32(t->stsd, 4, &n, err) || !append_marked(t->stsd, entry, err) || !put32(t->stsd, 4, n + 1, err))
        return -1;
    Description d{uint32_t(t->descs.size() + 1), format, k1, k2};
    t->descs.push_back(d);
    *created = true;
    return int32_t(d.index);
}

Bytes jpeg_entry(uint16_t w, uint16_t h) {
    Bytes b;
    b.u32(96).u32(kJpeg).zeros(6).u16(1).u16(1).u16(0).u32(fourcc("appl")).u32(0).u32(0x00000200);
    b.u16(w).u16(h).u32(0x00480000).u32(0x00480000).u32(0).u16(1);
    b.counted("JPEG").zeros(32 - 5);
    b.u16(24).u16(0xFFFF);
    b.u32(10).u32(fourcc("fiel")).u8(1).u8(0);
    return b;
}

Bytes ulaw_entry() {
    Bytes b;
    b.u32(52).u32(kUlaw).zeros(6).u16(1).u16(1).u16(0).u32(0);
    b.u16(1).u16(16).u16(0xFFFF).u16(0).u32(8000u << 16);
    b.u32(1).u32(1).u32(1).u32(2);
    return b;
}

Bytes tx3g_entry() {
    Bytes b;
    b.u32(66).u32(kTx3g).zeros(6).u16(1);
    b.u32(0x00000004).u8(1).u8(0xFF).u32(0xFFFFFFFF).zeros(8);
    b.u16(0).u16(0x0026).u16(1).u8(0).u8(0).u32(0x000000FF);
    b.u32(20).u32(fourcc("ftab")).u16(1).u16(1).counted("Verdana");
    return b;
}

// Width and height from the baseline start-of-frame marker, scanning within
// the caller's bytes only.
bool jpeg_size(const uint8_t* p, uint32_t n, uint16_t* w, uint16_t* h) {
    uint64_t i = 0;
    while (i + 1 < n && !(p[i] == 0xFF && p[i + 1] == 0xD8)) ++i;
    if (i + 1 >= n) return false;
    i += 2;
    while (i + 1 < n) {
        if (p[i] == 0xFF && p[i + 1] == 0xE0) {
            if (i + 3 >= n) return false;
            i += 2 + platform::endian::load_be16(p + i + 2);
            continue;
        }
        if (p[i] == 0xFF && p[i + 1] == 0xC0) {
            if (i + 8 >= n) return false;
            *h = platform::endian::load_be16(p + i + 5);
            *w = platform::endian::load_be16(p + i + 7);
            return true;
        }
        ++i;
    }
    return false;
}

int64_t join_time(uint32_t lo, int32_t hi) {
    return int64_t((uint64_t(uint32_t(hi)) << 32) | lo);
}

// Handle, write access and track, or null with the error set.
Track* writable_track(VF_FILE* f, int32_t number) {
    if (!handle_ok(f)) return nullptr;
    if (!(f->access & kAccessWrite)) {
        set_error(HNV_E_INDEX_PERMISSION);
        return nullptr;
    }
    return track_at(f, number);
}

// Places and enters one sample of the given pieces at tick `ticks`.
int32_t add_one(Movie* m, Track* t, uint32_t region, int64_t ticks, const VF_PIECE* pieces, uint32_t count,
                uint32_t desc) {
    uint32_t err = 0;
    uint64_t total = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (!pieces[i].data && pieces[i].length) {
            set_error(EINVAL);
            return -1;
        }
        total += pieces[i].length;
    }
    if (total == 0 || total > 0x7FFFFFFFu) {
        set_error(EINVAL);
        return -1;
    }
    const TableSet set = t->live_set();
    if (set.last->valid && ticks < set.last->time) {
        set_error(HNV_E_TRACK_ORDER);
        return -1;
    }
    if (!has_room(t, set, 1, uint32_t(total), &err)) {
        set_error(err);
        return -1;
    }
    Sample s;
    s.time = ticks;
    s.size = uint32_t(total);
    s.desc = desc;
    if (!place(m, t, region, pieces, count, s.size, &s.offset, &err) || !enter_sample(m, t, set, s, &err)) {
        set_error(err);
        return -1;
    }
    return int32_t(t->live_count);
}

// Writes a block of mu-law bytes as n samples of c bytes in one chunk.
int32_t write_block(Movie* m, Track* t, uint32_t region, int64_t t0, const uint8_t* data, uint32_t len,
                    uint32_t c, uint32_t desc) {
    const uint32_t n = len / c;
    if (t0 < 0 || n == 0) return 0;
    uint32_t err = 0;
    const TableSet set = t->live_set();
    if (set.last->valid && t0 < set.last->time) {
        set_error(HNV_E_TRACK_ORDER);
        return -1;
    }
    if (!has_room(t, set, n, c, &err)) {
        set_error(err);
        return -1;
    }
    const VF_PIECE piece{data, n * c};
    uint32_t offset = 0;
    if (!place(m, t, region, &piece, 1, n * c, &offset, &err)) {
        set_error(err);
        return -1;
    }
    for (uint32_t k = 0; k < n; ++k) {
        Sample s;
        s.time = t0 + k;
        s.offset = offset + k * c;
        s.size = c;
        s.desc = desc;
        // A block is a chunk of its own, also when it follows the previous
        // block in the file.
        if (!enter_sample(m, t, set, s, &err, k == 0)) {
            set_error(err);
            return -1;
        }
    }
    return int32_t(t->live_count);
}

}  // namespace

int32_t flush_stage(Movie* m, Track* t) {
    if (t->stage_fill == 0) return 0;
    const uint32_t fill = t->stage_fill;
    t->stage_fill = 0;
    return write_block(m, t, t->stage_region, t->stage_start, t->stage.data(), fill, t->stage_c,
                       t->stage_desc);
}

int64_t to_ticks(int64_t ms, uint32_t time_scale) {
    const __int128 v = __int128(ms) * time_scale / 1000;
    if (v > INT64_MAX) return INT64_MAX;
    if (v < INT64_MIN) return INT64_MIN;
    return int64_t(v);
}

bool enter_sample(Movie* m, Track* t, const TableSet& set, const Sample& in, uint32_t* err, bool new_chunk) {
    Sample& P = *set.last;
    const uint32_t n = *set.count;
    const bool has_prev = P.valid && n > 0;
    Sample s = in;
    s.number = n + 1;
    uint32_t stsc_n = 0, stco_n = 0, stts_n = 0, uniform = 0, v = 0;
    if (!get32(set.stsc, 4, &stsc_n, err) || !get32(set.stco, 4, &stco_n, err) ||
        !get32(set.stts, 4, &stts_n, err) || !get32(set.stsz, 4, &uniform, err))
        return false;
    // Chunks: a sample continues the last chunk only when it follows the
    // previous sample in the file with the same description.
    if (new_chunk || !has_prev || uint64_t(P.offset) + P.size != s.offset || P.desc != s.desc ||
        stsc_n == 0) {
        uint32_t first = 1;
        if (stsc_n > 0) {
            if (!get32(set.stsc, 8 + 12 * (stsc_n - 1), &first, err)) return false;
            ++first;
        }
        const uint32_t e = 8 + 12 * stsc_n;
        if (!put32(set.stsc, e, first, err) || !put32(set.stsc, e + 4, 1, err) ||
            !put32(set.stsc, e + 8, s.desc, err) || !put32(set.stsc, 4, stsc_n + 1, err) ||
            !put32(set.stco, 8 + 4 * stco_n, s.offset, err) || !put32(set.stco, 4, stco_n + 1, err))
            return false;
    } else {
        const uint32_t e = 8 + 12 * (stsc_n - 1) + 4;
        if (!get32(set.stsc, e, &v, err) || !put32(set.stsc, e, v + 1, err)) return false;
    }
    // Sizes: one uniform size until the first size that differs.
    if (n == 0) {
        if (!put32(set.stsz, 4, s.size, err)) return false;
    } else if (uniform == 0) {
        if (!put32(set.stsz, 12 + 4 * n, s.size, err)) return false;
    } else if (uniform != s.size) {
        for (uint32_t i = 0; i < n; ++i)
            if (!put32(set.stsz, 12 + 4 * i, uniform, err)) return false;
        if (!put32(set.stsz, 12 + 4 * n, s.size, err) || !put32(set.stsz, 4, 0, err)) return false;
    }
    if (!put32(set.stsz, 8, n + 1, err)) return false;
    // Durations: the new sample enters with a provisional tick; the previous
    // one gets its real duration, merged with an equal run before it.
    if (!has_prev || stts_n == 0) {
        if (!put32(set.stts, 8 + 8 * stts_n, 1, err) || !put32(set.stts, 12 + 8 * stts_n, 1, err) ||
            !put32(set.stts, 4, stts_n + 1, err))
            return false;
    } else {
        const int64_t d64 = s.time - P.time;
        const uint32_t d = uint32_t(std::clamp<int64_t>(d64, 0, 0xFFFFFFFF));
        bool merged = false;
        if (n >= 2 && stts_n >= 2) {
            const uint32_t e = 8 + 8 * (stts_n - 2);
            uint32_t cnt = 0, dur = 0;
            if (!get32(set.stts, e, &cnt, err) || !get32(set.stts, e + 4, &dur, err)) return false;
            if (dur == d) {
                if (!put32(set.stts, e, cnt + 1, err)) return false;
                merged = true;
            }
        }
        if (!merged) {
            if (!put32(set.stts, 8 + 8 * (stts_n - 1) + 4, d, err) ||
                !put32(set.stts, 8 + 8 * stts_n, 1, err) || !put32(set.stts, 12 + 8 * stts_n, 1, err) ||
                !put32(set.stts, 4, stts_n + 1, err))
                return false;
        }
    }
    // Track durations: media ticks from the first sample to this one's end.
    if (n == 0) *set.first_time = s.time;
    const uint64_t md = uint64_t(s.time - *set.first_time) + 1;
    const uint64_t G = md * kTimeScaleMovie / t->time_scale;
    uint32_t media_time = 0;
    if (!put32(set.mdhd, 16, uint32_t(md), err) || !put32(set.tkhd, 20, uint32_t(G), err) ||
        !get32(set.elst, 12, &media_time, err))
        return false;
    const int64_t edit = (int64_t(G) - int64_t(media_time)) * int64_t(t->time_scale) / kTimeScaleMovie;
    if (!put32(set.elst, 8, uint32_t(std::max<int64_t>(edit, 0)), err)) return false;
    if (set.live) {
        t->media_duration = md;
        if (G > m->movie_duration) {
            m->movie_duration = G;
            if (!put32(m->mvhd, 16, uint32_t(G), err)) return false;
        }
    }
    P = s;
    P.valid = true;
    *set.count = n + 1;
    // A cached reader position may stand in an entry that just changed.
    if (set.live) t->read_pos = ReadPos{};
    return true;
}

}  // namespace vf

using namespace vf;

extern "C" {

int32_t VF_AddTrack(VF_FILE* f, uint32_t media_type, uint32_t time_scale, uint32_t capacity) {
    return guarded([&]() -> int32_t {
        if (!handle_ok(f)) return -1;
        if (!(f->access & kAccessWrite)) {
            set_error(HNV_E_INDEX_PERMISSION);
            return -1;
        }
        set_error(0);  // growing atoms clears the cell on the way
        uint32_t err = 0;
        const int32_t id =
            track_add(f->movie, f->access, code_from_export(media_type), time_scale, capacity, &err);
        if (id < 0) set_error(err);
        return id;
    });
}

int32_t VF_AddSample(VF_FILE* f, int32_t track, uint32_t region, uint32_t time_lo, int32_t time_hi,
                     uint32_t piece_count, const VF_PIECE* pieces) {
    return guarded([&]() -> int32_t {
        Track* t = writable_track(f, track);
        if (!t) return -1;
        if (piece_count && !pieces) {
            set_error(EINVAL);
            return -1;
        }
        // A sample without a description of its own takes the track's first.
        const uint32_t desc = t->descs.empty() ? 1 : t->descs.front().index;
        return add_one(f->movie, t, region, to_ticks(join_time(time_lo, time_hi), t->time_scale), pieces,
                       piece_count, desc);
    });
}

int32_t VF_AddSampleGroup(VF_FILE* f, int32_t track, uint32_t region, uint32_t time_lo, int32_t time_hi,
                          uint32_t rate, uint32_t sample_length, const VF_PIECE* run) {
    return guarded([&]() -> int32_t {
        Track* t = writable_track(f, track);
        if (!t) return -1;
        if (!run || (!run->data && run->length) || rate == 0 || sample_length == 0) {
            set_error(EINVAL);
            return -1;
        }
        const uint32_t desc = t->descs.empty() ? 1 : t->descs.front().index;
        const int64_t step = t->time_scale / rate;
        int64_t ticks = to_ticks(join_time(time_lo, time_hi), t->time_scale);
        int32_t last = 0;
        const auto* bytes = static_cast<const uint8_t*>(run->data);
        // The last sample takes only what remains of the run.
        for (uint32_t at = 0; at < run->length; at += std::min(sample_length, run->length - at)) {
            const VF_PIECE piece{bytes + at, std::min(sample_length, run->length - at)};
            last = add_one(f->movie, t, region, ticks, &piece, 1, desc);
            if (last < 0) return -1;
            ticks += step;
        }
        return last;
    });
}

int32_t VF_AddSample_Jpeg(VF_FILE* f, int32_t track, uint32_t region, uint32_t time_lo, int32_t time_hi,
                          const void* data, uint32_t length) {
    return guarded([&]() -> int32_t {
        Track* t = writable_track(f, track);
        if (!t) return -1;
        uint16_t w = 0, h = 0;
        if (!data || !jpeg_size(static_cast<const uint8_t*>(data), length, &w, &h)) {
            set_error(HNV_E_DAT_DESCRIPTOR);
            return -1;
        }
        uint32_t err = 0;
        bool created = false;
        const int32_t desc = description(t, kJpeg, w, h, jpeg_entry(w, h), &created, &err);
        if (desc < 0) {
            set_error(err);
            return -1;
        }
        if (created && (w > t->max_width || h > t->max_height)) {
            if (w > t->max_width) {
                t->max_width = w;
                if (!put16(t->tkhd.live, 76, w, &err)) set_error(err);
            }
            if (h > t->max_height) {
                t->max_height = h;
                if (!put16(t->tkhd.live, 80, h, &err)) set_error(err);
            }
            settle_box(f->movie, t);
        }
        const VF_PIECE piece{data, length};
        return add_one(f->movie, t, region, to_ticks(join_time(time_lo, time_hi), t->time_scale), &piece, 1,
                       uint32_t(desc));
    });
}

int32_t VF_AddSample_Text(VF_FILE* f, int32_t track, uint32_t region, uint32_t time_lo, int32_t time_hi,
                          const char* text, uint32_t length) {
    return guarded([&]() -> int32_t {
        Track* t = writable_track(f, track);
        if (!t) return -1;
        if ((!text && length) || length > 0xFFFF) {
            set_error(EINVAL);
            return -1;
        }
        uint32_t err = 0;
        bool created = false;
        const int32_t desc = description(t, kTx3g, 0, 0, tx3g_entry(), &created, &err);
        if (desc < 0) {
            set_error(err);
            return -1;
        }
        // The stored length is that of the zero-terminated text, never more
        // than the bytes the caller gave.
        const uint16_t n = uint16_t(length ? ::strnlen(text, length) : 0);
        uint8_t prefix[2];
        platform::endian::store_be16(prefix, n);
        const VF_PIECE pieces[2] = {{prefix, 2}, {text, length}};
        return add_one(f->movie, t, region, to_ticks(join_time(time_lo, time_hi), t->time_scale), pieces, 2,
                       uint32_t(desc));
    });
}

int32_t VF_AddSample_MuLaw(VF_FILE* f, int32_t track, uint32_t region, uint32_t time_lo, int32_t time_hi,
                           uint32_t rate, uint32_t bytes_per_sample, const void* data, uint32_t length) {
    return guarded([&]() -> int32_t {
        Track* t = writable_track(f, track);
        if (!t) return -1;
        if (bytes_per_sample == 0 || (!data && length)) {
            set_error(EINVAL);
            return -1;
        }
        Movie* m = f->movie;
        const uint32_t c = bytes_per_sample;
        uint32_t err = 0;
        bool created = false;
        const int32_t desc = description(t, kUlaw, rate, 0, ulaw_entry(), &created, &err);
        if (desc < 0) {
            set_error(err);
            return -1;
        }
        const TableSet set = t->live_set();
        if (length == 0 && (!set.last->valid || t->stage_fill == 0)) return 0;
        if (!has_room(t, set, 1, c, &err)) {
            set_error(err);
            return -1;
        }
        const int64_t ticks = to_ticks(join_time(time_lo, time_hi), t->time_scale);
        const auto* bytes = static_cast<const uint8_t*>(data);
        // Staged audio counts as written: a block may not start before it.
        const int64_t last_time =
            t->stage_fill ? t->stage_start + int64_t(t->stage_fill / t->stage_c) - 1 : set.last->time;
        if (length > 0 && (set.last->valid || t->stage_fill) && ticks < last_time) {
            set_error(HNV_E_TRACK_ORDER);
            return -1;
        }
        if (length > 0 && (t->stage.empty() || !set.last->valid)) {
            // The first block of a clip (or any block without a stage) is
            // written at once.
            if (flush_stage(m, t) < 0) return -1;
            return write_block(m, t, region, ticks, bytes, length, c, uint32_t(desc));
        }
        int32_t written = 0;
        const uint32_t cap = uint32_t(t->stage.size());
        // The stage holds one region's audio: a block of another region is never joined to
        // it, even when it follows without a gap, or deleting either region would take the
        // other's bytes along or leave its own behind.
        if (t->stage_fill && (length == 0 || uint64_t(t->stage_fill) + length > cap || c != t->stage_c ||
                              region != t->stage_region || ticks != t->stage_start + int64_t(t->stage_fill / c))) {
            written = flush_stage(m, t);
            if (written < 0) return -1;
        }
        if (length == 0) return written;
        if (length > cap) {
            // Never copied into the stage: written as a block of its own.
            return write_block(m, t, region, ticks, bytes, length, c, uint32_t(desc));
        }
        if (t->stage_fill == 0) {
            t->stage_start = ticks;
            t->stage_desc = uint32_t(desc);
            t->stage_region = region;
            t->stage_c = c;
        }
        std::memcpy(t->stage.data() + t->stage_fill, bytes, length);
        t->stage_fill += length;
        return written;
    });
}

}  // extern "C"
