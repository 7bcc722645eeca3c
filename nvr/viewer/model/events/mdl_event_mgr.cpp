// The event manager (see mdl_event_mgr.h).
#include "nvr/viewer/model/events/mdl_event_mgr.h"

#include <algorithm>

#include "nvr/lib/support/log.h"
#include "nvr/viewer/model/events/mem_event_comms.h"
#include "nvr/viewer/model/stream/vsp_connect.h"
#include "platform/text/utf.h"

namespace {

// Log lines print an open end as -2.
int log_end(int64_t end) {
    return end == MDL_ENDLESS ? -2 : int(end);
}
int log_len(const MDL_TimeRange& r) {
    // An endless range is measured up to VSP_EVENT_OPEN_END, so the logged length comes from that
    // constant and not from MDL_ENDLESS.
    return int((r.end == MDL_ENDLESS ? VSP_EVENT_OPEN_END : r.end) - r.begin);
}

// FILE and RCNT events (both states) are passed over by the navigation.
bool navigable(const MDL_EventRecord& e) {
    // Priorities outside 1 to 5 are skipped as well, which includes the 0 that the line parser
    // gives when no digit stands in the priority's place.
    return e.code != 14 && e.code != 15 && e.code != 38 && e.code != 39 && e.priority >= 1 && e.priority <= 5;
}

// The parts of `want` that none of `have` (merged, by begin) covers, in order.
std::vector<MDL_TimeRange> subtract(const MDL_TimeRange& want, const std::vector<MDL_TimeRange>& have) {
    std::vector<MDL_TimeRange> out;
    if (want.empty()) return out;
    // The cursor marks how far the wanted range is settled. Wanting 10 to 50 with 0 to 15 and 20
    // to 30 at hand moves it to 15, yields 15 to 20, moves it to 30 and finally yields 30 to 50.
    int64_t cursor = want.begin;
    for (const MDL_TimeRange& r : have) {
        if (r.end <= cursor) continue;
        if (r.begin >= want.end) break;
        if (r.begin > cursor) out.push_back({cursor, std::min(r.begin, want.end)});
        cursor = std::max(cursor, r.end);
        if (cursor >= want.end) break;
    }
    if (cursor < want.end) out.push_back({cursor, want.end});
    return out;
}

// Overlapping or touching ranges become one.
void merge(std::vector<MDL_TimeRange>& ranges) {
    // Sorted by begin, a range can only join the last one put out, so a single pass is enough.
    std::sort(ranges.begin(), ranges.end(),
              [](const MDL_TimeRange& a, const MDL_TimeRange& b) { return a.begin < b.begin; });
    std::vector<MDL_TimeRange> out;
    for (const MDL_TimeRange& r : ranges) {
        if (r.empty()) continue;
        if (!out.empty()) {
            const MDL_TimeRange u = MDL_Union(out.back(), r);
            // An empty union means there is a gap between the two, so the range starts a new
            // entry.
            if (!u.empty()) {
                out.back() = u;
                continue;
            }
        }
        out.push_back(r);
    }
    ranges.swap(out);
}

void insert_by_begin(std::vector<MDL_ClientInterest*>& interests, MDL_ClientInterest* interest) {
    // upper_bound puts an interest behind those with the same begin, so equals keep their order of
    // arrival.
    const auto at = std::upper_bound(
        interests.begin(), interests.end(), interest,
        [](const MDL_ClientInterest* a, const MDL_ClientInterest* b) { return a->begin < b->begin; });
    interests.insert(at, interest);
}

}  // namespace

MDL_EventMgr::MDL_EventMgr(void* iopoint, platform::clock::Clock& clock) : iopoint_(iopoint), clock_(clock) {
    log_detail("MDL_EventMgr::MDL_EventMgr() for iopoint = 0x%x\n",
               unsigned(reinterpret_cast<uintptr_t>(iopoint_)));
}

MDL_EventMgr::~MDL_EventMgr() {
    log_detail("MDL_EventMgr::~MDL_EventMgr()\n");
    // Comes first, so that the request objects stop calling back and are gone before the client
    // records they would report to are destroyed.
    mem_Disconnect();
    Held held = take_lock();
    for (auto& [client, record] : clients_) delete_owned(record);
    clients_.clear();
    log_trace("MDL_EventMgr::~MDL_EventMgr() - done\n");
}

MDL_EventMgr::Held MDL_EventMgr::take_lock() const {
    Held h;
    {
        // This mutex guards just the copying of the pointer, which mem_Connect may replace. It is
        // released before the client lock is awaited, so a long wait there does not block others
        // from reading the pointer.
        std::lock_guard guard(lock_pointer_mutex_);
        h.mutex = lock_;
    }
    // Before the first mem_Connect there is no client lock, and the returned Held then locks
    // nothing.
    if (h.mutex) h.lock = std::unique_lock(*h.mutex);
    return h;
}

int64_t MDL_EventMgr::Now() const {
    return std::chrono::duration_cast<std::chrono::seconds>(clock_.wall_now().time_since_epoch()).count();
}

bool MDL_EventMgr::mem_Connect(const std::string& camera_id, std::u16string_view host,
                               std::u16string_view port, std::u16string_view user,
                               std::u16string_view password) {
    log_detail("MDL_EventMgr::mem_Connect(%s, %s, ...)\n", camera_id.c_str(),
               platform::text::utf16_to_utf8(host).c_str());
    // Connecting again starts from scratch: the old request objects and the known events go, while
    // the registered clients stay.
    if (connected_) mem_Disconnect();
    // Two request objects to the same server: one fetches recorded stretches, the other carries
    // the live request, so neither has to wait for the other's turn.
    auto recorded = std::make_unique<MEM_EventComms>(*this, camera_id, host, port, user, password);
    auto live = std::make_unique<MEM_EventComms>(*this, camera_id, host, port, user, password);
    {
        std::lock_guard guard(lock_pointer_mutex_);
        // The lock comes from the connection, so it has to be set before take_lock below; the new
        // objects are then installed under the lock that later calls will use.
        lock_ = recorded->Stream().Connection()->SharedClientLock();
    }
    Held held = take_lock();
    // The objects are installed whatever their state; the result alone tells the caller whether
    // both began idle.
    const bool ok = recorded->State() == MEC_STATE_IDLE && live->State() == MEC_STATE_IDLE;
    recorded_ = std::move(recorded);
    live_ = std::move(live);
    recorded_lost_ = false;
    live_lost_ = false;
    connected_ = true;
    return ok;
}

void MDL_EventMgr::mem_Disconnect() {
    // Declared outside the inner block so that the objects moved into them are destroyed on
    // return, when the lock has already been released.
    std::unique_ptr<MEM_EventComms> recorded, live;
    {
        Held held = take_lock();
        if (!recorded_ && !live_) return;
        // Their callbacks stop here; the streams go below, outside the lock,
        // as the last of them may end the server's connection.
        if (recorded_) recorded_->Detach();
        if (live_) live_->Detach();
        log_detail("MDL_EventMgr::mem_Disconnect()\n");
        recorded = std::move(recorded_);
        live = std::move(live_);
        // The known ranges go, but the ranges the clients asked for remain in their records, so
        // after a new connection mem_NextUnknownRange reports them as unknown again.
        known_.clear();
        connected_ = false;
    }
}

bool MDL_EventMgr::mem_IsConnected() const {
    return connected_ && !recorded_lost_ && !live_lost_;
}

void MDL_EventMgr::mem_MarkLost() {
    // Marks the loss without destroying anything. From then on mem_AddInterest refuses interests,
    // until mem_Connect clears both marks.
    if (!connected_) return;
    recorded_lost_ = true;
    live_lost_ = true;
}

void MDL_EventMgr::delete_owned(ClientRecord& record) {
    // Interests the manager does not own are merely forgotten; their client still has to delete
    // them.
    for (MDL_ClientInterest* i : record.interests)
        if (i->IsOwnedByManager()) delete i;
    record.interests.clear();
}

void MDL_EventMgr::mem_RegisterClient(void* client, MDL_ClientCallback callback) {
    Held held = take_lock();
    auto it = clients_.find(client);
    if (it != clients_.end()) {
        // Registering a known client again discards its interests and its asked ranges, so it
        // starts as a new one.
        delete_owned(it->second);
        clients_.erase(it);
    }
    clients_[client].callback = callback;
}

void MDL_EventMgr::mem_UnregisterClient(void* client) {
    Held held = take_lock();
    const auto it = clients_.find(client);
    if (it == clients_.end()) return;
    delete_owned(it->second);
    clients_.erase(it);
}

void MDL_EventMgr::refuse(MDL_ClientInterest* interest) {
    // The interest is told before it may be deleted. After this call a caller must not touch an
    // interest owned by the manager.
    interest->OnRefused();
    if (interest->IsOwnedByManager()) delete interest;
}

bool MDL_EventMgr::live_due() const {
    // True when the live request needs a restart, after a loss or after using up its retries.
    // While it holds, new interests are refused and mem_OnTimer makes the next live request.
    return live_ && live_->IsLive() && (live_lost_ || live_->RetryCount() >= MEC_LIVE_RETRY_LIMIT);
}

MDL_TimeRange MDL_EventMgr::mem_FindUnknownRange(const MDL_TimeRange& r, bool finished_only) const {
    // Finds the first missing piece only; callers ask again once it is filled. With 0 to 10 and 20
    // to 30 known, a range from 5 to 40 yields 10 to 20, and when that is known too, 30 to 40. The
    // walk relies on known_ being sorted by begin.
    if (known_.empty()) return r;
    const MDL_EventRange* prev = known_.front().get();
    if (r.begin < prev->begin) return MDL_Intersect(r, {r.begin, prev->begin});
    for (size_t i = 1; i < known_.size(); ++i) {
        const MDL_EventRange* cur = known_[i].get();
        // With finished_only, a range still being loaded is passed over here, so its span counts
        // as a gap unless another range covers it.
        if (finished_only && !cur->complete && !cur->live) continue;
        const MDL_TimeRange gap = MDL_Intersect({prev->end, cur->begin}, r);
        if (!gap.empty()) return gap;
        // A range inside an earlier, longer one does not shorten what is known.
        if (cur->end >= prev->end) prev = cur;
    }
    // A live range keeps growing, so whatever lies behind its end counts as taken care of.
    if (prev->end >= r.end || prev->live) return {};
    return MDL_Intersect(r, {prev->end, r.end});
}

std::optional<MDL_TimeRange> MDL_EventMgr::mem_NextUnknownRange() {
    for (const auto& [client, record] : clients_) {
        for (const MDL_TimeRange& r : record.ranges) {
            // Passing false makes ranges already being loaded count as known, so the same stretch
            // is not requested twice.
            const MDL_TimeRange unknown = mem_FindUnknownRange(r, false);
            if (!unknown.empty()) return unknown;
        }
    }
    return std::nullopt;
}

void MDL_EventMgr::update_completeness(MDL_ClientInterest& interest) const {
    // An open-ended interest can always get further events, so its completeness is not worked out.
    if (interest.end == VSP_EVENT_OPEN_END) return;
    interest.complete = mem_FindUnknownRange({interest.begin, interest.end}, true).empty();
}

MDL_EventList MDL_EventMgr::known_events_in(const MDL_TimeRange& r) const {
    MDL_EventList out;
    for (const auto& range : known_) {
        if (MDL_Intersect(range->range(), r).empty()) continue;
        // The list holds pointers to events that known_ owns. They stay good only until the known
        // ranges are cleared, so a receiver that needs an event for longer has to copy it.
        for (const auto& e : range->events)
            if (r.holds(e->time)) out.push_back(e.get());
    }
    return out;
}

MDL_EventRange* MDL_EventMgr::mem_NewKnownRange(int64_t begin, int64_t end, bool live) {
    auto range = std::make_unique<MDL_EventRange>();
    range->begin = begin;
    range->end = end;
    range->live = live;
    MDL_EventRange* made = range.get();
    // Keeps known_ sorted by begin, which the gap search and the event navigation depend on. The
    // returned pointer survives later insertions, as the vector moves its unique_ptrs and not the
    // ranges.
    const auto at =
        std::upper_bound(known_.begin(), known_.end(), begin,
                         [](int64_t b, const std::unique_ptr<MDL_EventRange>& k) { return b < k->begin; });
    known_.insert(at, std::move(range));
    return made;
}

void MDL_EventMgr::mer_AddEvent(MDL_EventRange* range, std::unique_ptr<MDL_EventRecord> event) {
    const MDL_EventRecord* added = range->Add(std::move(event));
    // Ends are exclusive, so an event at second 100 in a range ending at 90 pushes the end to 101.
    // This is done before the clients are told, so they find the event inside a known range.
    if (added->time + 1 > range->end) range->end = added->time + 1;
    mem_notifyUpdate(*added);
}

void MDL_EventMgr::mem_notifyUpdate(const MDL_EventRecord& event) {
    // Callbacks may register, unregister and add interests meanwhile: each
    // client and list is looked up anew.
    std::vector<void*> keys;
    for (const auto& [client, record] : clients_) keys.push_back(client);
    const MDL_EventList one{&event};
    for (void* client : keys) {
        auto it = clients_.find(client);
        if (it == clients_.end()) continue;
        bool taken = false;
        // A copy, because OnEvents may change the record's own list during the loop.
        const std::vector<MDL_ClientInterest*> interests = it->second.interests;
        for (MDL_ClientInterest* interest : interests) {
            log_detail("MDL_EventMgr::mem_notifyUpdate, try client %s %p\n", interest->name.c_str(),
                       static_cast<void*>(interest));
            // The first interest that covers the time takes the event; the client's other
            // interests and its callback are then passed by. MDL_InternalEnd puts an open end into
            // the form this comparison needs.
            if (interest->begin <= event.time && event.time < MDL_InternalEnd(interest->end)) {
                log_detail("MDL_EventMgr::mem_notifyUpdate, found target for event %p\n",
                           static_cast<const void*>(&event));
                interest->OnEvents(one);
                taken = true;
                break;
            }
        }
        if (taken) continue;
        it = clients_.find(client);
        if (it == clients_.end() || it->second.callback == nullptr) continue;
        const MDL_ClientCallback callback = it->second.callback;
        // Copied for the same reason as the interests: the callback may add ranges. The ranges are
        // kept merged, so one event falls into at most one of them.
        const std::vector<MDL_TimeRange> ranges = it->second.ranges;
        for (const MDL_TimeRange& r : ranges)
            if (r.holds(event.time)) callback(client, one);
    }
}

void MDL_EventMgr::mer_CompleteRequest(MDL_EventRange* range, int64_t requested_end) {
    // A bounded request makes its whole stretch known, even the part without events, so it is not
    // asked for again. An endless one keeps the end its events have reached.
    if (requested_end != MDL_ENDLESS) range->end = requested_end;
    range->complete = true;
    log_detail("MDL_EventMgr::mer_CompleteRequest - updating event range %d %d\n", MDL_LogInt(range->begin),
               MDL_LogInt(range->end));
    for (auto& [client, record] : clients_) {
        std::vector<MDL_ClientInterest*> kept;
        std::vector<MDL_ClientInterest*> retired;
        for (MDL_ClientInterest* interest : record.interests) {
            update_completeness(*interest);
            (interest->complete ? retired : kept).push_back(interest);
        }
        // The list is replaced before the finished interests are deleted, so the record never
        // holds a deleted one. Those owned by the client are dropped from the list with complete
        // set.
        record.interests.swap(kept);
        for (MDL_ClientInterest* interest : retired)
            if (interest->IsOwnedByManager()) delete interest;
    }
}

void MDL_EventMgr::mem_AddInterest(void* client, MDL_ClientInterest* interest) {
    if (interest == nullptr) return;
    Held held = take_lock();
    const int64_t now = Now();
    log_detail("mem_AddInterest first\n");
    full_dump();
    log_detail("Received new interest from %p, range %d %d, len %d\n", client, MDL_LogInt(interest->begin),
               MDL_LogInt(interest->end), MDL_LogInt(interest->end - interest->begin));
    // A manager without request objects, or whose server was lost, takes no
    // interest; neither does it keep one of a client it does not know.
    if (!recorded_ || !live_ || recorded_lost_ || live_due()) {
        refuse(interest);
        return;
    }
    // A reversed pair is put in order first, as the clipping and the range arithmetic below need
    // begin before end. The open end is a marker, not a time, and is left out.
    if (interest->end != VSP_EVENT_OPEN_END && interest->end < interest->begin)
        std::swap(interest->begin, interest->end);
    const auto it = clients_.find(client);
    if (it == clients_.end()) {
        log_info("MDL_EventMgr::mem_AddInterest, Client not registered %p\n", static_cast<void*>(interest));
        refuse(interest);
        return;
    }
    ClientRecord& record = it->second;
    if (interest->end != VSP_EVENT_OPEN_END && interest->end > now) {
        log_detail("client asked for a range past now\n");
        // Events cannot be recorded beyond the present, so a bounded interest is cut at now;
        // waiting for later events takes an open end.
        interest->end = now;
    }
    // Only what this client has not asked for before is handled. If it asked for 100 to 200
    // earlier and now asks for 150 to 300, 200 to 300 remains.
    const std::vector<MDL_TimeRange> fresh =
        subtract({interest->begin, MDL_InternalEnd(interest->end)}, record.ranges);
    if (log_level() >= LOG_LEVEL_DETAIL) {
        log_detail("Dumping range container\n");
        for (const MDL_TimeRange& r : fresh)
            log_detail("\t Begin: %d, End: %d, Len: %d\n", MDL_LogInt(r.begin), log_end(r.end), log_len(r));
        log_detail("End dumping range container\n");
    }
    if (!fresh.empty()) {
        log_detail("MDL_EventMgr: adding client interest from %x, %d %d\n",
                   unsigned(reinterpret_cast<uintptr_t>(client)), MDL_LogInt(interest->begin),
                   MDL_LogInt(interest->end));
        for (const MDL_TimeRange& r : fresh) {
            log_detail("MDL_EventMgr: new_ranges adding unknown range %d %d len %d\n", MDL_LogInt(r.begin),
                       log_end(r.end), log_len(r));
            const MDL_EventList known = known_events_in(r);
            // Events already at hand are delivered here, before mem_AddInterest returns, so a
            // client must be ready for them when it makes the call.
            if (!known.empty()) interest->OnEvents(known);
            record.ranges.push_back(r);
        }
        // The next subtract needs these ranges sorted and without overlap.
        merge(record.ranges);
        // A bounded interest lies in the past and needs only the recorded request; the live one is
        // made for an open end.
        if (interest->end == VSP_EVENT_OPEN_END) live_->mec_makeLiveRequest(now);
        recorded_->mec_makeRequest(now);
        full_dump();
    }
    update_completeness(*interest);
    // A bounded interest whose span is fully loaded has nothing to wait for and is not kept. It is
    // deleted at once if the manager owns it, so the caller must not use the pointer after the
    // call.
    if (!interest->complete || interest->end == VSP_EVENT_OPEN_END)
        insert_by_begin(record.interests, interest);
    else if (interest->IsOwnedByManager())
        delete interest;
    log_detail("mem_AddInterest after\n");
}

void MDL_EventMgr::mem_OnTimer() {
    Held held = take_lock();
    // Meant to be called repeatedly: it does nothing until the live request is lost or out of
    // retries.
    if (!live_due()) return;
    live_->SetRetryCount(MEC_LIVE_IMMEDIATE_RETRIES);
    live_->mec_makeLiveRequest(Now());
}

std::optional<MDL_EventRecord> MDL_EventMgr::mem_FindNextEvent(int64_t t) {
    Held held = take_lock();
    if (!recorded_ || !live_) return std::nullopt;
    // Skips to the range that holds t or, if t lies in a gap, to the next one. With 0 to 10 and 20
    // to 30 known and t at 15, the search starts in the second range. The result is a copy, so it
    // outlives the lock.
    size_t i = 0;
    while (i < known_.size() && !known_[i]->range().holds(t) && known_[i]->begin <= t) ++i;
    for (; i < known_.size(); ++i)
        for (const auto& e : known_[i]->events)
            if (e->time > t && navigable(*e)) return *e;
    return std::nullopt;
}

std::optional<MDL_EventRecord> MDL_EventMgr::mem_FindPrevEvent(int64_t t) {
    Held held = take_lock();
    if (!recorded_ || !live_ || known_.empty()) return std::nullopt;
    size_t i = 0;
    while (i < known_.size() && !known_[i]->range().holds(t) && known_[i]->begin <= t) ++i;
    // When t lies behind the known ranges, the search starts from the last one.
    if (i == known_.size()) i = known_.size() - 1;
    // The unsigned index is tested before it is lowered, so the loop still visits range 0 and then
    // stops without wrapping round.
    for (size_t r = i + 1; r-- > 0;) {
        const auto& events = known_[r]->events;
        // In the starting range from the first event at or after t, backwards;
        // in earlier ranges from their last event.
        size_t from = events.size();
        // With events at 21, 25 and 28 and t at 25, from becomes 1 and the first event looked at
        // is the one at 21. This needs the events of a range sorted by time.
        if (r == i)
            from = size_t(std::lower_bound(events.begin(), events.end(), t,
                                           [](const std::unique_ptr<MDL_EventRecord>& e, int64_t v) {
                                               return e->time < v;
                                           }) -
                          events.begin());
        for (size_t k = from; k-- > 0;) {
            const MDL_EventRecord& e = *events[k];
            if (e.time < t && navigable(e)) return e;
            log_trace("event_i %d\n", MDL_LogInt(e.time));
        }
    }
    return std::nullopt;
}

void MDL_EventMgr::mem_Dump() {
    if (log_level() < LOG_LEVEL_DETAIL) return;
    // full_dump gets here from mem_AddInterest, which already holds the lock, so the client lock
    // has to allow the same thread to take it again.
    Held held = take_lock();
    log_detail("MDL_EventMgr::mem_Dump() - mem_currentEvents:\n");
    log_detail("MDL_EventMgr::mem_Dump() - mem_knownRanges:\n");
    size_t events = 0;
    for (const auto& r : known_) {
        log_detail("event range from %d to %d # of events = %u complete = %u  live = %u\n",
                   MDL_LogInt(r->begin), log_end(r->end), unsigned(r->events.size()), unsigned(r->complete),
                   unsigned(r->live));
        events += r->events.size();
    }
    log_detail("MDL_EventMgr::mem_Dump() - found %d events.\n", int(events));
}

// Walks clients_ without taking the lock itself; the caller must hold it, as mem_AddInterest does.
void MDL_EventMgr::full_dump() {
    if (log_level() < LOG_LEVEL_DETAIL) return;
    log_detail("-----------------0\n");
    mem_Dump();
    for (const auto& [client, record] : clients_) {
        log_detail("Dumping client %x\n", unsigned(reinterpret_cast<uintptr_t>(client)));
        log_detail("\tClient Interests\n");
        for (const MDL_ClientInterest* i : record.interests)
            log_detail("\t\tfrom: %d to: %d,\t%s\n", MDL_LogInt(i->begin), MDL_LogInt(i->end),
                       i->complete ? "complete" : "incomplete");
        log_detail("\tInterests list\n");
        for (const MDL_TimeRange& r : record.ranges)
            log_detail("\t\tfrom: %d to: %d\n", MDL_LogInt(r.begin), log_end(r.end));
    }
    log_detail("-----------------1\n");
}

std::vector<MDL_EventMgr::RangeInfo> MDL_EventMgr::mem_KnownRanges() {
    Held held = take_lock();
    // A snapshot by value, which the caller may read after the lock is released.
    std::vector<RangeInfo> out;
    for (const auto& r : known_) out.push_back({r->begin, r->end, r->events.size(), r->complete, r->live});
    return out;
}
