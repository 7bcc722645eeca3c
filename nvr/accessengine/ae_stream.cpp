// Stream thread: data request check, packet output through the byte chain,
// keep-alives, the task lists and the engine messages of a connection.
#include "nvr/accessengine/ae_stream.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <vector>

#include "nvr/accessengine/ae_audio.h"
#include "nvr/accessengine/ae_control.h"
#include "nvr/accessengine/ae_file.h"
#include "nvr/accessengine/ae_messages.h"
#include "nvr/accessengine/ae_pacing.h"
#include "nvr/accessengine/ae_packet.h"
#include "nvr/accessengine/ae_threads.h"
#include "nvr/lib/support/fcgi.h"
#include "nvr/lib/support/log.h"
#include "nvr/lib/support/parse.h"
#include "platform/clock/clock.h"

namespace {

// Milliseconds of the monotonic clock that paces playback: the context's
// (tests inject a fake one), else the system's.
int64_t now_ms(const AeContext* context) {
    const platform::clock::Clock& c =
        context && context->clock ? *context->clock : platform::clock::real_clock();
    // Other fields use 0 for "not set" (pause_start, query_zero), so a reading of this clock is
    // stored in them as a plain millisecond count and tested against 0 later.
    return std::chrono::duration_cast<std::chrono::milliseconds>(c.monotonic_now().time_since_epoch())
        .count();
}

// The list decides which pass serves a task. Audio tasks carry the same kinds, but pass_audio
// serves them, and pass_playing and pass_transfer skip them.
enum class ListKind { playing, transfer, paused };

// One task of the connection, from on_new_task until remove_finished erases it. Ending takes two
// steps: the stream asks (ending, or end_sent for events), then the other side answers
// (reader_exited, or events_done). Until both have happened and the queue is empty, the task stays
// in the list.
struct StreamTask {
    AeTask rec{};
    ListKind list = ListKind::playing;
    // Each record is owned here with the deleter that fits it: frames go back through
    // aef_frame_release_payload, audio and event records are the message buffers themselves.
    std::deque<PayloadPtr> queue;  // frame, events or audio records
    // Steps still owed to a paused task. They outlast an empty queue and are paid by paused_send
    // as frames arrive.
    uint32_t frames_due = 0;
    // Borrowed. For video and audio it is the sender of AEM_VIDEO_OK and null before that; for
    // events it is the shared event queue. A reader's queue dies with the reader, so nothing may
    // be posted here once ending is set.
    MQueue* reader = nullptr;
    bool events_requested = false;
    bool events_done = false;
    bool end_sent = false;  // event tasks: AEM_END_EVENT sent
    AePace pace;
    // Clock time the pause counts from, 0 when no pause is being timed. Pausing an event task
    // leaves it 0.
    int64_t pause_start = 0;
    // Set from the request for a new direction until AEM_MODIFY_DONE. Frames that arrive in
    // between were read the old way and are dropped.
    bool changing_direction = false;
    MallocPtr pending_modify;
    // At most one fetch is open per task. The frame with remaining 1, or an audio message, closes
    // it.
    bool fetch_outstanding = false;
    bool reader_ready = false;
    bool ending = false;
    bool reader_exited = false;
    bool stop_pending = false;  // stopped before its reader was ready
    // Start of the current budget window of a transfer task, and below it the bytes sent in that
    // window.
    int64_t window_start = 0;
    uint32_t window_bytes = 0;
    bool audio_last = false;  // the reader has no more audio: end once the queue is played

    bool is_events() const { return rec.type == AE_TASK_EVENTS; }
    bool is_audio() const { return rec.type == AE_TASK_AUDIO; }
};

// Everything here runs on the stream's own thread, so the task list has no lock; readers, the
// event thread and the control side reach it by posting to p_.queue. Handlers change task state
// and fill queues, the passes move due records into chain_, and write_chain sends them.
class Stream {
  public:
    Stream(AeStreamParams& p, AeLink* link) : p_(p), link_(link), audio_writer_(false) {}
    void run();
    // The audio stream's last words when it ends with blocks sent: the end record.
    void audio_trailer(std::string& out) {
        if (audio_writer_.counter() != 0) audio_writer_.end(out);
    }

  private:
    using Handler = void (Stream::*)(MqMessage& m);
    struct Entry {
        uint32_t code;
        Handler handler;
    };
    static const Entry kHandlers[];

    void handle(MqMessage& m);
    void on_shutdown(MqMessage& m);
    void on_new_task(MqMessage& m);
    void on_stop(MqMessage& m);
    void on_modify(MqMessage& m);
    void on_pause(MqMessage& m);
    void on_resume(MqMessage& m);
    void on_send_frames(MqMessage& m);
    void on_video_ok(MqMessage& m);
    void on_frame(MqMessage& m);
    void on_no_frame(MqMessage& m);
    void on_no_more_video(MqMessage& m);
    void on_stream_exit(MqMessage& m);
    void on_modify_done(MqMessage& m);
    void on_task_time(MqMessage& m);
    void on_events(MqMessage& m);
    void on_audio(MqMessage& m);
    void on_ignored(MqMessage& m);

    StreamTask* find(uint32_t task_id);
    void end_reader(StreamTask& t);
    void request_frames(StreamTask& t);
    void paused_send(StreamTask& t, uint32_t extra);
    void pass_playing(int64_t now);
    void pass_transfer(int64_t now);
    void pass_paused();
    void pass_audio(int64_t now);
    bool append_bytes(const std::string& bytes);
    void remove_finished();
    bool write_chain();
    void self_shutdown();
    void done_if_idle(const char* why);

    AeStreamParams& p_;
    // Packets waiting for the socket, in sending order. Handlers and passes append; run writes the
    // chain out once a turn.
    ByteChain chain_;
    // Tasks are held by pointer so that their addresses survive growth of the vector; on_new_task
    // goes on using its reference after the push.
    std::vector<std::unique_ptr<StreamTask>> tasks_;
    // Time of the last write that emptied the chain; the keep-alive interval is measured from it.
    int64_t last_output_ = 0;
    // When the earliest queued real-time frame falls due: the loop waits no
    // longer than that, so a frame goes out on time rather than up to a
    // whole wait late (where a later one could catch it up and drop it).
    int64_t next_due_ = INT64_MAX;
    // Set together with posting AEM_STREAM_DONE. The loop then stops waiting and leaves after one
    // more write.
    bool exiting_ = false;
    bool shutting_down_ = false;
    AeLink* shutdown_link_ = nullptr;  // of a shutdown command: the same connection as link_
    AeLink* link_;
    AeAudioWriter audio_writer_;
};

// The first entry with the message's code wins. Both shutdown codes share a handler, as do
// AEM_EVENTS and AEM_FINISH_EVENTS, which tell the two apart by m.code. A code that is not listed
// is logged and its data dropped.
const Stream::Entry Stream::kHandlers[] = {
    {AEM_SHUTDOWN, &Stream::on_shutdown},
    {AEM_SYS_SHUTDOWN, &Stream::on_shutdown},
    {AEM_OK, &Stream::on_ignored},
    {AEM_ERROR, &Stream::on_ignored},
    {AEM_CLOSE, &Stream::on_ignored},
    {AEM_NEW_TASK, &Stream::on_new_task},
    {AEM_STOP_TASK, &Stream::on_stop},
    {AEM_MODIFY_TASK, &Stream::on_modify},
    {AEM_PAUSE_TASK, &Stream::on_pause},
    {AEM_RESUME_TASK, &Stream::on_resume},
    {AEM_SEND_FRAMES, &Stream::on_send_frames},
    {AEM_VIDEO_OK, &Stream::on_video_ok},
    {AEM_FRAME, &Stream::on_frame},
    {AEM_NO_FRAME, &Stream::on_no_frame},
    {AEM_NO_MORE_VIDEO, &Stream::on_no_more_video},
    {AEM_STREAM_EXIT, &Stream::on_stream_exit},
    {AEM_MODIFY_DONE, &Stream::on_modify_done},
    {AEM_TASK_TIME, &Stream::on_task_time},
    {AEM_EVENTS, &Stream::on_events},
    {AEM_FINISH_EVENTS, &Stream::on_events},
    {AEM_AUDIO, &Stream::on_audio},
};

// What a message still holds once handled: sized data is freed, a frame
// that was not taken over is released.
void drop_message(MqMessage& m) {
    // Frames are posted with size 0, so they must be recognised by code before size is looked at.
    // on_frame clears m.data, which keeps a frame it took over from being released a second time.
    if (m.code == AEM_FRAME) {
        aef_frame_release(static_cast<AEF_Frame*>(m.data));
    } else if (m.size) {
        // A handler that keeps the buffer sets m.size to 0 (on_events, on_audio), so this free is
        // skipped.
        std::free(m.data);
    }
    m.data = nullptr;
    m.size = 0;
}

// The id travels in the pointer value itself with size 0; there is no memory behind it to read or
// free.
uint32_t id_of(MqMessage& m) {
    return uint32_t(reinterpret_cast<uintptr_t>(m.data));
}
// The pointer is borrowed and good until remove_finished erases the task. Null is an ordinary
// result, because messages can cross with the end of their task.
StreamTask* Stream::find(uint32_t task_id) {
    for (auto& t : tasks_) {
        if (t->rec.task_id == task_id) return t.get();
    }
    return nullptr;
}

void Stream::handle(MqMessage& m) {
    log_info("**** stream %d received %d %s from %p\n", p_.data_connection_id, int(m.code),
             ae_message_name(m.code), static_cast<void*>(m.sender));
    for (const Entry& e : kHandlers) {
        if (e.code == m.code) {
            (this->*e.handler)(m);
            return;
        }
    }
    log_detail("Stream received unknown message %d\n", int(m.code));
}

void Stream::on_ignored(MqMessage&) {}

// Reports the end of the stream to the master reader once: shutdown must have been asked for, the
// last task must be gone, and exiting_ blocks a repeat. It is called from on_shutdown and again
// after each turn's remove_finished.
void Stream::done_if_idle(const char* why) {
    if (!shutting_down_ || !tasks_.empty() || exiting_) return;
    log_info("%s", why);
    (void)UT_mqueue_post(p_.mreader_queue, p_.queue.get(), AEM_STREAM_DONE, nullptr, 0);
    exiting_ = true;
}

void Stream::on_shutdown(MqMessage& m) {
    log_info("AEM_SHUTDOWN message recieved by stream thread\n");
    // A second shutdown changes nothing. This also absorbs the messages that self_shutdown may
    // post after repeated socket errors.
    if (shutting_down_) return;
    if (m.code == AEM_SHUTDOWN) shutdown_link_ = static_cast<AeLink*>(m.data);
    shutting_down_ = true;
    if (!tasks_.empty()) {
        log_detail("Stream shutting down all threads\n");
        // Tasks are only asked to end here. They leave the list when their readers have answered,
        // and the check in run then finds the list empty.
        for (auto& t : tasks_) end_reader(*t);
        return;
    }
    done_if_idle("Stream shutting down link in message handler\n");
}

void Stream::on_new_task(MqMessage& m) {
    // The whole record is copied below, so a shorter message is ignored.
    if (m.size < sizeof(AeTask)) return;
    auto task = std::unique_ptr<StreamTask>(new (std::nothrow) StreamTask());
    if (!task) {
        // The task is dropped with an end-of-task packet rather than ending the
        // whole stream, so no reader can be left waiting on a gone stream.
        log_error("Unable to malloc StreamTask in stream thread\n");
        const auto* rec = static_cast<const AeTask*>(m.data);
        (void)ae_strm_end_stream(chain_, rec->task_id, rec->client_id);
        return;
    }
    // Copied because the message buffer is freed by drop_message as soon as the handler returns.
    std::memcpy(&task->rec, m.data, sizeof(AeTask));
    StreamTask& t = *task;
    // A task that comes during shutdown gets no reader, but its id is still closed with an
    // end-of-task packet.
    if (shutting_down_) {
        (void)ae_strm_end_stream(chain_, t.rec.task_id, t.rec.client_id);
        return;
    }
    if (t.is_events()) {
        log_info("New task is an event request %d\n", int(t.rec.task_id));
        t.reader = p_.event_queue;
        t.list = ListKind::transfer;
        t.events_requested = true;
        tasks_.push_back(std::move(task));
        if (!p_.event_queue ||
            p_.event_queue->post_copy(p_.queue.get(), AEM_FETCH_EVENTS, &t.rec, sizeof(AeTask)) != MQ_OK) {
            // Nobody will answer: the task ends with nothing found.
            t.events_requested = false;
            // events_done lets remove_finished take the task in this same turn, and end_sent stops
            // end_reader from posting AEM_END_EVENT to a queue that has just refused a message.
            t.events_done = true;
            t.end_sent = true;
        }
        return;
    }
    if (t.rec.type != AE_TASK_VIDEO && t.rec.type != AE_TASK_AUDIO) return;
    log_info("New task is a video request %d\n", int(t.rec.task_id));
    // Both frame times start at the asked start, before any frame has been sent. For audio,
    // on_audio moves the zero to the time of the first record.
    t.pace.last_frame_time = t.pace.frame_time_zero = t.rec.start;
    t.pace.last_sent_kind = 1;
    t.pace.play_rate = t.rec.play_rate;
    t.pace.direction = t.rec.direction;
    t.list = t.rec.transfer ? ListKind::transfer : ListKind::playing;
    if (t.is_audio()) {
        // One audio task per audio stream; its clock starts now.
        if (!p_.audio || std::any_of(tasks_.begin(), tasks_.end(), [](auto& o) { return o->is_audio(); })) {
            // The check runs before the new task is added, so it cannot count itself. A refused
            // task sends no packet and is freed on return.
            log_info("Audio task %d refused on this stream\n", int(t.rec.task_id));
            return;
        }
        // A fresh writer for each audio task, so that block count and timing of an earlier one do
        // not carry over.
        audio_writer_ = AeAudioWriter(t.rec.transfer != 0);
    } else if (p_.audio) {
        return;  // an audio stream carries nothing else
    }
    const uint32_t code = t.is_audio() ? AEM_READY_AUDIO : AEM_READY_VIDEO;
    tasks_.push_back(std::move(task));
    if (!p_.mreader_queue ||
        p_.mreader_queue->post_copy(p_.queue.get(), code, &t.rec, sizeof(AeTask)) != MQ_OK) {
        // No reader will come (the master reader is gone): end the task now.
        t.ending = true;
        // With ending also set and nothing queued, remove_finished closes the task in this turn,
        // since no AEM_STREAM_EXIT will come for it.
        t.reader_exited = true;
    }
}

// Asks a task's reader or event search to end; the task itself stays listed until the answer.
// Repeated calls are harmless to the protocol, because end_sent or ending lets each request out
// once.
void Stream::end_reader(StreamTask& t) {
    if (t.is_events()) {
        if (t.end_sent) return;
        t.end_sent = true;
        log_trace("Stream sending AEM_END_EVENTS for task %d\n", int(t.rec.task_id));
        if (!p_.event_queue || UT_mqueue_post(p_.event_queue, p_.queue.get(), AEM_END_EVENT,
                                              ae_message_data(t.rec.task_id), 0) != MQ_OK) {
            t.events_done = true;  // no event thread to answer
        }
        return;
    }
    if (!t.reader_ready) {
        // The reader is not known yet: remember the end for AEM_VIDEO_OK, so
        // that a stop sent this early is not lost.
        t.stop_pending = true;
        return;
    }
    if (t.ending) return;
    t.ending = true;
    log_trace("Stream sending AEM_END_VIDEO for task %d\n", int(t.rec.task_id));
    // A refused post means that the reader's queue takes nothing more, so its exit is noted here
    // instead of being waited for.
    if (UT_mqueue_post(t.reader, p_.queue.get(), AEM_END_VIDEO, nullptr, 0) != MQ_OK) t.reader_exited = true;
}

// The single place that asks a reader for more, so callers may call it on every pass. A fetch is
// 10 video frames or 5 audio records, doubled from play rate 300 up: a video task at 300 asks for
// 20. Counts must stay within 1 to 100, as the reader replaces others by 10.
void Stream::request_frames(StreamTask& t) {
    if (t.ending || t.reader_exited || !t.reader_ready || t.fetch_outstanding || shutting_down_) return;
    const bool fast = t.pace.play_rate >= 300;
    const uint32_t count = t.is_audio() ? (fast ? 10 : 5) : (fast ? 20 : 10);
    log_trace("requsting %d frames\n", int(count));
    if (UT_mqueue_post(t.reader, p_.queue.get(), AEM_FETCH_FRAMES, ae_message_data(count), 0) == MQ_OK) {
        // Marked open only when the post was accepted; after a refused post a later pass can ask
        // again.
        t.fetch_outstanding = true;
    }
}

void Stream::on_stop(MqMessage& m) {
    const uint32_t id = id_of(m);
    log_info("Stream thread recieved stop task %d\n", int(id));
    StreamTask* t = find(id);
    if (!t) return;
    log_info(t->is_events() ? "Ending event task for %d\n" : "Ending video task for %d\n", int(id));
    end_reader(*t);
}

// Restarts the task's clock at its present position, then passes the change on to the reader. A
// new direction is not applied to the pace here; on_modify_done does that once the reader has
// turned.
void Stream::on_modify(MqMessage& m) {
    if (m.size < sizeof(AeModify)) return;
    const auto* mod = static_cast<const AeModify*>(m.data);
    log_info("Stream %d received modify_task\n", p_.data_connection_id);
    StreamTask* t = find(mod->task_id);
    // The client id is known only from a task, so an unknown task is closed with client id 0.
    if (!t) {
        (void)ae_strm_end_stream(chain_, mod->task_id, 0);
        return;
    }
    if (shutting_down_ || t->is_events() || t->ending) return;
    const int64_t now = now_ms(p_.context);
    // A transfer value other than 0 or 1, such as the -1 that on_send_frames uses, leaves the list
    // alone. With 0 a paused task stays paused; with 1 it leaves the pause for the transfer list.
    if (mod->transfer == 0 && t->list == ListKind::transfer) t->list = ListKind::playing;
    if (mod->transfer == 1 && t->list != ListKind::transfer) t->list = ListKind::transfer;
    NvrTime position = ae_play_position(t->pace, now, t->pause_start);
    // When last_sent_kind is 1, the position may not run ahead of the last frame sent. Playing
    // forward with the last frame at 1000 ms and a position of 1400, it goes back to 1000; playing
    // backward, a position of 600 does the same.
    if (t->pace.last_sent_kind == 1 &&
        UT_nvrtime_compare(position, t->pace.last_frame_time) == (t->pace.direction >= 0 ? 1 : -1)) {
        position = t->pace.last_frame_time;
    }
    // Frame time and clock time are given new zeros together, so that the new play rate counts
    // from this moment and not over time already played.
    t->pace.frame_time_zero = t->pace.last_frame_time = position;
    // A running pause must restart with query_zero, as on_resume adds the time since pause_start
    // to it. Paused at 1000, modified at 5000 and resumed at 8000, the zero becomes 5000 + 3000 =
    // 8000; with the old pause_start it would be 12000, in the future.
    if (t->pause_start) t->pause_start = now;
    t->pace.query_zero = t->pace.last_send = now;
    t->pace.play_rate = mod->play_rate;
    t->rec.play_rate = mod->play_rate;
    t->pace.last_sent_kind = 1;
    if (mod->frame_rate != -1) t->rec.frame_rate = mod->frame_rate;
    // A modify with both times zero keeps the range the task has. If either is set, both are
    // taken.
    if (!UT_nvrtime_is_zero(mod->start) || !UT_nvrtime_is_zero(mod->end)) {
        t->rec.start = mod->start;
        t->rec.end = mod->end;
    }
    if (mod->direction != 0 && mod->direction != t->pace.direction) {
        t->changing_direction = true;
        // What is queued was read in the old direction and would play the wrong way.
        t->queue.clear();
    }
    // The reader frees what it is sent, and drop_message frees the original, so the reader needs a
    // block of its own.
    void* copy = std::malloc(sizeof(AeModify));
    if (!copy) return;
    std::memcpy(copy, mod, sizeof(AeModify));
    if (t->reader_ready) {
        (void)UT_mqueue_post(t->reader, p_.queue.get(), AEM_MODIFY_TASK, copy, sizeof(AeModify));
    } else {
        // Held until AEM_VIDEO_OK. A later modify replaces an earlier one that is still waiting.
        t->pending_modify.reset(copy);
    }
}

void Stream::on_pause(MqMessage& m) {
    const uint32_t id = id_of(m);
    log_detail("Stream thread recieved pause task %d\n", int(id));
    StreamTask* t = find(id);
    if (!t) {
        log_detail("Task to be paused does not exist\n");
        return;
    }
    // Pausing again would move pause_start forward and lose the pause time already counted.
    if (t->list == ListKind::paused) {
        log_trace("Attempting to pause an already paused task\n");
        return;
    }
    // Steps left over from an earlier pause are not carried into this one.
    t->frames_due = 0;
    t->list = ListKind::paused;
    if (t->is_events()) return;
    const int64_t now = now_ms(p_.context);
    t->pause_start = now;
    // With last_sent_kind 2 the held position is worked out from the clock; otherwise it is the
    // time of the last frame sent, so a later step or resume continues from that frame.
    t->pace.frame_time_zero =
        t->pace.last_sent_kind == 2 ? ae_play_position(t->pace, now) : t->pace.last_frame_time;
    t->pace.query_zero = now;
    log_trace("Pausing at time %d %d %d\n", int(t->pace.frame_time_zero.year),
              int(t->pace.frame_time_zero.day), t->pace.frame_time_zero.ms);
}

void Stream::on_resume(MqMessage& m) {
    StreamTask* t = find(id_of(m));
    if (!t || t->list != ListKind::paused) {
        log_detail("Stream asked to resume a non-existant task\n");
        return;
    }
    // The pause overwrote the list, so the task's record decides where it returns to.
    if (t->is_events() || t->rec.transfer) {
        t->list = ListKind::transfer;
    } else {
        t->list = ListKind::playing;
    }
    if (!t->is_events() && t->pause_start) {
        // The zero moves forward by the length of the pause, so paused time does not count as
        // played. Paused at 5000, query_zero is 5000 too; resumed at 8000 it becomes 8000, and
        // play goes on from frame_time_zero.
        t->pace.query_zero += now_ms(p_.context) - t->pause_start;
        t->pause_start = 0;
    }
}

// Sends the frames a paused task owes, as far as the queue reaches; the rest stays in frames_due.
// on_send_frames adds new steps, while on_modify_done and pass_paused call it with 0 to pay old
// ones.
void Stream::paused_send(StreamTask& t, uint32_t extra) {
    t.frames_due += extra;
    if (t.frames_due == 0) return;
    const int64_t now = now_ms(p_.context);
    // With nothing queued the client gets a no-frame packet at the held position. pass_paused
    // skips empty queues, so this is not repeated each turn while the reader works.
    if (t.queue.empty()) {
        (void)ae_strm_no_frame(chain_, t.rec.task_id, t.rec.client_id,
                               ae_play_position(t.pace, now, t.pause_start), NvrTime{});
    }
    while (t.frames_due > 0 && !t.queue.empty()) {
        PayloadPtr rec = std::move(t.queue.front());
        t.queue.pop_front();
        const auto* f = static_cast<const AEF_Frame*>(rec.get());
        // The time is copied before the record is moved into the chain, which owns it from then
        // on.
        t.pace.last_frame_time = t.pace.frame_time_zero = f->time;
        // Each step restarts the pause at the frame just sent, so that a resume continues from
        // that frame and not from where the pause began.
        t.pause_start = t.pace.last_send = now;
        // The offset follows the direction: at 20000 the zero becomes 19995 forward and 20005
        // backward.
        t.pace.query_zero = now + (t.pace.direction >= 0 ? -5 : 5);
        t.pace.last_sent_kind = 0;
        (void)ae_strm_frame(chain_, std::move(rec), t.rec.client_id);
        --t.frames_due;
    }
    // Stepping drains the queue without a clock, so it is refilled here once it holds fewer than 6
    // frames, or 12 from play rate 300 up.
    const size_t low = t.pace.play_rate < 300 ? 6 : 12;
    if (!t.is_audio() && t.queue.size() < low) request_frames(t);
    log_trace("Number of frames still due in ae_strm_paused_send %d\n", int(t.frames_due));
}

void Stream::on_send_frames(MqMessage& m) {
    if (m.size < sizeof(AeSendFrames)) return;
    const auto* s = static_cast<const AeSendFrames*>(m.data);
    log_info("Stream thread recieved send frames for %d\n", int(s->task_id));
    StreamTask* t = find(s->task_id);
    if (!t) {
        log_info("Stream ordered to pause a task that doesn't exist.\n");
        return;
    }
    // A step on a running task pauses it first. on_pause clears frames_due, so this must come
    // before the count is added. The message is built on the stack with size 0; there is nothing
    // in it to free.
    if (t->list != ListKind::paused) {
        MqMessage pause{nullptr, AEM_PAUSE_TASK, ae_message_data(s->task_id), 0};
        on_pause(pause);
    }
    if (t->ending || t->is_events() || t->is_audio()) return;
    // A step against the play direction cannot use queued frames. The reader is told to turn, the
    // queue is dropped, and the steps wait until AEM_MODIFY_DONE.
    if (s->direction != t->pace.direction) {
        t->changing_direction = true;
        t->queue.clear();
        AeModify mod{};
        mod.task_id = s->task_id;
        // In frame_rate and transfer, -1 means leave as it is; only the direction is to change.
        mod.frame_rate = -1;
        mod.play_rate = t->pace.play_rate;
        mod.transfer = -1;
        mod.direction = s->direction;
        if (t->reader_ready) (void)t->reader->post_copy(p_.queue.get(), AEM_MODIFY_TASK, &mod, sizeof mod);
        t->frames_due = 0;
        const int64_t now = now_ms(p_.context);
        // The reader will ask for the position, and the steps are to start from the last frame
        // sent, with the pause restarted at it.
        t->pace.frame_time_zero = t->pace.last_frame_time;
        t->pace.query_zero = t->pause_start = now;
        // Kept as a debt: on_modify_done calls paused_send for it, and pass_paused pays what is
        // still open when the frames arrive.
        t->frames_due += s->count;
        return;
    }
    paused_send(*t, s->count);
}

// The master reader's new reader reports in, and the sender of the message is the queue it is
// reached by from now on.
void Stream::on_video_ok(MqMessage& m) {
    StreamTask* t = find(id_of(m));
    // The task ended before its reader was up. The reader is told to end directly, since no task
    // will do it later.
    if (!t || t->ending) {
        log_info("AEM_VIDEO_OK from a reader that doesn't exist\n");
        (void)UT_mqueue_post(m.sender, p_.queue.get(), AEM_END_VIDEO, nullptr, 0);
        return;
    }
    log_trace("Found matching stream id\n");
    t->reader = m.sender;
    t->reader_ready = true;
    // A stop or shutdown that came before the reader was known ends it now;
    // otherwise it would run on (and hold up the engine's shutdown).
    if (t->stop_pending || shutting_down_) {
        end_reader(*t);
        return;
    }
    // The held modify goes ahead of the first fetch, so the first frames are already read with the
    // new settings. The reader frees the released block.
    if (t->pending_modify) {
        (void)UT_mqueue_post(t->reader, p_.queue.get(), AEM_MODIFY_TASK, t->pending_modify.release(),
                             sizeof(AeModify));
    }
    request_frames(*t);
}

void Stream::on_frame(MqMessage& m) {
    // The record is ours from here: queued, or released when dropped.
    AefFramePtr frame(static_cast<AEF_Frame*>(m.data));
    // Cleared at once, because drop_message runs after every handler and would release the record
    // again.
    m.data = nullptr;
    const AEF_Frame* f = frame.get();
    if (!f) return;
    StreamTask* t = find(f->task_id);
    if (!t) {
        log_info("Frame arrived from non existant reader\n");
        return;
    }
    // Dropped before the remaining count is looked at, so the fetch stays open. After a direction
    // change the reader serves a fetch of its own in the stream's name, and its last frame closes
    // it.
    if (t->ending || t->changing_direction) {
        log_detail("Not adding frame to queue\n");
        return;
    }
    log_trace("Frame arrived with id %d\n", int(f->task_id));
    // The reader counts down and marks the last frame with 1, also when it runs short: a fetch of
    // 10 that finds three frames brings 10, 9, 1.
    if (f->remaining <= 1) {
        log_detail("All frames arrived for task %d\n", int(f->task_id));
        t->fetch_outstanding = false;
    }
    // Ownership passes to the queue together with a deleter that releases frames, as the queue
    // also holds records with other deleters.
    t->queue.emplace_back(frame.release(), ReleaseDeleter{aef_frame_release_payload});
    t->pace.no_more_video = false;
}

void Stream::on_no_frame(MqMessage& m) {
    StreamTask* t = find(id_of(m));
    if (!t) return;
    t->pending_modify.reset();
    // The reader has nothing more for the task. In the transfer list, frames already queued are
    // still sent before the task is removed; pass_playing drops them.
    end_reader(*t);
}

// The reader is asleep at the end of the recordings. A fetch answered so stays
// open (fetch_outstanding), so a sleeping reader is not asked again and again:
// once woken, the reader serves it with a fetch of its own, whose last frame
// (remaining 1) closes it.
void Stream::on_no_more_video(MqMessage& m) {
    StreamTask* t = find(id_of(m));
    if (t && !t->is_events()) t->pace.no_more_video = true;
}

void Stream::on_stream_exit(MqMessage& m) {
    const uint32_t id = id_of(m);
    log_info("Stream doing AEM_STREAM_EXIT task id %d\n", int(id));
    StreamTask* t = find(id);
    if (!t) return;
    log_info("Stream setting task %d to done\n", int(id));
    if (t->is_events()) {
        t->events_done = true;
    } else {
        t->reader_exited = true;
        // Set here too, because a reader may go without being asked. Its queue goes with it, and
        // ending is what keeps later handlers from posting to t->reader.
        t->ending = true;
    }
}

void Stream::on_modify_done(MqMessage& m) {
    if (m.size < sizeof(AeModifyDone)) return;
    const auto* d = static_cast<const AeModifyDone*>(m.data);
    StreamTask* t = find(d->task_id);
    if (!t) {
        log_info("Unable to find stream %d\n", int(d->task_id));
        return;
    }
    // A direction of 0 confirms a change without a turn and leaves the clock alone.
    if (t->changing_direction && d->direction != 0) {
        log_trace("Done, changing direction, %d %d %d\n", int(d->time.year), int(d->time.day), d->time.ms);
        const int64_t now = now_ms(p_.context);
        // The reader reads on from this time, so the pace restarts there; only now does the pace
        // take the new direction.
        t->pace.frame_time_zero = t->pace.last_frame_time = d->time;
        t->pace.query_zero = t->pace.last_send = now;
        if (t->list == ListKind::paused) t->pause_start = now;
        t->pace.direction = d->direction;
        t->rec.direction = d->direction;
    }
    t->changing_direction = false;
    // Steps asked for during the turn are paid now. If no frame has come yet, a no-frame packet
    // goes out and pass_paused sends the frames later.
    if (t->list == ListKind::paused && t->frames_due > 0) paused_send(*t, 0);
}

void Stream::on_task_time(MqMessage& m) {
    const uint32_t id = id_of(m);
    log_info("Stream thread %d received AEM_TASK_TIME, task %d\n", p_.data_connection_id, int(id));
    StreamTask* t = find(id);
    if (!t) {
        log_info("Unable to find task for AEM_TASK_TIME %d\n", int(id));
        return;
    }
    if (t->is_events()) {
        log_info("Non video task asked for task time.\n");
        return;
    }
    // An ending reader may already be gone together with its queue, so it gets no answer.
    if (t->ending) {
        log_info("ae_strm_send_time ignoring sending to an ending reader %d\n", int(id));
        return;
    }
    // The reader looks up the recordings at this position. After a plain wake it goes on from the
    // last frame it delivered if the position lags behind that.
    const NvrTime position = ae_play_position(t->pace, now_ms(p_.context), t->pause_start);
    (void)t->reader->post_copy(p_.queue.get(), AEM_TASK_TIME, &position, sizeof position);
}

void Stream::on_events(MqMessage& m) {
    if (m.size < AE_EVENTS_HEAD) return;
    const auto* e = static_cast<const AeEvents*>(m.data);
    log_detail("Stream got %d events for task %d\n", int(e->count), int(e->task_id));
    StreamTask* t = find(e->task_id);
    if (!t) return;
    // Any answer closes the open request, so pass_transfer may ask for more.
    t->events_requested = false;
    // Queued only if it holds events and the length it claims fits in the message; otherwise
    // drop_message frees it.
    if (e->count > 0 && m.size >= AE_EVENTS_HEAD + e->length) {
        t->queue.emplace_back(m.data);
        m.size = 0;
    }
    // The task is not done yet: it waits for the event thread's AEM_STREAM_EXIT and for its queued
    // records to be sent.
    if (m.code == AEM_FINISH_EVENTS) {
        log_info("Stream thread acting on AEM_FINISH_EVENTS for task %d\n", int(t->rec.task_id));
        if (UT_nvrtime_is_zero(t->rec.end) && !t->end_sent) {
            log_info("Received FINISH_EVENTS for live task without asking, task id %d\n",
                     int(t->rec.task_id));
        }
        end_reader(*t);
    }
}

void Stream::on_audio(MqMessage& m) {
    if (m.size < AE_AUDIO_HEAD) return;
    const auto* a = static_cast<const AeAudio*>(m.data);
    StreamTask* t = find(a->task_id);
    if (!t || !t->is_audio()) return;
    // Audio has no countdown as frames have; each audio message for the task closes the fetch.
    t->fetch_outstanding = false;
    if (a->length == 0 || m.size < AE_AUDIO_HEAD + a->length) {
        // What is queued still plays; the task ends after it.
        log_detail("Audio of task %d has ended\n", int(a->task_id));
        t->audio_last = true;
        // With records still queued, pass_audio ends the reader after the last of them has been
        // played.
        if (t->queue.empty()) end_reader(*t);
        return;
    }
    if (t->ending) return;
    // The task's clock starts with its first audio, at that audio's time:
    // neither the time its reader takes to open the clip nor the span from
    // the asked start to the first recorded sound (a recording that began
    // later) is waited for; the sound on disk goes out at once.
    if (t->pace.query_zero == 0) {
        t->pace.frame_time_zero = a->time;
        t->pace.query_zero = now_ms(p_.context);
    }
    t->queue.emplace_back(m.data);
    m.size = 0;
}

// ---- passes ------------------------------------------------------------------------

bool Stream::append_bytes(const std::string& bytes) {
    if (bytes.empty()) return true;
    // The chain gets a block of its own, since the caller's string is gone before the chain is
    // written.
    void* copy = std::malloc(bytes.size());
    if (!copy) return false;
    std::memcpy(copy, bytes.data(), bytes.size());
    return chain_.append(copy, uint32_t(bytes.size()), 0);
}

// Audio: transfer streams send what they have; real-time streams send the
// newest due record of a pass and drop older due ones, and a drop restarts
// the block timing so no later block is stamped too early.
void Stream::pass_audio(int64_t now) {
    for (auto& tp : tasks_) {
        StreamTask& t = *tp;
        if (!t.is_audio() || t.list == ListKind::paused) continue;
        if (t.ending) {
            // remove_finished waits for an empty queue, so an ending task must give up what it
            // holds.
            t.queue.clear();
            continue;
        }
        std::string out;
        if (t.list == ListKind::transfer) {
            while (!t.queue.empty()) {
                const auto* a = static_cast<const AeAudio*>(t.queue.front().get());
                // The sound data follows the head in the same buffer. pop_front frees that buffer
                // and must come after the write.
                audio_writer_.write(a->time, reinterpret_cast<const uint8_t*>(a) + AE_AUDIO_HEAD, a->length,
                                    out);
                t.queue.pop_front();
            }
        } else {
            PayloadPtr due;
            bool dropped = false;
            while (!t.queue.empty()) {
                const auto* a = static_cast<const AeAudio*>(t.queue.front().get());
                // Records are queued in the order the reader sent them, so the first one that is
                // not due ends the search.
                if (!ae_audio_due(now - t.pace.query_zero, a->time, t.pace.frame_time_zero)) break;
                if (due) dropped = true;
                // Overwriting due frees the older record. With three records due, the first two
                // are dropped and the third is written.
                due = std::move(t.queue.front());
                t.queue.pop_front();
            }
            if (dropped) {
                log_trace("Audio task %d dropped late records\n", int(t.rec.task_id));
                audio_writer_.restart_timing();
            }
            if (due) {
                const auto* a = static_cast<const AeAudio*>(due.get());
                audio_writer_.write(a->time, reinterpret_cast<const uint8_t*>(a) + AE_AUDIO_HEAD, a->length,
                                    out);
            }
        }
        if (!append_bytes(out)) {
            log_error("Unable to queue audio for task %d\n", int(t.rec.task_id));
            end_reader(t);
        } else if (t.audio_last) {
            // The reader has no more, so instead of another fetch the task waits for its queue to
            // run empty and then ends.
            if (t.queue.empty()) end_reader(t);
        } else if (t.queue.size() < 3) {
            request_frames(t);
        }
    }
}

void Stream::pass_playing(int64_t now) {
    // Worked out afresh on every pass. It stays at INT64_MAX when no queued real-time frame is
    // waiting, and run then waits up to its upper limit.
    next_due_ = INT64_MAX;
    for (auto& tp : tasks_) {
        StreamTask& t = *tp;
        if (t.list != ListKind::playing || t.is_audio()) continue;
        if (t.ending) {
            if (!t.queue.empty()) log_detail("Stream emptying queue %d\n", int(t.rec.task_id));
            t.queue.clear();
            continue;
        }
        // The task's clock starts with its first frame (or when its reader has
        // found nothing to read): the time the reader takes to open the
        // recording is not taken from playing, so its first frames are not all
        // due at once (and all but the newest dropped).
        if (t.pace.query_zero == 0 && t.queue.empty() && !t.pace.no_more_video) continue;
        // Real-time JPEG never lags: of the frames due in one pass only the
        // newest goes out. MPEG-4 frames depend on each other: all go out.
        std::vector<PayloadPtr> due;
        bool mpeg4 = false;
        while (!t.queue.empty()) {
            const auto* f = static_cast<const AEF_Frame*>(t.queue.front().get());
            mpeg4 = f->kind == AEF_KIND_MPEG4;
            const int r = ae_pace_video(t.pace, now, &f->time, mpeg4);
            if (r == AE_PACE_SEND) {
                log_trace("AE_SEND %d %d\n", int(t.rec.task_id), f->time.ms);
                // Frames are collected first and sent after the loop, because which JPEG frame
                // goes out is known only when the last due one has been found.
                due.push_back(std::move(t.queue.front()));
                t.queue.pop_front();
                // The next fetch goes out while frames are still left to play. Of ten queued
                // frames, taking the fifth leaves 5 and triggers it.
                const size_t low = t.pace.play_rate < 300 ? 5 : 11;
                if (t.queue.size() <= low) request_frames(t);
                continue;
            }
            // The packet gives the client the play position and the time of the next frame; that
            // frame stays queued until it is due.
            if (r == AE_PACE_MARKER) {
                log_trace("AE_MARKER_SEND\n");
                (void)ae_strm_no_frame(chain_, t.rec.task_id, t.rec.client_id, ae_play_position(t.pace, now),
                                       f->time);
            }
            // The earliest time over all tasks, as one wait in run serves them all.
            next_due_ = std::min(next_due_, ae_pace_due_at(t.pace, f->time, mpeg4));
            break;
        }
        // Nothing is queued and nothing goes out in this pass, so the pacing is asked without a
        // frame whether a marker is due. The gap has no known end, hence the zero time.
        if (t.queue.empty() && due.empty() && ae_pace_video(t.pace, now, nullptr, false) == AE_PACE_MARKER) {
            (void)ae_strm_no_frame(chain_, t.rec.task_id, t.rec.client_id, ae_play_position(t.pace, now),
                                   NvrTime{});
        }
        if (due.empty()) continue;
        if (mpeg4) {
            for (PayloadPtr& f : due) (void)ae_strm_frame(chain_, std::move(f), t.rec.client_id);
        } else {
            // Stops short of the newest frame: with three due, two are logged and freed with the
            // vector, and the third is sent.
            for (size_t i = 0; i + 1 < due.size(); ++i) {
                const NvrTime& late = static_cast<const AEF_Frame*>(due[i].get())->time;
                log_detail("Stream %d dropped late frame %d %d %d of task %d\n", p_.data_connection_id,
                           int(late.year), int(late.day), late.ms, int(t.rec.task_id));
            }
            (void)ae_strm_frame(chain_, std::move(due.back()), t.rec.client_id);
        }
    }
}

void Stream::pass_transfer(int64_t now) {
    for (auto& tp : tasks_) {
        StreamTask& t = *tp;
        // An empty queue needs no fetch from here: on_video_ok asks for the first frames, and the
        // pass that empties the queue asks for more below.
        if (t.list != ListKind::transfer || t.queue.empty() || t.is_audio()) continue;
        if (t.is_events()) {
            // One event record a pass. Once it is in the chain, more are asked for, unless a
            // request is still open or the task is ending.
            PayloadPtr rec = std::move(t.queue.front());
            t.queue.pop_front();
            (void)ae_strm_event(chain_, std::move(rec), t.rec.client_id);
            if (!t.end_sent && !t.events_requested && !shutting_down_) {
                log_trace("Stream asking for more events for task %d\n", int(t.rec.task_id));
                if (UT_mqueue_post(p_.event_queue, p_.queue.get(), AEM_MORE_EVENTS,
                                   ae_message_data(t.rec.task_id), 0) == MQ_OK) {
                    t.events_requested = true;
                }
            }
            continue;
        }
        if (now - t.window_start > 1000) {
            t.window_start = now;
            t.window_bytes = 0;
        }
        // Transfer tasks go as fast as a per-second byte budget allows.
        while (!t.queue.empty() && t.window_bytes < AE_TRANSFER_BUDGET) {
            const auto* f = static_cast<const AEF_Frame*>(t.queue.front().get());
            // The budget is tested before the frame is added, so the last frame of a window may go
            // over it. A frame larger than the whole budget therefore still gets through.
            t.window_bytes += f->length;
            // Kept up to date although transfers are not paced, because a pause or a modify takes
            // its position from it.
            t.pace.last_frame_time = f->time;
            PayloadPtr rec = std::move(t.queue.front());
            t.queue.pop_front();
            (void)ae_strm_frame(chain_, std::move(rec), t.rec.client_id);
        }
        if (!t.queue.empty()) log_trace("Transfer %d clipped to transfer limit\n", int(t.rec.task_id));
        // Asks ahead even when the budget has cut the pass short, so the reader can work while the
        // window runs out.
        const size_t low = t.pace.play_rate < 300 ? 6 : 12;
        if (t.queue.size() < low) request_frames(t);
    }
}

void Stream::pass_paused() {
    for (auto& tp : tasks_) {
        StreamTask& t = *tp;
        if (t.list != ListKind::paused || t.queue.empty()) continue;
        // An ending task drops what it holds whether or not a step is due:
        // frames held until a step would keep it (and its stream) from ending.
        if (t.ending) {
            t.queue.clear();
        } else if (t.frames_due != 0 && !t.is_events() && !t.is_audio() && !t.changing_direction) {
            // Adds no steps. It sends what an earlier request still owes, now that frames have
            // arrived.
            paused_send(t, 0);
        }
    }
}

// Erases tasks whose reader or event search has gone and whose queue is empty. It runs after the
// passes, so the end packet lands in the chain behind the task's last record.
void Stream::remove_finished() {
    for (auto it = tasks_.begin(); it != tasks_.end();) {
        StreamTask& t = **it;
        const bool done =
            t.is_events() ? t.events_done && t.queue.empty() : t.ending && t.reader_exited && t.queue.empty();
        if (!done) {
            ++it;
            continue;
        }
        if (t.is_events()) {
            log_trace("Stream %d sending end blob\n", p_.data_connection_id);
            // An event search that ended without being asked has not had its AEM_END_EVENT yet;
            // otherwise end_sent makes this call do nothing.
            end_reader(t);
        } else {
            log_info("Stream removing task %d\n", int(t.rec.task_id));
        }
        if (!t.is_audio()) {
            (void)ae_strm_end_stream(chain_, t.rec.task_id, t.rec.client_id);
        } else {
            // The end record closes the audio; the stream itself stays (with
            // its keep-alives) until the client's shutdown or a socket failure.
            std::string end;
            // The writer belongs to this task, as on_new_task admits one audio task at a time.
            audio_writer_.end(end);
            if (!append_bytes(end)) log_error("Unable to queue the end of audio\n");
            log_info("Audio stream %d has sent its audio\n", p_.data_connection_id);
        }
        it = tasks_.erase(it);
    }
}

// A failed socket takes the same way out as a client's shutdown: the message comes back through
// on_shutdown, which ends the readers before the stream leaves. Unsent packets are dropped, as
// nobody can receive them.
void Stream::self_shutdown() {
    chain_.free_all();
    log_trace("Sending shutdown to ourself %d\n", p_.data_connection_id);
    (void)UT_mqueue_post(p_.queue.get(), p_.queue.get(), AEM_SHUTDOWN, link_, 0);
}

bool Stream::write_chain() {
    NvrFcgiRequest& request = *p_.request;
    while (!chain_.empty()) {
        const uint32_t n = chain_.first_remaining();
        // An entry with nothing left to send is just popped. On an error the loop stops at once,
        // since self_shutdown has emptied the chain.
        if (n > 0 && request.put(chain_.first(), n) < 0) {
            log_detail("Socket error in stream thread, connection_id %d\n", p_.connection_id);
            self_shutdown();
            return false;
        }
        (void)chain_.pop_first();
    }
    last_output_ = now_ms(p_.context);
    return true;
}

// Each turn waits, handles the queued messages, runs the passes, removes finished tasks and writes
// the chain. It ends when exiting_ is set, which requires a shutdown and an empty task list.
void Stream::run() {
    bool first = true;
    last_output_ = now_ms(p_.context);
    while (true) {
        // Stays true on the first turn and when exiting: those turns skip the wait but still empty
        // the message queue.
        bool signalled = true;
        if (first) {
            if (!p_.audio) (void)ae_strm_start(chain_, p_.data_connection_id);
            first = false;
        } else if (!exiting_) {
            // A frame due in 7 ms gives a wait of 7. An overdue one gives 1 rather than a negative
            // wait, and no queued frame gives AE_STREAM_WAIT_MS.
            const int64_t until_due = next_due_ - now_ms(p_.context);
            signalled = p_.queue->wait_for(
                std::chrono::milliseconds(std::clamp<int64_t>(until_due, 1, AE_STREAM_WAIT_MS)));
        }
        if (signalled) {
            MqMessage m;
            // The whole backlog is handled before the passes, so a run of frames posted together
            // is judged together.
            while (p_.queue->take(m) == MQ_OK) {
                log_trace("Stream message queue length: %d\n", int(p_.queue->count()));
                handle(m);
                drop_message(m);
            }
        }
        // Read after the handlers, which store clock times of their own, and shared by the four
        // passes so that they judge by the same moment.
        const int64_t now = now_ms(p_.context);
        if (!shutting_down_ && chain_.empty() && now - last_output_ > AE_KEEPALIVE_MS) {
            if (p_.audio) {
                // The length is given explicitly, so the record's size does not depend on a
                // terminating zero.
                if (!append_bytes(std::string(kAeAudioKeepalive, AE_AUDIO_KEEPALIVE_SIZE))) {
                    log_error("Unable to queue an audio keep-alive\n");
                }
            } else {
                (void)ae_strm_keepalive(chain_);
            }
        }
        pass_playing(now);
        pass_transfer(now);
        pass_paused();
        pass_audio(now);
        remove_finished();
        // What is queued still goes out before the close packet (the start
        // packet, end-of-task packets of the last pass).
        if (!chain_.empty()) (void)write_chain();
        // Tested after the write, so packets queued by the last handlers and passes still go out.
        // If done_if_idle below sets exiting_, one more turn follows without a wait.
        if (exiting_) break;
        done_if_idle("Stream shutting down link at top level\n");
        // During a shutdown a failed flush is only logged, because the readers are already being
        // ended.
        if (p_.request->flush() < 0) {
            log_info("NVR_FCGX_FFlush() failed\n");
            if (!shutting_down_) self_shutdown();
        }
    }
}

}  // namespace

void ae_stream_thread(AeStreamParams& p) {
    AeContext& ctx = *p.context;
    NvrFcgiRequest& request = *p.request;
    log_info("Stream REQUEST_URI=%s\n", request.param_or_empty("REQUEST_URI").c_str());
    log_info("Stream REQUEST_METHOD=%s\n", request.param_or_empty("REQUEST_METHOD").c_str());
    log_info("Stream QUERY_STRING=%s\n", request.param_or_empty("QUERY_STRING").c_str());
    auto query = std::make_unique<AeQuery>();
    AeOptions options;
    AeLink* link = nullptr;
    const char* uri = p.request_uri.empty() ? request.param("REQUEST_URI") : p.request_uri.c_str();
    if (ae_split_query(uri, *query) == 0) ae_parse_options(*query, options);
    // ae_parse_id giving 0 counts as not a number, so an id of 0 is refused as well. Each step of
    // this chain relies on the ones before it, and link stays null unless the command id is found.
    if (!options.connection_id || !options.command_id) {
        log_warn("Invalid request recieved by the stream\n");
    } else if (ae_parse_id(options.command_id) == 0) {
        log_warn("Non-numeric command_id encountered in stream\n");
    } else if (ae_parse_id(options.connection_id) == 0) {
        log_warn("Non-numeric connection_id encountered in stream\n");
    } else if (!(link = ctx.links.find_control(ae_parse_id(options.command_id)))) {
        log_warn("Invalid command_id given in stream\n");
    } else if (ae_parse_id(options.connection_id) != p.data_connection_id ||
               ae_parse_id(options.command_id) != p.connection_id) {
        // The command exists but belongs to another connection, or the data id is not this
        // stream's. The reference from find_control must be given back here, as del_link below is
        // not reached.
        ctx.links.release(link);
        link = nullptr;
    }
    if (link) {
        log_detail("stream %d is ready to send\n", p.data_connection_id);
        ctx.links.set_data_open(link);
        // A failure is only logged: the stream must still run so that its tasks are ended and the
        // master reader is told through messages.
        if (request.put(ae_reply_headers()) < 0 || request.flush() < 0) {
            log_info("Stream %d could not send its headers\n", p.data_connection_id);
        }
        Stream stream(p, link);
        stream.run();
        if (p.audio) {
            // An audio stream has no close packet; audio cut short ends with its end record.
            std::string end;
            stream.audio_trailer(end);
            if (!end.empty() && (request.put(end) < 0 || request.flush() < 0)) {
                log_trace("The end of audio could not be sent\n");
            }
        } else {
            uint8_t close[AE_PACKET_HEADER_SIZE];
            ae_close_packet(close);
            if (request.put(close, sizeof close) <= 0 || request.flush() < 0) {
                log_trace("ae_strm_send_close couldn't finish send\n");
            }
        }
        // The link of a shutdown command, or else our own, leaves the registry;
        // the reference found at the start goes with it.
        ctx.links.del_link(link);
    }
    log_info("Stream %d done\n", p.data_connection_id);
    // Closed before it is emptied, so nothing can be posted behind the drain and leave a frame or
    // buffer unreleased.
    p.queue->close();
    MqMessage m;
    while (p.queue->take(m) == MQ_OK) drop_message(m);
    p.request.reset();
}

// Starts the stream's thread. The parameters go into a shared pointer that the thread's function
// holds, which keeps them alive as long as it runs. On success the caller's pointer is left empty.
int ae_stream_start(std::unique_ptr<AeStreamParams>& params, uint32_t* thread_id) {
    std::shared_ptr<AeStreamParams> shared(params.release());
    if (ae_thread_start(
            nullptr, [shared] { ae_stream_thread(*shared); }, thread_id))
        return 1;
    // The thread did not start, so the contents are moved back for the caller to deal with. The
    // pointer is null if there is no memory for that.
    params.reset(new (std::nothrow) AeStreamParams(std::move(*shared)));
    return 0;
}
