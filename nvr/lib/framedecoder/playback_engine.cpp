// The decode thread of a session: set-up, the wait for the stream headers, the frame loop with
// drop mode and pacing, and the run gate; GetPicture with the caller's capacity.
#include "nvr/lib/framedecoder/playback_engine.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <system_error>

#include "nvr/lib/framedecoder/core/frame_splitter.h"
#include "nvr/lib/framedecoder/core/video_dec.h"
#include "nvr/lib/framedecoder/core/video_out.h"
#include "platform/thread/thread.h"

namespace framedecoder::playback {
namespace {

// The thread waits for this many bytes before it reads the stream headers.
constexpr size_t kHeaderProbeBytes = 64;
constexpr int64_t kLeadStepMs = 100;

int32_t Saturate(int64_t v) {
    return int32_t(
        std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

}  // namespace

// The pacing memory across frames: the last measured oversleep.
struct PlaybackEngine::Pacer {
    int64_t oversleep = 0;
};

PlaybackEngine::PlaybackEngine(EngineConfig config)
    : config_(std::move(config)),
      clock_(config_.clock != nullptr ? *config_.clock : RealEngineClock()),
      input_(1, config_.inputInitialBytes),
      timing_(sizeof(TimingRecord), config_.timingInitialRecords),
      event_(FrameEventRef::Adopt(FrameEvent::Create())) {}

PlaybackEngine::~PlaybackEngine() {
    Stop();
}

bool PlaybackEngine::Valid() const {
    return input_.Valid() && timing_.Valid() && event_;
}

int32_t PlaybackEngine::Start() {
    std::lock_guard<std::mutex> guard(startMutex_);
    if (state_.load() == kRunning) return 1;
    // An engine whose thread has ended is not started again.
    if (thread_.joinable() || !Valid()) return -5;
    state_.store(kStarting);
    {
        std::lock_guard<std::mutex> lock(wakeMutex_);
        setupDone_ = setupOk_ = false;
    }
    try {
        thread_ = platform::thread::named_thread("fdec-playback", [this] { Run(); });
    } catch (const std::system_error&) {
        state_.store(kStopped);
        return -5;
    }
    bool ok;
    {
        std::unique_lock<std::mutex> lock(wakeMutex_);
        wakeCv_.wait(lock, [this] { return setupDone_; });
        ok = setupOk_;
    }
    if (!ok) {
        thread_.join();
        state_.store(kStopped);
        return -5;
    }
    int32_t starting = kStarting;
    state_.compare_exchange_strong(starting, kRunning);
    return 1;
}

void PlaybackEngine::Stop() {
    std::lock_guard<std::mutex> guard(startMutex_);
    if (state_.load() != kStopped) state_.store(kStopped);
    {
        std::lock_guard<std::mutex> lock(wakeMutex_);
        stopping_ = true;
    }
    wakeCv_.notify_all();
    if (event_) event_->Set();
    // Also a thread that ended by itself is joined here.
    if (thread_.joinable()) thread_.join();
    input_.Clear();
    timing_.Clear();
}

void PlaybackEngine::ReportStarted(bool ok) {
    {
        std::lock_guard<std::mutex> lock(wakeMutex_);
        setupDone_ = true;
        setupOk_ = ok;
    }
    wakeCv_.notify_all();
}

void PlaybackEngine::SignalInput() {
    {
        std::lock_guard<std::mutex> lock(wakeMutex_);
        ++inputSeq_;
    }
    wakeCv_.notify_all();
}

void PlaybackEngine::Flush() {
    std::scoped_lock lock(timing_.Lock(), input_.Lock(), timingMutex_);
    timing_.ClearLocked();
    input_.ClearLocked();
    lag_.store(0);
}

void PlaybackEngine::SetLoadControl(CpuLoadMeter* meter, int32_t thresholdPercent) {
    threshold_.store(thresholdPercent);
    meter_.store(meter);
}

void PlaybackEngine::Pause() {
    std::lock_guard<std::mutex> lock(wakeMutex_);
    gateOpen_ = false;
}

void PlaybackEngine::Resume() {
    {
        std::lock_guard<std::mutex> lock(wakeMutex_);
        resume_ = true;
        gateOpen_ = true;
        permits_ = 0;  // an open gate passes everything; no step is left over for later
    }
    wakeCv_.notify_all();
}

void PlaybackEngine::Step() {
    {
        std::lock_guard<std::mutex> lock(wakeMutex_);
        resume_ = true;
        gateOpen_ = false;
        ++permits_;
    }
    wakeCv_.notify_all();
}

bool PlaybackEngine::ParkedAtGate() const {
    std::lock_guard<std::mutex> lock(wakeMutex_);
    return parked_;
}

bool PlaybackEngine::IdleForInput() const {
    std::lock_guard<std::mutex> lock(wakeMutex_);
    return waitingInput_ && waitSeq_ == inputSeq_;
}

std::vector<TimingRecord> PlaybackEngine::QueuedTimings() const {
    std::vector<TimingRecord> records(timing_.Count());
    records.resize(timing_.Peek(records.data(), records.size()));
    return records;
}

bool PlaybackEngine::PassGate(bool& resumed) {
    std::unique_lock<std::mutex> lock(wakeMutex_);
    parked_ = true;
    wakeCv_.wait(lock, [this] { return stopping_ || gateOpen_ || permits_ > 0; });
    parked_ = false;
    if (stopping_) return false;
    if (!gateOpen_) --permits_;
    resumed = resume_;
    resume_ = false;
    return true;
}

bool PlaybackEngine::WaitForInput(uint64_t seenSeq, bool withTimeout) {
    std::unique_lock<std::mutex> lock(wakeMutex_);
    auto ready = [&] { return stopping_ || inputSeq_ != seenSeq; };
    waitingInput_ = true;
    waitSeq_ = seenSeq;
    bool signalled = true;
    if (!withTimeout)
        wakeCv_.wait(lock, ready);
    else
        signalled = clock_.WaitFor(lock, wakeCv_, config_.idleTimeoutMs, ready);
    waitingInput_ = false;
    return signalled && !stopping_;
}

void PlaybackEngine::SleepMs(int64_t ms) {
    std::unique_lock<std::mutex> lock(wakeMutex_);
    clock_.Sleep(lock, wakeCv_, ms, [this] { return stopping_; });
}

// After a frame: sleep off what is left of its duration d, absorbing the scheduler's
// oversleep and paying back lateness by not sleeping; a lead of 100 ms or more is slept
// off in steps of 100 ms.
void PlaybackEngine::Pace(Pacer& p, int32_t d, int64_t startMs) {
    const int64_t r = int64_t(d) - (clock_.NowMs() - startMs);
    int64_t w = 0;
    {
        std::lock_guard<std::mutex> lock(timingMutex_);
        const int64_t b = lag_.load();
        if (r > 0 && b < r)
            w = r - b;
        else
            lag_.store(Saturate(b - r));
    }
    if (w > 0) {
        const int64_t request = w > p.oversleep ? w - p.oversleep : 1;
        const int64_t t0 = clock_.NowMs();
        SleepMs(request);
        const int64_t over = (clock_.NowMs() - t0) - request;
        {
            std::lock_guard<std::mutex> lock(timingMutex_);
            lag_.store(Saturate(w > p.oversleep ? over - p.oversleep : over - w + 1));
        }
        p.oversleep = over;
    }
    if (lag_.load() <= -kLeadStepMs) {
        const int64_t t0 = clock_.NowMs();
        SleepMs(kLeadStepMs);
        const int64_t over = (clock_.NowMs() - t0) - kLeadStepMs;
        std::lock_guard<std::mutex> lock(timingMutex_);
        lag_.store(Saturate(int64_t(lag_.load()) + kLeadStepMs + over));
    }
}

void PlaybackEngine::Run() {
    std::unique_ptr<uint8_t[]> work(new (std::nothrow) uint8_t[config_.workBytes]);
    std::unique_ptr<DibVideoOut> out(new (std::nothrow) DibVideoOut);
    std::unique_ptr<VideoDecProxy> dec(new (std::nothrow) VideoDecProxy);
    std::unique_ptr<FrameSplitter> splitter(new (std::nothrow) FrameSplitter(config_.splitterBytes));
    bool ok = work && out && dec && dec->Inner() != nullptr && splitter &&
              splitter->BufferPointer() != nullptr && Valid() && config_.workBytes >= kHeaderProbeBytes;
    ok = ok && dec->SetInput(splitter.get()) && dec->SetOutput(out.get());
    if (!ok) {
        state_.store(kFailed);
        ReportStarted(false);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(pictureMutex_);
        output_ = out.get();
    }
    ReportStarted(true);

    Decode(work.get(), *dec, *splitter);

    work.reset();
    dec->ReleaseDecoder();
    dec.reset();
    {
        std::lock_guard<std::mutex> lock(pictureMutex_);
        output_ = nullptr;
        out.reset();
    }
    splitter.reset();
    int32_t s = state_.load();
    while (s != kFailed && !state_.compare_exchange_weak(s, kStopped)) {
    }
    event_->Set();
}

uint64_t PlaybackEngine::InputSeq() const {
    std::lock_guard<std::mutex> lock(wakeMutex_);
    return inputSeq_;
}

bool PlaybackEngine::Stopping() const {
    std::lock_guard<std::mutex> lock(wakeMutex_);
    return stopping_;
}

void PlaybackEngine::Decode(uint8_t* work, VideoDecProxy& dec, FrameSplitter& splitter) {
    const size_t workBytes = config_.workBytes;
    // The stream headers: wait (without limit) for the first 64 bytes.
    for (;;) {
        const uint64_t seq = InputSeq();
        if (input_.Count() >= kHeaderProbeBytes) break;
        if (!WaitForInput(seq, false)) return;
    }
    size_t held = input_.ReadUpTo(work, workBytes);
    // The headers are read from everything taken, not from a fixed window: a VOL with loaded
    // quantisation matrices or long user data reaches far beyond the first 64 bytes. The
    // parse stops at the first picture and never reads past the bytes given. When the bytes
    // taken are the configuration alone (an initialisation segment without samples), its end
    // is marked by a sequence end code behind them, so that user data closing the VOL ends
    // there; the mark is not part of the stream handed to the splitter.
    size_t headerBytes = held;
    static constexpr uint8_t kEndMark[4] = {0x00, 0x00, 0x01, 0xB1};
    if (workBytes - held >= sizeof kEndMark) {
        std::memcpy(work + held, kEndMark, sizeof kEndMark);
        headerBytes += sizeof kEndMark;
    }
    if (!dec.InitFromMemory(work, headerBytes, nullptr)) return;

    bool fresh = true;  // the bytes taken for the headers are not appended yet
    bool first = true;  // the first frame holds the headers: neither decoded nor shown
    bool dropMode = false;
    int32_t duration = 0;
    Stamp stamp{};
    Pacer pacer;
    while (!Stopping()) {
        if (!fresh) {
            for (;;) {
                const uint64_t seq = InputSeq();
                if (input_.Count() > 0) break;
                if (!WaitForInput(seq, true)) return;  // stopped, or no input for the idle time
            }
        }
        fresh = false;
        held += input_.ReadUpTo(work + held, workBytes - held);
        int64_t start = clock_.NowMs();
        const int32_t took = splitter.Append(work, int32_t(std::min<size_t>(held, INT32_MAX)));
        if (took < 0) return;
        std::memmove(work, work + took, held - size_t(took));
        held -= size_t(took);
        bool progressed = took > 0;

        for (;;) {
            if (Stopping()) return;
            const int32_t end = splitter.NextFrame();
            if (end < 0) return;
            if (end == 0) break;
            progressed = true;
            bool shown = false, intra = false;
            {
                std::lock_guard<std::mutex> lock(pictureMutex_);
                if (first) {
                    first = false;
                } else {
                    const int32_t type = splitter.FrameType();
                    if (type == -2) return;
                    int64_t result;
                    if (type == 0) {
                        result = dec.DecodeFrame();
                        shown = intra = true;
                    } else if (dropMode) {
                        result = dec.SkipFrame();
                    } else {
                        result = dec.DecodeFrame();
                        shown = true;
                    }
                    if (result <= 0) return;
                    if (shown) {
                        pictureStamp_ = stamp;
                        // Set under the picture lock, so that a GetPicture that clears the
                        // event has always copied the picture the event announced.
                        event_->Set();
                    }
                }
            }
            if (shown) {
                shown_.fetch_add(1);
                if (config_.onPictureShown) config_.onPictureShown(clock_.NowMs());
            }
            if (intra) {
                CpuLoadMeter* meter = meter_.load();
                dropMode = meter != nullptr && meter->Sample() >= threshold_.load();
            }
            Pace(pacer, duration, start);

            TimingRecord record;
            for (;;) {
                const uint64_t seq = InputSeq();
                if (timing_.Read(&record, 1)) break;
                if (!WaitForInput(seq, true)) return;
            }
            duration = record.durationMs / fastForward_.load();
            stamp = record.stamp;
            bool resumed = false;
            if (!PassGate(resumed)) return;
            if (resumed) {
                // No catch-up after a pause or a step.
                std::lock_guard<std::mutex> lock(timingMutex_);
                lag_.store(0);
            }
            start = clock_.NowMs();
        }
        // A splitter that is full without holding one whole frame never gets further: a
        // frame larger than its buffer, or bytes without start codes.
        if (!progressed && held > 0) return;
    }
}

int32_t PlaybackEngine::GetPicture(uint8_t* pixels, uint32_t* size, uint8_t* header, uint8_t* stampOut,
                                   bool resetEvent) {
    const uint32_t capacity = size != nullptr ? *size : 0;
    if (size != nullptr) *size = 0;
    if (state_.load() != kRunning) return 1;
    std::lock_guard<std::mutex> lock(pictureMutex_);
    const DibVideoOut* out = output_;
    const bool havePicture =
        out != nullptr && out->PictureCount() > 0 && out->Dib().size() >= DibVideoOut::kHeaderSize;
    if (!havePicture) {
        if (header != nullptr) std::memset(header, 0, DibVideoOut::kHeaderSize);
        return 1;
    }
    if (header == nullptr) return 1;
    const size_t pixelBytes = out->Dib().size() - DibVideoOut::kHeaderSize;
    if (pixels == nullptr || pixelBytes > capacity) {
        // The header alone tells the caller the size it needs (biSizeImage).
        std::memcpy(header, out->Dib().data(), DibVideoOut::kHeaderSize);
        if (resetEvent) event_->Reset();
        return 1;
    }
    if (out->CopyPicture(pixels, header) != 1) return 1;
    if (size != nullptr) *size = uint32_t(pixelBytes);
    if (resetEvent) event_->Reset();
    if (stampOut != nullptr) std::memcpy(stampOut, pictureStamp_.data(), pictureStamp_.size());
    return 3;
}

}  // namespace framedecoder::playback
