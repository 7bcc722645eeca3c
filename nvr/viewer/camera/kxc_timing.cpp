// The camera client's table of fixed waits and its delay scale.
#include "nvr/viewer/camera/kxc_timing.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace {

// Turns a kind of wait into a scaled duration. The table gives milliseconds by enumerator
// position, one of two process-wide atomic factors multiplies them, and both the sleep and the
// turn pacer take their length from that result. Entries must stay in the order of kxc_Wait,
// because the enumerator's value is the index.
constexpr std::array<int64_t, size_t(kxc_Wait::kCount)> kWaitMs = {
    10,    // SendRetryPause
    5000,  // CloseRequestBound
    100,   // NoticePollPause
    1000,  // ControlTick
    1000,  // ControlTickLock
    1000,  // RetryOpenPause
    30000,  // RetryRunPause
    3000,  // CommandsDoneBound
    3000,  // PostWait
    1000,  // PostBusyWait
    100,   // FocusPause
    1000,  // NoticeRetryPause
    100,   // InfoStreamReopen
    100,   // AxisStreamPause
    100,   // OutputReadPause
    1000,  // MoveRepeat
};

std::atomic<double> g_scale{1.0};
std::atomic<double> g_bound_scale{1.0};

}  // namespace

bool kxc_IsBound(kxc_Wait wait) {
    switch (wait) {
        case kxc_Wait::CloseRequestBound:
        case kxc_Wait::ControlTickLock:
        case kxc_Wait::CommandsDoneBound:
        case kxc_Wait::PostWait:
        case kxc_Wait::PostBusyWait:
            return true;
        default:
            return false;
    }
}

platform::clock::Millis kxc_WaitTime(kxc_Wait wait) {
    const double scale = kxc_IsBound(wait) ? g_bound_scale.load() : g_scale.load();
    // at() throws for kCount instead of reading past the table. With a scale of 0.25,
    // NoticeRetryPause gives 1000 * 0.25 = 250 ms.
    const double scaled = double(kWaitMs.at(size_t(wait))) * scale;
    return platform::clock::Millis(scaled > 0 ? int64_t(std::llround(scaled)) : 0);
}

// Uses the pause scale, not the bounds' one; zero or negative seconds give 0.
platform::clock::Millis kxc_ScaledSeconds(int32_t seconds) {
    const double scaled = double(seconds) * 1000.0 * g_scale.load();
    return platform::clock::Millis(scaled > 0 ? int64_t(std::llround(scaled)) : 0);
}

void kxc_Sleep(kxc_Wait wait) {
    const platform::clock::Millis ms = kxc_WaitTime(wait);
    if (ms.count() > 0) std::this_thread::sleep_for(ms);
}

void kxc_SetBoundScale(double scale) { g_bound_scale.store(scale < 0 ? 0 : scale); }
void kxc_SetDelayScale(double scale) {
    g_scale.store(scale < 0 ? 0 : scale);
    kxc_SetBoundScale(scale);
}
double kxc_DelayScale() { return g_scale.load(); }

namespace {

platform::clock::Millis monotonic_now() {
    // The steady clock keeps a change of the system time from stretching or cutting a pause.
    return std::chrono::duration_cast<platform::clock::Millis>(std::chrono::steady_clock::now().time_since_epoch());
}

}  // namespace

void kxc_TurnPacer::BeginTurn() { started_ = monotonic_now(); }

bool kxc_TurnPacer::AfterFailure(platform::thread::Event& kill) {
    // A turn that failed after 300 ms leaves 700 ms to wait at scale 1.
    const platform::clock::Millis left = kxc_WaitTime(kxc_Wait::NoticeRetryPause) - (monotonic_now() - started_);
    // No wait is due here, but a kill that is already set must still end the loop.
    if (left.count() <= 0) return !kill.is_set();
    if (!kill.wait(left)) return true;
    if (kill.kind() == platform::thread::Event::Reset::kAuto) kill.set();
    return false;
}
