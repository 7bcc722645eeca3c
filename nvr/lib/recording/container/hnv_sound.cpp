// Sound samples: G.711 mu-law appended to a sound track at 8000 samples a
// second, one byte per sample. Each block is written to the data file once;
// the tables then grow by one sample per byte, with contiguous bytes sharing
// a chunk. Only the track's last two sample records stay in memory.
#include <algorithm>
#include <new>

#include "hnv_internal.h"

using namespace hnv_detail;
using platform::endian::store_be32;

namespace {

constexpr uint8_t kMulawSilence = 0x7F;
constexpr uint64_t kSoundRate = 8000;

uint64_t movie_units(uint64_t samples) {
    return samples * kMovieScale / kSoundRate;
}

// True when one of the track's tables already holds as many entries as the
// track allows.
bool tables_full(hnvtrack* t, uint32_t* err) {
    if (!t->capacity) return false;
    auto& st = t->table;
    uint32_t stts = 0, size = 0, sizes = 0, chunks = 0, stsc = 0;
    if (!get32(st.stts, 4, &stts, err) || !get32(st.stsz, 4, &size, err) || !get32(st.stsz, 8, &sizes, err) ||
        !get32(st.stco, 4, &chunks, err) || !get32(st.stsc, 4, &stsc, err))
        return true;
    const uint32_t c = t->capacity;
    return stts >= c || (size == 0 && sizes >= c) || chunks >= c || stsc >= c;
}

// Time-to-sample and edit list for a new sample s after p (and p's previous q).
bool update_runs(hnvtrack* t, hnvsample* s, uint32_t* err) {
    auto& st = t->table;
    hnvsample* p = s->older;
    uint8_t e[12];
    uint32_t entries = 0;
    if (!get32(st.stts, 4, &entries, err)) return false;
    if (p) {
        t->media_duration -= p->duration;
        p->duration = s->media_start - p->media_start;
        t->media_duration += p->duration;
        hnvsample* q = p->older;
        bool joined = false;
        if (q && p->duration == q->duration) {
            // p joins q's run; the last entry, a run of one, now stands for s.
            if (!hnv_atom_add32(st.stts, HNV_FROM_USED, 16, 1, err) ||
                hnv_atom_adddirty(st.stts, HNV_FROM_USED, 16, 12, err) != 0)
                return false;
            joined = true;
        } else if (!hnv_atom_set32(st.stts, HNV_FROM_USED, 4, uint32_t(p->duration), err) ||
                   hnv_atom_adddirty(st.stts, HNV_FROM_USED, 4, 0, err) != 0) {
            return false;
        }
        if (q) hnv_sample_destroy2(q);
        if (joined) return true;
    } else {
        uint32_t edits = 0;
        if (!get32(t->elst, 4, &edits, err) || edits == 0) return false;
        const uint32_t last = 8 + 12 * (edits - 1);
        if (s->time != 0) {
            // Edit durations count in the movie's time scale, as the finish
            // of the track computes them.
            uint32_t empty = 0;
            if (!get32(t->elst, last, &empty, err) ||
                !set32(t->elst, last, empty + uint32_t(movie_units(s->media_start)), err))
                return false;
            store_be32(e, 0);
            store_be32(e + 4, 0);
            store_be32(e + 8, 0x00010000);
            if (!append(t->elst, e, 12, err) || !set32(t->elst, 4, edits + 1, err)) return false;
        } else if (!set32(t->elst, last + 4, 0, err)) {
            return false;
        }
    }
    store_be32(e, 1);
    store_be32(e + 4, uint32_t(s->duration));
    return append(st.stts, e, 8, err) && set32(st.stts, 4, entries + 1, err);
}

// Sample sizes: a constant size while all agree, else a list.
bool update_sizes(hnvtrack* t, hnvsample* s, uint32_t* err) {
    auto& st = t->table;
    uint32_t size = 0, count = 0;
    if (!get32(st.stsz, 4, &size, err) || !get32(st.stsz, 8, &count, err)) return false;
    uint8_t e[4];
    if (count == 0) {
        if (!set32(st.stsz, 4, s->size, err)) return false;
    } else if (size == 0) {
        store_be32(e, s->size);
        if (!append(st.stsz, e, 4, err)) return false;
    } else if (size != s->size) {
        store_be32(e, size);
        for (uint32_t k = 0; k < count; ++k)
            if (!append(st.stsz, e, 4, err)) return false;
        store_be32(e, s->size);
        if (!append(st.stsz, e, 4, err) || !set32(st.stsz, 4, 0, err)) return false;
    }
    return set32(st.stsz, 8, count + 1, err);
}

// Chunks: bytes that follow the previous sample's in the data file, under the
// same description, extend its chunk; anything else starts a chunk.
bool update_chunks(hnvtrack* t, hnvsample* s, uint32_t* err) {
    auto& st = t->table;
    hnvsample* p = s->older;
    uint32_t entries = 0;
    if (!get32(st.stsc, 4, &entries, err) || entries == 0) return false;
    if (p && p->data_offset + p->size == s->data_offset && p->description == s->description) {
        return hnv_atom_add32(st.stsc, HNV_FROM_USED, 8, 1, err) &&
               hnv_atom_adddirty(st.stsc, HNV_FROM_USED, 8, 4, err) == 0;
    }
    uint8_t e[12];
    if (p) {
        uint32_t first = 0, description = 0;
        if (!hnv_atom_get32(st.stsc, HNV_FROM_USED, 12, &first, err) ||
            !hnv_atom_get32(st.stsc, HNV_FROM_USED, 4, &description, err))
            return false;
        store_be32(e, first + 1);
        store_be32(e + 4, 1);
        store_be32(e + 8, description);
        if (!append(st.stsc, e, 12, err) || !set32(st.stsc, 4, entries + 1, err)) return false;
    }
    uint32_t chunks = 0;
    store_be32(e, uint32_t(s->data_offset));
    return get32(st.stco, 4, &chunks, err) && append(st.stco, e, 4, err) &&
           set32(st.stco, 4, chunks + 1, err);
}

// Media, edit, track and movie durations after s.
bool update_durations(hnvidx* idx, hnvtrack* t, hnvsample* s, uint32_t* err) {
    t->media_duration += s->duration;
    uint32_t edits = 0;
    if (!set32(t->mdhd, 16, uint32_t(t->media_duration), err) || !get32(t->elst, 4, &edits, err) ||
        edits == 0)
        return false;
    const uint64_t movie = movie_units(s->media_start + s->duration);
    uint64_t earlier = 0;
    for (uint32_t k = 0; k + 1 < edits; ++k) {
        uint32_t d = 0;
        if (!get32(t->elst, 8 + 12 * k, &d, err)) return false;
        earlier += d;
    }
    uint32_t mv = 0;
    if (!set32(t->elst, 8 + 12 * (edits - 1), uint32_t(movie > earlier ? movie - earlier : 0), err) ||
        !set32(t->tkhd, 20, uint32_t(movie), err) || !get32(idx->mvhd, 16, &mv, err))
        return false;
    return mv >= movie || set32(idx->mvhd, 16, uint32_t(movie), err, true);
}

// Links s after the track's last sample and describes it in every table; a
// failed table write unlinks it again and fails the sample.
bool add_record(hnvidx* idx, hnvtrack* t, hnvsample* s, uint32_t* err) {
    auto& st = t->table;
    s->number = st.sample_count + 1;
    s->older = st.newest;
    if (st.newest)
        st.newest->newer = s;
    else
        st.oldest = s;
    st.newest = s;
    if (!update_runs(t, s, err) || !update_sizes(t, s, err) || !update_chunks(t, s, err) ||
        !update_durations(idx, t, s, err)) {
        hnv_sample_destroy2(s);
        return false;
    }
    st.sample_count++;
    return true;
}

hnvsample* add_sound_samples(hnvidx* idx, hnvtrack* t, uint64_t position, const uint8_t* data,
                             uint32_t length, bool fill, uint32_t* err) {
    auto& st = t->table;
    if (tables_full(t, err)) {
        hnv_set_error(err, HNV_E_TRACK_CAPACITY);
        return nullptr;
    }
    if (st.newest && st.newest->time > position / 8) {
        hnv_set_error(err, HNV_E_TRACK_ORDER);
        return nullptr;
    }
    if (st.newest) {
        // Sound stamped within the last sample's millisecond follows it: a
        // sample may not start before the previous one ends.
        const uint64_t end = st.newest->media_start + st.newest->duration;
        if (fill && end < position) {
            const uint64_t gap = position - end;
            uint8_t* silence = gap <= HNV_MAX_SAMPLE_SIZE ? new (std::nothrow) uint8_t[gap] : nullptr;
            if (silence) {
                std::fill_n(silence, gap, kMulawSilence);
                hnvsample* r = add_sound_samples(idx, t, end, silence, uint32_t(gap), false, err);
                delete[] silence;
                if (!r) return nullptr;
            }
        }
        position = std::max(position, st.newest->media_start + st.newest->duration);
    }
    hnvdat* d = writable_data(t, err);
    if (!d) return nullptr;
    auto* s = new (std::nothrow) hnvsample;
    if (!s) {
        hnv_set_error(err, uint32_t(ENOMEM));
        return nullptr;
    }
    hnv_buffer block;
    block.bytes = data;
    block.length = length;
    s->time = position / 8;
    s->media_start = position;
    s->duration = 1;
    s->tzoffset = idx->tzoffset;
    s->description = st.current;
    s->track = t;
    s->size = length;
    s->buffers = &block;
    const int64_t off = hnvdat_add_sample(d, t, s, err);
    s->buffers = nullptr;
    if (off < 0) {
        delete s;
        return nullptr;
    }
    s->data_offset = uint64_t(off);
    s->size = 1;
    for (uint32_t k = 0;; ++k) {
        if (!add_record(idx, t, s, err)) return nullptr;
        if (k + 1 == length) break;
        auto* next = new (std::nothrow) hnvsample;
        if (!next) {
            hnv_set_error(err, uint32_t(ENOMEM));
            return nullptr;
        }
        next->media_start = s->media_start + 1;
        next->time = next->media_start / 8;
        next->duration = 1;
        next->tzoffset = s->tzoffset;
        next->description = s->description;
        next->track = t;
        next->size = 1;
        next->data_offset = s->data_offset + 1;
        s = next;
    }
    t->flags |= HNVTRACK_SAMPLES_ADDED;
    return s;
}

}  // namespace

hnvsample* hnv_add_sample_sound(hnvidx* idx, hnvtrack* t, uint64_t time_ms, const uint8_t* data,
                                uint32_t length, int fill, uint32_t* err) {
    if (!idx) {
        hnv_set_error(err, HNV_E_INDEX_POINTER);
        return nullptr;
    }
    if (!t) {
        hnv_set_error(err, HNV_E_TRACK_POINTER);
        return nullptr;
    }
    if (!data || length == 0) {
        hnv_set_error(err, HNV_E_SAMPLE_POINTER);
        return nullptr;
    }
    if (!(idx->access & HNV_ACCESS_WRITE)) {
        hnv_set_error(err, HNV_E_INDEX_PERMISSION);
        return nullptr;
    }
    if (length > HNV_MAX_SAMPLE_SIZE) {
        hnv_set_error(err, HNV_E_SAMPLE_FORMAT);
        return nullptr;
    }
    auto& st = t->table;
    if (st.sample_count > 0 && !st.newest) {
        // A track reopened with sound in it: its last sample is not known, so
        // no new sound can be placed after it.
        hnv_set_error(err, HNV_E_TRACK_ORDER);
        return nullptr;
    }
    if (st.current == 0 || st.descriptions[st.current - 1].value2 != kSoundRate) {
        if (hnvtrack_config(t, hnv_fourcc("ulaw"), 0xFFFFFFFFu, -1, -1, err) < 0) return nullptr;
    }
    return add_sound_samples(idx, t, time_ms * 8, data, length, fill == 1, err);
}

void hnv_sample_destroy2(hnvsample* s) {
    hnv_sample_destroy(s);
}
