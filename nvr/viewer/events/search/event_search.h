// The event search, toolkit-free: the worker thread that asks the cameras'
// event managers for one time range (EventSearchThrd with one
// ClientInterestForSearch per camera), the search criteria the results pass
// through, and the budgeted hand-over of the delivered events to a list on
// the user-interface thread (EventSearchResults).
//
// Events flow from the managers' data threads through the interests to the
// results' pending map; the UI thread drains it on its timer, at most a
// budget of events a tick, so that a large answer never blocks it.
//
// EventSearchThrd, a worker on the viewer's thread base, adds one ClientInterestForSearch per
// connected camera of its scope (a camera, a zone, a location or every placed camera of the
// configuration), waits in 500 ms steps for a kill or every interest done, then leaves each
// manager, logs each interest complete, refused or pending, and calls its completion; the
// destructor kills, then waits. A manager that refuses the interest (its live stream out of
// retries, its server lost) marks it done; the completion flags are atomic.
//
// EventSearchLocalSeconds reads a picker's local date-time through mktime with the system's
// daylight saving. EventSearchCriteria / EventSearchMatches: never FILE, priorities 1 to 5 only,
// priority, type = code / 2, state = code mod 2, an exact case-sensitive text. EventSearchResults
// puts the deliveries into a pending map; Tick moves them through the criteria into a list sink,
// 200 a tick, and finishes once the ended search is drained, telling whether the list stayed empty.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "nvr/viewer/events/pending_event_map.h"
#include "nvr/viewer/foundation/nvr_thread_object.h"
#include "nvr/viewer/model/events/mdl_event_record.h"
#include "platform/clock/calendar.h"

class ConfigSystem;
class EventSearchThrd;
class IoPoint;
class Location;
class Zone;

// A local date and time as the search's pickers give it; nothing when not valid.
using EventSearchDateTime = std::optional<platform::clock::SystemTime>;

// Seconds since 1970 (UTC) of a local date-time, the system deciding on
// daylight saving time; every part -1 when the value is not valid (and
// passed on as mktime makes it).
int64_t EventSearchLocalSeconds(const EventSearchDateTime& local);

// One camera's share of a search: delivers the manager's events to the
// thread's listener; the thread, not the manager, deletes it. A refusal
// counts as done, so that a camera whose manager takes no interest does not
// hold the search up.
class ClientInterestForSearch final : public MDL_ClientInterest {
  public:
    ClientInterestForSearch(EventSearchThrd* thread, IoPoint* point, int64_t from, int64_t to);

    void OnEvents(const MDL_EventList& events) override;
    void OnRefused() override;
    bool IsOwnedByManager() const override { return false; }

    IoPoint* Point() const { return point_; }
    bool Refused() const { return refused_.load(); }
    // Complete, or refused.
    bool Done() const { return complete.load() || refused_.load(); }
    // "complete", "refused" or "pending", for the log.
    const char* StateText() const;

  private:
    EventSearchThrd* const thread_;
    IoPoint* const point_;
    std::atomic<bool> refused_{false};
};

class EventSearchThrd : public nvr_CThreadObject {
  public:
    // Called on the managers' data threads with each delivery, inside the manager's lock.
    using Listener = std::function<void(IoPoint* point, const MDL_EventList& events)>;
    // Called on the worker thread when the search ends, complete or cancelled.
    using Completion = std::function<void()>;

    EventSearchThrd();
    // Asks the thread to end, then waits for it.
    ~EventSearchThrd() override;

    // Before the start. The scope: a camera, else a zone, else a location,
    // else every location of the configuration (`config`; null: the model's).
    void SetParameters(Location* location, Zone* zone, IoPoint* camera, const EventSearchDateTime& from,
                       const EventSearchDateTime& to, ConfigSystem* config = nullptr);
    void SetListener(Listener listener) { listener_ = std::move(listener); }
    void SetCompletion(Completion completion) { completion_ = std::move(completion); }

    // For the interests.
    void Deliver(IoPoint* point, const MDL_EventList& events);

  protected:
    void MainLoop() override;

  private:
    bool RegisterIoPoint(IoPoint* point);
    bool RegisterZone(const Zone* zone);
    bool RegisterLocation(const Location* location);
    bool RegisterAll();
    static bool IsEventMgrConnected(IoPoint* point);

    Listener listener_;
    Completion completion_;
    Location* location_ = nullptr;
    Zone* zone_ = nullptr;
    IoPoint* camera_ = nullptr;
    EventSearchDateTime from_;
    EventSearchDateTime to_;
    ConfigSystem* config_ = nullptr;
    std::vector<std::unique_ptr<ClientInterestForSearch>> interests_;  // the worker's own
};

// What a search keeps of the delivered events: -1 (empty) for "any".
struct EventSearchCriteria {
    int32_t priority = -1;
    int32_t type = -1;           // event code / 2
    int32_t state = -1;          // event code mod 2
    std::u16string description{};  // an exact, case-sensitive part of the event's text
};

// FILE events never pass, nor a priority outside 1 to 5.
bool EventSearchMatches(const EventSearchCriteria& criteria, const MDL_EventRecord& event);

// A search's results between the thread and the list: the thread's callbacks
// append under the map's lock; Tick, on the UI thread, examines at most a
// budget of delivered events and hands the matching ones to the list.
class EventSearchResults {
  public:
    static constexpr size_t kEventsPerTick = 200;

    // What the list offers the results.
    struct Sink {
        virtual ~Sink() = default;
        virtual void AddEvent(const IoPoint* point, const MDL_EventRecord& event) = 0;
        virtual size_t RowCount() const = 0;
    };
    struct TickResult {
        size_t examined = 0;
        size_t added = 0;
        // The search has ended and everything it delivered was examined (once a search).
        bool finished = false;
        // ... and the list holds no row.
        bool empty = false;
    };

    // The callbacks to give the search thread.
    EventSearchThrd::Listener Listener();
    EventSearchThrd::Completion Completion();

    // A new search with these criteria (after Clear).
    void Begin(const EventSearchCriteria& criteria);
    TickResult Tick(Sink& sink, size_t budget = kEventsPerTick);
    // Drops what waits (after the thread has stopped: its records may go).
    void Clear();
    size_t Pending() const { return pending_.Count(); }
    const EventSearchCriteria& Criteria() const { return criteria_; }

  private:
    PendingEventMap pending_;
    std::atomic<bool> finished_{false};
    EventSearchCriteria criteria_;
};
