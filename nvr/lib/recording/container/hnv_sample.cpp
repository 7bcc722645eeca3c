// Samples, sample descriptions and sample tables: configuring descriptions,
// adding JPEG, text and raw samples, loading sample bytes and reading the
// descriptions of an opened track.
#include <fcntl.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#include "hnv_internal.h"
#include "hnv_io.h"
#include "platform/endian/endian.h"

using namespace hnv_detail;
using platform::endian::ByteWriter;
using platform::endian::load_be16;
using platform::endian::load_be32;
using platform::endian::store_be32;

namespace hnv_detail {

// Builds sample descriptions, stores samples and keeps a track's tables in step with them.
// Configuring appends a description entry and selects it; a new sample records the one selected at
// that moment, so the description has to be chosen first. Samples given as buffers are checked,
// written to the data file and only then entered into the tables, so a failed write leaves the
// tables alone. Each arrival also settles the duration of the sample before it. Reading goes back
// through the stored offset and size, and opening a track rebuilds descriptions and counts from
// its atoms.
void put_video_description_head(ByteWriter& w, uint32_t codec, uint32_t width, uint32_t height,
                                const char* compressor) {
    description_head(w, codec);
    w.be16(1);
    w.be16(0);
    w.be32(hnv_fourcc("appl"));
    w.be32(0);
    w.be32(512);
    // Width and height land at bytes 32 and 34 of the entry, where hnv_read_sample_table reads
    // them back.
    w.be16(uint16_t(width));
    w.be16(uint16_t(height));
    // Horizontal and vertical resolution as 16.16 fixed point: 0x0048 is 72 dots per inch.
    w.be32(0x00480000);
    w.be32(0x00480000);
    w.be32(0);
    w.be16(1);
    uint8_t cname[32] = {};
    // The name field is always 32 bytes: a length byte, at most 31 characters, and zeros for the
    // rest.
    const size_t n = std::min<size_t>(std::strlen(compressor), 31);
    cname[0] = uint8_t(n);
    std::memcpy(cname + 1, compressor, n);
    w.bytes(cname, 32);
    w.be16(24);
    w.be16(0xFFFF);
}

}  // namespace hnv_detail

namespace {

constexpr uint32_t kCharsetShiftJis = 11;

std::vector<uint8_t> video_description(uint32_t codec, uint32_t width, uint32_t height) {
    ByteWriter w = new_writer();
    const char* name = codec == hnv_fourcc("jpeg")   ? "JPEG"
                       : codec == hnv_fourcc("mjpa") ? "Motion-JPEG A"
                                                     : "Unknown codec";
    put_video_description_head(w, codec, width, height, name);
    // The 'fiel' box is 10 bytes long: 4 for its size, 4 for its type and the two single bytes
    // below.
    w.be32(10);
    w.be32(hnv_fourcc("fiel"));
    w.u8(1);
    w.u8(0);
    // The entry's size at byte 0 is known only after the boxes behind the head are written, so it
    // is filled in last.
    w.patch_be32(0, uint32_t(w.size()));
    return std::move(w.buffer());
}

// Lays out a text track's entry in one of three forms, chosen by codec. Only 'text' uses bottom
// and right; text_sample passes -1 for both, which is stored as 0xFFFF. The offsets matter,
// because hnv_read_sample_table finds the character set and the real codec by position.
std::vector<uint8_t> text_description(uint32_t codec, uint32_t charset, int32_t bottom, int32_t right) {
    ByteWriter w = new_writer();
    description_head(w, codec);
    if (codec == hnv_fourcc("text")) {
        w.be32(4);
        w.be32(1);
        w.be16(0xFFFF);
        w.be16(0xFFFF);
        w.be16(0xFFFF);
        w.be16(0);
        w.be16(0);
        w.be16(uint16_t(bottom));
        w.be16(uint16_t(right));
        put_zeros(w, 8);
        w.be16(1);
        w.be16(0);
        // The last of these nine zeros is byte 58 of the entry, the length of the text name. It is
        // 0 here, so the entry ends at 59 bytes.
        put_zeros(w, 9);
    } else if (codec == hnv_fourcc("tx3g")) {
        // The font name is also the record of the character set: when a track is opened, an entry
        // that ends in "MS UI Gothic" is taken as Shift-JIS. Changing the name here needs the same
        // change there.
        const char* font = charset == kCharsetShiftJis ? "MS UI Gothic" : "Verdana";
        w.be32(4);
        w.u8(1);
        w.u8(0);  // vertical justification: top
        w.be32(0xFFFFFFFFu);
        put_zeros(w, 8);
        w.be16(0);
        w.be16(38);
        // This font id has to equal the one in the 'ftab' box below, which lists a single font
        // with id 1.
        w.be16(1);
        w.u8(0);
        w.u8(0);
        w.be32(0x000000FF);
        const uint32_t n = uint32_t(std::strlen(font));
        // The 'ftab' box has 13 fixed bytes (size 4, type 4, count 2, id 2, name length 1) and
        // then the name: 20 bytes for "Verdana", 25 for "MS UI Gothic".
        w.be32(13 + n);
        w.be32(hnv_fourcc("ftab"));
        w.be16(1);
        w.be16(1);
        w.u8(uint8_t(n));
        w.bytes(font, n);
    } else {
        // Other text codecs, such as 'evnt', get a 12-byte 'hnvt' box that repeats the codec. It
        // follows the 16-byte common head, which puts the codec at byte 24 for the reader.
        w.be32(12);
        w.be32(hnv_fourcc("hnvt"));
        w.be32(codec);
    }
    w.patch_be32(0, uint32_t(w.size()));
    return std::move(w.buffer());
}

// The entry's values are fixed at one channel and 8000 samples per second; the codec is the only
// thing that varies.
std::vector<uint8_t> sound_description(uint32_t codec) {
    ByteWriter w = new_writer();
    description_head(w, codec);
    w.be16(1);
    w.be16(0);
    w.be32(0);
    w.be16(1);
    w.be16(16);
    w.be16(0xFFFF);
    w.be16(0);
    // The sample rate is 16.16 fixed point, so 8000 goes into the upper half.
    w.be32(8000u << 16);
    w.be32(1);
    w.be32(1);
    w.be32(1);
    w.be32(2);
    w.patch_be32(0, uint32_t(w.size()));
    return std::move(w.buffer());
}

bool is_text_codec(uint32_t c) {
    return c == hnv_fourcc("tx3g") || c == hnv_fourcc("evnt") || c == hnv_fourcc("text");
}

}  // namespace

// Appends a sample description to 'stsd' and the table, and points the
// sample-to-chunk table at it. Shared with the MPEG-4 configuration.
int hnv_append_description(hnvtrack* t, const std::vector<uint8_t>& desc, const hnv_description& d,
                           uint32_t* err) {
    auto& st = t->table;
    // The reader stops at the same limit, so an entry beyond it would be lost on the next open.
    if (st.descriptions.size() >= HNV_MAX_DESCRIPTIONS) {
        hnv_set_error(err, HNV_E_TRACK_CODEC);
        return -1;
    }
    // The entry goes in before the count is raised, so the count does not run ahead of the entries
    // when the append fails.
    uint32_t count = 0;
    if (!append(st.stsd, desc.data(), uint32_t(desc.size()), err) || !get32(st.stsd, 4, &count, err) ||
        !set32(st.stsd, 4, count + 1, err))
        return -1;
    st.descriptions.push_back(d);
    // The new size doubles as the entry's index, since descriptions are numbered from 1.
    return int(st.descriptions.size());
}

// Makes a description, by its index from 1, the one for the samples that follow, and returns that
// index or -1. Each sample is a chunk of its own, so the first chunk of an 'stsc' entry is simply
// the number of the next sample.
int hnv_select_description(hnvtrack* t, int index, uint32_t* err) {
    auto& st = t->table;
    st.current = uint32_t(index);
    // 'stsc': a change before the same sample replaces the last entry's index.
    uint32_t entries = 0, first = 0;
    if (!get32(st.stsc, 4, &entries, err)) return -1;
    // An 'stsc' entry is 12 bytes: first chunk, samples per chunk, description. With 5 samples
    // stored and a last entry of {6, 1, 2}, selecting 3 rewrites it to {6, 1, 3}; a second entry
    // for chunk 6 would break the rising order of first chunks.
    if (entries && hnv_atom_get32(st.stsc, HNV_FROM_USED, 12, &first, err) && first == st.sample_count + 1) {
        if (!hnv_atom_set32(st.stsc, HNV_FROM_USED, 4, uint32_t(index), err) ||
            hnv_atom_adddirty(st.stsc, HNV_FROM_USED, 4, 0, err) != 0)
            return -1;
    } else {
        // The last entry covers samples already stored, or there is none yet, so the change gets
        // an entry of its own starting at the next sample.
        uint8_t e[12];
        store_be32(e, st.sample_count + 1);
        store_be32(e + 4, 1);
        store_be32(e + 8, uint32_t(index));
        if (!append(st.stsc, e, 12, err) || !set32(st.stsc, 4, entries + 1, err)) return -1;
    }
    if (t->index) update_all_geometry(t->index);
    return index;
}

// Selects the description that fits the arguments, creating it only if the track has none, and
// returns its index from 1 or -1. What must match depends on the media type: codec and size for
// video, codec and the fixed 8000 rate for sound, codec and character set for the rest. Switching
// back and forth between two picture sizes therefore adds only 'stsc' entries.
int hnvtrack_config(hnvtrack* t, uint32_t codec, uint32_t charset, int32_t width, int32_t height,
                    uint32_t* err) {
    if (!t) {
        hnv_set_error(err, HNV_E_TRACK_POINTER);
        return -1;
    }
    auto& st = t->table;
    for (size_t i = 0; i < st.descriptions.size(); ++i) {
        const auto& d = st.descriptions[i];
        bool match = false;
        if (t->media_type == HNV_VIDE)
            match = d.codec == codec && d.value2 == uint32_t(width) && d.value3 == uint32_t(height);
        else if (t->media_type == HNV_SOUN)
            match = d.codec == codec && d.value2 == 8000;
        else
            match = d.codec == codec && d.value2 == charset;
        if (match) {
            // Already selected: returning here avoids another 'stsc' entry and the geometry
            // update.
            if (st.current == i + 1) return int(i + 1);
            return hnv_select_description(t, int(i + 1), err);
        }
    }
    std::vector<uint8_t> desc;
    hnv_description d{codec, 0, 0};
    if (codec == hnv_fourcc("mjpa") || codec == hnv_fourcc("jpeg")) {
        // The entry stores each side in 16 bits, so a larger one would be cut off; zero and
        // negative sizes are refused too.
        if (width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF) {
            hnv_set_error(err, HNV_E_SAMPLE_FORMAT);
            return -1;
        }
        desc = video_description(codec, uint32_t(width), uint32_t(height));
        d.value2 = uint32_t(width);
        d.value3 = uint32_t(height);
    } else if (is_text_codec(codec)) {
        // The entry takes bottom before right, hence height ahead of width.
        desc = text_description(codec, charset, height, width);
        d.value2 = charset;
    } else if (codec == hnv_fourcc("ulaw")) {
        desc = sound_description(codec);
        d.value2 = 8000;
    } else {
        hnv_set_error(err, HNV_E_TRACK_CODEC);
        return -1;
    }
    int index = hnv_append_description(t, desc, d, err);
    if (index < 0) return -1;
    if (codec == hnv_fourcc("mjpa") || codec == hnv_fourcc("jpeg")) {
        // The track keeps the largest width and the largest height seen, which may come from two
        // different descriptions.
        t->max_width = std::max(t->max_width, d.value2);
        t->max_height = std::max(t->max_height, d.value3);
    }
    return hnv_select_description(t, index, err);
}

namespace {

// Takes a sample out of its track's list and moves the oldest and newest ends past it. The tables
// and the sample count are left alone, so samples that are already recorded can be dropped from
// memory.
void unlink_sample(hnvsample* s) {
    hnvtrack* t = s->track;
    if (s->older) s->older->newer = s->newer;
    if (s->newer) s->newer->older = s->older;
    if (t && s->track) {
        if (t->table.oldest == s) t->table.oldest = s->newer;
        if (t->table.newest == s) t->table.newest = s->older;
    }
    s->older = s->newer = nullptr;
}

// Table updates for a new sample whose bytes are in place.
bool update_tables(hnvidx* idx, hnvtrack* t, hnvsample* s, uint32_t* err) {
    auto& st = t->table;
    hnvsample* p = s->older;
    uint8_t e[12];
    if (p) {
        const uint64_t d = s->media_start - p->media_start;
        // p's old provisional duration is taken out before the real one goes in, so the total does
        // not count it twice.
        t->media_duration = t->media_duration - p->duration + d;
        p->duration = d;
        uint32_t entries = 0;
        if (!get32(st.stts, 4, &entries, err)) return false;
        // 'stts' holds {count, duration} runs, and the last is always {1, 0} for the newest
        // sample. Samples at 0, 600, 1200 and 1900 give {1,0}, then {1,600}{1,0}, then
        // {2,600}{1,0}, then {2,600}{1,700}{1,0}. Comparing with the duration of p's predecessor
        // is enough to tell whether the run continues.
        if (p->older && p->older->duration == p->duration) {
            // p joins the run before the last entry; the last {1, 0} is s.
            if (!hnv_atom_add32(st.stts, HNV_FROM_USED, 16, 1, err) ||
                hnv_atom_adddirty(st.stts, HNV_FROM_USED, 16, 12, err) != 0)
                return false;
        } else {
            store_be32(e, 1);
            store_be32(e + 4, uint32_t(d));
            // p's own {1, 0} entry at the end becomes {1, d}, and a new {1, 0} for s is appended
            // behind it.
            if (!hnv_atom_set32(st.stts, HNV_FROM_USED, 4, uint32_t(d), err) ||
                hnv_atom_adddirty(st.stts, HNV_FROM_USED, 4, 0, err) != 0)
                return false;
            store_be32(e, 1);
            store_be32(e + 4, 0);
            if (!append(st.stts, e, 8, err) || !set32(st.stts, 4, entries + 1, err)) return false;
        }
        // That sample's duration has served its comparison; the next addition looks back no
        // further than p, so memory does not grow with the recording.
        if (p->older) hnv_sample_destroy(p->older);
    } else {
        uint32_t edits = 0;
        if (!get32(t->elst, 4, &edits, err) || edits == 0) return false;
        // A track that starts late needs a gap: the last edit is lengthened by the lead, and a new
        // edit for the media itself follows. An 'elst' entry is 12 bytes: duration, media time,
        // rate.
        if (s->time != 0) {
            uint32_t empty = 0;
            // Edit durations count in movie units. Sound media counts 8000 units where the movie
            // counts 6000, so a media start of 16000 becomes 12000; other tracks already use movie
            // units.
            const uint32_t lead =
                uint32_t(t->media_type == HNV_SOUN ? s->media_start * 6000 / 8000 : s->media_start);
            if (!get32(t->elst, 8 + 12 * (edits - 1), &empty, err) ||
                !set32(t->elst, 8 + 12 * (edits - 1), empty + lead, err))
                return false;
            store_be32(e, 0);
            store_be32(e + 4, 0);  // the media starts with this sample
            // A rate of 1.0 in 16.16 fixed point: normal speed.
            store_be32(e + 8, 0x00010000);
            if (!append(t->elst, e, 12, err) || !set32(t->elst, 4, edits + 1, err)) return false;
        } else if (!set32(t->elst, 8 + 12 * (edits - 1) + 4, 0, err)) {
            return false;
        }
        uint32_t entries = 0;
        // The first sample opens the run list with the {1, 0} entry that the next sample will turn
        // into a real duration.
        store_be32(e, 1);
        store_be32(e + 4, 0);
        if (!get32(st.stts, 4, &entries, err) || !append(st.stts, e, 8, err) ||
            !set32(st.stts, 4, entries + 1, err))
            return false;
    }
    uint32_t n = 0;
    // 'stsz' keeps its count at byte 8, behind a field for a common size; the other tables keep
    // theirs at byte 4.
    store_be32(e, s->size);
    if (!get32(st.stsz, 8, &n, err) || !append(st.stsz, e, 4, err) || !set32(st.stsz, 8, n + 1, err))
        return false;
    store_be32(e, uint32_t(s->data_offset));
    if (!get32(st.stco, 4, &n, err) || !append(st.stco, e, 4, err) || !set32(st.stco, 4, n + 1, err))
        return false;
    // Provisional durations: the newest sample counts as lasting 0.
    const uint64_t movie = t->media_type == HNV_SOUN ? s->media_start * 6000 / 8000 : s->media_start;
    uint32_t edits = 0;
    if (!set32(t->mdhd, 16, uint32_t(t->media_duration), err) || !get32(t->elst, 4, &edits, err))
        return false;
    // The last edit lasts whatever the earlier edits leave of the movie time. After a gap of 3000,
    // a sample at 3600 gives it 600.
    uint64_t earlier = 0;
    for (uint32_t k = 0; k + 1 < edits; ++k) {
        uint32_t d = 0;
        if (!get32(t->elst, 8 + 12 * k, &d, err)) return false;
        earlier += d;
    }
    // The comparison keeps the unsigned difference from wrapping when the earlier edits reach past
    // this sample.
    if (!set32(t->elst, 8 + 12 * (edits - 1), uint32_t(movie > earlier ? movie - earlier : 0), err) ||
        !set32(t->tkhd, 20, uint32_t(movie), err))
        return false;
    uint32_t mv = 0;
    if (!get32(idx->mvhd, 16, &mv, err)) return false;
    // The movie header is shared by all tracks, so its duration is only ever raised: a track that
    // lags behind must not shorten it.
    if (mv < movie && !set32(idx->mvhd, 16, uint32_t(movie), err, true)) return false;
    return true;
}

// A new sample of the track, checked and not yet written nor in the tables: its buffers (or
// its place, by reference) and time. Null with *err set when it may not be added.
hnvsample* new_sample(hnvidx* idx, hnvtrack* t, uint64_t time_ms, const hnv_buffer* buffers, bool by_ref,
                      uint64_t ref_offset, uint32_t ref_size, uint32_t* err) {
    if (!idx) {
        hnv_set_error(err, HNV_E_INDEX_POINTER);
        return nullptr;
    }
    if (!t) {
        hnv_set_error(err, HNV_E_TRACK_POINTER);
        return nullptr;
    }
    if (!(idx->access & HNV_ACCESS_WRITE)) {
        hnv_set_error(err, HNV_E_INDEX_PERMISSION);
        return nullptr;
    }
    auto& st = t->table;
    // Summed in 64 bits, so that a chain of large buffers cannot wrap around and pass the size
    // limit below.
    uint64_t size = 0;
    if (!by_ref) {
        if (!buffers) {
            hnv_set_error(err, HNV_E_SAMPLE_POINTER);
            return nullptr;
        }
        for (const hnv_buffer* b = buffers; b; b = b->next) {
            // A null pointer is refused even for a buffer of length 0.
            if (!b->bytes) {
                hnv_set_error(err, HNV_E_SAMPLE_POINTER);
                return nullptr;
            }
            size += b->length;
        }
        // A capacity of 0 means no limit.
        if (t->capacity && st.sample_count >= t->capacity) {
            hnv_set_error(err, HNV_E_TRACK_CAPACITY);
            return nullptr;
        }
        // Equal times are allowed and give the earlier sample a duration of 0. A smaller time
        // would make the unsigned difference in update_tables wrap.
        if (st.newest && time_ms < st.newest->time) {
            hnv_set_error(err, HNV_E_TRACK_ORDER);
            return nullptr;
        }
    } else {
        size = ref_size;
    }
    if (size > HNV_MAX_SAMPLE_SIZE) {
        hnv_set_error(err, HNV_E_SAMPLE_FORMAT);
        return nullptr;
    }
    auto* s = new hnvsample;
    // The number is only a forecast: sample_count rises in enter_sample, so a sample that is
    // dropped leaves its number to the next one.
    s->number = st.sample_count + 1;
    s->time = time_ms;
    s->media_start = time_ms * units_per_ms(t);
    s->tzoffset = idx->tzoffset;
    s->size = uint32_t(size);
    s->description = st.current;
    s->track = t;
    // Borrowed from the caller and needed only for the write; enter_sample clears the pointer,
    // because the chain often lives on a caller's stack.
    s->buffers = buffers;
    if (by_ref) s->data_offset = ref_offset;
    return s;
}

}  // namespace

// The track's data file if samples may be written to it, otherwise null with *err set. Callers ask
// before they write anything.
hnvdat* hnv_detail::writable_data(hnvtrack* t, uint32_t* err) {
    hnvdat* d = track_data(t);
    if (!d) {
        hnv_set_error(err, HNV_E_DAT_POINTER);
        return nullptr;
    }
    if (!dat_is_maintained(d)) {
        // A data file this library did not create gets no samples: its "nothing written"
        // offset 0 would point the sample at its header.
        hnv_set_error(err, HNV_E_DAT_DESCRIPTOR);
        return nullptr;
    }
    return d;
}

namespace {

// A sample whose bytes are written (at s->data_offset) into its track's tables; deleted when
// a table update fails.
hnvsample* enter_sample(hnvidx* idx, hnvtrack* t, hnvsample* s, uint32_t* err) {
    auto& st = t->table;
    // The bytes are in place, so the caller's buffers are let go before the sample outlives them.
    s->buffers = nullptr;
    // Linked before the table updates, since update_tables finds the predecessor through s->older.
    // unlink_sample undoes this on failure.
    s->older = st.newest;
    if (st.newest)
        st.newest->newer = s;
    else
        st.oldest = s;
    st.newest = s;
    // Stop at the first failed table update: later updates would describe a
    // sample the earlier tables do not hold.
    if (!update_tables(idx, t, s, err)) {
        unlink_sample(s);
        delete s;
        return nullptr;
    }
    // Counted only after every table took the sample: update_tables and hnv_select_description
    // rely on the count meaning finished samples.
    st.sample_count++;
    t->flags |= HNVTRACK_SAMPLES_ADDED;
    return s;
}

// The common path of all single additions: check, write, enter into the tables. A sample by
// reference skips the write, because its bytes already lie at ref_offset. Until enter_sample takes
// over, the sample belongs to this function and is deleted if the write fails.
hnvsample* add_sample(hnvidx* idx, hnvtrack* t, uint64_t time_ms, const hnv_buffer* buffers, bool by_ref,
                      uint64_t ref_offset, uint32_t ref_size, uint32_t* err) {
    hnvsample* s = new_sample(idx, t, time_ms, buffers, by_ref, ref_offset, ref_size, err);
    if (!s) return nullptr;
    if (!by_ref) {
        hnvdat* d = writable_data(t, err);
        const int64_t off = d ? hnvdat_add_sample(d, t, s, err) : -1;
        if (off < 0) {
            delete s;
            return nullptr;
        }
        s->data_offset = uint64_t(off);
    }
    return enter_sample(idx, t, s, err);
}

// Walks the marker segments of a JPEG from its start-of-image marker to the
// baseline frame header; returns its position or -1.
int64_t find_frame_header(const uint8_t* p, uint32_t n, uint32_t soi) {
    uint32_t i = soi + 2;
    // Four bytes are needed for the marker and its length; a segment that is cut off ends the walk
    // with -1.
    while (i + 4 <= n) {
        if (p[i] != 0xFF) return -1;
        uint8_t m = p[i + 1];
        // Markers may be preceded by any number of 0xFF fill bytes; stepping one byte keeps the
        // last of them as the marker's start.
        if (m == 0xFF) {
            ++i;
            continue;
        }
        if (m == 0xC0) return i;
        // Once the scan data or the end of the image is reached, no frame header can follow in the
        // segments.
        if (m == 0xDA || m == 0xD9) return -1;
        // The length counts its own two bytes but not the marker: a length of 16 moves on by 18.
        // Even a length of 0 moves on by 2, so the walk cannot stall.
        i += 2 + load_be16(p + i + 2);
    }
    return -1;
}

}  // namespace

hnvsample* hnv_add_sample_multibuf(hnvidx* idx, hnvtrack* t, uint64_t time_ms, const hnv_buffer* buffers,
                                   uint32_t* err) {
    return add_sample(idx, t, time_ms, buffers, false, 0, 0, err);
}

// Adds a sample whose bytes are already in the track's data file. Nothing is written, and offset
// and size are taken from the call as given.
hnvsample* hnv_add_sample_ref(const hnv_sample_ref_call* c) {
    if (!c) return nullptr;
    return add_sample(c->index, c->track, c->time_ms, nullptr, true, c->data_offset, c->size, c->err);
}

namespace {

// A JPEG picture as a video sample's buffers: from its start-of-image marker, with the AVI
// prefix in an AVI data file, padded to a multiple of 16.
struct JpegSample {
    // The three are chained by address, prefix to rest to pad, so the struct must stay where it
    // was filled until the write is over; a copy would still point into the original.
    hnv_buffer prefix, rest, pad;
};

// Checks the picture, configures the track's description for its size and lays out its
// buffers; false with *err set when the picture cannot be a sample.
bool jpeg_sample(hnvidx* idx, hnvtrack* t, const uint8_t* jpeg, uint32_t length, bool accept_without_frame_header,
                 JpegSample& out, uint32_t* err) {
    if (!idx) {
        hnv_set_error(err, HNV_E_INDEX_POINTER);
        return false;
    }
    if (!t) {
        hnv_set_error(err, HNV_E_TRACK_POINTER);
        return false;
    }
    if (!jpeg || length == 0) {
        hnv_set_error(err, HNV_E_SAMPLE_POINTER);
        return false;
    }
    int64_t soi = -1;
    // Bytes in front of the start-of-image marker are skipped and do not become part of the
    // sample.
    for (uint32_t i = 0; i + 1 < length; ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xD8) {
            soi = i;
            break;
        }
    if (soi < 0) {
        hnv_set_error(err, HNV_E_SAMPLE_FORMAT);
        return false;
    }
    int32_t w = 0, h = 0;
    int64_t sof = find_frame_header(jpeg, length, uint32_t(soi));
    // The height is at 5 and the width at 7 from the marker, two bytes each, so 9 bytes must be
    // there.
    if (sof >= 0 && uint64_t(sof) + 9 <= length) {
        h = load_be16(jpeg + sof + 5);
        w = load_be16(jpeg + sof + 7);
    } else if (accept_without_frame_header && t->table.current) {
        w = int32_t(t->table.descriptions[t->table.current - 1].value2);
        h = int32_t(t->table.descriptions[t->table.current - 1].value3);
    } else {
        hnv_set_error(err, HNV_E_SAMPLE_FORMAT);
        return false;
    }
    const hnv_description* cur = t->table.current ? &t->table.descriptions[t->table.current - 1] : nullptr;
    // Only the size is compared, so a current description of another codec stays in use as long as
    // the size is the same.
    if (!cur || cur->value2 != uint32_t(w) || cur->value3 != uint32_t(h)) {
        if (hnvtrack_config(t, hnv_fourcc("jpeg"), 0, w, h, err) < 0) return false;
    }
    hnvdat* d = track_data(t);
    // Static, because the buffers keep pointing at these arrays after the function returns. The
    // initialiser lists fewer than 20 bytes; the language fills the rest with zeros.
    static const uint8_t kAviPrefix[20] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'A', 'V', 'I', '1'};
    static const uint8_t kPlainPrefix[2] = {0xFF, 0xD8};
    static const uint8_t kPad[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                     0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const bool avi = d && !dat_is_self(d) && d->kind == HNVDAT_AVI;
    out.prefix.bytes = avi ? kAviPrefix : kPlainPrefix;
    out.prefix.length = avi ? 20 : 2;
    // The picture's own start marker is left out, since both prefixes begin with it.
    out.rest.bytes = jpeg + soi + 2;
    out.rest.length = uint32_t(length - soi - 2);
    const uint32_t total = out.prefix.length + out.rest.length;
    out.pad.bytes = kPad;
    // The outer remainder turns 16 into 0 for a total that already fits. A 1000-byte picture with
    // its marker in front makes 1000 bytes and gets 8 of padding; with the AVI prefix it makes
    // 1018 and gets 6.
    out.pad.length = (16 - total % 16) % 16;
    out.prefix.next = &out.rest;
    out.rest.next = out.pad.length ? &out.pad : nullptr;
    return true;
}

// A text as a text sample's buffers: its 16-bit length, then the text.
struct TextSample {
    // head points at this array, so the struct has to stay in place until the sample is written.
    uint8_t size[2];
    hnv_buffer head, body;
};

// Checks the text, configures the track's description for its character set and lays out
// its buffers; false with *err set when the text cannot be a sample.
bool text_sample(hnvidx* idx, hnvtrack* t, const char* text, uint32_t length, TextSample& out, uint32_t* err) {
    if (!idx) {
        hnv_set_error(err, HNV_E_INDEX_POINTER);
        return false;
    }
    if (!t) {
        hnv_set_error(err, HNV_E_TRACK_POINTER);
        return false;
    }
    // The length goes into 16 bits, so 65535 bytes is the longest text. An empty text is accepted
    // if its pointer is not null.
    if (!text || length > 0xFFFF) {
        hnv_set_error(err, HNV_E_SAMPLE_POINTER);
        return false;
    }
    uint32_t charset = 0;
    // One byte of 0x80 or above makes the whole text count as Shift-JIS and selects 'tx3g'; pure
    // ASCII uses 'text'.
    for (uint32_t i = 0; i < length; ++i)
        if (uint8_t(text[i]) >= 0x80) charset = kCharsetShiftJis;
    const uint32_t codec = charset ? hnv_fourcc("tx3g") : hnv_fourcc("text");
    const hnv_description* cur = t->table.current ? &t->table.descriptions[t->table.current - 1] : nullptr;
    // A current text description with the same character set is kept, whichever text codec it has,
    // so the codec chosen above matters only when a new one is configured.
    if (!cur || cur->value2 != charset || !is_text_codec(cur->codec)) {
        if (hnvtrack_config(t, codec, charset, -1, -1, err) < 0) return false;
    }
    // The length is big-endian, as the sample format stores it, and does not count its own two
    // bytes.
    platform::endian::store_be16(out.size, uint16_t(length));
    out.head.bytes = out.size;
    out.head.length = 2;
    out.head.next = &out.body;
    out.body.bytes = reinterpret_cast<const uint8_t*>(text);
    out.body.length = length;
    return true;
}

}  // namespace

hnvsample* hnv_add_sample_jpeg(hnvidx* idx, hnvtrack* t, uint64_t time_ms, const uint8_t* jpeg,
                               uint32_t length, uint32_t* err, bool accept_without_frame_header) {
    // Holds the buffers on the stack; they are needed only until the call below has written them.
    JpegSample j;
    if (!jpeg_sample(idx, t, jpeg, length, accept_without_frame_header, j, err)) return nullptr;
    return hnv_add_sample_multibuf(idx, t, time_ms, &j.prefix, err);
}

hnvsample* hnv_add_sample_text(hnvidx* idx, hnvtrack* t, uint64_t time_ms, const char* text, uint32_t length,
                               uint32_t* err) {
    TextSample x;
    if (!text_sample(idx, t, text, length, x, err)) return nullptr;
    return hnv_add_sample_multibuf(idx, t, time_ms, &x.head, err);
}

// Adds a picture and its caption at one time, in a single write where both tracks share an AVI
// data file. The picture leads: its failure returns null, while a failed caption is reported only
// through caption_err and leaves the picture stored.
hnvsample* hnv_add_sample_jpeg_text(hnv_jpeg_text_call* c) {
    if (!c) return nullptr;
    c->caption = nullptr;
    c->caption_err = 0;
    JpegSample j;
    TextSample x;
    if (!jpeg_sample(c->index, c->video, c->jpeg, c->jpeg_length, c->accept_without_frame_header, j, c->err))
        return nullptr;
    // Both descriptions are configured before either sample is created, since new_sample copies
    // the current one. A bad caption does not stop the picture.
    const bool caption_ok = text_sample(c->index, c->text, c->caption_text, c->caption_length, x, &c->caption_err);
    hnvdat* d = writable_data(c->video, c->err);
    if (!d) return nullptr;
    // caption_ok is tested first: a null text track has already made it false, so track_data is
    // not asked about it.
    if (!caption_ok || track_data(c->text) != d || d->kind != HNVDAT_AVI) {
        // A write each, as the samples were added one after the other.
        hnvsample* picture = hnv_add_sample_multibuf(c->index, c->video, c->time_ms, &j.prefix, c->err);
        if (picture && caption_ok)
            c->caption = hnv_add_sample_multibuf(c->index, c->text, c->time_ms, &x.head, &c->caption_err);
        return picture;
    }
    // Both samples' chunks in one write, then each into its track's tables.
    hnvsample* picture = new_sample(c->index, c->video, c->time_ms, &j.prefix, false, 0, 0, c->err);
    if (!picture) return nullptr;
    // A null result here, for instance when the caption is out of order, only shortens the list
    // for the write to the picture alone.
    hnvsample* caption = new_sample(c->index, c->text, c->time_ms, &x.head, false, 0, 0, &c->caption_err);
    hnvtrack* tracks[2] = {c->video, c->text};
    hnvsample* samples[2] = {picture, caption};
    int64_t offsets[2] = {-1, -1};
    uint32_t write_err = 0;
    const int written = hnvdat_add_samples(d, tracks, samples, caption ? 2 : 1, offsets, &write_err);
    // The result counts samples from the front of the list, so below 1 means that not even the
    // picture was written.
    if (written < 1) {
        hnv_set_error(c->err, write_err);
        delete picture;
        delete caption;
        return nullptr;
    }
    picture->data_offset = uint64_t(offsets[0]);
    picture = enter_sample(c->index, c->video, picture, c->err);
    // A caption enters its tables only together with its picture.
    if (caption && written == 2 && picture) {
        caption->data_offset = uint64_t(offsets[1]);
        c->caption = enter_sample(c->index, c->text, caption, &c->caption_err);
    } else if (caption) {
        // Not written whole, or its picture is not in the tables: the next sample's chunks
        // take its place.
        if (written < 2) c->caption_err = write_err;
        delete caption;
    }
    return picture;
}

int hnv_sample_read(const hnvsample* s, uint8_t* out, uint32_t* err) {
    // A null output is accepted only for an empty sample, where no byte is copied.
    if (!s || !s->track || (!out && s->size)) {
        hnv_set_error(err, HNV_E_SAMPLE_POINTER);
        return -1;
    }
    if (s->size > HNV_MAX_SAMPLE_SIZE) {
        hnv_set_error(err, HNV_E_SAMPLE_FORMAT);
        return -1;
    }
    hnvdat* d = track_data(s->track);
    if (!d) {
        hnv_set_error(err, HNV_E_DAT_POINTER);
        return -1;
    }
    // Sizes and offsets come from files: bytes that do not lie inside the
    // data file are not found. A short read says so without a stat of the
    // file for every sample (this is the playback read path).
    if (s->data_offset > uint64_t(INT64_MAX) - s->size) {
        hnv_set_error(err, HNV_E_SAMPLE_NOT_FOUND);
        return -1;
    }
    const int64_t got = hnv_pread_full(dat_fd(d), out, s->size, s->data_offset);
    if (got < 0) {
        hnv_set_error(err, sys_error());
        return -1;
    }
    // Fewer bytes than recorded means that the sample reaches past the end of the data file.
    if (uint64_t(got) != s->size) {
        hnv_set_error(err, HNV_E_SAMPLE_NOT_FOUND);
        return -1;
    }
    return 0;
}

// Reads a stretch of the data file into several pieces with one system call and returns the bytes
// read. The result may be short, and 0 means the end of the file; unlike hnv_sample_read it does
// not continue, so callers must check the count.
int64_t hnv_track_read_span(const hnvtrack* t, uint64_t offset, const struct iovec* pieces, int count,
                            uint32_t* err) {
    hnvdat* d = track_data(const_cast<hnvtrack*>(t));
    if (!d) {
        hnv_set_error(err, HNV_E_DAT_POINTER);
        return -1;
    }
    // preadv itself refuses more than IOV_MAX pieces, and the offset must fit a signed file
    // position.
    if (!pieces || count <= 0 || count > IOV_MAX || offset > uint64_t(INT64_MAX)) {
        hnv_set_error(err, HNV_E_SAMPLE_POINTER);
        return -1;
    }
    for (;;) {
        const ssize_t got = ::preadv(dat_fd(d), pieces, count, off_t(offset));
        if (got >= 0) return int64_t(got);
        if (errno != EINTR) {
            hnv_set_error(err, sys_error());
            return -1;
        }
    }
}

bool hnv_track_advise_reading(const hnvtrack* t, bool forward) {
    hnvdat* d = track_data(const_cast<hnvtrack*>(t));
    if (!d || dat_fd(d) < 0) return false;
    // Offset 0 with length 0 covers the whole file. posix_fadvise returns its error number rather
    // than setting errno, so success is a plain 0.
    return ::posix_fadvise(dat_fd(d), 0, 0, forward ? POSIX_FADV_SEQUENTIAL : POSIX_FADV_NORMAL) == 0;
}

int hnv_sample_load(hnvsample* s, uint32_t* err) {
    if (!s || !s->track) {
        hnv_set_error(err, HNV_E_SAMPLE_POINTER);
        return -1;
    }
    // Bytes that are already loaded are kept; hnv_sample_purge has to come first to force a fresh
    // read.
    if (!s->data.empty()) return 0;
    if (s->size > HNV_MAX_SAMPLE_SIZE) {
        hnv_set_error(err, HNV_E_SAMPLE_FORMAT);
        return -1;
    }
    // One extra zero byte keeps the vector non-empty even for a sample of size 0, so it too counts
    // as loaded. The vector is therefore one byte longer than s->size.
    std::vector<uint8_t> buf(size_t(s->size) + 1, 0);
    // Read into a local buffer, so a failed read leaves the sample unloaded instead of half
    // filled.
    if (hnv_sample_read(s, buf.data(), err) != 0) return -1;
    s->data = std::move(buf);
    return 0;
}

int hnv_sample_purge(hnvsample* s, uint32_t* err) {
    if (!s) {
        hnv_set_error(err, HNV_E_SAMPLE_POINTER);
        return -1;
    }
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
    std::vector<uint8_t>().swap(s->data);
    return 0;
}

// Frees a sample after taking it out of its track's list, so its neighbours do not keep pointers
// to it. Null is ignored.
void hnv_sample_destroy(hnvsample* s) {
    if (!s) return;
    unlink_sample(s);
    delete s;
}

// Rebuilds a track's state from its atoms after an open: finds the tables, reads the descriptions,
// settles how many samples can be used and sets each table's used length so that appends continue
// behind the last entry.
bool hnv_read_sample_table(hnvtrack* t, uint32_t* err) {
    auto& st = t->table;
    hnv_atom* stbl = st.stbl;
    // Gives a child atom only if it holds data itself; a container under the same name counts as
    // missing.
    auto leaf = [&](const char(&type)[5]) {
        hnv_atom* a = hnv_atom_child(stbl, hnv_fourcc(type));
        return a && !a->is_container() ? a : nullptr;
    };
    st.stsd = leaf("stsd");
    st.stts = leaf("stts");
    st.stss = leaf("stss");
    st.stsc = leaf("stsc");
    st.stsz = leaf("stsz");
    st.stco = leaf("stco");
    st.hnvs = leaf("hnvs");
    // Descriptions are required, and with them either the full set of four tables or 'hnvs'.
    // 'stss' may be absent.
    if (!st.stsd || !((st.stts && st.stsc && st.stsz && st.stco) || st.hnvs)) {
        hnv_set_error(err, HNV_E_INDEX_FORMAT);
        return false;
    }
    uint32_t count = 0;
    if (!get32(st.stsd, 4, &count, err)) return false;
    const uint32_t body = st.stsd->body_length();
    // Entries start behind 4 bytes of version and flags and the 4-byte count.
    uint32_t at = 8;
    for (uint32_t i = 0; i < count && i < HNV_MAX_DESCRIPTIONS && at + 16 <= body; ++i) {
        uint32_t size = 0, format = 0;
        if (!get32(st.stsd, at, &size, err) || !get32(st.stsd, at + 4, &format, err)) return false;
        // A size below the common head could stall the loop, and one past the body would read
        // beyond it. Such an entry ends the list, and those before it are kept.
        if (size < 16 || size > body - at) break;
        std::vector<uint8_t> e(size);
        if (!hnv_atom_read_bytes(st.stsd, at, e.data(), size, err)) return false;
        hnv_description d{format, 0, 0};
        if (t->media_type == HNV_VIDE) {
            // 36 bytes reach just past the height; a shorter entry keeps a size of 0 x 0.
            if (size >= 36) {
                d.value2 = load_be16(&e[32]);
                d.value3 = load_be16(&e[34]);
            }
            t->max_width = std::max(t->max_width, d.value2);
            t->max_height = std::max(t->max_height, d.value3);
        } else if (t->media_type == HNV_SOUN) {
            // The rate is not read from the entry, since hnvtrack_config knows sound only at 8000.
            d.value2 = 8000;
        } else {
            // The writer puts the 'hnvt' box of other text codecs right after
            // the common header (offset 16); a 'text' entry may carry one after
            // its text name.
            if (size >= 28 && load_be32(&e[20]) == hnv_fourcc("hnvt") && load_be32(&e[16]) >= 12) {
                // The codec inside the box replaces the format read from the entry's head.
                d.codec = load_be32(&e[24]);
            } else if (size >= 59) {
                // Byte 58 is the length of the text name, so the box starts at 59 + l. With an
                // empty name its type is at 63 and its codec at 67, and the size test keeps those
                // reads inside the entry.
                const uint32_t l = e[58];
                if (size >= l + 59 + 12 && load_be32(&e[l + 59]) >= 12 &&
                    load_be32(&e[l + 63]) == hnv_fourcc("hnvt"))
                    d.codec = load_be32(&e[l + 67]);
            }
            // Longer than the 46 bytes before the font box and its 13 fixed bytes, so the 12 bytes
            // compared lie within the entry.
            if (format == hnv_fourcc("tx3g") && size > 46 + 13 &&
                std::memcmp(&e[size - 12], "MS UI Gothic", 12) == 0)
                d.value2 = kCharsetShiftJis;
        }
        st.descriptions.push_back(d);
        at += size;
    }
    if (st.stco) {
        if (!get32(st.stco, 4, &st.sample_count, err)) return false;
        // Tables may be appended to after an open: the used lengths follow
        // the entry counts, bounded by the bodies.
        uint32_t n = 0;
        const uint64_t cap_co = (st.stco->body_length() - 8) / 4;
        st.sample_count = uint32_t(std::min<uint64_t>(st.sample_count, cap_co));
        st.stco->used = 8 + 4 * st.sample_count;
        if (get32(st.stsz, 8, &n, nullptr)) {
            // A flush cut short may have counted sizes or offsets of samples
            // the other table does not hold yet: read only what both hold.
            const uint64_t cap_sz = (st.stsz->body_length() - 12) / 4;
            // With 10 offsets, 9 sizes and times for 8 samples, the count drops to 9 here and to 8
            // below.
            st.sample_count = uint32_t(std::min<uint64_t>({st.sample_count, n, cap_sz}));
            st.stsz->used = uint32_t(std::min<uint64_t>(12 + 4 * uint64_t(n), st.stsz->body_length()));
        }
        if (get32(st.stts, 4, &n, nullptr))
            st.stts->used = uint32_t(std::min<uint64_t>(8 + 8 * uint64_t(n), st.stts->body_length()));
        // Nor a sample without a time: a cursor could reach it but never
        // step past it.
        st.sample_count = std::min(st.sample_count, timed_samples(st.stts));
        if (get32(st.stsc, 4, &n, nullptr))
            st.stsc->used = uint32_t(std::min<uint64_t>(8 + 12 * uint64_t(n), st.stsc->body_length()));
    }
    uint32_t n = 0;
    if (get32(st.stsd, 4, &n, nullptr)) {
        (void)n;
        // at stands behind the last entry accepted above, so the next description is written right
        // after it.
        st.stsd->used = std::min(at, st.stsd->body_length());
    }
    // The last description becomes the current one; with none, current stays as it was.
    if (!st.descriptions.empty()) st.current = uint32_t(st.descriptions.size());
    return true;
}
