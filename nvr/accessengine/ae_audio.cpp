// Recorded audio: the audio commands with the hand-over of the request to its
// stream thread, the audio record writer, audio pacing and the audio reader.
#include "nvr/accessengine/ae_audio.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <utility>

#include "nvr/accessengine/ae_control.h"
#include "nvr/accessengine/ae_files.h"
#include "nvr/accessengine/ae_messages.h"
#include "nvr/accessengine/ae_threads.h"
#include "nvr/lib/clipstore/clipstore.h"
#include "nvr/lib/support/fcgi.h"
#include "nvr/lib/support/log.h"
#include "nvr/lib/support/parse.h"
#include "nvr/lib/support/recording_names.h"
#include "platform/endian/endian.h"
#include "platform/text/utf.h"

// ---- commands ----------------------------------------------------------------

const uint8_t kAeAudioInfo[AE_AUDIOINFO_SIZE] = {
    0x31, 0x31, 0x0D, 0x0A, 0x08, 0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0x0D, 0x0A, 0x34, 0x0D, 0x0A, 0x0A, 0x00, 0x00, 0x64, 0x0D, 0x0A, 0x32, 0x0D,
    0x0A, 0x0B, 0xC0, 0x0D, 0x0A, 0x31, 0x0D, 0x0A, 0x05, 0x0D, 0x0A, 0x30, 0x0D, 0x0A, 0x0D, 0x0A,
};

namespace {

// The common header lines: the text/plain reply headers without their type.
std::string common_lines() {
    std::string h = ae_reply_headers();
    return h.substr(0, h.find("Content-type:"));
}

// Writes and flushes; false when the client is gone.
bool put_all(NvrFcgiRequest& r, const std::string& bytes) {
    return r.put(bytes) >= 0 && r.flush() >= 0;
}

// A request refused before any stream exists: the control thread writes what
// a client of the audio stream expects (the stream headers, the text header
// block, the reply) and finishes the request itself.
void refuse_stream(AeCommand& c, int code) {
    if (!c.request || !*c.request) return;
    const std::string bytes = ae_audio_headers(c.context.links.next_connection_id()) + ae_reply_headers() +
                              ae_reply_text(ae_code_reply(code));
    if (!put_all(**c.request, bytes)) log_info("Audio refusal could not be sent\n");
}

void audioinfo(AeCommand& c) {
    if (!c.request || !*c.request) return;
    std::string bytes = ae_audioinfo_headers();
    bytes.append(reinterpret_cast<const char*>(kAeAudioInfo), AE_AUDIOINFO_SIZE);
    if (!put_all(**c.request, bytes)) log_info("audioinfo reply could not be sent\n");
}

}  // namespace

std::string ae_audioinfo_headers() {
    return common_lines() + "Content-type: application/x-qva-100\r\n" + "Content-Length: 50\r\n" +
           "Connection: close\r\n\r\n";
}

std::string ae_audio_headers(int32_t connection_id) {
    return common_lines() + "Connection-id: " + std::to_string(connection_id) + "\r\n" +
           "Content-type: application/x-qva-100\r\n" + "Connection: keep-alive\r\n\r\n";
}

void ae_control_audio(AeCommand& c) {
    if (c.options.command && strcasecmp(c.options.command, "audioinfo") == 0) {
        audioinfo(c);
        return;
    }
    AeContext& ctx = c.context;
    AeReply r;
    if (ae_command_code(c.options.command) != AE_CMD_AUDIO) {
        log_error("ae_control_audio called for command that wasn't an audio\n");
        r.code = 400;
        c.send(r);
        return;
    }
    if (c.options.connection_id) {
        log_info("connection id given in audio request\n");
        r.code = 410;
        c.send(r);
        return;
    }
    // Checked before a connection or a stream exists, so a refusal is written
    // by this thread alone and leaves nothing behind.
    if (!ae_has_value(c.options.camera_id)) {
        log_info("Camera id not present in audio request\n");
        refuse_stream(c, 404);
        return;
    }
    if (!ae_has_value(c.options.client_id)) {
        log_info("no client id in video request\n");
        refuse_stream(c, 412);
        return;
    }
    if (!c.request || !*c.request || !ctx.start_stream) {
        r.code = 400;
        c.send(r);
        return;
    }
    NvrFcgiRequest& request = **c.request;
    const auto now = std::chrono::steady_clock::now();
    (void)ctx.links.reap_unopened(now, ctx.unopened_timeout);
    AeLink* link = ctx.links.count() < ctx.max_links ? ctx.links.new_link(c.user, now) : nullptr;
    if (!link) {
        log_error("Unable to get a link in ae_control_audio\n");
        r.code = 400;
        c.send(r);
        return;
    }
    // The stream thread checks the data request's ids; the audio request
    // carries them only in this rewritten URI, which must fit its buffer.
    char uri[AE_AUDIO_URI_BUFFER];
    const int n = std::snprintf(uri, sizeof uri, "%s&command_id=%d&connection_id=%d",
                                request.param_or_empty("REQUEST_URI").c_str(), link->connection_id,
                                link->data_connection_id);
    if (n < 0 || size_t(n) >= sizeof uri) {
        log_info("Audio request URI too long, refused\n");
        ctx.links.del_link(link);
        r.code = 410;
        c.send(r);
        return;
    }
    if (!put_all(request, ae_audio_headers(link->connection_id))) {
        log_info("Audio headers could not be sent\n");
        ctx.links.del_link(link);
        return;
    }
    auto params = std::unique_ptr<AeStreamParams>(new (std::nothrow) AeStreamParams());
    std::shared_ptr<MQueue> queue;
    if (params) queue = std::shared_ptr<MQueue>(MQueue::create());
    if (!params || !queue || !ctx.links.claim_stream(link, queue)) {
        log_error("Unable to malloc stream params in ae_control_audio\n");
        ctx.links.del_link(link);
        (void)put_all(request, ae_reply_text(ae_code_reply(400)));
        return;
    }
    params->context = &ctx;
    params->queue = queue;
    params->connection_id = link->connection_id;
    params->data_connection_id = link->data_connection_id;
    params->request = std::move(*c.request);
    params->mreader_queue = ctx.mreader_queue.get();
    params->event_queue = ctx.event_queue.get();
    params->audio = true;
    params->request_uri = uri;
    uint32_t thread_id = 0;
    if (!ctx.start_stream(params, &thread_id)) {
        log_error("Error starting stream thread\n");
        *c.request = std::move(params->request);
        ctx.links.unclaim_stream(link);
        ctx.links.del_link(link);
        if (*c.request) (void)put_all(**c.request, ae_reply_text(ae_code_reply(400)));
        return;
    }
    ctx.links.set_stream_thread(link, thread_id);
    // From here on the request belongs to the stream thread: this thread only
    // waits (bounded) for it to take the connection, then posts the task.
    if (!ctx.links.wait_data_open(link, AE_AUDIO_HANDOVER)) {
        log_error("Audio stream %d did not take its request\n", link->data_connection_id);
        (void)UT_mqueue_post(queue.get(), nullptr, AEM_SHUTDOWN, link, 0);
        ctx.links.del_link(link);
        return;
    }
    auto* task = static_cast<AeTask*>(std::malloc(sizeof(AeTask)));
    if (!task) {
        log_error("malloc failed in ae_control_audio\n");
        (void)UT_mqueue_post(queue.get(), nullptr, AEM_SHUTDOWN, link, 0);
        ctx.links.release(link);
        return;
    }
    ae_build_video_task(c.options, ctx.links.next_task_id(), *task);
    task->type = AE_TASK_AUDIO;
    log_info("New audio task has id %d\n", int(task->task_id));
    (void)UT_mqueue_post(queue.get(), nullptr, AEM_NEW_TASK, task, sizeof(AeTask));
    ctx.links.release(link);
}

// ---- writer --------------------------------------------------------------------------

void AeAudioWriter::write(const NvrTime& time, const uint8_t* samples, size_t n, std::string& out) {
    using namespace platform::endian;
    // A block is timed by the last time record plus counter x 10 ms: when
    // that is not this record's time (a gap, a drop), a new time record goes out.
    if (counter_ != 0) {
        NvrTime expected = last_time_;
        UT_nvrtime_add_ms(expected, int64_t(counter_) * 10);
        if (!(expected == time)) counter_ = 0;
    }
    if (!transfer_ && counter_ >= AE_AUDIO_COUNTER_WRAP) counter_ = 0;
    if (counter_ == 0) {
        last_time_ = time;
        uint8_t rec[AE_AUDIO_TIME_WIRE] = {'2',  '\r', '\n', 0x07, 0x02, '\r',
                                           '\n', '8',  '\r', '\n', 0x06, 0x00};
        const int64_t seconds = UT_nvrtime_to_time64(time);
        store_be16(rec + 12, uint16_t((time.ms % 1000) / 10));
        store_be32(rec + 14, uint32_t(seconds < 0 ? 0 : seconds));
        rec[18] = '\r';
        rec[19] = '\n';
        out.append(reinterpret_cast<const char*>(rec), sizeof rec);
    }
    for (size_t at = 0; at < n; at += AE_AUDIO_BLOCK_SAMPLES) {
        uint8_t block[AE_AUDIO_BLOCK_WIRE] = {'5', '6', '\r', '\n', 0x02, 0x00};
        store_be32(block + 6, counter_);
        const size_t take = n - at < AE_AUDIO_BLOCK_SAMPLES ? n - at : AE_AUDIO_BLOCK_SAMPLES;
        std::memcpy(block + 10, samples + at, take);  // the rest stays zero
        block[90] = '\r';
        block[91] = '\n';
        out.append(reinterpret_cast<const char*>(block), sizeof block);
        ++counter_;
    }
}

void AeAudioWriter::end(std::string& out) {
    out.append(kAeAudioEnd, AE_AUDIO_END_SIZE);
    counter_ = 0;
}

bool ae_audio_due(int64_t elapsed_ms, const NvrTime& time, const NvrTime& zero) {
    NvrTime rounded = time;
    rounded.ms -= rounded.ms % 10;
    int64_t distance = UT_nvrtime_diff(zero, rounded);
    if (distance < 0) distance = -distance;
    return elapsed_ms + 120 >= distance;
}

// ---- clip start ------------------------------------------------------------------------

bool ae_audio_text_start(const char* text, size_t length, NvrTime& out) {
    if (!text || length < 2) return false;
    const std::string s(text, strnlen(text, length));
    // The first colon that is not one of a "::" pair ends the caption's name.
    size_t colon = s.find(':');
    while (colon != std::string::npos && colon + 1 < s.size() && s[colon + 1] == ':')
        colon = s.find(':', colon + 2);
    if (colon == std::string::npos) return false;
    char month[8] = {};
    int day = 0, year = 0, h = 0, m = 0, sec = 0, ms = 0;
    if (std::sscanf(s.c_str() + colon + 1, "%*s %7s %d %d %d:%d:%d.%d", month, &day, &year, &h, &m, &sec,
                    &ms) != 7) {
        return false;
    }
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    int month0 = -1;
    for (int i = 0; i < 12; ++i) {
        if (std::strcmp(month, kMonths[i]) == 0) month0 = i;
    }
    if (month0 < 0 || day < 1 || day > 31 || h < 0 || h > 23 || m < 0 || m > 59 || sec < 0 || sec > 60 ||
        ms < 0 || ms > 999 || year < 1970 || year > 2999) {
        return false;
    }
    const int64_t seconds = UT_utc_to_seconds(year - 1900, month0, day, h, m, sec);
    if (seconds <= 0) return false;
    out = UT_nvrtime_from_seconds(seconds, ms);
    return true;
}

bool ae_clip_caption_start(VF_FILE* clip, NvrTime& out) {
    char text[513] = {};
    int64_t start = 0, length = 1;
    uint32_t size = 512;
    // A text sample is its 16-bit length, then the text.
    return clip && VF_LoadText(clip, &start, &length, text, &size) == 0 && size >= 2 &&
           ae_audio_text_start(
               text + 2,
               std::min<size_t>(platform::endian::load_be16(reinterpret_cast<const uint8_t*>(text)),
                                size - 2),
               out);
}

// ---- reader --------------------------------------------------------------------------------

namespace {

struct ClipClose {
    void operator()(VF_FILE* f) const noexcept { (void)VF_Close(f); }
};
using ClipPtr = std::unique_ptr<VF_FILE, ClipClose>;

// A file's size and change time in nanoseconds; {-1, -1} when it is not there.
std::pair<int64_t, int64_t> file_stamp(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {-1, -1};
    return {int64_t(st.st_size), int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

class AudioReader {
  public:
    explicit AudioReader(AeReaderParams& p) : p_(p) {}
    void run();

  private:
    // At the end of what has been flushed, an open-ended real-time task
    // waits for the recording to grow and looks again, for ever; any other
    // task once it has read a clip still being written (a standby set),
    // until its position passes its end, so a range recorded but not yet
    // flushed is not cut short and the sound goes on into the next set. A
    // task that only read finished recordings ends with what is there.
    bool follows() const { return open_real_time() || live_; }
    bool open_real_time() const { return !p_.task.transfer && UT_nvrtime_is_zero(p_.task.end); }
    // A task followed only for having read a clip still being written stops
    // waiting once the camera has had no recording being written for a
    // while (long enough that the gap between one set's close and the next
    // set's start does not end it).
    bool gives_up();
    void fetch();
    bool open_next();
    bool open_entry(const AefsEntry& e);
    bool look_again(int& stage);
    bool reopen_current();
    bool open_following();
    void post_audio(const NvrTime& time, const uint8_t* bytes, uint32_t n);

    AeReaderParams& p_;
    AefsList files_;
    size_t next_ = 0;
    bool listed_ = false;
    ClipPtr clip_;
    AefsEntry current_;      // the recording whose clip is (or was last) open
    std::string clip_path_;  // and that clip's path
    std::pair<int64_t, int64_t> clip_stamp_{-1, -1};  // its size and change time when opened
    NvrTime clip_start_{};
    NvrTime position_{};
    bool ended_ = false;
    bool waiting_ = false;  // a fetch is outstanding until the recording grows
    bool live_ = false;     // a clip still being written was read
    std::optional<std::chrono::steady_clock::time_point> quiet_since_;  // no set being written since
};

bool AudioReader::gives_up() {
    if (open_real_time()) return false;
    AefsList last;
    const bool writing =
        AEFS_last_file(p_.task.camera_id, last) == 0 && !last.empty() && AEFS_is_standby(last.back().path) != 0;
    const auto now = std::chrono::steady_clock::now();
    if (writing || !quiet_since_) {
        quiet_since_.reset();
        if (!writing) quiet_since_ = now;
        return false;
    }
    return now - *quiet_since_ >= AE_AUDIO_WRITER_GONE;
}

// Opens the clip of one recording; false when it has none that can be read.
bool AudioReader::open_entry(const AefsEntry& e) {
    const std::string audio = rn_sibling(e.path + ".mov", RnKind::Audio);
    if (audio.empty()) return false;
    const std::pair<int64_t, int64_t> stamp = file_stamp(audio);
    const std::u16string wide = platform::text::utf8_to_utf16(audio);
    ClipPtr clip(VF_OpenReadOnly(wide.c_str()));
    if (!clip) return false;
    // The start: the clip's caption, else the recording's own start.
    NvrTime clip_start{};
    if (!ae_clip_caption_start(clip.get(), clip_start)) clip_start = e.start;
    if (UT_nvrtime_is_zero(clip_start)) return false;
    if (audio != clip_path_) log_detail("Audio reader %d opened %s\n", int(p_.task.task_id), audio.c_str());
    if (AEFS_is_standby(e.path) != 0) live_ = true;
    clip_stamp_ = stamp;
    clip_ = std::move(clip);
    clip_start_ = clip_start;
    clip_path_ = audio;
    current_ = e;
    return true;
}

// Opens the clip of the next listed recording that has one; false when none is left.
bool AudioReader::open_next() {
    clip_.reset();
    if (!listed_) {
        listed_ = true;
        if (AEFS_query_multiple(p_.task.start, p_.task.end, p_.task.camera_id, files_) != 0) files_.clear();
    }
    while (next_ < files_.size())
        if (open_entry(files_[next_++])) return true;
    return false;
}

// The clip being followed once more, with what the recording engine has
// flushed since it was opened; a standby set the engine has closed in the
// meantime is found under its final name.
bool AudioReader::reopen_current() {
    if (current_.path.empty()) return false;
    const std::pair<int64_t, int64_t> stamp = file_stamp(clip_path_);
    // Unchanged since it was opened, and last changed long enough ago that a
    // later write could not share its time stamp: nothing was flushed since
    // (reading the clip's tables again would only cost).
    timespec now {};
    (void)::clock_gettime(CLOCK_REALTIME, &now);
    const int64_t now_ns = int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
    if (stamp.first >= 0 && stamp == clip_stamp_ && now_ns - stamp.second > 1000000000) return false;
    if (stamp.first < 0 && AEFS_is_standby(current_.path)) {
        AefsList renamed;
        if (AEFS_find_new_name(p_.task.camera_id, current_, renamed) != 0 || renamed.empty()) return false;
        current_ = renamed.front();
    }
    return open_entry(current_);
}

// The clip of a recording after the one followed so far (or, before any,
// the first one from the position on).
bool AudioReader::open_following() {
    if (current_.path.empty()) {
        const NvrTime from = UT_nvrtime_is_zero(position_) ? p_.task.start : position_;
        if (AEFS_query_multiple(from, NvrTime{}, p_.task.camera_id, files_) != 0) files_.clear();
        listed_ = true;
        next_ = 0;
        return open_next();
    }
    // Bounded: each turn moves one recording on.
    for (int i = 0; i < 16; ++i) {
        AefsList more;
        if (AEFS_next_file(current_.path, p_.task.camera_id, more) != 0 || more.empty()) return false;
        if (more.front().path == current_.path) return false;
        if (open_entry(more.front())) {
            files_.clear();  // the list is used up; the catalogue leads from here
            next_ = 0;
            return true;
        }
        current_ = more.front();
    }
    return false;
}

// One step of looking again, in order: the followed clip, then a later
// recording. false when neither has anything for now.
bool AudioReader::look_again(int& stage) {
    clip_.reset();
    while (stage < 2) {
        const int s = stage++;
        if (s == 0 && reopen_current()) return true;
        if (s == 1 && open_following()) return true;
    }
    return false;
}

void AudioReader::post_audio(const NvrTime& time, const uint8_t* bytes, uint32_t n) {
    auto* rec = static_cast<AeAudio*>(std::malloc(AE_AUDIO_HEAD + size_t(n)));
    if (!rec) {
        log_error("Unable to malloc audio in the audio reader\n");
        return;
    }
    rec->task_id = p_.task.task_id;
    rec->length = n;
    rec->time = time;
    if (n) std::memcpy(reinterpret_cast<uint8_t*>(rec) + AE_AUDIO_HEAD, bytes, n);
    (void)UT_mqueue_post(p_.stream_queue, p_.queue.get(), AEM_AUDIO, rec, AE_AUDIO_HEAD + n);
}

void AudioReader::fetch() {
    if (ended_) return;
    waiting_ = false;
    const uint32_t window_ms = p_.task.transfer ? 1000 : 120;
    std::vector<uint8_t> buffer(size_t(window_ms) * 8);
    int stage = 0;  // how far this fetch has looked again
    // A few tries: a clip that is used up moves on to the next one.
    for (int tries = 0; tries < 64; ++tries) {
        if (!clip_ && !open_next()) {
            if (follows() && look_again(stage)) continue;
            if (follows() && !gives_up()) {
                waiting_ = true;
                return;
            }
            break;
        }
        // Looked at with the clip open: whether to wait depends on it.
        const bool follow = follows();
        if (UT_nvrtime_is_zero(position_)) position_ = p_.task.start;
        if (UT_nvrtime_is_zero(position_) || UT_nvrtime_compare(position_, clip_start_) < 0) {
            position_ = clip_start_;
        }
        const bool bounded = !UT_nvrtime_is_zero(p_.task.end);
        if (bounded && UT_nvrtime_compare(position_, p_.task.end) > 0) break;
        int64_t start = UT_nvrtime_diff(clip_start_, position_);
        const int64_t asked = start;
        int64_t length = window_ms;
        uint32_t size = uint32_t(buffer.size());
        if (VF_LoadMuLaw(clip_.get(), &start, &length, buffer.data(), &size) != 0) {
            // A clip that has nothing at the position yet (or no sound at
            // all yet) is what a followed recording looks like at its end.
            if (!follow) {
                log_info("Audio load failed for task %d\n", int(p_.task.task_id));
                break;
            }
            size = 0;
        }
        if (size == 0) {
            clip_.reset();  // this clip is used up (for now)
            if (follow) {
                // The position stays: what follows is never sent twice.
                if (next_ < files_.size()) continue;
                if (look_again(stage)) continue;
                if (gives_up()) break;
                waiting_ = true;
                return;
            }
            position_ = NvrTime{};
            continue;
        }
        if (start != asked) {
            position_ = clip_start_;
            UT_nvrtime_add_ms(position_, start);
        }
        uint32_t n = size;
        if (bounded) {
            // Samples past the range end are not the task's.
            const int64_t left_ms = UT_nvrtime_diff(position_, p_.task.end);
            if (left_ms < int64_t(n) / 8) n = uint32_t(std::max<int64_t>(left_ms, 0) * 8);
        }
        if (n) post_audio(position_, buffer.data(), n);
        if (n) quiet_since_.reset();
        UT_nvrtime_add_ms(position_, length);
        // A short window used the clip up, unless it is still being written.
        if (!follow && size < buffer.size() && length == (int64_t(size) + 7) / 8) clip_.reset();
        if (n) return;
        break;
    }
    // Nothing (more) to send: the empty record ends the audio.
    ended_ = true;
    post_audio(NvrTime{}, nullptr, 0);
}

void AudioReader::run() {
    MQueue& queue = *p_.queue;
    bool ending = false;
    while (!ending) {
        if (waiting_) {
            // The outstanding fetch is answered once the recording has grown.
            if (!queue.wait_for(AE_AUDIO_FOLLOW_WAKE)) {
                fetch();
                continue;
            }
        } else {
            queue.wait();
        }
        MqMessage m;
        while (queue.take(m) == MQ_OK) {
            MallocPtr owned(m.size ? m.data : nullptr);
            if (m.code == AEM_FETCH_FRAMES) {
                fetch();
            } else if (m.code == AEM_END_VIDEO || m.code == AEM_SYS_SHUTDOWN) {
                ending = true;
            }
        }
    }
    clip_.reset();
    queue.close();
    (void)UT_mqueue_post(p_.stream_queue, &queue, AEM_STREAM_EXIT, ae_message_data(p_.task.task_id), 0);
    (void)UT_mqueue_post(p_.mreader_queue, &queue, AEM_END_VIDEO, nullptr, 0);
}

}  // namespace

void ae_audio_reader_run(AeReaderParams& params) {
    AudioReader reader(params);
    reader.run();
}

int ae_audio_reader_start(std::unique_ptr<AeReaderParams>& params, uint32_t* thread_id) {
    std::shared_ptr<AeReaderParams> shared(std::move(params));
    if (ae_thread_start(
            nullptr, [shared] { ae_audio_reader_run(*shared); }, thread_id))
        return 1;
    params.reset(new (std::nothrow) AeReaderParams(std::move(*shared)));
    return 0;
}
