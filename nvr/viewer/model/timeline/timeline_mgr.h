// TimelineMgr: the shared state of the event timeline: the window of time
// the timeline views show (start and span), the playhead and mode (live, or
// one of the tiles' playback modes), and the current time. Every window move
// is announced with one TimelineUpdateData. Times are seconds since 1970 held
// in 64 bits (no 2038 limit); the current time comes from an injectable
// clock. Never persisted. Used on the UI thread only.
#pragma once

#include <algorithm>
#include <cstdint>

#include "nvr/viewer/foundation/observer/subject.h"
#include "platform/clock/clock.h"

class TimelineMgr;

// The current timeline: set by a timeline's constructor and Init, cleared by
// Detach and its destructor.
TimelineMgr* GetCurrentTimeline();
// Local 2000-01-01 00:00 (daylight saving as the zone says), computed once:
// the earliest time the timeline accepts.
int64_t TheEarliestTime();

// A window move: kind 2, the timeline as sender.
class TimelineUpdateData : public UpdateData {
  public:
    TimelineUpdateData(Subject* sender, int64_t newStart, int64_t span, int64_t oldStart)
        : UpdateData(UPDATE_CHANGED, sender), newStart(newStart), span(span), oldStart(oldStart) {}
    const int64_t newStart;
    const int64_t span;
    const bool flag = false;
    const int64_t oldStart;
};

class TimelineMgr : public Subject {
  public:
    static constexpr uint16_t kClassId = 5300;
    static constexpr int64_t kDefaultSpan = 14400;
    static constexpr int64_t kMinZoomSpan = 450;      // ZoomIn only above it
    static constexpr int64_t kMaxZoomSpan = 230400;   // ZoomOut only below it
    static constexpr int64_t kScrollRange = 0x2000000;
    static constexpr int64_t kWeek = 604800;
    static constexpr int64_t kDay = 86400;
    enum Mode : int32_t { kLive = 0, kFollowEnd = 3 };  // 1..4 are the tiles' playback modes
    enum Anchor : int32_t { kAnchorStart = 0, kAnchorCentre = 1, kAnchorEnd = 2 };

    // Becomes the current timeline, live, with its window ending a tenth of
    // the span after now.
    explicit TimelineMgr(platform::clock::Clock& clock = platform::clock::real_clock());
    ~TimelineMgr() override;
    TimelineMgr(const TimelineMgr&) = delete;
    TimelineMgr& operator=(const TimelineMgr&) = delete;

    uint16_t classId() const override { return kClassId; }
    // Writes nothing.
    void write(ObjOutputStream& out) override;
    // Resets the defaults; Init must follow.
    Pobject* read(ObjInputStream& in) override;

    virtual void Init();
    // Becomes the current timeline again with its times at now: live, the window ending a tenth
    // of the span after now (a new main view starts so).
    void Reset() { Init(); }
    virtual void Detach();
    // A new current time and the tiles' playback time (0: none). Answers the
    // mode, or in live mode whether the window was moved to now.
    virtual int32_t SetNow(int64_t now, int64_t playTime);
    virtual int64_t ClampStart(int64_t t) const;
    // Moves the window (anchored at its start, centre or end) and notifies.
    virtual int64_t SetStart(int64_t t, int32_t anchor);
    virtual void Page(bool forward);
    virtual void Week(bool forward);
    virtual void Day(bool forward);
    virtual void Step(bool forward);
    int64_t GetStart() const { return start_; }
    int64_t GetSpan() const { return span_; }
    // A span set by the timeline views (at least 1 s); the window is not moved.
    void SetSpan(int64_t seconds) { span_ = std::max<int64_t>(seconds, 1); }
    int64_t GetScrollBase() const { return scrollBase_; }
    // Mode 7 is taken as 2; a time at or after now goes live.
    virtual void SetPlayhead(int64_t t, int32_t mode);
    virtual int64_t GetCurrentTime() const { return mode_ == kLive ? now_ : playhead_; }
    virtual void Advance(int64_t now, int64_t t, int32_t ignored, int32_t flags);
    // t within [earliest, now]; with bit 0 of `flags` also within the window.
    virtual int64_t ClampTime(int64_t t, int32_t flags) const;
    int32_t GetMode() const { return mode_; }
    virtual void GoLive();
    // The playhead and true in a playback mode; now and false live.
    virtual bool GetPlayhead(int64_t& t) const;
    virtual void ZoomIn();
    bool CanZoomIn() const { return span_ > kMinZoomSpan; }
    virtual void ZoomOut();
    bool CanZoomOut() const { return span_ < kMaxZoomSpan; }
    virtual void Follow(bool playheadWasInside);
    virtual bool ShowNowIfVisible();
    // The window ends a tenth of the span after now. The start is stored
    // before the move, so the notice's old start is the new start.
    virtual void ShowNow();

    int64_t GetNow() const { return now_; }
    int64_t GetInitTime() const { return initTime_; }
    int32_t GetViewValue() const { return viewValue_; }

  private:
    int64_t SystemNow() const;
    int64_t NowWindowStart() const;
    bool InWindow(int64_t t) const { return t >= start_ && t <= start_ + span_; }
    void Zoom(bool in);

    platform::clock::Clock& clock_;
    int64_t initTime_ = 0;
    int64_t now_ = 0;
    int64_t start_ = 0;
    int64_t span_ = kDefaultSpan;
    int64_t scrollBase_ = 0;
    int32_t mode_ = kLive;
    int64_t playhead_ = 0;
    int32_t viewValue_ = 5;  // kept for the timeline views
};
