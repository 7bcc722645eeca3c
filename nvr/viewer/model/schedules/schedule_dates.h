// Special days of a storage server's recording schedules: dates, the dates
// listed per weekday, and the named special days (`SpecialSchedule`) with
// their dates and the cameras' special-day schedules. A storage server owns
// its special days and its seven weekday lists (servers/storage_server.h).
#pragma once

#include <cstdint>
#include <string>

#include "nvr/viewer/foundation/objectstore/pobject.h"
#include "nvr/viewer/foundation/toolkit/owned_ptr_vector.h"

class SpecialCameraSchedule;
class StorageServer;

// A calendar date with a name; ordered and compared by year, month and day.
class Date : public Pobject {
  public:
    static constexpr uint16_t kClassId = 2182;

    Date() = default;
    Date(int32_t year, int32_t month, int32_t day) : year_(year), month_(month), day_(day) {}
    explicit Date(ObjInputStream&) {}

    uint16_t classId() const override { return kClassId; }
    void write(ObjOutputStream& out) override;
    Pobject* read(ObjInputStream& in) override;

    virtual bool LessThan(const Date& other) const;
    virtual void Assign(const Date& other);
    virtual bool Equals(const Date& other) const;
    void SetDay(int32_t day) { day_ = day; }
    int32_t GetDay() const { return day_; }
    void SetMonth(int32_t month) { month_ = month; }
    int32_t GetMonth() const { return month_; }
    void SetYear(int32_t year) { year_ = year; }
    int32_t GetYear() const { return year_; }
    void SetName(std::u16string name) { name_ = std::move(name); }
    const std::u16string& GetName() const { return name_; }

  private:
    std::u16string name_;
    int32_t year_ = 2000;
    int32_t month_ = 1;
    int32_t day_ = 1;
};

// The dates of one weekday (0 Monday .. 6 Sunday), in the order added.
class WeekdaySpecialSchedule : public Pobject {
  public:
    static constexpr uint16_t kClassId = 2187;

    WeekdaySpecialSchedule() = default;
    explicit WeekdaySpecialSchedule(int32_t weekday) : weekday_(weekday) {}
    explicit WeekdaySpecialSchedule(ObjInputStream&) {}

    uint16_t classId() const override { return kClassId; }
    void write(ObjOutputStream& out) override;
    Pobject* read(ObjInputStream& in) override;

    virtual void Assign(const WeekdaySpecialSchedule& other);
    void SetWeekday(int32_t weekday) { weekday_ = weekday; }
    int32_t GetWeekday() const { return weekday_; }
    const OwnedPtrVector<Date>& GetDates() const { return dates_; }
    // Appends a copy; false (nothing added) when an equal date is listed.
    bool AddDate(const Date& date);
    // Deletes the date at `index`; false past the end.
    bool RemoveDate(size_t index);

  private:
    int32_t weekday_ = 0;
    OwnedPtrVector<Date> dates_;
};

// A named special day: its dates in calendar order and the special-day
// schedules of the cameras. Special days order by name.
class SpecialSchedule : public Pobject {
  public:
    static constexpr uint16_t kClassId = 2185;

    SpecialSchedule();
    explicit SpecialSchedule(std::u16string name);
    explicit SpecialSchedule(ObjInputStream&);
    ~SpecialSchedule() override;

    uint16_t classId() const override { return kClassId; }
    void write(ObjOutputStream& out) override;
    // The dates come back in calendar order (an equal date is dropped).
    Pobject* read(ObjInputStream& in) override;

    virtual bool LessThan(const SpecialSchedule& other) const { return name_ < other.name_; }
    // Name, copies of the camera schedules and of the dates; the owner stays.
    virtual void Assign(const SpecialSchedule& other);
    void SetName(std::u16string name) { name_ = std::move(name); }
    const std::u16string& GetName() const { return name_; }
    const OwnedPtrVector<Date>& GetDates() const { return dates_; }
    // Inserts a copy in calendar order; false when an equal date is listed.
    bool AddDate(const Date& date);
    bool RemoveDate(size_t index);
    const OwnedPtrVector<SpecialCameraSchedule>& GetCameraSchedules() const { return cameraSchedules_; }
    // Takes the schedule over and makes this its special day.
    void AddCameraSchedule(SpecialCameraSchedule* schedule);
    // Deletes the schedule; false when it is not listed.
    bool RemoveCameraSchedule(SpecialCameraSchedule* schedule);
    void SetOwner(StorageServer* owner) { owner_ = owner; }
    StorageServer* GetOwner() const { return owner_; }

  private:
    std::u16string name_;
    StorageServer* owner_ = nullptr;  // not owned
    OwnedPtrVector<Date> dates_;
    OwnedPtrVector<SpecialCameraSchedule> cameraSchedules_;
};
