// The event panel's rules, toolkit-free: the strip below the video area with the playback,
// navigation, export and camera buttons above the event timeline. It holds which buttons are
// enabled (their condition masks over the timeline and the tile selection), the title (what is
// selected), the play button's face, and the commands: live, play/pause, rewind, fast forward,
// the single steps, the steps from event to event, the timeline's scrolling and zoom, a
// snapshot and a recording trigger of the selected tile, jump to a time, the export of a clip
// of the selected tile's recording (range, file name, then the export window), and the two entries
// from outside, GoLive and PlayFromTime. Its window (the Qt panel) draws and forwards clicks;
// the tiles are reached through EventPanelTiles, so any slate of video tiles can be plugged in;
// the timeline's drawing through EventTimelineView once it exists.
//
// The panel observes the timeline manager: every change re-evaluates the buttons and the
// scroll controls; the manager's deletion is forgotten. UI thread only.
//
// The mask comes from the timeline (mode, span) and the tile selection (count, the first selected
// video tile, its camera's storage server, its recorded MPEG-4). Previous and next event go over
// the event managers of the selected tiles' cameras, with a page of one span when none is in view;
// zoom runs between 450 and 230400 s; a snapshot of the one selected tile shows message 463 when it
// cannot be saved; the recording trigger takes the audio window's answer from storage server
// version 200 on; the export takes the selection or a minute around the current time, never past
// now, then the range dialog, the file name and the export window through the view; the search
// window is shown or hidden through the view. Before each command the timeline takes the wall
// clock's now.
//
// The scroll controls: backward while the view starts after 2000-01-01 00:00 local, forward while
// it can still move towards now; the window hears only of changes. The title is 445, 444 or the
// camera's display name, its font face string 385, or 387 for a Japanese name (the buttons' face is
// 385). EventTimelineView: what the panel asks of the timeline's drawing (PrepareDC and
// RefreshHighlight(false) after a zoom, ResetToLive from GoLive), none until the timeline window
// exists. EventPanelTiles: what it needs of the layout slate's tiles, with TileLayoutPanelTiles
// over a TileLayoutCore (the slate's own derives from it); EventPanelView: what it needs of its
// window. The shown state is [Viewing Screen] ShowEventPanel.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "nvr/viewer/events/export/extract_vid_sel.h"
#include "nvr/viewer/events/panel/event_panel_buttons.h"
#include "nvr/viewer/foundation/observer/subject.h"
#include "platform/clock/calendar.h"

class Camera;
class EventSlateCore;
class TileLayoutCore;
class TimelineMgr;
class VideoInputIcon;
class nvr_ClientSettings;

// The tiles' play modes, as the tiles take them.
inline constexpr int32_t kPanelModeLive = 0;
inline constexpr int32_t kPanelModeFastForward = 1;
inline constexpr int32_t kPanelModeForward = 2;
inline constexpr int32_t kPanelModeRewind = 3;
inline constexpr int32_t kPanelModePaused = 4;
inline constexpr int32_t kPanelModeNudgeForward = 5;
inline constexpr int32_t kPanelModeNudgeBackward = 6;
inline constexpr int32_t kPanelModeRePosition = 7;

// Title strings, and the failed snapshot's message.
inline constexpr uint32_t IDS_MULTIPLE_CAMERAS_SELECTED = 444;
inline constexpr uint32_t IDS_NO_CAMERAS_SELECTED = 445;
inline constexpr uint32_t IDS_PANEL_FONT_FACE = 385;     // "Verdana": the buttons and titles
inline constexpr uint32_t IDS_JAPANESE_FONT_FACE = 387;  // "MS UI Gothic": a camera's Japanese name
inline constexpr uint32_t IDS_IMAGE_NOT_SAVED = 463;

// A trigger carries the audio window's answer only from this storage server version on.
inline constexpr int32_t kTriggerAudioVersion = 200;

// The tiles of the layout slate, as the panel sees them.
class EventPanelTiles {
  public:
    virtual ~EventPanelTiles() = default;
    // The number of selected tiles.
    virtual int32_t SelectedTileCount() = 0;
    // The first selected tile when it is a video tile, else null.
    virtual VideoInputIcon* FirstSelectedVideoTile() = 0;
    // Every selected video tile, in the slate's order.
    virtual std::vector<VideoInputIcon*> SelectedVideoTiles() = 0;
    // Every selected tile takes `mode` at `time` (seconds since 1970 UTC), a temporary play
    // rate ended first.
    virtual void SetPlayModeOnSelection(int64_t time, int32_t mode) = 0;
    // The camera's display name; `defaultLanguage` false when it is the Japanese name.
    virtual std::u16string CameraDisplayName(Camera* camera, bool& defaultLanguage) = 0;
};

// The tiles of a TileLayoutCore (the layout slate, or the tests' host): the selected tiles of
// its layout group, in the group's order; names through the slate's TileHost side. A slate with
// play modes of its own overrides SetPlayModeOnSelection.
class TileLayoutPanelTiles : public EventPanelTiles {
  public:
    // `core` outlives this object.
    explicit TileLayoutPanelTiles(TileLayoutCore& core) : core_(core) {}
    int32_t SelectedTileCount() override;
    VideoInputIcon* FirstSelectedVideoTile() override;
    std::vector<VideoInputIcon*> SelectedVideoTiles() override;
    // Each selected video tile in the group's order takes the mode.
    void SetPlayModeOnSelection(int64_t time, int32_t mode) override;
    std::u16string CameraDisplayName(Camera* camera, bool& defaultLanguage) override;

  private:
    TileLayoutCore& core_;
};

// The camera's storage server has a loopback host ("localhost", "localhost.localdomain",
// "127.0.0.1"): the model's form of the master storage server. False without a camera, or
// for a camera server on no storage server.
bool CameraIsOnMasterStorageServer(const Camera* camera);

// The buttons' font face: string 385.
std::u16string EventPanelButtonFontFace();

// What the panel asks of its window.
class EventPanelView {
  public:
    virtual ~EventPanelView() = default;
    // The enabled set changed (IsCommandEnabled answers anew).
    virtual void ButtonsChanged() = 0;
    // The title changed: repaint it.
    virtual void TitleChanged() = 0;
    // The play button's face changed.
    virtual void FaceChanged() = 0;
    // Runs the jump-to-time dialog modally: the day range, the initial day and time and the
    // calendar's today, all local. The chosen day with its time of day, or nothing on Cancel.
    virtual std::optional<platform::clock::SystemTime> RunJumpToTime(const platform::clock::SystemTime& minimum,
                                                                     const platform::clock::SystemTime& maximum,
                                                                     const platform::clock::SystemTime& initial,
                                                                     const platform::clock::SystemTime& today) = 0;
    // The timeline's window redraws.
    virtual void RedrawTimeline() {}
    // The backward (`forward` false) or forward scroll controls become enabled or disabled;
    // told only when that side's state changes.
    virtual void ScrollStateChanged(bool forward, bool enabled) {
        (void)forward;
        (void)enabled;
    }
    // A message box with OK.
    virtual void ShowMessage(const std::u16string& text) { (void)text; }
    // Shows the event search window when hidden, hides it when shown.
    virtual void ToggleEventSearch() {}

    // ---- the export of a clip ----
    // Runs the export range dialog modally, opened at `proposed`: the range chosen, or nothing on
    // Cancel.
    virtual std::optional<ExtractRange> RunExportRange(const ExtractRange& proposed) {
        (void)proposed;
        return std::nullopt;
    }
    // Asks for the movie's file name (a save dialog for ".mov" files): the full path, or nothing
    // on Cancel.
    virtual std::optional<std::string> AskExportFileName() { return std::nullopt; }
    // Opens an export window, keeps it, and starts the export of `camera`'s recording over
    // `range` into `path`; `label` names the camera in the captions.
    virtual void StartExport(const std::string& path, Camera* camera, const std::u16string& label,
                             const ExtractRange& range) {
        (void)path;
        (void)camera;
        (void)label;
        (void)range;
    }
};

// The timeline's export selection, as times: false when nothing is selected.
using EventPanelSelectionQuery = std::function<bool(int64_t& from, int64_t& to)>;

// What the panel asks of the timeline that draws the events, once it exists.
class EventTimelineView {
  public:
    virtual ~EventTimelineView() = default;
    // The span changed: the drawing is mapped onto the window anew.
    virtual void PrepareDC() = 0;
    // The highlighted markers anew; `recompute`: from the tile selection.
    virtual void RefreshHighlight(bool recompute) = 0;
    // A layout went live: its cameras registered anew, now shown at 90 % of the span.
    virtual void ResetToLive() = 0;
};

// The timeline's drawing over the event slate's core: the window's device context mapped anew
// (the core's own mapping), the core's highlight and live reset.
class EventCoreTimelineView final : public EventTimelineView {
  public:
    // `core` outlives this object.
    explicit EventCoreTimelineView(EventSlateCore& core) : core_(core) {}
    void PrepareDC() override;
    void RefreshHighlight(bool recompute) override;
    void ResetToLive() override;

  private:
    EventSlateCore& core_;
};

// The audio window's question for a trigger: whether the selected tile's camera delivers sound
// (`input`) and takes it (`output`); answers 0 when it could not ask.
using EventPanelSoundQuery = std::function<int32_t(int32_t& input, int32_t& output)>;

// The panel's shown state: a storage server is used and [Viewing Screen] ShowEventPanel is set.
bool EventPanelIsShown(const nvr_ClientSettings& settings, bool usesStorageServer);
// Stores the choice when a storage server is used.
void EventPanelStoreShown(nvr_ClientSettings& settings, bool usesStorageServer, bool show);

// Local calendar time to seconds since 1970 (the zone decides daylight saving); the day of the
// week is not read.
int64_t LocalSystemTimeToSeconds(const platform::clock::SystemTime& local);
// The C library's fields of a local calendar time, with `isdst` as given (-1: the zone decides).
std::tm LocalSystemTimeFields(const platform::clock::SystemTime& local, int isdst);

class EventPanelLogic : public IObserver {
  public:
    // The panel's total height: the button row and the timeline.
    static constexpr int32_t kTotalHeight = 104;

    // Observes `timeline` (null: none); `clock` gives now.
    EventPanelLogic(TimelineMgr* timeline, const platform::clock::Clock& clock, uint32_t language);
    ~EventPanelLogic() override;
    EventPanelLogic(const EventPanelLogic&) = delete;
    EventPanelLogic& operator=(const EventPanelLogic&) = delete;

    // The view shows the play button's face at once: it was chosen before there was a view.
    void SetView(EventPanelView* view) {
        view_ = view;
        if (view_) view_->FaceChanged();
    }
    // The slate whose tiles the panel acts on (null: none).
    void SetTiles(EventPanelTiles* tiles);
    // The timeline has an export range selected.
    void SetRangeSelected(bool selected);
    // The timeline's drawing (null until its window exists, and again when it goes).
    void SetTimelineView(EventTimelineView* timeline) { timeline_view_ = timeline; }
    // The audio window's sound question for a trigger (none: the tile's own last answer).
    void SetSoundQuery(EventPanelSoundQuery query) { sound_query_ = std::move(query); }
    // The timeline's export selection (none: nothing is ever selected).
    void SetSelectionQuery(EventPanelSelectionQuery query) { selection_query_ = std::move(query); }
    // The range the export proposes: the timeline's selection, else a minute around the current
    // time (the play head, or now when live), never past now.
    ExtractRange ProposedExportRange() const;

    uint32_t Language() const { return language_; }
    TimelineMgr* Timeline() const { return timeline_; }

    // ---- buttons ----
    // The state the masks are built from, and the mask, as last computed.
    EventPanelState State() const;
    uint32_t Mask() const { return mask_; }
    // The commands this panel carries out; the others stay disabled until they are built.
    static bool IsCommandBuilt(uint32_t command);
    bool IsCommandEnabled(uint32_t command) const;
    // Recomputes the mask and tells the window.
    void UpdateButtons();
    // A button's command; false when it is not enabled.
    bool OnCommand(uint32_t command);
    // The scroll controls: backward while the visible start is after the earliest time,
    // forward while the view can still move towards now.
    bool ScrollBackEnabled() const { return scroll_back_.value_or(false); }
    bool ScrollForwardEnabled() const { return scroll_forward_.value_or(false); }

    // ---- title ----
    void UpdateTitle();
    const std::u16string& Title() const { return title_; }
    // The title is a camera's name in its default language (false: the Japanese name).
    bool TitleIsDefaultName() const { return default_name_; }
    // The title's font face: string 387 for a Japanese camera name, else string 385.
    std::u16string TitleFontFace() const;

    // ---- play button face ----
    // The face follows the play state the timeline and its tiles are in: the pause face while
    // they play (live, forward, fast forward, rewind), the play face while they are paused. A
    // press of the button acts as its face shows (PlaysOnPress).
    bool ShowsPauseFace() const { return pause_face_; }
    // The timeline's mode is one that plays (live included).
    static bool IsPlayingMode(int32_t mode);

    // ---- entries from outside ----
    // The layout slate shows a new layout: live, the title and the buttons anew.
    void GoLive();
    // An event list entry was activated: the view centres on `t`, the tiles play from there.
    void PlayFromTime(int64_t t);

    // The observer of the timeline manager.
    void update(UpdateData* data) override;
    Subject* subject() override;

  private:
    void OnLive();
    void OnPlayPause();
    void OnTrickPlay(int32_t mode);
    void OnStep(int32_t mode);
    void OnJumpToTime();
    void OnStepToEvent(bool next);
    void OnScroll(uint32_t command);
    void OnZoom(bool in);
    void OnSnapshot();
    void OnTrigger();
    void OnExtractVideo();
    // The scroll controls' states from the timeline; the view hears of the sides that changed.
    void OnTimelineChanged();
    // The selected tile when exactly one is selected and it is a video tile, else null.
    VideoInputIcon* SingleSelectedVideoTile();
    bool IsLive() const;
    int64_t Now() const;
    // The timeline takes the current time, keeping its play head.
    void TakeCurrentTime();
    // The play button's face from the timeline's mode; the view hears of a change.
    void FollowPlayState();
    int64_t SelectedTilePlayPosition();

    TimelineMgr* timeline_;
    const platform::clock::Clock& clock_;
    uint32_t language_;
    EventPanelView* view_ = nullptr;
    EventTimelineView* timeline_view_ = nullptr;
    EventPanelSoundQuery sound_query_;
    EventPanelSelectionQuery selection_query_;
    std::optional<bool> scroll_back_, scroll_forward_;  // none until first evaluated
    EventPanelTiles* tiles_ = nullptr;
    bool range_selected_ = false;
    uint32_t mask_ = 0;
    std::u16string title_;
    bool default_name_ = true;
    bool pause_face_ = false;
};
