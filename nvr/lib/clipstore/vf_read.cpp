// Reading clips back (the mu-law and text readers) and region deletion, both
// walking the sample tables with bounds taken from the tables themselves.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <utility>

#include "hnv_io.h"
#include "platform/fs/file_io.h"
#include "vf_internal.h"

namespace vf {

namespace {

constexpr uint32_t kSoun = fourcc("soun"), kText = fourcc("text");

int64_t sat_add(int64_t a, int64_t b) {
    int64_t r = 0;
    return __builtin_add_overflow(a, b, &r) ? (b > 0 ? INT64_MAX : INT64_MIN) : r;
}

int64_t sat_mul(int64_t a, int64_t b) {
    int64_t r = 0;
    return __builtin_mul_overflow(a, b, &r) ? ((a < 0) != (b < 0) ? INT64_MIN : INT64_MAX) : r;
}

// Walks the samples of a track's live tables in order. Every count is bounded
// by the room its table has, and a table that cannot be read ends the walk,
// so a file that another process is extending reads as far as it is whole.
class Walker {
  public:
    // `file_size` bounds the walk: a sample past the end of the file ends it.
    Walker(Track* t, uint64_t file_size) : t_(t), file_size_(file_size) {}

    bool init() {
        uint32_t n = 0;
        hnv_atom* stsz = t_->stsz.live;
        if (!get(t_->stts.live, 4, &stts_n_) || !get(t_->stco.live, 4, &stco_n_) ||
            !get(t_->stsc.live, 4, &stsc_n_) || !get(stsz, 4, &uniform_) || !get(stsz, 8, &n))
            return false;
        stts_n_ = std::min(stts_n_, (t_->stts.live->body_length() - 8) / 8);
        stco_n_ = std::min(stco_n_, (t_->stco.live->body_length() - 8) / 4);
        stsc_n_ = std::min(stsc_n_, (t_->stsc.live->body_length() - 8) / 12);
        samples_ = uniform_ ? n : std::min(n, (stsz->body_length() - 12) / 4);
        return true;
    }

    // Positions on the first sample.
    bool first() {
        p_ = ReadPos{};
        if (samples_ == 0 || stts_n_ == 0 || stco_n_ == 0 || stsc_n_ == 0) return false;
        p_.sample = 1;
        p_.stts_i = 0;
        if (!get(t_->stts.live, 8, &p_.stts_left) || !get(t_->stts.live, 12, &p_.dur)) return false;
        if (p_.stts_left == 0 && !next_stts()) return false;
        p_.stsc_i = 0;
        p_.chunk = 1;
        if (!chunk_entry() || !get(t_->stco.live, 8, &p_.offset) || !size_of() || !in_file()) return false;
        p_.valid = true;
        return true;
    }

    // Moves to the next sample; false at the end of the tables.
    bool next() {
        if (!p_.valid || p_.sample >= samples_) return end();
        p_.time += p_.dur;
        ++p_.sample;
        if (--p_.stts_left == 0 && !next_stts()) return end();
        p_.offset += p_.size;
        if (++p_.in_chunk >= p_.chunk_samples) {
            if (++p_.chunk > stco_n_) return end();
            while (p_.stsc_i + 1 < stsc_n_) {
                uint32_t first = 0;
                if (!get(t_->stsc.live, 8 + 12 * (p_.stsc_i + 1), &first)) return end();
                if (p_.chunk < first) break;
                ++p_.stsc_i;
            }
            if (!chunk_entry() || !get(t_->stco.live, 8 + 4 * (p_.chunk - 1), &p_.offset)) return end();
            p_.in_chunk = 0;
        }
        if (!size_of() || !in_file()) return end();
        return true;
    }

    // Positions on the first sample whose time is at least `v`, starting from
    // a cached position when it stands exactly there.
    bool seek(int64_t v, const ReadPos& cached) {
        if (cached.valid && cached.time == v) {
            p_ = cached;
            return true;
        }
        if (!first()) return false;
        while (p_.time < v)
            if (!next()) return false;
        return true;
    }

    const ReadPos& pos() const { return p_; }

  private:
    bool get(hnv_atom* a, uint32_t off, uint32_t* v) { return get32(a, off, v, &err_); }

    bool end() {
        p_.valid = false;
        return false;
    }

    bool next_stts() {
        // Entries of count 0 are stepped over; the walk ends with the table.
        while (p_.stts_left == 0) {
            if (++p_.stts_i >= stts_n_) return false;
            const uint32_t e = 8 + 8 * p_.stts_i;
            if (!get(t_->stts.live, e, &p_.stts_left) || !get(t_->stts.live, e + 4, &p_.dur)) return false;
        }
        return true;
    }

    bool in_file() const { return uint64_t(p_.offset) + p_.size <= file_size_; }

    bool chunk_entry() {
        const uint32_t e = 8 + 12 * p_.stsc_i;
        return get(t_->stsc.live, e + 4, &p_.chunk_samples) && get(t_->stsc.live, e + 8, &p_.desc);
    }

    bool size_of() {
        if (uniform_) {
            p_.size = uniform_;
            return true;
        }
        return get(t_->stsz.live, 12 + 4 * (p_.sample - 1), &p_.size);
    }

    Track* t_;
    uint64_t file_size_;
    ReadPos p_;
    uint32_t err_ = 0;
    uint32_t stts_n_ = 0, stco_n_ = 0, stsc_n_ = 0, uniform_ = 0, samples_ = 0;
};

// Destination of a read: the caller's buffer (or none, to count) with its
// capacity; runs past the end of the file or read short end the read.
struct Sink {
    int fd;
    uint8_t* out;
    uint32_t cap;
    uint64_t file_size;
    uint32_t count = 0;

    // 1 delivered, 0 stop (overflow or short read).
    bool deliver(uint32_t off, uint32_t len) {
        if (uint64_t(off) + len > file_size) return false;
        if (out) {
            if (uint64_t(count) + len > cap) return false;
            if (hnv_pread_full(fd, out, len, off) != int64_t(len)) return false;
            out += len;
        } else if (uint64_t(count) + len > 0xFFFFFFFFu) {
            return false;
        }
        count += len;
        return true;
    }
};

Track* first_track(Movie* m, uint32_t type) {
    for (Track* t : m->tracks)
        if (t->media_type == type) return t;
    return nullptr;
}

uint64_t file_size_of(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? uint64_t(st.st_size) : 0;
}

int32_t load(VF_FILE* f, uint32_t type, int64_t* start, int64_t* length, void* buffer, uint32_t* size) {
    if (!handle_ok(f)) return -1;
    if (!size) {
        set_error(EINVAL);
        return -1;
    }
    if (!start || !length) {
        set_error(EINVAL);
        return -1;
    }
    const uint32_t cap = *size;
    *size = 0;
    Movie* m = f->movie;
    Track* t = first_track(m, type);
    if (!t || t->dataref < 0) return -1;
    const int64_t b = t->time_scale / 1000;
    if (b == 0) return -1;  // no whole ticks per millisecond
    Walker w(t, file_size_of(m->fd));
    if (!w.init() || !w.seek(sat_mul(std::max<int64_t>(*start, 0), b), t->read_pos)) return -1;
    const int64_t new_start = w.pos().time / b;
    const int64_t end = sat_mul(sat_add(new_start, std::max<int64_t>(*length, 0)), b);
    Sink sink{m->fd, static_cast<uint8_t*>(buffer), cap, file_size_of(m->fd)};
    uint32_t run_off = 0, run_len = 0;
    int64_t covered = 0;
    bool stopped = false, more = true;
    while (more && w.pos().time < end) {
        const ReadPos& p = w.pos();
        if (run_len && p.offset != uint64_t(run_off) + run_len) {
            if (!sink.deliver(run_off, run_len)) {
                stopped = true;
                break;
            }
            run_len = 0;
        }
        if (run_len == 0) run_off = p.offset;
        run_len += p.size;
        covered = sat_add(covered, p.dur);
        // A sound sample longer than a tick carries a gap: the read ends there.
        const bool gap = type == kSoun && p.dur > 1;
        more = w.next();
        if (gap) break;
    }
    if (!stopped && run_len) sink.deliver(run_off, run_len);
    t->read_pos = w.pos().valid && !stopped ? w.pos() : ReadPos{};
    *start = new_start;
    *length = sat_add(covered, b - 1) / b;
    *size = sink.count;
    return 0;
}

// Rebuilds a track's tables into its shadows without the chunks that start in
// one of the deleted ranges, then makes the shadows live.
bool rebuild(Movie* m, Track* t, const std::vector<std::pair<uint64_t, uint64_t>>& ranges, uint32_t* err) {
    Pair* written[] = {&t->tkhd, &t->mdhd, &t->elst, &t->stts, &t->stsz, &t->stco, &t->stsc};
    // Each shadow must have its place in the file and its 'free' header
    // there, so that filling it never shows a second live table.
    for (Pair* p : written) {
        if (p->shadow->file_offset < 0 || (p->shadow->flags & HNV_ATOM_HEADER_CHANGED)) {
            *err = HNV_E_ATOM_WRITE;
            return false;
        }
    }
    // The shadows carry their real types while they are filled, so that pages
    // leaving memory are written; their headers stay 'free' on disk until the
    // swap marks them changed.
    for (Pair* p : written) p->shadow->type = p->type;
    auto restore = [&] {
        for (Pair* p : written) p->shadow->type = fourcc("free");
    };
    const TableSet set = t->shadow_set();
    if (!fresh_headers(t, set.tkhd, set.mdhd, set.elst, err) || !put32(set.stts, 4, 0, err) ||
        !put32(set.stsc, 4, 0, err) || !put32(set.stco, 4, 0, err) || !put32(set.stsz, 4, 0, err) ||
        !put32(set.stsz, 8, 0, err)) {
        restore();
        return false;
    }
    t->shadow_count = 0;
    t->last_shadow = Sample{};
    t->first_shadow = 0;
    const int64_t base = t->live_count ? t->first_live : 0;
    Walker w(t, file_size_of(m->fd));
    bool more = w.init() && w.first();
    bool drop = false;
    while (more) {
        const ReadPos& p = w.pos();
        if (p.in_chunk == 0) {
            drop = std::any_of(ranges.begin(), ranges.end(),
                               [&](const auto& r) { return p.offset >= r.first && p.offset < r.second; });
        }
        if (!drop) {
            Sample s;
            s.time = base + p.time;
            s.offset = p.offset;
            s.size = p.size;
            s.desc = p.desc;
            if (!enter_sample(m, t, set, s, err)) {
                restore();
                return false;
            }
        }
        more = w.next();
    }
    // The rebuilt tables reach the disk while their headers still read
    // 'free'; only then do the headers change over.
    if (!movie_write(m, err) || ::fdatasync(m->fd) != 0) {
        if (!*err) *err = sys_error();
        restore();
        return false;
    }
    for (Pair* p : {&t->tkhd, &t->elst, &t->mdhd, &t->stts, &t->stsc, &t->stss, &t->stsz, &t->stco})
        if (!swap_pair(*p, err)) return false;
    std::swap(t->live_count, t->shadow_count);
    std::swap(t->last_live, t->last_shadow);
    std::swap(t->first_live, t->first_shadow);
    uint32_t md = 0;
    t->media_duration = t->live_count && get32(t->mdhd.live, 16, &md, err) ? md : 0;
    return true;
}

bool track_uses(Track* t, const std::vector<std::pair<uint64_t, uint64_t>>& ranges) {
    uint32_t n = 0, err = 0, off = 0;
    if (!get32(t->stco.live, 4, &n, &err)) return false;
    n = std::min(n, (t->stco.live->body_length() - 8) / 4);
    for (uint32_t i = 0; i < n; ++i) {
        if (!get32(t->stco.live, 8 + 4 * i, &off, &err)) return false;
        for (const auto& r : ranges)
            if (off >= r.first && off < r.second) return true;
    }
    return false;
}

}  // namespace

void drop_read_positions(Movie* m) {
    for (Track* t : m->tracks) t->read_pos = ReadPos{};
}

}  // namespace vf

using namespace vf;

extern "C" {

int32_t VF_LoadMuLaw(VF_FILE* f, int64_t* start, int64_t* length, void* buffer, uint32_t* size) {
    return guarded([&] { return load(f, kSoun, start, length, buffer, size); });
}

int32_t VF_LoadText(VF_FILE* f, int64_t* start, int64_t* length, void* buffer, uint32_t* size) {
    return guarded([&] { return load(f, kText, start, length, buffer, size); });
}

int32_t VF_LoadMuLaw_0(VF_FILE* f, uint32_t start_lo, int32_t start_hi, uint32_t length_lo, int32_t length_hi,
                       void* buffer, uint32_t* size) {
    return guarded([&]() -> int32_t {
        if (!handle_ok(f)) return -1;
        if (!size) {
            set_error(EINVAL);
            return -1;
        }
        const uint32_t cap = *size;
        *size = 0;
        Movie* m = f->movie;
        Track* t = first_track(m, kSoun);
        if (!t || t->dataref < 0) return -1;
        const int64_t start = int64_t((uint64_t(uint32_t(start_hi)) << 32) | start_lo);
        const int64_t length = int64_t((uint64_t(uint32_t(length_hi)) << 32) | length_lo);
        const int64_t s = to_ticks(start, t->time_scale);
        const int64_t e = to_ticks(sat_add(start, length), t->time_scale);
        Walker w(t, file_size_of(m->fd));
        if (!w.init() || !w.seek(s, ReadPos{})) return -1;
        Sink sink{m->fd, static_cast<uint8_t*>(buffer), cap, file_size_of(m->fd)};
        uint32_t run_off = 0, run_len = 0, run_chunk = 0;
        bool more = true, stopped = false;
        // One run per chunk: its wanted samples lie one after another.
        while (more && w.pos().time < e) {
            const ReadPos& p = w.pos();
            if (run_len && p.chunk != run_chunk) {
                if (!sink.deliver(run_off, run_len)) {
                    stopped = true;
                    break;
                }
                run_len = 0;
            }
            if (run_len == 0) {
                run_off = p.offset;
                run_chunk = p.chunk;
            }
            run_len += p.size;
            more = w.next();
        }
        if (!stopped && run_len) sink.deliver(run_off, run_len);
        *size = sink.count;
        return sink.count > 0 ? 0 : -1;
    });
}

int32_t VF_DeleteRegion(VF_FILE* f, uint32_t region) {
    return guarded([&]() -> int32_t {
        if (!handle_ok(f)) return -1;
        if (!(f->access & kAccessWrite)) {
            set_error(HNV_E_INDEX_PERMISSION);
            return -1;
        }
        Movie* m = f->movie;
        uint32_t err = 0;
        // Staged audio goes to its region first, so that the deletion takes the staged
        // audio of this region along instead of a later write bringing it back.
        for (Track* t : m->tracks)
            if (flush_stage(m, t) < 0) note_write_error(m, VF_GetLastError());
        // Everything on disk first: the rebuild fills shadow tables whose pages
        // may have to leave memory, which needs their places in the file.
        if (!movie_write(m, &err)) {
            set_error(err);
            note_write_error(m, err);
        }
        std::vector<std::pair<uint64_t, uint64_t>> ranges;
        for (DataRef& d : m->datarefs) {
            for (;;) {
                auto it = std::find_if(d.regions.begin(), d.regions.end(),
                                       [&](const Region& r) { return r.id == region; });
                if (it == d.regions.end()) break;
                std::error_code ec = platform::fs::punch_hole(m->fd, it->offset, it->size);
                if (ec) {
                    set_error(uint32_t(ec.value()));
                    note_write_error(m, uint32_t(ec.value()));
                }
                ranges.emplace_back(it->offset, uint64_t(it->offset) + it->size);
                d.regions.erase(it);
            }
        }
        drop_read_positions(m);
        if (!ranges.empty()) {
            for (Track* t : m->tracks) {
                err = 0;
                if (t->dataref >= 0 && track_uses(t, ranges) && !rebuild(m, t, ranges, &err)) set_error(err);
            }
        }
        uint64_t longest = 0;
        for (Track* t : m->tracks)
            if (t->time_scale)
                longest = std::max(longest, t->media_duration * kTimeScaleMovie / t->time_scale);
        m->movie_duration = longest;
        if (!put32(m->mvhd, 12, kTimeScaleMovie, &err) || !put32(m->mvhd, 16, uint32_t(longest), &err))
            set_error(err);
        // The swapped headers go to the file at once rather than wait for the
        // caller's flush: until then the old tables would list zeroed bytes.
        if (!ranges.empty() && !movie_write(m, &err)) {
            set_error(err);
            note_write_error(m, err);
        }
        return 0;
    });
}

}  // extern "C"
