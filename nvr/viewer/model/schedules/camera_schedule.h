// A camera's recording schedule: the camera's identity and its items in
// start order, with the interval operations the schedule editor checks new
// items with. Times of items are hhmm (0..2400); the operations work in
// minutes on a walk of days (8 days for a weekly schedule, Monday to the
// next Monday, so an item past Sunday midnight is seen on Monday; 1 day for
// a special day, whose items all count as weekday mask 1). An item whose end
// is not later than its start runs past midnight. A day window is 2880
// minutes (the day and the night after it).
//
// Schedules are not kept in the model caches: the editor fetches them from
// the recording engine. Their stream form is the class id alone.
#pragma once

#include <cstdint>
#include <vector>

#include "nvr/viewer/foundation/objectstore/pobject.h"
#include "nvr/viewer/foundation/toolkit/owned_ptr_vector.h"
#include "nvr/viewer/model/iopoints/io_pointer.h"
#include "nvr/viewer/model/schedules/schedule_item.h"

class SpecialSchedule;

inline constexpr int32_t kMinutesPerDay = 1440;
inline constexpr int32_t kDayWindowMinutes = 2880;

// Minutes of an hhmm time.
inline int32_t ScheduleMinutes(int32_t hhmm) { return hhmm % 100 + hhmm / 100 * 60; }

struct ScheduleInterval {
    int32_t start = 0;  // minutes from the first day of the walk
    int32_t end = 0;
    friend bool operator==(const ScheduleInterval&, const ScheduleInterval&) = default;
};

class CameraSchedule : public Pobject {
  public:
    static constexpr uint16_t kClassId = 2178;

    explicit CameraSchedule(const IoPointer& camera) : camera_(camera) {}
    explicit CameraSchedule(ObjInputStream&) {}
    ~CameraSchedule() override;
    CameraSchedule(const CameraSchedule&) = delete;
    CameraSchedule& operator=(const CameraSchedule&) = delete;

    uint16_t classId() const override { return kClassId; }

    // Deep copy: the items become copies owned by this schedule.
    virtual void Assign(const CameraSchedule& other);
    // Sets the item's owner, appends it (taking it over) and sorts by start.
    virtual void AddItem(ScheduleItem* item);
    virtual const OwnedPtrVector<ScheduleItem>& GetItems() const { return items_; }
    // Destroys the item; false when it is not listed.
    virtual bool RemoveItem(ScheduleItem* item);
    virtual void Clear();

    // The (start, end) minutes of every item but `excluded`, sorted by start.
    virtual std::vector<ScheduleInterval> CollectIntervals(const ScheduleItem* excluded) const;
    // Whether an item on `weekdays` from `startMinutes` to `endMinutes`
    // would overlap another item (half-open ranges).
    virtual bool Overlaps(int32_t weekdays, int32_t startMinutes, int32_t endMinutes,
                          const ScheduleItem* excluded) const;
    // The free window around `item` relative to its first selected day:
    // 0..2880 with no day selected; never past 1440 on a special day.
    virtual void FreeWindow(const ScheduleItem& item, int32_t& start, int32_t& end) const;
    virtual void FirstDayWindow(const std::vector<ScheduleInterval>& intervals, int32_t& start, int32_t& end,
                                int32_t day) const;
    virtual void FurtherDayWindow(const ScheduleItem& item, const std::vector<ScheduleInterval>& intervals,
                                  int32_t& start, int32_t& end, int32_t day) const;
    virtual IoPointer GetCamera() const { return camera_; }
    virtual bool IsSpecial() const { return false; }

  protected:
    int32_t WalkDays() const { return IsSpecial() ? 1 : 8; }

  private:
    void SortItems();

    IoPointer camera_;
    OwnedPtrVector<ScheduleItem> items_;
};

// A camera's weekly schedule.
class NormalCameraSchedule : public CameraSchedule {
  public:
    static constexpr uint16_t kClassId = 2183;
    using CameraSchedule::CameraSchedule;

    uint16_t classId() const override { return kClassId; }
    virtual void AssignNormal(const NormalCameraSchedule& other) { Assign(other); }
};

// A camera's schedule on one special day.
class SpecialCameraSchedule : public CameraSchedule {
  public:
    static constexpr uint16_t kClassId = 2181;
    using CameraSchedule::CameraSchedule;

    uint16_t classId() const override { return kClassId; }
    bool IsSpecial() const override { return true; }
    // Assign; the special day is cleared.
    virtual void AssignSpecial(const SpecialCameraSchedule& other);
    SpecialSchedule* GetSpecialSchedule() const { return special_; }
    void SetSpecialSchedule(SpecialSchedule* special) { special_ = special; }

  private:
    SpecialSchedule* special_ = nullptr;  // not owned
};
