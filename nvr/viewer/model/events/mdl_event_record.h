// The event manager's records: one recorded event, a known time range with
// its events, the interest a view registers, and the range arithmetic on
// [begin, end) times in seconds since 1970 (UTC).
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "nvr/viewer/model/stream/vsp_types.h"

// One recorded event, owned by the known range that holds it.
struct MDL_EventRecord {
    int64_t time = 0;  // seconds since 1970 (UTC)
    int32_t milliseconds = 0;
    int32_t code = 1;  // event code index: 2 x event type + state ("MOTN1" and the like), 1 unknown
    int32_t priority = 0;
    std::u16string description;
};

using MDL_EventList = std::vector<const MDL_EventRecord*>;

// Ranges are [begin, end), end exclusive; begin not below end is empty, and
// the empty range made from nothing is {0, -1}. Inside the manager an open
// end (VSP_EVENT_OPEN_END at the interfaces) is MDL_ENDLESS, so that the
// sentinel is never an ordinary bound.
inline constexpr int64_t MDL_ENDLESS = std::numeric_limits<int64_t>::max();

struct MDL_TimeRange {
    int64_t begin = 0;
    int64_t end = -1;
    bool empty() const { return begin >= end; }
    bool holds(int64_t t) const { return begin <= t && t < end; }
    friend bool operator==(const MDL_TimeRange&, const MDL_TimeRange&) = default;
};

// [larger begin, smaller end] when the two overlap or either is empty (then
// empty too); {0, -1} otherwise: ranges that only touch do not overlap.
MDL_TimeRange MDL_Intersect(const MDL_TimeRange& a, const MDL_TimeRange& b);
// [smaller begin, larger end] of two that overlap or touch; {0, -1} of two
// that do neither; an empty range joined with another gives the other.
MDL_TimeRange MDL_Union(const MDL_TimeRange& a, const MDL_TimeRange& b);

// An end as the manager counts it: the open end is endless.
inline int64_t MDL_InternalEnd(int64_t end) {
    return end == VSP_EVENT_OPEN_END ? MDL_ENDLESS : end;
}

// A range of time the manager knows (or is fetching), with its events in
// time order (then milliseconds; equal keys in arrival order).
struct MDL_EventRange {
    int64_t begin = 0;
    int64_t end = 0;
    std::vector<std::unique_ptr<MDL_EventRecord>> events;
    bool complete = false;  // the server has answered for the whole range
    bool live = false;      // fed by the live stream, growing as events come

    MDL_TimeRange range() const { return {begin, end}; }
    // Adds in order; the record's address stays valid for the range's life.
    MDL_EventRecord* Add(std::unique_ptr<MDL_EventRecord> record);
};

// A view's interest in one camera's events over [begin, end) (end
// VSP_EVENT_OPEN_END: from begin on, events still to come included). Made by
// the view, handed to MDL_EventMgr::mem_AddInterest.
class MDL_ClientInterest {
  public:
    MDL_ClientInterest(int64_t begin, int64_t end, std::string name)
        : name(std::move(name)), begin(begin), end(end) {}
    virtual ~MDL_ClientInterest() = default;

    // The manager refused the interest (its server was lost, its client is
    // not registered). Afterwards the manager deletes it when it owns it.
    virtual void OnRefused() {}
    // Events of the range, new or already known, on the caller's thread and
    // under the manager's lock: copy what is kept, wait for no thread that
    // needs the lock. The records stay the manager's.
    virtual void OnEvents(const MDL_EventList& events) = 0;
    // True: the manager deletes the interest when it retires or refuses it.
    virtual bool IsOwnedByManager() const { return true; }

    std::string name;  // for log lines
    int64_t begin;
    int64_t end;
    // Set by the manager on its data thread (under its lock); a view may poll
    // it from another thread without that lock.
    std::atomic<bool> complete{false};
};

// The callback of a client that registers with one: events no interest took,
// inside the client's ranges.
using MDL_ClientCallback = void (*)(void* client, const MDL_EventList& events);
