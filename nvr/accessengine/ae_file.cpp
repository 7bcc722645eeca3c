// Recording file access over the container library (index and JPEG data) and
// the MPEG-4 fragment reader. Table entries come from files that the recording
// engine may still be writing: an entry whose size or offset is still zero is
// the end of the data for now, and a size or position the data file cannot
// hold is skipped as damage, never allocated.
#include "nvr/accessengine/ae_file.h"

#include <malloc.h>
#include <sys/stat.h>
#include <sys/uio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>

#include "hnv_container.h"
#include "hnvmp4.h"
#include "nvr/accessengine/ae_audio.h"
#include "nvr/lib/clipstore/clipstore.h"
#include "nvr/lib/support/log.h"
#include "nvr/lib/support/recording_names.h"
#include "platform/sync/file_lock.h"
#include "platform/text/utf.h"

namespace {

const platform::sync::NamedLock* g_file_lock = nullptr;

// The recording engine waits at most this long for the lock; so do we, then go on.
constexpr std::chrono::milliseconds kLockWait{5000};

platform::sync::LockGuard take_file_lock() {
    if (!g_file_lock) {
        log_trace("aef: aefs_semaphore is not initialised\n");
        return {};
    }
    log_trace("aef: External Aquiring file semaphore\n");
    std::error_code ec;
    platform::sync::LockGuard g = g_file_lock->acquire(kLockWait, &ec);
    if (!g) log_warn("aef: Error aquiring file semaphore\n");
    return g;
}

struct Mp4Closer {
    void operator()(hnvmp4_file* f) const noexcept {
        if (f) hnvmp4_close(f, nullptr, false);
    }
};

struct ClipCloser {
    void operator()(VF_FILE* f) const noexcept {
        if (f) (void)VF_Close(f);
    }
};

// An MPEG-4 frame waiting to be merged with the index's frames.
struct Mp4Pending {
    NvrTime time;
    uint16_t zone = 0;
    std::vector<uint8_t> data;
};

// ---- frame memory ------------------------------------------------------------
//
// A record is a hidden word (the block it lives in, or null for a record of
// its own) followed by the AEF_Frame head and the frame's data. A handle
// fills a block with the records of its span reads; each record holds a
// reference to its block, and so does the handle while it fills it. A block
// whose last reference goes returns to a small pool (last in, first out), so
// reads land in memory that is mapped already and likely still cached.

struct AefBlock {
    std::atomic<uint32_t> refs{1};
    uint32_t capacity = 0;  // bytes after this header
    uint8_t* bytes() { return reinterpret_cast<uint8_t*>(this + 1); }
};
static_assert(sizeof(AefBlock) % 8 == 0);

constexpr size_t kRecordPrefix = 8;
static_assert(sizeof(AefBlock*) <= kRecordPrefix);
// Standard blocks: a span of frames and their records' heads.
constexpr uint32_t kBlockCapacity = AEF_SPAN_BYTES + 64 * 1024;
constexpr size_t kPoolBlocks = 32;

struct BlockPool {
    std::mutex mutex;
    std::vector<AefBlock*> free;
};
BlockPool& block_pool() {
    // Never destroyed: blocks may be released while the process ends.
    static BlockPool* pool = new BlockPool;
    return *pool;
}

AefBlock* block_new(uint32_t capacity) {
    if (capacity <= kBlockCapacity) {
        capacity = kBlockCapacity;
        BlockPool& pool = block_pool();
        std::lock_guard lock(pool.mutex);
        if (!pool.free.empty()) {
            AefBlock* b = pool.free.back();
            pool.free.pop_back();
            b->refs.store(1, std::memory_order_relaxed);
            return b;
        }
    }
    void* m = std::malloc(sizeof(AefBlock) + capacity);
    if (!m) return nullptr;
    auto* b = new (m) AefBlock;
    b->capacity = capacity;
    return b;
}

void block_unref(AefBlock* b) noexcept {
    if (!b || b->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    if (b->capacity == kBlockCapacity) {
        BlockPool& pool = block_pool();
        std::lock_guard lock(pool.mutex);
        if (pool.free.size() < kPoolBlocks) {
            try {
                pool.free.push_back(b);
                return;
            } catch (const std::bad_alloc&) {
            }
        }
    }
    b->~AefBlock();
    std::free(b);
}

uint8_t* prefix_of(AEF_Frame* f) {
    return reinterpret_cast<uint8_t*>(f) - kRecordPrefix;
}

AEF_Frame* place_record(uint8_t* at, AefBlock* block, const NvrTime& time, int32_t zone, uint32_t kind,
                        uint32_t length) {
    std::memcpy(at, &block, sizeof block);
    auto* f = reinterpret_cast<AEF_Frame*>(at + kRecordPrefix);
    f->time = time;
    f->zone = zone;
    f->task_id = 0;
    f->remaining = 0;
    f->length = length;
    f->kind = kind;
    return f;
}

// Bytes a record of `length` bytes of data takes in a block (8-byte aligned).
uint32_t record_bytes(uint32_t length) {
    return uint32_t((kRecordPrefix + AEF_FRAME_HEAD + uint64_t(length) + 7) & ~uint64_t(7));
}

}  // namespace

void aef_frame_release(AEF_Frame* frame) noexcept {
    if (!frame) return;
    uint8_t* prefix = prefix_of(frame);
    AefBlock* block = nullptr;
    std::memcpy(&block, prefix, sizeof block);
    if (block) {
        block_unref(block);
    } else {
        std::free(prefix);
    }
}

void aef_frame_release_payload(void* frame) noexcept {
    aef_frame_release(static_cast<AEF_Frame*>(frame));
}

namespace {

// A sample planned for a span read.
struct SpanSample {
    uint32_t number = 0;
    NvrTime time;
    int32_t zone = 0;
    uint32_t size = 0;
    uint64_t offset = 0;
    int64_t duration_ms = 0;
    AEF_Frame* record = nullptr;
};

}  // namespace

struct AefHandle {
    std::string path;  // without extension
    hnvidx_ptr index;
    hnvtrack* video = nullptr;
    NvrTime base;         // the index's base time
    int frame_rate = 40;  // kept for the reader; reads do not use it
    int direction = 1;
    // Boundary in the index: a forward read starts with sample `position`
    // (1-based), a backward read with sample `position` - 1.
    uint32_t position = 1;
    bool positioned = false;
    uint32_t known_count = 0;  // sample count at the last update
    // MPEG-4 side.
    std::unique_ptr<hnvmp4_file, Mp4Closer> mp4;
    std::deque<Mp4Pending> mp4_queue;
    bool mp4_restart = true;  // the next MPEG-4 read begins a run: key frame and configuration first
    bool mp4_key_only = false;
    uint64_t mp4_known_size = 0;
    // Audio side: the set's clip (none without one), the time of its first
    // sample, and the sound of the last read with audio.
    std::unique_ptr<VF_FILE, ClipCloser> clip;
    NvrTime clip_start;
    AefAudioBlock audio;
    bool audio_loaded = false;
    // The block the span reads fill (one reference held), and its bytes used.
    AefBlock* block = nullptr;
    uint32_t block_used = 0;
    std::vector<SpanSample> span;
    std::vector<iovec> pieces;

    ~AefHandle() { block_unref(block); }
};

void AEF_set_file_lock(const platform::sync::NamedLock* lock) {
    g_file_lock = lock;
}

namespace {

// A record of its own with room for `length` bytes of data, not yet filled.
AefFramePtr frame_record(const NvrTime& time, int32_t zone, uint32_t kind, uint32_t length) {
    auto* at = static_cast<uint8_t*>(std::malloc(kRecordPrefix + size_t(AEF_FRAME_HEAD) + length));
    if (!at) return nullptr;
    return AefFramePtr(place_record(at, nullptr, time, zone, kind, length));
}

}  // namespace

void AEF_tune_allocator() {
    // Above AEF_MAX_FRAME_SIZE plus its head; glibc's largest threshold is 32 MiB.
    (void)::mallopt(M_MMAP_THRESHOLD, int(2 * AEF_MAX_FRAME_SIZE));
    // About the frames a few busy streams hold queued.
    (void)::mallopt(M_TRIM_THRESHOLD, 128 << 20);
}

AefFramePtr aef_make_frame(const NvrTime& time, int32_t zone, uint32_t kind, const uint8_t* data,
                           uint32_t length) {
    AefFramePtr f = frame_record(time, zone, kind, length);
    if (f && length) std::memcpy(reinterpret_cast<uint8_t*>(f.get()) + AEF_FRAME_HEAD, data, length);
    return f;
}

namespace {

// A frame record without its data: the head alone, its length the frame's.
AefFramePtr frame_head(const NvrTime& time, int32_t zone, uint32_t kind, uint32_t length) {
    AefFramePtr f = aef_make_frame(time, zone, kind, nullptr, 0);
    if (f) f->length = length;
    return f;
}

uint64_t file_size(int fd) {
    struct stat st {};
    return fd >= 0 && ::fstat(fd, &st) == 0 ? uint64_t(st.st_size) : 0;
}

NvrTime mp4_time(int64_t seconds, uint16_t ms) {
    return UT_nvrtime_from_seconds(seconds, ms);
}

// The sample with 1-based `number`, its place taken from the track's cursor.
// 1 with the sample, 0 when it is not (yet) in the tables.
int sample_at(AefHandle* h, uint32_t number, hnvsample& out) {
    if (number == 0 || number > hnvtrack_sample_count(h->video)) return 0;
    if (hnvtrack_move(h->index.get(), h->video, 0) < 0) return 0;  // makes the cursor
    hnvsample* c = h->video->table.cursor;
    if (!c) return 0;
    const int64_t delta = int64_t(number) - int64_t(c->number);
    if (delta != 0) (void)hnvtrack_move(h->index.get(), h->video, delta);
    if (c != h->video->table.cursor || c->number != number) return 0;
    out = *c;
    out.data.clear();
    out.older = out.newer = nullptr;
    return 1;
}

enum class IndexFrame { Frame, Skip, End };

// Reads sample `number` as a frame (its head alone with `head_only`). End:
// not written yet (or not there); Skip: its entry is damaged. `duration_ms`
// gets its duration.
IndexFrame index_frame(AefHandle* h, uint32_t number, AefFramePtr& out, bool head_only,
                       int64_t* duration_ms) {
    hnvsample s;
    if (!sample_at(h, number, s)) return IndexFrame::End;
    // Table space is reserved ahead and reads as zeros until the recording
    // engine's flush fills it.
    if (s.size == 0 || s.data_offset == 0) return IndexFrame::End;
    NvrTime t = h->base;
    UT_nvrtime_add_ms(t, int64_t(s.time));
    // Its duration from the time-to-sample table, in the video media's 1/6000 s.
    if (duration_ms) *duration_ms = int64_t(s.stts_duration / 6);
    if (s.size > AEF_MAX_FRAME_SIZE) {
        log_warn("AEF_read: sample %u of %s has size %u, skipped\n", number, h->path.c_str(), s.size);
        return IndexFrame::Skip;
    }
    if (head_only) {
        out = frame_head(t, s.tzoffset, AEF_KIND_JPEG, s.size);
        return out ? IndexFrame::Frame : IndexFrame::End;
    }
    // The data is read straight into the record that goes to the stream.
    AefFramePtr f = frame_record(t, s.tzoffset, AEF_KIND_JPEG, s.size);
    if (!f) return IndexFrame::End;
    uint32_t err = 0;
    if (hnv_sample_read(&s, reinterpret_cast<uint8_t*>(f.get()) + AEF_FRAME_HEAD, &err) != 0) {
        log_warn("AEF_read: sample %u of %s lies outside its data file, skipped\n", number, h->path.c_str());
        return IndexFrame::Skip;
    }
    out = std::move(f);
    return IndexFrame::Frame;
}

// Bytes between two samples of one span read at most (chunk heads, captions):
// a larger gap ends the span.
constexpr uint64_t kMaxSpanGap = 64 * 1024;

// Where the bytes between the samples of a span read go.
uint8_t* span_scratch() {
    thread_local std::unique_ptr<uint8_t[]> scratch(new uint8_t[kMaxSpanGap]);
    return scratch.get();
}

// Makes room for `need` bytes of records in the handle's block: the block
// again from its start when no record of it is held any more, else a new one.
bool block_room(AefHandle* h, uint32_t need) {
    if (h->block && h->block->refs.load(std::memory_order_acquire) == 1) h->block_used = 0;
    if (h->block && h->block->capacity - h->block_used >= need) return true;
    AefBlock* b = block_new(need);
    if (!b) return false;
    block_unref(h->block);
    h->block = b;
    h->block_used = 0;
    return true;
}

struct SpanRead {
    uint32_t frames = 0;  // appended to the output
    bool end = false;     // the first sample is not (yet) there
};

// Reads up to `max` JPEG samples from the handle's position in its direction
// with one read of the data file into the handle's block: consecutive samples
// whose data lie in file order close together, as many as fit the block.
// Going forward, only samples before `before` (when given), so that MPEG-4
// frames stay merged by time. A sample with a damaged entry is skipped when
// it comes first (the span ends before it otherwise). `newest_duration` gets
// the duration of the newest frame appended.
SpanRead read_span(AefHandle* h, uint32_t max, const NvrTime* before, std::vector<AefFramePtr>& out,
                   int64_t* newest_duration) {
    SpanRead r;
    max = std::min<uint32_t>(max, 256);  // two pieces a sample at most, within IOV_MAX
    const bool forward = h->direction >= 0;
    std::vector<SpanSample>& span = h->span;
    span.clear();
    uint64_t need = 0;  // record bytes
    for (uint32_t k = 0; k < max; ++k) {
        const int64_t number = forward ? int64_t(h->position) + k : int64_t(h->position) - 1 - k;
        hnvsample s;
        if (number < 1 || !sample_at(h, uint32_t(number), s) || s.size == 0 || s.data_offset == 0) break;
        NvrTime t = h->base;
        UT_nvrtime_add_ms(t, int64_t(s.time));
        if (forward && before && UT_nvrtime_compare(*before, t) < 0) break;
        if (s.size > AEF_MAX_FRAME_SIZE) {
            if (k > 0) break;  // the span ends before it
            log_warn("AEF_read: sample %u of %s has size %u, skipped\n", uint32_t(number), h->path.c_str(),
                     s.size);
            h->position = forward ? h->position + 1 : h->position - 1;
            return r;
        }
        if (k > 0) {
            // Close to the sample before it in the file, in read order.
            const SpanSample& p = span.back();
            const bool near = forward ? s.data_offset >= p.offset + p.size &&
                                            s.data_offset - (p.offset + p.size) <= kMaxSpanGap
                                      : s.data_offset + s.size <= p.offset &&
                                            p.offset - (s.data_offset + s.size) <= kMaxSpanGap;
            if (!near || need + record_bytes(s.size) > kBlockCapacity) break;
        }
        need += record_bytes(s.size);
        SpanSample& e = span.emplace_back();
        e.number = uint32_t(number);
        e.time = t;
        e.zone = s.tzoffset;
        e.size = s.size;
        e.offset = s.data_offset;
        e.duration_ms = int64_t(s.stts_duration / 6);
    }
    if (span.empty()) {
        r.end = true;
        return r;
    }
    // Only as many as fit the room the block has (at least the first).
    if (!block_room(h, record_bytes(span.front().size))) {
        r.end = true;  // out of memory: nothing more now
        return r;
    }
    uint64_t room = h->block->capacity - h->block_used, used = 0;
    size_t fit = 0;
    while (fit < span.size() && used + record_bytes(span[fit].size) <= room) used += record_bytes(span[fit++].size);
    span.resize(fit);
    uint8_t* at = h->block->bytes() + h->block_used;
    for (SpanSample& e : span) {
        e.record = place_record(at, h->block, e.time, e.zone, AEF_KIND_JPEG, e.size);
        at += record_bytes(e.size);
    }
    h->block_used += uint32_t(used);
    // The pieces in file order: each sample's data, the bytes between into scratch.
    h->pieces.clear();
    const auto file_order = [&](size_t i) -> SpanSample& { return forward ? span[i] : span[span.size() - 1 - i]; };
    const uint64_t first = file_order(0).offset;
    uint64_t pos = first;
    for (size_t i = 0; i < span.size(); ++i) {
        SpanSample& e = file_order(i);
        if (e.offset > pos) h->pieces.push_back({span_scratch(), size_t(e.offset - pos)});
        h->pieces.push_back({reinterpret_cast<uint8_t*>(e.record) + AEF_FRAME_HEAD, e.size});
        pos = e.offset + e.size;
    }
    uint32_t err = 0;
    const int64_t got = hnv_track_read_span(h->video, first, h->pieces.data(), int(h->pieces.size()), &err);
    // In read order: whole samples go out; the first one not read whole is
    // read alone once more (a short read ends at the end of the file), and is
    // skipped when it does not lie inside its data file; the span ends there.
    for (SpanSample& e : span) {
        const bool whole = got >= 0 && e.offset + e.size <= first + uint64_t(got);
        if (!whole) {
            if (&e != &span.front()) break;
            hnvsample s;
            if (!sample_at(h, e.number, s) ||
                hnv_sample_read(&s, reinterpret_cast<uint8_t*>(e.record) + AEF_FRAME_HEAD, &err) != 0) {
                log_warn("AEF_read: sample %u of %s lies outside its data file, skipped\n", e.number,
                         h->path.c_str());
                h->position = forward ? h->position + 1 : h->position - 1;
                break;
            }
        }
        h->block->refs.fetch_add(1, std::memory_order_relaxed);
        out.emplace_back(e.record);
        h->position = forward ? h->position + 1 : h->position - 1;
        if (forward || r.frames == 0) *newest_duration = e.duration_ms;
        ++r.frames;
        if (!whole) break;
    }
    return r;
}

// Next sample time without loading its data; false at the end of the written tables.
bool index_peek_time(AefHandle* h, uint32_t number, NvrTime* t) {
    hnvsample s;
    if (!sample_at(h, number, s) || s.size == 0 || s.data_offset == 0) return false;
    *t = h->base;
    UT_nvrtime_add_ms(*t, int64_t(s.time));
    return true;
}

// Fills the MPEG-4 queue when it is empty; false when no frame is to be had now.
bool mp4_fill(AefHandle* h, int32_t play_rate) {
    if (!h->mp4_queue.empty()) return true;
    if (!h->mp4) return false;
    const bool key_only = play_rate != 100;
    if (key_only != h->mp4_key_only) {
        h->mp4_key_only = key_only;
        h->mp4_restart = true;
    }
    constexpr uint32_t kBatch = 16;
    hnvmp4_frame* frames[kBatch] = {};
    uint32_t count = kBatch;
    const int rc = hnvmp4_read_frames(h->mp4.get(), frames, &count, h->mp4_restart, key_only);
    for (uint32_t i = 0; i < count; ++i) {
        Mp4Pending p;
        p.time = mp4_time(frames[i]->seconds, frames[i]->ms);
        p.zone = frames[i]->zone;
        p.data = std::move(frames[i]->data);
        h->mp4_queue.push_back(std::move(p));
    }
    hnvmp4_free_frames(frames, count);
    if (count) h->mp4_restart = false;
    if (rc == hnvmp4_bad_box) {
        // A damaged file: what the index holds is still played.
        log_warn("AEF_read: MPEG-4 file of %s is damaged; reading the index alone\n", h->path.c_str());
        h->mp4.reset();
    } else if (rc == hnvmp4_restarted) {
        h->mp4_restart = true;
    }
    return !h->mp4_queue.empty();
}

uint32_t read_forward(AefHandle* h, uint32_t want, std::vector<AefFramePtr>& out, bool audio,
                      int32_t play_rate, int64_t* last_duration) {
    uint32_t n = 0;
    while (n < want) {
        NvrTime it;
        const bool have_index = index_peek_time(h, h->position, &it);
        const bool have_mp4 = mp4_fill(h, play_rate);
        if (!have_index && !have_mp4) break;
        if (have_mp4 && (!have_index || UT_nvrtime_compare(h->mp4_queue.front().time, it) < 0)) {
            Mp4Pending& p = h->mp4_queue.front();
            AefFramePtr f = audio
                                ? frame_head(p.time, int32_t(p.zone), AEF_KIND_MPEG4, uint32_t(p.data.size()))
                                : aef_make_frame(p.time, int32_t(p.zone), AEF_KIND_MPEG4, p.data.data(),
                                                 uint32_t(p.data.size()));
            if (!f) break;
            h->mp4_queue.pop_front();
            out.push_back(std::move(f));
            *last_duration = 0;  // a fragment keeps no durations of its own here
            ++n;
            continue;
        }
        if (!audio) {
            const uint32_t at = h->position;
            const SpanRead r =
                read_span(h, want - n, have_mp4 ? &h->mp4_queue.front().time : nullptr, out, last_duration);
            if (r.end) break;
            n += r.frames;
            if (r.frames == 0 && h->position == at) break;  // nothing read, nothing skipped
            continue;
        }
        AefFramePtr f;
        int64_t duration = 0;
        const IndexFrame r = index_frame(h, h->position, f, audio, &duration);
        if (r == IndexFrame::End) break;
        ++h->position;
        if (r == IndexFrame::Frame) {
            out.push_back(std::move(f));
            *last_duration = duration;
            ++n;
        }
    }
    return n;
}

uint32_t read_backward(AefHandle* h, uint32_t want, std::vector<AefFramePtr>& out, bool audio,
                       int64_t* first_duration) {
    uint32_t n = 0;
    while (n < want && h->position > 1) {
        if (!audio) {
            const uint32_t at = h->position;
            int64_t newest = 0;
            const SpanRead r = read_span(h, want - n, nullptr, out, &newest);
            if (r.end) break;
            if (n == 0 && r.frames > 0) *first_duration = newest;
            n += r.frames;
            if (r.frames == 0 && h->position == at) break;
            continue;
        }
        AefFramePtr f;
        int64_t duration = 0;
        const IndexFrame r = index_frame(h, h->position - 1, f, audio, &duration);
        if (r == IndexFrame::End) break;
        --h->position;
        if (r == IndexFrame::Frame) {
            if (n == 0) *first_duration = duration;  // the newest frame of the batch
            out.push_back(std::move(f));
            ++n;
        }
    }
    return n;
}

// The sound from `from` to `to` (a batch's first frame and the end of its
// last) into the handle's audio block. The span is counted from the clip's
// first sample in whole 10 ms blocks: its start rounded down, its length up.
void load_audio(AefHandle* h, const NvrTime& from, const NvrTime& to) {
    h->audio_loaded = false;
    h->audio.samples.clear();
    if (!h->clip) return;
    const int64_t start = std::max<int64_t>(UT_nvrtime_diff(h->clip_start, from), 0) / 10 * 10;
    const int64_t end = UT_nvrtime_diff(h->clip_start, to);
    if (end <= start) return;
    const int64_t length = (end - start + 9) / 10 * 10;
    try {
        h->audio.samples.resize(size_t(length) * 8);
    } catch (const std::bad_alloc&) {
        log_error("Unable to malloc the audio block in AEF_read\n");
        return;
    }
    uint32_t size = uint32_t(h->audio.samples.size());
    if (VF_LoadMuLaw_0(h->clip.get(), uint32_t(uint64_t(start)), int32_t(uint64_t(start) >> 32),
                       uint32_t(uint64_t(length)), int32_t(uint64_t(length) >> 32), h->audio.samples.data(),
                       &size) != 0 ||
        size == 0) {
        h->audio.samples.clear();
        return;
    }
    h->audio.samples.resize(std::min<size_t>(size, h->audio.samples.size()));
    h->audio.start = h->clip_start;
    UT_nvrtime_add_ms(h->audio.start, start);
    h->audio_loaded = true;
}

bool first_mp4_time(AefHandle* h, NvrTime* out) {
    hnvmp4_time t;
    if (!h->mp4 || !hnvmp4_fragment_time(h->mp4.get(), 0, &t) || t.seconds == 0) return false;
    *out = mp4_time(t.seconds, t.ms);
    return true;
}

}  // namespace

AefHandle* AEF_open(const std::string& path) {
    log_detail("AEF_open: %s\n", path.c_str());
    auto h = std::make_unique<AefHandle>();
    h->path = path;
    if (h->path.size() > 4 && h->path[h->path.size() - 4] == '.') h->path.resize(h->path.size() - 4);
    const std::string index_path = h->path + ".mov";
    const std::string mp4_path = rn_sibling(index_path, RnKind::Mpeg4);
    uint32_t err = 0;
    {
        platform::sync::LockGuard lock = take_file_lock();
        h->index.reset(hnvidx_open(index_path.c_str(), HNV_ACCESS_READ, &err));
        if (h->index && !mp4_path.empty()) {
            h->mp4.reset(hnvmp4_open_read(platform::text::utf8_to_utf16(mp4_path)));
        }
    }
    if (!h->index) {
        log_detail("Unable to open index file %s: %s\n", index_path.c_str(), hnv_strerror_utf8(err));
        return nullptr;
    }
    for (hnvtrack* t = h->index->first; t; t = t->next) {
        if (t->media_type == HNV_VIDE) {
            h->video = t;
            break;
        }
    }
    if (!h->video) {
        log_error("file %s doesn't have an video track\n", h->path.c_str());
        platform::sync::LockGuard lock = take_file_lock();
        h->mp4.reset();
        h->index.reset();
        return nullptr;
    }
    h->base = UT_nvrtime_from_seconds(h->index->start_time, int32_t(h->index->start_ms));
    h->known_count = hnvtrack_sample_count(h->video);
    if (h->mp4) h->mp4_known_size = file_size(h->mp4->fd);
    // The set's sound, when it has a clip: its first sample is at the time its
    // caption says, else at the index's base time.
    const std::string clip_path = rn_sibling(index_path, RnKind::Audio);
    if (!clip_path.empty()) {
        h->clip.reset(VF_OpenReadOnly(platform::text::utf8_to_utf16(clip_path).c_str()));
        if (h->clip && !ae_clip_caption_start(h->clip.get(), h->clip_start)) h->clip_start = h->base;
    }
    return h.release();
}

void AEF_close(AefHandle*& handle) {
    if (!handle) return;
    log_trace("AEF_close called %s\n", handle->path.c_str());
    {
        platform::sync::LockGuard lock = take_file_lock();
        handle->mp4.reset();
        handle->index.reset();
    }
    delete handle;
    handle = nullptr;
}

int AEF_get_start_time(AefHandle* h, NvrTime* out) {
    if (!h || !out) return 0;
    NvrTime m;
    const bool have_mp4 = first_mp4_time(h, &m);
    const bool have_index = !UT_nvrtime_is_zero(h->base);
    if (!have_index && !have_mp4) return 0;
    if (!have_mp4) {
        *out = h->base;
    } else if (!have_index) {
        *out = m;
    } else {
        *out = UT_nvrtime_compare(m, h->base) < 0 ? m : h->base;
    }
    return 1;
}

int AEF_set_position_time(AefHandle* h, int64_t offset_ms) {
    if (!h) return 0;
    log_trace("AEF_set_position_time calld with time %d\n", int(offset_ms));
    NvrTime start;
    if (!AEF_get_start_time(h, &start)) start = h->base;
    NvrTime target = start;
    UT_nvrtime_add_ms(target, std::max<int64_t>(offset_ms, 0));
    // Index: the first sample not earlier than the target.
    const int64_t index_offset = UT_nvrtime_diff(h->base, target);
    const uint32_t count = hnvtrack_sample_count(h->video);
    uint32_t pos = count + 1;
    if (count && index_offset <= 0) {
        pos = 1;
    } else if (count) {
        hnvsample* c = hnvtrack_seek_time(h->index.get(), h->video, uint64_t(index_offset));
        if (c) pos = c->number;
    }
    h->position = pos;
    h->positioned = true;
    // MPEG-4: the first fragment not earlier than the target.
    h->mp4_queue.clear();
    h->mp4_restart = true;
    if (h->mp4) {
        NvrTime first;
        int64_t mp4_offset = 0;
        if (first_mp4_time(h, &first)) mp4_offset = std::max<int64_t>(UT_nvrtime_diff(first, target), 0);
        // The fragment found starts at or after the target, so are its frames.
        // 0: nothing at or after the target yet; the reader then waits at the
        // end of the data, so frames written later still come.
        (void)hnvmp4_seek_offset(h->mp4.get(), uint32_t(std::min<int64_t>(mp4_offset, UINT32_MAX)));
    }
    return 0;
}

int AEF_set_direction(AefHandle* h, int direction) {
    if (!h) return 0;
    h->direction = direction < 0 ? -1 : 1;
    // Forward, the data file is read from start to end: the system may read
    // further ahead of the spans. Backward it is not.
    (void)hnv_track_advise_reading(h->video, h->direction > 0);
    return 0;
}

int AEF_set_frame_rate(AefHandle* h, int rate) {
    if (h) h->frame_rate = rate >= 1 && rate <= AE_MAX_FRAME_RATE ? rate : 40;
    return 0;
}

int64_t AEF_seek(AefHandle* h, int64_t n) {
    if (!h) return 0;
    h->positioned = true;
    const uint32_t count = hnvtrack_sample_count(h->video);
    if (n >= 0) {
        const int64_t room = int64_t(count) + 1 - int64_t(h->position);
        const int64_t moved = std::min(n, std::max<int64_t>(room, 0));
        h->position += uint32_t(moved);
        return moved;
    }
    const int64_t room = int64_t(h->position) - 1;
    const int64_t moved = std::min(-n, room);
    h->position -= uint32_t(moved);
    return moved == -n ? n : moved;
}

int AEF_seek_to_end(AefHandle* h) {
    if (!h) return 0;
    log_trace("Seeking to end in file %s\n", h->path.c_str());
    h->position = hnvtrack_sample_count(h->video) + 1;
    h->positioned = true;
    return 0;
}

uint32_t AEF_frame_count(AefHandle* h) {
    return h ? hnvtrack_sample_count(h->video) : 0;
}

uint64_t AEF_mp4_size(AefHandle* h) {
    return h && h->mp4 ? file_size(h->mp4->fd) : 0;
}

uint64_t AEF_mp4_seen_size(AefHandle* h) {
    // Kept when a damaged file was dropped: what was there then is not growth.
    return h ? h->mp4_known_size : 0;
}

uint32_t AEF_length_ms(AefHandle* h) {
    // The track header counts in the movie's time scale (the movie header's).
    uint32_t scale = 0;
    if (!h || !h->index->mvhd || !hnv_atom_get32(h->index->mvhd, HNV_FROM_START, 12, &scale, nullptr) ||
        scale == 0)
        return 0;
    return uint32_t(std::min<uint64_t>(uint64_t(hnvtrack_duration(h->video)) * 1000 / scale, UINT32_MAX));
}

int AEF_update(AefHandle* h) {
    if (!h) return 0;
    uint32_t err = 0;
    if (hnvtrack_refresh(h->video, &err) != 0) {
        // A flush half done: the next look will see it whole.
        log_detail("Error updating indexes of %s: %s\n", h->path.c_str(), hnv_strerror_utf8(err));
    }
    const uint32_t count = hnvtrack_sample_count(h->video);
    // A damaged MPEG-4 file the handle dropped is not looked at again: its bytes are no growth.
    const uint64_t size = h->mp4 ? AEF_mp4_size(h) : h->mp4_known_size;
    const bool changed = count != h->known_count || size != h->mp4_known_size;
    h->known_count = count;
    h->mp4_known_size = size;
    return changed ? 1 : 0;
}

uint32_t AEF_read(AefHandle* h, uint32_t want, std::vector<AefFramePtr>& out, bool audio, int32_t play_rate) {
    if (!h) return 0;
    if (audio) h->audio_loaded = false;
    if (want == 0) return 0;
    if (!h->positioned) {
        (void)AEF_set_position_time(h, 0);
        if (h->direction < 0) h->position = hnvtrack_sample_count(h->video) + 1;
    }
    // The duration of the batch's newest frame ends the sound it spans.
    int64_t newest_duration = 0;
    const uint32_t n = h->direction >= 0 ? read_forward(h, want, out, audio, play_rate, &newest_duration)
                                         : read_backward(h, want, out, audio, &newest_duration);
    if (audio && n > 0) {
        const AEF_Frame* oldest = out[out.size() - (h->direction >= 0 ? n : 1)].get();
        const AEF_Frame* newest = out[out.size() - (h->direction >= 0 ? 1 : n)].get();
        NvrTime end = newest->time;
        UT_nvrtime_add_ms(end, newest_duration);
        load_audio(h, oldest->time, end);
    }
    if (log_level() >= LOG_LEVEL_TRACE) {
        log_trace("Frame timings\n");
        for (size_t i = out.size() - n; i < out.size(); ++i)
            log_trace("frame %d, %d\n", int(out[i]->time.day), int(out[i]->time.ms));
    }
    return n;
}

const AefAudioBlock* AEF_audio(AefHandle* h) {
    return h && h->audio_loaded ? &h->audio : nullptr;
}
