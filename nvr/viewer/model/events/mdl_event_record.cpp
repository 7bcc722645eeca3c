// Range arithmetic and known ranges (see mdl_event_record.h).
#include "nvr/viewer/model/events/mdl_event_record.h"

#include <algorithm>

MDL_TimeRange MDL_Intersect(const MDL_TimeRange& a, const MDL_TimeRange& b) {
    const bool overlap = a.begin < b.end && b.begin < a.end;
    // An empty input takes this path too, so {0, -1} with [5, 9) gives {5, -1}, which is still
    // empty.
    if (overlap || a.empty() || b.empty()) return {std::max(a.begin, b.begin), std::min(a.end, b.end)};
    return {};
}

MDL_TimeRange MDL_Union(const MDL_TimeRange& a, const MDL_TimeRange& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    // Unlike the intersection, equality counts here: [0, 5) and [5, 9) join into [0, 9).
    if (a.begin <= b.end && b.begin <= a.end) return {std::min(a.begin, b.begin), std::max(a.end, b.end)};
    return {};
}

MDL_EventRecord* MDL_EventRange::Add(std::unique_ptr<MDL_EventRecord> record) {
    // The upper bound places an event with an equal key behind those already held, which keeps
    // arrival order.
    const auto later = std::upper_bound(
        events.begin(), events.end(), record,
        [](const std::unique_ptr<MDL_EventRecord>& r, const std::unique_ptr<MDL_EventRecord>& e) {
            return r->time < e->time || (r->time == e->time && r->milliseconds < e->milliseconds);
        });
    // Inserting shifts only the owning pointers, never the records.
    return events.insert(later, std::move(record))->get();
}
