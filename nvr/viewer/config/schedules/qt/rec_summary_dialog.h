// CCFG_PS_RS_RecSummaryDlg: "Record Settings Summary" (template 784): the busiest minutes of a
// storage server's week and what is recorded then (list 1763: labels, a drive's "C:", values),
// string 212 in 1764 when nothing is scheduled, and, once the server's details came (version
// 130 on), its storage period, file limit and drives. "Copy" (1765) puts the rows on the
// clipboard, CRLF-ended. The figures are computed each time it runs. UI thread only.
#pragma once

#include <QDialog>

#include "nvr/viewer/config/schedules/record_summary.h"

class QLabel;
class QTreeWidget;
struct NvrGeneral;

inline constexpr uint32_t IDD_CFG_RECORD_SUMMARY = 784;

class CCFG_PS_RS_RecSummaryDlg : public QDialog {
  public:
    explicit CCFG_PS_RS_RecSummaryDlg(QWidget* parent = nullptr);
    ~CCFG_PS_RS_RecSummaryDlg() override;

    void SetStorageServer(StorageServer* server) { server_ = server; }
    // 1: weekday schedules (the only mode the page uses).
    void SetMode(int32_t mode) { mode_ = mode; }
    // The GENERAL record of a "redetails" reply while the dialog runs.
    void SetServerDetails(const NvrGeneral& general);
    // The figures computed again from the model and the list filled (what running it does first).
    void Initialise();
    int exec() override;
    void OnCopy();

    const std::vector<CFG_SummaryRow>& Rows() const { return rows_; }
    QTreeWidget* List() const { return list_; }
    QLabel* Label() const { return label_; }

  private:
    void FillList();

    StorageServer* server_ = nullptr;
    int32_t mode_ = 1;
    std::unique_ptr<CFG_RecordLoad> load_;  // 8 x 1440 records: kept off the stack
    CFG_StorageFigures figures_;
    std::vector<CFG_SummaryRow> rows_;
    QTreeWidget* list_ = nullptr;
    QLabel* label_ = nullptr;
};
