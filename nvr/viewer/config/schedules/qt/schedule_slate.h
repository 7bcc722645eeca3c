// ScheduleSlate: the schedule slate's window, the slate pane of the schedule control: a slate
// window over a ScheduleSlateCore it owns. The Delete key deletes the selected bars; Cut, Copy,
// Paste and Select All stay disabled. `RebuildSchedule` builds the bars again after schedules
// were loaded or the storage server changed. UI thread only.
#pragma once

#include "nvr/viewer/config/schedules/schedule_slate_core.h"
#include "nvr/viewer/foundation/slate/qt/sa_mfc_slate.h"

class ScheduleSlate : public SaMfcSlate {
  public:
    explicit ScheduleSlate(ScheduleSlateLink& link, QWidget* parent = nullptr);

    ScheduleSlateCore* ScheduleCore() const { return static_cast<ScheduleSlateCore*>(Core()); }
    void RebuildSchedule();

    void OnKeyDown(uint32_t keyCode, uint32_t repeat, uint32_t flags) override;
    void OnUpdateEditCut(SaCmdUI& cmd) override { cmd.Enable(false); }
    void OnUpdateEditCopy(SaCmdUI& cmd) override { cmd.Enable(false); }
    void OnUpdateEditPaste(SaCmdUI& cmd) override { cmd.Enable(false); }
    void OnUpdateEditSelectAll(SaCmdUI& cmd) override { cmd.Enable(false); }
    void OnEditCut() override {}
    void OnEditCopy() override {}
    void OnEditPaste() override {}
    void OnEditSelectAll() override {}
    std::u16string GetTypeName() override { return u"ScheduleSlate"; }
};
