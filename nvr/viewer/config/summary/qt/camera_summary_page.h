// CCFG_PS_CameraSummaryPage: the "Camera Summary" page of the configuration sheet (template
// 147). Its storage-server list, location and zone tree and camera-server list are not here
// yet: the page stands titled and empty, and answers the configuration view's calls with
// nothing to do. UI thread only.
#pragma once

#include "nvr/viewer/config/view/qt/config_page.h"

inline constexpr uint32_t IDD_CFG_CAMERA_SUMMARY = 147;

class CCFG_PS_CameraSummaryPage : public CFG_ConfigPage {
  public:
    explicit CCFG_PS_CameraSummaryPage(QWidget* parent = nullptr);

    // The view's refresh: the document's selection of storage server, location and zone goes.
    void ClearSelection() {}
    // Message 3331: the first storage server of the working configuration is selected again.
    void SelectFirstStorageServer() {}
};
