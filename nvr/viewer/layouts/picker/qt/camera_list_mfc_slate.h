// CameraListMfcSlate: the camera picker's slate window over its CameraListSlateCore, without
// double buffering. Its tool tips are the thumbnails' ("location: zone: name"). UI thread only.
#pragma once

#include "nvr/viewer/foundation/slate/qt/sa_mfc_slate.h"

class CameraListSlateCore;

class CameraListMfcSlate : public SaMfcSlate {
  public:
    // Shows `core` (not owned; it outlives the window).
    CameraListMfcSlate(CameraListSlateCore* core, QWidget* parent);
    ~CameraListMfcSlate() override;

    CameraListSlateCore* ListCore() const { return core_; }
    // The hit icon's tip; its rectangle is in the viewport's pixels, the scroll position applied.
    Icon* OnToolHitTest(SaPoint device, ToolInfo* info) override;

  private:
    CameraListSlateCore* core_;
};
