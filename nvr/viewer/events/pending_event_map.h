// Events the event managers deliver on their data threads, waiting for the
// user-interface thread: per IO point, in delivery order. The data thread only
// appends under the lock; the UI thread takes the whole map (or a budget of
// records) out under the lock and handles it without holding it, so a data
// thread never waits longer than an append.
//
// The records stay the event manager's: they live until the view disconnects
// from it, and the views that use this map disconnect before they go.
#pragma once

#include <cstddef>
#include <list>
#include <map>
#include <mutex>

#include "nvr/viewer/model/events/mdl_event_record.h"

class IoPoint;

class PendingEventMap {
  public:
    using Records = std::list<const MDL_EventRecord*>;
    using Map = std::map<const IoPoint*, Records>;

    // Data thread: appends the delivered records to the point's list.
    void Append(const IoPoint* point, const MDL_EventList& records);
    // UI thread: everything pending, leaving the map empty.
    Map TakeAll();
    // UI thread: at most `budget` records, the points in map order and each
    // point's records oldest first; the rest stays for the next take.
    Map Take(size_t budget);
    // Drops everything pending (the views' interests are gone).
    void Clear();
    bool Empty() const;
    size_t Count() const;

  private:
    mutable std::mutex lock_;
    Map map_;
    size_t count_ = 0;
};
