// CMotionSetupMoveCamEndThread: the movement time estimate and the wait for its end.
#include "tools/motionsetup/core/camera/ms_move_end.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace {

// A / B rounded half up (B > 0, A >= 0).
int64_t div_round(int64_t a, int64_t b) {
    // Doubling both terms adds half of b before the division: 5 / 2 becomes 12 / 4 = 3.
    return (2 * a + b) / (2 * b);
}

// The zoom travel at or below `limit`, times 2.5 rounded half up.
int64_t telephoto(int64_t from, int64_t to, int64_t limit) {
    // Stays 0 when the zoom does not go below the limit at all. From 1000 to 600 with a limit of
    // 800 the part is 200 and the result 500.
    int64_t part = 0;
    if (from <= limit && to <= limit)
        part = std::llabs(to - from);
    else if (from < limit && to > limit)
        part = limit - from;
    else if (from > limit && to < limit)
        part = limit - to;
    return div_round(part * 5, 2);
}

}  // namespace

// The whole name must match, case included; any other text gives kMsMoveOther.
MS_MoveCameraType MS_MoveCameraTypeOf(std::u16string_view model) {
    static constexpr std::array<std::pair<std::u16string_view, MS_MoveCameraType>, 11> kModels = {{
        {u"Halvi KH-5i", kMsMoveKh5},
        {u"Halvi KH-5iR", kMsMoveKh5},
        {u"Halvi KX-R5i", kMsMoveKh5},
        {u"Halvi KX-R5iR", kMsMoveKh5},
        {u"Halvi KX-R5iF", kMsMoveKh5},
        {u"Halvi KX-R5Fi", kMsMoveKh5},
        {u"Halvi KX-R6", kMsMoveKh5},
        {u"Halvi KH-3", kMsMoveKh3},
        {u"Halvi KH-4", kMsMoveKh4},
        {u"Halvi KH-4R", kMsMoveKh4},
        {u"Halvi KJ-7", kMsMoveKj7},
    }};
    for (const auto& [name, type] : kModels)
        if (name == model) return type;
    return kMsMoveOther;
}

// Adds the times of pan, tilt and zoom as if they ran one after another; a field missing in `to`
// means no change. For kMsMoveKh5 a zoom from 1000 to 600 alone gives 400, plus 500 for the
// telephoto part, 300 surcharge and the final 500: 1700 ms.
int64_t CMotionSetupMoveCamEndThread::EstimateMoveTime(const CQVDataCamOpe& from, const CQVDataCamOpe& to,
                                                       int32_t type) {
    if (!from.pan || !from.tilt || !from.zoom || !from.back_light) return 0;
    const int64_t fz = *from.zoom, tz = to.zoom.value_or(fz);
    const int64_t dp = std::llabs(int64_t(to.pan.value_or(*from.pan)) - *from.pan);
    const int64_t dt = std::llabs(int64_t(to.tilt.value_or(*from.tilt)) - *from.tilt);
    const int64_t dz = std::llabs(tz - fz);
    int64_t p = 0, t = 0, z = 0, limit = -1, surcharge = 0;
    if (type == kMsMoveKh4 || type == kMsMoveKh5) {
        p = 10 * dp / 75;
        t = 10 * dt / 60;
        z = dz;
        limit = 800;
        surcharge = 300;
    } else if (type == kMsMoveKj7) {
        p = div_round(10 * dp, 40);
        // However short, a pan costs at least 2500 ms, and so does a tilt below; no travel costs
        // nothing.
        if (p >= 1 && p <= 2499) p = 2500;
        t = div_round(10 * dt, 27);
        if (t >= 1 && t <= 2499) t = 2500;
        z = div_round(10 * dz, 6);
        if (z > 0) z += 100;
        limit = 250;
        surcharge = 600;
    } else {
        // kMsMoveKh3 ends up here as well. `limit` stays -1, so no telephoto part is added.
        p = 10 * dp / 90;
        t = 10 * dt / 70;
        z = dz;
    }
    if (limit >= 0) {
        const int64_t tele = telephoto(fz, tz, limit);
        if (tele > 0) z += tele + surcharge;
    }
    int64_t sum = p + t + z;
    // A back-light change raises a shorter sum to 3000 instead of adding to it, so with the final
    // 500 the result is at least 3500.
    if (to.back_light.value_or(*from.back_light) != *from.back_light) sum = std::max<int64_t>(sum, 3000);
    return sum + 500;
}

CMotionSetupMoveCamEndThread::CMotionSetupMoveCamEndThread(CMotionSetupMCEThreadEventLisner* listener,
                                                           platform::clock::Clock& clock)
    : CMotionSetupThread("msMoveEnd", clock), listener_(listener) {}

CMotionSetupMoveCamEndThread::~CMotionSetupMoveCamEndThread() {
    Shutdown();
}

// Has to come before the first StartMove: until then the maximum is 0, Run cuts each estimate to 0
// and reports no end. The full-range movement includes a back-light change, so the maximum is at
// least 3500 ms.
void CMotionSetupMoveCamEndThread::SetCameraInfo(std::u16string_view model, const Range& r) {
    const MS_MoveCameraType type = MS_MoveCameraTypeOf(model);
    type_ = type;
    CQVDataCamOpe from, to;
    from.pan = r.pan_left;
    from.tilt = r.tilt_up;
    from.zoom = r.zoom_tele;
    from.back_light = 0;
    to.pan = r.pan_right;
    to.tilt = r.tilt_down;
    to.zoom = r.zoom_wide;
    to.back_light = 1;
    const int64_t full = EstimateMoveTime(from, to, type);
    std::lock_guard<std::mutex> g(lock_);
    maximum_wait_ = full;
}

int64_t CMotionSetupMoveCamEndThread::maximum_wait() const {
    std::lock_guard<std::mutex> g(lock_);
    return maximum_wait_;
}

int CMotionSetupMoveCamEndThread::StartMove(const CQVDataCamOpe& from, const CQVDataCamOpe& to) {
    if (!ready_.wait(kReadyWait, clock())) return 0;
    // Reset before `start_` is set; the other way round, this could wipe out the worker's answer.
    // Waiting and resetting are separate steps, so the calls must come from one thread.
    ready_.reset();
    {
        std::lock_guard<std::mutex> g(lock_);
        from_ = from;
        to_ = to;
    }
    start_.set();
    return 1;
}

// Event 0 is quit, 1 a new movement, and any other result means the deadline has passed. Movements
// that overlap share one deadline and get a single (2, 5).
int CMotionSetupMoveCamEndThread::Run() {
    using std::chrono::milliseconds;
    platform::thread::Event* events[] = {&QuitEvent(), &start_};
    int64_t remaining = 0;
    platform::clock::MonoTime since{};
    for (;;) {
        int which;
        if (remaining == 0) {
            which = platform::thread::Event::wait_any(events, platform::thread::kWaitForever, clock());
        } else {
            which = platform::thread::Event::wait_any_until(events, since + milliseconds(remaining), clock());
        }
        if (which == 0) return 0;
        const platform::clock::MonoTime now = clock().monotonic_now();
        if (which != 1) {  // the movement has had its time
            remaining = 0;
            if (listener_) listener_->OnStatus(2, 5);
            continue;
        }
        // With 2000 ms left and 500 passed, 1500 stay; a new estimate of 1000 makes that 2500,
        // counted from `now`.
        if (remaining > 0)
            remaining = std::max<int64_t>(
                0, remaining - std::chrono::duration_cast<milliseconds>(now - since).count());
        {
            std::lock_guard<std::mutex> g(lock_);
            remaining += EstimateMoveTime(from_, to_, type_);
            if (remaining > maximum_wait_) remaining = maximum_wait_;
        }
        since = now;
        // Reset before `ready_` releases the owner, or this could erase the start of the next
        // movement.
        start_.reset();
        ready_.set();
    }
}
