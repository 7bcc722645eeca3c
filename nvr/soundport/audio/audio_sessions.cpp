// The audio sessions (see audio_sessions.h).
#include "nvr/soundport/audio/audio_sessions.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "hnv_container.h"
#include "nvr/soundport/control/session_notices.h"
#include "platform/thread/thread.h"

namespace soundport {

namespace {

// Carries the sound exchanges over HTTP on each session's worker. Run makes the blocking request,
// OnRecord handles the records that come back, and the results go to the control as posted
// messages. Receiving feeds an AudioPlayer or, once a movie has been opened, writes the sound into
// its track. Sending first asks for information in a short request and then posts bodies that
// NextRecord fills from the capture. The worker and the control's thread share atomics and a few
// locked fields, so the worker is stopped before the objects it uses are replaced or freed.
int64_t NowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// Priority 5 gives "/-qvaudio-01-/send?t=win-a-300&l=5"; zero takes the other form, without a
// level.
std::string ReceivePath(int priority) {
    return priority != 0 ? "/-qvaudio-01-/send?t=win-a-300&l=" + std::to_string(priority)
                         : "/-qvaudio-01-/send?t=win-n-300";
}

std::string SendPath(int priority, uint32_t sender_id) {
    std::string p = "/-qvaudio-01-/recv";
    if (priority != 0) p += "?t=win-a-300&l=" + std::to_string(priority);
    // The id opens the query when no priority was written: priority 0 and id 7 give "recv?i=7",
    // priority 2 and id 7 give "recv?t=win-a-300&l=2&i=7".
    if (sender_id != 0) p += (priority != 0 ? "&i=" : "?i=") + std::to_string(sender_id);
    return p;
}

// ---- AudioSession ----

void AudioSession::Post(uint32_t message, uintptr_t wparam, uintptr_t lparam) {
    // Without a target the message is dropped, and a failed post is not reported.
    if (target_) (void)target_->post(message, wparam, lparam);
}

void AudioSession::ResetMeter() {
    std::lock_guard lock(meter_mutex_);
    meter_.Clear();
    meter_.SetAbsoluteAge(construction_flag_ != 0);
}

void AudioSession::Meter(int bytes) {
    std::lock_guard lock(meter_mutex_);
    meter_.Add(bytes);
}

int AudioSession::BitRate() {
    // The lock lets another thread read the rate while the worker adds records.
    std::lock_guard lock(meter_mutex_);
    return meter_.Rate();
}

void AudioSession::ApplyAudioSettings(bool forced_chunked, bool keep_alive, const char* content_type) {
    ApplyConnectionSettings(forced_chunked);
    connection_->SetKeepAlive(keep_alive);
    // A null content type becomes an empty string, as a string cannot be built from null.
    connection_->SetContentType(content_type ? content_type : "");
}

// ---- AudioInfoSession ----

void AudioInfoSession::SetTarget(const std::string& host_port) {
    url_ = "http://" + host_port +
           (access_engine_ ? "/pelorin-nvr/control.fcgi?command=audioinfo" : "/-qvaudio-01-/info");
}

bool AudioInfoSession::OnRecord(bool complete, const uint8_t* data, int length) {
    // Two bytes are needed, the kind and the answer; if several such records come, the last one
    // counts.
    if (complete && length >= 2 && data[0] == uint8_t(RecordKind::kInfo)) answer_ = data[1];
    return !stop_.load();
}

void AudioInfoSession::Run() {
    // Cleared first, so a request that brings no information record posts answer 0.
    answer_ = 0;
    if (!connection_) return;
    ApplyAudioSettings(true, false, kAudioContentType);
    HttpHeaderMap headers;
    const int status = connection_->Get(url_, &headers, this);
    last_status_ = status;
    // Request 3 with answer 2 is packed as 3 x 256 + 2 = 770. The status passes through intptr_t
    // so that a negative one keeps its sign.
    Post(WM_SP_AUDIO_INFO, PackInfoAnswer(generation_, uint8_t(answer_.load())), uintptr_t(intptr_t(status)));
    state_ = kSessionFinished;
}

// ---- AudioReceiveSession ----

AudioReceiveSession::~AudioReceiveSession() {
    // The worker goes first, because OnRecord uses both the player and the movie.
    StopWorker();
    if (player_) player_->Close();
    CloseExtraction();
}

bool AudioReceiveSession::InitializeWithPlayer(std::unique_ptr<AudioPlayer> player) {
    // The worker must have ended before its connection and player are replaced.
    StopWorker();
    connection_ = std::make_unique<HttpConnection>();
    connection_->SetBlockSize(block_size_);
    last_status_ = 0;
    seconds_ = 0, hundredths_ = 0, counter_ = 0;
    level_ = 0;
    over_ = false;
    status_byte_ = kStatusAccepted;
    state_ = kSessionReady;
    // Switches the level notices off, so a threshold has to be set after this call.
    threshold_ = -1;
    player_ = std::move(player);
    return player_ != nullptr;
}

bool AudioReceiveSession::OpenExtraction(const std::string& path, int64_t start_ms, int64_t end_ms) {
    CloseExtraction();
    uint32_t err = 0;
    hnvidx* idx = hnvidx_open(path.c_str(), HNV_ACCESS_BOTH, &err);
    if (!idx) return false;
    hnvtrack* t = idx->first;
    while (t && t->media_type != HNV_SOUN) t = t->next;
    // A movie without a sound track is closed again and leaves the session in playing mode.
    if (!t) {
        (void)hnvidx_close(idx, 0, &err);
        return false;
    }
    // A set index_ is what turns OnRecord from playing to extracting, so the movie is opened
    // before the request is built and started.
    index_ = idx;
    track_ = t;
    window_start_ = start_ms;
    window_end_ = end_ms;
    return true;
}

void AudioReceiveSession::CloseExtraction() {
    if (!index_) return;
    uint32_t err = 0;
    (void)hnvidx_close(index_, 0, &err);
    index_ = nullptr;
    // The track belongs to the index just closed and must not be used after it.
    track_ = nullptr;
    window_start_ = window_end_ = 0;
}

void AudioReceiveSession::SetTarget(const std::string& host_port) {
    url_ = "http://" + host_port + ReceivePath(priority_);
}

void AudioReceiveSession::SetAccessEngineRequest(const std::string& host_port, const std::string& camera_id,
                                                 const std::string& client_id, const std::string& time_range) {
    url_ = "http://" + host_port + "/pelorin-nvr/control.fcgi?command=audio&camera_id=" + camera_id +
           "&client_id=" + client_id + "&time_range=" + time_range;
    // Added only when the movie is already open, so OpenExtraction has to come before this call.
    if (index_) url_ += "&transfer=1";
}

void AudioReceiveSession::Start() {
    state_ = kSessionStarted;
    if (!player_) return;
    // A player thread that already runs makes this return false, which does no harm here.
    player_->StartThread();
    // Cleared before the worker starts, as OnRecord refuses every record while it is set.
    stop_ = false;
    if (!worker_) {
        if (StartWorker()) ResetMeter();
    }
}

void AudioReceiveSession::Run() {
    ApplyAudioSettings(true, !proxy_, kAudioContentType);
    state_ = kSessionStarted;
    HttpHeaderMap headers;
    // Blocks for the whole stream; OnRecord runs inside this call.
    const int status = connection_->Get(url_, &headers, this);
    last_status_ = status;
    state_ = kSessionFinished;
    // A refusal can come in a status record inside an HTTP 200 answer; it is then reported as 400.
    if (status_byte_ != kStatusAccepted) last_status_ = 400;
    // Posted after the status is stored, so the handler reads the final one; wparam is 0 after a
    // requested stop and 1 when the stream ended by itself.
    Post(WM_SP_RECV_ENDED, stop_.load() ? 0 : 1);
}

void AudioReceiveSession::OnConnectionId(const std::string& value) {
    std::lock_guard lock(id_mutex_);
    connection_id_ = value;
}

std::string AudioReceiveSession::GetConnectionId() const {
    std::lock_guard lock(id_mutex_);
    return connection_id_;
}

bool AudioReceiveSession::OnRecord(bool complete, const uint8_t* data, int length) {
    if (stop_.load()) return false;
    // An incomplete record is passed over and the stream goes on.
    if (!complete) return true;
    AudioStreamRecord& r = record_;
    r.Parse(data, size_t(length));
    const auto kind = RecordKind(r.Kind());
    // The first complete record decides: a refusing status ends the request before the start is
    // announced, and anything else announces it once, because the state moves on.
    if (state_ == kSessionStarted) {
        if (kind == RecordKind::kStatus && r.StatusByte() != kStatusAccepted) {
            status_byte_ = r.StatusByte();
            end_reason_ = 10;
            return false;
        }
        state_ = kSessionRequesting;
        Post(WM_SP_RECV_STARTED);
    }
    Meter(length);
    // Set afresh by each record; the audio case replaces the 0 when the sound is played.
    level_ = kind == RecordKind::kSilence ? r.LevelByte() : 0;
    // Extracting needs a player too, although no sound is given to it.
    if (!player_) return false;
    bool result = true;
    switch (kind) {
        case RecordKind::kStatus:
            status_byte_ = r.StatusByte();
            if (status_byte_ != kStatusAccepted) {
                // A refusal in the middle of the stream has its own reason, apart from the 10 of a
                // refusal at the start.
                end_reason_ = 1;
                result = false;
            }
            break;
        case RecordKind::kAudio:
            counter_ = r.Counter();
            if (index_) {
                // Counted from the newest time record, so the window only fits once such a record
                // has come.
                const int64_t t = RecordTimeMs(seconds_, uint16_t(hundredths_.load()), r.Counter());
                // Both ends of the window belong to it. With a start of 5000, a block at 5230 is
                // stored at offset 230.
                if (t >= window_start_ && t <= window_end_) {
                    const int64_t offset = t - window_start_;
                    uint32_t err = 0;
                    (void)hnv_add_sample_sound(index_, track_, uint64_t(offset), r.Payload(),
                                               uint32_t(kRecordAudioBytes), 1, &err);
                    // One progress message at a time, carrying its value.
                    if (!extract_time_posted_.exchange(true)) Post(WM_SP_EXTRACT_TIME, uintptr_t(offset));
                }
            } else {
                int level = 0;
                // codec_id_ starts at 0, which the player refuses, so until a codec record comes
                // the blocks are skipped and the level stays 0.
                player_->AddAudio(r.Payload(), int(kRecordAudioBytes), codec_id_, &level);
                level_ = level;
            }
            break;
        case RecordKind::kSilence:
            counter_ = r.Counter();
            // Nothing is written to a movie for silence; later blocks carry their own offsets.
            if (!index_) player_->AddSilence(r.LevelByte());
            break;
        case RecordKind::kEnd:
            // A regular end: the status byte stays accepted, so Run keeps the HTTP status.
            end_reason_ = 3;
            result = false;
            break;
        case RecordKind::kTime:
            seconds_ = r.Seconds();
            hundredths_ = r.Hundredths();
            Post(WM_SP_TIME_RECORD);
            break;
        case RecordKind::kCodec:
            codec_id_ = r.Codec();
            break;
        default:
            break;
    }
    const int threshold = threshold_.load();
    // A negative threshold switches the notices off. over_ lets only a crossing post, and an equal
    // level changes nothing: with 30, a level of 31 posts "over", 30 is quiet and 29 posts
    // "under".
    if (threshold >= 0 && target_) {
        const int level = level_.load();
        if (over_ && level < threshold) {
            Post(WM_SP_POWER_LEVEL, pack_power_notice(qvaudioNoticePowerUnderThreshold, 0), uintptr_t(level));
            over_ = false;
        } else if (!over_ && level > threshold) {
            Post(WM_SP_POWER_LEVEL, pack_power_notice(qvaudioNoticePowerOverThreshold, 0), uintptr_t(level));
            over_ = true;
        }
    }
    return result;
}

void AudioReceiveSession::GetStreamTime(uint32_t* seconds, uint16_t* hundredths, uint32_t* counter) const {
    // Each pointer may be null when its value is not wanted.
    if (seconds) *seconds = seconds_;
    if (hundredths) *hundredths = uint16_t(hundredths_.load());
    if (counter) *counter = counter_;
}

void AudioReceiveSession::StopWithShutdown(const std::string& host_port, const SideRequest& side) {
    if (player_) player_->StopThread();
    // Closes the notices with a last "under"; the -1 then keeps a second stop from posting it
    // again.
    if (threshold_ >= 0) {
        Post(WM_SP_POWER_LEVEL, pack_power_notice(qvaudioNoticePowerUnderThreshold, 12), 0);
        threshold_ = -1;
    }
    state_ = kSessionStopping;
    // Set before StopWorker, so the next record makes OnRecord end the request.
    stop_ = true;
    std::string id;
    {
        // Taken, so the engine is told once however often the session stops.
        std::lock_guard lock(id_mutex_);
        id.swap(connection_id_);
    }
    if (connection_ && !id.empty() && !host_port.empty()) {
        const std::string url =
            "http://" + host_port + "/pelorin-nvr/control.fcgi?command=shutdown&connection_id=" + id;
        // Copied, because the detached thread may outlive this session and so captures values
        // only, not the session.
        const bool proxy = proxy_;
        // The answer is not used: the request runs on its own and the
        // control's thread does not wait for a server that may be gone.
        platform::thread::named_thread("sp-aeshutdown", [url, side, proxy] {
            HttpConnection c;
            c.SetCredentials(side.user, side.password);
            if (proxy) {
                c.SetProxy(side.proxy_host, side.proxy_port);
                c.SetHttp11(true);
            }
            c.SetConnectTimeout(side.timeout_s);
            c.SetReceiveTimeout(side.timeout_s);
            c.SetForcedChunked(true);
            c.SetKeepAlive(false);
            c.SetContentType(kAudioContentType);
            HttpHeaderMap headers;
            (void)c.Get(url, &headers);
            c.CloseSocket();
        }).detach();
    }
    // The worker writes samples into the movie, so it must have ended before the movie is closed.
    StopWorker();
    CloseExtraction();
    end_reason_ = 0;
    state_ = kSessionFinished;
}

void AudioReceiveSession::CloseWithShutdown(const std::string& host_port, const SideRequest& side) {
    // Ends the player's thread and the worker, after which the player and the connection can be
    // freed.
    StopWithShutdown(host_port, side);
    if (player_) player_->Close();
    player_.reset();
    connection_.reset();
}

// ---- AudioSendSession ----

AudioSendSession::~AudioSendSession() {
    stop_ = true;
    // The worker fetches from the capture, so the capture is signalled before the worker is
    // stopped and shut down only after it has ended.
    if (capture_) capture_->SignalStop();
    StopWorker();
    if (capture_) capture_->Stop();
}

bool AudioSendSession::InitializeWithCapture() {
    StopWorker();
    connection_ = std::make_unique<HttpConnection>();
    connection_->SetBlockSize(block_size_);
    connection_->SetBodyStreaming(4096, 4, false);
    last_status_ = 0;
    silence_switch_ = true;
    phase_ = 0;
    status_byte_ = kStatusAccepted;
    record_counter_ = 0;
    sent_total_ = 0;
    cursor_ = 0;
    // Zero keeps the id out of SendPath until the other side has given one.
    sender_id_ = 0;
    param16_ = 100;
    capture_ = std::make_unique<AudioCapture>();
    if (!capture_->Start()) {
        capture_->Stop();
        return false;
    }
    state_ = kSessionReady;
    return true;
}

// Runs the worker twice: phase 0 makes the information request while the caller waits up to 10
// seconds, and phase 1 streams. A wparam of -1 in the end message means that the streaming never
// began.
void AudioSendSession::Start() {
    if (worker_ || !capture_) return;
    capture_->StartThread();
    state_ = kSessionStarted;
    stop_ = false;
    phase_ = 0;
    if (!StartWorker() || !worker_->WaitForEnd(kInfoWaitMs)) {
        Stop();
        worker_.reset();
        Post(WM_SP_SEND_ENDED, uintptr_t(intptr_t(-1)));
        return;
    }
    // The information worker has ended; it is dropped so that the streaming worker can take its
    // place.
    worker_.reset();
    if (last_status_ == 200) {
        phase_ = 1;
        if (StartWorker()) ResetMeter();
    } else {
        Post(WM_SP_SEND_ENDED, uintptr_t(intptr_t(-1)));
    }
}

void AudioSendSession::Stop() {
    stop_ = true;
    if (capture_) capture_->SignalStop();
    HttpSession::Stop();
    if (capture_) capture_->Stop();
}

void AudioSendSession::Close() {
    Stop();
    connection_.reset();
}

bool AudioSendSession::OnRecord(bool complete, const uint8_t* data, int length) {
    if (!complete || length < 1) return true;
    AudioStreamRecord r;
    r.Parse(data, size_t(length));
    switch (RecordKind(r.Kind())) {
        case RecordKind::kStatus:
            status_byte_ = r.StatusByte();
            // Only a refusing status ends the exchange here; other records, incomplete ones
            // included, let it go on.
            return status_byte_ == kStatusAccepted;
        case RecordKind::kSenderId:
            // Used by the next SendPath, so the bodies posted after the information request carry
            // the id.
            sender_id_ = r.SenderId();
            break;
        case RecordKind::kParam16:
            param16_ = r.Param16();
            break;
        default:
            break;
    }
    return true;
}

void AudioSendSession::Run() {
    if (!connection_) return;
    // This phase posts nothing and leaves the state alone: Start waits for it and judges
    // last_status_.
    if (phase_ == 0) {
        ApplyAudioSettings(true, !proxy_, nullptr);
        HttpHeaderMap headers;
        last_status_ = connection_->Get("http://" + host_port_ + "/-qvaudio-01-/info", &headers, this);
        return;
    }
    last_status_ = 200;
    int status = 200;
    // Each pass posts one body; the loop ends on a refusal, a status other than 200 or a stop.
    do {
        HttpHeaderMap headers;
        headers["Content-type"] = kAudioContentType;
        // A body cut short would otherwise leave its count behind and shorten the next one.
        in_request_ = 0;
        connection_->SetBodyStreaming(4096, 50, true);
        ApplyAudioSettings(false, !proxy_, nullptr);
        // The session is passed twice: NextRecord supplies the body and OnRecord takes the answer.
        status = connection_->PostStream("http://" + host_port_ + SendPath(priority_, sender_id_), &headers, this,
                                         this);
        last_status_ = status;
        // The state moves on with the first accepted body, so the start is announced once however
        // many bodies follow.
        if (status == 200 && status_byte_ == kStatusAccepted && state_ == kSessionStarted) {
            state_ = kSessionRequesting;
            Post(WM_SP_SEND_STARTED);
        }
    } while (status_byte_ == kStatusAccepted && status == 200 && !stop_.load());
    Post(WM_SP_SEND_ENDED, stop_.load() ? 0 : 1);
    state_ = kSessionFinished;
}

const uint8_t* AudioSendSession::NextRecord(bool* more, int* length) {
    *length = 0;
    // Null with more false ends the sending; null with more true, below, ends only this body.
    if (stop_.load()) {
        *more = false;
        return nullptr;
    }
    if (in_request_ == kRecordsPerBody) {
        // The body ends with its last-chunk mark; the next request follows.
        in_request_ = 0;
        *more = true;
        return nullptr;
    }
    ++in_request_;
    *more = true;
    AudioStreamRecord& r = record_;
    r.Reset();
    const int64_t now = NowSeconds();
    // The first 200 records each put a block of zeros into the capture before they fetch. This
    // branch also keeps a time record from being sent at count 0.
    if (sent_total_ < kPreRollRecords) {
        capture_->Push(SampleBlock(SampleFormat(), std::vector<int16_t>(kBlockSamples, 0)));
    } else if (sent_total_ % kTimeRecordEvery == 0) {
        r.SetKind(uint8_t(RecordKind::kTime));
        r.SetSeconds(uint32_t(now));
        r.SetHundredths(0);
        // The counter starts again with each time record, so the next sound record carries 0.
        record_counter_ = 0;
        // Takes back the count made above: a time record does not use up one of the body's 13
        // places.
        --in_request_;
    }
    if (r.Kind() != uint8_t(RecordKind::kTime)) {
        FetchResult f;
        {
            std::lock_guard lock(fetch_mutex_);
            const int codec = CodecIdFromName("g711ulaw");
            while (f.bytes.empty()) {
                // Tested on every pass, so a stop also ends the wait for a captured block.
                if (stop_.load()) {
                    *more = false;
                    return nullptr;
                }
                f = capture_->Fetch(&cursor_, codec);
                ++cursor_;
            }
        }
        if (!silence_switch_ || f.voice) {
            r.SetKind(uint8_t(RecordKind::kAudio));
            r.SetCounter(record_counter_);
            r.SetPayload(f.bytes.data());
            // Makes the first silence after speech go out at once: even level 0 differs from -10
            // by the 10 tenths required below.
            last_level_ = -10;
            last_silence_s_ = now;
        } else {
            const int level10 = int(f.level * 10);
            // A silence record goes out when the level has moved by 10 tenths or 5 seconds have
            // passed. After 42, a level of 47 gives only a keep-alive, while 52 is sent.
            if (std::abs(level10 - last_level_) >= 10 || now >= last_silence_s_ + 5) {
                r.SetKind(uint8_t(RecordKind::kSilence));
                r.SetLevelByte(uint8_t(level10));
                r.SetCounter(record_counter_);
                last_level_ = level10;
                last_silence_s_ = now;
            } else {
                r.SetKind(uint8_t(RecordKind::kKeepAlive));
            }
        }
        // Keep-alives do not advance the counter, and each record carries the value from before
        // the increment.
        if (r.Kind() == uint8_t(RecordKind::kAudio) || r.Kind() == uint8_t(RecordKind::kSilence))
            ++record_counter_;
    }
    // Counts every record, time records too, so at 60000 one time record is sent and the next
    // call, at 60001, goes back to sound.
    ++sent_total_;
    const uint8_t* wire = r.Serialize(length);
    // Metered when handed to the connection, not when the bytes have left.
    Meter(*length);
    return wire;
}

}  // namespace soundport
