// Engine time readings from the injectable clock.
#include "nvr/recordingengine/re_time.h"

#include <atomic>
#include <ctime>

namespace {
// Turns readings of one replaceable clock into engine times, 32-bit ticks and differences; while
// no clock is set, readings come from the platform's real clock.
std::atomic<platform::clock::Clock*> g_clock{nullptr};
}

void re_SetClock(platform::clock::Clock* clock) {
    g_clock.store(clock);
}

platform::clock::Clock& re_Clock() {
    platform::clock::Clock* c = g_clock.load();
    return c != nullptr ? *c : platform::clock::real_clock();
}

ReTime re_TimeFromMs(int64_t ms) {
    ReTime t;
    t.sec = ms / 1000;
    t.ms = static_cast<uint16_t>(ms % 1000);
    const time_t s = static_cast<time_t>(t.sec);
    struct tm local {};
    if (localtime_r(&s, &local) != nullptr) {
        // tm_gmtoff is seconds east of UTC with daylight saving included: 7200 with the flag set
        // gives 120 - 60 = 60, stored as bias -60.
        const long off_min = local.tm_gmtoff / 60 - (local.tm_isdst > 0 ? 60 : 0);
        t.bias = static_cast<int16_t>(-off_min);
        t.dst = local.tm_isdst > 0 ? 1 : 0;
    }
    return t;
}

ReTime re_Now() {
    return re_TimeFromMs(re_Clock().wall_now().time_since_epoch().count());
}

uint32_t re_Ticks() {
    const auto d = re_Clock().monotonic_now().time_since_epoch();
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

ReTimeDiff re_TimeDiff(const ReTime& later, const ReTime& earlier) {
    ReTimeDiff d{later.sec - earlier.sec, static_cast<int32_t>(later.ms) - static_cast<int32_t>(earlier.ms)};
    // 2 s 100 ms minus 1 s 900 ms gives 1 s and -800 ms, which becomes 0 s and 200 ms.
    if (d.ms < 0) {
        d.ms += 1000;
        d.sec -= 1;
    }
    return d;
}
