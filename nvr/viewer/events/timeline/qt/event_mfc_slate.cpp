// The event timeline's window (see event_mfc_slate.h).
#include "nvr/viewer/events/timeline/qt/event_mfc_slate.h"

#include <QDateTime>
#include <QLocale>
#include <QScrollBar>

#include "nvr/viewer/events/panel/event_panel.h"
#include "nvr/viewer/model/timeline/timeline_mgr.h"

namespace {

// The length is passed explicitly, so a null character inside the text does not cut it short.
std::u16string ToU16(const QString& text) {
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), size_t(text.size()));
}

}  // namespace

// Without a core the selection stays at -1 and the panel is told that no range is selected.
// SetRangeSelected comes before UpdateButtons, so the buttons are updated from the new state.
void EventPanelTimelineHost::ButtonsChanged() {
    int64_t from = -1, to = -1;
    if (core_) core_->GetSelection(from, to);
    panel_.SetRangeSelected(from != -1);
    panel_.UpdateButtons();
    layout_.ButtonsChanged();
}

// QDateTime turns the epoch seconds into the machine's local time; the locale only decides how it
// is written.
std::u16string EventTimelineLocale::TimeOfDay(int64_t t) {
    return ToU16(QLocale().toString(QDateTime::fromSecsSinceEpoch(t).time(), QLocale::ShortFormat));
}

std::u16string EventTimelineLocale::ShortDate(int64_t t) {
    return ToU16(QLocale().toString(QDateTime::fromSecsSinceEpoch(t).date(), QLocale::ShortFormat));
}

// The holder base takes the host over before SaMfcSlate is built, so *timelineHost is valid when
// the core receives it. The parameter `host` is already empty by then.
EventMfcSlate::EventMfcSlate(std::unique_ptr<EventTimelineHost> host, TimelineMgr* timeline,
                             const platform::clock::Clock& clock, QWidget* parent)
    : EventTimelineHostHolder(std::move(host)),
      SaMfcSlate(new EventSlateCore(timeline, *timelineHost, clock), true, parent) {
    // The timeline scrolls through the timeline manager only.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Core()->SetDoubleBuffered(false);
}

EventMfcSlate::~EventMfcSlate() {
    if (qtTimer_ != 0) killTimer(qtTimer_);
    if (EventSlateCore* core = TimelineCore()) core->StopTimer();
}

void EventMfcSlate::OnInitialCreate() {
    SaMfcSlate::OnInitialCreate();
    // The zero check keeps a repeated call from starting a second timer.
    if (qtTimer_ == 0) qtTimer_ = startTimer(int(kEventTimelineTimerPeriodMs));
    horizontalScrollBar()->setValue(horizontalScrollBar()->maximum());
    if (EventSlateCore* core = TimelineCore())
        if (TimelineMgr* timeline = core->Timeline()) timeline->ShowNowIfVisible();
}

// Qt hands out its own timer ids, while the core ignores any id but kEventTimelineTimerId, so the
// id is translated here.
void EventMfcSlate::OnTimer(int timerId) {
    if (timerId != qtTimer_) return;
    EventTimelineTimerProc(TimelineCore(), kEventTimelineTimerId);
}

Icon* EventMfcSlate::OnToolHitTest(SaPoint device, ToolInfo* info) {
    Icon* icon = SaMfcSlate::OnToolHitTest(device, info);
    if (icon && info) {
        std::u16string shown;
        // Of two adjacent ampersands one is copied and the other skipped: "A && B" becomes "A &
        // B", and a single "&" stays.
        for (size_t i = 0; i < info->text.size(); ++i) {
            shown += info->text[i];
            if (info->text[i] == u'&' && i + 1 < info->text.size() && info->text[i + 1] == u'&') ++i;
        }
        info->text = std::move(shown);
        // Markers follow the visible range: their place is what GetBounds answers now.
        if (Dc* dc = Core()->PreparedDc()) {
            SaRect r = dc->LPtoDP(icon->GetBounds());
            // A narrow or flat marker grows to the right and downwards; its top left corner stays
            // in place.
            if (r.Width() <= SA_TOOL_MINIMUM) r.right = r.left + SA_TOOL_MINIMUM;
            if (r.Height() <= SA_TOOL_MINIMUM) r.bottom = r.top + SA_TOOL_MINIMUM;
            info->rect = r;
        }
    }
    return icon;
}
