// EventMfcSlate: the event timeline's window, a slate window over an
// EventSlateCore that it owns. Its device contexts are prepared only by the
// core's mapping (no scrolling of its own: the timeline scrolls through the
// timeline manager), its one-second timer runs EventTimelineTimerProc from
// the initial update until the window goes, and after the initial update the
// timeline manager places now at 90 % of the span when now is visible.
//
// EventPanelTimelineHost is the timeline's host inside the event panel: the
// layout slate's answers come from the host the main view gives, the panel's
// buttons and play face are the panel's own. UI thread only.
#pragma once

#include <memory>

#include "nvr/viewer/events/timeline/event_slate_core.h"
#include "nvr/viewer/foundation/slate/qt/sa_mfc_slate.h"

class EventPanelLogic;

class EventPanelTimelineHost : public EventTimelineHost {
  public:
    // `layout` answers for the layout slate and the model; it outlives the timeline.
    EventPanelTimelineHost(EventTimelineHost& layout, EventPanelLogic& panel) : layout_(layout), panel_(panel) {}
    void SetCore(EventSlateCore* core) { core_ = core; }

    bool ShownLayoutPoints(std::vector<IoPointer>& points) override { return layout_.ShownLayoutPoints(points); }
    bool IsHighlighted(const IoPointer& camera) override { return layout_.IsHighlighted(camera); }
    int32_t SelectedTileCount() override { return layout_.SelectedTileCount(); }
    int32_t SelectedVideoTileCount() override { return layout_.SelectedVideoTileCount(); }
    void BringCameraIntoLayout(const IoPointer& camera) override { layout_.BringCameraIntoLayout(camera); }
    void SwitchCaughtUpTilesToLive(int64_t now) override { layout_.SwitchCaughtUpTilesToLive(now); }
    int64_t SelectedTilePlayPosition() override { return layout_.SelectedTilePlayPosition(); }
    void SetPlayModeOnSelectionWithAudio(int64_t t, int32_t mode) override {
        layout_.SetPlayModeOnSelectionWithAudio(t, mode);
    }
    IoPoint* FindIoPoint(const IoPointer& pointer) override { return layout_.FindIoPoint(pointer); }
    int32_t ReadHiddenPrioritySetting(int32_t priority) override { return layout_.ReadHiddenPrioritySetting(priority); }
    std::u16string CameraDisplayName(const IoPoint& point) override { return layout_.CameraDisplayName(point); }
    std::u16string FormatTimeOfDay(int64_t t) override { return layout_.FormatTimeOfDay(t); }
    std::u16string FormatShortDate(int64_t t) override { return layout_.FormatShortDate(t); }
    std::u16string LoadString(uint32_t id) override { return layout_.LoadString(id); }
    // The panel's buttons follow the export selection and the play head.
    void ButtonsChanged() override;

  private:
    EventTimelineHost& layout_;
    EventPanelLogic& panel_;
    EventSlateCore* core_ = nullptr;
};

// Local times and short dates of the operator's locale (QLocale).
class EventTimelineLocale {
  public:
    static std::u16string TimeOfDay(int64_t t);
    static std::u16string ShortDate(int64_t t);
};

// Holds the timeline's host: a base of the window, so that it is made before
// the core and goes after it.
struct EventTimelineHostHolder {
    explicit EventTimelineHostHolder(std::unique_ptr<EventTimelineHost> host) : timelineHost(std::move(host)) {}
    std::unique_ptr<EventTimelineHost> timelineHost;
};

class EventMfcSlate : private EventTimelineHostHolder, public SaMfcSlate {
  public:
    // Owns `core` and `host` (which the core answers to), both deleted with the window.
    EventMfcSlate(std::unique_ptr<EventTimelineHost> host, TimelineMgr* timeline, const platform::clock::Clock& clock,
                  QWidget* parent);
    ~EventMfcSlate() override;

    EventSlateCore* TimelineCore() const { return static_cast<EventSlateCore*>(Core()); }
    EventTimelineHost& Host() const { return *timelineHost; }

    void OnInitialCreate() override;
    void OnTimer(int timerId) override;
    // A marker's tip as Qt shows it: the "&&" its text carries for the
    // platform's tips is one "&" here.
    Icon* OnToolHitTest(SaPoint device, ToolInfo* info) override;
    std::u16string GetTypeName() override { return u"EventMfcSlate"; }

  private:
    int qtTimer_ = 0;
};
