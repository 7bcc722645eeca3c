// ExtractVidSelDlg: the "Extract Video" dialog over the export range rules: a date picker (1532,
// 2000-01-01 to 2037-12-31) and the "from" and "to" time pickers (1533, 1534, "HH:mm:ss"), which
// swallow plus and minus, OK and Cancel. It opens at the range given (the present when none is);
// OK ends it when the range lasts at most an hour, else message 681 is shown and it stays open
// with the pickers as the operator left them. After OK the range is GetRange(). Run modally by
// the event panel. UI thread only.
#pragma once

#include <QDialog>
#include <cstdint>

#include "nvr/viewer/events/export/extract_vid_sel.h"

class PickerKeyFilter;
class QDateEdit;
class QTimeEdit;
class QPushButton;

class ExtractVidSelDlg : public QDialog {
  public:
    static constexpr int kDateId = 1532;
    static constexpr int kFromId = 1533;
    static constexpr int kToId = 1534;

    // `start` and `end`: seconds since 1970 UTC (0 or negative: `now`).
    ExtractVidSelDlg(QWidget* parent, int64_t start, int64_t end, int64_t now);
    ~ExtractVidSelDlg() override;

    // The range decided (valid after OK).
    void GetRange(int64_t& start, int64_t& end) const {
        start = range_.start;
        end = range_.end;
    }

    QDateEdit* DatePicker() const { return date_; }
    QTimeEdit* FromPicker() const { return from_; }
    QTimeEdit* ToPicker() const { return to_; }
    QPushButton* OkButton() const { return ok_; }
    QPushButton* CancelButton() const { return cancel_; }

    void accept() override;

  private:
    ExtractRange initial_;
    ExtractRange range_;
    QDateEdit* date_ = nullptr;
    QTimeEdit* from_ = nullptr;
    QTimeEdit* to_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
    PickerKeyFilter* filter_ = nullptr;
};
