// CCFG_PS_RS_MotionDetectionSettingsDlg (template 176, "Motion Detection Settings"): the modal
// dialog in which an administrator edits the motion detection of one schedule item: where it
// runs ("Storage Server" / "Camera Server"), the analysis rate, sensitivity and area ratio, the
// region dragged over the camera's live picture, and one or four pages of per-area recording
// settings. A level bar shows how much of the region changes, by the recording engine's own
// detector on the live pictures. For camera-side detection "Settings..." starts the camera's
// motion setting tool (MotionSetup).
//
// The caller sets the record (its copy of the item's settings), the camera, the continuous flag
// and, for an MPEG-4 item, forced camera-side detection with its rate, then runs exec(); after OK
// it reads IsModified and keeps the record. The record's region follows the selector while the
// dialog runs (the caller discards the record on Cancel).
//
// Threads: the live camera's callbacks only post (1025 connection, 1026 repaint); the image
// thread decodes the picture and runs the detector under the preview's lock; everything else
// runs on the UI thread. Timer 1000 (1 s after a rate choice) changes the session's rate.
#pragma once

#include <QDialog>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "nvr/viewer/config/motion/motion_preview.h"
#include "nvr/viewer/config/motion/motion_settings_rules.h"
#include "nvr/viewer/video/decode/nvr_jpeg_frame_buffer.h"

class CFG_LiveCamera;
class CFG_PS_RS_MD_AreaSelector;
class CFG_PrgrsDetectArea;
class CCFG_PS_RS_MD_MotionPropertyPage;
class Camera;
class CameraServer;
class KXC_CameraMgr;
class NVR_PropertySheet;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class QWidget;
namespace platform::qt {
class WindowTimers;
}

// Ids of the dialog's items (CFG_Named).
inline constexpr int kCFG_MdMethod = 1265;
inline constexpr int kCFG_MdSettings = 1528;
inline constexpr int kCFG_MdAnalysisRate = 1272;
inline constexpr int kCFG_MdSensitivity = 1259;
inline constexpr int kCFG_MdArea = 1260;
inline constexpr int kCFG_MdSensitivityText = 1280;
inline constexpr int kCFG_MdAreaText = 1281;
inline constexpr int kCFG_MdDurationText = 1282;
inline constexpr int kCFG_MdDetails = 1812;
inline constexpr int kCFG_MdDetailsButton = 1813;
inline constexpr int kCFG_MdActiveRegion = 1369;
inline constexpr int kCFG_MdLevel = 1266;
inline constexpr int kCFG_MdNotice = 1775;
inline constexpr int kCFG_MdAreaFrame = 1778;
inline constexpr uintptr_t kCFG_MdFrameRateTimer = 1000;

class CCFG_PS_RS_MotionDetectionSettingsDlg : public QDialog {
  public:
    // Starts programs without a shell; answers whether the start succeeded.
    using ProgramStarter = std::function<bool(const std::vector<std::u16string>& argv)>;

    // `manager`: the camera session manager (null: the process-wide one); `language`: the user
    // interface's language id (area and output names).
    explicit CCFG_PS_RS_MotionDetectionSettingsDlg(QWidget* parent = nullptr, KXC_CameraMgr* manager = nullptr,
                                                   uint32_t language = 1033);
    ~CCFG_PS_RS_MotionDetectionSettingsDlg() override;

    void SetSettings(MotionDetectionSettings* settings) { settings_ = settings; }
    void SetCamera(Camera* camera) { camera_ = camera; }
    void SetContinuous(bool on) { continuous_ = on; }
    void SetForced(bool on, double rate) { forced_ = on, forcedRate_ = rate; }
    // The storage server's version (the Recording Schedules page's); below 200 the record's
    // details flag counts as set.
    void SetServerVersion(int32_t version) { serverVersion_ = version; }
    // Tests put a recorder here; the default starts the program detached, without a shell.
    void SetProgramStarter(ProgramStarter starter) { starter_ = std::move(starter); }
    // Image thread, after each preview step: the picture and the detector's counts for it (tests
    // compare them with their own count). Set before the dialog is shown.
    using FrameObserver = std::function<void(const uint8_t* jpeg, size_t size, CFG_MotionPreview::Counts counts)>;
    void SetFrameObserver(FrameObserver observer) { observer_ = std::move(observer); }

    bool IsModified() const { return modified_; }
    int32_t AreaCount() const { return areaCount_; }
    CFG_PS_RS_MD_AreaSelector* Selector() const { return selector_; }
    CFG_PrgrsDetectArea* LevelBar() const { return level_; }
    NVR_PropertySheet* AreaSheet() const { return sheet_.get(); }
    CCFG_PS_RS_MD_MotionPropertyPage* Page(int index) const { return pages_[size_t(index)].get(); }
    bool IsConnected() const { return connected_; }
    // The detector's settings as the preview runs them (level, area percent).
    int32_t DetectorBlock() const { return detectorBlock_; }
    float DetectorAreaPercent() const { return detectorAreaPercent_; }
    // Frames the preview has taken (image thread).
    int64_t PreviewFrames() const { return previewFrames_.load(); }

    void accept() override;
    void reject() override;
    void done(int result) override;

  protected:
    void showEvent(QShowEvent* event) override;
    void customEvent(QEvent* event) override;

  private:
    void OnInitDialog();
    void FillMethods();
    void EnableForMode();
    void OnMethodChanged();
    void OnRateChosen(int index);
    void OnRateTyped();
    void OnSensitivity(int position);
    void OnArea(int position);
    void OnNotice();
    void OnSettingsTool();
    void OnConnection(int32_t status, int32_t reason);
    void OnRepaint();
    void OnRegionChanged();
    void OnPageLeft();
    void RebuildPages(bool initial);
    void OnTimer(uintptr_t id);
    void EndSession();
    CameraServer* Server() const;
    int32_t CameraType() const;
    MotionDetectionSettings::Region SelectorRegion() const;
    std::vector<CFG_MotionPageValues> PageValues() const;

    KXC_CameraMgr* manager_;
    uint32_t language_;
    MotionDetectionSettings* settings_ = nullptr;
    Camera* camera_ = nullptr;
    bool continuous_ = false;
    bool forced_ = false;
    double forcedRate_ = 5.0;
    int32_t serverVersion_ = 0;
    ProgramStarter starter_;
    FrameObserver observer_;

    bool initialised_ = false;
    bool modified_ = false;
    bool connected_ = false;
    bool connecting_ = false;
    bool cameraMode_ = false;
    bool notice_ = false;
    bool details_ = false;
    int32_t areaCount_ = 0;
    double analysisRate_ = 5.0;
    int32_t detectorBlock_ = 0;
    float detectorAreaPercent_ = 0;
    std::array<std::u16string, 4> areaNames_;
    std::array<std::u16string, 3> outputNames_;

    nvr_JpegFrameBuffer picture_;
    CFG_MotionPreview preview_;
    std::atomic<bool> qualityClass_{false};
    std::atomic<int64_t> previewFrames_{0};
    std::unique_ptr<CFG_LiveCamera> live_;
    std::unique_ptr<platform::qt::WindowTimers> timers_;
    std::unique_ptr<NVR_PropertySheet> sheet_;
    std::array<std::unique_ptr<CCFG_PS_RS_MD_MotionPropertyPage>, 4> pages_;

    QComboBox* method_;
    QPushButton* settingsTool_;
    QComboBox* rate_;
    QSlider* sensitivity_;
    QSlider* area_;
    QLabel* sensitivityText_;
    QLabel* areaText_;
    QLabel* durationText_;
    std::vector<QWidget*> pcSide_;  // enabled only outside camera mode
    QCheckBox* details_box_;
    QPushButton* detailsButton_;
    QWidget* regionFrame_;
    QWidget* picturePane_;
    CFG_PS_RS_MD_AreaSelector* selector_ = nullptr;
    CFG_PrgrsDetectArea* level_;
    QCheckBox* noticeBox_;
    QWidget* areaFrame_;
    QPushButton* ok_;
    QPushButton* cancel_;
};
