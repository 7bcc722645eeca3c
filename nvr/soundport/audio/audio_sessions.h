// The audio sessions: one long HTTP exchange each, run on the session's
// worker, reporting to the control's thread only by posted messages.
// AudioInfoSession asks a camera or the access engine what sound it offers;
// AudioReceiveSession hears a camera live or a recording (or extracts the
// recording into a movie's sound track); AudioSendSession talks to a camera
// from an AudioCapture.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "nvr/soundport/audio/audio_capture.h"
#include "nvr/soundport/audio/audio_player.h"
#include "nvr/soundport/audio/stream_record.h"
#include "nvr/soundport/http/audio_signal.h"
#include "nvr/soundport/http/http_session.h"
#include "platform/thread/dispatcher.h"

struct hnvidx;
struct hnvtrack;

namespace soundport {

inline constexpr const char* kAudioContentType = "application/x-qva-100";

// URL pieces of the exchanges (after "http://" host:port).
std::string ReceivePath(int priority);
std::string SendPath(int priority, uint32_t sender_id);

// An information answer's wparam: the answer byte, and the number of the
// request that asked above it, so the control can tell a stale answer.
inline uintptr_t PackInfoAnswer(uint32_t generation, uint8_t answer) {
    return (uintptr_t(generation) << 8) | answer;
}
inline uint8_t InfoAnswerByte(uintptr_t w) { return uint8_t(w & 0xFF); }
inline uint32_t InfoAnswerGeneration(uintptr_t w) { return uint32_t(w >> 8); }

// Settings a session hands to a connection it makes on the side (the access
// engine's shutdown request).
struct SideRequest {
    std::string user, password;
    std::string proxy_host;
    int proxy_port = 0;
    int timeout_s = 5;
};

class AudioSession : public HttpSession {
  public:
    AudioSession(platform::thread::Dispatcher* target, int construction_flag)
        : HttpSession(0, construction_flag), target_(target) {}
    // Bits per second over the last 5 s of records received or sent.
    int BitRate();

  protected:
    void Post(uint32_t message, uintptr_t wparam = 0, uintptr_t lparam = 0);
    void ResetMeter();
    void Meter(int bytes);
    void ApplyAudioSettings(bool forced_chunked, bool keep_alive, const char* content_type);

    platform::thread::Dispatcher* target_;
    std::mutex meter_mutex_;
    BitRateMeter meter_;
};

class AudioInfoSession final : public AudioSession {
  public:
    AudioInfoSession(platform::thread::Dispatcher* target, bool access_engine, uint32_t generation)
        : AudioSession(target, 0), access_engine_(access_engine), generation_(generation) {}
    ~AudioInfoSession() override { StopWorker(); }
    void SetTarget(const std::string& host_port) override;
    void Run() override;
    bool OnRecord(bool complete, const uint8_t* data, int length) override;
    int Answer() const { return answer_.load(); }

  private:
    const char* WorkerName() const override { return "sp-info"; }

    const bool access_engine_;
    const uint32_t generation_;
    std::atomic<int> answer_{0};
};

class AudioReceiveSession final : public AudioSession {
  public:
    using AudioSession::AudioSession;
    ~AudioReceiveSession() override;

    bool InitializeWithPlayer(std::unique_ptr<AudioPlayer> player);
    // Opens the movie for the recorded sound of [start, end] (ms of the
    // stream's clock) on its first sound track.
    bool OpenExtraction(const std::string& path, int64_t start_ms, int64_t end_ms);
    void SetTarget(const std::string& host_port) override;
    void SetAccessEngineRequest(const std::string& host_port, const std::string& camera_id,
                                const std::string& client_id, const std::string& time_range);
    void Start() override;
    void Run() override;
    bool OnRecord(bool complete, const uint8_t* data, int length) override;
    void OnConnectionId(const std::string& value) override;

    // Stops the player and the request. The access engine is told once, from
    // a detached thread bounded by the side request's time-out.
    void StopWithShutdown(const std::string& host_port, const SideRequest& side);
    void CloseWithShutdown(const std::string& host_port, const SideRequest& side);
    void GetStreamTime(uint32_t* seconds, uint16_t* hundredths, uint32_t* counter) const;
    std::string GetConnectionId() const;

    AudioPlayer* Player() { return player_.get(); }
    uint8_t StatusByte() const { return status_byte_; }
    int Level() const { return level_.load(); }
    void SetThreshold(int t) { threshold_ = t; }
    int Threshold() const { return threshold_.load(); }
    void SetPlaying(bool on) { playing_ = on; }
    bool Playing() const { return playing_; }
    bool Extracting() const { return index_ != nullptr; }
    // The control handled the newest extraction-time message: the next may go.
    void ExtractTimeHandled() { extract_time_posted_ = false; }

  private:
    const char* WorkerName() const override { return "sp-receive"; }
    void CloseExtraction();

    std::unique_ptr<AudioPlayer> player_;
    std::atomic<int> codec_id_{0};
    std::atomic<int> end_reason_{0};
    std::atomic<int> level_{0};
    std::atomic<int> threshold_{-1};
    bool over_ = false;
    std::atomic<uint32_t> seconds_{0};
    std::atomic<uint32_t> hundredths_{0};
    std::atomic<uint32_t> counter_{0};
    mutable std::mutex id_mutex_;
    std::string connection_id_;
    bool playing_ = false;
    hnvidx* index_ = nullptr;
    hnvtrack* track_ = nullptr;
    int64_t window_start_ = 0, window_end_ = 0;
    std::atomic<bool> extract_time_posted_{false};
    AudioStreamRecord record_;
};

class AudioSendSession final : public AudioSession, public BodyProvider {
  public:
    static constexpr int kRecordsPerBody = 13;
    static constexpr int kPreRollRecords = 200;
    static constexpr int kTimeRecordEvery = 60000;
    static constexpr int kInfoWaitMs = 10000;

    using AudioSession::AudioSession;
    ~AudioSendSession() override;

    bool InitializeWithCapture();
    void SetTarget(const std::string& host_port) override { host_port_ = host_port; }
    void Start() override;
    void Stop() override;
    void Close() override;
    void Run() override;
    bool OnRecord(bool complete, const uint8_t* data, int length) override;
    const uint8_t* NextRecord(bool* more, int* length) override;

    void SetSilenceSuppression(bool on) { silence_switch_ = on; }
    void SetVadSensitivity(int value) {
        if (capture_) capture_->SetVadSensitivity(value);
    }
    AudioCapture* Capture() { return capture_.get(); }
    uint8_t StatusByte() const { return status_byte_; }
    uint32_t SenderId() const { return sender_id_.load(); }

  private:
    const char* WorkerName() const override { return "sp-send"; }

    std::unique_ptr<AudioCapture> capture_;
    std::string host_port_;
    std::atomic<int> phase_{0};
    std::atomic<bool> silence_switch_{true};
    std::atomic<uint32_t> sender_id_{0};
    std::atomic<uint16_t> param16_{100};
    int in_request_ = 0;
    int sent_total_ = 0;
    uint32_t record_counter_ = 0;
    uint32_t cursor_ = 0;
    int last_level_ = 0;
    int64_t last_silence_s_ = 0;
    std::mutex fetch_mutex_;  // the session's own lock around fetching captured blocks
    AudioStreamRecord record_;
};

}  // namespace soundport
