// CCFG_PS_GeneralSettingsPage: "Viewer Settings" (template 146), the settings any user may
// change: the largest live frame rate (1374, a step of the pages' table), large captions
// (1433), the automatic frame-rate adjustment (1439, always on and disabled), the proxy option
// (1382, always off and disabled), closing an audio session after 1 to 60 minutes (1384 with
// the edit 1445 and its arrows 1702), the camera's default focus after an operation (1385) and
// the time on still frames (1772). Its details replies are freed unread. UI thread only.
#pragma once

#include "nvr/viewer/config/settings/general_settings.h"
#include "nvr/viewer/config/settings/qt/settings_page.h"

class CCFG_ColorEditCtrl;
class CFG_UpDownCtrl;
class QCheckBox;
class QComboBox;

inline constexpr uint32_t IDD_CFG_GENERAL_SETTINGS = 146;

class CCFG_PS_GeneralSettingsPage : public CFG_SettingsPage {
  public:
    explicit CCFG_PS_GeneralSettingsPage(QWidget* parent = nullptr);

    // What the controls hold now.
    const CFG_GeneralSettings& Values() const { return values_; }

  protected:
    bool OnInitDialog() override;
    bool DoDataExchange(bool save) override;
    void LoadSettings() override;
    void StoreSettings() override;
    QWidget* FocusAfterSave() const override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void OnAudioCloseChanged();
    void OnMinutesDelta(int delta);
    void OnMinutesKillFocus();
    void EnableMinutes();

    CFG_GeneralSettings values_;
    QComboBox* frame_rate_;
    QCheckBox* large_captions_;
    QCheckBox* auto_adjust_;
    QCheckBox* use_proxy_;
    QCheckBox* close_audio_;
    CCFG_ColorEditCtrl* minutes_;
    CFG_UpDownCtrl* minutes_spin_;
    QCheckBox* return_focus_;
    QCheckBox* superimpose_;
};
