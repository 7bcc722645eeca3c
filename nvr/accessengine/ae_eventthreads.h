// The event threads: the search thread "esch", which owns the event requests
// of the streams, and the update thread "eupd" it starts, which watches the
// event folders (inotify, and a full look every 10 s) and keeps the index current.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "nvr/lib/support/mqueue.h"

// Longest wait of the update thread between two full looks at the folders.
inline constexpr std::chrono::milliseconds AEE_UPDATE_WAIT{10000};
// Bursts of changes are gathered in steps of 200 ms, at most 10 of them.
inline constexpr std::chrono::milliseconds AEE_BURST_STEP{200};
inline constexpr int AEE_BURST_STEPS = 10;

// Points of the update thread where tests make an order of folder changes
// happen, and its full-look interval. The engine uses the defaults.
struct AeeUpdateHooks {
    // After a watch on a path (an event folder, or a parent on the way to a
    // missing one) failed, before the next step is tried. Called with the
    // index lock held.
    std::function<void(const std::string& path)> watch_failed;
    // After each update of the index (the catch-up after the first arming, a
    // full look or a rescan of changed folders), the index lock released.
    std::function<void()> updated;
    std::chrono::milliseconds look_every = AEE_UPDATE_WAIT;
};

// The search thread's body over the event folders (real paths, trailing
// separator). Answers AEM_FETCH_EVENTS, AEM_MORE_EVENTS, AEM_FINISH_EVENTS,
// AEM_END_EVENT and AEM_EVENT_NOTIFY; after AEM_SYS_SHUTDOWN it stays until its
// last request has ended. 0, or -1 when it could not set itself up (it then
// still answers every request, with no events, until the shutdown).
int AEE_event_thread(MQueue& queue, const std::vector<std::string>& folders, AeeUpdateHooks hooks = {});
