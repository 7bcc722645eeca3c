// WaveOutDevice over a PcmOutput.
#include "nvr/soundport/audio/wave_out_device.h"

#include <chrono>
#include <cmath>

#include "platform/thread/thread.h"

namespace soundport {

using namespace std::chrono;

// Plays sample blocks through a PcmOutput on a feeder thread, so callers only queue them. One
// mutex guards the queue and the paused, quit and feeding flags, and one condition variable
// carries the changes between callers and feeder. An output given through UseOutput before Open is
// kept; otherwise Open makes one, and without an output no thread starts.
bool WaveOutDevice::Open(const SampleFormat& format) {
    format_ = format;
    if (!output_) output_ = OpenPcmOutput(format, clock_, nullptr);
    if (!output_) return false;
    std::lock_guard lock(mutex_);
    quit_ = false;
    if (!feeder_.joinable()) feeder_ = platform::thread::named_thread("sp-waveout", [this] { Feeder(); });
    return true;
}

bool WaveOutDevice::Pause() {
    std::lock_guard lock(mutex_);
    paused_ = true;
    return true;
}

bool WaveOutDevice::Restart() {
    std::lock_guard lock(mutex_);
    paused_ = false;
    cv_.notify_all();
    return true;
}

// A block already handed to the output counts as unplayed through feeding_, even when the queue is
// empty. Pause does not signal the condition, so the 100 ms wait is what lets this loop notice it.
bool WaveOutDevice::Stop() {
    std::unique_lock lock(mutex_);
    // Played out while running; a paused device's blocks would never finish.
    while (!paused_ && !quit_ && (!queue_.empty() || feeding_)) cv_.wait_for(lock, milliseconds(100));
    queue_.clear();
    return true;
}

bool WaveOutDevice::Clear() {
    std::lock_guard lock(mutex_);
    queue_.clear();
    cv_.notify_all();
    return true;
}

bool WaveOutDevice::Close() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
        cv_.notify_all();
    }
    if (output_) output_->Abort();
    // The mutex must be free here, since the feeder needs it to see quit_ and leave.
    if (feeder_.joinable()) feeder_.join();
    return true;
}

bool WaveOutDevice::SetVolume(int value) {
    std::lock_guard lock(mutex_);
    volume_ = value;
    return true;
}

size_t WaveOutDevice::Queued() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

uint64_t WaveOutDevice::Dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

bool WaveOutDevice::Write(const SampleBlock& block) {
    if (block.Count() <= 0) return false;
    std::unique_lock lock(mutex_);
    // Room for the block within 1 s, else it is dropped.
    if (!cv_.wait_for(lock, seconds(1), [this] { return quit_ || queue_.size() < kBuffers; }) || quit_) {
        ++dropped_;
        return false;
    }
    // With 101 blocks waiting, the next write adds 101 to dropped_ and leaves only its own block
    // queued.
    if (queue_.size() > kBacklog) {
        // More than a second behind: the backlog goes.
        dropped_ += queue_.size();
        queue_.clear();
    }
    queue_.push_back(block.Vector());
    cv_.notify_all();
    return true;
}

void WaveOutDevice::Feeder() {
    std::unique_lock lock(mutex_);
    for (;;) {
        cv_.wait(lock, [this] { return quit_ || (!paused_ && !queue_.empty()); });
        if (quit_) return;
        std::vector<int16_t> samples = std::move(queue_.front());
        queue_.pop_front();
        // Volume is in hundredths of a decibel: 0 gives gain 1, -2000 gives 0.1, and -10000 or
        // less is mute. It is read under the lock, so a change applies from the next block taken.
        const double gain = volume_ <= -10000 ? 0.0 : std::pow(10.0, double(volume_) / 2000.0);
        feeding_ = true;
        cv_.notify_all();
        // Unlocked while the output works, so writers and Pause are not held up by playback.
        lock.unlock();
        if (gain != 1.0) {
            for (int16_t& s : samples) s = int16_t(std::lround(s * gain));
        }
        const bool ok = output_->Write(samples.data(), int(samples.size()));
        lock.lock();
        feeding_ = false;
        cv_.notify_all();
        if (!ok) return;
    }
}

}  // namespace soundport
