// Reading additions: a read cursor per track that steps through the samples,
// positioning by time, batch reads, refreshing the tables of an index that
// is still being written, and the MPEG-4 sample description.
#include <algorithm>
#include <cstring>

#include "hnv_internal.h"
#include "hnv_io.h"
#include "platform/endian/endian.h"

using namespace hnv_detail;

namespace {

// Entries are numbered from 1. The table starts with 4 bytes of version and flags and a 4-byte
// count, then pairs of 8 bytes: entry 3 has its count at 24 and its duration at 28. An entry
// number of 0 or past the table gives false before either output is touched.
bool stts_entry(hnvtrack* t, uint32_t entry, uint32_t* count, uint32_t* duration) {
    uint32_t entries = 0;
    if (!get32(t->table.stts, 4, &entries, nullptr) || entry == 0 || entry > entries) return false;
    return get32(t->table.stts, 8 + 8 * (entry - 1), count, nullptr) &&
           get32(t->table.stts, 12 + 8 * (entry - 1), duration, nullptr);
}

// Indexes both tables by sample number, so a sample is taken to be a chunk of its own. 'stsz' has
// one more field before its entries than 'stco', hence 12 against 8. The cursor is changed after
// both reads succeed, so a failure leaves its old location.
bool sample_location(hnvtrack* t, hnvsample* c) {
    uint32_t off = 0, size = 0;
    if (!get32(t->table.stco, 8 + 4 * (c->number - 1), &off, nullptr) ||
        !get32(t->table.stsz, 12 + 4 * (c->number - 1), &size, nullptr))
        return false;
    c->data_offset = off;
    c->size = size;
    return true;
}

// Finds the time-to-sample entry of the cursor's sample by walking the runs.
bool locate_entry(hnvtrack* t, hnvsample* c) {
    uint32_t entries = 0;
    if (!get32(t->table.stts, 4, &entries, nullptr)) return false;
    uint64_t before = 0;
    for (uint32_t e = 1; e <= entries; ++e) {
        uint32_t count = 0, duration = 0;
        if (!stts_entry(t, e, &count, &duration)) return false;
        // With runs of 3 and 5 samples, sample 6 fails the first test (6 > 3), then passes with
        // before = 3: entry 2, and 6 - 1 - 3 = 2 samples of that run passed. A run with a count of
        // 0 is stepped over.
        if (c->number <= before + count) {
            c->stts_entry = e;
            c->stts_passed = uint32_t(c->number - 1 - before);
            c->stts_count = count;
            c->stts_duration = duration;
            return true;
        }
        before += count;
    }
    return false;
}

// Derives the time in milliseconds from media_start, so it has to run after each change of
// media_start. The time zone is looked up for that same time.
void set_time(hnvtrack* t, hnvsample* c) {
    c->time = c->media_start / units_per_ms(t);
    if (t->index) c->tzoffset = hnv_get_timezone(t->index, uint32_t(c->time), false, nullptr);
}

// Returns the track's one cursor, or makes it at sample 1. It is stored in the track after its
// location and first run have been read, so a failure leaves the track without a cursor rather
// than with a half-filled one.
hnvsample* make_cursor(hnvtrack* t, uint32_t* err) {
    if (t->table.cursor) return t->table.cursor;
    if (t->table.sample_count == 0) {
        hnv_set_error(err, HNV_E_SAMPLE_NOT_FOUND);
        return nullptr;
    }
    auto* c = new hnvsample;
    c->track = t;
    c->number = 1;
    if (!sample_location(t, c) || !stts_entry(t, 1, &c->stts_count, &c->stts_duration)) {
        delete c;
        hnv_set_error(err, HNV_E_SAMPLE_NOT_FOUND);
        return nullptr;
    }
    c->stts_entry = 1;
    set_time(t, c);
    t->table.cursor = c;
    return c;
}

// Clearing the pointer makes the next make_cursor start again at sample 1.
void drop_cursor(hnvtrack* t) {
    delete t->table.cursor;
    t->table.cursor = nullptr;
}

bool check(hnvidx* idx, hnvtrack* t, uint32_t* err) {
    if (!idx) {
        hnv_set_error(err, HNV_E_INDEX_POINTER);
        return false;
    }
    if (!t) {
        hnv_set_error(err, HNV_E_TRACK_POINTER);
        return false;
    }
    return true;
}

}  // namespace

// Returns 0 when the cursor moved, -2 at either end of the track and -1 when a table can't be
// read. A direction of 0 steps backwards.
int hnvtrack_step(int direction, hnvtrack* t, hnvsample* c) {
    if (!t || !c) return -1;
    if (direction > 0) {
        if (c->number >= t->table.sample_count) {
            // The recording may have grown since the tables were read, so they are refreshed
            // before the end is reported. The refresh also updates the cursor's run, which the
            // lines below depend on.
            if (hnvtrack_refresh(t) != 0) return -1;
            if (c->number >= t->table.sample_count) return -2;
        }
        // The sample being left sets the distance to the next one, so its duration is added before
        // a new run can replace it.
        c->media_start += c->stts_duration;
        c->number++;
        if (++c->stts_passed >= c->stts_count) {
            if (!stts_entry(t, c->stts_entry + 1, &c->stts_count, &c->stts_duration)) {
                // There is no further run to read: the three changes above are taken back, and the
                // cursor stays on the sample it had.
                c->number--;
                c->media_start -= c->stts_duration;
                c->stts_passed--;
                return -1;
            }
            c->stts_entry++;
            c->stts_passed = 0;
        }
    } else {
        if (c->number <= 1) return -2;
        if (c->stts_passed == 0) {
            uint32_t count = 0, duration = 0;
            // Stepping back out of a run needs the duration of the run before. With runs of 3 x 40
            // and 2 x 50 units, sample 4 starts at 120; entry 1 is loaded with 2 samples passed,
            // and 120 - 40 = 80 is the start of sample 3.
            if (!stts_entry(t, c->stts_entry - 1, &count, &duration) || count == 0) return -1;
            c->stts_entry--;
            c->stts_count = count;
            c->stts_duration = duration;
            c->stts_passed = count - 1;
        } else {
            c->stts_passed--;
        }
        c->media_start -= c->stts_duration;
        c->number--;
    }
    if (!sample_location(t, c)) return -1;
    set_time(t, c);
    return 0;
}

// Positions the cursor on the first sample that starts at or after the time, walking from where it
// stands, so nearby seeks are short. The caller gets the track's own cursor and must not delete
// it. A time beyond the last sample's start gives null.
hnvsample* hnvtrack_seek_time(hnvidx* idx, hnvtrack* t, uint64_t time_ms, uint32_t* err) {
    if (!check(idx, t, err)) return nullptr;
    hnvsample* c = make_cursor(t, err);
    if (!c) return nullptr;
    const uint64_t target = time_ms * units_per_ms(t);
    if (c->media_start > target) {
        while (c->media_start > target) {
            int r = hnvtrack_step(-1, t, c);
            if (r == -2) return c;  // before the first sample: the first one
            if (r != 0) {
                // The cursor may have stopped anywhere on the way, so it is dropped and the next
                // call begins at sample 1.
                drop_cursor(t);
                return nullptr;
            }
        }
    }
    // This also follows the backward walk, which can stop one sample early. With samples at 0, 40
    // and 80 and a target of 50, a walk back from 80 stops at 40, and this loop goes on to 80, as
    // a walk from 0 would.
    while (c->media_start < target) {
        if (hnvtrack_step(1, t, c) != 0) {
            drop_cursor(t);
            return nullptr;
        }
    }
    return c;
}

// Creates the cursor at sample 1 if there is none, then takes single steps. A step that fails ends
// the move early without an error: from sample 8 of 10, a move by 5 gives 2 if the recording
// hasn't grown.
int64_t hnvtrack_move(hnvidx* idx, hnvtrack* t, int64_t n, uint32_t* err) {
    if (!check(idx, t, err)) return -1;
    hnvsample* c = make_cursor(t, err);
    if (!c) return -1;
    int64_t moved = 0;
    const int dir = n < 0 ? -1 : 1;
    while (moved < (n < 0 ? -n : n)) {
        if (hnvtrack_step(dir, t, c) != 0) break;
        ++moved;
    }
    if (n < 0 && moved == -n) return n;
    return moved;
}

int hnvtrack_read_samples(hnvidx* idx, hnvtrack* t, int64_t skip, hnvsample*** array, uint32_t* count,
                          uint32_t* err) {
    if (!check(idx, t, err)) return -1;
    if (!array || !count) {
        hnv_set_error(err, HNV_E_SAMPLE_POINTER);
        return -1;
    }
    // The count is the number wanted on entry and the number delivered on return. It is zeroed
    // first, so that the early returns below report no samples.
    const uint32_t want = *count;
    *count = 0;
    if (skip && hnvtrack_move(idx, t, skip, err) < 0) return -1;
    hnvsample* c = t->table.cursor;
    // The extra zeroed slot leaves a null pointer after the last sample. An array passed in by the
    // caller is used as it is and needs room for the wanted number.
    if (!*array) *array = new hnvsample*[size_t(want) + 1]();
    if (!c) return 0;
    uint32_t n = 0;
    while (n < want) {
        auto* s = new hnvsample;
        *s = *c;
        // The copy belongs to the caller, so it must not share the links that join samples in a
        // list.
        s->data.clear();
        s->older = s->newer = nullptr;
        (*array)[n++] = s;
        // A step may refresh the track, but that keeps the same cursor object, so c stays valid.
        // Wanting 3 from sample 9 of 10 delivers 2 when nothing new was written.
        if (n < want && hnvtrack_step(1, t, c) != 0) break;
    }
    // The cursor moves past the last sample handed out when it can.
    if (n == want) (void)hnvtrack_step(1, t, c);
    *count = n;
    return 0;
}

void hnv_free_samples(hnvsample** array, uint32_t count, bool free_array) {
    if (!array) return;
    for (uint32_t i = 0; i < count; ++i) {
        delete array[i];
        // The slots are cleared so that an array the caller keeps holds no dangling pointers.
        array[i] = nullptr;
    }
    if (free_array) delete[] array;
}

void hnvidx_reset_cursors(hnvidx* idx) {
    if (!idx) return;
    for (hnvtrack* t = idx->first; t; t = t->next) drop_cursor(t);
}

uint32_t hnvtrack_sample_count(const hnvtrack* t) {
    return t && t->table.stco ? t->table.sample_count : 0;
}

bool hnvtrack_has_samples(const hnvtrack* t) {
    if (!t || !t->table.stco) return false;
    if (t->table.sample_count > 0 || t->table.oldest) return true;
    // A sound track read back counts runs, not samples: its chunk table tells.
    uint32_t chunks = 0;
    return get32(t->table.stco, 4, &chunks, nullptr) && chunks > 0;
}

uint32_t hnvtrack_duration(hnvtrack* t) {
    uint32_t v = 0;
    return t && t->tkhd && get32(t->tkhd, 20, &v, nullptr) ? v : 0;
}

// Returns 0 both when nothing changed and when new tables were taken over. Up to the swap the work
// is done on a separate atom tree and a probe track, so a failure there leaves the track as it
// was.
int hnvtrack_refresh(hnvtrack* t, uint32_t* err) {
    if (!t || !t->trak || t->trak->file_offset < 0) {
        hnv_set_error(err, HNV_E_TRACK_POINTER);
        return -1;
    }
    hnv_atom* old = t->trak;
    hnv_atom* moov = old->parent;
    if (old->flags & HNV_ATOM_WRITE) return 0;  // our own tables are current
    // Nothing new while the offset count where it stood is unchanged: the
    // usual answer to a reader polling at the end of a recording.
    uint8_t count[4];
    // The count lies 12 bytes into the atom, after its 8-byte header and 4 bytes of version and
    // flags. If it can't be read, the full path below decides.
    if (t->table.stco && t->table.stco->file_offset >= 0 &&
        hnv_pread_exact(old->file, count, 4, uint64_t(t->table.stco->file_offset) + 12) &&
        platform::endian::load_be32(count) == t->table.sample_count)
        return 0;
    // The writer keeps each 'trak' in place (its 'free' reserve absorbs any
    // growth), so the whole subtree is read again where it stands.
    uint64_t pos = uint64_t(old->file_offset);
    const int64_t fsize = hnv_file_size(old->file);
    if (fsize < 0 || uint64_t(fsize) < pos + 8) {
        hnv_set_error(err, HNV_E_ATOM_SIZE);
        return -1;
    }
    uint32_t e = 0;
    hnv_atom* fresh =
        hnv_atom_readfromfile(nullptr, old->file, &pos, std::min<uint64_t>(uint64_t(fsize) - pos, old->size),
                              old->flags & HNV_ATOM_ACCESS, &e);
    if (!fresh || fresh->type != old->type || !fresh->is_container()) {
        hnv_atom_destroy(fresh);
        hnv_set_error(err, e ? e : uint32_t(HNV_E_INDEX_FORMAT));
        return -1;
    }
    hnvtrack probe;
    probe.index = t->index;
    if (!bind_track_atoms(&probe, fresh, err)) {
        probe.trak = nullptr;
        hnv_atom_destroy(fresh);
        return -1;
    }
    // Entries are written before the counts that cover them, and 'stco'
    // after 'stsz' and 'stts': read those again after 'stco' so that they
    // hold at least every sample the count promises.
    uint32_t sizes = 0;
    if (hnv_atom_reload(probe.table.stsz, err) != 0 || hnv_atom_reload(probe.table.stts, err) != 0 ||
        !get32(probe.table.stsz, 8, &sizes, err)) {
        probe.trak = nullptr;
        hnv_atom_destroy(fresh);
        return -1;
    }
    // Takes the smallest of the three counts: 'stco' promising 12 samples while 'stsz' holds 11
    // gives 11. The count in the file then still differs from ours, so the next poll reads the
    // tables again.
    probe.table.sample_count = std::min({probe.table.sample_count, sizes, timed_samples(probe.table.stts)});
    // Swap the new atoms in.
    fresh->parent = moov;
    if (moov) std::replace(moov->children.begin(), moov->children.end(), old, fresh);
    old->parent = nullptr;
    hnv_atom_destroy(old);
    // The assignment below replaces the whole track. What has to outlive it is saved here and put
    // back after, so a new hnvtrack field that must survive a refresh needs the same treatment.
    hnvsample* cursor = t->table.cursor;
    hnvsample *oldest = t->table.oldest, *newest = t->table.newest;
    hnvtrack* keep_prev = t->prev;
    hnvtrack* keep_next = t->next;
    auto drefs = std::move(t->drefs);
    const auto flags = t->flags;
    const auto edges_ref = t->edges[0].ref;
    const uint32_t max_w = std::max(t->max_width, probe.max_width),
                   max_h = std::max(t->max_height, probe.max_height);
    const uint32_t capacity = t->capacity, rate_num = t->rate_num, rate_den = t->rate_den;
    const std::u16string name = t->name;
    *t = std::move(probe);
    t->table.cursor = cursor;
    t->table.oldest = oldest;
    t->table.newest = newest;
    t->prev = keep_prev;
    t->next = keep_next;
    t->drefs = std::move(drefs);
    t->flags = flags;
    for (auto& e : t->edges) e.ref = edges_ref;
    t->max_width = max_w;
    t->max_height = max_h;
    t->capacity = capacity;
    t->rate_num = rate_num;
    t->rate_den = rate_den;
    t->name = name;
    probe.trak = nullptr;
    // The cursor's run may have grown. On sample 10, the last of a run of 10, it would look for a
    // second run although the first now holds 15; locating it again updates the count.
    if (cursor && !locate_entry(t, cursor)) {
        hnv_set_error(err, HNV_E_SAMPLE_NOT_FOUND);
        return -1;
    }
    return 0;
}

int hnvidx_refresh(hnvidx* idx) {
    if (!idx) return 0;
    // A track that can't be refreshed doesn't keep the others from being tried. The refresh
    // preserves t->next, so the walk can go on from the same object.
    for (hnvtrack* t = idx->first; t; t = t->next) (void)hnvtrack_refresh(t);
    return 0;
}

int hnvtrack_config_mpeg4(hnvtrack* t, uint32_t width, uint32_t height, const uint8_t* config,
                          uint32_t length, uint32_t* err) {
    if (!t) {
        hnv_set_error(err, HNV_E_TRACK_POINTER);
        return -1;
    }
    // Descriptor lengths are single bytes: 123 + length must stay below 256
    // for the outer one (length + 23).
    if (length > 255 - 23 || (length && !config) || width > 0xFFFF || height > 0xFFFF) {
        hnv_set_error(err, HNV_E_SAMPLE_FORMAT);
        return -1;
    }
    auto& st = t->table;
    // A description with the same codec and size is used again instead of adding another.
    // Description numbers start at 1, hence i + 1.
    for (size_t i = 0; i < st.descriptions.size(); ++i) {
        const auto& d = st.descriptions[i];
        if (d.codec == hnv_fourcc("mp4v") && d.value2 == width && d.value3 == height)
            return st.current == i + 1 ? int(i + 1) : hnv_select_description(t, int(i + 1), err);
    }
    platform::endian::ByteWriter w = new_writer();
    put_video_description_head(w, hnv_fourcc("mp4v"), width, height, "MPEG4 Video Elementary");
    // The lengths nest: 12 bytes of atom head and 2 + (length + 23) for the outer descriptor make
    // 37 + length. A config of 30 bytes gives 67 here, then 53, 45 and 30 for the descriptors
    // inside.
    w.be32(37 + length);
    w.be32(hnv_fourcc("esds"));
    w.be32(0);
    w.u8(3);
    w.u8(uint8_t(length + 23));
    w.be16(2);
    w.u8(31);
    w.u8(4);
    w.u8(uint8_t(length + 15));
    w.u8(32);
    w.u8(17);
    put_zeros(w, 11);
    w.u8(5);
    w.u8(uint8_t(length));
    w.bytes(config, length);
    w.u8(6);
    w.u8(1);
    w.u8(2);
    w.patch_be32(0, uint32_t(w.size()));  // 123 + length
    const int index =
        hnv_append_description(t, w.buffer(), hnv_description{hnv_fourcc("mp4v"), width, height}, err);
    if (index < 0) return -1;
    t->max_width = std::max(t->max_width, width);
    t->max_height = std::max(t->max_height, height);
    return hnv_select_description(t, index, err);
}
