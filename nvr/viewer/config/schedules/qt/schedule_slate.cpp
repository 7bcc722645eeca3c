// The schedule slate's window (see schedule_slate.h).
#include "nvr/viewer/config/schedules/qt/schedule_slate.h"

namespace {

// Creates the slate's core already tied to its link, hands it to the base class, and turns the
// Delete key into OnEditDelete while other keys go on to the base class.
constexpr uint32_t kDeleteKey = 46;

ScheduleSlateCore* MakeCore(ScheduleSlateLink& link) {
    auto* core = new ScheduleSlateCore;
    core->SetControl(&link);
    return core;
}

}  // namespace

ScheduleSlate::ScheduleSlate(ScheduleSlateLink& link, QWidget* parent)
    : SaMfcSlate(MakeCore(link), true, parent) {
    setObjectName("ScheduleSlate");
    setFrameShape(QFrame::NoFrame);
}

void ScheduleSlate::RebuildSchedule() {
    if (ScheduleSlateCore* core = ScheduleCore()) core->Rebuild();
}

void ScheduleSlate::OnKeyDown(uint32_t keyCode, uint32_t repeat, uint32_t flags) {
    if (keyCode == kDeleteKey) {
        OnEditDelete();
        // Returning here keeps the base class from handling the key as well.
        return;
    }
    SaMfcSlate::OnKeyDown(keyCode, repeat, flags);
}
