// EventListModel: the viewer's one list of events, toolkit-free. The live
// events log shows incoming events in it (flashing rows, bold rows, the alert
// sound, acknowledgement by double-click); the event search dialog shows its
// results in it with live mode off. Entries are kept newest first; an entry
// has a row unless it was added as an alert only. The widget over it
// (qt/event_list_control) draws the rows and runs `Tick` every 500 ms.
//
// Entries sit in one order-statistic tree keyed by (time, arrival), newest
// first, so that inserting, finding a row's entry and an entry's row cost a
// logarithm of the count: search results run to hundreds of thousands.
// Alert-only entries (no row) are kept in a second tree of their keys alone,
// normally empty; a row's index is the entry's rank less the alert-only
// entries before it.
//
// User-interface thread only.
//
// A listed entry has a row, an alert-only entry none, so rows and entries never diverge, and the
// maximum takes a row only with an entry that has one. The per-priority rules: notification (flash
// for its duration, then 60 s bold), acknowledgement (double-click; a second one activates), the
// alert sound (AlertSound, one operation) and old events (silent). The 500 ms Tick; the select and
// activate callbacks go through the row's own entry; the columns (strings 448-452) and texts
// through EventListHost.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "nvr/viewer/foundation/slate/geometry.h"
#include "nvr/viewer/model/events/mdl_event_record.h"

class IoPoint;
class Location;
class Zone;

// The one operation of the operator's alert sound.
class AlertSound {
  public:
    virtual ~AlertSound() = default;
    virtual void Play() = 0;
};

enum EventDisplayState : int32_t {
    kEventShownNormal = 0,
    kEventShownFlashing = 1,  // bold on every other tick
    kEventShownBold = 2,
};

// One entry, copied from an event record.
struct EventListEntry {
    int64_t seconds = 0;
    int32_t milliseconds = 0;
    int32_t code = 0;  // 2 x type + state
    int32_t priority = 0;
    std::u16string description;
    IoPoint* point = nullptr;  // not owned
    const Zone* zone = nullptr;
    const Location* location = nullptr;
    int32_t flashMs = 0;  // remaining flashing time
    int32_t boldMs = 0;   // remaining bold time after flashing
    int32_t state = kEventShownNormal;
    bool acknowledged = false;
    bool listed = true;  // has a row (false: an alert-only entry)
};

// What the list needs to fill its rows: where a camera is placed, its name
// and the operator's date and time. The defaults ask the configuration model
// and format "yyyy/mm/dd HH:MM:SS" in local time.
class EventListHost {
  public:
    virtual ~EventListHost() = default;
    // The location and zone holding the camera; both null when none does.
    virtual void FindPlace(const IoPoint* point, const Location*& location, const Zone*& zone);
    virtual std::u16string CameraDisplayName(const IoPoint& point);
    // The short date and the time of day, "%s %s".
    virtual std::u16string FormatDateTime(int64_t seconds);
    virtual std::u16string PlaceName(const Location& location, const Zone& zone);
    // A string of the program's table, else the built-in English.
    virtual std::u16string LoadString(uint32_t id);
};

// What the widget hears of the rows. Insertions and removals come in pairs
// around the change, as item views want them.
class EventListView {
  public:
    virtual ~EventListView() = default;
    virtual void BeginInsertRow(int32_t row) = 0;
    virtual void EndInsertRow() = 0;
    virtual void BeginRemoveRow(int32_t row) = 0;
    virtual void EndRemoveRow() = 0;
    virtual void BeginReset() = 0;
    virtual void EndReset() = 0;
    virtual void RowChanged(int32_t row) = 0;
    // The flashing or bold look of some rows changed.
    virtual void Repaint() = 0;
};

// The owner's callbacks: the camera and a pointer to the event's time in
// seconds, or (null, null) when a row lost the selection.
using EventListCallback = std::function<void(IoPoint* point, const int64_t* seconds)>;

// The columns: header string id, built-in English header, width in pixels.
struct EventListColumn {
    uint32_t id;
    const char16_t* english;
    int32_t width;
};
inline constexpr int32_t kEventListColumns = 6;
inline constexpr EventListColumn kEventListColumnTable[kEventListColumns] = {
    {0, u" ", 20},  // the icon; width 0 out of live mode
    {448, u"P", 20},
    {449, u"Event", 265},
    {450, u"Camera", 100},
    {451, u"Date & Time", 160},
    {452, u"Location & Zone", 225},
};

inline constexpr int32_t kEventListTickMs = 500;
inline constexpr int32_t kEventListDefaultFlashMs = 60000;
inline constexpr int32_t kEventListDefaultBoldMs = 60000;
inline constexpr int32_t kEventContinuousRecordingType = 19;  // RCNT: never listed

class EventListModel {
  public:
    using PrioritySettings = std::array<int32_t, 5>;  // priorities 1 to 5

    // `host` may be null: the defaults serve.
    explicit EventListModel(AlertSound& sound, EventListHost* host = nullptr);
    ~EventListModel();
    EventListModel(const EventListModel&) = delete;
    EventListModel& operator=(const EventListModel&) = delete;

    void SetView(EventListView* view) { view_ = view; }

    // ---- settings ----
    void SetAcknowledgeRequired(const PrioritySettings& values) { acknowledge_ = values; }
    void SetNotifyOperator(const PrioritySettings& values) { notify_ = values; }
    // Seconds; kept in milliseconds.
    void SetNotifyDurations(const PrioritySettings& seconds);
    void SetAudioAlert(const PrioritySettings& values) { audio_ = values; }
    // Notification, acknowledgement and the tick work only in live mode.
    void SetLiveMode(bool live) { live_ = live; }
    bool IsLive() const { return live_; }
    void SetSelectCallback(EventListCallback callback) { select_ = std::move(callback); }
    void SetActivateCallback(EventListCallback callback) { activate_ = std::move(callback); }
    // At most n entries (-1: no limit); the oldest go, with their rows.
    void SetMaxEntries(int32_t n);

    // ---- events ----
    // A listed event (RCNT ignored). `old`: it happened before the owner was
    // last closed, so it is listed acknowledged and silent.
    void AddEvent(const MDL_EventRecord& record, IoPoint* point, bool old);
    // An event of a priority the owner does not list: only its alert (live,
    // not old, audio alert set and acknowledgement not required), no row.
    void AddAlertOnlyEvent(const MDL_EventRecord& record, IoPoint* point, bool old);
    void Clear();

    // ---- rows ----
    int32_t RowCount() const;
    size_t EntryCount() const;
    // The entry of a row (alert-only entries skipped); null outside the rows.
    const EventListEntry* EntryAtRow(int32_t row) const;
    // The texts of a row's columns 1 to 5 (column 0 is " ").
    std::u16string RowText(int32_t row, int32_t column) const;
    // The image: priority - 1 unacknowledged, priority + 4 acknowledged.
    int32_t RowImage(int32_t row) const;
    // Bold while flashing on blink phase 1, or in the bold state.
    bool RowBold(int32_t row) const;
    // The priority's bright colour; black outside priorities 0 to 5.
    SaColor RowColor(int32_t row) const;
    std::u16string ColumnTitle(int32_t column) const;

    // ---- the operator ----
    // Acknowledges a row in live mode; activates it when it had been
    // acknowledged before or live mode is off.
    void DoubleClick(int32_t row);
    // A row became selected (the select callback with its entry) or lost the
    // selection (the callback with nothing).
    void SelectionChanged(int32_t row, bool selected);
    // The activate callback for each of the rows; answers how many it called.
    int32_t ActivateRows(const std::vector<int32_t>& rows);

    // ---- the 500 ms tick (live mode only) ----
    void Tick();
    int32_t BlinkPhase() const { return phase_; }
    // Entries the tick steps (unacknowledged or flashing).
    size_t ActiveCount() const { return active_.size(); }

  private:
    struct Key {
        int64_t seconds;
        int32_t milliseconds;
        uint64_t arrival;
    };
    // Newest first; of equal times the later arrival first.
    struct NewestFirst {
        bool operator()(const Key& a, const Key& b) const {
            if (a.seconds != b.seconds) return a.seconds > b.seconds;
            if (a.milliseconds != b.milliseconds) return a.milliseconds > b.milliseconds;
            return a.arrival > b.arrival;
        }
    };
    struct Trees;

    bool Setting(const PrioritySettings& values, int32_t priority) const;
    int32_t FlashDuration(int32_t priority) const;
    EventListEntry MakeEntry(const MDL_EventRecord& record, IoPoint* point) const;
    Key Insert(EventListEntry entry);
    void DropOverMaximum();
    void DropOldest();
    int32_t RowOf(const Key& key) const;
    EventListEntry* EntryOf(const Key& key) const;
    const Key* KeyAtRow(int32_t row) const;
    // One entry's tick; sets `repaint` and `beep` when it asks for them.
    void StepEntry(EventListEntry& entry, bool& repaint, bool& beep) const;
    void Track(const Key& key, const EventListEntry& entry);

    AlertSound& sound_;
    EventListHost* host_;
    std::unique_ptr<EventListHost> ownHost_;
    EventListView* view_ = nullptr;

    int32_t phase_ = 0;
    int32_t maximum_ = -1;
    bool live_ = true;
    PrioritySettings acknowledge_{};
    PrioritySettings notify_{};
    PrioritySettings flashMs_{kEventListDefaultFlashMs, kEventListDefaultFlashMs, kEventListDefaultFlashMs,
                              kEventListDefaultFlashMs, kEventListDefaultFlashMs};
    PrioritySettings audio_{};
    int32_t boldMs_ = kEventListDefaultBoldMs;
    bool beepPending_ = false;
    uint64_t arrivals_ = 0;

    std::unique_ptr<Trees> trees_;
    std::set<Key, NewestFirst> active_;  // unacknowledged or flashing
    EventListCallback select_;
    EventListCallback activate_;
};
