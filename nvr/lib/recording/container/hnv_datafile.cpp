// Data files: the AVI files the recording writes (with a per-sample 'HNVD'
// chunk and an 'idx1' built at close from a temporary file), raw 'mdat' data
// files, self data after an index's 'moov', and the AVI chunk tree.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "hnv_internal.h"
#include "hnv_io.h"
#include "platform/endian/endian.h"
#include "platform/text/utf.h"

using namespace hnv_detail;
using platform::endian::ByteWriter;
using platform::endian::load_be32;
using platform::endian::load_le32;
using platform::endian::store_le16;
using platform::endian::store_le32;

namespace {

// The low two bits match the access flags that hnvdat_open stores as the mode. hnvdat_create and
// hnvdat_self set kModeMaintained, which the functions that add tracks and samples ask for.
// kModeMdatHeader records that the 'mdat' header has been written.
constexpr uint32_t kModeRead = 1, kModeWrite = 2, kModeCreated = 0x4, kModeMaintained = 0x8,
                   kModeMdatHeader = 0x10000;
// At 16 bytes an entry this is 16 KiB held in memory before it is moved to the temporary file.
constexpr uint32_t kEntriesPerBuffer = 1024;
// Must equal what write_avi_header writes: 12 for 'RIFF', 76 for 'hdrl', 1948 for 'JUNK' and 12
// for the start of 'movi' make 2048.
constexpr uint32_t kHeaderSize = 2048;
// A list nested deeper than this is treated as a plain chunk and skipped whole.
constexpr uint32_t kMaxAviDepth = 16;

// Four characters as the little-endian value AVI stores (written as bytes).
void put_tag(ByteWriter& w, const char (&t)[5]) {
    w.bytes(t, 4);
}

bool write_le32_at(hnvdat* d, uint64_t off, uint32_t v, uint32_t* err) {
    uint8_t b[4];
    store_le32(b, v);
    // Set before the write, because a write that fails may still have changed part of the file.
    d->unsynced = true;
    if (hnv_pwrite_full(d->fd, b, 4, off)) return true;
    hnv_set_error(err, sys_error());
    return false;
}

bool write_at(hnvdat* d, uint64_t off, const void* p, size_t n, uint32_t* err) {
    d->unsynced = true;
    if (hnv_pwrite_full(d->fd, p, n, off)) return true;
    hnv_set_error(err, sys_error());
    return false;
}

// Chunk id of the n-th stream: two decimal digits and a media suffix.
uint32_t chunk_id(size_t n, uint32_t media) {
    const char* suffix = media == HNV_VIDE ? "dc" : media == HNV_SOUN ? "wb" : "db";
    uint8_t b[4] = {uint8_t('0' + (n / 10) % 10), uint8_t('0' + n % 10), uint8_t(suffix[0]),
                    uint8_t(suffix[1])};
    // The id is kept with its first character in the top byte, so it is stored big-endian to read
    // correctly in the file. Video stream 12 gives "12dc".
    return load_be32(b);
}

// Writes a header that is already well formed for an empty recording. The sizes in it describe the
// file as it stands now; finish_avi replaces the RIFF and 'movi' sizes at close.
bool write_avi_header(hnvdat* d, uint32_t* err) {
    ByteWriter w = new_writer();
    put_tag(w, "RIFF");
    w.le32(2040);
    put_tag(w, "AVI ");
    put_tag(w, "LIST");
    // 68 is the list type (4) plus the 'avih' chunk (8 + 56). hnvdat_track_ref raises it as stream
    // lists are added.
    w.le32(68);
    put_tag(w, "hdrl");
    put_tag(w, "avih");
    w.le32(56);
    w.le32(0);
    w.le32(10000000);
    w.le32(0);
    w.le32(0x00010010);
    w.le32(0);
    w.le32(0);
    w.le32(0);  // streams: kept up to date as streams are added
    w.le32(0);
    w.le32(0);
    w.le32(0);
    put_zeros(w, 16);
    put_tag(w, "JUNK");
    // Room for the stream lists. hnvdat_track_ref takes them from the front of this chunk, so that
    // 'movi' and the samples behind it don't have to move.
    w.le32(1940);
    put_zeros(w, 1940);
    put_tag(w, "LIST");
    w.le32(4);
    put_tag(w, "movi");
    d->riff_size = 2040;
    d->bytes = d->end = kHeaderSize;
    return write_at(d, 0, w.buffer().data(), w.size(), err);
}

hnvdat* new_dat(const char* path) {
    auto* d = new hnvdat;
    if (path) d->path = path;
    return d;
}

void free_dat(hnvdat* d) {
    if (!d) return;
    // Closing the descriptor also frees the temporary file, whose name hnvdat_create has already
    // removed.
    if (d->tmp_fd >= 0) ::close(d->tmp_fd);
    if (d->fd >= 0) ::close(d->fd);
    delete d;
}

bool flush_index_buffer(hnvdat* d, uint32_t* err) {
    const size_t n = size_t(d->entries_in_buffer) * 16;
    if (!hnv_pwrite_full(d->tmp_fd, d->index_buffer.data(), n, uint64_t(d->entries_moved) * 16)) {
        hnv_set_error(err, sys_error());
        return false;
    }
    // The counters change after the write has succeeded. A failed flush keeps the entries in the
    // buffer, and a later one writes them to the same place.
    d->entries_moved += d->entries_in_buffer;
    d->bytes += n;
    d->entries_in_buffer = 0;
    return true;
}

bool add_index_entry(hnvdat* d, uint32_t id, uint32_t flags, uint64_t pos, uint32_t size, uint32_t* err) {
    // A full buffer is flushed when the next entry arrives, not when it fills up. The newest entry
    // is therefore still in memory, which lets avi_sample_written take it back.
    if (d->entries_in_buffer == kEntriesPerBuffer && !flush_index_buffer(d, err)) return false;
    uint8_t* e = d->index_buffer.data() + size_t(d->entries_in_buffer) * 16;
    platform::endian::store_be32(e, id);  // the four id bytes as they read
    store_le32(e + 4, flags);
    store_le32(e + 8, uint32_t(pos));
    store_le32(e + 12, size);
    d->entries_in_buffer++;
    d->entries_total++;
    return true;
}

hnvdat_stream* stream_of(hnvdat* d, hnvtrack* t) {
    for (auto& s : d->streams)
        if (s->track == t) return s.get();
    return nullptr;
}

// The pieces of one sample's chunks, gathered for one vectored write: room for
// the usual few in place, more on the heap.
class Pieces {
  public:
    // Stores the pointer, not the bytes, so the memory must stay valid and unchanged until write()
    // has run.
    void add(const void* p, size_t n) {
        if (n == 0) return;
        const iovec v{const_cast<void*>(p), n};
        if (count_ < kInPlace) {
            in_place_[count_] = v;
        } else {
            // The vectored write needs one contiguous array, so the 17th piece copies the first 16
            // to the heap, and from then on the heap copy is the one in use.
            if (count_ == kInPlace) more_.assign(in_place_, in_place_ + kInPlace);
            more_.push_back(v);
        }
        ++count_;
        bytes_ += n;
    }
    // The bytes of a caller's buffer list after its first `skip` bytes.
    void add_buffers(const hnv_buffer* b, size_t skip = 0) {
        for (; b; b = b->next) {
            // The skip may span buffers: skipping 2 with buffers of 1 and 5 bytes drops the first
            // and starts the second at its byte 1, which leaves 4 bytes.
            const size_t k = std::min<size_t>(skip, b->length);
            add(b->bytes + k, b->length - k);
            skip -= k;
        }
    }
    uint64_t bytes() const { return bytes_; }
    // Writes them all from `at`; a failure leaves a prefix of them written (`written` bytes).
    bool write(hnvdat* d, uint64_t at, uint32_t* err, uint64_t* written = nullptr) {
        d->unsynced = true;
        if (hnv_pwritev_full(d->fd, count_ > kInPlace ? more_.data() : in_place_, count_, at, written)) return true;
        hnv_set_error(err, sys_error());
        return false;
    }

  private:
    static constexpr size_t kInPlace = 16;
    iovec in_place_[kInPlace];
    std::vector<iovec> more_;
    size_t count_ = 0;
    uint64_t bytes_ = 0;
};

// One sample's chunks in an AVI data file: the time record ('HNVD': time and zone) and the
// data chunk, laid out for a write at `pos` (the file's end once the samples before it in
// the same write are in).
struct AviChunks {
    hnvdat_stream* stream = nullptr;
    uint64_t pos = 0;
    uint64_t copy_len = 0;  // the plain text's copy before the sample
    uint64_t data_len = 0;
    // Holds the 32-byte time record and the 8-byte header of the data chunk. Pieces points into
    // it, so the AviChunks object has to outlive the write.
    uint8_t head[40];
};

// Lays out the sample's chunks into `p`; `earlier` samples go before it in the same write.
// False with *err set when it may not be written.
bool avi_chunks(hnvdat* d, hnvtrack* t, hnvsample* s, uint64_t pos, uint32_t earlier, AviChunks& c, Pieces& p,
                uint32_t* err) {
    // A track has a stream here once hnvdat_track_ref has registered it with this file.
    c.stream = stream_of(d, t);
    if (!c.stream) {
        hnv_set_error(err, HNV_E_DAT_DESCRIPTOR);
        return false;
    }
    const auto& tab = t->table;
    const bool plain_text = t->media_type == HNV_TEXT && tab.current &&
                            tab.descriptions[tab.current - 1].codec == hnv_fourcc("text");
    // Plain text goes once more before the sample, without its 16-bit length
    // and with a terminating zero, so that AVI players see readable text; the
    // index points past it.
    c.copy_len = plain_text ? s->size - std::min<uint32_t>(2, s->size) + 1 : 0;
    // The size comes from s->size but the bytes come from s->buffers, so the two must agree or the
    // next chunk won't start where this one's header says. A text of 2 + 10 bytes has a copy of
    // 11, which makes 23.
    c.data_len = uint64_t(s->size) + c.copy_len;
    c.pos = pos;
    // 32-bit chunk offsets, index entries and RIFF size: refuse what would
    // not fit instead of writing a file no reader can follow.
    const uint64_t index_bytes = uint64_t(d->entries_total + 2 * (earlier + 1)) * 16 + 8 + 8;
    // A sample adds two index entries of 16 bytes. With 100 entries present and one sample ahead
    // in the same write, (100 + 4) * 16 + 16 = 1680 bytes are kept free for the index.
    if (c.data_len > 0xFFFFFFF0u || pos + 40 + c.data_len + index_bytes > 0xFFFFFFF0u) {
        hnv_set_error(err, HNV_E_DAT_FULL);
        return false;
    }
    uint8_t* h = c.head;
    std::memcpy(h, "HNVD", 4);
    // 24 covers the two records of 12 bytes that follow, each with its own tag and length.
    store_le32(h + 4, 24);
    std::memcpy(h + 8, "time", 4);
    store_le32(h + 12, 4);
    store_le32(h + 16, uint32_t(s->time));
    std::memcpy(h + 20, "tzon", 4);
    store_le32(h + 24, 4);
    store_le32(h + 28, uint32_t(s->tzoffset));
    platform::endian::store_be32(h + 32, c.stream->chunk_id);
    store_le32(h + 36, uint32_t(c.data_len));
    // Static, because the piece that points at it is written after this function has returned.
    static const uint8_t kZero = 0;
    p.add(h, sizeof c.head);
    if (plain_text) {
        // The first pass leaves out the two length bytes and gets the zero; the second pass below
        // writes the sample as it is.
        p.add_buffers(s->buffers, 2);
        p.add(&kZero, 1);
    }
    p.add_buffers(s->buffers);
    return true;
}

// A sample whose chunks are written whole at the file's end: its index entries, and the file
// grown past it. The sample's data offset, or -1.
int64_t avi_sample_written(hnvdat* d, hnvsample* s, const AviChunks& c, uint32_t* err) {
    hnvdat_stream* st = c.stream;
    // Two entries belong to a sample, the time record first and the data chunk 32 bytes after it.
    // Both positions count from the start of the file.
    if (!add_index_entry(d, hnv_fourcc("HNVD"), st->index_flags, c.pos, 24, err)) return -1;
    if (!add_index_entry(d, st->chunk_id, st->index_flags, c.pos + 32, uint32_t(c.data_len), err)) {
        // Takes back the time record's entry, so the index doesn't name a sample that was not
        // accepted. d->end hasn't moved yet, so the next sample goes over these bytes.
        d->entries_in_buffer--;
        d->entries_total--;
        return -1;
    }
    // The zero-based number of the data chunk's entry, not that of the time record before it.
    s->index_entry = int64_t(d->entries_total - 1);
    d->end += 40 + c.data_len;
    d->bytes += 40 + c.data_len;
    d->movi_size += uint32_t(40 + c.data_len);
    d->riff_size += uint32_t(40 + c.data_len);
    st->samples++;
    d->max_stream_length = std::max(d->max_stream_length, st->samples);
    // Points at the sample itself, past both headers and past the readable copy of a plain text.
    return int64_t(c.pos + 40 + c.copy_len);
}

// Samples of an AVI data file, their chunks written with one call. Only a sample whose bytes
// are all written gets its index entries; the number of samples that did, in order.
int add_avi_samples(hnvdat* d, hnvtrack* const* tracks, hnvsample* const* samples, int n, int64_t* offsets,
                    uint32_t* err) {
    // Declared outside the loop because the gathered pieces point into the heads until the write
    // is done.
    AviChunks c[2];
    if (n < 1 || n > 2) {
        hnv_set_error(err, HNV_E_SAMPLE_POINTER);
        return 0;
    }
    Pieces p;
    uint64_t pos = d->end;
    for (int i = 0; i < n; ++i) {
        if (!avi_chunks(d, tracks[i], samples[i], pos, uint32_t(i), c[i], p, err)) {
            if (i == 0) return 0;
            // With the first sample laid out, a refusal of the second still lets the first be
            // written. The result is then 1, and *err holds the reason for the second.
            n = i;  // the samples before it still go
            break;
        }
        pos += 40 + c[i].data_len;
    }
    uint64_t written = 0;
    const bool whole = p.write(d, d->end, err, &written);
    int done = 0;
    for (; done < n; ++done) {
        // After a short write a sample counts if its last byte made it. With data of 1000 and 500
        // bytes the samples need 1040 and 1580 bytes; 1300 written bytes accept the first and stop
        // at the second.
        if (!whole && written < c[done].pos + 40 + c[done].data_len - c[0].pos) break;
        offsets[done] = avi_sample_written(d, samples[done], c[done], err);
        // A later sample must not be entered once one has failed, since its position assumes that
        // the one before it is in the file.
        if (offsets[done] < 0) break;
    }
    return done;
}

int64_t add_avi_sample(hnvdat* d, hnvtrack* t, hnvsample* s, uint32_t* err) {
    int64_t offset = -1;
    return add_avi_samples(d, &t, &s, 1, &offset, err) == 1 ? offset : -1;
}

int64_t add_raw_sample(hnvdat* d, hnvtrack* t, hnvsample* s, uint32_t* err) {
    if (d->self && !(d->mode & kModeMdatHeader) && t->index) {
        // Self data starts after 'moov' as it stands once all tracks exist.
        const int64_t size = hnv_file_size(d->fd);
        // Takes the largest of the three, so the data begins behind 'moov' even where the file is
        // still shorter than the atom will be.
        d->end = std::max<uint64_t>({d->end, t->index->moov->size, size > 0 ? uint64_t(size) : 0});
        t->index->self_data_start = d->end;
    }
    if (!(d->mode & kModeMdatHeader)) {
        // In this format a size of 0 means that the atom runs to the end of the file, so the
        // header needs no update as samples are added.
        const uint8_t hdr[8] = {0, 0, 0, 0, 'm', 'd', 'a', 't'};
        if (!write_at(d, d->end, hdr, 8, err)) return -1;
        d->end += 8;
        d->bytes = std::max(d->bytes, d->end);
        d->mode |= kModeMdatHeader;
    }
    // Pictures and texts are preceded by their time, track and sample size.
    uint8_t h[32];
    Pieces p;
    if (t->media_type != HNV_SOUN) {
        using platform::endian::store_be32;
        store_be32(h, 12);
        store_be32(h + 4, hnv_fourcc("time"));
        store_be32(h + 8, uint32_t(s->time));
        store_be32(h + 12, 12);
        store_be32(h + 16, hnv_fourcc("trfr"));
        store_be32(h + 20, t->track_id);
        // Counts the 8 bytes of this size and its 'smpl' tag as well as the sample that follows.
        store_be32(h + 24, s->size + 8);
        store_be32(h + 28, hnv_fourcc("smpl"));
        p.add(h, sizeof h);
    }
    // The sample's own offset, which the index needs: 32 bytes past d->end for pictures and texts,
    // and d->end itself for sound.
    const uint64_t at = d->end + p.bytes();
    p.add_buffers(s->buffers);
    if (!p.write(d, d->end, err)) return -1;
    // Moved after the write has succeeded; after a failed one the next sample starts at the same
    // place.
    d->end = at + s->size;
    d->bytes = std::max(d->bytes, d->end);
    return int64_t(at);
}

// Reads the chunk tree of an AVI file; extends an unclosed 'movi' list over
// the sample chunks written after its recorded end.
bool read_chunk_tree(hnvdat* d, hnvdat_progress progress, void* ctx, uint32_t* err) {
    const int64_t fsize = hnv_file_size(d->fd);
    uint8_t h[12];
    if (fsize < 12 || !hnv_pread_exact(d->fd, h, 12, 0)) {
        hnv_set_error(err, HNV_E_DAT_FILE);
        return false;
    }
    if (progress) progress(ctx, uint64_t(fsize));
    auto root = std::make_unique<hnvdat_chunk>();
    root->id = load_be32(h);
    root->size = load_le32(h + 4);
    root->list_type = load_be32(h + 8);
    // The recorded size is stale if the file was not closed, so the real length takes its place,
    // limited to what 32 bits hold.
    if (uint64_t(root->size) + 8 != uint64_t(fsize))
        root->size = uint32_t(std::min<int64_t>(fsize - 8, 0xFFFFFFFF));
    d->riff_size = root->size;
    d->chunks.clear();
    d->chunks.push_back(std::move(root));
    hnvdat_chunk* parent = d->chunks[0].get();
    hnvdat_chunk *movi = nullptr, *last_data = nullptr;
    uint64_t pos = 12;
    uint32_t depth = 1;
    // The end of a chunk including the pad byte after an odd size.
    auto end_of = [](const hnvdat_chunk* c) { return c->position + 8 + uint64_t(c->size) + (c->size & 1); };
    while (pos + 8 <= uint64_t(fsize) && d->chunks.size() < HNV_MAX_AVI_CHUNKS) {
        // The last chunk may have fewer than 4 bytes of data, so a failed read of 12 bytes is
        // tried again with the 8-byte header alone.
        if (!hnv_pread_exact(d->fd, h, 12, pos) && !hnv_pread_exact(d->fd, h, 8, pos)) break;
        auto c = std::make_unique<hnvdat_chunk>();
        c->position = pos;
        c->id = load_be32(h);
        c->size = load_le32(h + 4);
        c->parent = parent;
        const bool list = c->id == hnv_fourcc("LIST") && c->size >= 4 && depth < kMaxAviDepth;
        if (list) c->list_type = load_be32(h + 8);
        hnvdat_chunk* n = c.get();
        n->prev = parent->last;
        if (parent->last)
            parent->last->next = n;
        else
            parent->first = n;
        parent->last = n;
        parent->child_count++;
        // The vector owns the nodes through pointers, so the raw links between them stay valid as
        // it grows.
        d->chunks.push_back(std::move(c));
        if (list && n->list_type == hnv_fourcc("movi")) movi = n;
        // The time records count too, as hnvdat_stream_number gives 100 for them.
        if (hnvdat_stream_number(n) >= 0) last_data = n;
        if (list) {
            parent = n;
            depth++;
            // A list is entered: its first child follows the 8-byte header and the list type.
            pos += 12;
        } else {
            // Chunks are written without a pad byte; accept either layout.
            pos += 8 + uint64_t(n->size);
            uint8_t peek = 0;
            // A zero byte after an odd chunk is taken as padding, since a chunk id begins with a
            // character.
            if ((n->size & 1) && hnv_pread_full(d->fd, &peek, 1, pos) == 1 && peek == 0) pos++;
        }
        // One chunk can end several nested lists at once, so this climbs until the position lies
        // inside the parent. The root is kept whatever its size says.
        while (parent != d->chunks[0].get() && pos >= end_of(parent)) {
            parent = parent->parent;
            depth--;
        }
        if (progress) progress(ctx, pos);
    }
    // While a recording is open, 'movi' still has its first size of 4, so the sample chunks were
    // read as its siblings. With 'movi' at 2036 and a last chunk of 100 bytes at 5000, the size
    // becomes 5108 - 2036 - 8 = 3064.
    if (movi && last_data && last_data->position + 8 + last_data->size > end_of(movi)) {
        // An unclosed recording: 'movi' covers every chunk written.
        movi->size = uint32_t(last_data->position + 8 + last_data->size - movi->position - 8);
        for (hnvdat_chunk* s = movi->next; s && s->position < end_of(movi);) {
            // The next sibling is saved first because s->next is cleared when the chunk is
            // appended to 'movi'.
            hnvdat_chunk* nx = s->next;
            hnvdat_chunk* p = s->parent;
            if (s->prev)
                s->prev->next = s->next;
            else
                p->first = s->next;
            if (s->next)
                s->next->prev = s->prev;
            else
                p->last = s->prev;
            p->child_count--;
            s->parent = movi;
            s->prev = movi->last;
            s->next = nullptr;
            if (movi->last)
                movi->last->next = s;
            else
                movi->first = s;
            movi->last = s;
            movi->child_count++;
            s = nx;
        }
    }
    if (movi) {
        d->movi_pos = movi->position;
        d->movi_size = movi->size;
    }
    if (progress) progress(ctx, uint64_t(fsize));
    return true;
}

}  // namespace

namespace hnv_detail {

// Looks for an existing self data file before making one. A new one is returned without being
// entered in idx->datafiles here.
hnvdat* self_data(hnvidx* idx, uint32_t* err) {
    for (hnvdat* d : idx->datafiles)
        if (d->self) return d;
    return hnvdat_self(HNVDAT_MDAT, idx->fd, err);
}

hnvdat* track_data(hnvtrack* t) {
    return t && !t->drefs.empty() ? t->drefs[0].dat : nullptr;
}
int dat_fd(const hnvdat* d) {
    return d->fd;
}
bool dat_is_self(const hnvdat* d) {
    return d->self;
}
bool dat_is_maintained(const hnvdat* d) {
    return (d->mode & kModeMaintained) && d->fd >= 0;
}
const std::string& dat_path(const hnvdat* d) {
    return d->path;
}

}  // namespace hnv_detail

hnvdat* hnvdat_create(uint32_t kind, const char* path, uint32_t, uint32_t* err) {
    if (kind != HNVDAT_AVI && kind != HNVDAT_MDAT) {
        hnv_set_error(err, HNV_E_DAT_KIND);
        return nullptr;
    }
    if (!path || !*path) {
        hnv_set_error(err, HNV_E_DAT_PATH);
        return nullptr;
    }
    // An existing file at this path is emptied.
    int fd = ::open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        hnv_set_error(err, sys_error());
        return nullptr;
    }
    hnvdat* d = new_dat(path);
    d->fd = fd;
    d->kind = kind;
    d->mode = kModeRead | kModeWrite | kModeCreated | kModeMaintained;
    // Used once the file exists: closes what was opened and removes the unfinished file. The
    // caller's *err has been set by then.
    auto fail = [&]() -> hnvdat* {
        free_dat(d);
        ::unlink(path);
        return nullptr;
    };
    if (kind == HNVDAT_AVI) {
        const std::string tmp = std::string(path) + ".tmp";
        d->tmp_fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (d->tmp_fd < 0) {
            hnv_set_error(err, sys_error());
            return fail();
        }
        // Deleted at once: it lives as long as its descriptor, and a crash
        // leaves nothing behind.
        ::unlink(tmp.c_str());
        // Allocated in full up front, because add_index_entry writes into it by position.
        d->index_buffer.assign(size_t(kEntriesPerBuffer) * 16, 0);
        if (!write_avi_header(d, err)) return fail();
    }
    return d;
}

hnvdat* hnvdat_open(const char* path, int access, hnvdat_progress progress, void* ctx, uint32_t* err) {
    const int fd = open_for_access(path, access, err);
    if (fd < 0) return nullptr;
    hnvdat* d = new_dat(path);
    d->fd = fd;
    // The mode holds the access flags as passed in. Without kModeMaintained, adding a track or a
    // sample to such a file does nothing and returns 0.
    d->mode = uint32_t(access);
    const int64_t size = hnv_file_size(fd);
    d->bytes = d->end = size > 0 ? uint64_t(size) : 0;
    uint8_t h[8];
    if (!hnv_pread_exact(fd, h, 8, 0)) {
        hnv_set_error(err, sys_error());
        free_dat(d);
        return nullptr;
    }
    if (load_be32(h) == hnv_fourcc("RIFF")) {
        d->kind = HNVDAT_AVI;
        // The chunk tree is read for write access alone; for a file opened to read,
        // hnvdat_chunk_root returns null.
        if ((access & HNV_ACCESS_WRITE) && !read_chunk_tree(d, progress, ctx, err)) {
            free_dat(d);
            return nullptr;
        }
    } else if (load_be32(h + 4) == hnv_fourcc("mdat")) {
        d->kind = HNVDAT_MDAT;
    } else if (load_be32(h + 4) == hnv_fourcc("moov")) {
        uint8_t n[8];
        // The size of 'moov' is also the offset of the atom after it: with a size of 4096, the
        // header at 4096 is read, and 'mdat' there means that the index carries its own data.
        d->kind = hnv_pread_exact(fd, n, 8, load_be32(h)) && load_be32(n + 4) == hnv_fourcc("mdat")
                      ? HNVDAT_MDAT
                      : HNVDAT_MOOV;
    }
    hnv_set_error(err, 0);
    return d;
}

hnvdat* hnvdat_self(uint32_t kind, int index_fd, uint32_t* err) {
    // A descriptor of its own lets free_dat close it without closing the one the index uses.
    int fd = ::fcntl(index_fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        hnv_set_error(err, sys_error());
        return nullptr;
    }
    hnvdat* d = new_dat(nullptr);
    d->fd = fd;
    d->kind = kind;
    d->self = true;
    d->mode = kModeRead | kModeWrite | kModeCreated | kModeMaintained;
    const int64_t size = hnv_file_size(fd);
    d->bytes = d->end = size > 0 ? uint64_t(size) : 0;
    return d;
}

int hnvdat_track_ref(hnvdat* d, hnvtrack* t, uint32_t, uint32_t* err) {
    if (!d) {
        hnv_set_error(err, HNV_E_DAT_POINTER);
        return -1;
    }
    if (!t) {
        hnv_set_error(err, HNV_E_TRACK_POINTER);
        return -1;
    }
    if (!(d->mode & kModeMaintained)) return 0;
    if (d->kind == HNVDAT_MDAT) {
        // Before the first sample there is no 'mdat' to hold the definition, so nothing is written
        // and this is not an error.
        if (!(d->mode & kModeMdatHeader)) return 0;
        const std::string name = platform::text::utf16_to_utf8(t->name);
        ByteWriter w = new_writer();
        // 17 is four fields of 4 bytes and the closing zero: the name "Cam" makes an atom of 20
        // bytes.
        w.be32(uint32_t(name.size() + 17));
        w.be32(hnv_fourcc("tdef"));
        w.be32(t->track_id);
        w.be32(t->media_type);
        w.bytes(name.data(), name.size());
        w.u8(0);
        if (!write_at(d, d->end, w.buffer().data(), w.size(), err)) return -1;
        d->end += w.size();
        d->bytes = std::max(d->bytes, d->end);
        return 0;
    }
    if (d->kind != HNVDAT_AVI) {
        hnv_set_error(err, HNV_E_DAT_KIND);
        return -1;
    }
    auto s = std::make_unique<hnvdat_stream>();
    s->track = t;
    // The stream takes the next free number, as it is added to the list further down.
    s->chunk_id = chunk_id(d->streams.size(), t->media_type);
    s->index_flags = t->media_type == HNV_VIDE ? 0x10 : t->media_type == HNV_TEXT ? 0x110 : 0;
    const bool video = t->media_type == HNV_VIDE;
    const char* type = video                       ? "vids"
                       : t->media_type == HNV_SOUN ? "auds"
                       : t->media_type == HNV_TEXT ? "txts"
                                                   : nullptr;
    const char* handler = video ? "MJPG" : t->media_type == HNV_SOUN ? "PCM " : "DRAW";
    ByteWriter w = new_writer();
    put_tag(w, "LIST");
    w.le32(0);  // patched
    put_tag(w, "strl");
    // The buffer is written at next_stream_pos, so adding its current size gives the chunk's
    // position in the file. Later updates of single fields rely on these positions.
    s->strh_pos = d->next_stream_pos + w.size();
    put_tag(w, "strh");
    w.le32(56);
    if (type) {
        w.bytes(type, 4);
        w.bytes(handler, 4);
    } else {
        put_zeros(w, 8);
    }
    w.le32(0);
    w.le16(0);
    w.le16(0);
    w.le32(0);
    w.le32(t->rate_den);
    w.le32(t->rate_num);
    w.le32(0);
    w.le32(0);
    w.le32(0);
    w.le32(10000);
    w.le32(0);
    put_zeros(w, 8);
    s->strf_pos = d->next_stream_pos + w.size();
    put_tag(w, "strf");
    if (video) {
        s->strf_size = 40;
        w.le32(40);
        w.le32(40);
        // Width and height are still unknown here; hnvdat_update_geometry fills them in.
        w.le32(0);
        w.le32(0);
        w.le16(1);
        w.le16(24);
        put_tag(w, "MJPG");
        put_zeros(w, 20);
    } else {
        s->strf_size = 4;
        w.le32(4);
        w.le32(4);
    }
    if (!t->name.empty()) {
        std::string name = platform::text::utf16_to_utf8(t->name);
        // A zero ends the name, and more follow up to a multiple of 4: "Door 1" becomes 8 bytes
        // and its list size 4 + 8 + 8 = 20.
        name.push_back('\0');
        while (name.size() % 4) name.push_back('\0');
        put_tag(w, "LIST");
        w.le32(uint32_t(4 + 8 + name.size()));
        put_tag(w, "INFO");
        put_tag(w, "INAM");
        w.le32(uint32_t(name.size()));
        w.bytes(name.data(), name.size());
    }
    const uint32_t total = uint32_t(w.size());
    // Checked before anything is written, so a refused stream leaves both the header and the
    // counters alone.
    if (total > d->reserve) {
        hnv_set_error(err, HNV_E_DAT_FULL);
        return -1;
    }
    w.patch_le32(4, total - 8);
    s->strl_pos = d->next_stream_pos;
    s->strl_size = total - 8;
    // The stream list replaces the start of the reserve; a new 'JUNK' header
    // keeps the rest of it.
    put_tag(w, "JUNK");
    // Keeps the space constant: with a reserve of 1940 and a list of 200 bytes, 200 + 8 + 1740
    // equals the old 8 + 1940, so 'movi' stays where it is. The list may use up the reserve, which
    // leaves an empty 'JUNK'.
    w.le32(d->reserve - total);
    if (!write_at(d, d->next_stream_pos, w.buffer().data(), w.size(), err)) return -1;
    d->reserve -= total;
    d->next_stream_pos += total;
    d->hdrl_size += total;
    // 25 pictures a second (25 over 1) gives 40000. A rate of 0 keeps the previous value and
    // avoids a division by zero.
    if (t->rate_num) d->usec_per_frame = uint32_t(uint64_t(t->rate_den) * 1000000u / t->rate_num);
    hnvdat_stream* raw = s.get();
    d->streams.push_back(std::move(s));
    for (auto& r : t->drefs)
        if (r.dat == d) r.stream = raw;
    // The header is brought up to date at once, so the streams can be found even if the file is
    // never closed.
    if (!write_le32_at(d, d->avih_pos + 8, d->usec_per_frame, err) ||
        !write_le32_at(d, d->avih_pos + 8 + 24, uint32_t(d->streams.size()), err) ||
        !write_le32_at(d, d->hdrl_pos + 4, d->hdrl_size, err))
        return -1;
    return 0;
}

void hnvdat_update_geometry(hnvdat* d, hnvtrack* t, uint32_t* err) {
    if (!d || !t || d->kind != HNVDAT_AVI || !(d->mode & kModeMaintained)) return;
    hnvdat_stream* s = stream_of(d, t);
    if (!s) return;
    uint8_t r[8];
    store_le16(r, uint16_t(t->edges[0].result));
    store_le16(r + 2, uint16_t(t->edges[1].result));
    store_le16(r + 4, uint16_t(t->edges[2].result));
    store_le16(r + 6, uint16_t(t->edges[3].result));
    // The four edges fill the last 8 of the 56 bytes of 'strh'.
    if (!write_at(d, s->strh_pos + 8 + 48, r, 8, err)) return;
    if (t->media_type == HNV_VIDE) {
        if (!write_le32_at(d, s->strf_pos + 8 + 4, t->max_width, err) ||
            !write_le32_at(d, s->strf_pos + 8 + 8, t->max_height, err))
            return;
    }
    // The largest size over the tracks is collected here and reaches the main header in
    // finish_avi.
    d->max_width = std::max(d->max_width, t->max_width);
    d->max_height = std::max(d->max_height, t->max_height);
}

// Returns the offset of the sample's data, for the index to refer to, or -1 with *err set. A file
// that isn't maintained gives 0 and nothing is written.
int64_t hnvdat_add_sample(hnvdat* d, hnvtrack* t, hnvsample* s, uint32_t* err) {
    if (!d) {
        hnv_set_error(err, HNV_E_DAT_POINTER);
        return -1;
    }
    if (!t || !s) {
        hnv_set_error(err, !t ? HNV_E_TRACK_POINTER : HNV_E_SAMPLE_POINTER);
        return -1;
    }
    if (!(d->mode & kModeMaintained)) return 0;
    if (d->fd < 0) {
        hnv_set_error(err, HNV_E_DAT_FILE);
        return -1;
    }
    if (d->kind == HNVDAT_AVI) return add_avi_sample(d, t, s, err);
    if (d->kind == HNVDAT_MDAT) return add_raw_sample(d, t, s, err);
    hnv_set_error(err, HNV_E_DAT_KIND);
    return -1;
}

int hnvdat_add_samples(hnvdat* d, hnvtrack* const* tracks, hnvsample* const* samples, int count, int64_t* offsets,
                       uint32_t* err) {
    if (!d) {
        hnv_set_error(err, HNV_E_DAT_POINTER);
        return 0;
    }
    // Unlike hnvdat_add_sample, this reports a file that isn't maintained as an error, because its
    // result is the number of samples written.
    if (d->fd < 0 || !(d->mode & kModeMaintained) || d->kind != HNVDAT_AVI) {
        hnv_set_error(err, d->fd < 0 ? HNV_E_DAT_FILE : HNV_E_DAT_KIND);
        return 0;
    }
    for (int i = 0; i < count; ++i)
        if (!tracks[i] || !samples[i]) {
            hnv_set_error(err, !tracks[i] ? HNV_E_TRACK_POINTER : HNV_E_SAMPLE_POINTER);
            return 0;
        }
    return add_avi_samples(d, tracks, samples, count, offsets, err);
}

// Writes at the given position and leaves d->end and the other counters alone, so it is up to the
// caller to choose a place that belongs to it.
int64_t hnvdat_write_buffers(hnvdat* d, uint64_t at, const hnv_buffer* buffers, uint32_t* err) {
    if (!d) {
        hnv_set_error(err, HNV_E_DAT_POINTER);
        return -1;
    }
    Pieces p;
    p.add_buffers(buffers);
    if (!p.write(d, at, err)) return -1;
    return int64_t(p.bytes());
}

int hnvdat_sync(hnvdat* d, uint32_t* err) {
    if (!d || d->fd < 0 || !(d->mode & kModeWrite)) return 0;
    // Nothing written since the last sync (a set's tracks created one after the other, each
    // with its flush): the data is durable as it stands.
    if (!d->unsynced) return 0;
    if (::fdatasync(d->fd) != 0) {
        hnv_set_error(err, sys_error());
        return -1;
    }
    // Cleared after a successful sync; after a failed one the next call tries again.
    d->unsynced = false;
    return 0;
}

int hnvdat_rename(hnvdat* d, const char* path, uint32_t* err) {
    if (!d) {
        hnv_set_error(err, HNV_E_DAT_POINTER);
        return -1;
    }
    // Self data has no path of its own, since it lives in the index's file.
    if (!path || d->self) {
        hnv_set_error(err, HNV_E_DAT_PATH);
        return -1;
    }
    if (d->path == path) return 0;
    if (hnv_is_network_file(d->fd)) (void)::fsync(d->fd);
    // The descriptor stays valid across the rename; positional I/O goes on.
    if (::rename(d->path.c_str(), path) != 0) {
        hnv_set_error(err, sys_error());
        return -1;
    }
    d->path = path;
    return 0;
}

namespace {

int finish_avi(hnvdat* d, uint32_t* err) {
    // Brings the index to a multiple of 8. An end of 1003 needs 5 bytes: the 8-byte header and the
    // padding make 13, and the index starts at 1016. The filler is counted as part of 'movi'.
    if (d->end % 8) {
        const uint32_t pad = uint32_t(8 - d->end % 8);
        ByteWriter j = new_writer();
        put_tag(j, "JUNK");
        j.le32(pad);
        put_zeros(j, pad);
        if (!write_at(d, d->end, j.buffer().data(), j.size(), err)) return -1;
        d->end += j.size();
        d->movi_size += uint32_t(j.size());
        d->riff_size += uint32_t(j.size());
    }
    ByteWriter h = new_writer();
    put_tag(h, "idx1");
    h.le32(d->entries_total * 16);
    if (!write_at(d, d->end, h.buffer().data(), 8, err)) return -1;
    uint64_t at = d->end + 8;
    std::vector<uint8_t> block(16384);
    // Entries moved to the temporary file are the older ones, so they are copied first and the
    // rest of the buffer follows. Of 2500 entries, 2048 come from the file and 452 from memory.
    for (uint64_t off = 0; off < uint64_t(d->entries_moved) * 16;) {
        const size_t n = size_t(std::min<uint64_t>(block.size(), uint64_t(d->entries_moved) * 16 - off));
        if (!hnv_pread_exact(d->tmp_fd, block.data(), n, off)) {
            hnv_set_error(err, sys_error());
            return -1;
        }
        if (!write_at(d, at, block.data(), n, err)) return -1;
        at += n;
        off += n;
    }
    if (!write_at(d, at, d->index_buffer.data(), size_t(d->entries_in_buffer) * 16, err)) return -1;
    at += uint64_t(d->entries_in_buffer) * 16;
    d->riff_size += 8 + d->entries_total * 16;
    d->end = d->bytes = at;
    // A sample write cut short (a full disk) may have left bytes beyond what
    // the later samples and 'idx1' wrote over: the file ends with its RIFF.
    if (::ftruncate(d->fd, off_t(at)) != 0) {
        hnv_set_error(err, sys_error());
        return -1;
    }
    for (auto& s : d->streams)
        if (!write_le32_at(d, s->strh_pos + 8 + 32, s->samples, err)) return -1;
    // The sizes are patched after the index is in place. If closing is cut short before this,
    // 'movi' still shows its first size, and read_chunk_tree extends it when the file is opened
    // for writing.
    if (!write_le32_at(d, d->avih_pos + 8 + 32, d->max_width, err) ||
        !write_le32_at(d, d->avih_pos + 8 + 36, d->max_height, err) ||
        !write_le32_at(d, d->avih_pos + 8 + 16, d->max_stream_length, err) ||
        !write_le32_at(d, d->avih_pos + 8 + 24, uint32_t(d->streams.size()), err) ||
        !write_le32_at(d, d->movi_pos + 4, d->movi_size, err) || !write_le32_at(d, 4, d->riff_size, err))
        return -1;
    if (::fdatasync(d->fd) != 0) {
        hnv_set_error(err, sys_error());
        return -1;
    }
    return 0;
}

}  // namespace

int hnvdat_close(hnvdat* d, uint64_t, uint32_t* err) {
    if (!d) {
        hnv_set_error(err, HNV_E_DAT_POINTER);
        return -1;
    }
    int r = 0;
    // The index is written for AVI files created in this session; a file from hnvdat_open is
    // closed as it is.
    if (d->kind == HNVDAT_AVI && (d->mode & kModeMaintained) && (d->mode & kModeCreated) && d->fd >= 0)
        r = finish_avi(d, err);
    if (d->fd >= 0 && (d->mode & kModeWrite) && hnv_is_network_file(d->fd)) (void)::fsync(d->fd);
    // The object is freed even if finishing failed, so the caller must not use or close it again.
    free_dat(d);
    return r;
}

hnvdat_chunk* hnvdat_chunk_root(hnvdat* d) {
    return d && !d->chunks.empty() ? d->chunks[0].get() : nullptr;
}

hnvdat_chunk* hnvdat_find_chunk(hnvdat_chunk* node, uint32_t id, uint32_t list_type, int flags) {
    if (!node) return nullptr;
    const bool back = flags & HNVDAT_FIND_BACKWARDS;
    // With HNVDAT_FIND_SIBLINGS the search starts beside the node, otherwise among its children.
    // The node itself is not tested.
    hnvdat_chunk* c =
        flags & HNVDAT_FIND_SIBLINGS ? (back ? node->prev : node->next) : (back ? node->last : node->first);
    for (; c; c = back ? c->prev : c->next) {
        const bool is_list = c->id == hnv_fourcc("LIST");
        if (c->id == id && (!is_list || c->list_type == list_type)) return c;
        if ((flags & HNVDAT_FIND_DESCEND) && is_list && c->first) {
            // The sibling flag is dropped so that the search goes into this list's children. Their
            // matches come before later siblings of the list.
            if (hnvdat_chunk* f = hnvdat_find_chunk(c, id, list_type, flags & ~HNVDAT_FIND_SIBLINGS))
                return f;
        }
    }
    return nullptr;
}

int hnvdat_stream_number(const hnvdat_chunk* c) {
    if (!c) return -1;
    // 100 lies outside what two digits can express, so a time record can't be confused with a
    // stream but still counts as recorded data. "03dc" gives 3, and other ids give -1.
    if (c->id == hnv_fourcc("HNVD")) return 100;
    const uint8_t a = uint8_t(c->id >> 24), b = uint8_t(c->id >> 16);
    if (a < '0' || a > '9' || b < '0' || b > '9') return -1;
    return (a - '0') * 10 + (b - '0');
}
