// The null and ALSA PCM outputs.
#include "nvr/soundport/audio/audio_backend.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "nvr/soundport/qvaudio_error.h"

namespace soundport {

using namespace std::chrono;

// Plays 16-bit samples through ALSA or into a null device that follows a given clock.
// OpenPcmOutput reads the environment on each call and returns one of the two behind the same
// interface. Write sets the pace in both by blocking its caller, and Abort, from another thread,
// sets a flag under the mutex and wakes that wait. Nothing clears the flag, so an aborted output
// stays finished and playing again takes a new one.
AudioBackendKind AudioBackendFromEnvironment() {
    const char* v = std::getenv("SOUNDPORT_AUDIO");
    return v && std::string_view(v) == "null" ? AudioBackendKind::kNull : AudioBackendKind::kAlsa;
}

NullPcmOutput::NullPcmOutput(platform::clock::Clock& clock, Keep keep)
    : clock_(clock), keep_(keep), due_(clock.monotonic_now()) {
    // Registered last, once the mutex and condition variable that clock_changed uses exist.
    clock_.add_listener(this);
}

NullPcmOutput::~NullPcmOutput() {
    clock_.remove_listener(this);
}

void NullPcmOutput::clock_changed() {
    std::lock_guard lock(mutex_);
    cv_.notify_all();
}

bool NullPcmOutput::Write(const int16_t* samples, int frames) {
    std::unique_lock lock(mutex_);
    // One period per 10 ms: this one plays once the clock reaches its slot.
    while (!aborted_ && clock_.monotonic_now() < due_) {
        const auto left = due_ - clock_.monotonic_now();
        // The clock may not run in real time, so the sleep is cut to 10 ms slices and the time is
        // read again after each; a clock change also wakes it.
        cv_.wait_for(lock, std::min<nanoseconds>(duration_cast<nanoseconds>(left), milliseconds(10)));
    }
    if (aborted_) return false;
    if (keep_ == Keep::kPlayed) played_.insert(played_.end(), samples, samples + frames);
    // 125 us per frame is 8000 Hz, so 80 frames move the slot on by 10 ms. A late writer gets at
    // most one period of credit: with due_ at 100 ms and the clock at 150, the next slot is
    // max(100, 140) + 10 = 150, not a backlog of five.
    due_ = std::max(due_, clock_.monotonic_now() - milliseconds(10)) + microseconds(int64_t(frames) * 125);
    return true;
}

void NullPcmOutput::Abort() {
    std::lock_guard lock(mutex_);
    aborted_ = true;
    cv_.notify_all();
}

std::vector<int16_t> NullPcmOutput::Played() const {
    std::lock_guard lock(mutex_);
    return played_;
}

size_t NullPcmOutput::PlayedFrames() const {
    std::lock_guard lock(mutex_);
    return played_.size();
}

namespace {

class AlsaPcmOutput final : public PcmOutput {
  public:
    AlsaPcmOutput(snd_pcm_t* pcm, int rate, int buffer_frames)
        : pcm_(pcm), rate_(rate), buffer_frames_(buffer_frames), start_(steady_clock::now()) {}
    ~AlsaPcmOutput() override {
        // Discards what is still queued instead of waiting for it to play; this object owns the
        // handle.
        snd_pcm_drop(pcm_);
        snd_pcm_close(pcm_);
    }

    bool Write(const int16_t* samples, int frames) override {
        int done = 0;
        while (done < frames) {
            if (aborted_) return false;
            const snd_pcm_sframes_t n =
                snd_pcm_writei(pcm_, samples + done, snd_pcm_uframes_t(frames - done));
            if (n == -EAGAIN) continue;
            if (n < 0) {
                // Recovery readies the device after an underrun or suspend, and the loop then
                // resends from `done`, so accepted frames are not repeated.
                if (snd_pcm_recover(pcm_, int(n), 1) < 0) return false;
                continue;
            }
            done += int(n);
        }
        Pace(frames);
        return !aborted_;
    }

    int DelayFrames() override {
        snd_pcm_sframes_t d = 0;
        if (snd_pcm_delay(pcm_, &d) < 0 || d < 0) return 0;
        return int(d);
    }

    void Drop() override {
        snd_pcm_drop(pcm_);
        snd_pcm_prepare(pcm_);
        std::lock_guard lock(mutex_);
        // The pacing count restarts with the emptied queue; otherwise the length of a pause would
        // count as time in hand and allow a burst.
        start_ = steady_clock::now();
        written_ = 0;
    }

    void Abort() override {
        std::lock_guard lock(mutex_);
        aborted_ = true;
        cv_.notify_all();
    }

  private:
    // A device that does not pace (the file plug-in over null) must not be
    // fed faster than the clock: at most one buffer ahead of real time.
    void Pace(int frames) {
        std::unique_lock lock(mutex_);
        written_ += frames;
        // With 8000 Hz, a 320-frame buffer and 400 frames written, the result is 10 ms less the
        // time elapsed; it is negative while the first buffer fills.
        const auto ahead = microseconds((written_ - buffer_frames_) * 1000000 / rate_) -
                           duration_cast<microseconds>(steady_clock::now() - start_);
        if (ahead <= microseconds(0)) return;
        cv_.wait_for(lock, ahead, [this] { return aborted_.load(); });
    }

    snd_pcm_t* pcm_;
    const int rate_;
    const int64_t buffer_frames_;
    steady_clock::time_point start_;  // start_ and written_ under mutex_
    int64_t written_ = 0;
    std::atomic<bool> aborted_{false};
    std::mutex mutex_;
    std::condition_variable cv_;
};

}  // namespace

std::unique_ptr<PcmOutput> OpenAlsaOutput(const SampleFormat& format, int* error) {
    snd_pcm_t* pcm = nullptr;
    int rc = snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, 0);
    if (rc < 0) {
        if (error) *error = rc == -EBUSY ? qvaudioErrorAudioDeviceBusy : qvaudioErrorAudioDevice;
        return nullptr;
    }
    // 10-ms periods, a buffer of four.
    rc = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED,
                            unsigned(format.channels), unsigned(format.sample_rate), 1, 40000);
    if (rc < 0) {
        // No output object owns the handle yet, so it is closed here.
        snd_pcm_close(pcm);
        if (error) *error = qvaudioErrorAudioDevice;
        return nullptr;
    }
    snd_pcm_uframes_t buffer = 0, period = 0;
    // Falls back to the 40 ms requested above: 8000 / 25 = 320 frames.
    if (snd_pcm_get_params(pcm, &buffer, &period) < 0) buffer = snd_pcm_uframes_t(format.sample_rate / 25);
    if (error) *error = 0;
    return std::make_unique<AlsaPcmOutput>(pcm, format.sample_rate, int(buffer));
}

void ReleaseAlsaConfiguration() {
    snd_config_update_free_global();
}

std::unique_ptr<PcmOutput> OpenPcmOutput(const SampleFormat& format, platform::clock::Clock& clock,
                                         int* error) {
    if (AudioBackendFromEnvironment() == AudioBackendKind::kNull) {
        if (error) *error = 0;
        return std::make_unique<NullPcmOutput>(clock);
    }
    return OpenAlsaOutput(format, error);
}

}  // namespace soundport
