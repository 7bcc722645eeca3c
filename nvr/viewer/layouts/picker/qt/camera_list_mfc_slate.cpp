// The camera picker's slate window.
#include "nvr/viewer/layouts/picker/qt/camera_list_mfc_slate.h"

#include <QScrollBar>
#include <QStyle>

#include "nvr/viewer/layouts/picker/camera_list_slate_core.h"

CameraListMfcSlate::CameraListMfcSlate(CameraListSlateCore* core, QWidget* parent)
    : SaMfcSlate(core, false, parent), core_(core) {
    core_->SetDoubleBuffered(false);
    core_->SetScrollBarHeight(style()->pixelMetric(QStyle::PM_ScrollBarExtent));
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

CameraListMfcSlate::~CameraListMfcSlate() = default;

Icon* CameraListMfcSlate::OnToolHitTest(SaPoint device, ToolInfo* info) {
    // The prepared dc maps the icon's slate rectangle through the scroll position already.
    return SaMfcSlate::OnToolHitTest(device, info);
}
