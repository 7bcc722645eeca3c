// The schedule control (see schedule_ctrl.h).
#include "nvr/viewer/config/schedules/qt/schedule_ctrl.h"

#include <QGridLayout>
#include <QScrollBar>

#include "nvr/viewer/config/schedules/qt/schedule_camera_margin_view.h"
#include "nvr/viewer/config/schedules/qt/schedule_hour_header_view.h"
#include "nvr/viewer/config/schedules/qt/schedule_pane_colours.h"
#include "nvr/viewer/config/schedules/qt/schedule_slate.h"
#include "nvr/viewer/config/schedules/qt/schedule_zone_box_view.h"
#include "nvr/viewer/config/view/qt/cfg_view.h"

// Puts the corner, header, margin and slate in one grid over a single document and keeps them in
// step. A server change goes into the document first and then into the slate's rebuild, while
// scrolling runs from the slate's bars to the header and margin. The slate pane can be replaced,
// so schedule_slate_ is set only while that pane is the schedule slate.
CCFG_PS_RS_ScheduleCtrl::CCFG_PS_RS_ScheduleCtrl(ScheduleDocHost& host, ScheduleViewLink& view,
                                                 ConfigSystem& working, ConfigSystem* master, QWidget* parent)
    : QWidget(parent),
      host_(host),
      doc_(std::make_unique<CCFG_PS_RS_SC_ScheduleDoc>(host, view, working, master)) {
    QPalette p = palette();
    p.setColor(QPalette::Window, kSchedulePaneGround);
    setPalette(p);
    setAutoFillBackground(true);
    grid_ = new QGridLayout(this);
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setSpacing(1);
    grid_->setColumnMinimumWidth(0, kScheduleMarginColumn);
    grid_->setRowMinimumHeight(0, kScheduleHeaderRow);
    grid_->setColumnStretch(1, 1);
    grid_->setRowStretch(1, 1);
    corner_ = new CCFG_PS_RS_SC_ScheduleZoneBoxView(this);
    header_ = new CCFG_PS_RS_SC_ScheduleHourHeaderView(this);
    margin_ = new CCFG_PS_RS_SC_ScheduleCameraMarginView(*doc_, this);
    corner_->setFixedSize(kScheduleMarginColumn, kScheduleHeaderRow);
    header_->setFixedHeight(kScheduleHeaderRow);
    margin_->setFixedWidth(kScheduleMarginColumn);
    grid_->addWidget(corner_, 0, 0);
    grid_->addWidget(header_, 0, 1);
    grid_->addWidget(margin_, 1, 0);
    auto* slate = new ScheduleSlate(*this, this);
    // Needs header_ and margin_ in place, because it connects to their scroll bars.
    SetSlateView(slate);
    // Set after the call, which clears this pointer whenever it equals the outgoing pane.
    schedule_slate_ = slate;
}

void CCFG_PS_RS_ScheduleCtrl::SetStorageServer(StorageServer* server) {
    doc_->SetStorageServer(server);
    RebuildSchedule();
}

void CCFG_PS_RS_ScheduleCtrl::RebuildSchedule() {
    // Does nothing while another pane has replaced the schedule slate.
    if (schedule_slate_ && slate_ == schedule_slate_) schedule_slate_->RebuildSchedule();
}

const MarginLayout& CCFG_PS_RS_ScheduleCtrl::GetMarginLayout() {
    return margin_->Layout();
}

// Null when there is no configuration view, so callers must check before locking.
std::recursive_mutex* CCFG_PS_RS_ScheduleCtrl::GetViewLock() {
    return g_pCFGView ? &g_pCFGView->GetLock() : nullptr;
}

CCFG_PS_RS_ScheduleCtrl::~CCFG_PS_RS_ScheduleCtrl() {
    // The views observe the document: they go first.
    delete margin_;
    // Deleting a child also removes it from its Qt parent, so the QWidget base does not delete it
    // again.
    delete header_;
    delete corner_;
    delete slate_;
}

void CCFG_PS_RS_ScheduleCtrl::SetSlateView(QAbstractScrollArea* slate) {
    // Null is ignored, so a pane once set can be replaced but not removed.
    if (slate == slate_ || slate == nullptr) return;
    // Cleared before the delete so that RebuildSchedule cannot reach a destroyed slate.
    if (slate_ == schedule_slate_) schedule_slate_ = nullptr;
    delete slate_;
    slate_ = slate;
    slate_->setParent(this);
    grid_->addWidget(slate_, 1, 1);
    QScrollBar* headerBar = header_->horizontalScrollBar();
    QScrollBar* marginBar = margin_->verticalScrollBar();
    // With header_ as context the connection ends when the header is deleted, which the destructor
    // does before deleting the slate.
    connect(slate_->horizontalScrollBar(), &QScrollBar::valueChanged, header_, [this, headerBar](int value) {
        headerBar->setValue(value);
        header_->viewport()->update();
    });
    connect(slate_->verticalScrollBar(), &QScrollBar::valueChanged, margin_, [this, marginBar](int value) {
        marginBar->setValue(value);
        margin_->viewport()->update();
    });
    // Qt hides a widget when it moves to a new parent, so a pane made elsewhere needs showing.
    slate_->show();
}
