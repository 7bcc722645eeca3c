// CCFG_PS_RS_ScheduleCtrl: the schedule control of the Recording Schedules page: a fixed 2 x 2
// grid (a 185-pixel margin column, a 57-pixel header row, 1-pixel gaps) of the corner box, the
// hour header, the camera margin and the slate pane, all over one document, which the control
// makes and owns. The slate pane is the schedule slate (ScheduleSlate), which the control makes
// and serves as its ScheduleSlateLink; the header follows the slate's horizontal scroll bar and
// the margin its vertical one. UI thread only.
#pragma once

#include <QAbstractScrollArea>
#include <QWidget>
#include <memory>

#include "nvr/viewer/config/schedules/schedule_doc.h"
#include "nvr/viewer/config/schedules/schedule_slate_core.h"

class CCFG_PS_RS_SC_ScheduleCameraMarginView;
class CCFG_PS_RS_SC_ScheduleHourHeaderView;
class CCFG_PS_RS_SC_ScheduleZoneBoxView;
class QGridLayout;
class ScheduleSlate;

inline constexpr int kScheduleMarginColumn = 185;
inline constexpr int kScheduleHeaderRow = 57;

class CCFG_PS_RS_ScheduleCtrl : public QWidget, public ScheduleSlateLink {
  public:
    CCFG_PS_RS_ScheduleCtrl(ScheduleDocHost& host, ScheduleViewLink& view, ConfigSystem& working,
                            ConfigSystem* master, QWidget* parent = nullptr);
    ~CCFG_PS_RS_ScheduleCtrl() override;

    // A different server clears the special-day selection; every view is told and the slate
    // rebuilt.
    void SetStorageServer(StorageServer* server);
    // The slate's bars again from the model (after schedules were loaded).
    void RebuildSchedule();
    ScheduleSlate* GetScheduleSlate() const { return schedule_slate_; }

    // ScheduleSlateLink
    CCFG_PS_RS_SC_ScheduleDoc* GetScheduleDocument() override { return doc_.get(); }
    const MarginLayout& GetMarginLayout() override;
    std::recursive_mutex* GetViewLock() override;
    void SetModified() override { host_.SetModified(); }
    void SetSpecialSchedule(SpecialSchedule* special) { doc_->SetSpecialSchedule(special); }
    // The pane (1,1); the control takes it over and follows its scroll bars.
    void SetSlateView(QAbstractScrollArea* slate);
    QAbstractScrollArea* GetSlateView() const { return slate_; }
    CCFG_PS_RS_SC_ScheduleDoc& GetDocument() const { return *doc_; }
    CCFG_PS_RS_SC_ScheduleCameraMarginView* GetMarginView() const { return margin_; }
    CCFG_PS_RS_SC_ScheduleHourHeaderView* GetHeaderView() const { return header_; }
    CCFG_PS_RS_SC_ScheduleZoneBoxView* GetZoneBoxView() const { return corner_; }
    int32_t GetKind() const { return doc_->GetKind(); }

  private:
    ScheduleDocHost& host_;
    std::unique_ptr<CCFG_PS_RS_SC_ScheduleDoc> doc_;
    QGridLayout* grid_ = nullptr;
    CCFG_PS_RS_SC_ScheduleZoneBoxView* corner_ = nullptr;
    CCFG_PS_RS_SC_ScheduleHourHeaderView* header_ = nullptr;
    CCFG_PS_RS_SC_ScheduleCameraMarginView* margin_ = nullptr;
    QAbstractScrollArea* slate_ = nullptr;
    ScheduleSlate* schedule_slate_ = nullptr;  // the slate pane while it is the schedule slate
};
