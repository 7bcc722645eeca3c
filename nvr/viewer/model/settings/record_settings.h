// The recording and event settings records a schedule item carries: the
// frame rate and camera position of continuous recording, pan/tilt/zoom and
// backlight, pre- and post-event seconds, motion detection with up to four
// areas, recording on the sensor inputs, and the camera-control values the
// recording engine applies while the item is active. They are value records:
// embedded in their owner, written inline by their own write, copied through
// their assign operations; none is shared. Each names the XML element of the
// engine's schedule documents it stands for.
//
// PTZSettings round hundredths to the nearest; MotionDetectionSettings take [Motion Parameter]
// defaults.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "nvr/viewer/foundation/objectstore/pobject.h"

// XML LIGHT of a backlight level 1..7 (model value); -1 for any other value.
int32_t BacklightLevelToXml(int32_t level);
// XML EXPOSUREMODE of an exposure mode (model value); -1 for any other value.
int32_t ExposureModeToXml(int32_t mode);

class PrePostSettings : public Pobject {
  public:
    static constexpr uint16_t kClassId = 5507;

    PrePostSettings() = default;
    PrePostSettings(int32_t pre, int32_t post) : pre_(pre), post_(post) {}

    uint16_t classId() const override { return kClassId; }
    void write(ObjOutputStream& out) override;
    Pobject* read(ObjInputStream& in) override;

    virtual void Assign(const PrePostSettings& other);
    void SetPre(int32_t seconds) { pre_ = seconds; }
    int32_t GetPre() const { return pre_; }
    void SetPost(int32_t seconds) { post_ = seconds; }
    int32_t GetPost() const { return post_; }

  private:
    int32_t pre_ = 0;   // XML PRE
    int32_t post_ = 0;  // XML POST
};

// A camera position for recording. Pan, tilt and zoom are stored as floats
// in degrees and travel as integers in hundredths (XML PTZ). An integer is
// stored as integer x 0.01; read back as an integer it is rounded to the
// nearest hundredth, so a read-modify-write never drifts.
class PTZSettings : public Pobject {
  public:
    static constexpr uint16_t kClassId = 5505;

    uint16_t classId() const override { return kClassId; }
    void write(ObjOutputStream& out) override;
    Pobject* read(ObjInputStream& in) override;

    virtual void Assign(const PTZSettings& other);
    void SetPan(int32_t hundredths) { pan_ = FromHundredths(hundredths); }
    void SetPanDegrees(float degrees) { pan_ = degrees; }
    float GetPanDegrees() const { return pan_; }
    int32_t GetPan() const { return ToHundredths(pan_); }
    void SetTilt(int32_t hundredths) { tilt_ = FromHundredths(hundredths); }
    void SetTiltDegrees(float degrees) { tilt_ = degrees; }
    float GetTiltDegrees() const { return tilt_; }
    int32_t GetTilt() const { return ToHundredths(tilt_); }
    void SetZoom(int32_t hundredths) { zoom_ = FromHundredths(hundredths); }
    void SetZoomDegrees(float value) { zoom_ = value; }
    float GetZoomDegrees() const { return zoom_; }
    int32_t GetZoom() const { return ToHundredths(zoom_); }
    void SetBacklightLevel(int32_t level) { backlight_ = level; }
    int32_t GetBacklightLevel() const { return backlight_; }
    void SetFurtherValue(int32_t value) { further_ = value; }
    int32_t GetFurtherValue() const { return further_; }

    // XML PTZ: "%0.2f/%0.2f/%0.2f" of pan, tilt and zoom.
    std::string FormatXml() const;

    static float FromHundredths(int32_t hundredths) { return float(hundredths * 0.01); }
    static int32_t ToHundredths(float value);

  private:
    float pan_ = 0.0f;
    float tilt_ = 30.0f;
    float zoom_ = 3.36f;
    int32_t backlight_ = 0;  // 1..7, 0 not set; XML LIGHT through BacklightLevelToXml
    int32_t further_ = 1;    // kept and copied with the position
};

// One stop of a preset tour (XML ROUNDPRESETS "%d/%s/%d/%d/%dd%d").
struct PresetTourEntry {
    static constexpr size_t kNameUnits = 16;  // 15 UTF-16 units and a terminator

    int32_t preset = 0;
    std::array<char16_t, kNameUnits> name{};
    int32_t speed = 0;  // pan/tilt speed step of the move to this preset
    int32_t second = 0;
    int32_t third = 0;
    uint8_t flag = 0;

    // At most 15 units are kept.
    void SetName(std::u16string_view text);
    std::u16string Name() const;
    friend bool operator==(const PresetTourEntry&, const PresetTourEntry&) = default;
};
inline constexpr int32_t kPresetTourEntries = 20;
using PresetTour = std::array<PresetTourEntry, kPresetTourEntries>;

// Camera position and preset tour of a recording. Only the position mode,
// the preset number and the position are streamed.
class CustomRecordSettings : public Pobject {
  public:
    static constexpr uint16_t kClassId = 5506;
    enum PositionMode : int32_t { kNoPosition = 0, kPtzPosition = 1, kPresetPosition = 2 };

    uint16_t classId() const override { return kClassId; }
    void write(ObjOutputStream& out) override;
    // Also sets the night mode to -1 (not set); the tour stays as it was.
    Pobject* read(ObjInputStream& in) override;

    // Position mode, preset number, night mode and position; not the tour.
    virtual void Assign(const CustomRecordSettings& other);
    void SetPresetNumber(int32_t preset) { preset_ = preset; }
    int32_t GetPresetNumber() const { return preset_; }
    void SetPositionMode(int32_t mode) { positionMode_ = mode; }
    int32_t GetPositionMode() const { return positionMode_; }
    void SetPosition(const PTZSettings& position) { position_.Assign(position); }
    const PTZSettings& GetPosition() const { return position_; }
    int32_t GetNightMode() const { return nightMode_; }
    void SetNightMode(int32_t mode) { nightMode_ = mode; }
    void SetTourSwitch(int32_t on) { tourSwitch_ = on; }
    int32_t GetTourSwitch() const { return tourSwitch_; }
    void SetTourReturnFocus(int32_t on) { tourReturnFocus_ = on; }
    int32_t GetTourReturnFocus() const { return tourReturnFocus_; }
    void SetTourCount(int32_t count) { tourCount_ = count; }
    int32_t GetTourCount() const { return tourCount_; }
    // False (nothing changed) for an index outside 0..19.
    bool SetTourEntry(int32_t index, const PresetTourEntry& entry);
    // Null for an index outside 0..19.
    const PresetTourEntry* GetTourEntry(int32_t index) const;

  private:
    int32_t positionMode_ = kNoPosition;
    int32_t preset_ = 0;  // XML PRESET
    PTZSettings position_;
    int32_t nightMode_ = -1;       // XML NIGHT
    int32_t tourSwitch_ = 0;       // XML SETROUNDPRESETS
    int32_t tourReturnFocus_ = 0;  // XML ROUNDPRESETS_RETURNDEFFOCUS
    int32_t tourCount_ = 0;        // XML ROUNDPRESETS_COUNT
    PresetTour tour_{};
};

// Continuous (BASE) recording: the position record and the frame rate.
class RecordSettings : public CustomRecordSettings {
  public:
    static constexpr uint16_t kClassId = 5501;

    uint16_t classId() const override { return kClassId; }
    void write(ObjOutputStream& out) override;
    Pobject* read(ObjInputStream& in) override;

    using CustomRecordSettings::Assign;
    // The CustomRecordSettings part and the rate.
    virtual void AssignRecord(const RecordSettings& other);
    void SetRate(double fps) { rate_ = fps; }
    double GetRate() const { return rate_; }

  private:
    double rate_ = 5.0;  // XML RATE
};

// One detection area of motion recording.
struct MotionArea {
    int32_t enabled = 1;
    int32_t priority = 3;  // XML PRI, 1..5
    double rate = 5.0;
    PrePostSettings prePost;
    std::array<int32_t, 3> outputs{};  // a set switch drives that output to state 4
};

// Motion-triggered recording (XML MOTION). A new record takes its block,
// area and time defaults from the settings' [Motion Parameter].
class MotionDetectionSettings : public Pobject {
  public:
    static constexpr uint16_t kClassId = 5502;
    static constexpr int32_t kAreas = 4;
    struct Region {
        int32_t x1 = 0, y1 = 0, x2 = 79, y2 = 59;  // 8-pixel blocks of 640 x 480
        friend bool operator==(const Region&, const Region&) = default;
    };

    MotionDetectionSettings();
    MotionDetectionSettings(const MotionDetectionSettings& other) = default;
    MotionDetectionSettings& operator=(const MotionDetectionSettings&) = delete;

    uint16_t classId() const override { return kClassId; }
    void write(ObjOutputStream& out) override;
    // The areas' output switches are not streamed: reading clears them.
    Pobject* read(ObjInputStream& in) override;

    virtual void Assign(const MotionDetectionSettings& other);
    void SetRegion(const Region& region) { region_ = region; }
    void SetRegion(int32_t x1, int32_t y1, int32_t x2, int32_t y2) { region_ = {x1, y1, x2, y2}; }
    Region GetRegion() const { return region_; }
    void SetEngine(int32_t engine) { engine_ = engine; }
    int32_t GetEngine() const { return engine_; }
    void SetBlock(int32_t block) { block_ = block; }
    int32_t GetBlock() const { return block_; }
    void SetArea(float ratio) { area_ = ratio; }
    float GetArea() const { return area_; }
    void SetTime(float seconds) { time_ = seconds; }
    float GetTime() const { return time_; }
    void SetRate(double fps) { rate_ = fps; }
    double GetRate() const { return rate_; }
    int32_t GetPart() const { return part_; }
    void SetPart(int32_t on) { part_ = on; }
    // A copy of area `index` (0..3); a default area for any other index.
    MotionArea GetDetectionArea(int32_t index) const;
    // Ignored for an index outside 0..3.
    void SetDetectionArea(int32_t index, const MotionArea& area);
    int32_t GetAreaCount() const { return areaCount_; }
    void SetAreaCount(int32_t count) { areaCount_ = count; }
    int32_t GetDetail() const { return detail_; }
    void SetDetail(int32_t detail) { detail_ = detail; }

  private:
    Region region_;
    int32_t engine_ = 0;  // 1 on the camera server ("camsvr"), 0 on the storage server ("re")
    double rate_ = 5.0;
    int32_t block_ = 220;  // XML BLOCK
    float area_ = 0.1f;    // XML AREA (x 100)
    float time_ = 0.2f;    // XML TIME
    int32_t detail_ = 0;
    std::array<MotionArea, kAreas> areas_{};
    int32_t areaCount_ = 1;
    int32_t part_ = 0;  // XML PART
};

// The camera-control values of sensor settings and schedule items, in the
// order the sensor settings stream them; the item adds the last four.
enum CameraControl : int32_t {
    kSetOutputs,       // SETOUTPUTS
    kFocusOption,      // OPTIONFOCUS
    kExposureOption,   // OPTIONEXPOSE
    kWhiteBalanceOption,  // OPTIONWB
    kShadeOption,      // OPTIONSHADE
    kPhotometry,       // PHOTOMETRY
    kExposureMode,     // EXPOSUREMODE (model value, ExposureModeToXml)
    kIris,             // EXPOSUREIRIS
    kShutterSpeed,     // EXPOSURESHUTTERSPEED
    kGain,             // EXPOSUREGAIN
    kWhiteBalance,     // WHITEBALANCE
    kRedGain,          // WHITEBALANCERGAIN
    kBlueGain,         // WHITEBALANCEBGAIN
    kFocusMode,        // FOCUSMODE
    kFocusModeValue,   // FOCUSMODEVALUE
    kPanTiltSpeed,     // PTSPEED
    kZoomSpeed,        // ZOOMSPEED
    kShadeValue,       // SHADEVALUE
    kAudio,            // AUDIO (items only)
    kTourSwitch,       // SETROUNDPRESETS
    kTourReturnFocus,  // ROUNDPRESETS_RETURNDEFFOCUS
    kTourCount,        // ROUNDPRESETS_COUNT (0..20)
    kCameraControlCount
};
inline constexpr int32_t kSensorControlCount = kShadeValue + 1;

// The values with their defaults: iris 8, shutter speed 125, gain 128,
// pan/tilt speed 1, every other value 0.
struct CameraControlValues {
    CameraControlValues();
    int32_t Get(CameraControl which) const { return values[which]; }
    void Set(CameraControl which, int32_t value) { values[which] = value; }
    std::array<int32_t, kCameraControlCount> values;
    friend bool operator==(const CameraControlValues&, const CameraControlValues&) = default;
};

// Recording on one sensor input (XML SENSOR): a position for the event, the
// event's priority, rate and pre/post seconds, outputs and camera control.
class SensorEventSettings : public CustomRecordSettings {
  public:
    static constexpr uint16_t kClassId = 5503;

    uint16_t classId() const override { return kClassId; }
    void write(ObjOutputStream& out) override;
    // The output states are not streamed: reading clears them.
    Pobject* read(ObjInputStream& in) override;

    using CustomRecordSettings::Assign;
    virtual void AssignSensor(const SensorEventSettings& other);
    void SetEnabled(int32_t on) { enabled_ = on; }
    int32_t GetEnabled() const { return enabled_; }
    void SetPriority(int32_t priority) { priority_ = priority; }
    int32_t GetPriority() const { return priority_; }
    void SetRate(double fps) { rate_ = fps; }
    double GetRate() const { return rate_; }
    void SetPrePost(const PrePostSettings& prePost) { prePost_.Assign(prePost); }
    const PrePostSettings& GetPrePost() const { return prePost_; }
    // 0 for an index outside 0..2.
    int32_t GetOutputState(int32_t index) const;
    // Ignored for an index outside 0..2.
    void SetOutputState(int32_t index, int32_t state);
    // The 18 sensor controls (kSetOutputs .. kShadeValue); others read 0 and are not stored.
    int32_t GetControl(CameraControl which) const;
    void SetControl(CameraControl which, int32_t value);

  private:
    int32_t enabled_ = 0;
    int32_t priority_ = 3;
    double rate_ = 5.0;
    PrePostSettings prePost_;
    std::array<int32_t, 3> outputs_{};
    CameraControlValues controls_;
};

// Five values the viewer creates, copies and streams.
class EventNotifySetting : public Pobject {
  public:
    static constexpr uint16_t kClassId = 4709;
    static constexpr int32_t kValues = 5;

    EventNotifySetting() = default;
    explicit EventNotifySetting(ObjInputStream&) {}

    uint16_t classId() const override { return kClassId; }
    void write(ObjOutputStream& out) override;
    Pobject* read(ObjInputStream& in) override;

    void Assign(const EventNotifySetting& other) { values_ = other.values_; }
    // Ignored (and 0) outside 0..4.
    void Set(int32_t index, int32_t value);
    int32_t Get(int32_t index) const;

  private:
    std::array<int32_t, kValues> values_{};
};
