// The schedule control's corner pane (see schedule_zone_box_view.h).
#include "nvr/viewer/config/schedules/qt/schedule_zone_box_view.h"

#include <QPainter>

#include "nvr/viewer/config/schedules/qt/schedule_pane_colours.h"

// Fills the whole corner pane with one flat colour on each paint, keeping no state of its own.
CCFG_PS_RS_SC_ScheduleZoneBoxView::CCFG_PS_RS_SC_ScheduleZoneBoxView(QWidget* parent) : QWidget(parent) {}

void CCFG_PS_RS_SC_ScheduleZoneBoxView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), kSchedulePaneGround);
}
