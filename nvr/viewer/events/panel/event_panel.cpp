// The event panel's rules (see event_panel.h).
#include "nvr/viewer/events/panel/event_panel.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>

#include "nvr/viewer/events/timeline/event_slate_core.h"
#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "nvr/viewer/foundation/nvr_helpers.h"
#include "nvr/viewer/foundation/nvr_log.h"
#include "nvr/viewer/model/events/mdl_event_mgr.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/servers/camera_server.h"
#include "nvr/viewer/model/servers/storage_server.h"
#include "nvr/viewer/model/timeline/timeline_mgr.h"
#include "nvr/viewer/video/tile/tile_layout_core.h"
#include "nvr/viewer/video/tile/video_input_icon.h"

using platform::clock::SystemTime;

// ---- the timeline's drawing over its core ----

void EventCoreTimelineView::PrepareDC() {
    (void)core_.PreparedDc();
}

void EventCoreTimelineView::RefreshHighlight(bool recompute) {
    core_.RefreshHighlight(recompute);
}

void EventCoreTimelineView::ResetToLive() {
    core_.ResetToLive();
}

// ---- the tiles of a layout core ----

int32_t TileLayoutPanelTiles::SelectedTileCount() {
    return core_.SelectedTileCount();
}

// The cast yields null when the first selected tile is not a video tile, even if a later selected
// one is. SelectedVideoTiles() would still return that later tile.
VideoInputIcon* TileLayoutPanelTiles::FirstSelectedVideoTile() {
    return dynamic_cast<VideoInputIcon*>(core_.FirstSelectedTile());
}

// Keeps the core's tile order and drops selected tiles of other kinds, so the result can be
// shorter than SelectedTileCount().
std::vector<VideoInputIcon*> TileLayoutPanelTiles::SelectedVideoTiles() {
    std::vector<VideoInputIcon*> out;
    for (IoPointIcon* icon : core_.Tiles())
        if (icon->IsSelected())
            if (auto* tile = dynamic_cast<VideoInputIcon*>(icon)) out.push_back(tile);
    return out;
}

void TileLayoutPanelTiles::SetPlayModeOnSelection(int64_t time, int32_t mode) {
    for (IoPointIcon* icon : core_.Tiles())
        if (icon->IsSelected())
            if (auto* tile = dynamic_cast<VideoInputIcon*>(icon)) tile->ChangePlayMode(time, mode);
}

std::u16string TileLayoutPanelTiles::CameraDisplayName(Camera* camera, bool& defaultLanguage) {
    return core_.CameraDisplayName(camera, defaultLanguage);
}

// "Master" is decided by IsLocalHost() on the camera's storage server. A null at any link of the
// chain (camera, camera server, storage server) gives false.
bool CameraIsOnMasterStorageServer(const Camera* camera) {
    if (!camera) return false;
    const CameraServer* server = camera->GetCameraServer();
    const StorageServer* storage = server ? server->GetStorageServer() : nullptr;
    return storage && storage->IsLocalHost();
}

// ---- settings ----

bool EventPanelIsShown(const nvr_ClientSettings& settings, bool usesStorageServer) {
    return usesStorageServer && settings.ShowEventPanel.load() != 0;
}

// Without a storage server the panel is never shown, and the setting is left alone so that the
// stored choice is not overwritten.
void EventPanelStoreShown(nvr_ClientSettings& settings, bool usesStorageServer, bool show) {
    if (usesStorageServer) settings.ShowEventPanel = show ? 1 : 0;
}

// std::tm counts years from 1900 and months from 0, so March 2024 becomes tm_year 124 and tm_mon
// 2. The weekday and day of the year stay 0, as mktime ignores them on input.
std::tm LocalSystemTimeFields(const SystemTime& local, int isdst) {
    std::tm tm{};
    tm.tm_year = local.year - 1900;
    tm.tm_mon = local.month - 1;
    tm.tm_mday = local.day;
    tm.tm_hour = local.hour;
    tm.tm_min = local.minute;
    tm.tm_sec = local.second;
    tm.tm_isdst = isdst;
    return tm;
}

// The -1 lets mktime work out whether daylight saving applies at that local time.
int64_t LocalSystemTimeToSeconds(const SystemTime& local) {
    std::tm tm = LocalSystemTimeFields(local, -1);
    return int64_t(std::mktime(&tm));
}

namespace {

std::u16string LoadText(uint32_t id, const char16_t* fallback) { return GetViewerString(id, fallback); }

// When the conversion fails, the result is the same date OnJumpToTime() passes as its minimum, so
// a start value made here still lies within the dialog's range.
SystemTime LocalOf(int64_t seconds) {
    SystemTime t;
    if (!platform::clock::local_system_time(seconds, t)) t = SystemTime{2000, 1, 6, 1, 0, 0, 0, 0};
    return t;
}

}  // namespace

std::u16string EventPanelButtonFontFace() {
    return LoadText(IDS_PANEL_FONT_FACE, u"Verdana");
}

// Depends on default_name_, which UpdateTitle() sets together with the title, so the face matches
// the text only once that has run.
std::u16string EventPanelLogic::TitleFontFace() const {
    return default_name_ ? LoadText(IDS_PANEL_FONT_FACE, u"Verdana") : LoadText(IDS_JAPANESE_FONT_FACE, u"MS UI Gothic");
}

// ---- the panel ----

EventPanelLogic::EventPanelLogic(TimelineMgr* timeline, const platform::clock::Clock& clock, uint32_t language)
    : timeline_(timeline), clock_(clock), language_(language) {
    // No notification has come yet at this point, so the two calls below fill the button mask and
    // the scroll flags from the timeline's present state.
    if (timeline_) timeline_->attach(this);
    UpdateButtons();
    OnTimelineChanged();
}

// timeline_ is null here if update() has seen the timeline deleted, and then there is nothing to
// detach from.
EventPanelLogic::~EventPanelLogic() {
    if (timeline_) timeline_->detach(this);
}

Subject* EventPanelLogic::subject() {
    return timeline_;
}

// On deletion the pointer is dropped before UpdateButtons(), so the new mask is worked out without
// a timeline and the destructor does not touch the dead object.
void EventPanelLogic::update(UpdateData* data) {
    if (!data) return;
    if (data->kind() == UPDATE_DELETED) {
        if (data->subject() == timeline_) timeline_ = nullptr;
        UpdateButtons();
        return;
    }
    UpdateButtons();
    OnTimelineChanged();
}

// Scrolling forward stops once the window's end lies a tenth of the span past now. With now 10000
// and span 3600 the limit is 360 + 10000 - 3600 = 6760: a start of 6759 can still go forward, 6760
// cannot. The view hears only of a flag that changed.
void EventPanelLogic::OnTimelineChanged() {
    bool back = false, forward = false;
    if (timeline_) {
        const int64_t start = timeline_->GetStart(), span = timeline_->GetSpan();
        back = start > TheEarliestTime();
        forward = start < int64_t(std::floor(double(span) * 0.1)) + timeline_->GetNow() - span;
    }
    if (scroll_back_ != back) {
        scroll_back_ = back;
        if (view_) view_->ScrollStateChanged(false, back);
    }
    if (scroll_forward_ != forward) {
        scroll_forward_ = forward;
        if (view_) view_->ScrollStateChanged(true, forward);
    }
}

void EventPanelLogic::SetTiles(EventPanelTiles* tiles) {
    tiles_ = tiles;
    UpdateTitle();
    UpdateButtons();
}

void EventPanelLogic::SetRangeSelected(bool selected) {
    range_selected_ = selected;
    UpdateButtons();
}

// No timeline counts as live. Methods that return early on IsLive() rely on this and use timeline_
// afterwards without a null test.
bool EventPanelLogic::IsLive() const {
    return !timeline_ || timeline_->GetMode() == kPanelModeLive;
}

int64_t EventPanelLogic::Now() const {
    return std::chrono::duration_cast<std::chrono::seconds>(clock_.wall_now().time_since_epoch()).count();
}

// The play head is read from the timeline and handed back unchanged along with the new now.
void EventPanelLogic::TakeCurrentTime() {
    if (!timeline_) return;
    int64_t head = 0;
    (void)timeline_->GetPlayhead(head);
    timeline_->Advance(Now(), head, 1, 0);
}

// Returns 0 when no video tile comes first in the selection or that tile is live. OnPlayPause()
// takes 0 to mean there is no recorded position to play from.
int64_t EventPanelLogic::SelectedTilePlayPosition() {
    VideoInputIcon* tile = tiles_ ? tiles_->FirstSelectedVideoTile() : nullptr;
    if (!tile) return 0;
    int64_t time = 0;
    int32_t mode = 0;
    tile->GetCurrentTime(time, mode);
    return mode == kPanelModeLive ? 0 : time;
}

// selected_tiles counts tiles of every kind, while the fields about the tile describe only the
// first selected one, and only if it is a video tile. Otherwise they keep their defaults.
EventPanelState EventPanelLogic::State() const {
    EventPanelState s;
    s.live = IsLive();
    if (timeline_) s.span_seconds = timeline_->GetSpan();
    s.range_selected = range_selected_;
    if (tiles_) {
        s.selected_tiles = tiles_->SelectedTileCount();
        if (VideoInputIcon* tile = s.selected_tiles > 0 ? tiles_->FirstSelectedVideoTile() : nullptr) {
            s.video_tile_selected = true;
            s.tile_camera_on_master = CameraIsOnMasterStorageServer(tile->GetCamera());
            s.tile_replays_mpeg4 = tile->IsRecordedMpeg4();
        }
    }
    return s;
}

// This list is a gate in front of the button tables. A new command needs a case here, an entry in
// a table and a case in OnCommand(), or it stays disabled or unhandled.
bool EventPanelLogic::IsCommandBuilt(uint32_t command) {
    if (IsEventPanelScrollCommand(command)) return true;
    switch (command) {
        case kCmdLive:
        case kCmdPlayPause:
        case kCmdRewind:
        case kCmdFastForward:
        case kCmdStepBackward:
        case kCmdStepForward:
        case kCmdJumpToTime:
        case kCmdPreviousEvent:
        case kCmdNextEvent:
        case kCmdZoomIn:
        case kCmdZoomOut:
        case kCmdSnapshot:
        case kCmdTrigger:
        case kCmdEventSearch:
        case kCmdExport:
            return true;
        default:
            return false;
    }
}

// Scroll buttons are answered by the scroll state and the others from mask_, which is only as
// fresh as the last UpdateButtons(). A command found in neither table is disabled.
bool EventPanelLogic::IsCommandEnabled(uint32_t command) const {
    if (!IsCommandBuilt(command)) return false;
    for (const EventPanelScrollButton& b : EventPanelScrollButtons())
        if (b.command == command) return b.forward ? ScrollForwardEnabled() : ScrollBackEnabled();
    for (const EventPanelButton& b : EventPanelButtons())
        if (b.command == command) return EventPanelButtonEnabled(b, mask_);
    return false;
}

// The mask and the play face are brought up to date before the view is told, so a view that asks
// back during ButtonsChanged() gets the new answers.
void EventPanelLogic::UpdateButtons() {
    mask_ = EventPanelMask(State());
    FollowPlayState();
    if (view_) view_->ButtonsChanged();
}

// Live counts as playing, so the button shows its pause face then and a press pauses.
bool EventPanelLogic::IsPlayingMode(int32_t mode) {
    return mode == kPanelModeLive || mode == kPanelModeFastForward || mode == kPanelModeForward ||
           mode == kPanelModeRewind;
}

// pause_face_ is true while the button offers pause, which includes having no timeline. The view
// is told only when the face flips.
void EventPanelLogic::FollowPlayState() {
    const bool pause = !timeline_ || IsPlayingMode(timeline_->GetMode());
    if (pause == pause_face_) return;
    pause_face_ = pause;
    if (view_) view_->FaceChanged();
}

// The title depends on the number of selected tiles of any kind, so one selected tile that is not
// a video tile leaves it empty. default_name_ goes back to true first, because only a camera's own
// name can call for the other font face. A count of 1 implies tiles_ is set, so the last branches
// use it untested.
void EventPanelLogic::UpdateTitle() {
    const int32_t count = tiles_ ? tiles_->SelectedTileCount() : 0;
    default_name_ = true;
    if (count == 0) {
        title_ = LoadText(IDS_NO_CAMERAS_SELECTED, u"No Cameras Selected");
    } else if (count > 1) {
        title_ = LoadText(IDS_MULTIPLE_CAMERAS_SELECTED, u"Multiple Cameras Selected");
    } else if (VideoInputIcon* tile = tiles_->FirstSelectedVideoTile()) {
        bool defaultLanguage = true;
        title_ = tile->GetCamera() ? tiles_->CameraDisplayName(tile->GetCamera(), defaultLanguage) : std::u16string();
        default_name_ = defaultLanguage;
    } else {
        title_.clear();
    }
    if (view_) view_->TitleChanged();
}

bool EventPanelLogic::OnCommand(uint32_t command) {
    // The timeline's now is the wall clock's before a command compares times with it.
    TakeCurrentTime();
    // The mask is renewed before the check, so a command sent from a button whose state is out of
    // date is refused. False means the command was not carried out.
    UpdateButtons();
    if (!IsCommandEnabled(command)) return false;
    if (IsEventPanelScrollCommand(command)) {
        OnScroll(command);
        return true;
    }
    switch (command) {
        case kCmdLive:
            OnLive();
            break;
        case kCmdPlayPause:
            OnPlayPause();
            break;
        case kCmdRewind:
            OnTrickPlay(kPanelModeRewind);
            break;
        case kCmdFastForward:
            OnTrickPlay(kPanelModeFastForward);
            break;
        case kCmdStepBackward:
            OnStep(kPanelModeNudgeBackward);
            break;
        case kCmdStepForward:
            OnStep(kPanelModeNudgeForward);
            break;
        case kCmdJumpToTime:
            OnJumpToTime();
            break;
        case kCmdPreviousEvent:
            OnStepToEvent(false);
            break;
        case kCmdNextEvent:
            OnStepToEvent(true);
            break;
        case kCmdZoomIn:
            OnZoom(true);
            break;
        case kCmdZoomOut:
            OnZoom(false);
            break;
        case kCmdSnapshot:
            OnSnapshot();
            break;
        case kCmdTrigger:
            OnTrigger();
            break;
        case kCmdEventSearch:
            if (view_) view_->ToggleEventSearch();
            break;
        case kCmdExport:
            OnExtractVideo();
            break;
        default:
            return false;
    }
    // The command may have changed the mode, the span or the selection's state, all of which feed
    // the mask and the play face.
    UpdateButtons();
    return true;
}

void EventPanelLogic::OnLive() {
    if (timeline_) timeline_->GoLive();
    if (tiles_) tiles_->SetPlayModeOnSelection(Now(), kPanelModeLive);
}

// Unlike OnLive(), which OnCommand() wraps with the time and button updates, this can be called
// directly and so does both itself. It also resets the timeline's drawing and the title.
void EventPanelLogic::GoLive() {
    TakeCurrentTime();
    OnLive();
    if (timeline_view_) timeline_view_->ResetToLive();
    UpdateTitle();
    UpdateButtons();
}

// The timeline is centred on t, the tiles jump there with the re-position mode, and the timeline
// is set to forward play. UpdateButtons() comes last because the play face is read from the
// timeline's mode.
void EventPanelLogic::PlayFromTime(int64_t t) {
    if (timeline_) {
        TakeCurrentTime();
        timeline_->SetStart(t, TimelineMgr::kAnchorCentre);
    }
    if (tiles_) tiles_->SetPlayModeOnSelection(t, kPanelModeRePosition);
    if (timeline_) timeline_->SetPlayhead(t, kPanelModeForward);
    if (view_) view_->RedrawTimeline();
    UpdateButtons();
}

void EventPanelLogic::OnPlayPause() {
    // One press acts as the face shows: playing (forward, fast or slow) pauses, paused plays.
    const int64_t t = IsLive() ? 0 : SelectedTilePlayPosition();
    // Pausing from live passes 0 as the time, since there is no recorded position. When paused, a
    // t of 0 makes the press do nothing; that also covers a missing timeline, where IsLive()
    // holds.
    if (timeline_ && IsPlayingMode(timeline_->GetMode())) {
        timeline_->SetPlayhead(t, kPanelModePaused);
        if (tiles_) tiles_->SetPlayModeOnSelection(t, kPanelModePaused);
    } else if (t != 0) {
        if (timeline_) timeline_->SetPlayhead(t, kPanelModeForward);
        if (tiles_) tiles_->SetPlayModeOnSelection(t, kPanelModeForward);
    }
}

// The timeline's play head, not the tile's own position, is the starting point, so every selected
// tile begins from the same time.
void EventPanelLogic::OnTrickPlay(int32_t mode) {
    if (IsLive()) return;
    int64_t head = 0;
    (void)timeline_->GetPlayhead(head);
    timeline_->SetPlayhead(head, mode);
    if (tiles_) tiles_->SetPlayModeOnSelection(head, mode);
}

// A step works on a paused picture, so playback is paused at the head before the step mode is
// sent. With forward play at 1000, the timeline and the tiles pause at 1000 and then the tiles get
// the step from 1000. The step itself goes only to the tiles.
void EventPanelLogic::OnStep(int32_t mode) {
    if (IsLive()) return;
    int64_t head = 0;
    (void)timeline_->GetPlayhead(head);
    if (timeline_->GetMode() != kPanelModePaused) {
        timeline_->SetPlayhead(head, kPanelModePaused);
        if (tiles_) tiles_->SetPlayModeOnSelection(head, kPanelModePaused);
    }
    if (tiles_) tiles_->SetPlayModeOnSelection(head, mode);
}

void EventPanelLogic::OnJumpToTime() {
    if (!view_) return;
    const int64_t now = Now();
    const bool selected = tiles_ && tiles_->SelectedTileCount() >= 1;
    int64_t initial = now;
    // The dialog opens at the play head when recorded video is being viewed in a selected tile,
    // and at the present time otherwise.
    if (selected && !IsLive()) (void)timeline_->GetPlayhead(initial);
    const SystemTime minimum{2000, 1, 6, 1, 0, 0, 0, 0};
    const SystemTime today = LocalOf(now);
    const std::optional<SystemTime> chosen = view_->RunJumpToTime(minimum, today, LocalOf(initial), today);
    if (!chosen) return;
    const int64_t h = LocalSystemTimeToSeconds(*chosen);
    log_info("EventPanelLogic::OnJumpToTime() - to %lld, now %lld, %s\n", static_cast<long long>(h),
             static_cast<long long>(Now()), selected ? "tiles selected" : "no tile selected");
    if (timeline_) {
        TakeCurrentTime();
        timeline_->SetStart(h, TimelineMgr::kAnchorCentre);
    }
    // With no tile selected only the visible window moves; the play head and the mode stay as they
    // are.
    if (!selected) return;
    if (h <= Now()) {
        // The tiles play from h (a re-position plays forward): the timeline takes that mode, so
        // the play button shows what they do.
        if (timeline_) timeline_->SetPlayhead(h, kPanelModeRePosition);
        if (tiles_) tiles_->SetPlayModeOnSelection(h, kPanelModeRePosition);
    } else {
        // For a time still to come, the tiles get whatever mode the timeline reports after its
        // play head was set, instead of a fixed re-position. The mode must therefore be read after
        // SetPlayhead().
        if (timeline_) timeline_->SetPlayhead(h, kPanelModeRePosition);
        if (tiles_) tiles_->SetPlayModeOnSelection(h, timeline_ ? timeline_->GetMode() : kPanelModeLive);
    }
    if (view_) view_->RedrawTimeline();
}

// Two or more selected tiles give null, and so does a single one that is not a video tile. Callers
// act on exactly one camera or not at all.
VideoInputIcon* EventPanelLogic::SingleSelectedVideoTile() {
    if (!tiles_ || tiles_->SelectedTileCount() != 1) return nullptr;
    return tiles_->FirstSelectedVideoTile();
}

void EventPanelLogic::OnStepToEvent(bool next) {
    if (!timeline_ || !tiles_ || tiles_->SelectedTileCount() < 1) return;
    // Live has no later event to go to, but stepping back from live is allowed.
    if (next && IsLive()) return;
    const int64_t start = timeline_->GetStart();
    const int64_t end = start + timeline_->GetSpan();
    // From the play head (now when live) while it is in view, else from the edge the step
    // leaves from.
    int64_t r = timeline_->GetCurrentTime();
    // For a view from 1000 to 4600 and a current time of 9000, a step forward searches from 1000
    // and a step back from 4600.
    if (r < start || r > end) r = next ? start : end;
    // The managers answer strictly after (before) r: an event exactly at r is passed over.
    std::optional<int64_t> found;
    for (VideoInputIcon* tile : tiles_->SelectedVideoTiles()) {
        Camera* camera = tile->GetCamera();
        if (!camera) continue;
        MDL_EventMgr& events = camera->GetEventMgr();
        const std::optional<MDL_EventRecord> e = next ? events.mem_FindNextEvent(r) : events.mem_FindPrevEvent(r);
        if (!e) continue;
        // The event nearest to r among all selected cameras wins: of 1200 and 1500, a step forward
        // takes 1200, while a step back takes 1500.
        if (!found || (next ? e->time < *found : e->time > *found)) found = e->time;
    }
    // An event outside the visible span is not jumped to. As when none is found, the timeline only
    // turns a page and the play head is not set.
    if (found && *found >= start && *found <= end) {
        tiles_->SetPlayModeOnSelection(*found, kPanelModeRePosition);
        TakeCurrentTime();
        timeline_->SetPlayhead(*found, kPanelModeRePosition);
        UpdateButtons();
        return;
    }
    timeline_->Page(next);
}

// Each pair of commands shares one timeline call, and the comparison yields its direction flag,
// true for forward.
void EventPanelLogic::OnScroll(uint32_t command) {
    if (!timeline_) return;
    switch (command) {
        case kCmdScrollWeekBack:
        case kCmdScrollWeekForward:
            timeline_->Week(command == kCmdScrollWeekForward);
            break;
        case kCmdScrollDayBack:
        case kCmdScrollDayForward:
            timeline_->Day(command == kCmdScrollDayForward);
            break;
        case kCmdScrollTenthBack:
        case kCmdScrollTenthForward:
            timeline_->Step(command == kCmdScrollTenthForward);
            break;
        default:
            break;
    }
}

void EventPanelLogic::OnZoom(bool in) {
    if (!timeline_) return;
    if (in)
        timeline_->ZoomIn();
    else
        timeline_->ZoomOut();
    // The span is part of the state behind the mask, so zooming can enable or disable buttons. The
    // drawing is prepared and its highlight refreshed before the view is asked to redraw.
    UpdateButtons();
    if (timeline_view_) {
        timeline_view_->PrepareDC();
        timeline_view_->RefreshHighlight(false);
    }
    if (view_) view_->RedrawTimeline();
}

void EventPanelLogic::OnSnapshot() {
    VideoInputIcon* tile = SingleSelectedVideoTile();
    // A result other than 0 from SaveSnapshot() counts as success and stays silent; 0 leads to the
    // message below.
    if (!tile || tile->SaveSnapshot() != 0) return;
    if (view_) view_->ShowMessage(LoadText(IDS_IMAGE_NOT_SAVED, u"The image could not be saved."));
}

// Triggering needs exactly one selected video tile whose camera belongs to a storage server. Any
// null along that chain ends the command without a message.
void EventPanelLogic::OnTrigger() {
    VideoInputIcon* tile = SingleSelectedVideoTile();
    Camera* camera = tile ? tile->GetCamera() : nullptr;
    const CameraServer* server = camera ? camera->GetCameraServer() : nullptr;
    const StorageServer* storage = server ? server->GetStorageServer() : nullptr;
    if (!storage) return;
    // Older storage servers take no audio with a trigger: the audio window is not asked.
    bool withAudio = false;
    if (storage->GetVersion() >= kTriggerAudioVersion) {
        withAudio = true;  // without the audio window the tile's last answer decides
        if (sound_query_) {
            int32_t input = 0, output = 0;
            // Audio is taken only if the query succeeds and reports a non-zero input; the output
            // value plays no part.
            withAudio = sound_query_(input, output) != 0 && input != 0;
        }
    }
    tile->TriggerRecording(withAudio);
}

// A range selected by the user is proposed as it is. Otherwise it is 30 seconds either side of the
// current time, with the end capped at now: at now 1000 and current 990 the proposal is 960 to
// 1000, not 1020.
ExtractRange EventPanelLogic::ProposedExportRange() const {
    int64_t from = -1, to = -1;
    if (selection_query_ && selection_query_(from, to)) return {from, to};
    const int64_t now = Now();
    const int64_t current = timeline_ ? timeline_->GetCurrentTime() : now;
    return {current - 30, std::min(current + 30, now)};
}

void EventPanelLogic::OnExtractVideo() {
    const ExtractRange proposed = ProposedExportRange();
    // Only the one selected video tile's camera, recorded by a storage server.
    VideoInputIcon* tile = SingleSelectedVideoTile();
    Camera* camera = tile ? tile->GetCamera() : nullptr;
    const CameraServer* server = camera ? camera->GetCameraServer() : nullptr;
    // server is non-null only if a tile with a camera was found, so this test covers those too.
    if (!view_ || !server || !server->GetStorageServer()) return;
    // The range is asked for first and the file name second. Cancelling either dialog returns
    // before StartExport(), so nothing has been started.
    const std::optional<ExtractRange> range = view_->RunExportRange(proposed);
    if (!range) return;
    const std::optional<std::string> path = view_->AskExportFileName();
    if (!path) return;
    bool defaultLanguage = true;
    const std::u16string label = tiles_->CameraDisplayName(camera, defaultLanguage);
    view_->StartExport(*path, camera, label, *range);
}
