// Playback command handlers, the master reader and the reader used while no
// recording can be read.
#include "nvr/accessengine/ae_playback.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "nvr/accessengine/ae_control.h"
#include "nvr/accessengine/ae_threads.h"
#include "nvr/lib/support/log.h"
#include "nvr/lib/support/parse.h"

// ---- record builders -------------------------------------------------------------

namespace {

// Leaves either both times as parsed or both zero. They are cleared again after a failed parse so
// that a half-read range cannot set only one end.
void parse_range(const AeOptions& o, NvrTime& start, NvrTime& end) {
    UT_nvrtime_clear(start);
    UT_nvrtime_clear(end);
    if (ae_has_value(o.time_range) && UT_parse_time_range(o.time_range, &start, &end) != 0) {
        UT_nvrtime_clear(start);
        UT_nvrtime_clear(end);
    }
}

// A signed rate of a command: its magnitude, and in `direction` -1 when it
// was negative, else 1.
int32_t rate_and_direction(const char* text, int32_t& direction) {
    const int32_t rate = UT_parse_int(text);
    direction = rate < 0 ? -1 : 1;
    // INT32_MIN has no positive counterpart, and negating it would overflow, so it becomes
    // INT32_MAX. "-50" gives 50 with direction -1; 0 counts as forward.
    return rate < 0 ? (rate == INT32_MIN ? INT32_MAX : -rate) : rate;
}

}  // namespace

void ae_build_video_task(const AeOptions& o, uint32_t task_id, AeTask& t) {
    // The handler passes fresh malloc memory, so the whole record is reset before single fields
    // are set.
    t = AeTask{};
    // Event requests may come without a camera, hence the null test. Copying at most
    // AE_CAMERA_ID_SIZE - 1 characters into the cleared record keeps the last byte as terminator.
    if (o.camera_id) std::strncpy(t.camera_id, o.camera_id, AE_CAMERA_ID_SIZE - 1);
    t.transfer = ae_has_value(o.transfer) && UT_parse_true(o.transfer) ? 1 : 0;
    t.direction = 1;
    // Negative rates play backward, as modify takes them: play_rate decides
    // the direction when both rates are given.
    if (ae_has_value(o.frame_rate)) {
        // The cap applies to the magnitude, after the sign has gone into the direction; capping
        // the signed value would let large negative rates through.
        t.frame_rate = std::min(rate_and_direction(o.frame_rate, t.direction), AE_MAX_FRAME_RATE);
    }
    // This must stay after the frame rate, since both write t.direction. Frame rate -5 with play
    // rate 100 plays forward; frame rate -5 alone keeps -1 and plays at 100.
    t.play_rate = ae_has_value(o.play_rate) ? rate_and_direction(o.play_rate, t.direction) : 100;
    parse_range(o, t.start, t.end);
    t.task_id = task_id;
    t.type = AE_TASK_VIDEO;
    t.client_id = UT_parse_int64(o.client_id);
}

void ae_build_event_task(const AeOptions& o, uint32_t task_id, AeTask& t) {
    // Takes camera, range, ids and client from the video builder, then overrides what differs. The
    // overrides must follow the call, which resets the record.
    ae_build_video_task(o, task_id, t);
    t.play_rate = 0;
    t.transfer = 1;
    t.type = AE_TASK_EVENTS;
}

void ae_build_modify(const AeOptions& o, uint32_t task_id, AeModify& m) {
    m = AeModify{};
    m.task_id = task_id;
    // Three outcomes: 1 for a true word, 0 for a false one, -1 when it is neither. The frame rate
    // below uses -1 in the same way for "not given", which cannot clash with a real rate because
    // those are magnitudes.
    m.transfer = UT_parse_true(o.transfer) ? 1 : UT_parse_false(o.transfer) ? 0 : -1;
    m.frame_rate = -1;
    if (ae_has_value(o.frame_rate)) {
        m.frame_rate = std::min(rate_and_direction(o.frame_rate, m.direction), AE_MAX_FRAME_RATE);
    }
    // Without play_rate the task returns to real time; play_rate decides the
    // direction when both rates are given.
    m.play_rate = ae_has_value(o.play_rate) ? rate_and_direction(o.play_rate, m.direction) : 100;
    parse_range(o, m.start, m.end);
}

void ae_build_send_frames(int command_code, uint32_t task_id, AeSendFrames& s) {
    s.task_id = task_id;
    s.count = 1;
    s.one = 1;
    // Only the next command goes forward; the frame command gets -1 just as the previous command
    // does.
    s.direction = command_code == AE_CMD_NEXT ? 1 : -1;
}

// ---- handlers ------------------------------------------------------------------------

namespace {

void reply_ids(AeCommand& c, int32_t data_id, uint32_t task_id) {
    AeReply r;
    r.code = 200;
    r.with_ids = true;
    r.data_connection_id = data_id;
    r.task_id = task_id;
    c.send(r);
}

// The connection checks every playback command shares: the id (410), the link
// of this user (411) and its open data connection (402). The found link, or
// null when a reply was sent. `what` names the request in log lines.
AeLink* open_link(AeCommand& c, const char* what, bool camera_needed) {
    if (!c.options.connection_id) {
        log_info("no connection id was specified in %s request\n", what);
        ae_reply_code(c, 410);
        return nullptr;
    }
    const int32_t id = ae_parse_id(c.options.connection_id);
    if (id == 0) {
        log_info("Unparseable connection id in %s request\n", what);
        ae_reply_code(c, 410);
        return nullptr;
    }
    // Checked before the lookup, while no link is held yet, so this refusal has nothing to
    // release.
    if (camera_needed && !ae_has_value(c.options.camera_id)) {
        log_info("Camera id not present in %s request\n", what);
        ae_reply_code(c, 404);
        return nullptr;
    }
    // From here on the link is held. Each later way out must release it exactly once: the failure
    // below does so itself, and on success the duty passes to the caller.
    AeLink* link = c.context.links.find_control_for(id, c.user);
    if (!link) {
        log_info("Connection id not valid in %s request\n", what);
        ae_reply_code(c, 411);
        return nullptr;
    }
    if (!c.context.links.data_open(link)) {
        log_info("no stream connected for %s request\n", what);
        c.context.links.release(link);
        ae_reply_code(c, 402);
        return nullptr;
    }
    return link;
}

// stream_id of stop, pause, resume, frame and modify; 0 after a 410 reply.
uint32_t task_id_of(AeCommand& c, const char* what) {
    if (!c.options.stream_id) {
        log_info("no stream id was specified in %s request\n", what);
        ae_reply_code(c, 410);
        return 0;
    }
    const int32_t id = ae_parse_id(c.options.stream_id);
    // An id of 0 means unparseable, which is why 0 can serve as the failure result. The caller
    // must then send no second reply, but still has to release its link.
    if (id == 0) {
        log_info("Unparseable stream id in %s request\n", what);
        ae_reply_code(c, 410);
        return 0;
    }
    return uint32_t(id);
}

bool own_code(AeCommand& c, std::initializer_list<int> codes, const char* complaint) {
    // The code is worked out again from the command text, so a handler reached for the wrong
    // command answers 400 before it looks up a link or allocates anything.
    const int code = ae_command_code(c.options.command);
    for (int own : codes) {
        if (code == own) return true;
    }
    log_error("%s", complaint);
    ae_reply_code(c, 400);
    return false;
}

void post(AeCommand& c, AeLink* link, uint32_t code, void* data, uint32_t size) {
    // Holding the shared pointer keeps the queue alive during the post, even if the stream lets go
    // of it meanwhile. With a non-zero size, data is a malloc'd block that the caller gives up
    // here; with size 0 the pointer itself is the value.
    const std::shared_ptr<MQueue> queue = c.context.links.stream_queue(link);
    (void)UT_mqueue_post(queue.get(), nullptr, code, data, size);
}

// Video and event tasks: checks, record, reply with the ids, then the post.
void new_task(AeCommand& c, bool video) {
    const char* what = video ? "video" : "event";
    AeLink* link = open_link(c, what, video);
    if (!link) return;
    if (!ae_has_value(c.options.client_id)) {
        log_info("no client id in %s request\n", what);
        c.context.links.release(link);
        ae_reply_code(c, 412);
        return;
    }
    // Allocated with malloc because the record travels as message data, and the takers of such
    // messages release it with free().
    auto* task = static_cast<AeTask*>(std::malloc(sizeof(AeTask)));
    if (!task) {
        log_error(video ? "malloc failed in ae_control_video\n" : "malloc failed in ae_control_event\n");
        c.context.links.release(link);
        ae_reply_code(c, 400);
        return;
    }
    // The id is drawn only after the checks and the allocation, so a refused request uses none up.
    const uint32_t task_id = c.context.links.next_task_id();
    if (video) {
        ae_build_video_task(c.options, task_id, *task);
        log_info("New video task has id %d\n", int(task_id));
        log_detail("Request start time %d %d %d\n", int(task->start.year), int(task->start.day),
                   task->start.ms);
    } else {
        ae_build_event_task(c.options, task_id, *task);
        log_trace("New event task has task id %d\n", int(task_id));
    }
    // The ids go out before the task is posted, so the reply is sent before the stream can start
    // work on the task. The link must still be held here and for the post.
    reply_ids(c, link->data_connection_id, task_id);
    // After the post the record belongs to the stream's side; this is why the log lines that read
    // its start time come earlier.
    post(c, link, AEM_NEW_TASK, task, sizeof(AeTask));
    c.context.links.release(link);
}

// stop, pause and resume: the task id as the message's data.
void task_command(AeCommand& c, int code, uint32_t message, const char* complaint) {
    if (!own_code(c, {code}, complaint)) return;
    AeLink* link = open_link(c, "video", false);
    if (!link) return;
    const uint32_t task_id = task_id_of(c, "video");
    // With 0 the 410 reply has already gone out, so only the release below remains.
    if (task_id != 0) {
        ae_reply_code(c, 200);
        // The id itself is carried in the pointer, task 7 as the pointer value 7. Size 0 tells the
        // taker that there is nothing to free.
        post(c, link, message, reinterpret_cast<void*>(uintptr_t(task_id)), 0);
    }
    c.context.links.release(link);
}

}  // namespace

void ae_control_video(AeCommand& c) {
    if (!own_code(c, {AE_CMD_VIDEO}, "ae_control_video called for command that wasn't a video\n")) return;
    new_task(c, true);
}

void ae_control_event(AeCommand& c) {
    if (!own_code(c, {AE_CMD_EVENT}, "ae_control_event called for command that wasn't an event\n")) return;
    // False also means that the request needs no camera id.
    new_task(c, false);
}

void ae_control_stop(AeCommand& c) {
    task_command(c, AE_CMD_STOP, AEM_STOP_TASK, "ae_control_stop called for command that wasn't a stop\n");
}

void ae_control_pause(AeCommand& c) {
    task_command(c, AE_CMD_PAUSE, AEM_PAUSE_TASK,
                 "ae_control_pause called for command that wasn't a pause\n");
}

void ae_control_resume(AeCommand& c) {
    task_command(c, AE_CMD_RESUME, AEM_RESUME_TASK,
                 "ae_control_resume called for command that wasn't a resume\n");
}

void ae_control_frame(AeCommand& c) {
    if (!own_code(c, {AE_CMD_FRAME, AE_CMD_NEXT, AE_CMD_PREV},
                  "ae_control_frame called for command that wasn't a frame\n")) {
        return;
    }
    AeLink* link = open_link(c, "frame", false);
    if (!link) return;
    const uint32_t task_id = task_id_of(c, "frame");
    if (task_id != 0) {
        auto* send = static_cast<AeSendFrames*>(std::malloc(sizeof(AeSendFrames)));
        if (!send) {
            log_error("Unable to malloc send_frames in ae_control_frame\n");
            c.send(AeReply{});
        } else {
            ae_build_send_frames(ae_command_code(c.options.command), task_id, *send);
            // Replies before posting, as new_task does; once posted, the record must not be read
            // here any more.
            reply_ids(c, link->data_connection_id, task_id);
            post(c, link, AEM_SEND_FRAMES, send, sizeof(AeSendFrames));
        }
    }
    c.context.links.release(link);
}

void ae_control_modify(AeCommand& c) {
    if (!own_code(c, {AE_CMD_MODIFY}, "ae_control_modify called for command that wasn't a modify\n")) return;
    AeLink* link = open_link(c, "video", false);
    if (!link) return;
    const uint32_t task_id = task_id_of(c, "video");
    if (task_id != 0) {
        auto* modify = static_cast<AeModify*>(std::malloc(sizeof(AeModify)));
        if (!modify) {
            log_error("malloc failed in ae_control_modify\n");
            ae_reply_code(c, 400);
        } else {
            ae_build_modify(c.options, task_id, *modify);
            reply_ids(c, link->data_connection_id, task_id);
            post(c, link, AEM_MODIFY_TASK, modify, sizeof(AeModify));
        }
    }
    c.context.links.release(link);
}


// ---- readers ---------------------------------------------------------------------------

namespace {

// Maps each ready message to the function that starts its reader, with the empty reader as
// default. The table has no lock and start_reader reads it on the master reader's thread, so
// starters should be set before that thread runs.
AeReaderKind g_readers[] = {
    {AEM_READY_VIDEO, false, ae_reader_empty_start},
    {AEM_READY_AUDIO, true, ae_reader_empty_start},
};

// Serves one task until AEM_END_VIDEO arrives, answering each fetch with AEM_NO_FRAME.
void reader_empty(AeReaderParams& p) {
    MQueue& queue = *p.queue;
    bool ending = false;
    while (!ending) {
        queue.wait();
        MqMessage m;
        while (queue.take(m) == MQ_OK) {
            MallocPtr owned(m.size ? m.data : nullptr);
            if (m.code == AEM_FETCH_FRAMES) {
                // Nothing recorded can be read: the task has no more data.
                (void)UT_mqueue_post(p.stream_queue, &queue, AEM_NO_FRAME,
                                     reinterpret_cast<void*>(uintptr_t(p.task.task_id)), 0);
            } else if (m.code == AEM_END_VIDEO) {
                // Does not leave the inner loop: messages queued behind the end are still taken,
                // so their data is freed and fetches among them get an answer.
                ending = true;
            }
        }
    }
    // Closed before the two farewells, so nobody can queue more work for a reader that has
    // stopped. The queue's address still serves as sender, and the master reader finds its entry
    // by it.
    queue.close();
    (void)UT_mqueue_post(p.stream_queue, &queue, AEM_STREAM_EXIT,
                         reinterpret_cast<void*>(uintptr_t(p.task.task_id)), 0);
    (void)UT_mqueue_post(p.mreader_queue, &queue, AEM_END_VIDEO, nullptr, 0);
}

}  // namespace

void ae_set_reader(uint32_t message, AeReaderStart start) {
    for (AeReaderKind& k : g_readers) {
        if (k.message == message) k.start = start;
    }
}

int ae_reader_empty_start(std::unique_ptr<AeReaderParams>& params, uint32_t* thread_id) {
    // The thread function shares ownership of the parameters, so they and the reader's queue live
    // until it has finished.
    std::shared_ptr<AeReaderParams> shared(std::move(params));
    if (ae_thread_start(
            nullptr, [shared] { reader_empty(*shared); }, thread_id))
        return 1;
    // Starting failed, so the contents go back to the caller in a new object, since a shared
    // pointer cannot give up the one it holds. The result is null when memory is out.
    params.reset(new (std::nothrow) AeReaderParams(std::move(*shared)));
    return 0;
}

// ---- master reader -------------------------------------------------------------------------

namespace {

// One started reader. The address of its queue is the key: AEM_END_VIDEO carries it as sender, and
// the entry is removed by it.
struct ReaderEntry {
    uint32_t thread_id;
    MQueue* reader_queue;  // identity only: the reader owns it
    MQueue* stream_queue;
    uint32_t task_id;
    bool audio;
};

// Tells a stream that its task will get no reader, so the task ends (with its
// end-of-task packet) instead of waiting for a reader that never comes.
void no_reader(const MqMessage& m, uint32_t task_id) {
    (void)UT_mqueue_post(m.sender, nullptr, AEM_STREAM_EXIT, reinterpret_cast<void*>(uintptr_t(task_id)), 0);
}

// Starts a reader for a task. Out of memory ends that task, never this thread.
void start_reader(MQueue& self, const MqMessage& m, std::vector<ReaderEntry>& readers) {
    const AeReaderKind* kind = nullptr;
    for (const AeReaderKind& k : g_readers) {
        if (k.message == m.code) kind = &k;
    }
    // A message too short for an AeTask has no task id that could be answered.
    if (!kind || m.size < sizeof(AeTask)) return;
    const auto* task = static_cast<const AeTask*>(m.data);
    try {
        // Room is made before the thread starts, so the push_back below cannot fail and leave a
        // running reader without an entry.
        readers.reserve(readers.size() + 1);
    } catch (const std::bad_alloc&) {
        log_error("Unable to malloc memory for ae_ReaderThread\n");
        no_reader(m, task->task_id);
        return;
    }
    auto params = std::unique_ptr<AeReaderParams>(new (std::nothrow) AeReaderParams());
    std::unique_ptr<MQueue> queue = MQueue::create();
    if (!params || !queue) {
        log_error("Unable to malloc reader params in stream master\n");
        no_reader(m, task->task_id);
        return;
    }
    // Taken before the queue moves into the parameters, which the start function may take over;
    // afterwards this pointer is the only handle left here.
    MQueue* reader_queue = queue.get();
    params->queue = std::move(queue);
    params->stream_queue = m.sender;
    params->mreader_queue = &self;
    params->task = *task;
    params->audio = kind->audio;
    uint32_t thread_id = 0;
    if (!kind->start(params, &thread_id)) {
        log_error("Error starting reader thread\n");
        no_reader(m, task->task_id);
        return;
    }
    // A reader that ends at once is still found: its AEM_END_VIDEO waits in this thread's queue
    // until this call is done and the entry exists.
    readers.push_back({thread_id, reader_queue, m.sender, task->task_id, kind->audio});
    (void)UT_mqueue_post(m.sender, reader_queue, AEM_VIDEO_OK,
                         reinterpret_cast<void*>(uintptr_t(task->task_id)), 0);
}

}  // namespace

namespace {

// The master reader's state, touched by its own thread only. It passes through three phases:
// running with both flags false, then shutting_down and waiting while streams end, then
// shutting_down alone, in which the thread drains its queue and returns.
struct MasterReader {
    explicit MasterReader(MQueue& q) : queue(q) {}
    MQueue& queue;
    std::vector<ReaderEntry> readers;
    std::vector<uint32_t> streams;  // stream threads the system shutdown waits for
    bool shutting_down = false;     // no reader starts from now on
    bool waiting = false;           // the streams are still ending
    int streams_done = 0;

    void handle(const MqMessage& m) {
        log_trace("MReader got %s from %p\n", ae_message_name(m.code), static_cast<void*>(m.sender));
        switch (m.code) {
            case AEM_SYS_SHUTDOWN: {
                // A repeated shutdown is ignored, so no stream is listed twice and a finished wait
                // does not start again.
                if (shutting_down) break;
                shutting_down = true;
                const auto* array = static_cast<const uint32_t*>(m.data);
                const uint32_t n = m.size >= 4 ? array[0] : 0;
                // The data is a count followed by that many thread ids, and the size limits how
                // many are believed. A count of 3 in 12 bytes reads two ids, as the third would
                // need 16. Streams that have already ended are left out.
                for (uint32_t i = 0; i < n && 4 + 4 * size_t(i + 1) <= m.size; ++i) {
                    if (ae_thread_running(array[1 + i])) streams.push_back(array[1 + i]);
                }
                log_trace("MReader shutting down with %d streams, %d streams done\n", int(streams.size()),
                          streams_done);
                waiting = true;
                break;
            }
            case AEM_READY_VIDEO:
            case AEM_READY_AUDIO:
                if (shutting_down) {
                    // The stream is waiting for this answer (a stream never ends
                    // while a task waits for its reader), so it is there to hear
                    // that no reader comes; left unanswered, it could not end.
                    if (m.size >= sizeof(AeTask)) no_reader(m, static_cast<const AeTask*>(m.data)->task_id);
                    break;
                }
                start_reader(queue, m, readers);
                break;
            case AEM_END_VIDEO:
                log_detail("MReader thread got AEM_END_VIDEO message\n");
                for (auto it = readers.begin(); it != readers.end(); ++it) {
                    // Compares addresses only and never looks into the reader's queue, which may
                    // be gone by now. An unknown sender changes nothing.
                    if (it->reader_queue != m.sender) continue;
                    log_detail("MReader found matching reader list element\n");
                    // Erasing invalidates the iterator, so the loop has to be left right away.
                    readers.erase(it);
                    break;
                }
                break;
            case AEM_STREAM_DONE:
                // Counted for the log lines only; the shutdown itself waits on the stream threads,
                // not on this number.
                ++streams_done;
                log_trace("MReader thinking there are %d streams, currently %d have ended\n",
                          int(streams.size()), streams_done);
                break;
            default:
                log_error("AE_mreader_thread ignoring message %d\n", int(m.code));
                break;
        }
    }
};

}  // namespace

int ae_mreader_thread(MQueue& queue) {
    MasterReader mr(queue);
    for (;;) {
        if (mr.waiting) {
            // Waiting for the streams in short steps keeps this queue served:
            // a stream may still ask for a reader before it sees the shutdown.
            if (ae_thread_wait(mr.streams,
                               std::chrono::steady_clock::now() + std::chrono::milliseconds(25))) {
                mr.waiting = false;
                log_trace("Mreader processing remaining messages\n");
            }
        } else if (!mr.shutting_down) {
            // Blocks only in normal running. During shutdown the loop must keep turning, because
            // no further message may come to wake it.
            queue.wait();
        }
        MqMessage m;
        // Also runs after the wait has just finished, so requests that came in during the last 25
        // ms step are handled before the queue is closed. A shutdown taken here sets waiting, so
        // the test below fails and the next round starts the wait.
        while (queue.take(m) == MQ_OK) {
            MallocPtr owned(m.size ? m.data : nullptr);
            mr.handle(m);
        }
        if (mr.shutting_down && !mr.waiting) {
            // Drained: later posts (readers still ending) meet a closed queue.
            queue.close();
            // Picks up what arrived between the last drain and the close. Only reader requests
            // need an answer, and handle() sends them AEM_STREAM_EXIT as shutting_down is set; the
            // rest is just freed.
            while (queue.take(m) == MQ_OK) {
                MallocPtr owned(m.size ? m.data : nullptr);
                if (m.code == AEM_READY_VIDEO || m.code == AEM_READY_AUDIO) mr.handle(m);
            }
            return 0;
        }
    }
}

// Event counterpart of the empty reader: one thread serves the tasks of many streams and answers
// each by the sender of its message, keeping no state between messages.
void ae_event_thread_empty(MQueue& queue) {
    for (;;) {
        queue.wait();
        MqMessage m;
        while (queue.take(m) == MQ_OK) {
            MallocPtr owned(m.size ? m.data : nullptr);
            if (m.code == AEM_SYS_SHUTDOWN) {
                // Closing comes first, so that the drain that follows has an end and no message
                // slips in behind it.
                queue.close();
                while (queue.take(m) == MQ_OK) MallocPtr rest(m.size ? m.data : nullptr);
                return;
            }
            uint32_t task_id = 0;
            // Without a sender there is no queue to answer to.
            if (!m.sender) continue;
            if (m.code == AEM_FETCH_EVENTS && m.size >= sizeof(AeTask)) {
                // A fetch carries the whole task, while the two other messages carry the id in the
                // pointer itself, so each needs its own way of reading it.
                task_id = static_cast<const AeTask*>(m.data)->task_id;
            } else if (m.code == AEM_MORE_EVENTS || m.code == AEM_END_EVENT) {
                task_id = uint32_t(reinterpret_cast<uintptr_t>(m.data));
            } else {
                continue;
            }
            if (m.code == AEM_END_EVENT) {
                (void)UT_mqueue_post(m.sender, &queue, AEM_STREAM_EXIT,
                                     reinterpret_cast<void*>(uintptr_t(task_id)), 0);
                continue;
            }
            // A result with no lines: count and length are both 0. It lives on this stack and so
            // goes out with post_copy; a plain post with a size would hand over a block that the
            // taker frees.
            const AeEvents none{task_id, 0, 0};
            (void)m.sender->post_copy(&queue, AEM_FINISH_EVENTS, &none, sizeof none);
        }
    }
}
