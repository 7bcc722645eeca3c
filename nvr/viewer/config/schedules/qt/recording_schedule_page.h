// CCFG_PS_RecordingSchedulePage: the "Recording Schedules" page of the configuration sheet
// (template 148): a storage server picked in combo 1066, its cameras' weekly schedules on the
// schedule control (in the normal view, 15 pixels in), "Save Schedule" (1020), "Discard
// Changes" (1022) and "Display Record Settings Summary" (1021, the default). Showing a server
// fetches "scheddetails" (unless changes of it are still on their way) and "redetails"; a
// save sends the queued changes one request at a time and waits for the one 3330 that ends
// it. The page is the schedule document's ScheduleDocHost and, for the configuration view,
// its ScheduleViewLink. Replies arrive as posted messages (2560 schedules, 2561 a change, 2562
// a special day's deletion, 1424 the server's details). The radio buttons 1255 and 1256 stay
// hidden: there is no special-day view. UI thread only (the reply callbacks only post).
#pragma once

#include <QPointer>
#include <memory>

#include "nvr/viewer/config/schedules/schedule_doc.h"
#include "nvr/viewer/config/view/qt/config_page.h"

class Admin_Connect;
class CCFG_PS_RS_ScheduleCtrl;
class QComboBox;
class QPushButton;
class QRadioButton;

inline constexpr uint32_t IDD_CFG_RECORDING_SCHEDULES = 148;
inline constexpr uint32_t CFGM_SCHEDULEDETAILS = 2560;
inline constexpr uint32_t CFGM_SCHEDULECHANGED = 2561;
inline constexpr uint32_t CFGM_SCHEDULEDELETED = 2562;
inline constexpr int kCfgSaveScheduleButton = 1020;
inline constexpr int kCfgSummaryButton = 1021;
inline constexpr int kCfgDiscardScheduleButton = 1022;
inline constexpr int kCfgStorageServerCombo = 1066;

class CCFG_PS_RecordingSchedulePage : public CFG_ConfigPage, public ScheduleDocHost, public ScheduleViewLink {
  public:
    explicit CCFG_PS_RecordingSchedulePage(QWidget* parent = nullptr);
    ~CCFG_PS_RecordingSchedulePage() override;

    // A schedule item dialog of the page's schedule control runs.
    bool IsScheduleEdited() const;
    // The view's refresh: modified cleared, the queues emptied; with `refetch` (the page is
    // shown) the selected server's schedules fetched again from the new working configuration.
    void RefreshViews(bool refetch);
    int32_t QuerySaveChanges() override;
    bool OnSetActive() override;
    bool OnKillActive() override;

    // The storage servers of the working configuration into 1066, the first selected and shown.
    void FillStorageServerList();
    StorageServer* GetSelectedStorageServer() const;
    // Points the control at the server and fetches its schedules and details.
    void ShowStorageServer(StorageServer* server);
    bool HasChangesInFlight(const StorageServer& server) const;
    bool IsModified() const { return modified_; }
    // Sends the queued changes (the document ends the save with one 3330).
    int32_t SaveSchedules();
    void OnSaveSchedule();
    void OnDiscardChanges();
    void OnDisplaySummary();

    CCFG_PS_RS_ScheduleCtrl* GetScheduleCtrl() const { return ctrl_; }
    // Who runs the schedule item dialog (the item dialog's issue hands the real one in).
    void SetItemDialogRunner(ScheduleItemDialogRunner runner);

    // ScheduleDocHost
    int32_t GetServerVersion() const override { return server_version_; }
    void SetModified() override;
    bool QueueScheduleRequest(StorageServer& server, const char* action, NvrDocumentPtr doc,
                              ScheduleRequest which) override;
    void ShowScheduleError(const ScheduleChangeEntry& entry, const std::u16string& dayText, int32_t kind,
                           int32_t value) override;
    // ScheduleViewLink
    void ResetWaitEvent() override;
    void PostRefreshPages() override;
    void PostCloseWait() override;

    // The reply callbacks (a connection's worker): each posts to the page's window.
    static int ScheduleDetailsReplyCallback(Admin_Connect* owner, void* page, void* argument, int32_t kind,
                                            int32_t value, NvrDocument* doc);
    static int ScheduleChangeReplyCallback(Admin_Connect* owner, void* page, void* argument, int32_t kind,
                                           int32_t value, NvrDocument* doc);
    static int ScheduleDeleteReplyCallback(Admin_Connect* owner, void* page, void* argument, int32_t kind,
                                           int32_t value, NvrDocument* doc);
    static int ServerDetailsReplyCallback(Admin_Connect* owner, void* page, void* argument, int32_t kind,
                                          int32_t value, NvrDocument* doc);

  protected:
    void customEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    // The control shows the server (under the view's lock: the slate draws under it).
    void PointControlAt(StorageServer* server);
    // Queues a GET of "RE_Get.fcgi" with `action` to the server; its reply posts `callback`'s message.
    bool QueueFetch(StorageServer& server, const char* action,
                    int (*callback)(Admin_Connect*, void*, void*, int32_t, int32_t, NvrDocument*));
    // The 589 box of a failed fetch, then 3330.
    void ShowFetchError(const AdminReplyMessage& reply);
    void EnableSaveButtons(bool on);

    QComboBox* servers_ = nullptr;
    QRadioButton* normal_radio_ = nullptr;
    QRadioButton* special_radio_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* discard_ = nullptr;
    QPushButton* summary_ = nullptr;
    QWidget* normal_view_ = nullptr;
    CCFG_PS_RS_ScheduleCtrl* ctrl_ = nullptr;
    class CCFG_PS_RS_RecSummaryDlg* summary_dialog_ = nullptr;
    bool modified_ = false;
    int32_t server_version_ = 0;
};
