// The Camera Summary page (see camera_summary_page.h).
#include "nvr/viewer/config/summary/qt/camera_summary_page.h"

#include "nvr/viewer/config/view/config_strings.h"

CCFG_PS_CameraSummaryPage::CCFG_PS_CameraSummaryPage(QWidget* parent)
    : CFG_ConfigPage(IDD_CFG_CAMERA_SUMMARY, IDS_CFG_CAMERA_SUMMARY, parent) {
    setObjectName("CCFG_PS_CameraSummaryPage");
}
