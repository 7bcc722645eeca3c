// CCFG_PS_RS_ExternalOutputSetDlg: the "External Outputs Setting" dialog, in which the
// administrator chooses for each external output of a camera server (at most three) whether a
// recording situation switches it on. The caller fills `outputs` before running it and reads
// them after OK; the dialog shows only the rows whose output exists. The user's choices reach
// `outputs` only with OK: Cancel leaves them as the caller gave them. UI thread only.
#pragma once

#include <QDialog>
#include <array>

#include "nvr/viewer/config/outputs/external_output_rows.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class CCFG_PS_RS_ExternalOutputSetDlg : public QDialog {
  public:
    explicit CCFG_PS_RS_ExternalOutputSetDlg(QWidget* parent = nullptr);

    CFG_OutputRows outputs;

    // Row i's controls: the label "Output i+1 :", the read-only name, the state list.
    QLabel* Label(int row) const { return rows_[size_t(row)].label; }
    QLineEdit* NameEdit(int row) const { return rows_[size_t(row)].name; }
    QComboBox* StateList(int row) const { return rows_[size_t(row)].state; }
    QPushButton* OkButton() const { return ok_; }
    QPushButton* CancelButton() const { return cancel_; }

    void accept() override;

  protected:
    // Each time the dialog opens, its rows show `outputs`.
    void showEvent(QShowEvent* event) override;

  private:
    struct RowControls {
        QLabel* label = nullptr;
        QLineEdit* name = nullptr;
        QComboBox* state = nullptr;
    };
    void OnInitDialog();

    std::array<RowControls, kExternalOutputCount> rows_;
    CFG_OutputRows chosen_;  // the rows as the lists show them
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
};
