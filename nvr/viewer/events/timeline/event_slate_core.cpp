// The event timeline's logic (see event_slate_core.h).
#include "nvr/viewer/events/timeline/event_slate_core.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <limits>

#include "nvr/lib/support/log.h"
#include "nvr/viewer/events/event_priority_colors.h"
#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "nvr/viewer/foundation/slate/command_list_dc.h"
#include "nvr/viewer/foundation/slate/dc.h"
#include "nvr/viewer/foundation/slate/icon_observer.h"
#include "nvr/viewer/model/config/config_system.h"
#include "nvr/viewer/model/events/mdl_event_mgr.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/iopoints/io_point.h"
#include "nvr/viewer/model/servers/camera_server.h"
#include "nvr/viewer/model/stream/vsp_types.h"
#include "nvr/viewer/model/timeline/timeline_mgr.h"
#include "platform/ui/ui_services.h"

namespace {

// localtime_r fills the caller's struct, so calls on different threads do not share a result
// buffer the way localtime's callers do. The fields follow the process's time zone.
std::tm LocalTime(int64_t t) {
    const std::time_t tt = std::time_t(t);
    std::tm tm{};
    localtime_r(&tt, &tm);
    return tm;
}

// One byte becomes one UTF-16 unit, which suits the ASCII text made here; a multi-byte UTF-8
// character would come out as several units. The cast through unsigned char keeps bytes from 0x80
// up from being sign-extended.
std::u16string Widen(const char* text) {
    std::u16string out;
    for (const char* p = text; *p; ++p) out += char16_t(static_cast<unsigned char>(*p));
    return out;
}

// The built-in English of the timeline's strings.
std::u16string BuiltInString(uint32_t id) {
    // Monday to Saturday have consecutive ids, while Sunday has an id of its own; DrawDays picks
    // Sunday separately for that reason.
    switch (id) {
        case IDS_TIMELINE_FONT_FACE:
            return u"Verdana";
        case IDS_TIMELINE_LIVE:
            return u"Live";
        case 300:
            return u"Monday";
        case 301:
            return u"Tuesday";
        case 302:
            return u"Wednesday";
        case 303:
            return u"Thursday";
        case 304:
            return u"Friday";
        case 305:
            return u"Saturday";
        case IDS_DAY_SUNDAY:
            return u"Sunday";
        default:
            return u"";
    }
}

// The label intervals of the ruler, below an hour and from an hour on.
constexpr int64_t kShortIntervals[] = {60, 120, 240, 300, 600, 720, 900, 1200, 1800, 3600};
// Both tables must stay in ascending order, because LabelInterval takes the first entry that is
// wide enough. Each entry divides a day evenly, so labels counted from midnight fall on the same
// times each ordinary day.
constexpr int64_t kLongIntervals[] = {3600, 7200, 10800, 14400, 21600, 28800, 43200, 86400};

}  // namespace

// ---- EventTimelineHost defaults ----

IoPoint* EventTimelineHost::FindIoPoint(const IoPointer& pointer) {
    // Null stands both for a missing configuration and for a point that is not found; RegisterOne
    // then registers nothing.
    ConfigSystem* config = GetModelConfigSystem();
    return config ? config->FindIoPoint(pointer) : nullptr;
}

// Priorities 1 to 5 map to slots 0 to 4. Without settings, or for a priority out of range, the
// answer is 0, which means the events are shown.
int32_t EventTimelineHost::ReadHiddenPrioritySetting(int32_t priority) {
    nvr_ClientSettings* settings = GetClientSettings();
    if (!settings || priority < 1 || priority > 5) return 0;
    return settings->EventNotify[priority - 1].DontShowEvents.load();
}

std::u16string EventTimelineHost::CameraDisplayName(const IoPoint& point) { return point.GetName(); }

std::u16string EventTimelineHost::FormatTimeOfDay(int64_t t) {
    const std::tm tm = LocalTime(t);
    char text[48];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    return Widen(text);
}

std::u16string EventTimelineHost::FormatShortDate(int64_t t) {
    const std::tm tm = LocalTime(t);
    char text[48];
    // tm_year counts from 1900 and tm_mon from 0: 5 March 2024 is held as 124, 2, 5 and printed as
    // 2024/03/05.
    std::snprintf(text, sizeof text, "%04d/%02d/%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return Widen(text);
}

// The platform's text wins; the built-in English fills in when it has none. An id known to neither
// gives an empty string, not an error.
std::u16string EventTimelineHost::LoadString(uint32_t id) {
    std::u16string text = platform::ui::ui_services().load_string(id);
    return text.empty() ? BuiltInString(id) : text;
}

// ---- EventInterestForTimeline ----

EventInterestForTimeline::EventInterestForTimeline(int64_t begin, int64_t end, IoPoint* point, EventSlateCore* slate)
    : MDL_ClientInterest(begin, end, "Timeline"), point_(point), slate_(slate) {}

// Only queues the records with their point. Markers are made later, when OnTimer takes the queue.
void EventInterestForTimeline::OnEvents(const MDL_EventList& events) { slate_->OnEvents(point_, events); }

// ---- construction ----

EventSlateCore::EventSlateCore(TimelineMgr* timeline, EventTimelineHost& host, const platform::clock::Clock& clock)
    : timeline_(timeline), host_(host), clock_(clock) {
    SetBackgroundColor(kEventBand);
    SetGridSize(0, 0);
    SetPointerMode(1);  // panning below the event band
    // The timeline may be null from the start, and becomes null when it is deleted, so every use
    // of timeline_ has to allow for that.
    if (timeline_) observer_ = std::make_unique<SlateObserverRef>(this, timeline_);
    const SaRect band{0, 0, INT32_MAX, kEventBandBottom};
    extract_ = new VideoExtractIcon(this, this, band);
    AddIcon(extract_, false);
    iconMgr_ = new EventIconMgr(this, this, band);
    AddIcon(iconMgr_, false);
    playhead_ = new PlayheadIcon(this, this, timeline_);
    AddIcon(playhead_, false);
    // The play head starts hidden; UpdatePlayheadVisibility shows it once a tile is selected.
    playhead_->SetVisible(false);
    playhead_->Place();
}

// The host must still be alive here, since UnregisterAll asks it which points the model still
// knows.
EventSlateCore::~EventSlateCore() {
    // No event manager may deliver to this core once it goes.
    UnregisterAll();
    observer_.reset();
}

// ---- geometry ----

int64_t EventSlateCore::Now() const {
    return std::chrono::duration_cast<std::chrono::seconds>(clock_.wall_now().time_since_epoch()).count();
}

int64_t EventSlateCore::VisibleStart() const { return timeline_ ? timeline_->GetStart() : 0; }
int64_t EventSlateCore::VisibleSpan() const { return timeline_ ? timeline_->GetSpan() : TimelineMgr::kDefaultSpan; }
int64_t EventSlateCore::Anchor() const { return timeline_ ? timeline_->GetScrollBase() : 0; }

// The window's own width comes first, then the last width OnSize stored. The result is at least 1
// because PixelsToLogical and PanBy divide by it.
int32_t EventSlateCore::ClientWidth() const {
    if (WindowServices* services = Services()) {
        const int32_t width = services->GetClientRect().Width();
        if (width > 0) return width;
    }
    return std::max(clientWidth_, 1);
}

int32_t EventSlateCore::PixelsToLogical(int32_t pixels) const {
    const int64_t logical = int64_t(pixels) * VisibleSpan() / ClientWidth();
    return int32_t(std::clamp<int64_t>(logical, std::numeric_limits<int32_t>::min() / 4,
                                       std::numeric_limits<int32_t>::max() / 4));
}

// Maps the visible span onto the client width and keeps y in pixels: x is seconds since the
// visible start. The extent is held at 1 or more, as a zero extent cannot be mapped.
void EventSlateCore::PrepareDC(Dc& dc) {
    dc.SetMapMode(SA_MM_ANISOTROPIC);
    dc.SetWindowOrg(SaPoint{});
    dc.SetViewportOrg(SaPoint{});
    dc.SetWindowExt(SaSize{int32_t(std::clamp<int64_t>(VisibleSpan(), 1, INT32_MAX)), kHeight});
    dc.SetViewportExt(SaSize{ClientWidth(), kHeight});
}

SaSize EventSlateCore::GetContentSize() {
    // The timeline scrolls through the timeline manager only: no scroll bar range of its own.
    return SaSize{ClientWidth(), kHeight};
}

void EventSlateCore::OnSize(int32_t type, SaSize client) {
    // Type 1 and empty sizes leave the last usable width in place for ClientWidth to fall back on.
    if (type != 1 && client.cx > 0) clientWidth_ = client.cx;
    SaSlateCore::OnSize(type, client);
    InvalidateAll();
}

// ---- registration ----

void EventSlateCore::RegisterLayoutIoPoints() {
    // The selection goes first, because Clear deletes the markers it may refer to.
    Selection().DeselectAll(nullptr);
    iconMgr_->Clear();
    tracker_.Clear();
    UnregisterAll();
    std::vector<IoPointer> points;
    // When the host has no layout to show, the timeline stays empty with nothing registered.
    if (!host_.ShownLayoutPoints(points)) return;
    // A camera shown in several tiles is registered once.
    std::set<IoPointer> seen;
    for (const IoPointer& pointer : points)
        if (seen.insert(pointer).second) RegisterOne(pointer);
}

void EventSlateCore::RegisterIoPoint(const IoPointer& pointer) {
    if (!IsRegistered(pointer)) RegisterOne(pointer);
}

// Only a camera whose server has a storage server is registered; other points are passed over
// silently. The client is registered before its interests are added. Two interests are opened: one
// without an end, starting a little before now, for events still to come, and one for the range in
// view.
void EventSlateCore::RegisterOne(const IoPointer& pointer) {
    IoPoint* point = host_.FindIoPoint(pointer);
    auto* camera = dynamic_cast<Camera*>(point);
    if (!camera || !camera->GetCameraServer() || !camera->GetCameraServer()->GetStorageServer()) return;
    MDL_EventMgr& events = camera->GetEventMgr();
    events.mem_RegisterClient(this, nullptr);
    log_detail("EventSlateCore registering as client %x\n", unsigned(reinterpret_cast<uintptr_t>(this)));
    registered_[pointer] = camera;
    const int64_t now = Now();
    events.mem_AddInterest(this, new EventInterestForTimeline(now - kLiveInterestLead, VSP_EVENT_OPEN_END, camera, this));
    AddRangeInterest(camera, VisibleStart() - kRangeInterestLead, VisibleStart() + VisibleSpan());
}

void EventSlateCore::AddRangeInterest(IoPoint* point, int64_t from, int64_t to) {
    point->GetEventMgr().mem_AddInterest(this, new EventInterestForTimeline(from, to, point, this));
}

// Markers and tracked records go even when the point was not registered. Records still waiting in
// the queue are not removed here; OnTimer passes over them because their point is no longer in
// registered_.
void EventSlateCore::RemoveIoPoint(const IoPointer& pointer) {
    tracker_.RemoveIoPoint(pointer);
    iconMgr_->RemoveIoPoint(pointer);
    auto found = registered_.find(pointer);
    if (found == registered_.end()) return;
    // The stored pointer is only compared until the model confirms that it still has the same
    // object; a point the model has dropped must not be dereferenced.
    if (host_.FindIoPoint(pointer) == found->second) found->second->GetEventMgr().mem_UnregisterClient(this);
    registered_.erase(found);
    Invalidate();
}

void EventSlateCore::UnregisterAll() {
    for (const auto& [pointer, point] : registered_) {
        // The model may have let go of the point since: only a point it still
        // knows has an event manager to leave.
        if (host_.FindIoPoint(pointer) == point) point->GetEventMgr().mem_UnregisterClient(this);
    }
    registered_.clear();
    // After the managers let go no delivery is under way; the lock is taken all the same.
    pending_.Clear();
}

// ---- events ----

void EventSlateCore::OnEvents(IoPoint* point, const MDL_EventList& events) { pending_.Append(point, events); }

// Drives the timeline: it moves now forward, then turns the queued records into markers and
// tracked recordings. Until OnInitialUpdate sets timerId_, ticks are ignored.
void EventSlateCore::OnTimer(uint32_t id) {
    if (id != kEventTimelineTimerId || timerId_ == 0) return;
    const int64_t now = Now();
    host_.SwitchCaughtUpTilesToLive(now);
    // While the pointer pans the view or moves an icon, the timeline's now is left alone. Events
    // are still taken in below.
    const bool holding = MouseState() != SA_MOUSE_IDLE && (DragMode() == SA_DRAG_PAN || DragMode() == SA_DRAG_MOVE);
    if (!holding && timeline_) timeline_->SetNow(now, host_.SelectedTilePlayPosition());

    // The queue is emptied in one step, so records delivered during this pass wait for the next
    // tick. A tick without records ends here and asks for no redraw.
    PendingEventMap::Map batch = pending_.TakeAll();
    if (batch.empty()) return;
    // The lock must be released on every path: a return added between here and the matching call
    // would leave the groups' redraws suspended. It saves a sort and a redraw for each added
    // marker.
    iconMgr_->SetUpdateLock(true);
    std::vector<IoPointer> shown;
    const bool layoutShown = host_.ShownLayoutPoints(shown);
    const std::set<IoPointer> inLayout(shown.begin(), shown.end());
    for (const auto& [key, records] : batch) {
        log_detail("EventSlateCore::OnTimer, Event(s) received %d events for iopoint(%p)\n", int(records.size()),
                   static_cast<const void*>(key));
        // Only points still registered are read: a point that left holds no
        // records the timeline may show.
        IoPoint* point = nullptr;
        for (const auto& [pointer, registeredPoint] : registered_)
            if (registeredPoint == key) point = registeredPoint;
        // Records of points that are not in the layout, or that arrive while no layout is shown,
        // are dropped for good, since they have already left the queue.
        if (!point || !layoutShown || inLayout.count(point->GetPointer()) == 0) continue;
        for (const MDL_EventRecord* record : records) {
            // Halving the code drops its lowest bit, so codes 2n and 2n + 1 count as the same type
            // n.
            if (record->code / 2 == kFileEventType) continue;
            if (record->priority < kEventPriorityHighest || record->priority > kEventPriorityLowest) continue;
            log_detail("EventSlateCore::OnTimer, Event added, time %lld.%d\n", static_cast<long long>(record->time),
                       record->milliseconds);
            AddEvent(point, record);
        }
    }
    iconMgr_->SetUpdateLock(false);
    Invalidate();
}

void EventSlateCore::AddEvent(IoPoint* point, const MDL_EventRecord* record) {
    const int32_t left = TimelineLogicalX(record->time, VisibleStart());
    // The left edge holds for the present view only; the marker works out its place again from the
    // event time when it is drawn or hit.
    const SaRect rect{left, kMarkerTop, left + kEventIconPixels, kEventBandBottom};
    const IoPointer& pointer = point->GetPointer();
    const bool highlighted = host_.IsHighlighted(pointer);
    // Continuous recording and hidden priorities get no marker, but the tracker below still
    // receives their records.
    if (record->code / 2 != kContinuousRecordingEventType && !IsPriorityHidden(record->priority)) {
        auto* marker = new EventIcon(this, this, record, rect, point);
        // The highlight has to be set before AddMarker, which chooses the group by it: a
        // highlighted priority 1 marker goes to group 5 + 5 - 1 = 9, a plain priority 5 marker to
        // group 0.
        marker->SetHighlight(highlighted);
        iconMgr_->AddMarker(marker);
    }
    tracker_.AddEvent(pointer, *record, highlighted);
}

// Takes effect when markers are made. Those already on the timeline stay as they are until the
// layout is registered again.
void EventSlateCore::SetPriorityHidden(int32_t priority, bool hidden) {
    if (priority >= 1 && priority <= 5) hidden_[size_t(priority - 1)] = hidden ? 1 : 0;
}

bool EventSlateCore::IsPriorityHidden(int32_t priority) const {
    return priority >= 1 && priority <= 5 && hidden_[size_t(priority - 1)] != 0;
}

// ---- the view ----

void EventSlateCore::OnInitialUpdate() {
    SaSlateCore::OnInitialUpdate();
    // A nonzero id is what lets OnTimer work.
    timerId_ = kEventTimelineTimerId;
    for (int32_t priority = 1; priority <= 5; ++priority)
        hidden_[size_t(priority - 1)] = host_.ReadHiddenPrioritySetting(priority);
}

void EventSlateCore::OnSubjectUpdate(UpdateData* data) {
    if (data && data->kind() == UPDATE_DELETED) {
        // The observed timeline is going away. From here the view falls back to start 0, the
        // default span and the clock's own time.
        timeline_ = nullptr;
        return;
    }
    OnTimelineUpdate(data);
}

void EventSlateCore::OnTimelineUpdate(UpdateData* data) {
    Invalidate();
    // An update of another kind, or a null one, only repaints. A moved range also asks for the
    // events of its new place.
    auto* moved = dynamic_cast<TimelineUpdateData*>(data);
    if (!moved) return;
    std::vector<IoPointer> shown;
    if (!host_.ShownLayoutPoints(shown)) return;
    // The request stops at now, because later events arrive through the open-ended interest made
    // in RegisterOne.
    const int64_t to = std::min(moved->newStart + moved->span, Now());
    for (const IoPointer& pointer : std::set<IoPointer>(shown.begin(), shown.end())) {
        auto found = registered_.find(pointer);
        if (found == registered_.end()) continue;
        AddRangeInterest(found->second, moved->newStart - kRangeInterestLead, to);
    }
}

// With `recompute` false the markers keep their groups; ResetToLive uses that, having just deleted
// them all.
void EventSlateCore::RefreshHighlight(bool recompute) {
    Selection().DeselectAll(nullptr);
    if (recompute) {
        // The tracker and the markers are refreshed together, so that recordings and markers agree
        // on which cameras are bright.
        tracker_.RefreshHighlighted([this](const IoPointer& camera) { return host_.IsHighlighted(camera); });
        iconMgr_->Regroup();
    }
    UpdatePlayheadVisibility();
    Invalidate();
}

void EventSlateCore::ResetToLive() {
    RegisterLayoutIoPoints();
    RefreshHighlight(false);
    // Only live mode jumps to now; in other modes the visible range stays where it is.
    if (timeline_ && timeline_->GetMode() == TimelineMgr::kLive) timeline_->ShowNow();
    UpdatePlayheadVisibility();
}

void EventSlateCore::UpdatePlayheadVisibility() {
    const bool shown = host_.SelectedTileCount() > 0;
    if (playhead_->IsVisible() == shown) return;
    // A play head about to be hidden leaves the selection first, so that no hidden icon stays
    // selected. It is placed before its visibility changes, so it does not appear at an old
    // position.
    if (!shown) Selection().SetSelected(playhead_, false, true);
    playhead_->Place();
    playhead_->SetVisible(shown);
}

void EventSlateCore::MovePlayheadTo(int64_t anchored) { playhead_->MoveCentreTo(anchored); }

// The selection is stored in event time and handed out relative to the anchor. With a start of
// 9000 and an anchor of 500, a stored 10000 is returned as 1500. The result therefore changes when
// the range moves, while the stored value does not. -1 in both means no selection.
void EventSlateCore::GetSelection(int64_t& from, int64_t& to) const {
    if (selectionFrom_ == -1) {
        from = to = -1;
        return;
    }
    from = selectionFrom_ - VisibleStart() + Anchor();
    to = selectionTo_ - VisibleStart() + Anchor();
}

void EventSlateCore::SetSelection(int64_t from, int64_t to) {
    if (from == -1 || to == -1) {
        ClearSelection();
        return;
    }
    // The reverse of GetSelection: 1500 + 9000 - 500 gives 10000 again.
    selectionFrom_ = from + VisibleStart() - Anchor();
    selectionTo_ = to + VisibleStart() - Anchor();
    Invalidate();
}

void EventSlateCore::ClearSelection() {
    selectionFrom_ = selectionTo_ = -1;
    Invalidate();
}

// Gives the stored event times themselves. Without a selection it returns false and leaves both
// arguments untouched.
bool EventSlateCore::SelectionTimes(int64_t& from, int64_t& to) const {
    if (selectionFrom_ == -1) return false;
    from = selectionFrom_;
    to = selectionTo_;
    return true;
}

// ---- mouse ----

void EventSlateCore::OnLButtonDown(uint32_t flags, SaPoint device) {
    pressTracked_ = true;
    pressDevice_ = device;
    SaSlateCore::OnLButtonDown(flags, device);
}

void EventSlateCore::OnLButtonUp(uint32_t flags, SaPoint device) {
    // State, mode and press point are read before the base handler runs, since that handler
    // finishes the gesture they describe.
    const int32_t state = MouseState();
    const int32_t mode = DragMode();
    const SaPoint press = GetPressPoint();
    SaSlateCore::OnLButtonUp(flags, device);
    // A release whose press did not arrive here is left to the base handler alone. The flag is
    // cleared at the same time, so one press answers one release.
    if (!std::exchange(pressTracked_, false)) return;
    const SaPoint release = ToSlate(device);
    // Only horizontal movement counts, in device pixels, so the tolerance of 3 is the same at
    // every zoom.
    const bool moved = state == SA_MOUSE_DRAGGING || std::abs(device.x - pressDevice_.x) > 3;
    const int64_t start = VisibleStart();
    if (state == SA_MOUSE_DRAGGING && mode == SA_DRAG_BAND) {
        if (host_.SelectedTileCount() >= 2) {
            ClearSelection();
        } else {
            const int64_t now = timeline_ ? timeline_->GetNow() : Now();
            // Both ends are held at now, then put in order. Pressing at 5000 and releasing at 3000
            // with now at 4000 gives 4000 and 3000, swapped to 3000 and 4000. A band wholly after
            // now shrinks to nothing and clears the selection.
            int64_t from = std::min(press.x + start, now);
            int64_t to = std::min(release.x + start, now);
            if (to < from) std::swap(from, to);
            // An overlong band keeps its earlier end, whichever way it was drawn.
            to = std::min(to, from + kMaxSelection);
            if (from < to) {
                selectionFrom_ = from;
                selectionTo_ = to;
                Invalidate();
            } else {
                ClearSelection();
            }
        }
    } else {
        const int64_t pressTime = press.x + start;
        // A click inside the selection keeps it; a click outside removes it.
        if (!moved && selectionFrom_ != -1 && (pressTime < selectionFrom_ || pressTime > selectionTo_))
            ClearSelection();
        // A plain click on empty space moves the play head there; a click on an icon does not. The
        // time is converted to the anchored form MovePlayheadTo takes.
        if (state == SA_MOUSE_PRESSED && !HitTest(release) && playhead_->IsVisible())
            MovePlayheadTo(release.x + start - Anchor());
    }
    host_.ButtonsChanged();
}

// Moving 50 pixels across a span of 86400 on a width of 1000 scrolls by 4320 seconds.
void EventSlateCore::PanBy(int32_t dx, int32_t dy) {
    (void)dy;
    // The pointer's move in pixels, as seconds of the view.
    ScrollBy(int64_t(dx) * VisibleSpan() / ClientWidth());
}

void EventSlateCore::ScrollBy(int64_t dx) {
    if (!timeline_ || dx == 0) return;
    // Subtracting makes the content follow the pointer: a move to the right brings earlier times
    // into view.
    timeline_->SetStart(timeline_->GetStart() - dx, TimelineMgr::kAnchorStart);
    Invalidate();
}

// ---- drawing ----

int64_t EventSlateCore::LabelInterval(int64_t w) {
    // A fifth is added as space between labels: a width of 500 needs 600 and gets 600; 3000 needs
    // 3600 and takes the first long interval. The short loop always finds an entry, as its last is
    // 3600. Beyond a day the needed width itself is returned.
    const int64_t e = w * 12 / 10;
    if (e < 3600) {
        for (int64_t l : kShortIntervals)
            if (l >= e) return l;
    } else {
        for (int64_t l : kLongIntervals)
            if (l >= e) return l;
    }
    return e;
}

int64_t EventSlateCore::LocalMidnightAtOrBefore(int64_t t) {
    const std::tm local = LocalTime(t);
    // mktime looks at the zone's file again on every call: the answer for a day is kept per zone
    // (the last few days asked, as paints ask for the same ones).
    struct KnownDay {
        std::string zone;
        int year = 0;
        int yday = -1;
        int64_t midnight = 0;
    };
    thread_local std::array<KnownDay, 4> known;
    thread_local size_t nextKnown = 0;
    const char* zoneVariable = std::getenv("TZ");
    // A one-byte mark stands for an unset TZ, to tell it from a zone that is set.
    const std::string_view zone = zoneVariable ? std::string_view(zoneVariable) : std::string_view("\x01", 1);
    int64_t midnight = 0;
    auto day = std::find_if(known.begin(), known.end(), [&](const KnownDay& d) {
        // An unused entry has day -1, which no real day of the year equals.
        return d.yday == local.tm_yday && d.year == local.tm_year && d.zone == zone;
    });
    if (day != known.end()) {
        midnight = day->midnight;
    } else {
        std::tm tm = local;
        tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
        // -1 lets mktime decide whether daylight-saving time holds at midnight, which may differ
        // from the hour `t` lies in.
        tm.tm_isdst = -1;
        midnight = int64_t(std::mktime(&tm));
        known[nextKnown] = KnownDay{std::string(zone), local.tm_year, local.tm_yday, midnight};
        // The entries are replaced in turn, so a fifth day overwrites the one stored first.
        nextKnown = (nextKnown + 1) % known.size();
    }
    // A day that skips midnight itself: the local hours back.
    if (midnight > t || midnight < t - 90000)
        return t - (int64_t(local.tm_hour) * 3600 + local.tm_min * 60 + local.tm_sec);
    return midnight;
}

// Expects a local midnight. After a 23-hour day, 86400 seconds later is 01:00 and an hour is taken
// off; after a 25-hour day it is 23:00 and an hour is added.
int64_t EventSlateCore::NextLocalMidnight(int64_t midnight) {
    int64_t t = midnight + 86400;
    // A day of 23 or 25 hours lands an hour off midnight.
    const int hour = LocalTime(t).tm_hour;
    if (hour == 1) t -= 3600;
    if (hour == 23) t += 3600;
    return t;
}

int64_t EventSlateCore::FirstTick(int64_t start, int64_t span) {
    // A wide view ticks from local midnight itself (on a day of daylight-saving
    // change the local hours are not the hours since midnight).
    if (span >= 43200) return LocalMidnightAtOrBefore(start);
    const std::tm tm = LocalTime(start);
    // Back to the full hour: a start at 10:17:30 goes back 1050 seconds to 10:00. The first tick
    // may thus lie before the visible start.
    return start - (int64_t(tm.tm_min) * 60 + tm.tm_sec);
}

SaFont EventSlateCore::RulerFont() { return SaFont{host_.LoadString(IDS_TIMELINE_FONT_FACE), 8, 400, false}; }

void EventSlateCore::Draw(Dc& dc, uint32_t flags, const SaRect& clip) {
    const SaRect area =
        dc.LPtoDP(SaRect{0, 0, int32_t(std::min<int64_t>(VisibleSpan(), INT32_MAX)), kHeight}).Normalized();
    // The picture covers exactly the strip, so a paint reaching outside it is drawn directly.
    if (!cacheRuler_ || area.Union(dc.LPtoDP(clip).Normalized()) != area) {
        SaSlateCore::Draw(dc, flags, clip);
        return;
    }
    const PictureRange range = Range();
    // While the range changes from paint to paint, recording and storing would be wasted, so the
    // strip is drawn straight away.
    if (pictureUse_.Streams(range, picture_)) {
        ++pictureDraws_;
        SaSlateCore::Draw(dc, flags, clip);
        return;
    }
    // What the whole strip draws, written down: while that stays the same, so do its pixels.
    std::string drawn;
    {
        CommandListDc list(dc, area);
        // The flag makes DrawBackground name the ruler's picture without touching rulerUse_, so
        // this trial pass does not count as a paint of the ruler.
        writingDown_ = true;
        SaSlateCore::Draw(list, flags, list.GetClipBox());
        writingDown_ = false;
        // An incomplete list cannot prove that two paints look the same, so it must not serve as a
        // key.
        if (!list.Complete()) {
            SaSlateCore::Draw(dc, flags, clip);
            return;
        }
        drawn = list.List();
    }
    if (!pictureUse_.Keep(drawn, range, picture_)) {
        ++pictureDraws_;
        SaSlateCore::Draw(dc, flags, clip);
        return;
    }
    dc.DrawLayer(picture_, drawn, area, [&](Dc& layer) {
        ++pictureDraws_;
        SaSlateCore::Draw(layer, flags, layer.GetClipBox());
    });
}

EventSlateCore::PictureRange EventSlateCore::Range() const {
    return PictureRange{VisibleStart(), VisibleSpan(), ClientWidth()};
}

// True when the last paint brought something new and the range has changed since. The kept picture
// is dropped, and lastUnnamed records that no key was made. If the next paint has the same range,
// this returns false and Keep accepts it as a repeat by its range.
bool EventSlateCore::PictureUse::Streams(const PictureRange& range, std::unique_ptr<DcLayer>& layer) {
    if (!lastNew || range == lastRange) return false;
    lastRange = range;
    lastUnnamed = true;
    last.clear();
    layer.reset();
    kept.clear();
    return true;
}

// Decides whether a picture is worth storing: it is already stored, the paint before brought
// nothing new, or this one repeats the last. From rest, a new content Y is stored; a different Z
// right after it is not, and Y's picture is dropped; Z painted once more is stored.
bool EventSlateCore::PictureUse::Keep(std::string_view key, const PictureRange& range,
                                      std::unique_ptr<DcLayer>& layer) {
    const bool shown = layer && key == kept;
    // After a streamed paint there is no earlier key to compare, so an equal range has to do.
    const bool repeats = lastUnnamed ? range == lastRange : key == last;
    const bool keep = shown || !lastNew || repeats;
    lastNew = !shown;
    last.assign(key);
    lastRange = range;
    lastUnnamed = false;
    if (keep) {
        kept.assign(key);
    } else {
        // A picture left from before the stream could be shown again by a paint that returns to it
        // without drawing; none is kept meanwhile.
        layer.reset();
        kept.clear();
    }
    return keep;
}

void EventSlateCore::DrawBackground(Dc& dc, uint32_t flags, const SaRect& clip) {
    (void)flags;
    const int64_t start = VisibleStart();
    const int64_t span = VisibleSpan();
    // The band and the ruler change with the range, the size and the texts only: they are kept
    // as a picture of the whole strip, and a paint within one range copies it.
    const SaRect area = dc.LPtoDP(SaRect{0, 0, int32_t(std::min<int64_t>(span, INT32_MAX)), kHeight}).Normalized();
    if (cacheRuler_ && area.Union(dc.LPtoDP(clip).Normalized()) == area &&
        (writingDown_ || !rulerUse_.Streams(Range(), rulerLayer_))) {
        const char* zone = std::getenv("TZ");
        std::u16string key;
        // The zone offsets at both ends are part of the key, as a daylight-saving change within
        // the view shifts the labels.
        for (int64_t v : {start, span, int64_t(ClientWidth()), LocalTime(start).tm_gmtoff,
                          LocalTime(start + span).tm_gmtoff})
            key += Widen(std::to_string(v).c_str()) + u',';
        key += Widen(zone ? zone : "-") + u',' + RulerFont().face;
        const std::string bytes(reinterpret_cast<const char*>(key.data()), key.size() * sizeof(char16_t));
        // Written down as the picture it names; the choice is made when drawing.
        if (writingDown_ || rulerUse_.Keep(bytes, Range(), rulerLayer_))
            dc.DrawLayer(rulerLayer_, bytes, area, [&](Dc& layer) { DrawRuler(layer, layer.GetClipBox()); });
        else
            DrawRuler(dc, clip);
    } else {
        DrawRuler(dc, clip);
    }
    // Drawn outside the ruler's picture, because now moves on while the range may stand still.
    DrawFuture(dc);
}

void EventSlateCore::DrawRuler(Dc& dc, const SaRect& clip) {
    ++rulerDraws_;
    // Each part filled once: the band above y 50, the ruler below.
    SaRect band = clip;
    band.bottom = std::min(clip.bottom, kEventBandBottom);
    if (band.top < band.bottom) dc.FillSolidRect(band, kEventBand);
    SaRect ruler = clip;
    ruler.top = std::max(clip.top, kEventBandBottom);
    if (ruler.top < ruler.bottom) dc.FillSolidRect(ruler, kRuler);

    const SaFont oldFont = dc.SelectFont(RulerFont());
    const SaColor oldText = dc.SetTextColor(kRulerText);
    const int oldMode = dc.SetBkMode(SA_TRANSPARENT);

    const int64_t start = VisibleStart();
    const int64_t span = VisibleSpan();
    const int32_t labelWidth = dc.GetTextExtent(u"2400").cx;
    // At least 2, so that the step of labels / 2 is never 0 and the loop below ends.
    const int64_t labels = std::max<int64_t>(LabelInterval(labelWidth), 2);

    const int32_t u = std::max(1, PixelsToLogical(2));
    const char* zone = std::getenv("TZ");
    const std::string_view zoneText = zone ? std::string_view(zone) : std::string_view("\x01", 1);
    // Kept label texts are local times, so another zone makes them useless.
    if (tickLabels_.zone != zoneText) {
        tickLabels_.zone.assign(zoneText);
        tickLabels_.last.clear();
    }
    tickLabels_.next.clear();
    // Old labels and new ticks both ascend in time, so a single forward walk finds the matches.
    auto known = tickLabels_.last.cbegin();
    bool labelled = true;
    // Labelled and bare ticks alternate, the first one labelled: with an interval of 3600 from
    // 10:00, labels stand at 10:00 and 11:00 and a bare tick at 10:30. The flag flips in the loop
    // header, so skipped ticks do not upset the order.
    for (int64_t t = FirstTick(start, span); t < start + span; t += labels / 2, labelled = !labelled) {
        const int32_t x = TimelineLogicalX(t, start);
        // Ticks whose label cannot reach the clip are not drawn.
        if (x + labelWidth < clip.left || x - labelWidth > clip.right) continue;
        if (labelled) {
            while (known != tickLabels_.last.cend() && known->t < t) ++known;
            TickLabel label{t, {}};
            if (known != tickLabels_.last.cend() && known->t == t) {
                label = *known;
            } else {
                const std::tm tm = LocalTime(t);
                // "%02d%02d" of the local hour and minute.
                label.text = {char16_t(u'0' + tm.tm_hour / 10), char16_t(u'0' + tm.tm_hour % 10),
                              char16_t(u'0' + tm.tm_min / 10), char16_t(u'0' + tm.tm_min % 10)};
            }
            tickLabels_.next.push_back(label);
            // Four digits: as wide as "2400", on the ruler's fill (the ticks are drawn after it and
            // the neighbouring ones lie more than half a label away).
            dc.TextOutOnSolid(SaPoint{x - labelWidth / 2, 56}, std::u16string_view(label.text.data(), 4), kRuler);
            // The mark of a labelled tick: u is at least a pixel's worth, so the mark reaches from
            // the tick's pixel or before it to the next one at least, and holds its line.
            dc.FillSolidRect(SaRect{x - u / 2, 51, x - u / 2 + u * 3 / 2, 57}, kRulerPen);
        } else {
            dc.Line(SaPoint{x, 51}, SaPoint{x, 57}, kRulerPen, 1);
        }
    }
    // Swapping keeps the storage of both lists for the next paint. Only labels drawn this time are
    // remembered.
    tickLabels_.last.swap(tickLabels_.next);
    dc.Line(SaPoint{0, 51}, SaPoint{int32_t(std::min<int64_t>(span, INT32_MAX / 4)), 51}, kRulerPen, 1);

    dc.SetBkMode(oldMode);
    dc.SetTextColor(oldText);
    dc.SelectFont(oldFont);
}

void EventSlateCore::DrawFuture(Dc& dc) {
    // The event band from now on (the ruler below it is untouched).
    const int64_t start = VisibleStart();
    const int64_t span = VisibleSpan();
    const int64_t now = timeline_ ? timeline_->GetNow() : Now();
    // Nothing to shade once now lies more than a minute past the right edge.
    if (now > start + span + 60) return;
    const SaFont oldFont = dc.SelectFont(RulerFont());
    const SaColor oldText = dc.SetTextColor(kRuler);
    const int oldMode = dc.SetBkMode(SA_TRANSPARENT);
    const int32_t x = TimelineLogicalX(now, start);
    // When now lies before the visible start, x is negative and the whole band is shaded.
    dc.FillSolidRect(SaRect{x, 0, int32_t(std::min<int64_t>(span, INT32_MAX / 4)), kEventBandBottom}, kFuture);
    // On the shade just filled (the day lines and markers come later).
    dc.TextOutOnSolid(SaPoint{x + PixelsToLogical(10), 2}, host_.LoadString(IDS_TIMELINE_LIVE), kFuture);
    dc.SetBkMode(oldMode);
    dc.SetTextColor(oldText);
    dc.SelectFont(oldFont);
}

void EventSlateCore::DrawIcons(Dc& dc, uint32_t flags, const SaRect& clip) {
    (void)flags;
    const int64_t now = timeline_ ? timeline_->GetNow() : Now();
    // The recordings go under all icons; the day lines and names come last, over them.
    tracker_.Draw(dc, clip, VisibleStart(), now);
    // The icons bottom first; the event markers count what they draw.
    int32_t markers = -1;
    for (Icon* icon : Icons()) {
        if (!icon->IsVisible()) continue;
        if (icon == iconMgr_) {
            icon->DrawRegion(dc, clip, nullptr, markers, 0);
        } else {
            icon->Draw(dc, clip, 0);
        }
        CountDrawnIcon();
    }
    // -1 remains when the markers were not drawn, for instance while hidden; it is reported as 0.
    drawnMarkers_ = std::max(markers, 0);
    DrawDays(dc, clip);
}

void EventSlateCore::DrawDays(Dc& dc, const SaRect& clip) {
    (void)clip;
    const SaFont oldFont = dc.SelectFont(RulerFont());
    const SaColor oldText = dc.SetTextColor(kRulerText);
    const int oldMode = dc.SetBkMode(SA_TRANSPARENT);

    const int64_t start = VisibleStart();
    const int64_t end = start + VisibleSpan();
    const int64_t now = timeline_ ? timeline_->GetNow() : Now();
    const int32_t lineWidth = std::max(1, int32_t(std::floor(0.01 * PixelsToLogical(125))));
    const int64_t labelRoom = PixelsToLogical(200);
    bool first = true;
    const DayWalk& walk = Midnights(start, end);
    const std::vector<int64_t>& midnights = walk.midnights;
    // The last midnight serves only as the end of the day before it, hence i + 1.
    for (size_t i = 0; i + 1 < midnights.size() && midnights[i] <= end; ++i) {
        const int64_t t = midnights[i];
        const int32_t x = TimelineLogicalX(t, start);
        dc.FillSolidRect(SaRect{x, 0, x + lineWidth, kEventBandBottom}, kDayLine);
        const int64_t next = midnights[i + 1];
        // The first day's name stands at the left edge, so it needs 200 pixels before the next
        // midnight or it would run into that day's name.
        const bool room = !first || next - start >= labelRoom;
        if (room) {
            // A day begun less than 200 pixels before now has no room for its name before the
            // shaded future. Later days are nearer to now or after it, so the walk stops here.
            if (now - t < labelRoom) break;
            const int weekday = walk.weekdays[i];
            const std::u16string name =
                host_.LoadString(weekday == 0 ? IDS_DAY_SUNDAY : IDS_DAY_MONDAY + uint32_t(weekday - 1));
            const int32_t labelX = (first ? 0 : x) + PixelsToLogical(10);
            // The name ends at about y 11 with the date 11 below its top: a text height of 8 gives
            // y 3 and the date at 14.
            const int32_t y = std::max(11 - dc.GetTextExtent(name).cy, 1);
            dc.TextOut(SaPoint{labelX, y}, name);
            dc.TextOut(SaPoint{labelX, y + 11}, host_.FormatShortDate(t));
        }
        first = false;
    }

    dc.SetBkMode(oldMode);
    dc.SetTextColor(oldText);
    dc.SelectFont(oldFont);
}

// Returns the midnights from the one at or before `start` to the first after `end`, with their
// weekdays at the same indexes. The reference shows the new walk after the next call that has to
// rebuild it.
const EventSlateCore::DayWalk& EventSlateCore::Midnights(int64_t start, int64_t end) {
    // Finding local midnight asks the C library to look at the zone again, a file system call on
    // every paint: the walk is kept for its zone while it covers the range asked (a range moved
    // within its first day and not past the walk's last midnight finds the same days).
    const char* zone = std::getenv("TZ");
    const std::string_view zoneText = zone ? std::string_view(zone) : std::string_view("\x01", 1);
    const std::vector<int64_t>& known = days_.midnights;
    const bool covered = days_.zone == zoneText && known.size() >= 2 && known[0] <= start && start < known[1] &&
                         end < known.back();
    if (!covered) {
        days_.zone.assign(zoneText);
        days_.midnights.clear();
        days_.weekdays.clear();
        int64_t t = LocalMidnightAtOrBefore(start);
        days_.midnights.push_back(t);
        // Stops only after storing a midnight beyond `end`, so with `start` not after `end` there
        // are at least two entries, which DrawDays needs to know where a day ends.
        while (t <= end) {
            t = NextLocalMidnight(t);
            days_.midnights.push_back(t);
        }
        for (int64_t midnight : days_.midnights) days_.weekdays.push_back(LocalTime(midnight).tm_wday);
    }
    return days_;
}

void EventTimelineTimerProc(EventSlateCore* slate, uint32_t id) {
    if (slate) slate->OnTimer(id);
}
