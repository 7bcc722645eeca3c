// CCFG_PS_RS_SC_ScheduleHourHeaderView: the hour header above the schedule slate (weekly
// kind): 12 pixels an hour, eight day columns (Monday to Sunday and the next Monday greyed),
// day names, hour ticks and every second hour's number. Its scroll bars are hidden: the
// control moves it with the slate's horizontal one.
#pragma once

#include <QAbstractScrollArea>

inline constexpr int kScheduleHourWidth = 12;
inline constexpr int kScheduleDayWidth = 288;
inline constexpr int kScheduleHeaderScrollWidth = 2304;
inline constexpr int kScheduleHeaderScrollHeight = 30;

class CCFG_PS_RS_SC_ScheduleHourHeaderView : public QAbstractScrollArea {
  public:
    explicit CCFG_PS_RS_SC_ScheduleHourHeaderView(QWidget* parent = nullptr);
    // Scroll size 2304 x 30.
    void ResetScrollSizes();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
};
