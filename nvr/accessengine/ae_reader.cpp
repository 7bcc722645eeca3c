// Reader thread: file list from the catalogue, files through the file access
// layer, frames and replies to the stream by messages. Every way out tells
// the stream (AEM_STREAM_EXIT) and the master reader, so no task waits for a
// reader that has gone.
#include "nvr/accessengine/ae_reader.h"

#include <algorithm>
#include <cstring>
#include <deque>

#include "nvr/accessengine/ae_file.h"
#include "nvr/accessengine/ae_files.h"
#include "nvr/accessengine/ae_messages.h"
#include "nvr/accessengine/ae_threads.h"
#include "nvr/lib/support/log.h"
#include "nvr/lib/support/malloc_ptr.h"

namespace {

class Reader {
  public:
    explicit Reader(AeReaderParams& p) : p_(p), q_(*p.queue) {}
    ~Reader() {
        AEF_close(file_);
        // The stream and the master reader always learn of the end.
        q_.close();
        (void)UT_mqueue_post(p_.stream_queue, &q_, AEM_STREAM_EXIT, ae_message_data(p_.task.task_id), 0);
        (void)UT_mqueue_post(p_.mreader_queue, &q_, AEM_END_VIDEO, nullptr, 0);
    }
    void run();

  private:
    bool forward() const { return p_.task.direction >= 0; }
    bool transfer() const { return p_.task.transfer != 0; }
    void send(uint32_t code) {
        (void)UT_mqueue_post(p_.stream_queue, &q_, code, ae_message_data(p_.task.task_id), 0);
    }
    void start();
    bool handle(MqMessage& m);  // false: end the thread
    void fetch(uint32_t count);
    void end_of_data();
    void go_to_sleep();
    bool more_frames();
    bool more_files();
    void wake();
    void on_task_time(const NvrTime& position);
    void on_modify(const AeModify& m);
    int ready_first();
    int ready_next();
    bool open_entry(size_t i, bool first);
    uint32_t take_ahead(uint32_t want, std::vector<AefFramePtr>& out);
    bool ahead_wanted() const;
    void read_ahead();
    void drop_ahead();

    AeReaderParams& p_;
    MQueue& q_;
    AefsList list_;
    AefHandle* file_ = nullptr;
    size_t current_ = 0;  // entry of file_ in list_
    bool asleep_ = false;
    bool awaiting_time_ = false;
    bool direction_pending_ = false;
    bool files_done_ = false;
    // A forward task that has read past its range end: nothing more will ever
    // be due, so it no longer looks for new frames (until a direction change).
    bool past_end_ = false;
    uint32_t watch_count_ = 0;
    uint64_t watch_mp4_ = 0;
    NvrTime last_delivered_{};  // time of the last frame sent to the stream
    // The last frame's size: how many frames one span read is asked for.
    uint64_t frame_bytes_ = AEF_SPAN_BYTES;
    // Read-ahead of a transfer: between fetches the reader reads on, a span
    // at a time, up to as many frames as the last fetch asked for (and at
    // most AE_READER_AHEAD_BYTES), so that the next fetch finds them read
    // while the stream was still sending the last. The frames are kept as the
    // file gave them: the next fetch takes them before reading the file again
    // and judges them as it judges every frame it reads.
    std::deque<AefFramePtr> ahead_;
    uint64_t ahead_bytes_ = 0;
    uint32_t ahead_frames_ = 0;  // the credit: 0 until a fetch has been served
    bool ahead_stop_ = false;    // the file had no more for now, or the range is done
};

int Reader::ready_first() {
    const NvrTime& s = p_.task.start;
    size_t pick = list_.size();
    if (list_.size() == 1 || UT_nvrtime_compare(s, list_.front().start) < 0) {
        pick = 0;
    } else {
        for (size_t i = 0; i < list_.size(); ++i) {
            const AefsEntry& e = list_[i];
            if (UT_nvrtime_compare(e.start, s) <= 0 &&
                (UT_nvrtime_is_zero(e.end) || UT_nvrtime_compare(e.end, s) >= 0)) {
                pick = i;
                break;
            }
        }
        if (pick == list_.size()) {
            log_info("Unable to find start time in ae_reader_ready_files\n");
            pick = UT_nvrtime_is_zero(s) ? 0 : list_.size() - 1;
        }
    }
    log_detail("READER opening file %d\n", int(pick));
    current_ = pick;
    if (open_entry(pick, true)) return 0;
    return ready_next();  // the next one when this one cannot be opened
}

// Opens entry i, sets it up and positions it.
bool Reader::open_entry(size_t i, bool first) {
    AefHandle* h = AEF_open(list_[i].path);
    if (!h) return false;
    (void)AEF_set_frame_rate(h, p_.task.frame_rate);
    NvrTime fstart;
    if (!AEF_get_start_time(h, &fstart)) {
        log_detail("Returning -1 due to no start time in the file.\n");
        AEF_close(h);
        return false;
    }
    list_[i].start = fstart;
    (void)AEF_set_direction(h, p_.task.direction);
    const NvrTime& s = p_.task.start;
    if (first) {
        log_detail("Start of current file %d %d %d\n", int(fstart.year), int(fstart.day), int(fstart.ms));
        const int64_t offset = UT_nvrtime_diff(fstart, s);
        log_detail("Setting time offset to %d millisec for task %d, file length in ms %u\n", int(offset),
                   int(p_.task.task_id), AEF_length_ms(h));
        if (forward()) {
            (void)AEF_set_position_time(h, offset > 0 ? offset : 0);
        } else if (offset > 0) {
            (void)AEF_set_position_time(h, offset);
        } else {
            (void)AEF_set_position_time(h, 0);
        }
    } else if (forward()) {
        (void)AEF_set_position_time(h, 0);
    } else {
        (void)AEF_seek_to_end(h);
    }
    AEF_close(file_);
    drop_ahead();
    file_ = h;
    current_ = i;
    return true;
}

// 0 ready, -1 no more files.
int Reader::ready_next() {
    // Bounded: every turn either opens a file or moves past one.
    for (int attempt = 0; attempt < 64; ++attempt) {
        int64_t next = int64_t(current_) + (forward() ? 1 : -1);
        if (next >= 0 && next < int64_t(list_.size())) {
            if (open_entry(size_t(next), false)) return 0;
            current_ = size_t(next);  // move past the file that failed
            continue;
        }
        // Past the list: ask the catalogue for the neighbour of the edge entry.
        AefsList more;
        const std::string& from = list_[current_].path;
        const int r = forward() ? AEFS_next_file(from, p_.task.camera_id, more)
                                : AEFS_prev_file(from, p_.task.camera_id, more);
        if (r != 0 || more.empty()) return -1;
        if (forward()) {
            list_.push_back(more.front());
            next = int64_t(list_.size()) - 1;
        } else {
            list_.insert(list_.begin(), more.front());
            ++current_;
            next = 0;
        }
        log_detail("Reopening file %s\n", list_[size_t(next)].path.c_str());
        if (open_entry(size_t(next), false)) return 0;
        current_ = size_t(next);
    }
    return -1;
}

void Reader::start() {
    log_detail("Reader for task %d has started\n", int(p_.task.task_id));
    const int r = transfer() ? AEFS_query_multiple(p_.task.start, p_.task.end, p_.task.camera_id, list_)
                             : AEFS_query_single(p_.task.start, p_.task.camera_id, list_, p_.task.direction);
    log_detail("Returning file list from query, length %d\n", int(list_.size()));
    if (r != 0 || list_.empty() || ready_first() != 0) {
        log_detail("Reader found no video for query, going to sleep\n");
        end_of_data();
        return;
    }
    log_trace("Reader thread ready to receive requests\n");
}

void Reader::end_of_data() {
    // A transfer with an end time is done at the end of the recordings; one
    // without (open) follows new frames as they are written.
    if (transfer() && !UT_nvrtime_is_zero(p_.task.end)) {
        send(AEM_NO_FRAME);
        files_done_ = true;
        return;
    }
    go_to_sleep();
}

void Reader::go_to_sleep() {
    if (p_.going_to_sleep) p_.going_to_sleep();
    log_detail("Reader for task %d going to sleep\n", int(p_.task.task_id));
    send(AEM_NO_MORE_VIDEO);
    asleep_ = true;
    drop_ahead();
    if (file_) {
        AefsEntry keep = list_[current_];
        list_.assign(1, keep);
        // What the reads covered, not what the files hold now: frames written
        // since the last look are growth the next look must still see.
        watch_count_ = AEF_frame_count(file_);
        watch_mp4_ = AEF_mp4_seen_size(file_);
        AEF_close(file_);
        current_ = 0;
        log_detail("task %d has been put to sleep\n", int(p_.task.task_id));
        return;
    }
    AefsList one;
    if ((forward() ? AEFS_last_file(p_.task.camera_id, one) : AEFS_first_file(p_.task.camera_id, one)) == 0 &&
        !one.empty()) {
        list_ = one;
        current_ = 0;
        AefHandle* h = AEF_open(list_[0].path);
        watch_count_ = AEF_frame_count(h);
        watch_mp4_ = AEF_mp4_size(h);
        AEF_close(h);
    } else {
        list_.clear();
    }
    log_detail("sending task %d back to sleep\n", int(p_.task.task_id));
}

bool Reader::more_frames() {
    if (!forward() || list_.empty()) return false;
    AefHandle* h = AEF_open(list_[0].path);
    if (!h) return false;
    const uint32_t count = AEF_frame_count(h);
    const uint64_t mp4 = AEF_mp4_size(h);
    AEF_close(h);
    const bool more = count != watch_count_ || mp4 != watch_mp4_;
    watch_count_ = count;
    watch_mp4_ = mp4;
    return more;
}

bool Reader::more_files() {
    if (list_.empty()) {
        AefsList one;
        if ((forward() ? AEFS_last_file(p_.task.camera_id, one) : AEFS_first_file(p_.task.camera_id, one)) !=
                0 ||
            one.empty())
            return false;
        list_ = one;
        return true;
    }
    AefsList more;
    auto neighbour = [&] {
        return (forward() ? AEFS_next_file(list_[0].path, p_.task.camera_id, more)
                          : AEFS_prev_file(list_[0].path, p_.task.camera_id, more)) == 0;
    };
    if (neighbour()) return true;
    if (AEFS_is_standby(list_[0].path) && AEFS_find_new_name(p_.task.camera_id, list_[0], more) == 0 &&
        !more.empty() && more.front().path != list_[0].path) {
        // The recording engine has finished the file and given it its final name.
        log_detail("ae_reader_more_files found new file, from %s to %s\n", list_[0].path.c_str(),
                   more.front().path.c_str());
        list_[0] = more.front();
        return neighbour() || more_frames();
    }
    return false;
}

void Reader::wake() {
    asleep_ = false;
    awaiting_time_ = true;
    if (transfer()) {
        // A transfer has no play position: it goes on right after the last
        // frame it delivered, so no frame is sent twice or left out.
        on_task_time(UT_nvrtime_is_zero(last_delivered_) ? p_.task.start : last_delivered_);
        return;
    }
    log_detail("reader task %d sending AEM_TASK_TIME\n", int(p_.task.task_id));
    send(AEM_TASK_TIME);
}

void Reader::on_task_time(const NvrTime& position) {
    log_detail("Reader task %d received AEM_TASK_TIME\n", int(p_.task.task_id));
    NvrTime from = position;
    if (direction_pending_) {
        direction_pending_ = false;
        // The stream dropped what it held: play on from the position, whatever was sent before.
        last_delivered_ = NvrTime{};
        const AeModifyDone done{p_.task.task_id, p_.task.direction, position};
        (void)p_.stream_queue->post_copy(&q_, AEM_MODIFY_DONE, &done, sizeof done);
    } else if (!UT_nvrtime_is_zero(last_delivered_) &&
               UT_nvrtime_compare(from, last_delivered_) != (forward() ? 1 : -1)) {
        // Woken: the play position lags what the stream still holds (frames
        // are read ahead of playing), so going on from it would send those
        // frames twice. Go on right after the last frame delivered instead.
        from = last_delivered_;
        UT_nvrtime_add_ms(from, forward() ? 1 : -1);
    }
    p_.task.start = from;
    AEF_close(file_);
    drop_ahead();
    list_.clear();
    const int r = AEFS_query_single(from, p_.task.camera_id, list_, p_.task.direction);
    if (r != 0 || list_.empty() || ready_first() != 0) {
        AEF_close(file_);
        awaiting_time_ = false;
        go_to_sleep();
        return;
    }
    log_detail("Reader resuming in task time\n");
    asleep_ = false;
    awaiting_time_ = false;
    // The fetch the stream left open while the reader slept (its fetches are
    // answered with AEM_NO_MORE_VIDEO, which does not close them) is served
    // now: a fetch posted to this reader's own queue, in the stream's name.
    // Its last frame (remaining 1) closes the stream's open fetch, and the
    // stream asks on from there.
    (void)q_.post(p_.stream_queue, AEM_FETCH_FRAMES, ae_message_data(10), 0);
}

void Reader::on_modify(const AeModify& m) {
    log_detail("Reader %d received AEM_MODIFY_TASK\n", int(p_.task.task_id));
    bool direction_change = false;
    if (m.direction != 0 && m.direction != p_.task.direction) {
        log_detail("Stream changing direction of task %d\n", int(p_.task.task_id));
        p_.task.direction = m.direction;
        past_end_ = false;
        drop_ahead();
        ahead_frames_ = 0;
        (void)AEF_set_direction(file_, m.direction);
        if (!awaiting_time_) send(AEM_TASK_TIME);
        direction_pending_ = true;
        awaiting_time_ = true;
        asleep_ = false;
        direction_change = true;
    }
    if (m.frame_rate != -1) p_.task.frame_rate = m.frame_rate;
    if (m.play_rate != -1) p_.task.play_rate = m.play_rate;
    if (!direction_change) {
        const AeModifyDone done{p_.task.task_id, 0, NvrTime{}};
        (void)p_.stream_queue->post_copy(&q_, AEM_MODIFY_DONE, &done, sizeof done);
    }
}

void Reader::fetch(uint32_t count) {
    log_detail("Reader %d AEM_FETCH_FRAMES\n", int(p_.task.task_id));
    // Frames go to the stream as they are read, not after the whole batch,
    // in groups of about kGroupBytes, each group posted as one run (the
    // stream wakes once for it, not once a frame). When the stream has
    // nothing of the task yet (its first fetch, or after a direction change)
    // the first frame is on its way after two single-frame reads; later
    // fetches come while the stream still holds frames, and are read a span
    // at a time from the start. One frame is held back until the next one is
    // known, so that the last frame of the fetch is the one marked last
    // (remaining 1).
    constexpr uint64_t kGroupBytes = 1u << 20;
    const bool stream_waits = UT_nvrtime_is_zero(last_delivered_);
    AefFramePtr held;
    std::vector<AefFramePtr> ready;  // known not to be the last, not posted yet
    uint64_t ready_bytes = 0;
    uint32_t posted = 0;
    bool lost = false;  // the stream's queue refused a frame: the stream is gone
    std::vector<void*> run;
    std::vector<NvrTime> run_times;
    // Posts the ready frames, counting down from what the fetch still owes;
    // with `final` the last of them is the fetch's last (remaining 1). The
    // records go unsized: the stream releases them (aef_frame_release), so a
    // posted record is not touched again here (the stream may have sent and
    // released it already); those a refused post leaves here are released
    // with `ready`.
    const auto post_ready = [&](bool final) {
        if (!lost && !ready.empty()) {
            run.clear();
            run_times.clear();
            for (AefFramePtr& f : ready) {
                f->task_id = p_.task.task_id;
                f->remaining = count - posted - uint32_t(run.size());
                run.push_back(f.get());
                run_times.push_back(f->time);
            }
            if (final) ready.back()->remaining = 1;
            const size_t n = p_.stream_queue ? p_.stream_queue->post_each(&q_, AEM_FRAME, run) : 0;
            for (size_t i = 0; i < n; ++i) (void)ready[i].release();
            if (n) last_delivered_ = run_times[n - 1];
            posted += uint32_t(n);
            lost = n < ready.size();
        }
        ready.clear();
        ready_bytes = 0;
    };
    std::vector<AefFramePtr> frames;
    bool ended = false;
    bool updated = false;
    // The newest frame the stream has or gets in this batch: a file read
    // again after a wake (the set the last frame came from, then the next one
    // from its start) gives frames up to it once more; they are dropped here,
    // so no frame goes out twice.
    NvrTime newest = last_delivered_;
    const auto fresh = [&](const AefFramePtr& f) {
        return UT_nvrtime_is_zero(newest) || UT_nvrtime_compare(f->time, newest) == (forward() ? 1 : -1);
    };
    // A zero end is open: the task plays on as long as frames come.
    const bool bounded = !UT_nvrtime_is_zero(p_.task.end);
    while (!lost && !ended && posted + ready.size() + (held ? 1 : 0) < count) {
        if (!file_) {
            ended = true;
            break;
        }
        // Frames with their data a span read at a time (one frame a read
        // while the stream waits for its first); heads alone (small) in one read.
        const uint32_t left = count - posted - uint32_t(ready.size()) - (held ? 1 : 0);
        const uint32_t span = uint32_t(AEF_SPAN_BYTES / frame_bytes_);
        const uint32_t want = p_.audio ? left : std::clamp<uint32_t>(stream_waits && posted == 0 ? 1 : span, 1, left);
        // Frames read ahead first: taken from memory, and posted as one run
        // (their group is cut only where the file is read again).
        frames.clear();
        const bool from_ahead = !ahead_.empty();
        const uint32_t got =
            from_ahead ? take_ahead(want, frames) : AEF_read(file_, want, frames, p_.audio, p_.task.play_rate);
        for (AefFramePtr& f : frames) {
            frame_bytes_ = std::max<uint64_t>(f->length, 1);
            if (!fresh(f)) {
                log_trace("Frame %d %d %d was delivered already\n", int(f->time.year), int(f->time.day),
                          f->time.ms);
                continue;
            }
            if (bounded && forward() && UT_nvrtime_compare(f->time, p_.task.end) > 0) {
                log_trace("Video over time\n");
                ended = true;
                past_end_ = true;
                break;
            }
            newest = f->time;
            if (held) {
                // Not the last: another frame follows.
                ready_bytes += held->length;
                ready.push_back(std::move(held));
                if ((stream_waits && posted == 0) || (ready_bytes >= kGroupBytes && ahead_.empty()))
                    post_ready(false);
                if (lost) break;
            }
            held = std::move(f);
        }
        if (ended || lost || from_ahead || got == want) continue;
        // A short read: a file still being written may have grown.
        if (forward() && !updated) {
            log_detail("Short read attempting update\n");
            updated = true;
            if (AEF_update(file_) == 1) continue;
        }
        log_detail("Short read in ae_reader_frames, swaping files\n");
        updated = false;
        if (ready_next() != 0) {
            log_trace("Reader: all files have been read\n");
            ended = true;
        }
    }
    if (held) ready.push_back(std::move(held));
    post_ready(true);
    if (ended) {
        drop_ahead();
        end_of_data();
        return;
    }
    ahead_frames_ = count;
    ahead_stop_ = lost;
}

// Up to `want` of the frames read ahead, oldest first.
uint32_t Reader::take_ahead(uint32_t want, std::vector<AefFramePtr>& out) {
    uint32_t got = 0;
    for (; got < want && !ahead_.empty(); ++got) {
        ahead_bytes_ -= ahead_.front()->length;
        out.push_back(std::move(ahead_.front()));
        ahead_.pop_front();
    }
    return got;
}

bool Reader::ahead_wanted() const {
    return ahead_frames_ > 0 && !ahead_stop_ && transfer() && !p_.audio && file_ && !asleep_ &&
           !awaiting_time_ && !files_done_ && !past_end_ && ahead_.size() < ahead_frames_ &&
           ahead_bytes_ < AE_READER_AHEAD_BYTES;
}

// One span read ahead. A short read stops the read-ahead: the next fetch
// looks for growth or the next file as it always does.
void Reader::read_ahead() {
    const uint32_t room = ahead_frames_ - uint32_t(ahead_.size());
    const uint32_t want = std::clamp<uint32_t>(uint32_t(AEF_SPAN_BYTES / frame_bytes_), 1, room);
    std::vector<AefFramePtr> frames;
    const uint32_t got = AEF_read(file_, want, frames, false, p_.task.play_rate);
    const bool bounded = forward() && !UT_nvrtime_is_zero(p_.task.end);
    for (AefFramePtr& f : frames) {
        // Frames past the range end are the last the task will look at.
        if (bounded && UT_nvrtime_compare(f->time, p_.task.end) > 0) ahead_stop_ = true;
        ahead_bytes_ += f->length;
        ahead_.push_back(std::move(f));
    }
    if (got < want) ahead_stop_ = true;
}

void Reader::drop_ahead() {
    ahead_.clear();
    ahead_bytes_ = 0;
    ahead_stop_ = false;
}

bool Reader::handle(MqMessage& m) {
    MallocPtr owned(m.size ? m.data : nullptr);
    const uint32_t code = m.code;
    if (code == AEM_SYS_SHUTDOWN || code == AEM_END_VIDEO) {
        log_info("Reader thread got %s message\n", ae_message_name(code));
        return false;
    }
    if (files_done_) return true;
    if (awaiting_time_ && code != AEM_MODIFY_TASK && code != AEM_TASK_TIME) {
        log_detail("stream recieved message when time waiting %s\n", ae_message_name(code));
        return true;
    }
    switch (code) {
        case AEM_MODIFY_TASK:
            if (m.size >= sizeof(AeModify)) on_modify(*static_cast<const AeModify*>(m.data));
            break;
        case AEM_FETCH_FRAMES:
            if (asleep_) {
                send(AEM_NO_MORE_VIDEO);
            } else {
                const uint32_t n = uint32_t(reinterpret_cast<uintptr_t>(m.data));
                fetch(n > 0 && n <= 100 ? n : 10);
            }
            break;
        case AEM_TASK_TIME:
            if (m.size >= sizeof(NvrTime)) on_task_time(*static_cast<const NvrTime*>(m.data));
            break;
        default:
            log_info("Reader thread ignoring message %d\n", int(code));
    }
    return true;
}

void Reader::run() {
    start();
    for (;;) {
        if (asleep_ && past_end_) {
            // Past the range end: only a message (a direction change, the end) matters now.
            q_.wait();
        } else if (asleep_) {
            log_trace("Asleep reader clearing queue\n");
            const bool a = more_frames();
            const bool b = !a && more_files();
            log_detail("a: %d, b: %d\n", int(a), int(b));
            if (a || b) {
                wake();
                continue;
            }
            if (!q_.wait_for(AE_READER_WAKE)) continue;
        } else if (ahead_wanted() && q_.is_empty()) {
            read_ahead();
            continue;
        } else {
            q_.wait();
        }
        MqMessage m;
        while (q_.take(m) == MQ_OK) {
            log_detail("Reader thread %d received %s\n", int(p_.task.task_id), ae_message_name(m.code));
            if (!handle(m)) return;
        }
    }
}

}  // namespace

void ae_reader_run(AeReaderParams& params) {
    Reader r(params);
    r.run();
}

int ae_reader_start(std::unique_ptr<AeReaderParams>& params, uint32_t* thread_id) {
    std::shared_ptr<AeReaderParams> shared(std::move(params));
    if (ae_thread_start(
            nullptr, [shared] { ae_reader_run(*shared); }, thread_id))
        return 1;
    params.reset(new (std::nothrow) AeReaderParams(std::move(*shared)));
    return 0;
}
