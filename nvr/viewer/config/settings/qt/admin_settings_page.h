// CCFG_PS_AdminSettingsPage: "Viewer Settings (Admin)" (template 880), the settings only an
// administrator changes: choosing the master storage server at start-up (1564), the master's
// entry among the candidates ("Add Storage Server" 1559, "Delete Storage Server" 1560: the
// last press is applied by each save until a discard), each event priority's operator
// notification (notify, seconds 0 to 99 with arrows, acknowledgement, audio alert, not shown),
// the layout question at quitting (1383, in force from the next start) and the event popup
// (1769, always disabled, saved as shown). The master's line (1378) reads "<name> (<host>)";
// a details reply from the master (a loopback-named server) with another NAME renames the
// master, the main window's title and the line. UI thread only.
#pragma once

#include <QColor>
#include <array>

#include "nvr/viewer/config/settings/admin_settings.h"
#include "nvr/viewer/config/settings/qt/settings_page.h"

class CCFG_ColorEditCtrl;
class CFG_UpDownCtrl;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;

inline constexpr uint32_t IDD_CFG_ADMIN_SETTINGS = 880;

// One priority's controls, by priority 1 (index 0) to 5.
struct CFG_PriorityControlIds {
    int square, notify, duration, spin, acknowledge, audio_alert, dont_show;
    const char* label;
    QColor colour;
};
extern const std::array<CFG_PriorityControlIds, kNvrEventPriorities> kCFG_PriorityControls;

class CCFG_PS_AdminSettingsPage : public CFG_SettingsPage {
  public:
    explicit CCFG_PS_AdminSettingsPage(QWidget* parent = nullptr);

    // What the controls hold now.
    const CFG_AdminSettings& Values() const { return values_; }
    // The master's line as shown.
    QString MasterServerText() const;

  protected:
    bool OnInitDialog() override;
    bool OnSetActive() override;
    bool DoDataExchange(bool save) override;
    void LoadSettings() override;
    void StoreSettings() override;
    QWidget* FocusAfterSave() const override;
    void OnServerDetails(AdminReplyMessage& reply) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    struct Row {
        QLabel* square = nullptr;
        QCheckBox* notify = nullptr;
        CCFG_ColorEditCtrl* duration = nullptr;
        CFG_UpDownCtrl* spin = nullptr;
        QCheckBox* acknowledge = nullptr;
        QCheckBox* audio_alert = nullptr;
        QCheckBox* dont_show = nullptr;
    };
    void ShowMasterServerName();
    void EnableRows(bool with_option_boxes);
    void OnNotifyOptionChanged(size_t row);
    void OnDontShowChanged(size_t row);
    void OnDurationDelta(size_t row, int delta);
    void OnDurationKillFocus(size_t row);
    void OnListChange(CFG_MasterListChange change);

    CFG_AdminSettings values_;
    std::u16string master_text_;
    bool list_change_pending_ = false;
    CFG_MasterListChange list_change_ = CFG_MasterListChange::kDelete;
    QLineEdit* master_;
    QCheckBox* select_at_start_;
    QPushButton* add_server_;
    QPushButton* delete_server_;
    QCheckBox* confirm_layout_;
    QGroupBox* popup_heading_;  // 1770, with the popup option inside
    QCheckBox* popup_video_;
    std::array<Row, kNvrEventPriorities> rows_;
};
