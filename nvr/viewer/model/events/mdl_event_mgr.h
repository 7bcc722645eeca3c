// The event manager of one camera (IO point): the viewer's cache of the
// events its storage server recorded for that camera. Views (the timeline,
// the live event log, the event search) register as clients and add
// interests; the manager works out what of each interest it does not know
// yet, fetches it through two request objects (recorded ranges, and the live
// stream of new events), keeps the events in known ranges, hands every event
// to the interests it falls into and retires interests once their range is
// fully known.
//
// Lock: the manager has none of its own; it takes the client lock of the
// command connection its request objects use (shared by every manager of
// that server), held also while the data connection delivers event lists.
// Interest callbacks therefore run on the caller's thread or the data thread,
// inside that lock. mem_IsConnected and mem_MarkLost take no lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nvr/viewer/model/events/mdl_event_record.h"
#include "platform/clock/clock.h"

class MEM_EventComms;

// A time as the event log lines print it: a 32-bit number.
inline int MDL_LogInt(int64_t v) {
    return int(v);
}

class MDL_EventMgr {
  public:
    explicit MDL_EventMgr(void* iopoint, platform::clock::Clock& clock = platform::clock::real_clock());
    // Disconnects when connected; deletes the interests it owns.
    ~MDL_EventMgr();
    MDL_EventMgr(const MDL_EventMgr&) = delete;
    MDL_EventMgr& operator=(const MDL_EventMgr&) = delete;

    // Makes the recorded and the live request object for the camera (its
    // storage id as 16 lower-case hexadecimal digits) on that server.
    bool mem_Connect(const std::string& camera_id, std::u16string_view host, std::u16string_view port,
                     std::u16string_view user, std::u16string_view password);
    // Stops both event streams, deletes the request objects and every known
    // range. Never call it holding the manager's lock.
    void mem_Disconnect();
    // Both request objects exist and neither was marked lost.
    bool mem_IsConnected() const;
    // The server's connection was lost: every new interest is refused until
    // the manager is disconnected and connected again.
    void mem_MarkLost();

    // A client (any pointer, the key) with an optional callback; registering
    // again replaces the record.
    void mem_RegisterClient(void* client, MDL_ClientCallback callback);
    // Forgets the client: its ranges, its interests (deleting those the
    // manager owns).
    void mem_UnregisterClient(void* client);
    // Takes the client's interest: hands it the known events of the parts
    // the client had not asked for yet, requests what is unknown, and keeps it
    // until its range is known (open-ended ones until the client goes). A
    // refused interest gets OnRefused and is deleted when the manager owns it.
    void mem_AddInterest(void* client, MDL_ClientInterest* interest);
    // Every 30 s (each 60th tick) from the live events log: re-requests the live stream once
    // its retries are used up or the server was lost.
    void mem_OnTimer();

    // The first event after second t (t + 1 or later), the last before t,
    // that is neither FILE nor RCNT and has a priority from 1 to 5.
    std::optional<MDL_EventRecord> mem_FindNextEvent(int64_t t);
    std::optional<MDL_EventRecord> mem_FindPrevEvent(int64_t t);
    // The known ranges to the log (level 4 and above).
    void mem_Dump();

    // What the known ranges are now, in order.
    struct RangeInfo {
        int64_t begin = 0;
        int64_t end = 0;  // MDL_ENDLESS never: known ranges end at an event or a requested end
        size_t events = 0;
        bool complete = false;
        bool live = false;
        friend bool operator==(const RangeInfo&, const RangeInfo&) = default;
    };
    std::vector<RangeInfo> mem_KnownRanges();

    // ---- for the request objects (under the lock) -----------------------------------
    std::optional<MDL_TimeRange> mem_NextUnknownRange();
    MDL_EventRange* mem_NewKnownRange(int64_t begin, int64_t end, bool live);
    void mer_AddEvent(MDL_EventRange* range, std::unique_ptr<MDL_EventRecord> event);
    void mer_CompleteRequest(MDL_EventRange* range, int64_t requested_end);
    int64_t Now() const;

  private:
    struct ClientRecord {
        MDL_ClientCallback callback = nullptr;
        std::vector<MDL_TimeRange> ranges;           // merged, by begin
        std::vector<MDL_ClientInterest*> interests;  // by begin
    };
    // The manager's lock held; the lock object kept alive while held.
    struct Held {
        std::shared_ptr<std::recursive_mutex> mutex;
        std::unique_lock<std::recursive_mutex> lock;
    };
    Held take_lock() const;

    MDL_TimeRange mem_FindUnknownRange(const MDL_TimeRange& r, bool finished_only) const;
    void update_completeness(MDL_ClientInterest& interest) const;
    MDL_EventList known_events_in(const MDL_TimeRange& r) const;
    void mem_notifyUpdate(const MDL_EventRecord& event);
    void refuse(MDL_ClientInterest* interest);
    bool live_due() const;
    void full_dump();
    void delete_owned(ClientRecord& record);

    void* const iopoint_;
    platform::clock::Clock& clock_;

    mutable std::mutex lock_pointer_mutex_;  // a leaf: guards lock_ alone
    std::shared_ptr<std::recursive_mutex> lock_;

    std::atomic<bool> connected_{false};
    std::atomic<bool> recorded_lost_{false};
    std::atomic<bool> live_lost_{false};

    // Under the lock.
    std::unique_ptr<MEM_EventComms> recorded_;
    std::unique_ptr<MEM_EventComms> live_;
    std::vector<std::unique_ptr<MDL_EventRange>> known_;  // by begin
    std::map<void*, ClientRecord> clients_;
};
