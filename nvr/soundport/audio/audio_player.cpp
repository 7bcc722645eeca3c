// AudioPlayer and RecentSoundStore.
#include "nvr/soundport/audio/audio_player.h"

#include <algorithm>

#include "nvr/lib/support/log.h"
#include "nvr/soundport/audio/wave_out_device.h"
#include "nvr/soundport/sample_codec.h"
#include "platform/thread/thread.h"

namespace soundport {

// Takes received audio records to the sound device. AddAudio decodes and measures each record on
// the caller's thread and queues it, and ThreadLoop takes the blocks off on the player's own
// thread and hands them to the device, the store and the forward function. One mutex guards the
// queue, the fade counter and the forward function, and is held while a block is handed on.
// Prepare comes before StartThread, and Close joins the thread before it frees what the thread
// uses.
std::unique_ptr<OutputDevice> OpenSilentPlayerDevice(platform::clock::Clock& clock) {
    auto device = std::make_unique<WaveOutDevice>(clock);
    device->UseOutput(std::make_unique<NullPcmOutput>(clock, NullPcmOutput::Keep::kNothing));
    if (!device->Open(SampleFormat())) return nullptr;
    return device;
}

std::unique_ptr<OutputDevice> OpenPlayerDevice(bool live, platform::clock::Clock& clock, PlayerOutput* chosen) {
    auto jitter = std::make_unique<JitterSoundDevice>(live, clock);
    if (jitter->Open(SampleFormat())) {
        if (chosen) *chosen = PlayerOutput::kJitter;
        return jitter;
    }
    // The failed jitter device is closed and destroyed before the wave-out device is tried, so the
    // two never exist together.
    jitter->Close();
    jitter.reset();
    auto wave_out = std::make_unique<WaveOutDevice>(clock);
    if (wave_out->Open(SampleFormat())) {
        log_info("AudioPlayer: the jitter device could not open; playing through the wave-out device\n");
        if (chosen) *chosen = PlayerOutput::kWaveOut;
        return wave_out;
    }
    // No usable sound output: the sound is still received, kept and measured.
    log_info("AudioPlayer: no sound output could open; the received sound is not played\n");
    if (chosen) *chosen = PlayerOutput::kDiscard;
    return OpenSilentPlayerDevice(clock);
}

bool RecentSoundStore::Open(const SampleFormat& format) {
    std::lock_guard lock(mutex_);
    format_ = format;
    // The store starts full of zeros, so Samples gives a whole second at once: after one 80-sample
    // block it holds 7920 zeros and then the block.
    samples_.assign(kRecentSamples, 0);
    return true;
}

bool RecentSoundStore::Clear() {
    std::lock_guard lock(mutex_);
    // Only the values are cleared, not the count: a store shortened by Take stays short until
    // Write fills it.
    std::fill(samples_.begin(), samples_.end(), int16_t(0));
    return true;
}

bool RecentSoundStore::Write(const SampleBlock& block) {
    std::lock_guard lock(mutex_);
    const size_t n = size_t(block.Count());
    if (n > kRecentSamples || n == 0) return false;
    // The store holds at most the newest second: append at the end, drop the oldest.
    samples_.insert(samples_.end(), block.Vector().begin(), block.Vector().end());
    while (samples_.size() > kRecentSamples) samples_.pop_front();
    return true;
}

std::vector<int16_t> RecentSoundStore::Take(size_t n) {
    std::lock_guard lock(mutex_);
    // Asking for more than is stored gives what there is, possibly nothing.
    n = std::min(n, samples_.size());
    std::vector<int16_t> out(samples_.begin(), samples_.begin() + ptrdiff_t(n));
    samples_.erase(samples_.begin(), samples_.begin() + ptrdiff_t(n));
    return out;
}

std::vector<int16_t> RecentSoundStore::Samples() const {
    std::lock_guard lock(mutex_);
    return {samples_.begin(), samples_.end()};
}

AudioPlayer::AudioPlayer() = default;

AudioPlayer::~AudioPlayer() {
    Close();
}

bool AudioPlayer::Prepare(std::unique_ptr<OutputDevice> device) {
    device_ = std::move(device);
    store_ = std::make_unique<RecentSoundStore>();
    if (!store_->Open(SampleFormat())) store_.reset();
    // A null device gives false, though the store is ready by then and the thread tests the device
    // before each use.
    return device_ != nullptr;
}

void AudioPlayer::SetForward(std::function<void(std::unique_ptr<SampleBlock>)> forward) {
    std::lock_guard lock(mutex_);
    forward_ = std::move(forward);
}

bool AudioPlayer::StartThread() {
    // StopThread's join makes the thread unjoinable again, so a stopped player can be restarted
    // while a running one is left alone.
    if (thread_.joinable()) return false;
    stop_ = false;
    thread_ = platform::thread::named_thread("sp-player", [this] { ThreadLoop(); });
    return true;
}

void AudioPlayer::StopThread() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock, so the thread cannot test stop_ and then miss the wake-up before it
        // sleeps.
        stop_ = true;
        wake_.notify_all();
    }
    // Joined without the lock, which the thread needs to leave its wait.
    if (thread_.joinable()) thread_.join();
}

void AudioPlayer::Close() {
    StopThread();
    if (device_) device_->Close();
    device_.reset();
    store_.reset();
}

size_t AudioPlayer::Queued() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

bool AudioPlayer::AddAudio(const uint8_t* bytes, int n, int codec, int* level_out) {
    last_silence_ = -1;
    const SampleCodec* table = CodecForId(codec);
    if (!table || !bytes || n <= 0) return false;
    std::vector<int16_t> samples(static_cast<size_t>(n));
    table->decode(bytes, n, samples.data(), nullptr);
    level_meter_.Process(samples.data(), n);
    // The level is taken before the queue is tested, so a dropped block still reports one; 4.27
    // becomes 42.
    if (level_out) *level_out = int(level_meter_.Level() * 10);
    std::lock_guard lock(mutex_);
    // The first four blocks after a silence rise as they are played; the
    // forwarded copy (the files' sound) is the block as received.
    const int fade = fade_in_ && fade_counter_ < 5 ? fade_counter_++ : 0;
    // A dropped block has already used its place in the fade-in. The result stays true because the
    // record was valid; the counter shows the loss.
    if (queue_.size() > kQueueLimit || stop_) {
        ++counters_.audio_dropped;
        log_trace("AudioPlayer::AddAudio() audio block dropped (%u queued)\n", unsigned(queue_.size()));
        return true;
    }
    queue_.push_back({std::make_unique<SampleBlock>(SampleFormat(), std::move(samples), false), fade});
    wake_.notify_all();
    return true;
}

namespace {

// Block n (1..4) after a silence, sample i of count: scaled by (i + 5n) / (5 x count).
SampleBlock faded(const SampleBlock& block, int n) {
    // Works on a copy, since the block as received is still to be forwarded.
    std::vector<int16_t> samples = block.Vector();
    const int64_t den = 5 * int64_t(samples.size());
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = int16_t(samples[i] * (int64_t(i) + 5 * int64_t(n)) / den);
    return SampleBlock(block.Format(), std::move(samples), block.IsGenerated());
}

}  // namespace

bool AudioPlayer::AddSilence(int level) {
    std::lock_guard lock(mutex_);
    // The fade-in is set up again even when the silence record itself is ignored below.
    fade_counter_ = 1;
    if (!accept_silence_) {
        ++counters_.silence_ignored;
        log_trace("AudioPlayer::AddSilence() silence record ignored\n");
        return true;
    }
    last_silence_ = level;
    if (device_) device_->SetNoiseLevel(level);
    wake_.notify_all();
    return true;
}

void AudioPlayer::ThreadLoop() {
    if (device_) device_->Clear();
    if (store_) store_->Clear();
    std::unique_lock lock(mutex_);
    while (!stop_) {
        if (queue_.empty()) {
            wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
            continue;
        }
        std::unique_ptr<SampleBlock> block = std::move(queue_.front().block);
        const int fade = queue_.front().fade;
        queue_.pop_front();
        const SampleBlock played = fade ? faded(*block, fade) : SampleBlock();
        const SampleBlock& heard = fade ? played : *block;
        // The player's lock is held while the device takes its own (this order only).
        if (play_ && device_) device_->Write(heard);
        // The store gets the block whether or not playing is switched on.
        if (store_) store_->Write(heard);
        // Called with the player's lock held, so the function must not call AddAudio, AddSilence,
        // Queued or SetForward on this player: the mutex is not recursive.
        if (forward_) forward_(std::make_unique<SampleBlock>(*block));
    }
    // Blocks still waiting at a stop are discarded, so a restart does not play old sound.
    queue_.clear();
    lock.unlock();
    if (device_) device_->Stop();
    if (store_) store_->Stop();
}

}  // namespace soundport
