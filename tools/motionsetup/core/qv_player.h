// CQVPlayer and its thread CQVPlayerThread: a test video played back to a
// listener. States: 0 closed, 1 positioned (after Open and Show), 2 playing
// (from Play until Show or Close, also after the end). Step 1 follows the
// recorded milliseconds; any other step shows every step-th frame (backwards
// for a negative one) at the recorded pace divided by the step. One frame is
// read ahead; every wait is one timed wait on the injected clock, ended early
// by the quit event or by the player's idle event (set by Show, pulsed by Play).
//
// Threading contract: Open, Close, Play, Show and the queries run on the
// user-interface thread; playback runs on the thread "msPlayer" and hands
// frames to the listener there (Show hands its frame on the caller's
// thread). The current index, the step and the frame read ahead are guarded
// by the thread's lock; the listener is called without it.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "tools/motionsetup/core/ms_avi_file.h"
#include "tools/motionsetup/core/ms_thread.h"

// One frame of a test video as the player hands it on.
struct QVPlayerFrame {
    std::vector<uint8_t> jpeg;  // the sample, frame header included
    FrameHeaderInfo info;
};

class IQVPlayerListener {
  public:
    // A frame (index >= 0), or the end of playback (index -1, no frame).
    // The listener takes the frame by moving it out and answering true; a
    // frame left is destroyed by the player.
    virtual bool OnPlayerFrame(int index, std::unique_ptr<QVPlayerFrame>& frame, uint32_t status) = 0;

  protected:
    ~IQVPlayerListener() = default;
};

inline constexpr int kPlayerClosed = 0, kPlayerPositioned = 1, kPlayerPlaying = 2;

class CQVPlayerThread final : public CMotionSetupThread {
  public:
    CQVPlayerThread(IQVPlayerListener* listener, int format, platform::clock::Clock& clock);
    ~CQVPlayerThread() override;

    bool OpenFile(const std::filesystem::path& path);
    void CloseFile();
    int FrameCount() const;
    int State() const { return state_; }
    int Step() const;
    bool Play(int step);
    bool Show(int index);
    // Drops the frame read ahead.
    void DropReadAhead();

  protected:
    int Run() override;

  private:
    std::unique_ptr<QVPlayerFrame> Read(int index) const;
    // Hands a frame on, destroying it when refused; false when refused.
    bool Deliver(int index, std::unique_ptr<QVPlayerFrame> frame);
    void EndOfPlayback();
    int64_t NowMs();

    IQVPlayerListener* const listener_;
    const int format_;
    CMotionSetupAviReadFile reader_;
    platform::thread::Event run_{platform::thread::Event::Reset::kManual};
    platform::thread::Event idle_{platform::thread::Event::Reset::kManual, true};
    std::atomic<bool> restart_{false};
    std::atomic<int> state_{kPlayerClosed};

    mutable std::mutex mutex_;  // the three below
    int current_ = 0;
    int step_ = 1;
    std::unique_ptr<QVPlayerFrame> read_ahead_;
};

class CQVPlayer {
  public:
    explicit CQVPlayer(IQVPlayerListener* listener, platform::clock::Clock& clock = platform::clock::real_clock());
    ~CQVPlayer();
    CQVPlayer(const CQVPlayer&) = delete;
    CQVPlayer& operator=(const CQVPlayer&) = delete;

    // Closes any open video, opens `path` (state 1, index 0, step 1) and
    // starts the thread. False when the file is not a test video.
    bool Open(const std::filesystem::path& path, int format);
    void Close();
    int GetFrameCount() const;  // 0 without a video
    int GetState() const;
    int GetStep() const;
    // Plays from the current frame with `step` (0 refused).
    bool Play(int step);
    // Shows frame `index` and stops playback; -1 only stops. An index beyond
    // the last frame is refused; false also when the frame cannot be read or
    // the listener refuses it.
    bool Show(int index);

  private:
    IQVPlayerListener* const listener_;
    platform::clock::Clock& clock_;
    std::unique_ptr<CQVPlayerThread> thread_;
};
