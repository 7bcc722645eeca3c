// The timeline's window, playhead and zoom.
#include "nvr/viewer/model/timeline/timeline_mgr.h"

#include <chrono>
#include <cmath>
#include <ctime>

namespace {
// A plain pointer that owns nothing; the header names who sets and clears it.
TimelineMgr* g_currentTimeline = nullptr;
}  // namespace

TimelineMgr* GetCurrentTimeline() { return g_currentTimeline; }

int64_t TheEarliestTime() {
    static const int64_t earliest = [] {
        std::tm local{};
        local.tm_year = 100;
        local.tm_mon = 0;
        local.tm_mday = 1;
        // -1 makes mktime work out daylight saving itself. The static keeps the first result, so a
        // later change of time zone does not move the limit.
        local.tm_isdst = -1;
        return int64_t(std::mktime(&local));
    }();
    return earliest;
}

TimelineMgr::TimelineMgr(platform::clock::Clock& clock) : clock_(clock) {
    // GoLive below reaches virtual methods; during construction these resolve to this class's
    // versions, not to those of a derived class.
    g_currentTimeline = this;
    scrollBase_ = TheEarliestTime();
    now_ = initTime_ = SystemNow();
    GoLive();
}

TimelineMgr::~TimelineMgr() {
    // The check matters when a newer timeline has taken over: destroying the older one must not
    // clear the newer one's pointer.
    if (g_currentTimeline == this) g_currentTimeline = nullptr;
}

int64_t TimelineMgr::SystemNow() const {
    return std::chrono::duration_cast<std::chrono::seconds>(clock_.wall_now().time_since_epoch()).count();
}

void TimelineMgr::write(ObjOutputStream&) {}

Pobject* TimelineMgr::read(ObjInputStream& in) {
    Subject::read(in);
    initTime_ = TimelineMgr::kWeek;
    span_ = kDefaultSpan;
    scrollBase_ = 0;
    mode_ = kLive;
    viewValue_ = 5;
    return this;
}

void TimelineMgr::Init() {
    g_currentTimeline = this;
    now_ = SystemNow();
    playhead_ = 0;
    initTime_ = now_;
    scrollBase_ = TheEarliestTime();
    // With the start at 0, a present-day now_ lies outside the window, so the SetPlayhead inside
    // GoLive moves nothing and ShowNow makes the one move. span_ is kept, so an earlier zoom
    // survives.
    start_ = 0;
    GoLive();
}

void TimelineMgr::Detach() {
    if (g_currentTimeline == this) g_currentTimeline = nullptr;
}

int64_t TimelineMgr::NowWindowStart() const {
    // With the default span of 14400 this gives now_ - 12960, so the window ends 1440 s after
    // now_.
    return now_ - span_ + int64_t(std::floor(double(span_) * 0.1));
}

int64_t TimelineMgr::ClampStart(int64_t t) const {
    if (t <= TheEarliestTime()) return TheEarliestTime();
    return std::min(t, NowWindowStart());
}

// Moves from paging, zooming, following and going live all end here, so the limits and the notice
// apply to each. The notice goes out even when clamping leaves the start where it was.
int64_t TimelineMgr::SetStart(int64_t t, int32_t anchor) {
    const int64_t oldStart = start_;
    if (anchor == kAnchorCentre) t -= span_ / 2;
    if (anchor == kAnchorEnd) t -= span_;
    start_ = ClampStart(t);
    // Keeps scrollBase_ below start_ and at most kScrollRange before it; a base outside that range
    // is set again to the full distance.
    if (scrollBase_ >= start_ || scrollBase_ < start_ - kScrollRange) scrollBase_ = start_ - kScrollRange;
    TimelineUpdateData data(this, start_, span_, oldStart);
    notify(&data);
    return start_;
}

void TimelineMgr::Page(bool forward) { SetStart(forward ? start_ + span_ : start_ - span_, kAnchorStart); }
void TimelineMgr::Week(bool forward) { SetStart(forward ? start_ + kWeek : start_ - kWeek, kAnchorStart); }
void TimelineMgr::Day(bool forward) { SetStart(forward ? start_ + kDay : start_ - kDay, kAnchorStart); }
void TimelineMgr::Step(bool forward) { SetStart(forward ? start_ + span_ / 10 : start_ - span_ / 10, kAnchorStart); }

void TimelineMgr::SetPlayhead(int64_t t, int32_t mode) {
    mode_ = mode == 7 ? 2 : mode;
    // A time at or after now_ turns a playback request into live mode, so a playback playhead set
    // here stays before now_.
    if (mode_ != kLive) {
        playhead_ = t;
        if (t >= now_) {
            playhead_ = now_;
            mode_ = kLive;
        }
        if (playhead_ < TheEarliestTime()) playhead_ = TheEarliestTime();
    } else {
        playhead_ = now_;
    }
    Follow(false);
}

// In playback the window follows only a playhead that has just left it. One that was already
// outside leaves the window alone, so a view scrolled elsewhere stays put and observers get a
// plain change notice.
void TimelineMgr::Follow(bool playheadWasInside) {
    if (mode_ == kLive) {
        ShowNowIfVisible();
        return;
    }
    if (playheadWasInside && !InWindow(playhead_))
        SetStart(playhead_, mode_ == kFollowEnd ? kAnchorEnd : kAnchorStart);
    else
        notifyChanged();
}

int64_t TimelineMgr::ClampTime(int64_t t, int32_t flags) const {
    t = std::min(std::max(t, TheEarliestTime()), now_);
    if (flags & 1) t = std::min(std::max(t, start_), start_ + span_);
    return t;
}

void TimelineMgr::Advance(int64_t now, int64_t t, int32_t, int32_t flags) {
    // Taken before the playhead changes, since Follow needs to know where the old one stood.
    const bool wasInside = InWindow(playhead_);
    const int64_t f = ClampTime(t, flags);
    now_ = now;
    if (mode_ == kLive)
        playhead_ = now;
    else if (f > 0)
        playhead_ = f;
    Follow(wasInside);
}

int32_t TimelineMgr::SetNow(int64_t now, int64_t playTime) {
    now_ = now;
    if (playTime >= now) {
        SetPlayhead(now, kLive);
    } else if (playTime == 0) {
        if (InWindow(now))
            GoLive();
        else
            Follow(false);
    } else {
        Advance(now, playTime, 1, 0);
    }
    return mode_ != kLive ? mode_ : int32_t(ShowNowIfVisible());
}

void TimelineMgr::GoLive() {
    SetPlayhead(0, kLive);
    ShowNow();
}

bool TimelineMgr::GetPlayhead(int64_t& t) const {
    if (mode_ == kLive) {
        t = now_;
        return false;
    }
    t = playhead_;
    return true;
}

void TimelineMgr::Zoom(bool in) {
    // The playhead's share of the window is measured before span_ changes. At 3600 s into 14400 it
    // is 0.25; zooming in makes the span 7200 and puts the start 1800 s before the playhead, which
    // keeps its place on screen unless SetStart clamps.
    const float x = InWindow(playhead_) ? float(playhead_ - start_) / float(span_) : -1.0f;
    if (in ? !CanZoomIn() : !CanZoomOut()) return;
    span_ = in ? span_ / 2 : span_ * 2;
    int64_t start = start_;
    if (x >= 0)
        start = int64_t(double(playhead_) - double(x) * double(span_));
    else
        start = in ? start_ + span_ / 2 : start_ - span_ / 4;
    // With the playhead out of view the centre is held instead. span_ is already the new one here:
    // from 14400, zooming in adds 3600 to the start and zooming out takes 7200 off.
    SetStart(start, kAnchorStart);
}

void TimelineMgr::ZoomIn() { Zoom(true); }
void TimelineMgr::ZoomOut() { Zoom(false); }

bool TimelineMgr::ShowNowIfVisible() {
    if (!InWindow(now_)) return false;
    ShowNow();
    return true;
}

void TimelineMgr::ShowNow() {
    start_ = NowWindowStart();
    SetStart(start_, kAnchorStart);
}
