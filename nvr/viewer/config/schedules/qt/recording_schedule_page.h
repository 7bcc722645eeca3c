// CCFG_PS_RecordingSchedulePage: the "Recording Schedules" page of the configuration sheet
// (template 148). Its storage-server list and schedule control are not here yet: the page
// stands titled and empty. The schedule control's editor flag (a schedule item dialog runs)
// is kept here for the configuration view, which holds the frame's close and its Viewing
// Screen command while it is set. UI thread only.
#pragma once

#include "nvr/viewer/config/view/qt/config_page.h"

inline constexpr uint32_t IDD_CFG_RECORDING_SCHEDULES = 148;

class CCFG_PS_RecordingSchedulePage : public CFG_ConfigPage {
  public:
    explicit CCFG_PS_RecordingSchedulePage(QWidget* parent = nullptr);

    // A schedule item dialog of the page's schedule control runs.
    bool IsScheduleEdited() const { return schedule_edited_; }
    void SetScheduleEdited(bool edited) { schedule_edited_ = edited; }
    // The view's refresh: the views shown again (when `active`, with the current camera
    // reselected) and bound to the new working configuration.
    void RefreshViews(bool active) { (void)active; }

  private:
    bool schedule_edited_ = false;
};
