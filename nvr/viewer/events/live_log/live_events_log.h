// LiveEventsLog: the logic of the live events log, the floating window that
// lists the events the storage servers report while the viewer runs. It adds
// an open-ended interest to the event manager of every camera of every
// storage server, takes their new events on the managers' data threads into a
// pending map, and every 500 ms moves them into its event list (which
// notifies the operator per priority), shows itself for events that need
// acknowledgement, pops up cameras for sensor and motion events, tells the
// cameras' tiles of the latest event, restarts stalled live event requests
// every 30 s and reports lost storage-server connections once per outage.
//
// Threads: OnEvents runs on an event manager's data thread under that
// manager's lock and only appends to the pending map (a leaf lock). The
// connection callback runs on a command connection's thread under its client
// lock: it marks the server's event managers lost and posts the report to the
// host, never waiting for the UI thread. The destructor clears each callback
// (which takes the client lock, so a running callback finishes first), then
// releases the connections. Everything else is UI thread only.
//
// The interest (EventInterestForLiveLog) is open-ended from the log's start time (process-wide, set
// once) on every camera of every storage server of the configuration. The 500 ms timer: no FILE,
// priorities 1 to 5, old events (before the last log's destruction) silent, DontShowEvents
// priorities as alert-only entries, RequireAcknowledge shows the log, PopupVideoWindow pops up
// cameras for SENS and MOTN, UpdateLatestEvent to cameras placed on the working layout, mem_OnTimer
// of every camera's manager every 60th tick. The lost-connection report is string 143, posted once
// per outage; a report the main view hands back unasked (ReportDropped) is posted again on the
// server's next failure notice. LiveEventsLogHost: what it needs of its window, the viewer and the
// layout slate.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "nvr/viewer/events/list/event_list_model.h"
#include "nvr/viewer/events/pending_event_map.h"
#include "nvr/viewer/model/events/mdl_event_record.h"

class ConfigSystem;
class IoPoint;
class IoPointer;
class LiveEventsLog;
class StorageServer;
class VSP_Connect;
class nvr_ClientSettings;

// String 143: the report of a lost storage server, "%1!s!" its name.
inline constexpr uint32_t IDS_STORAGE_SERVER_LOST = 143;
std::u16string StorageServerLostText(std::u16string_view name);

// What the log needs of its window, the viewer and the layout slate.
class LiveEventsLogHost {
  public:
    virtual ~LiveEventsLogHost() = default;
    virtual bool UsesStorageServer() = 0;
    // The command line's "-hide=1": never shown.
    virtual bool HiddenByCommandLine() { return false; }
    // Shows or hides the window without moving it.
    virtual void ShowWindow(bool show) = 0;
    // Any thread: hands the report of the storage server named `server` to the
    // main view (posted, never waited for).
    virtual void PostConnectionLost(const std::u16string& text, const std::u16string& server) = 0;
    // The layout slate: pop up a camera; whether the working layout places it.
    virtual void PopUpIoPoint(const IoPointer&) {}
    virtual bool WorkingLayoutContains(const IoPointer&) { return false; }
    // The configuration whose storage servers are watched.
    virtual ConfigSystem* Config();
    virtual int64_t Now();
};

// The interest added to each camera's event manager: from the log's start
// time on, open-ended. The log owns it.
class EventInterestForLiveLog : public MDL_ClientInterest {
  public:
    EventInterestForLiveLog(int64_t begin, IoPoint* point, LiveEventsLog* log);
    void OnEvents(const MDL_EventList& events) override;
    bool IsOwnedByManager() const override { return false; }

  private:
    IoPoint* point_;
    LiveEventsLog* log_;
};

class LiveEventsLog {
  public:
    static constexpr int32_t kTimerMs = 500;
    static constexpr int32_t kMaxEntries = 200;
    static constexpr uint32_t kRestartTicks = 60;  // every 30 s
    static constexpr int64_t kInterestEnd = 1892160000;

    // Limits the list to 200 entries; nothing registered yet.
    LiveEventsLog(LiveEventsLogHost& host, EventListModel& list, nvr_ClientSettings& settings);
    // Unregisters from every event manager, clears and releases the connections.
    ~LiveEventsLog();
    LiveEventsLog(const LiveEventsLog&) = delete;
    LiveEventsLog& operator=(const LiveEventsLog&) = delete;

    // The list's per-priority settings, the interests and the connections;
    // closed := not (a storage server and ShowLogWindow).
    void Initialise();

    // ---- showing ----
    void Show(bool show);
    bool IsShown();
    void Toggle();
    // The close box, Esc or Cancel.
    void Close();
    bool IsClosed() const { return closed_; }

    // ---- events ----
    // Data thread.
    void OnEvents(IoPoint* point, const MDL_EventList& events);
    // UI thread, every 500 ms.
    void OnTimer();
    size_t PendingCount() const { return pending_.Count(); }
    size_t InterestCount() const { return interests_.size(); }
    size_t ConnectionCount() const { return connections_.size(); }

    // ---- storage-server connections ----
    // A connection's notice about `server` (its command thread, under its
    // client lock): set up clears the server's reported flag; any other notice
    // marks the server's event managers lost and reports the server once per
    // outage.
    void OnConnectionState(StorageServer& server, int32_t code);
    // UI thread: the report of `server` was dropped unasked (another question
    // was up), so the server's next failure notice reports it again.
    void ReportDropped(std::u16string_view server);

    // ---- process-wide times ----
    static int64_t LogStartTime() { return logStart_.load(); }
    static int64_t LastDestroyedTime() { return lastDestroyed_.load(); }
    // Tests: forget both.
    static void ResetProcessTimes();

  private:
    struct Connection {
        LiveEventsLog* log = nullptr;
        StorageServer* server = nullptr;
        VSP_Connect* connection = nullptr;
    };
    static void ConnectionCallback(void* context, int32_t code);
    void RestartLiveRequests();

    LiveEventsLogHost& host_;
    EventListModel& list_;
    nvr_ClientSettings& settings_;
    std::vector<std::unique_ptr<EventInterestForLiveLog>> interests_;
    std::vector<IoPoint*> registered_;  // the cameras whose managers know the log
    std::vector<std::unique_ptr<Connection>> connections_;
    PendingEventMap pending_;
    uint32_t ticks_ = 0;
    std::array<int32_t, 5> dontShow_{};
    bool closed_ = false;

    static std::atomic<int64_t> logStart_;
    static std::atomic<int64_t> lastDestroyed_;
};
