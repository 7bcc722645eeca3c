// Frame pool and frame queues: byte-ring buffers, reference-counted slots
// freed oldest first, purging by age, sampling and the pre-event hand-over.
#include "nvr/recordingengine/control/re_frames.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <new>
#include <string>

#include "nvr/lib/support/log.h"
#include "nvr/recordingengine/re_engine.h"
#include "nvr/recordingengine/storage/re_filereq.h"
#include "nvr/recordingengine/control/re_record.h"
#include "nvr/recordingengine/control/re_registry.h"

namespace {

// Keeps frames and fragments in memory between capture and the drive. Each queue is a ring of
// slots whose bytes lie in one or more ring buffers; read is the oldest slot, write the next free
// one, and proc follows the handled frames. A filler allocates a slot, appends bytes, completes it
// and releases its reference. Slots are freed from the read end, by a release or by a purge on
// age, because the buffers can give space back in that order alone. Ring changes happen under the
// queue lock; filling does not take it.
std::atomic<ReMemoryProbe> g_probe{nullptr};

// Computed in 64 bits and capped at UINT32_MAX, so a size near the top cannot wrap to a small one.
// 5000 with unit 4096 gives 8192; unit 0 leaves the size as it is.
uint32_t round_up(uint32_t s, uint32_t unit) {
    if (unit == 0) return s;
    const uint64_t r = (uint64_t(s) + unit - 1) / unit * unit;
    return r > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(r);
}

void out_of_memory() {
    log_error("ERROR: Out of memory -- please check the configuration of this PC\n");
    (void)log_note_error(log_now());
}

std::unique_ptr<FrameBuffer> new_buffer(uint32_t size) {
    auto b = std::unique_ptr<FrameBuffer>(new (std::nothrow) FrameBuffer);
    if (!b) return nullptr;
    if (size > 0) {
        b->block.reset(new (std::nothrow) uint8_t[size]);
        if (!b->block) return nullptr;
    }
    b->capacity = size;
    return b;
}

// Frees one slot (queue locked, nobody references it).
void free_slot(FrameQueue* q, FrameSlot* s) {
    if (s->flags.load() & RE_FRAME_IN_USE) {
        FrameBuffer* b = s->buffer;
        if (b != nullptr) {
            // Moving start past this slot also gives back what lies before it, which is right just
            // because slots leave oldest first. An empty buffer goes back to 0, so the next
            // reservation has its whole length.
            b->start = s->offset + s->capacity;
            if (b->frames > 0) --b->frames;
            if (b->frames == 0) b->start = b->end = 0;
        }
        if (q->count > 0) --q->count;
        if (q->kind == RE_KIND_MPEG4) q->total_bytes -= s->size <= q->total_bytes ? s->size : q->total_bytes;
        // An emptied extra buffer goes back to the system.
        if (b != nullptr && b->frames == 0 && q->buffers.size() > 1) {
            for (size_t i = 0; i < q->buffers.size(); ++i) {
                if (q->buffers[i].get() != b) continue;
                // Slots point to the FrameBuffer objects, which stay in place when the vector
                // shifts; the two indices do not, and are corrected. Of three buffers, dropping
                // the last while current is 2 leaves two, and 2 % 2 puts current at 0. The test
                // above keeps at least one buffer, which the modulo needs.
                q->buffers.erase(q->buffers.begin() + static_cast<ptrdiff_t>(i));
                const uint32_t nb = static_cast<uint32_t>(q->buffers.size());
                if (q->current > i) --q->current;
                if (q->start_buf > i) --q->start_buf;
                q->current %= nb;
                q->start_buf %= nb;
                break;
            }
        }
    }
    s->flags.store(0);
    s->abandoned.store(false);
    s->buffer = nullptr;
    s->data = nullptr;
    s->used = 0;
    s->capacity = s->offset = 0;
    s->time = ReTime{};
    s->init = s->convert = false;
    s->size = 0;
    s->extra.reset();
}

void advance_read(FrameQueue* q) {
    q->read = (q->read + 1) % q->n;
    q->full.store(false);
}

// False refuses the frame and counts it as discarded. With available_memory at 90, frames are
// refused once 10 percent or less is available.
bool guard_memory(CameraEntry* camera) {
    const int avail = re_AvailableMemoryPercent();
    if (avail <= 100 - static_cast<int>(re_Params().available_memory)) {
        log_error(
            "ERROR: Out of memory(available memory = [%d%%]) -- please check the configuration of this PC\n",
            avail);
        (void)log_note_error(log_now());
        if (camera != nullptr) camera->stats.discarded_queue.fetch_add(1);
        return false;
    }
    return true;
}

// Call with the queue locked and a free slot at write. Failures return before the slot or the
// write position changes, so a null result leaves the ring as it was. On success the caller owns
// one reference, paired with one camera reference.
FrameSlot* take_slot(CameraEntry* camera, FrameQueue* q, uint32_t size, uint32_t kind) {
    FrameSlot* s = &q->slots[q->write];
    // Room: the current buffer, then the following ones; back at the start
    // buffer a new one is inserted there.
    const uint32_t nb = static_cast<uint32_t>(q->buffers.size());
    int64_t off = -1;
    uint32_t bi = q->current;
    for (uint32_t tried = 0; tried < nb; ++tried) {
        off = re_BufferReserve(q->buffers[bi].get(), size, q->unit);
        if (off >= 0) break;
        bi = (bi + 1) % nb;
    }
    if (off < 0) {
        auto b = new_buffer(round_up(size, q->unit));
        if (!b) {
            out_of_memory();
            if (camera != nullptr) camera->stats.discarded_queue.fetch_add(1);
            return nullptr;
        }
        bi = q->start_buf;
        q->buffers.insert(q->buffers.begin() + bi, std::move(b));
        // The new buffer is empty and at least as large as the request, so this reservation starts
        // at offset 0.
        off = re_BufferReserve(q->buffers[bi].get(), size, q->unit);
        if (off < 0) return nullptr;
    }
    q->current = bi;
    FrameBuffer* b = q->buffers[bi].get();
    s->refs.store(1);
    if (camera != nullptr) re_CameraHold(camera);
    s->abandoned.store(false);
    s->camera = camera;
    s->kind = kind;
    s->buffer = b;
    s->offset = static_cast<uint32_t>(off);
    s->data = b->block.get() + off;
    s->capacity = size;
    s->used = 0;
    s->size = 0;
    s->time = ReTime{};
    // fetch_add returns the old value, hence the + 1: the slot gets the number after the
    // increment. Queues given the same external counter share one numbering.
    s->sequence = q->sequence != nullptr ? q->sequence->fetch_add(1) + 1 : q->own_sequence.fetch_add(1) + 1;
    s->flags.store(RE_FRAME_IN_USE);
    q->write = (q->write + 1) % q->n;
    ++q->count;
    if (q->write == q->read) q->full.store(true);
    return s;
}

// Distances are measured from read, so a wrapped range works: with n 10, read 8 and newest 1,
// index 9 is at 1 and newest at 3, so it lies inside; index 5 is at 7 and lies outside.
bool slot_between(const FrameQueue* q, uint32_t idx, uint32_t newest) {
    // True when idx lies in [read, newest] going forward.
    const uint32_t a = (idx + q->n - q->read) % q->n;
    const uint32_t b = (newest + q->n - q->read) % q->n;
    return a <= b;
}

}  // namespace

// 1 on success, 0 when memory ran out. Slot 0 or fewer is raised to one, since the ring arithmetic
// divides by n.
int re_FrameQueueInit(FrameQueue* q, uint32_t slots, uint32_t buffers, uint32_t initial_size, uint32_t unit) {
    if (slots == 0) slots = 1;
    q->slots.reset(new (std::nothrow) FrameSlot[slots]);
    if (!q->slots) {
        out_of_memory();
        return 0;
    }
    q->n = slots;
    q->unit = unit;
    for (uint32_t i = 0; i < slots; ++i) {
        q->slots[i].index = i;
        q->slots[i].queue = q;
    }
    q->buffers.clear();
    for (uint32_t i = 0; i < buffers; ++i) {
        auto b = new_buffer(round_up(initial_size, unit));
        if (!b) {
            out_of_memory();
            re_FrameQueueFree(q);
            return 0;
        }
        q->buffers.push_back(std::move(b));
    }
    // The list is kept non-empty, as allocation divides by its size. This buffer has no block yet;
    // the first reservation grows it.
    if (q->buffers.empty()) q->buffers.push_back(std::make_unique<FrameBuffer>());
    q->write = q->read = q->proc = q->count = q->current = q->start_buf = 0;
    return 1;
}

// Takes no lock and ends all slot pointers, so nobody may use the queue or hold a frame by now. n
// becomes 0, so re_FrameQueueInit has to run before the next use.
void re_FrameQueueFree(FrameQueue* q) {
    q->slots.reset();
    q->buffers.clear();
    q->n = q->count = 0;
}

// Returns the offset of s contiguous bytes, or -1; a frame is never split across the end of the
// block. Call with the queue locked.
int64_t re_BufferReserve(FrameBuffer* b, uint32_t s, uint32_t unit) {
    int64_t off = -1;
    if (b->frames == 0) {
        // Growing replaces the block, which is possible just while no frame points into it. The
        // old block survives a failed allocation.
        if (s > b->capacity) {
            const uint32_t size = round_up(s, unit);
            std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[size]);
            if (!grown) return -1;
            b->block = std::move(grown);
            b->capacity = size;
        }
        b->start = 0;
        off = 0;
    } else if (b->start < b->end) {
        // The used part is [start, end): the tail is tried first, then the gap at the front. With
        // capacity 100, start 30 and end 90, a request for 20 does not fit behind 90 and goes to
        // 0; one for 40 fits in neither.
        if (uint64_t(b->end) + s <= b->capacity)
            off = b->end;
        else if (s <= b->start)
            off = 0;
    } else if (uint64_t(b->end) + s <= b->start) {
        off = b->end;
    }
    if (off < 0) return -1;
    ++b->frames;
    b->end = static_cast<uint32_t>(off) + s;
    return off;
}

// Hands out a slot that is in use but not complete; the caller fills it, completes it and releases
// its reference. Null when the ring is full, memory is short or no buffer could be had. Fragments
// go through re_FragmentAlloc, which also keeps the byte total.
FrameSlot* re_FrameAlloc(CameraEntry* camera, FrameQueue* q, uint32_t size) {
    bool reduce = false;
    FrameSlot* s = nullptr;
    {
        std::lock_guard lock(q->lock);
        if (camera != nullptr) camera->stats.taken.fetch_add(1);
        // Load check: too many frames waiting forces a reduction of this camera.
        const ReParameters& params = re_Params();
        // Rate 30000 with 10 seconds of history gives 300 expected frames. A queue that is meant
        // to hold that many or more than the limit is measured against the hard limit, so its
        // history alone is not taken for overload.
        const uint64_t expected = camera != nullptr ? uint64_t(camera->rate) * q->history_sec / 1000 : 0;
        const uint32_t limit =
            expected < RE_EXPECTED_PRE_EVENT_LIMIT ? params.frame_queue_limit : RE_QUEUE_HARD_LIMIT;
        // The counter spaces reductions out: after one, more than frame_queue_delta_value further
        // allocations must pass before the next.
        if (q->count > limit && q->taken_since_reduction > params.frame_queue_delta_value &&
            camera != nullptr && camera->image.get() == q) {
            reduce = true;
            q->taken_since_reduction = 0;
        } else {
            ++q->taken_since_reduction;
        }
        // write == read means either empty or full, so count decides. The memory check is costly
        // enough to run at intervals, but runs on each call once the camera has discards.
        if (q->count > 0 && q->write == q->read) {
            if (camera != nullptr) camera->stats.discarded_queue.fetch_add(1);
        } else if ((q->count % RE_MEMORY_GUARD_IMAGE == 0 ||
                    (camera != nullptr && camera->stats.discarded_queue.load() > 0)) &&
                   !guard_memory(camera)) {
            // refused
        } else {
            s = take_slot(camera, q, size, q->kind == RE_KIND_IMAGE ? RE_KIND_IMAGE : RE_KIND_AUDIO);
        }
    }
    // The reduction itself looks at every camera under the registry lock: it
    // runs at the next load observation, where no lock is held.
    if (reduce) camera->force_reduce.store(true);
    return s;
}

FrameSlot* re_FragmentAlloc(CameraEntry* camera, uint32_t size) {
    FrameQueue* q = camera->fragment.get();
    if (q == nullptr) return nullptr;
    std::lock_guard lock(q->lock);
    camera->stats.taken.fetch_add(1);
    if (q->count > 0 && q->write == q->read) {
        camera->stats.discarded_queue.fetch_add(1);
        return nullptr;
    }
    if ((q->count % RE_MEMORY_GUARD_FRAGMENT == 0 || camera->stats.discarded_queue.load() > 0) &&
        !guard_memory(camera))
        return nullptr;
    FrameSlot* s = take_slot(camera, q, size, RE_KIND_MPEG4);
    if (s != nullptr) {
        // Recorded under the lock together with total_bytes, from which free_slot later takes the
        // same size.
        s->size = size;
        q->total_bytes += size;
    }
    return s;
}

// Returns the bytes taken, which may be fewer than len: with capacity 1000 and 900 used, 200 bytes
// give 100 and the rest is not stored. -1 means the slot was given up, and the filler should drop
// its reference.
int64_t re_FrameAppend(FrameSlot* f, const uint8_t* bytes, uint32_t len) {
    if (f->abandoned.load(std::memory_order_acquire)) return -1;
    const uint32_t room = f->capacity - f->used;
    const uint32_t n = len < room ? len : room;
    if (n > 0) std::memcpy(f->data + f->used, bytes, n);
    f->used += n;
    return n;
}

int re_FrameComplete(FrameSlot* f, const ReTime& time, uint32_t divisor) {
    if (f->abandoned.load(std::memory_order_acquire)) return -1;
    f->time = time;
    f->received = re_Now();
    f->divisor = divisor;
    // Set last and with release order: a reader that sees the flag through an acquire load also
    // sees the time written above.
    f->flags.fetch_or(RE_FRAME_COMPLETE, std::memory_order_release);
    return 0;
}

// Each frame reference carries a camera reference, so a hold needs exactly one re_FrameDrop or
// re_FrameRelease.
void re_FrameHold(FrameSlot* f) {
    f->refs.fetch_add(1);
    if (f->camera != nullptr) re_CameraHold(f->camera);
}

// Lowers the count without freeing the slot, even at 0, and so needs no queue lock. The camera is
// read first, because the slot may be reused as soon as the count has dropped.
void re_FrameDrop(FrameSlot* f) {
    CameraEntry* camera = f->camera;
    f->refs.fetch_sub(1);
    if (camera != nullptr) re_CameraRelease(camera);
}

// Takes the queue lock for the last reference, so it must not be called with that lock held. The
// camera goes after the lock is given back, since the queue may be one the camera owns.
void re_FrameRelease(FrameSlot* f) {
    CameraEntry* camera = f->camera;
    FrameQueue* q = f->queue;
    if (f->refs.fetch_sub(1) == 1) {
        std::lock_guard lock(q->lock);
        re_FrameReleaseLocked(f);
    }
    if (camera != nullptr) re_CameraRelease(camera);
}

// Frees from the oldest slot up to f. With read at 3, f at 5 and slot 4 still referenced, slot 3
// is freed and the walk stops; slot 5 stays, and goes with a later release or purge. Call with the
// queue locked.
void re_FrameReleaseLocked(FrameSlot* f) {
    FrameQueue* q = f->queue;
    if (!(f->flags.load() & RE_FRAME_IN_USE)) return;
    // Without this test the loop would not meet f and would free unreferenced slots that have
    // nothing to do with it.
    if (!slot_between(q, f->index, (q->write + q->n - 1) % q->n)) return;
    while (q->count > 0) {
        FrameSlot* s = &q->slots[q->read];
        const int32_t refs = s->refs.load();
        if (refs > 0) {
            log_trace(
                "Problem encountered while freeing frame(%d), the frame(%d) is still used with "
                "ref-count(%d), "
                "flags(%x)\n",
                int(f->index), int(s->index), int(refs), unsigned(s->flags.load()));
            return;
        }
        const bool last = s == f;
        // proc moves along with the freed slot, so it is not left behind read.
        if (q->proc == q->read) q->proc = (q->proc + 1) % q->n;
        free_slot(q, s);
        advance_read(q);
        if (last) return;
    }
}

// Frees this one slot and no older ones: a companion to re_FrameDrop, which leaves an unreferenced
// slot in place.
void re_FrameReleaseIfOldest(FrameSlot* f) {
    FrameQueue* q = f->queue;
    std::lock_guard lock(q->lock);
    if (q->count == 0 || &q->slots[q->read] != f || f->refs.load() > 0) return;
    if (q->proc == q->read) q->proc = (q->proc + 1) % q->n;
    free_slot(q, f);
    advance_read(q);
}

int re_FramePostToDrive(CameraEntry* camera, FrameSlot* f) {
    // Marked before posting, so a history walk does not hand the same frame over again.
    f->flags.fetch_or(RE_FRAME_MARKED);
    if (re_PostFileRequest(RE_FILE_WRITE_FRAME, camera, f) == 0) return 0;
    if (camera != nullptr) camera->stats.discarded_drive.fetch_add(1);
    return -1;
}

// Takes a frame where rate * index / divisor, cut to a whole number, differs from its
// predecessor's. Rate 10 of divisor 30: index 3 gives 1 after 0 and is taken, index 4 gives 1
// again and is not, so one in three remains. Index 0 is compared with n - 1. Divisor 0 takes all
// frames unless rate is 0.
int re_FrameIsSampledAt(uint32_t index, uint32_t n, uint32_t divisor, uint32_t rate) {
    if (divisor == 0) return rate != 0 ? 1 : 0;
    if (n == 0) return 0;
    const uint64_t prev = (uint64_t(index) + n - 1) % n;
    return (uint64_t(rate) * prev / divisor) != (uint64_t(rate) * index / divisor) ? 1 : 0;
}

int re_FrameIsSampled(const FrameQueue* q, const FrameSlot* f, uint32_t rate) {
    return re_FrameIsSampledAt(f->index, q->n, f->divisor, rate);
}

// Locks the queue itself and frees nothing. If all slots are complete, the final test fails and
// nothing changes.
void re_FrameQueueRelax(FrameQueue* q) {
    std::lock_guard lock(q->lock);
    if (q->count <= RE_QUEUE_HARD_LIMIT || q->taken_since_reduction <= re_Params().frame_queue_delta_value)
        return;
    FrameSlot* earliest = nullptr;
    for (uint32_t i = 0, idx = q->read; i < q->count; ++i, idx = (idx + 1) % q->n) {
        FrameSlot* s = &q->slots[idx];
        const uint32_t fl = s->flags.load(std::memory_order_acquire);
        if (!(fl & RE_FRAME_IN_USE)) continue;
        // A slot not yet complete has no time: it counts as the earliest.
        if (!(fl & RE_FRAME_COMPLETE)) {
            earliest = s;
            break;
        }
        if (earliest == nullptr || re_TimeBefore(s->time, earliest->time)) earliest = s;
    }
    if (earliest == nullptr) return;
    const uint32_t fl = earliest->flags.load();
    // A slot still being filled is given up, never freed under its filler:
    // the filler sees the mark and drops its reference, which frees it.
    if ((fl & RE_FRAME_IN_USE) && !(fl & RE_FRAME_COMPLETE) && earliest->used < earliest->capacity &&
        earliest->refs.load() > 0)
        earliest->abandoned.store(true, std::memory_order_release);
}

// Call with the queue locked. Stops at the first slot that has to stay, even if younger ones could
// go. try_only keeps it quiet and posts nothing.
static void purge(FrameQueue* q, const ReTime& t, bool try_only) {
    // At 100.000 with a history of 5 s and 500 ms the bound is 94.500: a frame of that time goes,
    // one of 94.501 stays.
    const int64_t bound = re_TimeMs(t) - (q->history_sec * 1000 + q->history_ms);
    while (q->count > 0) {
        FrameSlot* s = &q->slots[q->read];
        const uint32_t fl = s->flags.load();
        // References first: the time of a slot still being filled is its filler's.
        bool stop = s->refs.load() > 0 || re_TimeMs(s->time) > bound;
        // Posting sets the mark, so a later purge no longer stops here for that reason and frees
        // the fragment once it is unreferenced.
        if (!stop && !try_only && q->kind == RE_KIND_MPEG4 && s->init && !(fl & RE_FRAME_MARKED)) {
            // Its initialisation part is stored before the fragment goes.
            s->convert = false;
            (void)re_FramePostToDrive(s->camera, s);
            stop = true;
        }
        if (stop) {
            if (!try_only) {
                // A slot still being filled has no time yet (its filler writes it).
                const bool complete = (s->flags.load(std::memory_order_acquire) & RE_FRAME_COMPLETE) != 0;
                const ReTime st = complete ? s->time : ReTime{};
                log_trace(q->kind == RE_KIND_MPEG4 ? "Purge halted at %I64d.%03d with flagment %I64d.%03d\n"
                                                   : "Purge halted at %I64d.%03d with frame %I64d.%03d\n",
                          t.sec, int(t.ms), st.sec, int(st.ms));
            }
            return;
        }
        if (q->proc == q->read) q->proc = (q->proc + 1) % q->n;
        free_slot(q, s);
        advance_read(q);
    }
}

// Relax comes before the lock because it takes the same non-recursive mutex.
void re_FrameQueuePurge(FrameQueue* q, const ReTime& t) {
    re_FrameQueueRelax(q);
    std::lock_guard lock(q->lock);
    purge(q, t, false);
}

// Gives up at once when the queue is busy, for callers that must not wait.
void re_FrameQueuePurgeTry(FrameQueue* q, const ReTime& t) {
    std::unique_lock lock(q->lock, std::try_to_lock);
    if (!lock.owns_lock()) return;
    purge(q, t, true);
}

// Marks the sampled frames from start up to the event, walking back from the newest handled one,
// and returns their number. Each gets a reference, which keeps it from being purged until it is
// given back. One request, naming the newest frame, stands for them all.
int re_FrameQueueHistory(CameraEntry* camera, FrameQueue* q, const ReTime& start, const ReTime& event,
                         uint32_t rate) {
    if (q == nullptr || rate == 0) return 0;
    FrameSlot* newest = nullptr;
    FrameSlot* oldest = nullptr;
    int marked = 0;
    {
        std::lock_guard lock(q->lock);
        if (q->count == 0) return 0;
        const uint32_t handled = (q->proc + q->n - q->read) % q->n;
        // With n 8, read 6 and proc 2 the walk covers 4 slots: 1, 0, 7 and 6. proc == read gives
        // distance 0 for both nothing and everything handled, so a full ring is walked whole and
        // the flags decide.
        const uint32_t walk = (q->proc == q->read && q->count == q->n) ? q->n : handled;
        for (uint32_t k = 1; k <= walk; ++k) {
            FrameSlot* s = &q->slots[(q->proc + q->n - k) % q->n];
            const uint32_t fl = s->flags.load();
            // Only frames Proc has handled (a full queue with the cursor at the
            // oldest slot may hold none).
            if (!(fl & RE_FRAME_IN_USE) || !(fl & RE_FRAME_HANDLED)) continue;
            if (re_TimeBefore(s->time, start)) break;
            if ((fl & RE_FRAME_MARKED) || !re_FrameIsSampled(q, s, rate)) continue;
            // Frames at or after the event are skipped until the first earlier one is found.
            if (newest == nullptr && !re_TimeBefore(s->time, event)) continue;
            s->flags.fetch_or(RE_FRAME_MARKED);
            re_FrameHold(s);
            if (newest == nullptr) newest = s;
            oldest = s;
            ++marked;
        }
        // The walk runs backwards, so oldest is the last frame marked. Audio leaves the camera's
        // pre-event start alone.
        if (marked > 0 && q->kind != RE_KIND_AUDIO && camera != nullptr) {
            camera->pre_event_start = oldest->time;
            camera->pre_event_set = true;
        }
    }
    if (newest != nullptr) (void)re_PostFileRequest(RE_FILE_WRITE_QUEUED, camera, newest);
    return marked;
}

// Returns the frames oldest first, up to and including newest. The written flag keeps a second
// call from returning them again. No reference is added here: the pointers rest on those taken
// when the frames were marked.
std::vector<FrameSlot*> re_FrameQueueTakeMarked(FrameQueue* q, FrameSlot* newest) {
    std::vector<FrameSlot*> out;
    std::lock_guard lock(q->lock);
    for (uint32_t i = 0, idx = q->read; i < q->count; ++i, idx = (idx + 1) % q->n) {
        FrameSlot* s = &q->slots[idx];
        const uint32_t fl = s->flags.load();
        if ((fl & RE_FRAME_MARKED) && !(fl & RE_FRAME_WRITTEN)) {
            s->flags.fetch_or(RE_FRAME_WRITTEN);
            out.push_back(s);
        }
        if (s == newest) break;
    }
    return out;
}

// Frees nothing itself; the next purge applies the new length.
void re_FrameQueueSetHistory(FrameQueue* q, uint32_t seconds) {
    if (q == nullptr) return;
    std::lock_guard lock(q->lock);
    q->history_sec = seconds;
    q->history_ms = 0;
}

// Counts from proc to write: n 100, proc 98 and write 5 give 7. A distance of 0 means n when the
// ring is full and nothing has been handled.
uint32_t re_FrameQueuePending(FrameQueue* q) {
    if (q == nullptr) return 0;
    std::lock_guard lock(q->lock);
    return (q->write + q->n - q->proc) % q->n == 0 && q->count == q->n && q->proc == q->read
               ? q->n
               : (q->write + q->n - q->proc) % q->n;
}

void re_SetMemoryProbe(ReMemoryProbe probe) {
    g_probe.store(probe);
}

// A probe, when set, replaces the system's figures. Swap counts as memory: 8000 plus 2000 swap in
// total, with 1500 and 500 free, gives 20.
int re_AvailableMemoryPercent() {
    if (ReMemoryProbe p = g_probe.load()) return p();
    std::ifstream in("/proc/meminfo");
    std::string key;
    uint64_t value = 0;
    std::string unit;
    uint64_t total = 0, avail = 0, swap_total = 0, swap_free = 0;
    while (in >> key >> value) {
        std::getline(in, unit);
        if (key == "MemTotal:")
            total = value;
        else if (key == "MemAvailable:")
            avail = value;
        else if (key == "SwapTotal:")
            swap_total = value;
        else if (key == "SwapFree:")
            swap_free = value;
    }
    const uint64_t all = total + swap_total;
    // Without readable figures the answer is 100, so a missing /proc/meminfo does not by itself
    // look like a shortage.
    if (all == 0) return 100;
    return static_cast<int>((avail + swap_free) * 100 / all);
}
