// CCFG_PS_RS_ScheduleCtrl: the schedule control of the Recording Schedules page: a fixed 2 x 2
// grid (a 185-pixel margin column, a 57-pixel header row, 1-pixel gaps) of the corner box, the
// hour header, the camera margin and the slate pane, all over one document, which the control
// makes and owns. The slate pane is handed in by the page (a plain scroll area stands in until
// then); the header follows the slate's horizontal scroll bar and the margin its vertical one.
// UI thread only.
#pragma once

#include <QAbstractScrollArea>
#include <QWidget>
#include <memory>

#include "nvr/viewer/config/schedules/schedule_doc.h"

class CCFG_PS_RS_SC_ScheduleCameraMarginView;
class CCFG_PS_RS_SC_ScheduleHourHeaderView;
class CCFG_PS_RS_SC_ScheduleZoneBoxView;
class QGridLayout;

inline constexpr int kScheduleMarginColumn = 185;
inline constexpr int kScheduleHeaderRow = 57;

class CCFG_PS_RS_ScheduleCtrl : public QWidget {
  public:
    CCFG_PS_RS_ScheduleCtrl(ScheduleDocHost& host, ScheduleViewLink& view, ConfigSystem& working,
                            ConfigSystem* master, QWidget* parent = nullptr);
    ~CCFG_PS_RS_ScheduleCtrl() override;

    // A different server clears the special-day selection; every view is told.
    void SetStorageServer(StorageServer* server) { doc_->SetStorageServer(server); }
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
    std::unique_ptr<CCFG_PS_RS_SC_ScheduleDoc> doc_;
    QGridLayout* grid_ = nullptr;
    CCFG_PS_RS_SC_ScheduleZoneBoxView* corner_ = nullptr;
    CCFG_PS_RS_SC_ScheduleHourHeaderView* header_ = nullptr;
    CCFG_PS_RS_SC_ScheduleCameraMarginView* margin_ = nullptr;
    QAbstractScrollArea* slate_ = nullptr;
};
