// The test-video player (see qv_player.h).
#include "tools/motionsetup/core/qv_player.h"

#include <algorithm>
#include <chrono>

using platform::thread::Event;
using namespace std::chrono_literals;

// Plays a test video to a listener from a worker thread. CQVPlayer owns one CQVPlayerThread per
// open video and forwards calls to it. Play and Show steer the worker through run_, idle_ and
// restart_, and each pass of Run reads the next frame ahead, waits until it is due and delivers
// it. mutex_ guards the position, the step and the frame read ahead, and is released before the
// listener is called. The file must be opened before the worker starts and closed after it is
// joined.
CQVPlayerThread::CQVPlayerThread(IQVPlayerListener* listener, int format, platform::clock::Clock& clock)
    : CMotionSetupThread("msPlayer", clock), listener_(listener), format_(format) {}

CQVPlayerThread::~CQVPlayerThread() {
    // Has to run here: reader_, mutex_ and the events Run uses are destroyed before the base
    // destructor starts.
    Shutdown();
}

bool CQVPlayerThread::OpenFile(const std::filesystem::path& path) {
    // A failed open returns before the position and state are touched.
    if (!reader_.Open(path)) return false;
    std::lock_guard lock(mutex_);
    current_ = 0;
    step_ = 1;
    state_ = kPlayerPositioned;
    return true;
}

void CQVPlayerThread::CloseFile() {
    DropReadAhead();
    reader_.Close();
    std::lock_guard lock(mutex_);
    current_ = 0;
    step_ = 1;
    state_ = kPlayerClosed;
}

int CQVPlayerThread::FrameCount() const {
    return std::max(reader_.GetFrameCount(), 0);
}

int CQVPlayerThread::Step() const {
    std::lock_guard lock(mutex_);
    return step_;
}

void CQVPlayerThread::DropReadAhead() {
    // Declared before the lock, so it is destroyed after it and the frame is freed with the mutex
    // already released.
    std::unique_ptr<QVPlayerFrame> dropped;
    std::lock_guard lock(mutex_);
    dropped.swap(read_ahead_);
}

int64_t CQVPlayerThread::NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock().monotonic_now().time_since_epoch()).count();
}

std::unique_ptr<QVPlayerFrame> CQVPlayerThread::Read(int index) const {
    // Run relies on null for an index off either end: that is how it notices the end of playback
    // in both directions.
    if (index < 0 || index >= FrameCount()) return nullptr;
    // Into a buffer of the format's largest picture: a larger sample is refused as unreadable.
    std::vector<uint8_t> buffer(format_sample_limit(format_));
    // Goes in as the buffer's capacity and comes back as the sample's length, to which the buffer
    // is then cut.
    size_t size = buffer.size();
    auto frame = std::make_unique<QVPlayerFrame>();
    if (!reader_.ReadFrame(index, buffer.data(), &size, &frame->info)) return nullptr;
    buffer.resize(size);
    frame->jpeg = std::move(buffer);
    return frame;
}

bool CQVPlayerThread::Deliver(int index, std::unique_ptr<QVPlayerFrame> frame) {
    // Read before the call, because the listener may move the frame out.
    const uint32_t status = frame ? frame->info.status : 0;
    return listener_->OnPlayerFrame(index, frame, status);  // a frame left here is destroyed
}

void CQVPlayerThread::EndOfPlayback() {
    // state_ stays at playing, and with run_ cleared the worker parks until the next Play.
    run_.reset();
    idle_.set();
    std::unique_ptr<QVPlayerFrame> none;
    listener_->OnPlayerFrame(-1, none, 0);
}

bool CQVPlayerThread::Play(int step) {
    // A step of 0 would never advance and would divide by zero in Run.
    if (step == 0 || state_ == kPlayerClosed) return false;
    state_ = kPlayerPlaying;
    // Set, like the step, before the events below, so that a woken worker finds both in place.
    restart_ = true;
    {
        std::lock_guard lock(mutex_);
        step_ = step;
    }
    // This idle_ is the player's own event; the base class has a private one for Stop, which is
    // not affected.
    idle_.pulse();  // a wait under way ends; the pass starts again with the new step
    idle_.reset();
    run_.set();
    return true;
}

bool CQVPlayerThread::Show(int index) {
    if (state_ == kPlayerClosed || index < -1 || index >= FrameCount()) return false;
    state_ = kPlayerPositioned;
    // Cleared before idle_ is set, otherwise the woken worker would pass straight through its wait
    // for run_.
    run_.reset();
    DropReadAhead();
    idle_.set();
    if (index == -1) return true;
    {
        std::lock_guard lock(mutex_);
        // The position moves even if the read or the listener then fails, so a later Play starts
        // from this frame.
        current_ = index;
    }
    std::unique_ptr<QVPlayerFrame> frame = Read(index);
    if (!frame) return false;
    return Deliver(index, std::move(frame));
}

int CQVPlayerThread::Run() {
    Event* const start[] = {&QuitEvent(), &run_};
    Event* const during[] = {&QuitEvent(), &idle_};
    int64_t base = 0, delivery_start = 0, delivery_time = 0;
    int64_t previous = 0, wait = 0;
    for (;;) {
        // run_ is manual-reset and stays set during playback, so this wait holds the worker only
        // when stopped or ended.
        if (Event::wait_any(start) == 0) return 0;
        if (restart_) {
            int current;
            {
                std::lock_guard lock(mutex_);
                current = current_;
            }
            // The current frame is delivered again on each Play: after Show(5), Play(1) hands on 5
            // and then 6.
            std::unique_ptr<QVPlayerFrame> frame = Read(current);
            if (!frame) {
                EndOfPlayback();
                continue;
            }
            const int64_t now = NowMs(), time = frame->info.time_ms;
            base = now - time;
            delivery_start = now;
            delivery_time = 0;
            restart_ = false;
            if (!Deliver(current, std::move(frame))) {
                EndOfPlayback();
                continue;
            }
            previous = time;
            wait = 0;
        }

        // The next frame, read ahead under the lock.
        int next;
        int step;
        bool have_next;
        int64_t frame_time;
        {
            std::lock_guard lock(mutex_);
            step = step_;
            next = current_ + step;
            read_ahead_ = Read(next);
            have_next = read_ahead_ != nullptr;
            // With no next frame the last wait is used once more before the end is reported.
            frame_time = have_next ? int64_t(read_ahead_->info.time_ms) : previous + wait;
        }
        if (have_next) {
            // For a negative step both differences are negative, so the interval stays positive.
            // At step 2, frames 200 ms apart give 100; with 30 ms already spent, wait is 70.
            const int64_t interval = (frame_time - previous) / step;
            const int64_t since = NowMs() - delivery_start - delivery_time;
            wait = std::max<int64_t>(interval - since, 0);
        }

        // One timed wait: to the recorded time at step 1, the step's share of the interval otherwise.
        const int64_t deadline = step == 1 ? base + frame_time : NowMs() + std::max<int64_t>(wait, 1);
        // At step 1 the deadline counts from base, so delays don't add up: base 10000 and frame
        // time 400 give 10400 however long delivery took.
        const int woken = Event::wait_any_until(
            during, platform::clock::MonoTime(std::chrono::milliseconds(deadline)), clock());
        if (woken != platform::thread::kWaitTimedOut) {
            DropReadAhead();
            if (woken == 0) return 0;
            continue;  // stopped or restarted: back to waiting for the run event
        }

        delivery_time = NowMs() - delivery_start;
        std::unique_ptr<QVPlayerFrame> frame;
        {
            std::lock_guard lock(mutex_);
            frame.swap(read_ahead_);
            // Left alone at the end, so current_ remains on the last frame delivered.
            if (frame) current_ = next;
        }
        if (frame) {
            Deliver(next, std::move(frame));
        } else {
            EndOfPlayback();
            base = delivery_start = 0;
        }
        previous = frame_time;
    }
}

// ---- the player ----

CQVPlayer::CQVPlayer(IQVPlayerListener* listener, platform::clock::Clock& clock) : listener_(listener), clock_(clock) {}

CQVPlayer::~CQVPlayer() {
    Close();
}

bool CQVPlayer::Open(const std::filesystem::path& path, int format) {
    Close();
    auto thread = std::make_unique<CQVPlayerThread>(listener_, format, clock_);
    // On failure the local thread object is destroyed and thread_ stays empty; the earlier video
    // is already closed by then.
    if (!thread->OpenFile(path) || !thread->Start()) return false;
    thread_ = std::move(thread);
    return true;
}

void CQVPlayer::Close() {
    if (!thread_) return;
    // Joins the worker first, since CloseFile closes the reader without a lock.
    thread_->Shutdown();
    thread_->CloseFile();
    thread_.reset();
}

int CQVPlayer::GetFrameCount() const {
    return thread_ ? thread_->FrameCount() : 0;
}

int CQVPlayer::GetState() const {
    return thread_ ? thread_->State() : kPlayerClosed;
}

int CQVPlayer::GetStep() const {
    return thread_ ? thread_->Step() : 1;
}

bool CQVPlayer::Play(int step) {
    return thread_ && thread_->Play(step);
}

bool CQVPlayer::Show(int index) {
    return thread_ && thread_->Show(index);
}
