// CCFG_PS_RS_ScheduleItemDlg (template 170, "Add Schedule Item" / "Edit Schedule Item"): the
// modal dialog in which an administrator adds or edits one recording schedule item (or a group
// of new items, one per camera): days, times, recording kinds, rate, picture kind, preset,
// exposure compensation, night mode, camera-control options, outputs and audio. The values, the
// interlocks, OK's checks and the write-back are the `ScheduleItemForm`'s; this class binds the
// controls to it and keeps, for a single camera, a live session: the preview, the presets and
// output names, the settings tried while chosen, and the camera's own settings put back when the
// dialog closes (only what was read at connection).
//
// The caller sets the item (the working copy, written on OK), the existing item, the camera, the
// editing and special-day flags and the storage server's version, then runs exec(); after OK it
// reads IsModified.
//
// Threads: the session's callbacks only post (1025 connection, 1026 control right, and the
// preview's repaint after the image thread decoded the picture into the frame buffer under its
// lock); everything else runs on the UI thread. Timers: 1000 (the preview's rate, 1 s after a
// rate choice), 2000 / 3000 (OK / Cancel waiting for a running status poll, 500 ms steps, at
// most 10 s), 4000 (the white balance's rounds, 100 ms apart).
#pragma once

#include <QDialog>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "nvr/viewer/config/scheduleitem/camera_control_tables.h"
#include "nvr/viewer/config/schedules/schedule_doc.h"
#include "nvr/viewer/config/scheduleitem/schedule_item_form.h"
#include "nvr/viewer/video/decode/nvr_jpeg_frame_buffer.h"
#include "platform/clock/clock.h"

class CCFG_BacklightControl;
class MN_CameraControlWindow;
class Camera;
class CameraServer;
class KXC_CameraMgr;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QTimeEdit;
class QWidget;
class SI_LiveSession;
class CSoundPortctrl1;
namespace platform::component {
class Object;
}
namespace platform::qt {
class QtDispatcher;
class WindowTimers;
}

// Ids of the dialog's items (CFG_Named).
inline constexpr int kSI_StartTime = 1491;
inline constexpr int kSI_EndTime = 1492;
inline constexpr int kSI_EndLabel = 1231;
inline constexpr int kSI_AllDay = 1129;
inline constexpr std::array<int, 7> kSI_DayBoxes = {1099, 1102, 1105, 1108, 1111, 1114, 1116};
inline constexpr int kSI_Continuous = 1089;
inline constexpr int kSI_Rate = 1064;
inline constexpr int kSI_Motion = 1097;
inline constexpr int kSI_MotionSettings = 1124;
inline constexpr int kSI_Sensor = 1094;
inline constexpr int kSI_SensorSettings = 1126;
inline constexpr int kSI_Audio = 1797;
inline constexpr int kSI_Preset = 1364;
inline constexpr int kSI_Tour = 1740;
inline constexpr int kSI_TourSettings = 1127;
inline constexpr int kSI_Compensation = 1536;
inline constexpr int kSI_Preview = 1363;
inline constexpr int kSI_StartControl = 1366;
inline constexpr int kSI_Control = 1732;
inline constexpr int kSI_Setup = 1568;
inline constexpr int kSI_Night = 1043;
inline constexpr int kSI_Resolution = 1047;
inline constexpr int kSI_FocusOption = 1627;
inline constexpr int kSI_ExposureOption = 1628;
inline constexpr int kSI_WbOption = 1629;
inline constexpr int kSI_ShadeOption = 1795;
inline constexpr int kSI_Quality = 1246;
inline constexpr int kSI_Outputs = 1608;
inline constexpr int kSI_OutputsSetup = 1609;
inline constexpr int kSI_OptionLabel = 1626;

inline constexpr int32_t kSI_ConnectionMessage = 1025;
inline constexpr int32_t kSI_ControlMessage = 1026;
inline constexpr int32_t kSI_PanelChangedMessage = 1034;  // the control window's 0x40A
inline constexpr int32_t kSI_PanelBacklightMessage = 1035;  // 0x40B
inline constexpr int32_t kSI_PanelPresetMessage = 1036;  // 0x40C
inline constexpr uintptr_t kSI_FrameRateTimer = 1000;
inline constexpr uintptr_t kSI_OkRetryTimer = 2000;
inline constexpr uintptr_t kSI_CancelRetryTimer = 3000;
inline constexpr uintptr_t kSI_WhiteBalanceTimer = 4000;

class CCFG_PS_RS_ScheduleItemDlg : public QDialog {
  public:
    // `manager`: the camera session manager (null: the process-wide one); `language`: the user
    // interface's language id (preset and output names).
    explicit CCFG_PS_RS_ScheduleItemDlg(QWidget* parent = nullptr, KXC_CameraMgr* manager = nullptr,
                                        uint32_t language = 1033);
    ~CCFG_PS_RS_ScheduleItemDlg() override;

    void SetItem(AbstractScheduleItem* item) { setup_.item = item; }
    void SetExistingItem(const ScheduleItem* item) { setup_.existing = item; }
    void SetCamera(Camera* camera) { setup_.camera = camera; }
    void SetEditing(bool on) { setup_.editing = on; }
    void SetSpecialDay(bool on) { setup_.specialDay = on; }
    void SetServerVersion(int32_t version) { setup_.serverVersion = version; }
    // The audio control the dialog asks (a test's fake); by default it is made by class id
    // through the component registry, and none counts as a camera that cannot send audio.
    void SetAudioControl(platform::component::Object* control) { audioControlObject_ = control; }
    // The clock of the audio answer's 500 ms cache and of the closing wait's 10 s bound (the
    // real one by default; tests move a fake one). It must outlive the dialog.
    void SetClock(platform::clock::Clock& clock) { clock_ = &clock; }
    bool IsModified() const { return form_ && form_->modified; }

    // The camera's web page ("Setup..."; the sensor pages call them too).
    void OnSetupButton();
    void OpenCameraSetupPage();
    void OpenSonySetupPage();
    void OpenAxisSetupPage();

    // For tests and the neighbour dialogs.
    ScheduleItemForm* Form() const { return form_.get(); }
    bool IsConnected() const { return connected_; }
    bool HasControl() const { return held_; }
    SI_LiveSession* Session() const { return live_.get(); }
    MN_CameraControlWindow* Panel() const { return panel_.get(); }
    const SI_CameraRestorePlan& RestorePlan() const { return plan_; }
    // The level that goes into the item's position (1..7).
    int32_t StoredBacklightLevel() const { return storedLevel_; }
    // White-balance writes the dialog sent since it opened (rounds included).
    int32_t WhiteBalanceWrites() const { return wbWrites_; }
    bool WhiteBalanceRoundsRunning() const;
    int64_t PreviewFrames() const;

    void accept() override;
    void reject() override;
    void done(int result) override;

  protected:
    void showEvent(QShowEvent* event) override;
    void customEvent(QEvent* event) override;

  private:
    void OnInitDialog();
    void FillLists();
    void LoadControls();
    void StoreControls();
    void UpdateEndLabel();
    void EnableEditorControls();
    void OnDay();
    void OnContinuous();
    void OnMotion();
    void OnSensor();
    void OnTour();
    void OnResolution(int index);
    void OnRateChosen(int index);
    void OnRateTyped();
    void OnNight(int index);
    void OnPreset(int index);
    void OnCompensation();
    void OnExposureOption();
    void OnMotionSettings();
    void OnOutputsSetup();
    void OnStartControl();
    void OnAudio();
    void OnControlButton();
    void OnPanelBacklight(int32_t level);
    void OnPanelPreset(int32_t preset);
    void OnTimer(uintptr_t id);
    // The live camera.
    void ConnectCamera();
    void OnConnection(int32_t status, int32_t reason);
    void OnControl(int32_t state);
    void EnableCameraControls(bool connected, bool held);
    void FillPresets();
    void MoveToSelectedPreset(int32_t data);
    // The compensation selector's levels and choice; with the session, the chosen (or, before
    // the first apply under the Exposure option, the stored) level is sent, else the camera's
    // own level becomes the stored one.
    void SetUpBacklightControl();
    void ApplyNightMode();
    void ApplyCameraSettings();
    // The panel's exposure, white-balance, focus and shade views show the item's values of the
    // options that are on; OK reads the views' values back into the item.
    void LoadPanelFromItem();
    void ReadPanelValues();
    void StepWhiteBalance();
    void StoreCameraPosition();
    void RestoreCamera();
    // OK and Cancel: the poll wait, then the end (the checks and the write-back ran once before).
    void FinishClosing(bool ok);
    void EndSession();
    CameraServer* Server() const;
    int32_t CameraType() const;
    int32_t CameraNumber() const;
    std::u16string SessionHost() const;
    std::u16string SessionPort() const;

    KXC_CameraMgr* manager_;
    uint32_t language_;
    ScheduleItemForm::Setup setup_;
    std::unique_ptr<ScheduleItemForm> form_;
    bool initialised_ = false;
    bool connected_ = false;
    bool connecting_ = false;
    bool held_ = false;
    bool settingsApplied_ = false;
    bool firstApplyDone_ = false;
    bool panelLoaded_ = false;
    bool nightSupportNoted_ = false;
    bool closing_ = false;
    bool closingOk_ = false;
    platform::clock::MonoTime closingStart_{};
    int32_t chosenLevel_ = 0;
    int32_t storedLevel_ = 0;
    int32_t previousResolution_ = 0;
    SI_CameraRestorePlan plan_;
    std::optional<SI_Mpeg4Offer> mpeg4Offer_;
    // The white balance being made to stick: mode, then (manual) the gains.
    struct WhiteBalanceRounds {
        int32_t mode = 0;
        int32_t red = 0, blue = 0;
        int32_t round = 0;
        bool gains = false;
    };
    std::optional<WhiteBalanceRounds> wbRounds_;
    int32_t wbWrites_ = 0;

    platform::clock::Clock* clock_ = &platform::clock::real_clock();
    // The audio question: the control, its answer and when it came.
    platform::component::Object* audioControlObject_ = nullptr;
    std::unique_ptr<platform::qt::QtDispatcher> audioDispatcher_;
    std::unique_ptr<CSoundPortctrl1> audioControl_;
    bool audioSends_ = false;
    std::optional<platform::clock::MonoTime> audioAnswerAt_;
    nvr_JpegFrameBuffer picture_;
    std::atomic<int64_t> previewFrames_{0};  // image thread
    std::unique_ptr<SI_LiveSession> live_;
    std::unique_ptr<MN_CameraControlWindow> panel_;  // dialog 571, its own client (30 s, 10 s, 20)
    std::unique_ptr<platform::qt::WindowTimers> timers_;

    QTimeEdit* start_;
    QTimeEdit* end_;
    QLabel* endLabel_;
    QPushButton* allDay_;
    std::array<QCheckBox*, 7> days_{};
    QCheckBox* continuous_;
    QComboBox* rate_;
    QCheckBox* motion_;
    QPushButton* motionSettings_;
    QCheckBox* sensor_;
    QPushButton* sensorSettings_;
    QCheckBox* audio_;
    QComboBox* preset_;
    QCheckBox* tour_;
    QPushButton* tourSettings_;
    CCFG_BacklightControl* compensation_;
    QWidget* previewFrame_;
    QWidget* previewPane_;
    QPushButton* startControl_;
    QPushButton* control_;
    QPushButton* setup_button_;
    QComboBox* night_;
    QComboBox* resolution_;
    QCheckBox* focusOption_;
    QCheckBox* exposureOption_;
    QCheckBox* wbOption_;
    QCheckBox* shadeOption_;
    QLabel* optionLabel_;
    QComboBox* quality_;
    QCheckBox* outputs_;
    QPushButton* outputsSetup_;
    QPushButton* ok_;
    QPushButton* cancel_;
};

// The schedule documents' item dialog: runs the dialog modally over `parent` with the storage
// server's version as `version` tells it at the time.
ScheduleItemDialogRunner CFG_ScheduleItemDialogRunner(QWidget* parent, std::function<int32_t()> version);
