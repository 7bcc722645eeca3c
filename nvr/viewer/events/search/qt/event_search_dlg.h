// EventSearchDlg: the modeless "Event Search" window. The operator picks a
// local time range, a place or a camera, an event type, a state, a priority
// and a text; "Search" runs an EventSearchThrd over the cameras of that scope
// and a 100 ms timer moves at most 200 delivered events a tick through the
// criteria into the result list (an EventListControl out of live mode).
// "View Event in Camera" hands the selected rows to the show-event callback.
// Created hidden by the main view; shown and hidden by its command.
// UI thread only, except the search thread's callbacks into the results.
//
// Controls: date pickers 1485/1486 (2000-01-01 to 2037-12-31) and time pickers 1487/1488
// ("HH:mm:ss", plus and minus swallowed), text 1527 (40 characters), drop-downs camera 1768,
// location 1479 (its zones in 1480), type 1525, state 1526, priority 1478 (their fixed entries
// loaded by string id through the list's host, the cameras named by the host); Search 1481 (a
// reversed range swapped, the criteria disabled), Stop Search 1024, View Event in Camera 1477
// (while a row is selected), Cancel (stops and hides). The "no events" notice shows when an ended
// search left the list empty. Show / IsShown serve the owner's toggle.
#pragma once

#include <QDialog>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>

#include "nvr/viewer/events/list/event_list_model.h"
#include "nvr/viewer/events/search/event_search.h"

class ConfigSystem;
class EventListControl;
class QComboBox;
class QDateEdit;
class QLineEdit;
class QPushButton;
class QTimeEdit;

class EventSearchDlg : public QDialog {
  public:
    static constexpr int kFromDateId = 1485;
    static constexpr int kToDateId = 1486;
    static constexpr int kFromTimeId = 1487;
    static constexpr int kToTimeId = 1488;
    static constexpr int kDescriptionId = 1527;
    static constexpr int kCameraId = 1768;
    static constexpr int kLocationId = 1479;
    static constexpr int kZoneId = 1480;
    static constexpr int kTypeId = 1525;
    static constexpr int kStateId = 1526;
    static constexpr int kPriorityId = 1478;
    static constexpr int kSearchId = 1481;
    static constexpr int kStopId = 1024;
    static constexpr int kViewId = 1477;
    static constexpr int kListId = 1482;
    static constexpr int kDescriptionLength = 40;
    static constexpr int kTimerMs = 100;

    // `showEvent` gets each row "View Event in Camera" passes on; `config`
    // null: the model's configuration; `host` null: the list's defaults.
    EventSearchDlg(QWidget* parent, EventListCallback showEvent, ConfigSystem* config = nullptr,
                   EventListHost* host = nullptr);
    ~EventSearchDlg() override;

    // Shows or hides the window; IsShown answers the last choice.
    void Show(bool show);
    bool IsShown() const { return shown_; }

    // The "no events" notice; by default a message box over the parent.
    void SetNoEventsNotice(std::function<void()> notice) { noEvents_ = std::move(notice); }
    // False: the owner drives OnTimer itself (a fake tick), the window's timer stays off.
    void SetOwnTimer(bool own);
    // One tick of the results: at most 200 events examined.
    void OnTimer();

    // "Search": stops a running search and starts one with the controls' criteria.
    void StartSearch();
    // Kills the search thread and waits for it, then drops what it delivered; its
    // finished signal still reaches the next tick.
    void StopSearch();
    // A search thread exists: running, or ended and not yet stopped or replaced.
    bool HasSearchThread() const { return thread_ != nullptr; }

    QDateEdit* FromDate() const { return fromDate_; }
    QDateEdit* ToDate() const { return toDate_; }
    QTimeEdit* FromTime() const { return fromTime_; }
    QTimeEdit* ToTime() const { return toTime_; }
    QLineEdit* Description() const { return description_; }
    QComboBox* CameraList() const { return camera_; }
    QComboBox* LocationList() const { return location_; }
    QComboBox* ZoneList() const { return zone_; }
    QComboBox* TypeList() const { return type_; }
    QComboBox* StateList() const { return state_; }
    QComboBox* PriorityList() const { return priority_; }
    QPushButton* SearchButton() const { return search_; }
    QPushButton* StopButton() const { return stop_; }
    QPushButton* ViewButton() const { return view_; }
    QPushButton* CancelButton() const { return cancel_; }
    EventListControl* List() const { return list_; }
    // The range of the running (or last) search, seconds since 1970 (UTC).
    int64_t SearchedFrom() const { return searchedFrom_; }
    int64_t SearchedTo() const { return searchedTo_; }

    void reject() override;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    class KeyFilter;
    void FillLists();
    void FillZones();
    void EnableCriteria(bool enable);
    bool OnKey(QObject* target, int key);

    ConfigSystem* config_;
    EventSearchResults results_;
    std::unique_ptr<EventSearchThrd> thread_;
    std::function<void()> noEvents_;
    QTimer timer_;
    bool shown_ = false;
    int64_t searchedFrom_ = 0;
    int64_t searchedTo_ = 0;

    QDateEdit* fromDate_ = nullptr;
    QDateEdit* toDate_ = nullptr;
    QTimeEdit* fromTime_ = nullptr;
    QTimeEdit* toTime_ = nullptr;
    QLineEdit* description_ = nullptr;
    QComboBox* camera_ = nullptr;
    QComboBox* location_ = nullptr;
    QComboBox* zone_ = nullptr;
    QComboBox* type_ = nullptr;
    QComboBox* state_ = nullptr;
    QComboBox* priority_ = nullptr;
    QPushButton* search_ = nullptr;
    QPushButton* stop_ = nullptr;
    QPushButton* view_ = nullptr;
    QPushButton* cancel_ = nullptr;
    EventListControl* list_ = nullptr;
    EventListHost* host_;
    std::unique_ptr<EventListHost> ownHost_;
};
