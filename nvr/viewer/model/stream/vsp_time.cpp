// Times of the stream client (see vsp_time.h).
#include "nvr/viewer/model/stream/vsp_time.h"

#include <time.h>

#include <cstdio>

#include "nvr/lib/support/nvrtime.h"

// Turns a packet's recorder time into epoch seconds, and epoch seconds into the UTC texts of
// request ranges; both range builders go through VSP_RangeTimeText, and no state is kept.
VSP_TimeStamp VSP_TimeStampFromRecorderTime(const uint8_t* wire) {
    const NvrTime t = UT_nvrtime_from_network(std::span<const uint8_t, UT_NVRTIME_WIRE_SIZE>(wire, 8));
    const int64_t seconds = UT_nvrtime_to_time64(t);  // -1 for an invalid recorder time
    if (seconds < 0) return {VSP_INVALID_SECONDS, VSP_INVALID_MILLISECONDS};
    // t.ms counts from midnight, and the seconds already cover its whole seconds, so only the rest
    // is kept: 3,661,250 gives 250.
    return {seconds, uint16_t(t.ms % 1000)};
}

std::string VSP_RangeTimeText(int64_t seconds) {
    const time_t tt = static_cast<time_t>(seconds);
    struct tm u {};
    // gmtime_r fails when the year does not fit its int field; the epoch's text stands in.
    if (gmtime_r(&tt, &u) == nullptr) return "19700101_000000";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d_%02d%02d%02d", u.tm_year + 1900, u.tm_mon + 1, u.tm_mday,
                  u.tm_hour, u.tm_min, u.tm_sec);
    return buf;
}

std::string VSP_VideoTimeRange(int64_t start, int64_t end) {
    return VSP_RangeTimeText(start) + "_" +
           (end == 0 ? std::string("30000101_000000") : VSP_RangeTimeText(end));
}

std::string VSP_EventTimeRange(int64_t start, int64_t end) {
    if (end == VSP_EVENT_OPEN_END) return VSP_RangeTimeText(start);
    return VSP_RangeTimeText(start) + "_" + VSP_RangeTimeText(end);
}
