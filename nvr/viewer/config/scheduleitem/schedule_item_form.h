// The schedule item dialog's editor, toolkit-free: the values the dialog shows for one item or
// group, the rate and resolution bookkeeping, the MPEG-4 / motion interlocks, the handlers' rules,
// OK's checks (each answering its message id and inserts) and the write-back into the item.
// The Qt dialog binds its controls to a form and asks the live camera for what only it knows.
//
// Times are minutes of the day (0..1439) as the pickers show them; an end of 2400 shows 00:00.
// A stored time the pickers cannot show (2475, 9999, 0060) is clamped on load, the form counts
// as modified and the raw value is logged.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nvr/viewer/model/schedules/camera_schedule.h"  // kMinutesPerDay
#include "nvr/viewer/model/schedules/schedule_item.h"

class Camera;
class CameraServer;

// Strings of the dialog.
inline constexpr uint32_t IDS_SI_SPECIAL_DAY_END = 121;     // "Special day schedules start from 0000 ..."
inline constexpr uint32_t IDS_SI_TOO_SHORT = 127;           // "Schedule items must be at least 15 minutes ..."
inline constexpr uint32_t IDS_SI_OVERLAP = 134;             // "This schedule item overlaps ..."
inline constexpr uint32_t IDS_SI_NIGHT_NOT_SPECIFIED = 144; // 145 "Disabled", 146 "Enabled"
inline constexpr uint32_t IDS_SI_NIGHT_DISABLED = 145;
inline constexpr uint32_t IDS_SI_NIGHT_ENABLED = 146;
inline constexpr uint32_t IDS_SI_ADD_MULTIPLE = 162;        // "Add Schedule Item - multiple cameras"
inline constexpr uint32_t IDS_SI_PRE_EVENT_UNUSED = 191;    // continuous with pre-event seconds
inline constexpr uint32_t IDS_SI_NIGHT_AUTO = 243;          // "Auto"
inline constexpr uint32_t IDS_SI_EDIT_TITLE = 349;          // "Edit Schedule Item"
inline constexpr uint32_t IDS_SI_ADD_TITLE = 351;           // "Add Schedule Item"
inline constexpr uint32_t IDS_SI_PRESET_NOT_SPECIFIED = 354;
inline constexpr uint32_t IDS_SI_NIGHT_AUTO_WARNING = 389;
inline constexpr uint32_t IDS_SI_NO_AUDIO = 447;
inline constexpr uint32_t IDS_SI_MPEG4_REFUSED = 525;       // MPEG-4 with storage-server motion
inline constexpr uint32_t IDS_SI_MOTION_MOVED = 526;        // motion moved to the camera server
inline constexpr uint32_t IDS_SI_END = 585;                 // "End"
inline constexpr uint32_t IDS_SI_END_NEXT_DAY = 586;        // "End (Next Day)"
inline constexpr uint32_t IDS_SI_QUALITY_NOT_SPECIFIED = 607;
inline constexpr uint32_t IDS_SI_RESOLUTION_NOT_SPECIFIED = 608;
inline constexpr uint32_t IDS_SI_NO_DAY = 622;              // "At least one day must be selected."
inline constexpr uint32_t IDS_SI_NO_RECORDING = 624;        // "At least one type of recording ..."
inline constexpr uint32_t IDS_SI_MPEG4_TOUR = 626;          // OK/Cancel question
inline constexpr uint32_t IDS_SI_RATE_RANGE = 675;          // "%1!s! and %2!s!"

// The hidden quality list's values (after "Not Specified").
inline constexpr std::array<int32_t, 5> kSI_QualityValues = {1, 2, 3, 4, 5};

// A check's answer: id 0 when it passes; `question` for an OK/Cancel box.
struct SI_Message {
    uint32_t id = 0;
    std::vector<std::u16string> inserts;
    bool question = false;
    bool warning = false;
    explicit operator bool() const { return id != 0; }
};

// A stored hhmm as picker minutes: minutes above 59 become 59, hours past 23 (and anything
// at or past 24:00) show 00:00, negatives 0. `clamped` tells whether the value was not one
// the pickers show (2400 is: it shows 00:00 as intended).
int32_t SI_MinutesOfHhmm(int32_t hhmm, bool& clamped);
// Minutes (any count of days) as hhmm of the day.
int32_t SI_HhmmOfMinutes(int32_t minutes);
// The end label: 585 "End" when start < end, else 586 "End (Next Day)".
uint32_t SI_EndLabel(int32_t startMinutes, int32_t endMinutes);
// The record settings' rate as stored: floor(rate x 10 + 0.50001) / 10.
double SI_RoundRate(double rate);

// What the form knows of the camera server (the model's).
struct SI_CameraFacts {
    int32_t type = 0;
    bool nightMode = false;
    int32_t outputCount = 0;
    int32_t sensorInputs = 0;
    std::vector<int32_t> streamKinds;  // the capability record's picture kinds (1, 2, 3, 16)
    static SI_CameraFacts Of(const CameraServer& server);
};

// The MPEG-4 offer of a connected camera: rate in thousandths and its size class.
struct SI_Mpeg4Offer {
    int32_t rateThousandths = 0;
    int32_t sizeClass = 0;
};

class ScheduleItemForm {
  public:
    struct Setup {
        AbstractScheduleItem* item = nullptr;      // the working copy, written on OK
        const ScheduleItem* existing = nullptr;    // left out of the overlap test
        Camera* camera = nullptr;                  // the first one for a group
        bool editing = false;
        bool specialDay = false;
        int32_t serverVersion = 0;
    };

    // Steps 1-4, 12, 16 and 17 of the dialog's start: the item's PTZ settings name the camera,
    // the camera's remembered backlight state is reset, the values are read.
    explicit ScheduleItemForm(const Setup& setup);

    // ---- the values the controls show
    int32_t startMinutes = 0;
    int32_t endMinutes = 0;
    std::array<int32_t, 7> days{};  // Monday first
    int32_t continuous = 0;
    int32_t motion = 0;
    int32_t sensor = 0;
    int32_t audio = 0;
    int32_t tour = 0;
    int32_t outputsSwitch = 0;
    int32_t focusOption = 0;
    int32_t exposureOption = 0;
    int32_t wbOption = 0;
    int32_t shadeOption = 0;
    double rateValue = 0.0;            // the frame-rate box
    int32_t resolutionSelection = 0;   // position in ResolutionKinds()
    int32_t qualitySelection = -1;     // hidden list: the item's quality value
    int32_t nightValue = -1;           // -1, 0, 1 or 3
    std::array<int32_t, 3> outputStates{};
    bool modified = false;

    // ---- rate bookkeeping
    double currentRate = 0.0;
    double jpegRate = 0.0;
    double mpeg4Rate = 0.0;
    bool mpeg4Large = false;

    const Setup& GetSetup() const { return setup_; }
    ScheduleItem* SingleItem() const { return single_; }
    bool IsGroup() const { return single_ == nullptr; }
    const SI_CameraFacts& Facts() const { return facts_; }
    // Title: 349/351 + " - " + name, or 162 for a group.
    std::u16string Title(const std::u16string& cameraName) const;
    // The resolution list's kinds by position: 0 "Not Specified", then 1, 2, 3 and (single items
    // of a server that offers it) 16.
    const std::vector<int32_t>& ResolutionKinds() const { return resolutionKinds_; }
    bool Mpeg4Selected() const;
    // The camera values the item carries (copied at start, changed by the live side).
    CameraControlValues controls;

    // ---- handlers (each marks the form modified)
    void MarkModified() { modified = true; }
    // "All Day": 00:00 to 00:00.
    void AllDay();
    // Checking "Continuously at Max.": 191 when pre-event recording would be unused.
    SI_Message OnContinuous(bool checked);
    // Whether the frame-rate list is enabled.
    bool RateListEnabled() const { return continuous != 0 && !Mpeg4Selected(); }
    void OnRateStep(size_t index);
    // A typed rate: true when it lies within the offered steps (the preview follows at once).
    bool OnRateTyped(double rate);
    // "On motion detection": 526 when it moved detection to the camera server and reset values.
    SI_Message OnMotion(bool checked);
    // A resolution choice: 525 (and the previous selection back) when refused. `offer`: the
    // connected camera's MPEG-4 offer.
    SI_Message OnResolution(int32_t selection, const std::optional<SI_Mpeg4Offer>& offer);
    void OnSensor(bool checked);
    // "Preset Tour": on clears motion and the Exposure, WB and Focus options.
    void OnTour(bool checked);
    // The enabling rules of the editor side.
    bool MotionEnabled() const { return !IsGroup() && tour == 0; }
    bool MotionSettingsEnabled() const { return !IsGroup() && motion != 0 && tour == 0; }
    bool SensorSettingsEnabled() const { return !IsGroup() && sensor != 0; }
    bool DaysEnabled() const { return !setup_.specialDay; }

    // ---- OK: checks 2-8 in order (622, 624, 675, 127, 121, 134), then the 626 question.
    SI_Message Check() const;
    bool NeedsMpeg4TourQuestion() const;
    // Steps 10 and 11 (without the live camera's position, stored by the live side).
    void WriteBack();

    // Minutes of the item as the checks see them: end + 1440 when it is not after start.
    int32_t EffectiveEndMinutes() const;
    int32_t DayBits() const;

  private:
    void LoadTimes();
    bool MotionOnStorageServer() const;

    Setup setup_;
    ScheduleItem* single_ = nullptr;
    SI_CameraFacts facts_;
    std::vector<int32_t> resolutionKinds_;
};
