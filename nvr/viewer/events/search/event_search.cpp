// The event search's thread, criteria and results (see event_search.h).
#include "nvr/viewer/events/search/event_search.h"

#include <cstdint>
#include <ctime>
#include <utility>

#include "nvr/lib/support/log.h"
#include "nvr/viewer/events/timeline/event_slate_core.h"
#include "nvr/viewer/model/areas/area.h"
#include "nvr/viewer/model/config/config_system.h"
#include "nvr/viewer/model/events/mdl_event_mgr.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/iopoints/io_point.h"

namespace {

// How long the worker waits for a kill between two looks at its interests.
constexpr int kSearchPollMs = 500;

// Shortens a pointer to fit the log's %x: on a 64-bit system only the low 32 bits remain. Good for
// matching log lines, not for finding the object.
unsigned LogAddress(const void* p) {
    return unsigned(reinterpret_cast<uintptr_t>(p));
}

}  // namespace

int64_t EventSearchLocalSeconds(const EventSearchDateTime& local) {
    std::tm tm{};
    if (local) {
        // struct tm counts years from 1900 and months from 0, so 5 March 2024 becomes tm_year 124,
        // tm_mon 2, tm_mday 5.
        tm.tm_year = int(local->year) - 1900;
        tm.tm_mon = int(local->month) - 1;
        tm.tm_mday = local->day;
        tm.tm_hour = local->hour;
        tm.tm_min = local->minute;
        tm.tm_sec = local->second;
    } else {
        tm.tm_year = -1 - 1900;
        tm.tm_mon = -1 - 1;
        tm.tm_mday = -1;
        tm.tm_hour = -1;
        tm.tm_min = -1;
        tm.tm_sec = -1;
    }
    tm.tm_isdst = -1;
    return int64_t(std::mktime(&tm));
}

// ---- ClientInterestForSearch ----

ClientInterestForSearch::ClientInterestForSearch(EventSearchThrd* thread, IoPoint* point, int64_t from,
                                                 int64_t to)
    : MDL_ClientInterest(from, to, "Baseclass"), thread_(thread), point_(point) {}

// Runs on the manager's data thread and adds only which camera the events belong to.
void ClientInterestForSearch::OnEvents(const MDL_EventList& events) {
    thread_->Deliver(point_, events);
}

const char* ClientInterestForSearch::StateText() const {
    if (complete.load()) return "complete";
    return refused_.load() ? "refused" : "pending";
}

// Sets a flag and leaves the clean-up to the worker, which sees the flag at its next look, up to
// one poll later.
void ClientInterestForSearch::OnRefused() {
    log_info("EventSearchThrd - interest 0x%x refused by its event manager\n", LogAddress(this));
    refused_.store(true);
}

// ---- EventSearchThrd ----

EventSearchThrd::EventSearchThrd() {
    log_detail("EventSearchThrd::EventSearchThrd()\n");
}

EventSearchThrd::~EventSearchThrd() {
    log_detail("EventSearchThrd::~EventSearchThrd()\n");
    // The wait has to happen in this destructor: MainLoop uses this class's members, which are
    // gone by the time the base destructor runs.
    SendKill();
    WaitForDeath(NVR_INFINITE);
}

void EventSearchThrd::SetParameters(Location* location, Zone* zone, IoPoint* camera,
                                    const EventSearchDateTime& from, const EventSearchDateTime& to,
                                    ConfigSystem* config) {
    location_ = location;
    zone_ = zone;
    camera_ = camera;
    from_ = from;
    to_ = to;
    config_ = config;
}

// listener_ is read without a lock on the data threads, so it must be set before the thread starts
// and not changed while it runs.
void EventSearchThrd::Deliver(IoPoint* point, const MDL_EventList& events) {
    if (listener_) listener_(point, events);
}

bool EventSearchThrd::IsEventMgrConnected(IoPoint* point) {
    return point != nullptr && point->GetEventMgr().mem_IsConnected();
}

void EventSearchThrd::MainLoop() {
    log_detail("EventSearchThrd::MainLoop()\n");
    // Settled before registering, because the zone and whole-configuration walks look cameras up
    // through it.
    if (config_ == nullptr) config_ = GetModelConfigSystem();
    if (camera_ != nullptr) {
        // A single camera that is not connected registers nothing; the search then ends after the
        // first poll without events.
        if (IsEventMgrConnected(camera_)) RegisterIoPoint(camera_);
    } else if (zone_ != nullptr) {
        RegisterZone(zone_);
    } else if (location_ != nullptr) {
        RegisterLocation(location_);
    } else {
        RegisterAll();
    }
    log_detail("EventSearchThrd::MainLoop() - all interests registered, now waiting\n");
    for (;;) {
        // This wait also paces the loop. Nothing wakes it when an interest completes, so the end
        // is noticed up to 500 ms late.
        if (WaitForKill(kSearchPollMs)) {
            log_detail("EventSearchThrd::MainLoop() - user canceled!\n");
            break;
        }
        // Starts true, so a search that registered no interest counts as done.
        bool all = true;
        for (const auto& interest : interests_) all = all && interest->Done();
        if (all) break;
    }
    for (auto& interest : interests_) {
        log_detail("EventSearchThrd::MainLoop() - interest 0x%x is %s\n", LogAddress(interest.get()),
                   interest->StateText());
        // Unregistering waits for a delivery under way; none comes after it.
        interest->Point()->GetEventMgr().mem_UnregisterClient(this);
        interest.reset();
    }
    interests_.clear();
    // Called after every manager has been left, so no delivery can follow the finished signal.
    // EventSearchResults::Tick relies on that order.
    if (completion_) completion_();
    log_detail("EventSearchThrd::MainLoop - end()\n");
}

// False tells the zone, location and configuration walks to stop, which is how a kill cuts a long
// registration short. A camera already asked returns true so that the walk goes on.
bool EventSearchThrd::RegisterIoPoint(IoPoint* point) {
    if (CheckKill() == NVR_THREAD_KILLED || point == nullptr) return false;
    // A camera listed twice is asked once: registering again would drop the
    // first interest from its manager, and it would never complete.
    for (const auto& interest : interests_)
        if (interest->Point() == point) return true;
    const int64_t from = EventSearchLocalSeconds(from_);
    const int64_t to = EventSearchLocalSeconds(to_);
    // The vector owns the interest before the manager gets its bare pointer, and it must keep it
    // until MainLoop has unregistered from that manager.
    interests_.push_back(std::make_unique<ClientInterestForSearch>(this, point, from, to));
    MDL_EventMgr& events = point->GetEventMgr();
    // The thread itself is the client key: the interest is added under it, and MainLoop
    // unregisters with the same pointer.
    events.mem_RegisterClient(this, nullptr);
    log_detail("EventSearchThread registering as client %x\n", LogAddress(this));
    events.mem_AddInterest(this, interests_.back().get());
    return true;
}

bool EventSearchThrd::RegisterZone(const Zone* zone) {
    // Nothing to ask is not a kill, so the walk continues.
    if (config_ == nullptr || zone == nullptr) return true;
    for (const IoPointer& pointer : zone->GetMembers()) {
        // Members that are not cameras, or that the lookup does not find, come out null and are
        // skipped, as are cameras without a connection.
        auto* camera = dynamic_cast<Camera*>(config_->FindIoPoint(pointer));
        if (camera == nullptr || !IsEventMgrConnected(camera)) continue;
        if (!RegisterIoPoint(camera)) return false;
    }
    return true;
}

bool EventSearchThrd::RegisterLocation(const Location* location) {
    if (location == nullptr) return true;
    for (const Zone* zone : location->GetZones())
        if (!RegisterZone(zone)) return false;
    return true;
}

bool EventSearchThrd::RegisterAll() {
    if (config_ == nullptr) return true;
    for (const Location* location : config_->GetLocations())
        if (!RegisterLocation(location)) return false;
    return true;
}

// ---- criteria ----

bool EventSearchMatches(const EventSearchCriteria& criteria, const MDL_EventRecord& event) {
    // The code packs both values: 9 gives type 4 and state 1, 8 gives type 4 and state 0.
    const int32_t type = event.code / 2;
    const int32_t state = event.code % 2;
    if (type == kFileEventType) return false;
    if (event.priority < 1 || event.priority > 5) return false;
    if (criteria.priority != -1 && criteria.priority != event.priority) return false;
    if (criteria.type != -1 && criteria.type != type) return false;
    if (criteria.state != -1 && criteria.state != state) return false;
    return criteria.description.empty() ||
           event.description.find(criteria.description) != std::u16string::npos;
}

// ---- EventSearchResults ----

EventSearchThrd::Listener EventSearchResults::Listener() {
    // Captures this, so the results must outlive the thread that holds the callback.
    return [this](IoPoint* point, const MDL_EventList& events) { pending_.Append(point, events); };
}

EventSearchThrd::Completion EventSearchResults::Completion() {
    return [this] { finished_.store(true); };
}

// Must run before the new thread starts. It wipes the finished signal a cancelled search may have
// left; run later, it could wipe the new search's own.
void EventSearchResults::Begin(const EventSearchCriteria& criteria) {
    criteria_ = criteria;
    finished_.store(false);
}

EventSearchResults::TickResult EventSearchResults::Tick(Sink& sink, size_t budget) {
    TickResult result;
    // Read before the map: every delivery precedes the finished signal.
    const bool finished = finished_.load();
    for (const auto& [point, records] : pending_.Take(budget)) {
        for (const MDL_EventRecord* event : records) {
            ++result.examined;
            if (!EventSearchMatches(criteria_, *event)) continue;
            sink.AddEvent(point, *event);
            ++result.added;
        }
    }
    // With 450 events delivered and a budget of 200, ticks examine 200, 200 and 50, and the third
    // can report the end. Resetting the flag makes that report come once.
    if (finished && pending_.Empty()) {
        finished_.store(false);
        result.finished = true;
        result.empty = sink.RowCount() == 0;
    }
    return result;
}

void EventSearchResults::Clear() {
    // Leaves finished_ alone, so a stopped search still reports its end on the next tick.
    pending_.Clear();
}
