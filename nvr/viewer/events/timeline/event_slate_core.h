// EventSlateCore: the logic of the event timeline, a strip 76 pixels high
// under the video area. From the top: the event band (y 0 to 50: day lines
// and labels, recorded intervals, event markers, the export selection, the
// play head) and the ruler (y 50 to 76: ticks and hour labels). The visible
// range, the play head and now belong to the timeline manager; the events
// come from the event managers of the cameras in the layout shown.
//
// Coordinates: logical x = time - visible start (the mapping puts the span
// on the client width; y is pixels); anchored position = time - anchor;
// selection value = logical x + anchor, -1 for none. Times are 64-bit.
//
// Threads: OnEvents runs on an event manager's data thread and touches only
// the pending map (under its own lock). Everything else belongs to the UI
// thread. The core unregisters from every event manager before it goes, so
// no delivery reaches it afterwards; the pending map is not touched after.
//
// Registration: the shown layout's cameras on a storage server with their event managers (a live
// interest from now - 120 on, a range interest per visible range, EventInterestForTimeline). The
// one-second timer turns caught-up tiles live, hands now and the play position to TimelineMgr and
// moves the pending batch onto the timeline under the markers' update lock: no FILE, priorities 1
// to 5, cameras of the layout only; hidden priorities and RCNT get no marker but keep their
// intervals. Drawing: the anisotropic mapping; the ruler (label interval from the width of "2400",
// ticks from the local hour or local midnight, the future area with "Live", the baseline); day
// lines at local midnights (daylight saving kept) with day names and short dates. The mouse: pan
// below y 50, a rubber band to an export selection of at most an hour and never past now (none with
// two tiles selected), a click moves the play head. DrawnMarkerCount: the markers drawn last.
// EventTimelineHost: what it needs of the layout slate, the panel, the model and the locale.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "nvr/viewer/events/pending_event_map.h"
#include "nvr/viewer/events/timeline/event_icons.h"
#include "nvr/viewer/events/timeline/recorded_range_tracker.h"
#include "nvr/viewer/events/timeline/timeline_icons.h"
#include "nvr/viewer/foundation/slate/slate_core.h"
#include "nvr/viewer/model/events/mdl_event_record.h"
#include "platform/clock/clock.h"

class IoPoint;
class SlateObserverRef;
class TimelineMgr;
class EventSlateCore;

// String ids of the timeline's texts.
inline constexpr uint32_t IDS_TIMELINE_FONT_FACE = 385;  // "Verdana"
inline constexpr uint32_t IDS_TIMELINE_LIVE = 443;       // "Live"
inline constexpr uint32_t IDS_DAY_MONDAY = 300;          // 300 .. 305 Monday .. Saturday
inline constexpr uint32_t IDS_DAY_SUNDAY = 306;

// The timer the slate's window runs for it.
inline constexpr uint32_t kEventTimelineTimerId = 1;
inline constexpr uint32_t kEventTimelineTimerPeriodMs = 1000;

// Event types the timeline leaves out or draws no marker for.
inline constexpr int32_t kFileEventType = 7;  // FILE, codes 14 and 15

// What the timeline needs of the layout slate, the event panel, the model and
// the operator's locale. The layout's part has no default; the rest answers
// as a viewer without those would.
class EventTimelineHost {
  public:
    virtual ~EventTimelineHost() = default;

    // ---- the layout slate ----
    // The IO points placed in the layout shown, each once; false when no layout is shown.
    virtual bool ShownLayoutPoints(std::vector<IoPointer>& points) = 0;
    // No tile selected, or a selected tile shows the camera.
    virtual bool IsHighlighted(const IoPointer& camera) = 0;
    virtual int32_t SelectedTileCount() = 0;
    virtual int32_t SelectedVideoTileCount() = 0;
    virtual void BringCameraIntoLayout(const IoPointer& camera) = 0;
    // Tiles whose recorded play position reached now go live.
    virtual void SwitchCaughtUpTilesToLive(int64_t now) = 0;
    // The selected video tile's recorded play position; 0 when none plays recorded video.
    virtual int64_t SelectedTilePlayPosition() = 0;
    virtual void SetPlayModeOnSelectionWithAudio(int64_t t, int32_t mode) = 0;

    // ---- the event panel ----
    virtual void ButtonsChanged() {}

    // ---- the model, the settings, the locale ----
    // The model's IO point (the configuration's), null when it knows none.
    virtual IoPoint* FindIoPoint(const IoPointer& pointer);
    // The "DontShowEvents<0..4>" settings of [Event Notification], for priorities 1 to 5.
    virtual int32_t ReadHiddenPrioritySetting(int32_t priority);
    virtual std::u16string CameraDisplayName(const IoPoint& point);
    // Local time of day and the short date of the operator's locale.
    virtual std::u16string FormatTimeOfDay(int64_t t);
    virtual std::u16string FormatShortDate(int64_t t);
    // A string of the program's table, else its built-in English.
    virtual std::u16string LoadString(uint32_t id);
};

// The interest the timeline adds to an event manager: it hands the events to
// the slate on the manager's thread. The manager owns and deletes it.
class EventInterestForTimeline : public MDL_ClientInterest {
  public:
    EventInterestForTimeline(int64_t begin, int64_t end, IoPoint* point, EventSlateCore* slate);
    void OnEvents(const MDL_EventList& events) override;
    bool IsOwnedByManager() const override { return true; }

  private:
    IoPoint* point_;
    EventSlateCore* slate_;
};

class EventSlateCore : public SaSlateCore, public TimelineIconHost {
  public:
    static constexpr int32_t kHeight = 76;
    static constexpr int32_t kEventBandBottom = 50;
    static constexpr int32_t kMarkerTop = 10;
    static constexpr int64_t kLiveInterestLead = 120;
    static constexpr int64_t kRangeInterestLead = 3600;
    static constexpr int64_t kMaxSelection = 3600;
    static constexpr SaColor kEventBand = SaRgb(60, 60, 60);
    static constexpr SaColor kRuler = SaRgb(27, 27, 27);
    static constexpr SaColor kFuture = SaRgb(95, 95, 95);
    static constexpr SaColor kRulerText = SaRgb(130, 130, 130);
    static constexpr SaColor kRulerPen = SaRgb(90, 90, 90);
    static constexpr SaColor kDayLine = SaRgb(15, 15, 15);

    // Observes `timeline` (which outlives the core, or tells it of its deletion).
    EventSlateCore(TimelineMgr* timeline, EventTimelineHost& host,
                   const platform::clock::Clock& clock = platform::clock::real_clock());
    // Unregisters from every event manager first.
    ~EventSlateCore() override;

    // ---- registration ----
    void RegisterLayoutIoPoints();
    // One camera of the layout (a tile was added); nothing when it is registered.
    void RegisterIoPoint(const IoPointer& pointer);
    void RemoveIoPoint(const IoPointer& pointer);
    void UnregisterAll();
    bool IsRegistered(const IoPointer& pointer) const { return registered_.count(pointer) != 0; }
    size_t RegisteredCount() const { return registered_.size(); }

    // ---- events ----
    // Data thread: the records wait in the pending map.
    void OnEvents(IoPoint* point, const MDL_EventList& events);
    // UI thread: the one-second timer; any other id is ignored.
    void OnTimer(uint32_t id);
    void AddEvent(IoPoint* point, const MDL_EventRecord* record);
    // Records waiting for the timer.
    size_t PendingCount() const { return pending_.Count(); }

    // ---- the view ----
    void RefreshHighlight(bool recompute);
    void ResetToLive();
    void UpdatePlayheadVisibility();
    // The play head's centre goes to an anchored position; the tiles follow.
    void MovePlayheadTo(int64_t anchored) override;
    // Selection values; -1 and -1 when nothing is selected.
    void GetSelection(int64_t& from, int64_t& to) const;
    void SetSelection(int64_t from, int64_t to) override;
    void ClearSelection();
    // The window's timer runs from the initial update to StopTimer.
    bool IsTimerRunning() const { return timerId_ != 0; }
    void StopTimer() { timerId_ = 0; }
    // Markers drawn by the last paint (the status bar's "Display event" count).
    int32_t DrawnMarkerCount() const { return drawnMarkers_; }
    // Whether the band and the ruler, and the whole strip, are drawn through kept pictures (they
    // are by default; the same pixels either way).
    void SetRulerCached(bool cached) { cacheRuler_ = cached; }
    // How often the band and the ruler were drawn, into their kept picture or straight onto the dc (a
    // kept picture is drawn once per range).
    int32_t RulerDrawCount() const { return rulerDraws_; }
    // How often the whole strip was drawn anew, into its kept picture or, while changes come one
    // after another, straight onto the dc.
    int32_t PictureDrawCount() const { return pictureDraws_; }
    // Copies of the "DontShowEvents" settings, read at the initial update.
    void SetPriorityHidden(int32_t priority, bool hidden);
    bool IsPriorityHidden(int32_t priority) const;

    // The mapping: anisotropic, window (span, 76) on viewport (client width, 76).
    virtual void PrepareDC(Dc& dc);
    // The label interval of the ruler for a text "2400" `w` seconds wide.
    static int64_t LabelInterval(int64_t w);
    // Local midnight at or before t, and the next one (a day on, daylight saving kept).
    static int64_t LocalMidnightAtOrBefore(int64_t t);
    static int64_t NextLocalMidnight(int64_t midnight);
    // The first tick of the ruler for a view starting at `start`.
    static int64_t FirstTick(int64_t start, int64_t span);

    EventIconMgr* IconMgr() const { return iconMgr_; }
    PlayheadIcon* Playhead() const { return playhead_; }
    VideoExtractIcon* ExtractMarker() const { return extract_; }
    const RecordedRangeTracker& Tracker() const { return tracker_; }
    TimelineMgr* Timeline() const { return timeline_; }
    int32_t ClientWidth() const;

    // ---- the slate framework's operations ----
    void OnLButtonDown(uint32_t flags, SaPoint device) override;
    void OnLButtonUp(uint32_t flags, SaPoint device) override;
    SaSize GetContentSize() override;
    bool CanPanAt(SaPoint p) override { return p.y > kEventBandBottom; }
    void PanBy(int32_t dx, int32_t dy) override;
    // A paint that draws what the last one drew copies its picture (on dcs that keep pictures).
    void Draw(Dc& dc, uint32_t flags, const SaRect& clip) override;
    void DrawBackground(Dc& dc, uint32_t flags, const SaRect& clip) override;
    void DrawIcons(Dc& dc, uint32_t flags, const SaRect& clip) override;
    void CentreViewport(Dc& dc) override { PrepareDC(dc); }
    void OnInitialUpdate() override;
    void OnSize(int32_t type, SaSize client) override;
    // Kind 1 forgets the timeline manager; every other notice is OnTimelineUpdate.
    void OnSubjectUpdate(UpdateData* data) override;
    void OnTimelineUpdate(UpdateData* data);
    // Moves the visible start by `dx` logical units towards the past.
    void ScrollBy(int64_t dx);
    std::u16string GetTypeName() override { return u"EventSlateCore"; }

    // ---- TimelineIconHost ----
    int64_t VisibleStart() const override;
    int64_t VisibleSpan() const override;
    int64_t Anchor() const override;
    int32_t PixelsToLogical(int32_t pixels) const override;
    bool IsHighlighted(const IoPointer& camera) override { return host_.IsHighlighted(camera); }
    int32_t SelectedTileCount() override { return host_.SelectedTileCount(); }
    int32_t SelectedVideoTileCount() override { return host_.SelectedVideoTileCount(); }
    void BringCameraIntoLayout(const IoPointer& camera) override { host_.BringCameraIntoLayout(camera); }
    std::u16string CameraDisplayName(const IoPoint& point) override { return host_.CameraDisplayName(point); }
    std::u16string FormatTimeOfDay(int64_t t) override { return host_.FormatTimeOfDay(t); }
    bool SelectionTimes(int64_t& from, int64_t& to) const override;
    void SetPlayModeOnSelection(int64_t t, int32_t mode) override { host_.SetPlayModeOnSelectionWithAudio(t, mode); }
    void ButtonsChanged() override { host_.ButtonsChanged(); }

  private:
    void RegisterOne(const IoPointer& pointer);
    void AddRangeInterest(IoPoint* point, int64_t from, int64_t to);
    int64_t Now() const;
    SaFont RulerFont();
    void DrawDays(Dc& dc, const SaRect& clip);
    // The band's and the ruler's fills, ticks and hour labels within `clip`.
    void DrawRuler(Dc& dc, const SaRect& clip);
    // The future's shade and its "Live" above the ruler.
    void DrawFuture(Dc& dc);

    TimelineMgr* timeline_;
    EventTimelineHost& host_;
    const platform::clock::Clock& clock_;
    std::unique_ptr<SlateObserverRef> observer_;
    RecordedRangeTracker tracker_;
    PendingEventMap pending_;
    // The registered cameras with the model's IO point each was registered through.
    std::map<IoPointer, IoPoint*> registered_;
    uint32_t timerId_ = 0;
    int64_t selectionFrom_ = -1;  // times; -1 none
    int64_t selectionTo_ = -1;
    VideoExtractIcon* extract_ = nullptr;
    EventIconMgr* iconMgr_ = nullptr;
    PlayheadIcon* playhead_ = nullptr;
    std::array<int32_t, 5> hidden_{};
    int32_t clientWidth_ = 0;
    int32_t drawnMarkers_ = 0;
    bool pressTracked_ = false;
    SaPoint pressDevice_;
    // Whether a drawing goes through its kept picture. One that shows the kept drawing does; a new
    // one is kept unless it follows another new one: while changes stream in (the range dragged,
    // a live view moving by pixels) each paint draws directly, as a picture would be drawn and
    // copied only to be dropped by the next paint, and no picture is kept until a paint repeats
    // the one before it.
    // A paint of another range than the one before, while changes stream in, draws directly without
    // writing down what it draws (a new range draws a new strip, and writing it down costs as much
    // as a tenth of drawing it); the next paint of that range counts as repeating it.
    struct PictureRange {
        int64_t start = 0;
        int64_t span = 0;
        int32_t width = 0;
        bool operator==(const PictureRange&) const = default;
    };
    struct PictureUse {
        std::string kept;
        std::string last;
        bool lastNew = false;
        PictureRange lastRange;
        bool lastUnnamed = false;
        // False: `layer` is dropped and the drawing goes straight onto the dc.
        bool Keep(std::string_view key, const PictureRange& range, std::unique_ptr<DcLayer>& layer);
        // True: the paint goes straight onto the dc, unnamed, and `layer` is dropped.
        bool Streams(const PictureRange& range, std::unique_ptr<DcLayer>& layer);
    };
    PictureRange Range() const;
    // The band and the ruler as last drawn, for dcs that keep pictures.
    std::unique_ptr<DcLayer> rulerLayer_;
    PictureUse rulerUse_;
    bool cacheRuler_ = true;
    int32_t rulerDraws_ = 0;
    // The whole strip as last drawn, keyed by what the drawing drew.
    std::unique_ptr<DcLayer> picture_;
    PictureUse pictureUse_;
    int32_t pictureDraws_ = 0;
    // While the strip is written down to name what it draws.
    bool writingDown_ = false;
    // The local midnights from the one at or before a range's start to the first after its end,
    // the day of the week each begins (0 Sunday), and the zone they were found in.
    struct DayWalk {
        std::string zone;
        std::vector<int64_t> midnights;
        std::vector<int> weekdays;
    };
    DayWalk days_;
    const DayWalk& Midnights(int64_t start, int64_t end);
    // The hour labels of the last ruler drawn, by the times of their ticks, with the zone they
    // were made in: a range moved by a little keeps most ticks, and the local time of each asks
    // the C library to look at the zone again.
    struct TickLabel {
        int64_t t = 0;
        std::array<char16_t, 4> text{};
    };
    struct TickLabels {
        std::string zone;
        std::vector<TickLabel> last;
        std::vector<TickLabel> next;
    };
    TickLabels tickLabels_;
};

// The timer callback of the panel's timeline window: forwards to its slate.
void EventTimelineTimerProc(EventSlateCore* slate, uint32_t id);
