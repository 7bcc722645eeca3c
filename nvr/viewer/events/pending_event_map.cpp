/*
 * Collects event records per point under one mutex until a consumer takes them, all at once or
 * within a budget. Lists are never left empty in the map, so Empty() agrees with a count_ of zero.
 */
#include "nvr/viewer/events/pending_event_map.h"

#include <iterator>
#include <utility>

void PendingEventMap::Append(const IoPoint* point, const MDL_EventList& records) {
    if (records.empty()) return;
    Records batch(records.begin(), records.end());
    std::lock_guard<std::mutex> hold(lock_);
    // Counted first, because the splice leaves `batch` empty.
    count_ += batch.size();
    map_[point].splice(map_[point].end(), batch);
}

PendingEventMap::Map PendingEventMap::TakeAll() {
    Map taken;
    std::lock_guard<std::mutex> hold(lock_);
    taken.swap(map_);
    count_ = 0;
    return taken;
}

// With lists of 3 and 4 records, a budget of 5 takes the first whole and 2 from the second, whose
// other 2 stay in order.
PendingEventMap::Map PendingEventMap::Take(size_t budget) {
    Map taken;
    std::lock_guard<std::mutex> hold(lock_);
    for (auto it = map_.begin(); it != map_.end() && budget > 0;) {
        Records& from = it->second;
        if (from.size() <= budget) {
            budget -= from.size();
            count_ -= from.size();
            taken[it->first].splice(taken[it->first].end(), from);
            it = map_.erase(it);
            continue;
        }
        auto end = std::next(from.begin(), std::ptrdiff_t(budget));
        Records& to = taken[it->first];
        to.splice(to.end(), from, from.begin(), end);
        count_ -= budget;
        budget = 0;
    }
    return taken;
}

void PendingEventMap::Clear() {
    // Declared outside the locked block so the records are freed after the mutex is released.
    Map dropped;
    {
        std::lock_guard<std::mutex> hold(lock_);
        dropped.swap(map_);
        count_ = 0;
    }
}

bool PendingEventMap::Empty() const {
    std::lock_guard<std::mutex> hold(lock_);
    return map_.empty();
}

size_t PendingEventMap::Count() const {
    std::lock_guard<std::mutex> hold(lock_);
    return count_;
}
