// CCFG_PS_RS_SC_ScheduleZoneBoxView: the schedule control's corner pane, the pane ground alone.
#pragma once

#include <QWidget>

class CCFG_PS_RS_SC_ScheduleZoneBoxView : public QWidget {
  public:
    explicit CCFG_PS_RS_SC_ScheduleZoneBoxView(QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;
};
