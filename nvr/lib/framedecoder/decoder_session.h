// The two kinds of decoder session over one PlaybackEngine each: ElementarySession takes a
// recorded MPEG-4 elementary stream in stamped blocks, FragmentSession takes a live stream as
// an MP4 initialisation segment and movie fragments.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "nvr/lib/framedecoder/playback_engine.h"

namespace framedecoder::playback {

// Open's kind-specific arguments (a5 to a9 of the export).
struct OpenArgs {
    int32_t a5 = 0;
    int32_t a6 = 0;
    int32_t a7 = 0;
    CpuLoadMeter* meter = nullptr;
    int32_t threshold = 0;
};

// Feed results.
enum FeedResult : int32_t {
    kFeedAccepted = 1,
    kFeedSlowDown = 2,
    kFeedNotOpened = 0,
    kFeedNoRoom = -1,
    kFeedStopped = -2,
    kFeedBadForm = -3,
    kFeedNotSupported = -4,
    kFeedFailed = -5,
};

class DecoderSession {
  public:
    explicit DecoderSession(EngineConfig config) : engine_(std::move(config)) {}
    virtual ~DecoderSession() = default;
    DecoderSession(const DecoderSession&) = delete;
    DecoderSession& operator=(const DecoderSession&) = delete;

    // Sets the input maximum and starts the decode thread: 1, or -5.
    [[nodiscard]] virtual int32_t Start(int64_t maxInput);
    virtual int32_t CloseSession() = 0;
    virtual void Pause() { engine_.Pause(); }
    virtual void Resume() { engine_.Resume(); }
    virtual void Step() { engine_.Step(); }
    virtual void SetFastForward(int32_t factor) { engine_.SetFastForward(factor); }
    virtual int32_t Feed(const uint8_t*, int32_t, const uint8_t*) { return kFeedNotSupported; }
    virtual int32_t GetPicture(uint8_t* pixels, uint32_t* size, uint8_t* header, uint8_t* stampOut,
                               bool reset) {
        return engine_.GetPicture(pixels, size, header, stampOut, reset);
    }
    virtual int32_t GetEngineState() { return engine_.State(); }
    virtual int32_t IsStarving() { return engine_.IsStarving() ? 1 : 0; }
    virtual void* GetFrameEvent() { return engine_.Event() != nullptr ? engine_.Event()->Handle() : nullptr; }
    virtual void SetInputLimit(int64_t maximum) { engine_.SetInputLimit(maximum); }
    virtual void SetLoadControl(CpuLoadMeter* meter, int32_t threshold) {
        engine_.SetLoadControl(meter, threshold);
    }
    // Once: kind-specific set-up, then Start. 1 on success.
    [[nodiscard]] virtual int32_t OpenSession(const OpenArgs& args) = 0;

    PlaybackEngine& Engine() { return engine_; }

  protected:
    // The engine's answer before any input is read: 0 when fine, else the Feed result.
    int32_t EngineRefusal() const;

    PlaybackEngine engine_;
    // Feeding, opening and closing of one session, which several callers may share.
    std::mutex sessionMutex_;
};

class ElementarySession final : public DecoderSession {
  public:
    static constexpr int32_t kDefaultBlockSize = 1228800;
    static constexpr int64_t kDefaultInputLimit = 6291456;

    using DecoderSession::DecoderSession;
    ~ElementarySession() override { ElementarySession::CloseSession(); }

    // a5 largest block size (0 default), a6/a7 low and high halves of an input limit.
    int32_t OpenSession(const OpenArgs& args) override;
    int32_t CloseSession() override;
    // Blocks with their time stamp; the first must begin with a visual object sequence.
    int32_t Feed(const uint8_t* bytes, int32_t length, const uint8_t* stamp) override;

    int64_t InputLimit() const { return inputLimit_; }
    // The limit a session uses for the given Open arguments: never the given value itself,
    // but 6 MiB or twice the largest block size.
    static int64_t ChooseInputLimit(int64_t blockSize, uint32_t low, int32_t high);
    // Milliseconds from one stamp to the next, in 32-bit arithmetic.
    static int32_t BlockDuration(const uint8_t* previous, const uint8_t* current);

  private:
    int32_t opened_ = 0;  // 0 closed, 1 opened, 2 stream started
    Stamp previous_{};
    int64_t largestBlock_ = kDefaultBlockSize;
    int64_t inputLimit_ = kDefaultInputLimit;
};

class FragmentSession final : public DecoderSession {
  public:
    static constexpr int32_t kDefaultLagLimitMs = 500;
    static constexpr uint32_t kMaxTrunSamples = 60;

    using DecoderSession::DecoderSession;
    ~FragmentSession() override { FragmentSession::CloseSession(); }

    // a5 lag limit in ms (0 default), the load meter (or none) and the threshold.
    int32_t OpenSession(const OpenArgs& args) override;
    int32_t CloseSession() override;
    // The initialisation segment first, movie fragments after it.
    int32_t Feed(const uint8_t* bytes, int32_t length, const uint8_t* stamp) override;

    // Display duration in ms of a sample of the given duration, carrying the sub-millisecond
    // remainder (in 1/10000 ms) from sample to sample.
    int32_t DisplayDuration(uint32_t duration);
    void SetTimeScale(uint32_t timeScale) { timeScale_ = timeScale; }

  private:
    // `again`: an initialisation segment after the first (the stream was started anew). With the
    // decoder configuration in use only its samples are queued; another configuration ends the
    // engine, so the stream's next opener gets a fresh session.
    int32_t FeedInit(const uint8_t* bytes, size_t length, bool again);
    int32_t FeedFragment(const uint8_t* bytes, size_t length);
    int32_t Commit(const uint8_t* first, size_t firstLength, const uint8_t* second, size_t secondLength,
                   const std::vector<uint32_t>& durations);

    int32_t opened_ = 0;  // 0 closed, 1 opened, 2 initialisation parsed
    std::vector<uint8_t> config_;  // the decoder configuration of the initialisation segment
    uint32_t timeScale_ = 0;
    uint32_t defaultDuration_ = 0;
    int32_t lagLimitMs_ = kDefaultLagLimitMs;
    uint32_t remainder_ = 0;  // 1/10000 ms
};

}  // namespace framedecoder::playback
