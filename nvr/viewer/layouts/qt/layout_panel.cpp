// The layout panel: the slate core, the top strip and the slate window.
#include "nvr/viewer/layouts/qt/layout_panel.h"

#include <QPainter>
#include <QResizeEvent>

#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "nvr/viewer/layouts/qt/layout_mfc_slate.h"

// Hosts the slate window below a thin painted strip and keeps both in step: construction, a resize
// and a change of header visibility all end in LayOutSlate, which reads the strip's current
// height. Captions and edit commands are passed on; the caption flag itself lives in the client
// settings, not here.
LayoutPanel::LayoutPanel(QWidget* parent, LayoutSlateHost* host) : QWidget(parent), core_(host) {
    slate_ = new LayoutMfcSlate(&core_, this);
    slate_->setWindowTitle(QString());
    slate_->show();
    LayOutSlate();
}

LayoutPanel::~LayoutPanel() {
    // The slate holds a pointer to core_. Left to QWidget's own child cleanup, it would be
    // destroyed after that member was already gone.
    delete slate_;
    slate_ = nullptr;
}

void LayoutPanel::SetHeaderHidden(bool hidden) {
    top_strip_ = !hidden;
    core_.SetHeaderShown(!hidden);
    LayOutSlate();
    update();
}

void LayoutPanel::ToggleCaptions() {
    if (nvr_ClientSettings* settings = GetClientSettings())
        settings->ShowVideoCaptions = settings->ShowVideoCaptions.load() != 0 ? 0 : 1;
    core_.RefreshCaptions();
}

bool LayoutPanel::AreCaptionsShown() const {
    const nvr_ClientSettings* settings = GetClientSettings();
    return settings == nullptr || settings->ShowVideoCaptions.load() != 0;
}

bool LayoutPanel::ExecuteEditCommand(int32_t id) {
    return slate_ && slate_->ExecuteCommand(id);
}

platform::ui::CommandState LayoutPanel::EditCommandState(int32_t id) const {
    if (slate_) return slate_->CommandState(id);
    platform::ui::CommandState none;
    none.Enable(false);
    return none;
}

void LayoutPanel::LayOutSlate() {
    if (!slate_) return;
    const int strip = GetStripHeight();
    // With the strip shown, a 300 pixel high panel gives the slate top 6 and height 294; a 4 pixel
    // one gives height 0, not -2.
    slate_->setGeometry(0, strip, width(), std::max(0, height() - strip));
}

void LayoutPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    LayOutSlate();
}

void LayoutPanel::paintEvent(QPaintEvent* event) {
    (void)event;
    if (!top_strip_) return;
    QPainter painter(this);
    painter.fillRect(QRect(0, 0, width(), kLayoutPanelStrip), QColor(65, 65, 65));
}
