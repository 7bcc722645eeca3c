// EventListControl: the event list's window, a table view over an
// EventListModel (report rows, full-row selection, black background, each
// row in its priority's bright colour, bold while flashing or bold). In live
// mode a 500 ms timer runs the model's tick and the icon column shows.
// EventListItemModel is the item-model face of the list for the view.
//
// The view is control 1474. Rows are bold while flashing on phase 1 or bold; the icons are drawn in
// code: a filled square unacknowledged, an outline acknowledged. SetOwnTimer(false) leaves the tick
// to a fake one. Double-click, selection and ActivateSelected go to the model. DesktopAlertSound
// beeps through QApplication::beep().
#pragma once

#include <QAbstractTableModel>
#include <QPixmap>
#include <QTableView>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <vector>

#include "nvr/viewer/events/list/event_list_model.h"

// The operator's alert sound of the desktop: QApplication::beep().
class DesktopAlertSound : public AlertSound {
  public:
    void Play() override;
};

class EventListItemModel : public QAbstractTableModel, public EventListView {
  public:
    EventListItemModel(EventListModel& list, QObject* parent);
    ~EventListItemModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // The face of a bold row (the view's font, bold).
    void SetBaseFont(const QFont& font) { base_ = font; }

    // EventListView
    void BeginInsertRow(int32_t row) override;
    void EndInsertRow() override;
    void BeginRemoveRow(int32_t row) override;
    void EndRemoveRow() override;
    void BeginReset() override;
    void EndReset() override;
    void RowChanged(int32_t row) override;
    void Repaint() override;

  private:
    QPixmap Icon(int32_t image) const;

    EventListModel& list_;
    QFont base_;
    mutable std::vector<QPixmap> icons_;  // images 0 to 9, drawn on first use
};

class EventListControl : public QWidget {
  public:
    static constexpr int kListViewId = 1474;

    // `sound` null: the desktop's beep; `host` null: the list's defaults.
    explicit EventListControl(QWidget* parent, AlertSound* sound = nullptr, EventListHost* host = nullptr);
    ~EventListControl() override;

    EventListModel& Model() { return *list_; }
    QTableView* View() const { return view_; }
    // The width that shows every column whole, with the frame and the vertical scroll bar.
    int FullWidth() const;
    EventListItemModel* ItemModel() const { return items_; }

    // Sets the icon column's width (20 or 0) and starts or stops the tick.
    void SetLiveMode(bool live);
    bool IsTicking() const { return timer_.isActive(); }
    // False: the owner drives Model().Tick() itself (a fake tick), the
    // control's timer stays off.
    void SetOwnTimer(bool own);
    // The activate callback for every selected row; answers how many.
    int32_t ActivateSelected();
    int32_t GetRowCount() const { return list_->RowCount(); }

  private:
    void OnSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);

    std::unique_ptr<AlertSound> ownSound_;
    std::unique_ptr<EventListModel> list_;
    QTableView* view_ = nullptr;
    EventListItemModel* items_ = nullptr;
    QTimer timer_;
    bool ownTimer_ = true;
};
