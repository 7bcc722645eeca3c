// CCFG_PS_RS_MD_MotionPropertyPage (template 881): the recording settings of one motion area in
// the motion detection settings dialog's area sheet: "Record on this area" (disabled on the one
// "Recording Settings" page), the event priority, the recording frame rate, pre- and post-event
// seconds and up to three external outputs to switch on (their state lists disabled for Sony and
// Axis cameras). Leaving the page posts 1224 to the dialog; the last recording area cannot stop
// recording once the dialog has told the page that no other area records.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "nvr/viewer/config/motion/motion_settings_rules.h"
#include "nvr/viewer/foundation/toolkit/qt/property_page.h"
#include "platform/ui/ui_services.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

// Posted to the dialog when a page is left.
inline constexpr uint32_t kCFG_MotionPageLeftMessage = 1224;

class CCFG_PS_RS_MD_MotionPropertyPage : public NVR_PropertyPage {
  public:
    CCFG_PS_RS_MD_MotionPropertyPage();

    // What the dialog sets before adding the page (the page counts as not shown again).
    struct Setup {
        std::u16string title;
        std::u16string areaName;
        MotionArea area;
        int32_t cameraType = 0;
        int32_t outputCount = 0;
        std::array<std::u16string, 3> outputNames;  // in the user's language
        bool continuous = false;
        bool forced = false;
        double forcedRate = 5.0;
        platform::ui::WindowHandle dialog = nullptr;
    };
    void Begin(const Setup& setup);

    // The controls' values as last read (shown: its dialog was created).
    CFG_MotionPageValues Values() const;
    const MotionArea& Area() const { return setup_.area; }
    // Whether the area records: as last read when shown, else its record's flag.
    bool Records() const;
    void SetOthersRecord(bool on) { othersRecord_ = on; }
    bool OthersRecord() const { return othersRecord_; }
    bool IsSingle() const;

    bool OnInitDialog() override;
    bool OnKillActive() override;

  protected:
    bool DoDataExchange(bool save) override;

  private:
    void EnableControls();
    void Changed();

    Setup setup_;
    CFG_MotionPageValues values_;
    bool shown_ = false;
    bool othersRecord_ = true;

    QLineEdit* name_;
    QCheckBox* record_;
    QComboBox* priority_;
    QComboBox* rate_;
    QLineEdit* pre_;
    QLineEdit* post_;
    std::array<QLabel*, 3> outputLabels_{};
    std::array<QLineEdit*, 3> outputNames_{};
    std::array<QComboBox*, 3> outputStates_{};
};
