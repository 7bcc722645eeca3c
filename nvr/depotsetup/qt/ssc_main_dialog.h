// CSSC_MainDialog: DepotSetup's window. The four pages on a property sheet,
// "Apply" and "Exit", the 1000 ms status tick, the optional login at start,
// and at Exit (or a close of the window) the wait for a restart under way:
// ticks go on meanwhile, and the wait ends when both engines run again or at
// the bound, after which what is stopped is started and the operator told.
#pragma once

#include <QDialog>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <memory>

#include "nvr/depotsetup/logic/ssc_main_controller.h"
#include "nvr/depotsetup/qt/ssc_service_worker.h"

class NVR_PropertySheet;
class QAction;
class QMenuBar;
class SSC_SettingsPage;
class SSC_EventsPage;
class SSC_EventNotificationPage;
class SSC_UserManagementPage;

class CSSC_MainDialog : public QDialog, private SSC_SaveHost {
  public:
    // `services` may be null (no status display, no restarts: tests of the pages alone).
    CSSC_MainDialog(SSC_Settings& settings, std::unique_ptr<SSC_ServiceControl> services,
                    QWidget* parent = nullptr);
    ~CSSC_MainDialog() override;

    // Loads the files, fills and activates the pages, starts the tick and
    // queues the login request. False when a file could not be read (a
    // message was shown; saving that file stays refused).
    bool Initialize();

    void OnApplyButton();
    void OnExitButton();
    void OnLoginRequest();

    SSC_MainController& Controller() { return controller_; }
    NVR_PropertySheet* Sheet() const { return sheet_; }
    SSC_SettingsPage* SettingsPage() const { return settings_page_; }
    SSC_EventsPage* EventsPage() const { return events_page_; }
    SSC_UserManagementPage* UsersPage() const { return users_page_; }
    QPushButton* ApplyButton() const { return apply_; }
    QPushButton* ExitButton() const { return exit_; }
    // The about box's entry; null when string 101 is empty.
    QAction* AboutAction() const { return about_; }
    void ShowAbout();
    // Whether a restart wait runs now.
    bool Waiting() const { return waiting_; }

    // The bound of the wait for a restart (tests shorten it).
    std::chrono::milliseconds restart_wait_bound = kSscRestartWaitBound;

    void reject() override;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void ReadControls() override;
    void Focus(SSC_Field field) override;
    void PagesSaved() override;
    void BeginRestart() override;

    void OnPageModified();
    // Start or Stop Storage Server: the clicked button, Logon settings, Apply
    // and Exit stay off until the first status after the job.
    void RunServiceJob(bool start);
    void OnSnapshot(const SSC_ServiceSnapshot& snap);
    void WaitForRestart();
    void End(int result);

    SSC_MainController controller_;
    std::unique_ptr<SSC_ServiceWorker> services_;
    NVR_PropertySheet* sheet_ = nullptr;
    SSC_SettingsPage* settings_page_ = nullptr;
    SSC_EventsPage* events_page_ = nullptr;
    SSC_EventNotificationPage* notification_page_ = nullptr;
    SSC_UserManagementPage* users_page_ = nullptr;
    QPushButton* apply_ = nullptr;
    QPushButton* exit_ = nullptr;
    QMenuBar* menu_bar_ = nullptr;
    QAction* about_ = nullptr;
    QTimer tick_;
    SSC_ServiceSnapshot last_;
    bool restart_hold_ = false;  // Start/Stop/Apply/Exit off while a restart runs
    uint64_t restart_job_ = 0;   // snapshots older than the restart say nothing of it
    bool job_hold_ = false;      // the same while a start or stop asked for by a button runs
    uint64_t hold_job_ = 0;
    bool waiting_ = false;
    bool exiting_ = false;
    std::function<void(const SSC_ServiceSnapshot&)> wait_hook_;
};
