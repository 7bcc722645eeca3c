// Dates, weekday date lists and special days.
#include "nvr/viewer/model/schedules/schedule_dates.h"

#include "nvr/viewer/model/schedules/camera_schedule.h"
#include "nvr/viewer/model/servers/storage_server.h"

// ---- Date

void Date::write(ObjOutputStream& out) {
    // The order year, month, day, name is the stream form; read() must take the fields in the same
    // order.
    out << year_ << month_ << day_;
    out.writeWideString(name_);
}

Pobject* Date::read(ObjInputStream& in) {
    in >> year_ >> month_ >> day_;
    name_ = in.readWideString();
    return this;
}

bool Date::LessThan(const Date& other) const {
    // The most significant differing field decides, so 31 December 2024 comes before 1 January
    // 2025. The name plays no part.
    if (year_ != other.year_) return year_ < other.year_;
    if (month_ != other.month_) return month_ < other.month_;
    return day_ < other.day_;
}

void Date::Assign(const Date& other) {
    name_ = other.name_;
    year_ = other.year_;
    month_ = other.month_;
    day_ = other.day_;
}

bool Date::Equals(const Date& other) const {
    // Names are not compared, so the duplicate checks below treat two dates with different names
    // on the same day as one.
    return year_ == other.year_ && month_ == other.month_ && day_ == other.day_;
}

namespace {

// Scans the whole list and needs no order, which lets the unsorted weekday lists use it too.
bool HoldsDate(const OwnedPtrVector<Date>& dates, const Date& date) {
    for (const Date* held : dates)
        if (held->Equals(date)) return true;
    return false;
}

// Inserts a copy in calendar order; false when an equal date is held.
bool InsertSorted(OwnedPtrVector<Date>& dates, const Date& date) {
    if (HoldsDate(dates, date)) return false;
    // Stops at the first held date later than the new one. With 1 January and 1 March held, 1
    // February gets index 1; past the last date it is appended.
    size_t at = 0;
    while (at < dates.size() && !date.LessThan(*dates[at])) ++at;
    auto* copy = new Date;
    copy->Assign(date);
    dates.Insert(at, copy);
    return true;
}

bool RemoveAt(OwnedPtrVector<Date>& dates, size_t index) {
    if (index >= dates.size()) return false;
    // The vector's RemoveAt gives the pointer back instead of destroying the date, so it is
    // deleted here.
    delete dates.RemoveAt(index);
    return true;
}

// Reads a vector of dates into `dates` in calendar order.
void ReadSortedDates(ObjInputStream& in, OwnedPtrVector<Date>& dates) {
    // The dates are read into a temporary list because the stream's order is not relied on.
    // InsertSorted stores copies, and the originals go with the temporary.
    OwnedPtrVector<Date> read;
    ReadPobjectVector(in, read);
    for (const Date* date : read) InsertSorted(dates, *date);
}

}  // namespace

// ---- WeekdaySpecialSchedule

void WeekdaySpecialSchedule::write(ObjOutputStream& out) {
    out << weekday_;
    WritePobjectVector(out, dates_);
}

Pobject* WeekdaySpecialSchedule::read(ObjInputStream& in) {
    in >> weekday_;
    // Read straight into the list, without sorting or a duplicate check, so the stored order is
    // kept.
    ReadPobjectVector(in, dates_);
    return this;
}

void WeekdaySpecialSchedule::Assign(const WeekdaySpecialSchedule& other) {
    // Clearing the dates below would empty the source too if both were the same object.
    if (&other == this) return;
    weekday_ = other.weekday_;
    dates_.Clear();
    for (const Date* date : other.dates_) AddDate(*date);
}

bool WeekdaySpecialSchedule::AddDate(const Date& date) {
    if (HoldsDate(dates_, date)) return false;
    auto* copy = new Date;
    copy->Assign(date);
    dates_.Add(copy);
    return true;
}

bool WeekdaySpecialSchedule::RemoveDate(size_t index) { return RemoveAt(dates_, index); }

// ---- SpecialSchedule

SpecialSchedule::SpecialSchedule() = default;
SpecialSchedule::SpecialSchedule(std::u16string name) : name_(std::move(name)) {}
SpecialSchedule::SpecialSchedule(ObjInputStream&) {}
// Defined here, where SpecialCameraSchedule is a complete type; the header just forward-declares
// it.
SpecialSchedule::~SpecialSchedule() = default;

void SpecialSchedule::write(ObjOutputStream& out) {
    out.writeWideString(name_);
    // Written as an object reference, and read back as one, since the special day does not own its
    // server.
    out << static_cast<Pobject*>(owner_);
    WritePobjectVector(out, cameraSchedules_);
    WritePobjectVector(out, dates_);
}

Pobject* SpecialSchedule::read(ObjInputStream& in) {
    name_ = in.readWideString();
    owner_ = ReadObjectAs<StorageServer>(in);
    ReadPobjectVector(in, cameraSchedules_);
    // The link back to the special day is not part of a camera schedule's stream form, so it is
    // set again after reading.
    for (SpecialCameraSchedule* schedule : cameraSchedules_) schedule->SetSpecialSchedule(this);
    ReadSortedDates(in, dates_);
    return this;
}

void SpecialSchedule::Assign(const SpecialSchedule& other) {
    if (&other == this) return;
    name_ = other.name_;
    cameraSchedules_.Clear();
    for (const SpecialCameraSchedule* schedule : other.cameraSchedules_) {
        auto* copy = new SpecialCameraSchedule(schedule->GetCamera());
        // Must come before AddCameraSchedule: AssignSpecial clears the special day, and adding
        // then sets it to this one.
        copy->AssignSpecial(*schedule);
        AddCameraSchedule(copy);
    }
    dates_.Clear();
    for (const Date* date : other.dates_) AddDate(*date);
}

bool SpecialSchedule::AddDate(const Date& date) { return InsertSorted(dates_, date); }

bool SpecialSchedule::RemoveDate(size_t index) { return RemoveAt(dates_, index); }

void SpecialSchedule::AddCameraSchedule(SpecialCameraSchedule* schedule) {
    if (!schedule) return;
    schedule->SetSpecialSchedule(this);
    cameraSchedules_.Add(schedule);
}

// An unlisted schedule is left untouched. After true the pointer is dead.
bool SpecialSchedule::RemoveCameraSchedule(SpecialCameraSchedule* schedule) {
    if (!cameraSchedules_.Remove(schedule)) return false;
    DestroyOwned(schedule);
    return true;
}
