// CMotionSetupData: what MotionSetup's pages, panel, picture controls and document share: the
// camera's motion detection parameters (`CKxsData`), the presets, the per-area judges, the
// picture sizes, the connection and recording states and the tool options. Each window sees it
// through the interface of its role: the getter `CGetMotionSetupData` (with a few setters) and
// six setter interfaces. The object keeps derived values consistent (whole-frame sizes, judge
// thresholds and hold times) and notifies nobody: whoever changes a value tells the windows.
//
// Area arguments are 1 to 4, or -1 for the selected area; anything else is a bad area (getters
// give the area defaults, setters refuse).
//
// Threads: the connection state and the three change flags are read and written under a lock
// each; the mode, the hold flags, the picture size and the format are atomic (worker threads
// read them); everything else belongs to the user-interface thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "platform/clock/clock.h"
#include "tools/lib/common/preset_data.h"
#include "tools/motionsetup/core/camera/ms_cam_ope.h"
#include "tools/motionsetup/core/data/ms_area_sizes.h"
#include "tools/motionsetup/core/measure/ms_area_data.h"
#include "tools/motionsetup/core/measure/ms_md_judge.h"

// One parameter set of the camera's motion detection.
struct CParameterData {
    int32_t frame_rate_on = 1;  // saved as "oc08" = the rate when on, 0 when off
    int32_t frame_rate = 300;   // tenths of a frame a second
    int32_t preset = 0;         // 0 to 20 (0 none)
    int32_t selected = 0;       // 0 to 4
    CAreaData areas[4];

    // Equal on/off and preset, rates equal while on, the four areas field by field (names
    // compared case-sensitively). The selected area is the tool's, not the camera's.
    bool operator==(const CParameterData& o) const;
};

// The camera's motion detection settings: on or off, and four parameter sets of which only the
// first is in use: another set reads as the unused defaults and writes to it are ignored.
struct CKxsData {
    int32_t md_enabled = 1;

    const CParameterData& Set(int32_t index) const;
    // The set to change; nothing for any set but the first.
    CParameterData* Mutable(int32_t index) { return index == 0 ? &first_ : nullptr; }
    // False (nothing changed) for any set but the first.
    bool PutSet(int32_t index, const CParameterData& set);
    // The defaults another set reads as: frame rate setting off.
    static const CParameterData& Unused();

  private:
    CParameterData first_;
};

inline constexpr int32_t kMsMaxPresets = 20;

class CGetMotionSetupData {
  public:
    virtual int32_t GetParameterSetIndex() const = 0;
    virtual bool IsStatusDisplayOn() const = 0;
    virtual bool IsMotionDetectionEnabled() const = 0;
    virtual bool IsFrameRateSettingEnabled() const = 0;
    virtual int32_t GetFrameRate() const = 0;
    virtual int32_t GetMdPreset() const = 0;
    virtual bool GetPreset(int32_t number, CPresetData* out) const = 0;
    virtual int32_t GetPresetCount() const = 0;
    virtual bool GetArea(int32_t area, CAreaData* out) const = 0;
    virtual int32_t GetSelectedArea() const = 0;
    virtual bool IsAreaEnabled(int32_t area) const = 0;
    virtual bool GetAreaRefRect(int32_t area, MS_BlockRect* out) const = 0;
    virtual bool GetAreaRect(int32_t area, MS_BlockRect* out) const = 0;
    virtual int32_t GetSensitivityLevel(int32_t area) const = 0;
    virtual int32_t GetAreaSize(int32_t area) const = 0;
    virtual int32_t GetDuration(int32_t area) const = 0;
    virtual std::u16string GetAreaName(int32_t area) const = 0;
    virtual std::u16string GetAreaLocalName(int32_t area) const = 0;
    virtual bool IsAutoSensitivityRunning() const = 0;
    virtual int64_t GetAreaBlockCount(int32_t area) const = 0;
    virtual int32_t GetAreaPeakLevel(int32_t area) const = 0;
    virtual int32_t GetAreaLevel(int32_t area) const = 0;
    virtual CParameterData GetParameterSet() const = 0;
    virtual CKxsData GetParameterStore() const = 0;
    virtual bool IsModified() const = 0;
    virtual int32_t GetImageMode() const = 0;
    virtual bool GetPictureSize(int32_t* width, int32_t* height) const = 0;
    virtual bool GetPictureFrameSize(int32_t* width, int32_t* height) const = 0;
    virtual bool IsLargePicture() const = 0;
    virtual int32_t GetConnectionState() const = 0;
    virtual bool IsConnected() const = 0;
    virtual bool IsSettingsLoaded() const = 0;
    virtual bool IsAudioOutputUsable() const = 0;
    virtual bool IsAudioInputUsable() const = 0;
    virtual bool IsOe00Settable() const = 0;
    virtual bool IsPanTiltFixed() const = 0;
    virtual bool CanZoom() const = 0;
    virtual bool GetCameraNumber(int32_t* out) const = 0;
    virtual bool GetPan(int32_t* out) const = 0;
    virtual bool GetTilt(int32_t* out) const = 0;
    virtual bool GetZoom(int32_t* out) const = 0;
    virtual bool GetBackLight(int32_t* out) const = 0;
    virtual int32_t GetTiltScaleDivisor() const = 0;
    virtual int32_t GetTiltScaleFactor() const = 0;
    virtual int32_t GetControlRightState() const = 0;
    virtual int32_t GetImageHoldFlags() const = 0;
    virtual bool IsCameraInfoKnown() const = 0;
    virtual int32_t GetRecordState() const = 0;
    virtual int32_t GetMaxRecordTime() const = 0;
    virtual int32_t GetSelfTimer() const = 0;
    virtual ~CGetMotionSetupData() = default;
    virtual bool GetCameraOperation(CQVDataCamOpe* out) const = 0;
    virtual void SetModifiedFlag(bool on) = 0;
    virtual void SetEditingFlag(bool on) = 0;
    virtual bool SetPictureSize(int32_t width, int32_t height) = 0;
    virtual bool SetPictureFrameSize(int32_t width, int32_t height) = 0;
    virtual bool SetLargePicture(bool large) = 0;
    virtual void SetConnectionState(int32_t state) = 0;
    virtual void SetOe00Settable(bool on) = 0;
    virtual void SetPanTiltOperable(bool on) = 0;
    virtual void SetZoomOperable(bool on) = 0;
    virtual void SetAudioInputUsable(bool on) = 0;
    virtual void SetAudioOutputUsable(bool on) = 0;
    virtual void ChangeImageHoldFlags(int32_t type, bool flag) = 0;
    virtual void SetCameraInfoKnown(bool on) = 0;
    virtual bool StorePreset(const CPresetData& preset) = 0;
    virtual void SetMaxRecordTime(int32_t seconds) = 0;
    virtual void SetSelfTimer(int32_t seconds) = 0;
    virtual bool SetSensitivityLevel(int32_t area, int32_t level) = 0;
    virtual bool SetAreaName(int32_t area, const std::u16string& name) = 0;
    virtual bool SetAreaLocalName(int32_t area, const std::u16string& name) = 0;
    virtual void SetAutoSensitivityRunning(bool on) = 0;
};

class CSetPanelKxsData {
  public:
    virtual ~CSetPanelKxsData() = default;
    virtual void SetParameterSetMode(int32_t index) = 0;
    virtual void SetStatusDisplayOn(bool on) = 0;
    virtual void SetMotionDetectionEnabled(bool on) = 0;
};

class CSetPageCameraData {
  public:
    virtual ~CSetPageCameraData() = default;
    virtual void EnableFrameRateSetting(bool on) = 0;
    virtual void SetFrameRate(int32_t tenths) = 0;
    virtual bool SetMdPreset(int32_t preset) = 0;
    virtual void SetEditingFlag(bool on) = 0;
};

class CSetPageSenseData {
  public:
    virtual ~CSetPageSenseData() = default;
    virtual bool SetArea(int32_t area, const CAreaData& data) = 0;
    virtual bool SelectArea(int32_t area) = 0;
    virtual bool EnableArea(int32_t area, bool on) = 0;
    virtual bool SetSensitivityLevel(int32_t area, int32_t level) = 0;
    virtual bool SetAreaSize(int32_t area, int32_t whole_frame_size) = 0;
    virtual bool SetDuration(int32_t area, int32_t tenths) = 0;
    virtual void SetSizeChangedFlag(bool on) = 0;
    virtual bool SetAreaName(int32_t area, const std::u16string& name) = 0;
    virtual bool SetAreaLocalName(int32_t area, const std::u16string& name) = 0;
    virtual void SetEditingFlag(bool on) = 0;
};

class CSetImageFrameData {
  public:
    virtual ~CSetImageFrameData() = default;
    virtual bool SelectArea(int32_t area) = 0;
    virtual bool SetAreaRect(int32_t area, const MS_BlockRect& rect) = 0;
    virtual bool SetSensitivityLevel(int32_t area, int32_t level) = 0;
    virtual bool SetAreaLevel(int32_t area, int32_t level) = 0;
};

class CSetPageImageLiveData {
  public:
    virtual ~CSetPageImageLiveData() = default;
    virtual void SetCameraOperation(const CQVDataCamOpe& operation) = 0;
    virtual void SetControlRightState(int32_t state) = 0;
    virtual void SelectLiveImage() = 0;
    virtual void SetRecordState(int32_t state) = 0;
};

class CSetPageImageVideoData {
  public:
    virtual ~CSetPageImageVideoData() = default;
    virtual void SelectVideoImage() = 0;
    virtual void ResetAreaJudges() = 0;
};

class CMotionSetupData final : public CGetMotionSetupData,
                               public CSetPanelKxsData,
                               public CSetPageCameraData,
                               public CSetPageSenseData,
                               public CSetImageFrameData,
                               public CSetPageImageLiveData,
                               public CSetPageImageVideoData {
  public:
    // Control privilege states; recording states.
    enum : int32_t { kControlNone = 1, kControlHeld = 2, kControlWaiting = 3 };
    enum : int32_t { kRecordIdle = 0, kRecordSelfTimer = 1, kRecording = 2 };

    explicit CMotionSetupData(platform::clock::Clock& clock = platform::clock::real_clock());

    CGetMotionSetupData* Getter() { return this; }
    CSetPanelKxsData* Panel() { return this; }
    CSetPageCameraData* CameraPage() { return this; }
    CSetPageSenseData* AreaPage() { return this; }
    CSetImageFrameData* ImageFrame() { return this; }
    CSetPageImageLiveData* LivePage() { return this; }
    CSetPageImageVideoData* VideoPage() { return this; }

    // The parameters read from the camera: frame rate off loads as the family's maximum (300 or
    // 250), the first enabled area becomes the selected one, whole-frame sizes and judges follow.
    void LoadParameters(const CKxsData& loaded);
    // The connection state becomes `to` only while it is `from` (a worker's step that must not
    // undo the user-interface thread's change made meanwhile); false when it was not `from`.
    bool ChangeConnectionState(int32_t from, int32_t to);
    // Full: everything the camera or the user set, then the partial reset. Partial: what one
    // connection learnt (control right, camera facts, picture size, hold flags, operation).
    void ResetAll();
    void ResetPartial();

    // CGetMotionSetupData
    int32_t GetParameterSetIndex() const override { return set_index_; }
    bool IsStatusDisplayOn() const override { return status_display_ != 0; }
    bool IsMotionDetectionEnabled() const override { return store_.md_enabled != 0; }
    bool IsFrameRateSettingEnabled() const override { return Current().frame_rate_on != 0; }
    int32_t GetFrameRate() const override { return Current().frame_rate; }
    int32_t GetMdPreset() const override { return Current().preset; }
    bool GetPreset(int32_t number, CPresetData* out) const override;
    int32_t GetPresetCount() const override { return preset_count_; }
    bool GetArea(int32_t area, CAreaData* out) const override;
    int32_t GetSelectedArea() const override { return Current().selected; }
    bool IsAreaEnabled(int32_t area) const override;
    bool GetAreaRefRect(int32_t area, MS_BlockRect* out) const override;
    bool GetAreaRect(int32_t area, MS_BlockRect* out) const override;
    int32_t GetSensitivityLevel(int32_t area) const override;
    int32_t GetAreaSize(int32_t area) const override;
    int32_t GetDuration(int32_t area) const override;
    std::u16string GetAreaName(int32_t area) const override;
    std::u16string GetAreaLocalName(int32_t area) const override;
    bool IsAutoSensitivityRunning() const override { return auto_sensitivity_ != 0; }
    int64_t GetAreaBlockCount(int32_t area) const override;
    int32_t GetAreaPeakLevel(int32_t area) const override;
    int32_t GetAreaLevel(int32_t area) const override;
    CParameterData GetParameterSet() const override { return Current(); }
    CKxsData GetParameterStore() const override { return store_; }
    bool IsModified() const override;
    int32_t GetImageMode() const override { return mode_; }
    bool GetPictureSize(int32_t* width, int32_t* height) const override;
    bool GetPictureFrameSize(int32_t* width, int32_t* height) const override;
    bool IsLargePicture() const override { return format_ == 1; }
    int32_t GetConnectionState() const override;
    bool IsConnected() const override;
    bool IsSettingsLoaded() const override;
    bool IsAudioOutputUsable() const override { return audio_output_ != 0; }
    bool IsAudioInputUsable() const override { return audio_input_ != 0; }
    bool IsOe00Settable() const override { return oe00_ != 0; }
    bool IsPanTiltFixed() const override { return pan_tilt_operable_ == 0; }
    bool CanZoom() const override { return zoom_operable_ != 0; }
    bool GetCameraNumber(int32_t* out) const override { return Get(operation_.camera, out); }
    bool GetPan(int32_t* out) const override { return Get(operation_.pan, out); }
    bool GetTilt(int32_t* out) const override { return Get(operation_.tilt, out); }
    bool GetZoom(int32_t* out) const override { return Get(operation_.zoom, out); }
    bool GetBackLight(int32_t* out) const override { return Get(operation_.back_light, out); }
    int32_t GetTiltScaleDivisor() const override { return tilt_divisor_; }
    int32_t GetTiltScaleFactor() const override { return tilt_factor_; }
    int32_t GetControlRightState() const override { return control_right_; }
    int32_t GetImageHoldFlags() const override { return hold_flags_; }
    bool IsCameraInfoKnown() const override { return camera_info_known_ != 0; }
    int32_t GetRecordState() const override { return record_state_; }
    int32_t GetMaxRecordTime() const override { return max_record_s_; }
    int32_t GetSelfTimer() const override { return self_timer_s_; }
    bool GetCameraOperation(CQVDataCamOpe* out) const override;
    void SetModifiedFlag(bool on) override;
    void SetEditingFlag(bool on) override;
    bool SetPictureSize(int32_t width, int32_t height) override;
    bool SetPictureFrameSize(int32_t width, int32_t height) override;
    bool SetLargePicture(bool large) override;
    void SetConnectionState(int32_t state) override;
    void SetOe00Settable(bool on) override { oe00_ = on; }
    void SetPanTiltOperable(bool on) override { pan_tilt_operable_ = on; }
    void SetZoomOperable(bool on) override { zoom_operable_ = on; }
    void SetAudioInputUsable(bool on) override { audio_input_ = on; }
    void SetAudioOutputUsable(bool on) override { audio_output_ = on; }
    void ChangeImageHoldFlags(int32_t type, bool flag) override;
    void SetCameraInfoKnown(bool on) override { camera_info_known_ = on; }
    bool StorePreset(const CPresetData& preset) override;
    void SetMaxRecordTime(int32_t seconds) override;
    void SetSelfTimer(int32_t seconds) override;
    bool SetSensitivityLevel(int32_t area, int32_t level) override;
    bool SetAreaName(int32_t area, const std::u16string& name) override;
    bool SetAreaLocalName(int32_t area, const std::u16string& name) override;
    void SetAutoSensitivityRunning(bool on) override { auto_sensitivity_ = on; }

    // CSetPanelKxsData
    void SetParameterSetMode(int32_t index) override;
    void SetStatusDisplayOn(bool on) override { status_display_ = on; }
    void SetMotionDetectionEnabled(bool on) override { store_.md_enabled = on; }

    // CSetPageCameraData
    void EnableFrameRateSetting(bool on) override;
    void SetFrameRate(int32_t tenths) override;
    bool SetMdPreset(int32_t preset) override;

    // CSetPageSenseData
    bool SetArea(int32_t area, const CAreaData& data) override;
    bool SelectArea(int32_t area) override;
    bool EnableArea(int32_t area, bool on) override;
    bool SetAreaSize(int32_t area, int32_t whole_frame_size) override;
    bool SetDuration(int32_t area, int32_t tenths) override;
    void SetSizeChangedFlag(bool on) override;

    // CSetImageFrameData
    bool SetAreaRect(int32_t area, const MS_BlockRect& rect) override;
    bool SetAreaLevel(int32_t area, int32_t level) override;

    // CSetPageImageLiveData
    void SetCameraOperation(const CQVDataCamOpe& operation) override { operation_.Merge(operation); }
    void SetControlRightState(int32_t state) override { control_right_ = state; }
    void SelectLiveImage() override { SelectMode(0); }
    void SetRecordState(int32_t state) override { record_state_ = state; }

    // CSetPageImageVideoData
    void SelectVideoImage() override { SelectMode(1); }
    void ResetAreaJudges() override;

    // The judge of area 1 to 4 (tests and the picture control's meter).
    const CMDJudge& Judge(int32_t area) const { return judges_[area - 1]; }

  private:
    static bool Get(const std::optional<int32_t>& v, int32_t* out) {
        if (v && out) *out = *v;
        return v.has_value();
    }
    MS_PictureFamily Family() const { return MS_PictureFamily{format_ == 1}; }
    const CParameterData& Current() const { return store_.Set(set_index_); }
    CParameterData* MutableCurrent() { return store_.Mutable(set_index_); }
    // The area (1 to 4, -1 the selected one) of the current set; -1 when bad. Writes go to the
    // first set only.
    int32_t Index(int32_t area) const;
    const CAreaData* AreaOf(int32_t area) const;
    CAreaData* MutableAreaOf(int32_t area);
    void RecomputeJudge(int32_t index);
    void RecomputeJudges();
    void SelectMode(int32_t mode);

    CKxsData store_;
    int32_t set_index_ = 0, status_display_ = 0, reserved_ = 0;
    mutable std::mutex modified_lock_, size_changed_lock_, editing_lock_;
    int32_t modified_ = 0, size_changed_ = 0, editing_ = 0;
    int32_t whole_frame_[5] = {};
    int32_t auto_sensitivity_ = 0;
    CPresetData presets_[kMsMaxPresets];
    int32_t preset_count_ = 0;
    std::atomic<int32_t> mode_{0};
    int32_t display_width_ = 0, display_height_ = 0;
    // The received pictures' width and height in one word, so that a reader never sees half a change.
    std::atomic<uint64_t> picture_size_{0};
    std::atomic<int32_t> format_{0};
    mutable std::mutex connection_lock_;
    int32_t connection_state_ = 0;
    std::atomic<int32_t> hold_flags_{0};
    int32_t camera_info_known_ = 0, pan_tilt_operable_ = 1, zoom_operable_ = 1;
    int32_t audio_output_ = 0, audio_input_ = 0, oe00_ = 0;
    CMDJudge judges_[4];
    CQVDataCamOpe operation_;
    int32_t control_right_ = 0, tilt_divisor_ = 4, tilt_factor_ = 3;
    int32_t record_state_ = 0, max_record_s_ = 180, self_timer_s_ = 0;
};
