// SSC_SettingsPage: the first page of DepotSetup's sheet. The server name,
// the retained history, the low disk level and the per-drive limits are
// edited; the proxy, the file limits, load reduction, the network drive and
// "Logon settings..." buttons are shown disabled with their values. It also
// shows the storage server's status with Start and Stop. Its values live in
// the controller's SSC_SettingsPageData; the rules are in ssc_checks.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <functional>

#include "nvr/depotsetup/core/ssc_services.h"
#include "nvr/depotsetup/logic/ssc_main_controller.h"
#include "nvr/viewer/foundation/toolkit/qt/property_page.h"

class SSC_SettingsPage : public NVR_PropertyPage {
  public:
    SSC_SettingsPage(SSC_MainController& controller, std::function<void()> modified);

    // The shown drive's letter and the field that has a check's focus.
    void FocusField(SSC_Field field);
    // The save cycle's "modified" store; true also tells the main dialog.
    void SetPageModified(bool modified);
    // One status tick's display; Start and Stop stay off while `hold` (a restart).
    void ShowStatus(const SSC_ServiceDisplay& display, bool hold);
    // With services run as root the network drive buttons stay disabled.
    void SetRunAsLocalSystem(bool v) { run_as_local_system_ = v; }

    QLineEdit* name_edit() const { return name_; }
    QLineEdit* history_edit() const { return history_; }
    QLineEdit* low_disk_edit() const { return low_disk_; }
    QComboBox* drive_list() const { return drives_; }
    QCheckBox* limit_check() const { return limit_on_; }
    QLineEdit* limit_edit() const { return limit_; }
    QComboBox* limit_unit() const { return limit_unit_; }
    QLabel* status_text() const { return status_; }
    QPushButton* start_button() const { return start_; }
    QPushButton* stop_button() const { return stop_; }
    QPushButton* logon_button() const { return logon_; }

    std::function<void()> on_start, on_stop;
    // The "Log on as" dialog's view of the engines; `supervised` refuses changes.
    std::function<void(bool& supervised, int& recording_state, int& access_state)> service_states;

    // The three buttons this tool keeps disabled; their dialogs run when called.
    void OnAddNetworkDrive();
    void OnDeleteNetworkDrive();
    void OnLogonSettings();

  protected:
    bool OnInitDialog() override;
    bool OnKillActive() override;
    bool DoDataExchange(bool save) override;

  private:
    void OnDriveSelected(int index);
    void UpdateControlStates();
    void UpdateHistoryShortened();
    void Changed(bool recording);
    void AddDriveItem(const SSC_Drive& drive);
    void DrivesChanged();

    SSC_MainController& c_;
    std::function<void()> modified_;
    bool loading_ = false;
    bool run_as_local_system_ = true;
    QLineEdit* name_;
    QCheckBox* proxy_on_;
    QLineEdit* proxy_host_;
    QLineEdit* proxy_port_;
    QCheckBox* history_on_;
    QLineEdit* history_;
    QComboBox* history_unit_;
    QCheckBox* file_limit_on_;
    QLineEdit* file_limit_;
    QComboBox* file_limit_unit_;
    QLineEdit* low_disk_;
    QCheckBox* load_reduction_;
    QComboBox* drives_;
    QLineEdit* folder_;
    QCheckBox* limit_on_;
    QLineEdit* limit_;
    QComboBox* limit_unit_;
    QPushButton* add_drive_;
    QPushButton* delete_drive_;
    QLabel* status_;
    QPushButton* stop_;
    QPushButton* start_;
    QPushButton* logon_;
};

// A check's message box, with its insert.
void SSC_ShowCheck(const SSC_Check& check);
