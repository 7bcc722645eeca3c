// Sound back ends of the control: a PCM output that takes 10-ms periods of
// S16 mono and a mixer, over ALSA (the default device, which also reaches
// PulseAudio or PipeWire) or over a null device that consumes one period per
// 10 ms of a platform/clock clock and records what it played (tests, machines
// without sound). SOUNDPORT_AUDIO=alsa|null chooses; alsa is the default.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "nvr/soundport/http/base_types.h"
#include "platform/clock/clock.h"

namespace soundport {

enum class AudioBackendKind { kAlsa, kNull };

// From SOUNDPORT_AUDIO ("null" gives the null device; anything else ALSA).
AudioBackendKind AudioBackendFromEnvironment();

class PcmOutput {
  public:
    virtual ~PcmOutput() = default;
    // Hands `frames` samples to the device, waiting while it is full (and
    // never running ahead of the monotonic clock by more than its buffer).
    // False on failure or after Abort.
    virtual bool Write(const int16_t* samples, int frames) = 0;
    // Frames handed over and not yet played.
    virtual int DelayFrames() = 0;
    // Throws away what is queued (pause) and makes the device ready again.
    virtual void Drop() = 0;
    // From another thread: a Write in progress returns at once.
    virtual void Abort() = 0;
};

// The null device: one period per 10 ms of `clock` (80 frames at 8000 Hz).
// It keeps what it played (tests read it back), or, as the sink of a machine
// without a usable sound output, throws it away.
class NullPcmOutput final : public PcmOutput, private platform::clock::ClockListener {
  public:
    enum class Keep { kPlayed, kNothing };
    explicit NullPcmOutput(platform::clock::Clock& clock, Keep keep = Keep::kPlayed);
    ~NullPcmOutput() override;
    bool Write(const int16_t* samples, int frames) override;
    int DelayFrames() override { return 0; }
    void Drop() override {}
    void Abort() override;

    // Everything played so far, in order.
    std::vector<int16_t> Played() const;
    size_t PlayedFrames() const;

  private:
    void clock_changed() override;

    platform::clock::Clock& clock_;
    const Keep keep_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    platform::clock::MonoTime due_;
    bool aborted_ = false;
    std::vector<int16_t> played_;
};

// ALSA's default PCM device, S16_LE mono 8000 Hz through the plug layer.
// Open fails with 91 when the device is busy, 90 for any other reason.
std::unique_ptr<PcmOutput> OpenAlsaOutput(const SampleFormat& format, int* error);

// Frees ALSA's configuration cache (read when the first device or mixer
// opens). For a host that unloads the control's library: libasound goes with
// it, and the cache would be lost, not freed. No device may be open.
void ReleaseAlsaConfiguration();

// Opens the output the environment asks for.
std::unique_ptr<PcmOutput> OpenPcmOutput(const SampleFormat& format, platform::clock::Clock& clock,
                                         int* error);

}  // namespace soundport
