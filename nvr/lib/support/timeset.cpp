// Time-range set operations.
#include "nvr/lib/support/timeset.h"

#include <new>

#include "nvr/lib/support/log.h"

// Keeps the set sorted on insertion by walking from the front to the first start that is not
// earlier. A record with an equal start therefore lands ahead of the older one, and the dump
// prints the records in list order.
int UT_add_timerange(UT_TimeSet& set, const NvrTime& start, const NvrTime& end, const char* name) {
    try {
        // has_name keeps a null name apart from an empty one.
        TimeRangeRecord r{start, end, name ? std::string(name) : std::string(), name != nullptr};
        auto at = set.first();
        while (at != set.end() && UT_nvrtime_compare(at->start, start) < 0) at = set.next(at);
        // The list reports lost memory as end() while the string copy throws, and both paths reach
        // the log line below.
        if (set.insert_before(at, std::move(r)) != set.end()) return 0;
    } catch (const std::bad_alloc&) {
    }
    log_error("malloc failed in UT_add_timerange\n");
    return -1;
}

void UT_dump_timeset(const UT_TimeSet& set) {
    log_trace("Dumping UT_TimeSet @ %p\n", static_cast<const void*>(&set));
    for (const auto& r : set)
        log_trace("\tCame: %s, \tStart: %d %d %d, \tEnd: %d %d %d\n", r.has_name ? r.name.c_str() : "NULL",
                  int(r.start.year), int(r.start.day), int(r.start.ms), int(r.end.year), int(r.end.day),
                  int(r.end.ms));
    log_trace("Done Dumping TimeSet\n");
}
