// CCFG_PS_RS_SC_ScheduleCameraMarginView: the schedule control's left margin: the locations,
// zones and cameras of the document's storage server in the margin layout, each row a
// picture with its name. It observes the document: a change lays it out again. Its scroll
// bars are hidden: the control moves it with the slate's vertical one.
#pragma once

#include <QAbstractScrollArea>

#include "nvr/viewer/config/schedules/schedule_margin_layout.h"
#include "nvr/viewer/foundation/observer/subject.h"

class CCFG_PS_RS_SC_ScheduleDoc;

class CCFG_PS_RS_SC_ScheduleCameraMarginView : public QAbstractScrollArea, private ObserverRef {
  public:
    explicit CCFG_PS_RS_SC_ScheduleCameraMarginView(CCFG_PS_RS_SC_ScheduleDoc& doc,
                                                    QWidget* parent = nullptr);

    // The location gap, then the heights of the 13 row pictures.
    static std::array<int32_t, 14> GetRowHeights();
    // The camera's row top; -1 when not shown; the total height for null.
    int32_t GetCameraRowTop(const Camera* camera) const { return layout_.GetCameraRowTop(camera); }
    void GetCamerasInRange(int32_t y1, int32_t y2, std::vector<const Camera*>& out) const {
        layout_.GetCamerasInRange(y1, y2, out);
    }
    // Lays the margin out again; scroll size 100 x the total height, steps by the rule.
    void ResetScrollSizes();
    const MarginLayout& Layout() const { return layout_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void update(UpdateData* data) override;

    CCFG_PS_RS_SC_ScheduleDoc& doc_;
    MarginLayout layout_;
};
