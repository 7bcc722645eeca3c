// The hour header (see schedule_hour_header_view.h).
#include "nvr/viewer/config/schedules/qt/schedule_hour_header_view.h"

#include <QPainter>
#include <QScrollBar>

#include "nvr/viewer/config/schedules/qt/schedule_pane_colours.h"
#include "nvr/viewer/config/view/config_strings.h"
#include "platform-qt/qt_ui_services.h"

// Paints a strip of fixed size in its own coordinates and lets the hidden horizontal scroll bar
// slide it sideways. ResetScrollSizes derives the bars' ranges from the viewport, so it runs at
// construction and again after each resize. paintEvent only reads the bar's value and redraws
// everything in layers: ground, corner, day names, ticks, numbers.
CCFG_PS_RS_SC_ScheduleHourHeaderView::CCFG_PS_RS_SC_ScheduleHourHeaderView(QWidget* parent)
    : QAbstractScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ResetScrollSizes();
}

void CCFG_PS_RS_SC_ScheduleHourHeaderView::ResetScrollSizes() {
    // A viewport 800 wide gives a range up to 2304 - 800 = 1504; one wider than the strip gives 0
    // instead of a negative end.
    horizontalScrollBar()->setRange(0, std::max(0, kScheduleHeaderScrollWidth - viewport()->width()));
    horizontalScrollBar()->setPageStep(viewport()->width());
    verticalScrollBar()->setRange(0, std::max(0, kScheduleHeaderScrollHeight - viewport()->height()));
}

void CCFG_PS_RS_SC_ScheduleHourHeaderView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    ResetScrollSizes();
}

void CCFG_PS_RS_SC_ScheduleHourHeaderView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    const int height = viewport()->height();
    painter.fillRect(viewport()->rect(), kScheduleHeaderGround);
    // The ground is filled before this shift so that it covers the viewport at every scroll
    // position.
    painter.translate(-horizontalScrollBar()->value(), 0);
    // The corner picture (19 x 19).
    painter.fillRect(QRect(0, 0, 19, 19), kScheduleDayTick);

    QFont dayFont(platform::qt::to_qstring(CFG_String(IDS_CFG_FONT_FACE)));
    dayFont.setPointSize(12);
    dayFont.setBold(true);
    painter.setFont(dayFont);
    const QFontMetrics dayMetrics(dayFont);
    for (int d = 0; d <= 7; ++d) {
        painter.setPen(d < 7 ? kScheduleHeaderText : kScheduleGreyedText);
        const QString name = platform::qt::to_qstring(CFG_String(IDS_CFG_MONDAY + uint32_t(d % 7)));
        // drawText takes the baseline, so adding the ascent puts the text's top at y 10.
        painter.drawText(QPoint(kScheduleHourWidth + kScheduleDayWidth * d, 10 + dayMetrics.ascent()), name);
    }
    for (int d = 0; d <= 7; ++d) {
        for (int h = 0; h < 24; ++h) {
            const int x = kScheduleHourWidth * (24 * d + h);
            // The first Monday's midnight gets a short tick; tall ones only separate days, the
            // first at x = 288.
            const bool dayStart = h == 0 && d >= 1;
            painter.setPen(dayStart ? kScheduleDayTick : kScheduleHourTick);
            painter.drawLine(x, dayStart ? 7 : 33, x, height);
        }
    }
    QFont hourFont(dayFont);
    hourFont.setPointSize(7);
    painter.setFont(hourFont);
    const QFontMetrics hourMetrics(hourFont);
    for (int d = 0; d <= 7; ++d) {
        painter.setPen(d < 7 ? kScheduleDayTick : kScheduleGreyedText);
        for (int h = 2; h <= 22; h += 2) {
            const QString number = QString::number(h);
            // Half the text's width is taken off to centre it: Tuesday's 8 has its tick at 12 * 32
            // = 384, so a text 10 wide starts at 380.
            const int x = kScheduleHourWidth * (24 * d + h) + 1 - hourMetrics.horizontalAdvance(number) / 2;
            painter.drawText(QPoint(x, 42 + hourMetrics.ascent()), number);
        }
    }
}
