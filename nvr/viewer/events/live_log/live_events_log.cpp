// The live events log's logic (see live_events_log.h).
#include "nvr/viewer/events/live_log/live_events_log.h"

#include <chrono>
#include <cstdio>

#include "nvr/lib/support/log.h"
#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "nvr/viewer/model/config/config_system.h"
#include "nvr/viewer/model/events/mdl_event_mgr.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/iopoints/io_point.h"
#include "nvr/viewer/model/servers/camera_server.h"
#include "nvr/viewer/model/servers/storage_server.h"
#include "nvr/viewer/model/stream/vsp_connect.h"
#include "nvr/viewer/model/stream/vsp_mgr.h"
#include "nvr/viewer/video/tile/video_input_icon.h"
#include "platform/ui/ui_services.h"

namespace {

// Feeds the live events list from the cameras of the configured storage servers. Initialise
// registers an interest with each camera's event manager and opens a watched connection to each
// server. Incoming events are only queued; OnTimer drains the queue, filters it, fills the list
// and decides whether to show the window, pop up video or update a tile. Connection callbacks keep
// a flag on each server so that a lasting failure is reported once. The destructor takes the
// registrations back before it frees what they point to.
constexpr int32_t kLiveLogFileType = 7;  // FILE, codes 14 and 15
constexpr int32_t kLiveLogSensorType = 3;
constexpr int32_t kLiveLogMotionType = 4;

constexpr char16_t kStorageServerLostEnglish[] =
    u"Communication with the Storage Server (%1!s!) has failed.\n\nTo ensure that event and video data is "
    u"available from this storage server, identify and resolve the problem and then press 'OK' to reconnect "
    u"to "
    u"the Storage Server.\n\nIf you press 'Cancel' then some event data, including all future events, for "
    u"camera "
    u"servers recording to this Storage Server will not be available.";

// Every camera of every camera server of a storage server.
template <class Visit>
void ForEachCamera(const StorageServer& server, Visit visit) {
    for (CameraServer* cameras : server.GetCameraServers())
        if (cameras)
            for (size_t i = 0; i < cameras->GetCameras().size(); ++i)
                if (Camera* camera = cameras->GetCameras()[i]) visit(*camera);
}

}  // namespace

std::u16string StorageServerLostText(std::u16string_view name) {
    std::u16string text = platform::ui::ui_services().load_string(IDS_STORAGE_SERVER_LOST);
    if (text.empty()) text = kStorageServerLostEnglish;
    const std::u16string slot = u"%1!s!";
    const size_t at = text.find(slot);
    // Only the first placeholder is replaced, as plain text, so a percent sign in a server's name
    // has no effect. A text without the placeholder is returned as it is.
    if (at != std::u16string::npos) text.replace(at, slot.size(), name);
    return text;
}

ConfigSystem* LiveEventsLogHost::Config() {
    return GetModelConfigSystem();
}

int64_t LiveEventsLogHost::Now() {
    // Whole seconds since the epoch, the scale on which event times are later compared with the
    // time the last log was destroyed.
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// ---- EventInterestForLiveLog ----

EventInterestForLiveLog::EventInterestForLiveLog(int64_t begin, IoPoint* point, LiveEventsLog* log)
    : MDL_ClientInterest(begin, LiveEventsLog::kInterestEnd, "Live events log"), point_(point), log_(log) {}

void EventInterestForLiveLog::OnEvents(const MDL_EventList& events) {
    // log_ is a plain pointer, so the log has to unregister from the managers before it is
    // destroyed.
    log_->OnEvents(point_, events);
}

// ---- LiveEventsLog ----

std::atomic<int64_t> LiveEventsLog::logStart_{0};
// Shared by successive logs in the process. While it is 0 no log has been destroyed yet, and no
// event with a positive time counts as old.
std::atomic<int64_t> LiveEventsLog::lastDestroyed_{0};

void LiveEventsLog::ResetProcessTimes() {
    logStart_ = 0;
    lastDestroyed_ = 0;
}

LiveEventsLog::LiveEventsLog(LiveEventsLogHost& host, EventListModel& list, nvr_ClientSettings& settings)
    : host_(host), list_(list), settings_(settings) {
    const int64_t now = host_.Now();
    log_detail("eventrequest: LiveEventsWindow, m_initialTime %d, current time %d\n", int(logStart_.load()),
               int(now));
    int64_t unset = 0;
    // Only the first log sets the start. If it starts at 1000 and is destroyed at 1500, a log made
    // at 1600 still asks for events from 1000 on: one of 1400 is then old, one of 1550 new.
    logStart_.compare_exchange_strong(unset, now);
    list_.SetMaxEntries(kMaxEntries);
}

LiveEventsLog::~LiveEventsLog() {
    lastDestroyed_ = host_.Now();
    // The managers were given raw pointers to the interests, so the log unregisters from all of
    // them before the interests are freed.
    for (IoPoint* point : registered_) point->GetEventMgr().mem_UnregisterClient(this);
    interests_.clear();
    for (auto& c : connections_) {
        // Takes the client lock: a callback running now ends before the record goes. A
        // newer log's callback on the same connection stays.
        c->connection->ClearNotifyCallback(c.get());
        // Matches the vm_Connect in Initialise; connections_ holds only records whose connection
        // was not null.
        VSP_Mgr::vm_GetInstance()->vm_Release(c->connection);
    }
    connections_.clear();
    pending_.Clear();
}

void LiveEventsLog::Initialise() {
    EventListModel::PrioritySettings acknowledge{}, notify{}, seconds{}, audio{};
    for (size_t i = 0; i < 5; ++i) {
        const nvr_EventNotifySetting& s = settings_.EventNotify[i];
        dontShow_[i] = s.DontShowEvents.load();
        // A hidden priority never requires acknowledgement, since its events get no row that could
        // be double-clicked. dontShow_ must therefore be filled in first.
        acknowledge[i] = s.RequireAcknowledge.load() && !dontShow_[i] ? 1 : 0;
        notify[i] = s.NotifyOperator.load();
        seconds[i] = s.NotifyDuration.load();
        audio[i] = s.AudioAlert.load();
    }
    list_.SetAcknowledgeRequired(acknowledge);
    list_.SetNotifyOperator(notify);
    list_.SetNotifyDurations(seconds);
    list_.SetAudioAlert(audio);

    ConfigSystem* config = host_.Config();
    if (config) {
        for (size_t s = 0; s < config->GetStorageServers().size(); ++s) {
            StorageServer* server = config->GetStorageServers()[s];
            if (!server) continue;
            ForEachCamera(*server, [&](Camera& camera) {
                auto interest = std::make_unique<EventInterestForLiveLog>(logStart_.load(), &camera, this);
                MDL_EventMgr& events = camera.GetEventMgr();
                events.mem_RegisterClient(this, nullptr);
                log_detailw(u"Live events log registering as client %x for %s\n",
                            unsigned(reinterpret_cast<uintptr_t>(this)), camera.GetName().c_str());
                registered_.push_back(&camera);
                // Taken before the move empties `interest`. The vector owns the object and the
                // manager gets only the pointer, which stays good when the vector grows because
                // only the unique_ptrs move.
                EventInterestForLiveLog* added = interest.get();
                interests_.push_back(std::move(interest));
                events.mem_AddInterest(this, added);
            });
        }
        for (size_t s = 0; s < config->GetStorageServers().size(); ++s) {
            StorageServer* server = config->GetStorageServers()[s];
            if (!server) continue;
            auto c = std::make_unique<Connection>();
            c->log = this;
            c->server = server;
            // The heap record is the callback's context, and its address does not change when the
            // unique_ptr moves into connections_. Log and server are filled in first because the
            // callback reads both.
            c->connection = VSP_Mgr::vm_GetInstance()->vm_Connect(
                server->GetHost(), server->GetPort(), server->GetUser(), server->GetPassword(), c.get(),
                &LiveEventsLog::ConnectionCallback);
            if (c->connection) connections_.push_back(std::move(c));
        }
    }
    closed_ = !(host_.UsesStorageServer() && settings_.ShowLogWindow.load());
}

// ---- showing ----

void LiveEventsLog::Show(bool show) {
    // The setting records the operator's wish even when the command line keeps the window hidden:
    // Show(true) then stores 1 but passes false to ShowWindow.
    if (host_.UsesStorageServer()) settings_.ShowLogWindow = show ? 1 : 0;
    host_.ShowWindow(show && !host_.HiddenByCommandLine());
}

bool LiveEventsLog::IsShown() {
    return host_.UsesStorageServer() && settings_.ShowLogWindow.load() && !closed_;
}

void LiveEventsLog::Toggle() {
    Show(!settings_.ShowLogWindow.load());
    // Read back after Show, which has just flipped the setting: 1 becomes 0 and the log counts as
    // closed. Without a storage server Show leaves the setting alone, and closed_ follows the
    // unchanged value.
    closed_ = !settings_.ShowLogWindow.load();
}

void LiveEventsLog::Close() {
    closed_ = true;
    Show(false);
}

// ---- events ----

void LiveEventsLog::OnEvents(IoPoint* point, const MDL_EventList& events) {
    // Only queues, because the list belongs to the user-interface thread; OnTimer moves the events
    // into it.
    pending_.Append(point, events);
}

void LiveEventsLog::OnTimer() {
    const PendingEventMap::Map batch = pending_.TakeAll();
    const int64_t lastDestroyed = lastDestroyed_.load();
    for (const auto& [key, records] : batch) {
        auto* point = const_cast<IoPoint*>(key);
        for (const MDL_EventRecord* record : records) {
            // Drops the state bit from the code: 14 and 15 both give type 7, 8 and 9 both give 4.
            const int32_t type = record->code / 2;
            const int32_t p = record->priority;
            // The priority check must precede the p - 1 lookups below, which index arrays of five.
            if (type == kLiveLogFileType || p < 1 || p > 5) continue;
            // Strictly earlier: with the last log destroyed at 1500, an event of 1499 is old and
            // one of 1500 is new.
            const bool old = record->time < lastDestroyed;
            const bool hidden = dontShow_[size_t(p - 1)] != 0;
            if (hidden)
                list_.AddAlertOnlyEvent(*record, point, old);
            else
                list_.AddEvent(*record, point, old);
            const bool requireAck = settings_.EventNotify[p - 1].RequireAcknowledge.load() != 0;
            // An event that must be acknowledged brings up a log that is closed or switched off.
            // Hidden priorities are left out, as they would have no row to show.
            if ((closed_ || !settings_.ShowLogWindow.load() || !host_.UsesStorageServer()) && requireAck &&
                !hidden) {
                // A new event opens the window and an old one keeps it closed. With a storage
                // server in use, once a new event has opened it the condition above no longer
                // holds, so an old event later in the batch does not close it again.
                closed_ = old;
                Show(!old);
            }
            // Old events are listed but cause no video window and no tile update.
            if (old) continue;
            if (settings_.PopupVideoWindow.load() &&
                (type == kLiveLogSensorType || type == kLiveLogMotionType))
                host_.PopUpIoPoint(point->GetPointer());
            if (host_.WorkingLayoutContains(point->GetPointer())) {
                // The update lives on the stack, so whoever is notified can use it only during the
                // call.
                UpdateLatestEvent update(point, record->time, record->code, p, record->description,
                                         record->milliseconds);
                point->notify(&update);
            }
        }
    }
    // Counts every call, with or without events. The increment comes first, so the first restart
    // falls on call number kRestartTicks and not on the first call.
    if (++ticks_ % kRestartTicks == 0) RestartLiveRequests();
}

void LiveEventsLog::RestartLiveRequests() {
    ConfigSystem* config = host_.Config();
    if (!config) return;
    for (size_t s = 0; s < config->GetStorageServers().size(); ++s)
        if (StorageServer* server = config->GetStorageServers()[s])
            ForEachCamera(*server, [](Camera& camera) { camera.GetEventMgr().mem_OnTimer(); });
}

// ---- the connections ----

void LiveEventsLog::ConnectionCallback(void* context, int32_t code) {
    auto* c = static_cast<Connection*>(context);
    if (c && c->log && c->server) c->log->OnConnectionState(*c->server, code);
}

// Command thread, under the connection's client lock (the lock of the
// server's event managers too).
void LiveEventsLog::OnConnectionState(StorageServer& server, int32_t code) {
    // Any other code is treated as a loss. Clearing the flag here is what lets the next loss be
    // reported again.
    if (code == VSP_NOTIFY_SET_UP) {
        server.SetFailureReported(false);
        return;
    }
    // One report for each outage: the codes lost, lost, set up, lost post two messages. The
    // message is posted to the host because this thread holds the client lock and must not wait
    // for the operator.
    if (!server.GetFailureReported()) {
        server.SetFailureReported(true);
        host_.PostConnectionLost(StorageServerLostText(server.GetName()), server.GetName());
    }
    // Done on every loss code, including those that are not reported again.
    ForEachCamera(server, [](Camera& camera) { camera.GetEventMgr().mem_MarkLost(); });
}

void LiveEventsLog::ReportDropped(std::u16string_view name) {
    ConfigSystem* config = host_.Config();
    if (!config) return;
    for (size_t s = 0; s < config->GetStorageServers().size(); ++s)
        if (StorageServer* server = config->GetStorageServers()[s]; server && server->GetName() == name) {
            log_detailw(u"Live events log: the report of storage server %s was dropped, it reports again\n",
                        server->GetName().c_str());
            // The operator never saw that report, so the flag is cleared without waiting for a new
            // connection, and the next loss code posts a message. Every server of that name is
            // reset, as the name is all there is to go by.
            server->SetFailureReported(false);
        }
}
