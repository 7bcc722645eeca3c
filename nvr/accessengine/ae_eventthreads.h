// The event threads: the search thread "esch", which owns the event requests
// of the streams, and the update thread "eupd" it starts, which watches the
// event folders (inotify, and a full look every 10 s) and keeps the index current.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "nvr/accessengine/ae_watchset.h"
#include "nvr/lib/support/mqueue.h"

// Bursts of changes are gathered in steps of 200 ms, at most 10 of them.
inline constexpr std::chrono::milliseconds AEE_BURST_STEP{200};
inline constexpr int AEE_BURST_STEPS = 10;

// The search thread's body over the event folders (real paths, trailing
// separator). Answers AEM_FETCH_EVENTS, AEM_MORE_EVENTS, AEM_FINISH_EVENTS,
// AEM_END_EVENT and AEM_EVENT_NOTIFY; after AEM_SYS_SHUTDOWN it stays until its
// last request has ended. 0, or -1 when it could not set itself up (it then
// still answers every request, with no events, until the shutdown).
// `hooks`: the update thread's test points (a failed watch is called with the
// index lock held, an update done after it was released) and its full-look
// interval; the engine passes none.
int AEE_event_thread(MQueue& queue, const std::vector<std::string>& folders, AeWatcherHooks hooks = {});
