// PlaybackEngine: the input and timing buffers a decoder session fills, the decode thread
// that cuts, decodes, paces and shows the pictures, the run gate (pause, resume, one-shot
// steps, fast forward) and the picture handed out through GetPicture.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "nvr/lib/framedecoder/byte_ring.h"
#include "nvr/lib/framedecoder/cpu_load_meter.h"
#include "nvr/lib/framedecoder/engine_clock.h"
#include "nvr/lib/framedecoder/frame_event.h"

namespace framedecoder {
class DibVideoOut;
class FrameSplitter;
class VideoDecProxy;
}  // namespace framedecoder

namespace framedecoder::playback {

// The caller's 16-byte time stamp: seconds in bytes 0-3, milliseconds in bytes 8-9, the rest
// passed through.
using Stamp = std::array<uint8_t, 16>;

struct TimingRecord {
    int32_t durationMs = 0;
    Stamp stamp{};
};

enum EngineState : int32_t { kStopped = 0, kStarting = 1, kRunning = 2, kFailed = 3 };

struct EngineConfig {
    size_t workBytes = 1228800;      // bytes taken from the input ring at a time
    size_t splitterBytes = 2457600;  // the frame splitter's buffer
    size_t inputInitialBytes = 1048576;
    size_t timingInitialRecords = 1024;
    int64_t idleTimeoutMs = 10000;  // no input for this long ends the thread
    EngineClock* clock = nullptr;   // the real clock when none
    // Called on the decode thread after each shown picture, with the clock's reading.
    std::function<void(int64_t nowMs)> onPictureShown;
};

class PlaybackEngine {
  public:
    explicit PlaybackEngine(EngineConfig config = {});
    ~PlaybackEngine();
    PlaybackEngine(const PlaybackEngine&) = delete;
    PlaybackEngine& operator=(const PlaybackEngine&) = delete;

    // Buffers and the frame event exist.
    bool Valid() const;

    // Starts the decode thread once: 1 when it came up (or runs already), -5 otherwise.
    [[nodiscard]] int32_t Start();
    // Ends the thread (waking every wait) and empties both buffers.
    void Stop();
    int32_t State() const { return state_.load(); }

    // Input side (the sessions).
    void SetInputLimit(int64_t maximum) { input_.SetMaximum(maximum); }
    [[nodiscard]] bool WriteInput(const uint8_t* bytes, size_t length) { return input_.Write(bytes, length); }
    [[nodiscard]] bool WriteTimings(const TimingRecord* records, size_t n) {
        return timing_.Write(records, n);
    }
    // The data event: new input or timing records are there.
    void SignalInput();
    size_t InputCount() const { return input_.Count(); }
    size_t TimingCount() const { return timing_.Count(); }
    bool IsStarving() const { return timing_.Count() < 2; }
    // Drops everything queued and the lag (a live session that fell behind).
    void Flush();
    // Milliseconds behind the planned timing (negative: ahead).
    int32_t Lag() const { return lag_.load(); }
    void SetLoadControl(CpuLoadMeter* meter, int32_t thresholdPercent);

    // Run gate.
    void Pause();
    void Resume();
    // Lets exactly one more frame through a closed gate (a one-shot permit), then the gate
    // stays closed.
    void Step();
    // Divides each following frame duration; 0 and below count as 1.
    void SetFastForward(int32_t factor) { fastForward_.store(factor < 1 ? 1 : factor); }

    // Copies the latest picture: 3 copied, 1 none. *size holds the pixel capacity on entry and
    // the pixel bytes copied on exit; a picture that does not fit copies only the header.
    int32_t GetPicture(uint8_t* pixels, uint32_t* size, uint8_t* header, uint8_t* stampOut, bool resetEvent);
    FrameEvent* Event() const { return event_.get(); }

    // Observability for tests and diagnostics.
    uint64_t ShownCount() const { return shown_.load(); }
    bool ParkedAtGate() const;
    // The thread waits for input and has seen every signal given so far.
    bool IdleForInput() const;
    std::vector<TimingRecord> QueuedTimings() const;

  private:
    struct Pacer;
    void Run();
    // The thread's work after set-up; returns when the thread is to end.
    void Decode(uint8_t* work, VideoDecProxy& dec, FrameSplitter& splitter);
    uint64_t InputSeq() const;
    bool Stopping() const;
    bool WaitForInput(uint64_t seenSeq, bool withTimeout);
    bool PassGate(bool& resumed);
    void Pace(Pacer& p, int32_t d, int64_t startMs);
    void SleepMs(int64_t ms);
    void ReportStarted(bool ok);

    EngineConfig config_;
    EngineClock& clock_;
    ByteRing input_;
    ByteRing timing_;
    FrameEventRef event_;

    std::atomic<int32_t> state_{kStopped};
    std::thread thread_;
    std::mutex startMutex_;  // serialises Start and Stop

    // Everything the decode thread waits for, under one lock.
    mutable std::mutex wakeMutex_;
    std::condition_variable wakeCv_;
    bool stopping_ = false;
    bool setupDone_ = false;
    bool setupOk_ = false;
    uint64_t inputSeq_ = 0;
    bool gateOpen_ = true;
    uint64_t permits_ = 0;
    bool resume_ = false;
    bool parked_ = false;
    bool waitingInput_ = false;
    uint64_t waitSeq_ = 0;

    std::atomic<int32_t> fastForward_{1};
    std::mutex timingMutex_;  // the lag against Flush
    std::atomic<int32_t> lag_{0};

    std::atomic<CpuLoadMeter*> meter_{nullptr};
    std::atomic<int32_t> threshold_{100};

    std::mutex pictureMutex_;
    DibVideoOut* output_ = nullptr;  // while the thread runs
    Stamp pictureStamp_{};
    std::atomic<uint64_t> shown_{0};
};

}  // namespace framedecoder::playback
