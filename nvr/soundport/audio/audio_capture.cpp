// Audio capture: the block list, consumers and waiters, the capture loop, and
// the microphone over ALSA or the null device.
#include "nvr/soundport/audio/audio_capture.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "nvr/soundport/audio/audio_backend.h"
#include "nvr/soundport/qvaudio_error.h"
#include "nvr/soundport/sample_codec.h"
#include "platform/thread/thread.h"

namespace soundport {

using namespace std::chrono;

namespace {

class AlsaPcmInput final : public PcmInput {
  public:
    AlsaPcmInput(snd_pcm_t* pcm, int rate) : pcm_(pcm), rate_(rate), start_(steady_clock::now()) {}
    ~AlsaPcmInput() override {
        snd_pcm_drop(pcm_);
        snd_pcm_close(pcm_);
    }
    bool Read(int16_t* samples, int frames, int timeout_ms) override {
        int done = 0;
        while (done < frames) {
            if (aborted_) return false;
            const int ready = snd_pcm_wait(pcm_, timeout_ms);
            if (ready == 0) return false;
            const snd_pcm_sframes_t n = snd_pcm_readi(pcm_, samples + done, snd_pcm_uframes_t(frames - done));
            if (n == -EAGAIN) continue;
            if (n < 0) {
                if (snd_pcm_recover(pcm_, int(n), 1) < 0) return false;
                continue;
            }
            if (n == 0) return false;
            done += int(n);
        }
        read_ += frames;
        // A source that does not pace (the file plug-in) is read in real time.
        const auto ahead =
            microseconds(read_ * 1000000 / rate_) - duration_cast<microseconds>(steady_clock::now() - start_);
        if (ahead > microseconds(0)) {
            std::unique_lock lock(mutex_);
            cv_.wait_for(lock, ahead, [this] { return aborted_.load(); });
        }
        return !aborted_;
    }
    void Abort() override {
        std::lock_guard lock(mutex_);
        aborted_ = true;
        cv_.notify_all();
    }

  private:
    snd_pcm_t* pcm_;
    const int rate_;
    steady_clock::time_point start_;
    int64_t read_ = 0;
    std::atomic<bool> aborted_{false};
    std::mutex mutex_;
    std::condition_variable cv_;
};

}  // namespace

std::unique_ptr<PcmInput> OpenAlsaInput(const SampleFormat& format, int* error) {
    snd_pcm_t* pcm = nullptr;
    int rc = snd_pcm_open(&pcm, "default", SND_PCM_STREAM_CAPTURE, 0);
    if (rc < 0) {
        if (error) *error = rc == -EBUSY ? qvaudioErrorAudioDeviceBusy : qvaudioErrorAudioDevice;
        return nullptr;
    }
    rc = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED,
                            unsigned(format.channels), unsigned(format.sample_rate), 1, 40000);
    if (rc < 0 || snd_pcm_start(pcm) < 0) {
        snd_pcm_close(pcm);
        if (error) *error = qvaudioErrorAudioDevice;
        return nullptr;
    }
    if (error) *error = 0;
    return std::make_unique<AlsaPcmInput>(pcm, format.sample_rate);
}

NullPcmInput::NullPcmInput(platform::clock::Clock& clock) : clock_(clock), due_(clock.monotonic_now()) {
    clock_.add_listener(this);
}

NullPcmInput::~NullPcmInput() {
    clock_.remove_listener(this);
}

void NullPcmInput::clock_changed() {
    std::lock_guard lock(mutex_);
    cv_.notify_all();
}

bool NullPcmInput::Read(int16_t* samples, int frames, int timeout_ms) {
    std::unique_lock lock(mutex_);
    // A period is there once the clock has passed it; a reader that fell
    // behind gets the 10 ms just past, not a backlog.
    const platform::clock::MonoTime due =
        std::max(due_, clock_.monotonic_now() - milliseconds(10)) + microseconds(int64_t(frames) * 125);
    const platform::clock::MonoTime deadline = clock_.monotonic_now() + milliseconds(timeout_ms);
    while (!aborted_ && clock_.monotonic_now() < due) {
        if (clock_.monotonic_now() >= deadline) return false;
        const auto left = std::min(due, deadline) - clock_.monotonic_now();
        cv_.wait_for(lock, std::min<nanoseconds>(duration_cast<nanoseconds>(left), milliseconds(10)));
    }
    if (aborted_) return false;
    std::fill(samples, samples + frames, int16_t(0));
    due_ = due;
    return true;
}

void NullPcmInput::Abort() {
    std::lock_guard lock(mutex_);
    aborted_ = true;
    cv_.notify_all();
}

std::unique_ptr<PcmInput> OpenPcmInput(const SampleFormat& format, platform::clock::Clock& clock, int* error) {
    if (AudioBackendFromEnvironment() == AudioBackendKind::kNull) {
        if (error) *error = 0;
        return std::make_unique<NullPcmInput>(clock);
    }
    return OpenAlsaInput(format, error);
}

bool WaveInDevice::SetFormat(const SampleFormat& format) {
    format_ = format;
    return true;
}

bool WaveInDevice::Open(std::unique_ptr<PcmInput> input, int* error) {
    if (!input) input = OpenPcmInput(format_, clock_, error);
    std::lock_guard lock(mutex_);
    input_ = std::move(input);
    return input_ != nullptr;
}

bool WaveInDevice::Stop() {
    std::lock_guard lock(mutex_);
    if (input_) input_->Abort();
    return true;
}

bool WaveInDevice::Close() {
    std::lock_guard lock(mutex_);
    input_.reset();
    return true;
}

std::optional<SampleBlock> WaveInDevice::Read() {
    PcmInput* input;
    {
        std::lock_guard lock(mutex_);
        input = input_.get();
    }
    if (!input) return std::nullopt;
    std::vector<int16_t> samples(kBlockSamples);
    if (!input->Read(samples.data(), kBlockSamples, 1000)) return std::nullopt;
    return SampleBlock(format_, std::move(samples));
}

void SoundDataSource::Put(const int16_t* samples, size_t count) {
    std::lock_guard lock(mutex_);
    samples_.insert(samples_.end(), samples, samples + count);
}

void SoundDataSource::Replace(std::vector<int16_t> samples) {
    std::lock_guard lock(mutex_);
    samples_ = std::move(samples);
    cursor_ = 0;
}

size_t SoundDataSource::Pending() const {
    std::lock_guard lock(mutex_);
    return samples_.size() - cursor_;
}

std::optional<SampleBlock> SoundDataSource::Read() {
    std::lock_guard lock(mutex_);
    if (cursor_ >= samples_.size()) return std::nullopt;
    std::vector<int16_t> block(kBlockSamples, 0);
    const size_t n = std::min<size_t>(kBlockSamples, samples_.size() - cursor_);
    std::copy_n(samples_.begin() + ptrdiff_t(cursor_), n, block.begin());
    cursor_ += n;
    if (cursor_ >= samples_.size()) {
        std::vector<int16_t>().swap(samples_);
        cursor_ = 0;
    }
    return SampleBlock(SampleFormat(), std::move(block));
}

void SoundDataSource::Close() {
    std::lock_guard lock(mutex_);
    std::vector<int16_t>().swap(samples_);
    cursor_ = 0;
}

AudioCapture::AudioCapture(platform::clock::Clock& clock) : clock_(clock), wave_in_(clock) {}

AudioCapture::~AudioCapture() {
    Stop();
}

bool AudioCapture::Start() {
    wave_in_.SetFormat(SampleFormat());
    std::lock_guard lock(mutex_);
    stop_ = false;
    next_seq_ = 0;
    fetched_upto_ = 0;
    list_.clear();
    detector_.Init();
    microphone_ = false;
    return true;
}

bool AudioCapture::StartThread() {
    if (thread_.joinable()) return false;
    thread_ = platform::thread::named_thread("sp-capture", [this] { Loop(); });
    return true;
}

void AudioCapture::SignalStop() {
    std::lock_guard lock(mutex_);
    stop_ = true;
    changed_.notify_all();
}

bool AudioCapture::Stop() {
    SignalStop();
    wave_in_.Stop();  // a read in progress returns at once
    if (thread_.joinable()) thread_.join();
    // Closed only once no thread reads them.
    detector_.Close();
    wave_in_.Close();
    host_.Close();
    return true;
}

void AudioCapture::SetVadSensitivity(int value) {
    detector_.SetSensitivity(value);
    detector_.Init();
}

uint32_t AudioCapture::NextSequence() const {
    std::lock_guard lock(mutex_);
    return next_seq_;
}

int AudioCapture::Waiting() const {
    std::lock_guard lock(mutex_);
    return waiters_;
}

size_t AudioCapture::Size() const {
    std::lock_guard lock(mutex_);
    return list_.size();
}

bool AudioCapture::HostSoundWaiting() const {
    return std::any_of(list_.begin(), list_.end(), [this](const Entry& e) { return e.host && e.seq >= fetched_upto_; });
}

void AudioCapture::Push(SampleBlock block, bool from_host) {
    uint64_t epoch;
    {
        std::lock_guard lock(mutex_);
        epoch = host_epoch_;
    }
    Add(std::move(block), from_host, epoch);
}

void AudioCapture::Add(SampleBlock block, bool from_host, uint64_t host_epoch) {
    const int cls = detector_.Classify(block.Samples(), block.Count());
    const float level = detector_.GetLevel();
    std::unique_lock lock(mutex_);
    if (from_host) {
        // The host's sound is not thrown away: it waits while the consumers
        // have not yet fetched a list's worth of it.
        changed_.wait(lock, [this] { return stop_ || next_seq_ - fetched_upto_ < kListLimit; });
        // A block of sound the host has replaced meanwhile is gone with it.
        if (stop_ || host_epoch != host_epoch_) return;
    }
    list_.push_back(Entry{std::move(block), next_seq_, cls, level, from_host});
    // The microphone keeps the newest. While the host's sound not yet fetched
    // is in the list, nothing from the consumers' position on is dropped:
    // neither that sound nor the blocks between it and the consumers (the
    // sender's pre-roll), which the consumer fetches first. Dropping the block
    // at its cursor would leave it waiting for a push that the host's sound,
    // itself waiting for that consumer, cannot make. Other blocks pushed
    // meanwhile may take the list past its limit, never past twice that.
    while (list_.size() > kListLimit) {
        if (list_.front().seq >= fetched_upto_ && list_.size() <= 2 * kListLimit && HostSoundWaiting()) break;
        list_.pop_front();
    }
    ++next_seq_;
    changed_.notify_all();
}

void AudioCapture::ClearList() {
    std::lock_guard lock(mutex_);
    list_.clear();
    // The host's sound starts again from the consumers' cursor.
    fetched_upto_ = next_seq_;
    changed_.notify_all();
}

void AudioCapture::ReplaceHostSound(std::vector<int16_t> samples) {
    std::lock_guard lock(mutex_);
    host_.Replace(std::move(samples));
    ++host_epoch_;
    list_.clear();
    fetched_upto_ = next_seq_;
    changed_.notify_all();
}

FetchResult AudioCapture::Fetch(uint32_t* cursor, int codec_id) {
    const SampleCodec* codec = codec_id == 1 ? &kLinear8Codec : codec_id == 3 ? &kALawCodec : &kMuLawCodec;
    FetchResult r;
    const auto take = [&](const Entry& e) {
        r.bytes.resize(size_t(e.block.Count()));
        codec->encode(e.block.Samples(), e.block.Count(), r.bytes.data(), nullptr);
        r.voice = e.cls != kVoiceSilence;
        r.level = e.level;
        *cursor = e.seq;
        fetched_upto_ = std::max(fetched_upto_, e.seq + 1);
        changed_.notify_all();
    };
    // The block numbered *cursor; without it (cleared, dropped, or the
    // consumer behind), while the host's sound waits, the first block not
    // yet fetched, so none of that sound is skipped.
    const auto find = [&]() -> const Entry* {
        for (const Entry& e : list_) {
            if (e.seq == *cursor) return &e;
        }
        if (HostSoundWaiting()) {
            for (const Entry& e : list_) {
                if (e.seq >= fetched_upto_) return &e;
            }
        }
        return nullptr;
    };
    std::unique_lock lock(mutex_);
    if (const Entry* e = find()) {
        take(*e);
        return r;
    }
    if (waiters_ >= kWaiterSlots) return r;
    ++waiters_;
    const uint32_t seen = next_seq_;
    const auto deadline = clock_.monotonic_now() + milliseconds(kFetchWaitMs);
    for (;;) {
        if (stop_) break;
        if (next_seq_ != seen && !list_.empty()) {
            // The block the consumer waited for when it came meanwhile (so one
            // that keeps up misses none), else the newest.
            const Entry* pick = find();
            take(pick ? *pick : list_.back());
            break;
        }
        if (clock_.monotonic_now() >= deadline) {
            const std::vector<int16_t> silence(kBlockSamples, 0);
            r.bytes.resize(kBlockSamples);
            codec->encode(silence.data(), kBlockSamples, r.bytes.data(), nullptr);
            r.voice = false;
            // The silence stands in for the block before the next one: the
            // cursor, advanced, asks for the next block pushed, not one past
            // it (which would skip the first block of sound to come).
            *cursor = next_seq_ - 1;
            break;
        }
        // Woken by a push; the clock (possibly a test's) is looked at every 10 ms.
        changed_.wait_for(lock, milliseconds(10));
    }
    --waiters_;
    return r;
}

bool AudioCapture::PushHostBlock() {
    // The host's sound is read with the epoch it belongs to, so a block read
    // just before a replacement is not added after it.
    std::optional<SampleBlock> block;
    uint64_t epoch;
    {
        std::lock_guard lock(mutex_);
        epoch = host_epoch_;
        block = host_.Read();
    }
    if (!block) return false;
    Add(std::move(*block), true, epoch);
    return true;
}

void AudioCapture::EndMicrophone(size_t tail, milliseconds pause) {
    microphone_ = false;
    ReplaceHostSound(std::vector<int16_t>(tail, 0));
    // The capture thread may take some of these blocks too: each goes once.
    while (PushHostBlock()) std::this_thread::sleep_for(pause);
    wave_in_.Stop();
}

void AudioCapture::Loop() {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stop_) break;
        }
        if (PushHostBlock()) continue;
        if (microphone_) {
            if (auto mic = wave_in_.Read()) Push(std::move(*mic));
        } else {
            std::unique_lock lock(mutex_);
            changed_.wait_for(lock, milliseconds(10), [this] { return stop_; });
        }
    }
    std::lock_guard lock(mutex_);
    list_.clear();
    stop_ = true;
    changed_.notify_all();
}

}  // namespace soundport
