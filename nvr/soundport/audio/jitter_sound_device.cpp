// Looping sound buffer and the jitter device: staging, drop and stretch
// rules, the device thread's top-ups and comfort noise.
#include "nvr/soundport/audio/jitter_sound_device.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/thread/thread.h"

namespace soundport {
namespace {

// Evens out sound that arrives irregularly so that the output keeps being fed. Write classifies a
// block, then drops it, stages it, or stages a cross-faded extra block ahead of it; Service moves
// staged blocks into the ring, and the feeder passes the ring to the output block by block.
// Service also measures the reserve and leaves stretch_, low_fill_ and high_fill_ for the next
// Write to act on. The device's mutex_ guards that shared state, while the ring and the wake flag
// have locks of their own. Open must come before Write, and Clear or Restart lets playing begin.
int Mod(int v) {
    return ((v % kRingBlocks) + kRingBlocks) % kRingBlocks;
}

}  // namespace

LoopingSoundBuffer::LoopingSoundBuffer(std::unique_ptr<PcmOutput> output, bool manual)
    : output_(std::move(output)), manual_(manual) {
    // Started in the body, after the members are built, because FeederLoop uses mutex_ and cv_ at
    // once.
    if (!manual_) feeder_ = platform::thread::named_thread("sp-feeder", [this] { FeederLoop(); });
}

LoopingSoundBuffer::~LoopingSoundBuffer() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
        cv_.notify_all();
    }
    // Comes before the join because the feeder may be inside output_->Write, where it does not
    // look at quit_.
    if (output_) output_->Abort();
    if (feeder_.joinable()) feeder_.join();
}

void LoopingSoundBuffer::WriteBlocks(int at, const int16_t* samples, int n) {
    std::lock_guard lock(mutex_);
    for (int i = 0; i < n; ++i) {
        // Wrapping is done per block, so n = 5 at block 98 fills 98, 99, 0, 1 and 2.
        std::memcpy(&ring_[size_t(Mod(at + i)) * kBlockSamples], samples + size_t(i) * kBlockSamples,
                    kBlockSamples * sizeof(int16_t));
    }
}

std::vector<int16_t> LoopingSoundBuffer::Block(int index) const {
    std::lock_guard lock(mutex_);
    const auto begin = ring_.begin() + Mod(index) * kBlockSamples;
    return std::vector<int16_t>(begin, begin + kBlockSamples);
}

int LoopingSoundBuffer::WriteCursorBlock() const {
    // A partly played block counts as whole: with 170 frames queued, (170 + 79) / 80 = 3, so play
    // cursor 98 gives write cursor 1.
    const int queued = output_ ? output_->DelayFrames() : 0;
    return Mod(play_.load() + (queued + kBlockSamples - 1) / kBlockSamples);
}

void LoopingSoundBuffer::Play() {
    std::lock_guard lock(mutex_);
    playing_ = true;
    cv_.notify_all();
}

void LoopingSoundBuffer::Stop() {
    {
        std::lock_guard lock(mutex_);
        playing_ = false;
    }
    if (output_) output_->Drop();
}

bool LoopingSoundBuffer::FeedOne() {
    int16_t block[kBlockSamples];
    const int at = play_.load();
    {
        // The block is copied out so that the lock is free during output_->Write; WriteBlocks can
        // go on filling the ring meanwhile.
        std::lock_guard lock(mutex_);
        std::memcpy(block, &ring_[size_t(at) * kBlockSamples], sizeof block);
    }
    const int v = volume_.load();
    if (v != 0) {
        // 2000 units are a factor of ten: -2000 gives gain 0.1. The bottom of the range is exact
        // silence, not a very small gain.
        const double gain = v <= -10000 ? 0.0 : std::pow(10.0, double(v) / 2000.0);
        for (int16_t& s : block) s = int16_t(std::lround(s * gain));
    }
    if (!output_ || !output_->Write(block, kBlockSamples)) return false;
    play_ = Mod(at + 1);
    return true;
}

void LoopingSoundBuffer::FeederLoop() {
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [this] { return quit_ || playing_.load(); });
            if (quit_) return;
        }
        if (!FeedOne()) {
            std::unique_lock lock(mutex_);
            // A failed device: wait for the next Play or the end rather than spin.
            playing_ = false;
        }
    }
}

JitterSoundDevice::JitterSoundDevice(bool live, platform::clock::Clock& clock, uint32_t seed)
    : live_(live), clock_(clock), seed_(seed) {
    detector_.Init();
}

JitterSoundDevice::~JitterSoundDevice() {
    Close();
}

int JitterSoundDevice::Rand() {
    // The C library's classic generator, one per device so that several
    // controls never share (or race on) one state.
    seed_ = seed_ * 214013u + 2531011u;
    return int((seed_ >> 16) & 0x7FFF);
}

int JitterSoundDevice::NoiseAmplitude(int level) {
    if (level <= 0) return 0;
    // Level 30 gives sqrt(19.09 * 1024 / 720) = 5.2, so 5. Levels 1 to 5 round down to 0 and are
    // silent.
    return int(std::floor(std::sqrt((std::exp(double(level) / 10.0) - 1.0) * 1024.0 / 720.0)));
}

void JitterSoundDevice::ComfortNoise(int level, int n, int16_t* out) {
    const int a = NoiseAmplitude(level);
    for (int b = 0; b < n; ++b) {
        int16_t* block = out + size_t(b) * kBlockSamples;
        std::fill(block, block + kBlockSamples, int16_t(0));
        for (int round = 0; round < 2; ++round) {
            for (int j = 0; j < 10; ++j) {
                // Rand() / 4096 is 0 to 7, so pos stays within 0..79: j = 3 with a draw of 9000
                // gives 23. The second round may hit the same places, so a block has at most 20
                // non-zero samples.
                const int pos = j + 10 * (Rand() / 4096);
                block[pos] = Rand() / 16384 == 1 ? 1 : -1;
            }
        }
        for (int i = 0; i < kBlockSamples; ++i) block[i] = int16_t(block[i] * a);
    }
    counters_.noise_blocks += uint64_t(n);
}

bool JitterSoundDevice::Open(const SampleFormat& format) {
    std::lock_guard lock(mutex_);
    format_ = format;
    if (!buffer_) {
        // An output handed in through UseOutput is taken before a device is opened. When the
        // buffer already exists, Open keeps it and resets just the volume and, if needed, the
        // thread.
        std::unique_ptr<PcmOutput> out = std::move(pending_output_);
        if (!out) out = OpenPcmOutput(format, clock_, nullptr);
        if (!out) return false;
        buffer_ = std::make_unique<LoopingSoundBuffer>(std::move(out), manual_);
    }
    buffer_->SetVolume(0);
    if (!manual_ && !thread_.joinable()) {
        stop_ = false;
        thread_ = platform::thread::named_thread("sp-jitter", [this] { ThreadLoop(); });
    }
    return true;
}

bool JitterSoundDevice::Pause() {
    std::lock_guard lock(mutex_);
    if (!buffer_) return false;
    play_state_ = kPaused;
    buffer_->Stop();
    return true;
}

bool JitterSoundDevice::Restart() {
    std::lock_guard lock(mutex_);
    if (!buffer_) return false;
    play_state_ = kPlaying;
    buffer_->Play();
    return true;
}

bool JitterSoundDevice::Stop() {
    std::lock_guard lock(mutex_);
    // In this state WriteRing still fills the ring but does not start the feeder; Clear or Restart
    // has to come first.
    play_state_ = kStopped;
    write_pos_ = 0;
    staged_ = 0;
    if (buffer_) {
        buffer_->Stop();
        const std::vector<int16_t> silence(size_t(kRingBlocks) * kBlockSamples, 0);
        buffer_->WriteBlocks(0, silence.data(), kRingBlocks);
        buffer_->SetPlayCursor(0);
    }
    return true;
}

bool JitterSoundDevice::Clear() {
    std::lock_guard lock(mutex_);
    // Waiting makes the next WriteRing start the feeder from block 0, which is why write_pos_ goes
    // back to 0 here.
    play_state_ = kWaiting;
    write_pos_ = 0;
    std::fill(staging_.begin(), staging_.end(), int16_t(0));
    staged_ = 0;
    return true;
}

bool JitterSoundDevice::Close() {
    stop_ = true;
    {
        std::lock_guard lock(wake_mutex_);
        wake_ = true;
        wake_cv_.notify_all();
    }
    // Joined without holding mutex_, since the thread takes it in Service and again on its way
    // out. The buffer is freed after that, when the thread can no longer use it.
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(mutex_);
    buffer_.reset();
    return true;
}

bool JitterSoundDevice::SetVolume(int value) {
    std::lock_guard lock(mutex_);
    if (!buffer_) return false;
    buffer_->SetVolume(std::clamp(value, -10000, 0));
    return true;
}

int JitterSoundDevice::GetVolume() {
    std::lock_guard lock(mutex_);
    return buffer_ ? buffer_->Volume() : -1;
}

bool JitterSoundDevice::SetNoiseLevel(int level) {
    std::lock_guard lock(mutex_);
    if (fill_mode_ == 1) {
        fill_mode_ = 2;
        // Noise starts from the last target rather than jumping to the new one; the floor of 0
        // covers the initial target of -1.
        noise_current_ = std::max(noise_target_, 0);
    }
    noise_target_ = level;
    return true;
}

void JitterSoundDevice::Stage(const int16_t* samples) {
    std::memcpy(&staging_[size_t(staged_) * kBlockSamples], samples, kBlockSamples * sizeof(int16_t));
    ++staged_;
}

bool JitterSoundDevice::Write(const SampleBlock& block) {
    {
        std::lock_guard lock(mutex_);
        if (!buffer_ || block.Count() < kBlockSamples) return false;
        if (staged_ >= kRingBlocks) {
            // Full staging: the newest 24 blocks move to the front.
            std::memmove(staging_.data(), &staging_[size_t(kRingBlocks - 24) * kBlockSamples],
                         24 * kBlockSamples * sizeof(int16_t));
            staged_ = 24;
        }
        const int16_t* c = block.Samples();
        const int cls = detector_.Classify(c, kBlockSamples);
        if (cls == kVoiceNoDetector) return false;
        noise_target_ = int(detector_.GetLevel() * 10);
        last_class_ = cls;
        const bool voice = cls == kVoiceActive;
        const bool quiet = cls == kVoiceHangover || cls == kVoiceSilence;

        // The whole delay in 10 ms blocks: what the ring holds ahead of the play cursor plus what
        // is staged. With 12 in the ring and 5 staged, q is 17.
        const int q = Mod(write_pos_ - buffer_->PlayBlock()) + staged_;
        bool drop = false;
        bool counted = false;  // a drop of the fill bands
        if (q <= 29) {
            if (high_fill_ >= 15 && quiet) {
                drop = true;
                high_fill_ = 0;
            } else {
                bool insert = false;
                if (low_fill_ >= 15 && !voice) {
                    insert = true;
                    low_fill_ = 0;
                } else if (stretch_ == 2 || (stretch_ == 1 && !voice)) {
                    insert = true;
                    stretch_ = 0;
                }
                // Here q is at most 29, so staged_ is too, and there is room for both the extra
                // block and c.
                if (insert) {
                    int16_t inserted[kBlockSamples];
                    for (int i = 0; i < kBlockSamples; ++i) {
                        // Both blocks are read backwards while the weight moves from the old to
                        // the new. The result starts on previous_[79] and ends, at i = 79, on
                        // (previous_[0] + 79 * c[0]) / 80, close to the first sample of c, which
                        // avoids a jump at either end.
                        inserted[i] =
                            int16_t(((kBlockSamples - i) * previous_[size_t(79 - i)] + i * c[79 - i]) /
                                    kBlockSamples);
                    }
                    Stage(inserted);
                    ++counters_.stretched;
                }
            }
        } else if (q <= 44) {
            // drop_counter_ is the run of drops since a block was last staged. The fuller the
            // buffer, the longer the run allowed: one quiet block here, then three and five
            // non-voice blocks, and from 99 on even voice goes.
            drop = counted = quiet && drop_counter_ < 1;
        } else if (q <= 69) {
            drop = counted = !voice && drop_counter_ < 3;
        } else if (q <= 98) {
            drop = counted = !voice && drop_counter_ < 5;
        } else {
            drop = counted = true;
        }
        if (drop) {
            ++counters_.dropped;
            if (counted) {
                ++drop_counter_;
                high_fill_ = 0;
            }
        } else {
            Stage(c);
            drop_counter_ = 0;
        }
        // Kept for the next cross-fade even when the block was dropped.
        std::memcpy(previous_.data(), c, kBlockSamples * sizeof(int16_t));
    }
    // Wakes Service at once instead of after its 100 ms wait. A dropped block also ends here and
    // returns true.
    std::lock_guard lock(wake_mutex_);
    wake_ = true;
    wake_cv_.notify_all();
    return true;
}

void JitterSoundDevice::WriteRing(const int16_t* samples, int n) {
    buffer_->WriteBlocks(write_pos_, samples, n);
    write_pos_ = Mod(write_pos_ + n);
    // The samples are in the ring before the feeder starts, so it does not begin on stale blocks.
    if (play_state_ == kWaiting) {
        play_state_ = kPlaying;
        buffer_->SetPlayCursor(0);
        buffer_->Play();
    }
}

void JitterSoundDevice::StepNoiseLevel() {
    int target = noise_target_;
    if (target < 0) return;
    // One step per call keeps level changes gradual: from 10 to 30 takes 20 calls. Under speech
    // the noise aims for half the level.
    if ((last_class_ == kVoiceOnset || last_class_ == kVoiceActive) && fill_mode_ == 1) target /= 2;
    if (noise_current_ < target)
        ++noise_current_;
    else if (noise_current_ > target)
        --noise_current_;
}

void JitterSoundDevice::Service() {
    std::lock_guard lock(mutex_);
    if (!buffer_) return;
    std::vector<int16_t> fill;
    const auto top_up = [&](int n, bool noise) {
        fill.assign(size_t(n) * kBlockSamples, 0);
        if (noise) ComfortNoise(noise_current_, n, fill.data());
        WriteRing(fill.data(), n);
        noise_ahead_ += n;
    };
    if (fill_mode_ == 0) {
        // Playing starts once 24 blocks, 240 ms, are staged; until then the volume set by
        // ThreadLoop keeps the output silent.
        if (staged_ < 24) return;
        buffer_->SetVolume(0);
        fill_mode_ = 1;
    }
    if (fill_mode_ == 2) {
        if (staged_ < 24) {
            StepNoiseLevel();
            const int d = Mod(write_pos_ - buffer_->WriteCursorBlock());
            if (d < 15) top_up(15 - d, true);
            return;
        }
        fill_mode_ = 1;
    }
    const int write_cursor = buffer_->WriteCursorBlock();
    const int d = Mod(write_pos_ - write_cursor);
    if (staged_ > 0) {
        // Real sound replaces filler that is not yet due, but not behind the write cursor. With
        // write_pos_ 40, cursor 30 and 15 filler blocks, d is 10 and writing resumes at 30.
        if (noise_ahead_ > 0) write_pos_ = Mod(write_pos_ - std::min(d, noise_ahead_));
        WriteRing(staging_.data(), staged_);
        staged_ = 0;
        noise_ahead_ = 0;
    } else if (d < 15) {
        StepNoiseLevel();
        top_up(15 - d, live_);
    }
    int h = Mod(write_pos_ - buffer_->PlayBlock());
    // Requests to the next Write: 2 stretches even voice, 1 waits for a non-voice block. The fill
    // counters below count passes in a row on one side of the 22..26 band.
    stretch_ = h <= 14 ? 2 : h <= 17 ? 1 : 0;
    if (h <= 21) {
        ++low_fill_;
        high_fill_ = 0;
    } else if (h <= 26) {
        low_fill_ = high_fill_ = 0;
    } else {
        ++high_fill_;
        low_fill_ = 0;
    }
    if (h <= 14) {
        top_up(15 - h, true);
        h = Mod(write_pos_ - buffer_->WriteCursorBlock());
    }
    // Filler that the cursor has passed can no longer be replaced, so it leaves the count.
    noise_ahead_ = std::min(noise_ahead_, h);
}

void JitterSoundDevice::ThreadLoop() {
    {
        std::lock_guard lock(mutex_);
        if (buffer_) {
            buffer_->SetPlayCursor(0);
            buffer_->SetVolume(-10000);
        }
        fill_mode_ = 0;
        noise_ahead_ = 0;
    }
    while (!stop_) {
        Service();
        std::unique_lock lock(wake_mutex_);
        // The predicate catches a wake set while Service was running. The 100 ms limit is shorter
        // than the 150 ms reserve, so a top-up comes in time without a Write.
        wake_cv_.wait_for(lock, std::chrono::milliseconds(100), [this] { return wake_ || stop_.load(); });
        wake_ = false;
    }
    std::lock_guard lock(mutex_);
    if (buffer_) buffer_->SetVolume(-10000);
}

int JitterSoundDevice::Staged() const {
    std::lock_guard lock(mutex_);
    return staged_;
}
int JitterSoundDevice::WritePosition() const {
    std::lock_guard lock(mutex_);
    return write_pos_;
}
int JitterSoundDevice::StretchRequest() const {
    std::lock_guard lock(mutex_);
    return stretch_;
}
int JitterSoundDevice::PlayState() const {
    std::lock_guard lock(mutex_);
    return play_state_;
}
int JitterSoundDevice::FillMode() const {
    std::lock_guard lock(mutex_);
    return fill_mode_;
}
int JitterSoundDevice::CurrentNoiseLevel() const {
    std::lock_guard lock(mutex_);
    return noise_current_;
}
void JitterSoundDevice::SetFillCounters(int low, int high) {
    std::lock_guard lock(mutex_);
    low_fill_ = low;
    high_fill_ = high;
}

}  // namespace soundport
