// The export range dialog's rules (see extract_vid_sel.h).
#include "nvr/viewer/events/export/extract_vid_sel.h"

#include "nvr/viewer/events/panel/event_panel.h"

#include <time.h>

#include <algorithm>
#include <ctime>
#include <optional>

using platform::clock::SystemTime;

ExtractRange ExtractVidSelInitial(const ExtractRange& given, int64_t now) {
    if (given.start <= 0 || given.end <= 0) return {now, now};
    return given;
}

namespace {

bool SameReading(const std::tm& a, const SystemTime& b) {
    return a.tm_year == b.year - 1900 && a.tm_mon == b.month - 1 && a.tm_mday == b.day &&
           a.tm_hour == b.hour && a.tm_min == b.minute && a.tm_sec == b.second;
}

}  // namespace

int64_t ExtractLocalToSeconds(const SystemTime& local) {
    // Both readings, with and without daylight saving, told explicitly: with -1 the C library
    // would pick by what it converted last. Of those that show the same clock reading again the
    // later wins; when neither does (a skipped hour) the later one, which is after the change.
    std::optional<int64_t> fits, any;
    for (const int isdst : {0, 1}) {
        std::tm tm = LocalSystemTimeFields(local, isdst);
        const time_t t = std::mktime(&tm);
        if (t == time_t(-1)) continue;  // not a time the C library can give
        any = any ? std::max(*any, int64_t(t)) : int64_t(t);
        std::tm back{};
        const time_t tt = t;
        if (::localtime_r(&tt, &back) && SameReading(back, local))
            fits = fits ? std::max(*fits, int64_t(t)) : int64_t(t);
    }
    if (fits) return *fits;
    return any.value_or(-1);
}

bool ExtractFailsRoundTrip(int64_t t) {
    const time_t tt = time_t(t);
    std::tm tm{};
    if (!::localtime_r(&tt, &tm)) return true;
    SystemTime local;
    local.year = uint16_t(tm.tm_year + 1900);
    local.month = uint16_t(tm.tm_mon + 1);
    local.day = uint16_t(tm.tm_mday);
    local.hour = uint16_t(tm.tm_hour);
    local.minute = uint16_t(tm.tm_min);
    local.second = uint16_t(tm.tm_sec);
    return ExtractLocalToSeconds(local) != t;
}

ExtractVidSelDecision ExtractVidSelOk(const SystemTime& date, const SystemTime& from, const SystemTime& to,
                                      const ExtractRange& initial) {
    SystemTime first = date, last = date;
    first.hour = from.hour;
    first.minute = from.minute;
    first.second = from.second;
    last.hour = to.hour;
    last.minute = to.minute;
    last.second = to.second;
    first.milliseconds = last.milliseconds = 0;
    ExtractVidSelDecision d;
    d.range = {ExtractLocalToSeconds(first), ExtractLocalToSeconds(last)};
    // The pickers read an hour passed twice as its later pass; a range opened on the first pass
    // goes back to it.
    if (ExtractFailsRoundTrip(initial.start) && ExtractFailsRoundTrip(d.range.start - 3600))
        d.range.start -= 3600;
    if (ExtractFailsRoundTrip(initial.end) && ExtractFailsRoundTrip(d.range.end - 3600)) d.range.end -= 3600;
    // A range past midnight ends on the next day.
    if (d.range.end < d.range.start) d.range.end += 86400;
    d.accept = d.range.end - d.range.start <= kExtractMaxSeconds;
    d.refusal = d.accept ? 0 : IDS_EXTRACT_TOO_LONG;
    return d;
}
