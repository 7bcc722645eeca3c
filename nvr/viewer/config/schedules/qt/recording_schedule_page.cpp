// The Recording Schedules page (see recording_schedule_page.h).
#include "nvr/viewer/config/schedules/qt/recording_schedule_page.h"

#include "nvr/viewer/config/view/config_strings.h"

CCFG_PS_RecordingSchedulePage::CCFG_PS_RecordingSchedulePage(QWidget* parent)
    : CFG_ConfigPage(IDD_CFG_RECORDING_SCHEDULES, IDS_CFG_RECORDING_SCHEDULES, parent) {
    setObjectName("CCFG_PS_RecordingSchedulePage");
}
