// Schedule items: one recording entry of a camera's schedule (start and end
// hhmm, weekday mask with bit 0 Monday, continuous, motion and sensor
// recording with their settings records, camera control and a preset tour),
// and the group through which the editor changes several items at once.
// Operations that need the schedule (special or not, overlaps, adding) go
// to the item's owner; an item without owner is never asked them.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "nvr/viewer/foundation/observer/subject.h"
#include "nvr/viewer/model/settings/record_settings.h"

class CameraSchedule;

class AbstractScheduleItem : public Subject {
  public:
    static constexpr uint16_t kClassId = 4912;

    AbstractScheduleItem() = default;
    AbstractScheduleItem(const AbstractScheduleItem& other) = default;
    explicit AbstractScheduleItem(ObjInputStream& in) : Subject(in) {}

    uint16_t classId() const override { return kClassId; }
    void write(ObjOutputStream& out) override;
    Pobject* read(ObjInputStream& in) override;

    virtual std::u16string Name() const { return {}; }
    virtual void Reset();
    virtual bool IsSpecial() const = 0;
    // Whether this item, moved to `weekdays` from `startMinutes` to `endMinutes`, would overlap another.
    virtual bool Overlaps(int32_t weekdays, int32_t startMinutes, int32_t endMinutes) const = 0;
    virtual void AddToSchedule() = 0;
    virtual void SetStart(int32_t hhmm) { start_ = hhmm; }
    int32_t GetStart() const { return start_; }
    int32_t GetStartMinutes() const;
    virtual void SetEnd(int32_t hhmm) { end_ = hhmm; }
    int32_t GetEnd() const { return end_; }
    int32_t GetEndMinutes() const;
    virtual void SetWeekdays(int32_t mask) { weekdays_ = mask; }
    // Always 1 for an item of a special-day schedule.
    int32_t GetWeekdays() const;
    // The mask as set, whatever the schedule.
    int32_t GetStoredWeekdays() const { return weekdays_; }
    virtual void SetBaseRecording(int32_t on) { baseRecording_ = on; }
    int32_t GetBaseRecording() const { return baseRecording_; }
    virtual void SetRecordSettings(const RecordSettings& settings) { recordSettings_.AssignRecord(settings); }
    const RecordSettings& GetRecordSettings() const { return recordSettings_; }
    virtual void SetResolution(int32_t resolution) { resolution_ = resolution; }
    int32_t GetResolution() const { return resolution_; }
    void SetMpeg4Rate(double rate) { mpeg4Rate_ = rate; }
    double GetMpeg4Rate() const { return mpeg4Rate_; }
    void SetMpeg4Vga(uint8_t on) { mpeg4Vga_ = on; }
    uint8_t GetMpeg4Vga() const { return mpeg4Vga_; }

  protected:
    void WriteCommon(ObjOutputStream& out);
    void ReadCommon(ObjInputStream& in);

  private:
    int32_t start_ = 0;
    int32_t end_ = 2400;
    int32_t weekdays_ = 0;
    int32_t baseRecording_ = 0;  // XML BASE with RATE
    RecordSettings recordSettings_;
    int32_t resolution_ = -1;  // XML R
    double mpeg4Rate_ = 0.0;   // XML MP4RATE
    uint8_t mpeg4Vga_ = 0;     // XML MP4VGA
};

class ScheduleItem : public AbstractScheduleItem {
  public:
    static constexpr uint16_t kClassId = 4900;

    // A free item with the defaults.
    ScheduleItem();
    // An item with the defaults for `schedule` (its owner; not added to it).
    explicit ScheduleItem(CameraSchedule* schedule);
    // Every field, the owner and the further switch included.
    ScheduleItem(const ScheduleItem& other) = default;
    ScheduleItem& operator=(const ScheduleItem&) = delete;
    // Leaves the values to the stream.
    explicit ScheduleItem(ObjInputStream& in) : AbstractScheduleItem(in) {}

    uint16_t classId() const override { return kClassId; }
    void write(ObjOutputStream& out) override;
    Pobject* read(ObjInputStream& in) override;

    void Reset() override;
    bool IsSpecial() const override;
    bool Overlaps(int32_t weekdays, int32_t startMinutes, int32_t endMinutes) const override;
    void AddToSchedule() override;

    // Every field and the owner, not the further switch; of the tour only
    // the first count entries.
    virtual void Assign(const ScheduleItem& other);
    void SetOwner(CameraSchedule* owner) { owner_ = owner; }
    CameraSchedule* GetOwner() const { return owner_; }
    void SetMotionRecording(int32_t on) { motionRecording_ = on; }
    int32_t GetMotionRecording() const { return motionRecording_; }
    void SetMotionSettings(const MotionDetectionSettings& settings) { motion_.Assign(settings); }
    const MotionDetectionSettings& GetMotionSettings() const { return motion_; }
    void SetSensorRecording(int32_t on) { sensorRecording_ = on; }
    int32_t GetSensorRecording() const { return sensorRecording_; }
    int32_t GetFurtherSwitch() const { return furtherSwitch_; }
    void SetFurtherSwitch(int32_t on) { furtherSwitch_ = on; }
    // Sensor inputs 1 and 2 at index 0 and 1; other indexes are ignored
    // (and read as the first).
    void SetSensorSettings(int32_t index, const SensorEventSettings& settings);
    const SensorEventSettings& GetSensorSettings(int32_t index) const;
    // 0 for an index outside 0..2.
    int32_t GetOutputState(int32_t index) const;
    // Ignored for an index outside 0..2.
    void SetOutputState(int32_t index, int32_t state);
    void SetQuality(int32_t quality) { quality_ = quality; }
    int32_t GetQuality() const { return quality_; }
    int32_t GetControl(CameraControl which) const { return controls_.Get(which); }
    void SetControl(CameraControl which, int32_t value) { controls_.Set(which, value); }
    // False (nothing changed) for an index of 20 or more.
    bool SetTourEntry(int32_t index, const PresetTourEntry& entry);
    // Null for an index of 20 or more.
    const PresetTourEntry* GetTourEntry(int32_t index) const;
    // Equal start and equal end.
    bool SameSpan(const ScheduleItem& other) const;
    // The sort order of a schedule's items.
    bool StartsBefore(const ScheduleItem& other) const { return GetStart() < other.GetStart(); }

  private:
    int32_t motionRecording_ = 0;  // XML MOTION enabled
    MotionDetectionSettings motion_;
    int32_t sensorRecording_ = 0;  // the SENSOR blocks take part
    int32_t furtherSwitch_ = 1;
    std::array<SensorEventSettings, 2> sensors_{};
    std::array<int32_t, 3> outputs_{};  // XML OUTPUT id 1..3
    int32_t quality_ = -1;             // XML Q
    CameraControlValues controls_;
    PresetTour tour_{};
    CameraSchedule* owner_ = nullptr;  // not owned
};

// Several items edited together: setters set the group and every member.
class ScheduleGroup : public AbstractScheduleItem {
  public:
    static constexpr uint16_t kClassId = 4911;

    ScheduleGroup() = default;
    explicit ScheduleGroup(ObjInputStream& in) : AbstractScheduleItem(in) {}

    uint16_t classId() const override { return kClassId; }
    void write(ObjOutputStream& out) override;
    Pobject* read(ObjInputStream& in) override;

    bool IsSpecial() const override;
    bool Overlaps(int32_t weekdays, int32_t startMinutes, int32_t endMinutes) const override;
    void AddToSchedule() override;
    void SetStart(int32_t hhmm) override;
    void SetEnd(int32_t hhmm) override;
    void SetWeekdays(int32_t mask) override;
    void SetBaseRecording(int32_t on) override;
    void SetRecordSettings(const RecordSettings& settings) override;
    void SetResolution(int32_t resolution) override;

    // Not owned: a group never deletes its members.
    void AddMember(ScheduleItem* item) { members_.push_back(item); }
    const std::vector<ScheduleItem*>& GetMembers() const { return members_; }

  private:
    std::vector<ScheduleItem*> members_;
};
