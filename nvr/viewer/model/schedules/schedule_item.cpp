// Schedule items and groups: defaults, copies and the item's stream form.
#include "nvr/viewer/model/schedules/schedule_item.h"

#include <algorithm>

#include "nvr/viewer/foundation/objectstore/object_stream.h"
#include "nvr/viewer/model/schedules/camera_schedule.h"

// ---- AbstractScheduleItem

int32_t AbstractScheduleItem::GetStartMinutes() const { return ScheduleMinutes(start_); }
// The end of the day, 2400, becomes 1440, which is later than any start within the day and so does
// not count as running past midnight.
int32_t AbstractScheduleItem::GetEndMinutes() const { return ScheduleMinutes(end_); }
// Gives the mask to calculate with. The stored mask stays unchanged beneath it and is what the
// stream and copies carry.
int32_t AbstractScheduleItem::GetWeekdays() const { return IsSpecial() ? 1 : weekdays_; }

// The default span is the whole day, 0 to 2400, with no weekday selected.
void AbstractScheduleItem::Reset() {
    start_ = 0;
    end_ = 2400;
    weekdays_ = 0;
    resolution_ = -1;
    mpeg4Rate_ = 0.0;
    mpeg4Vga_ = 0;
    recordSettings_.SetRate(5.0);
}

// The leading block that both stream forms share. Resolution and the MPEG-4 fields are left out
// because ScheduleItem writes them at other places.
void AbstractScheduleItem::WriteCommon(ObjOutputStream& out) {
    out << start_ << end_ << weekdays_ << baseRecording_;
    recordSettings_.write(out);
}

void AbstractScheduleItem::ReadCommon(ObjInputStream& in) {
    in >> start_ >> end_ >> weekdays_ >> baseRecording_;
    recordSettings_.read(in);
}

void AbstractScheduleItem::write(ObjOutputStream& out) {
    Subject::write(out);
    WriteCommon(out);
    out << resolution_ << mpeg4Rate_ << mpeg4Vga_;
}

Pobject* AbstractScheduleItem::read(ObjInputStream& in) {
    Subject::read(in);
    ReadCommon(in);
    in >> resolution_ >> mpeg4Rate_ >> mpeg4Vga_;
    return this;
}

// ---- ScheduleItem

// The camera-control block of the stream form, after the five option
// switches and photometry. The exposure mode stands after the tour switch.
static constexpr CameraControl kStreamedOptions[] = {kSetOutputs,         kFocusOption, kExposureOption,
                                                     kWhiteBalanceOption, kShadeOption, kPhotometry};
// The order of this table is the stream order. write() and read() both walk it, so moving or
// adding an entry changes the form and makes stored items unreadable.
static constexpr CameraControl kStreamedControls[] = {
    kIris,      kShutterSpeed, kGain,       kWhiteBalance, kRedGain,      kBlueGain,       kFocusMode,
    kFocusModeValue, kPanTiltSpeed, kZoomSpeed, kShadeValue, kAudio, kTourSwitch, kExposureMode,
    kTourReturnFocus, kTourCount};

ScheduleItem::ScheduleItem() { Reset(); }

ScheduleItem::ScheduleItem(CameraSchedule* schedule) {
    Reset();
    // Must follow Reset(), which sets the owner to null.
    owner_ = schedule;
}

// Also detaches the item from its schedule: until an owner is set again it is not special,
// overlaps nothing and AddToSchedule() does nothing.
void ScheduleItem::Reset() {
    AbstractScheduleItem::Reset();
    SetBaseRecording(1);
    furtherSwitch_ = 1;
    motionRecording_ = 0;
    sensorRecording_ = 0;
    owner_ = nullptr;
    quality_ = -1;
    outputs_.fill(0);
    controls_ = CameraControlValues{};
    tour_ = PresetTour{};
}

bool ScheduleItem::IsSpecial() const { return owner_ && owner_->IsSpecial(); }

bool ScheduleItem::Overlaps(int32_t weekdays, int32_t startMinutes, int32_t endMinutes) const {
    // Passes itself as the excluded item, so an item already listed does not collide with its own
    // old span.
    return owner_ && owner_->Overlaps(weekdays, startMinutes, endMinutes, this);
}

void ScheduleItem::AddToSchedule() {
    // The owner only names the target until this call; from here on the schedule owns the item and
    // may destroy it.
    if (owner_) owner_->AddItem(this);
}

void ScheduleItem::write(ObjOutputStream& out) {
    // Calls the two parts directly instead of AbstractScheduleItem::write, because here the motion
    // and sensor blocks stand between the common block and the resolution.
    Subject::write(out);
    WriteCommon(out);
    out << motionRecording_;
    motion_.write(out);
    out << sensorRecording_ << furtherSwitch_;
    if (out.isText()) {
        out.newLine();
        out.writeComment("Sensor Event Settings");
    }
    for (SensorEventSettings& sensor : sensors_) sensor.write(out);
    out << GetResolution() << quality_;
    out << static_cast<Pobject*>(owner_);
    for (CameraControl c : kStreamedOptions) out << controls_.Get(c);
    for (CameraControl c : kStreamedControls) out << controls_.Get(c);
    // All entries are written whatever the tour count says, so the block has a fixed number of
    // entries and read() needs no count.
    for (PresetTourEntry& entry : tour_) {
        out << entry.preset;
        out.writeWideString(entry.Name());
        out << entry.speed << entry.second << entry.third << entry.flag;
    }
    out << GetMpeg4Rate() << GetMpeg4Vga();
}

Pobject* ScheduleItem::read(ObjInputStream& in) {
    Subject::read(in);
    ReadCommon(in);
    in >> motionRecording_;
    motion_.read(in);
    in >> sensorRecording_ >> furtherSwitch_;
    for (SensorEventSettings& sensor : sensors_) sensor.read(in);
    // Resolution, rate and the VGA value are read into locals and then handed to their setters.
    int32_t resolution = 0;
    in >> resolution >> quality_;
    SetResolution(resolution);
    owner_ = ReadObjectAs<CameraSchedule>(in);
    for (CameraControl c : kStreamedOptions) in >> controls_.values[c];
    for (CameraControl c : kStreamedControls) in >> controls_.values[c];
    for (PresetTourEntry& entry : tour_) {
        in >> entry.preset;
        entry.SetName(in.readWideString());
        in >> entry.speed >> entry.second >> entry.third >> entry.flag;
    }
    double rate = 0;
    uint8_t vga = 0;
    in >> rate >> vga;
    SetMpeg4Rate(rate);
    SetMpeg4Vga(vga);
    // Output states are not in the stream, so they are cleared; otherwise an item read into again
    // would keep its old ones.
    outputs_.fill(0);
    return this;
}

void ScheduleItem::Assign(const ScheduleItem& other) {
    if (&other == this) return;
    SetStart(other.GetStart());
    SetEnd(other.GetEnd());
    // Takes the stored mask. GetWeekdays() would give 1 for an item of a special day and lose the
    // real selection.
    SetWeekdays(other.GetStoredWeekdays());
    SetBaseRecording(other.GetBaseRecording());
    SetRecordSettings(other.GetRecordSettings());
    SetResolution(other.GetResolution());
    SetMpeg4Rate(other.GetMpeg4Rate());
    SetMpeg4Vga(other.GetMpeg4Vga());
    motionRecording_ = other.motionRecording_;
    motion_.Assign(other.motion_);
    sensorRecording_ = other.sensorRecording_;
    for (size_t i = 0; i < sensors_.size(); ++i) sensors_[i].AssignSensor(other.sensors_[i]);
    outputs_ = other.outputs_;
    quality_ = other.quality_;
    controls_ = other.controls_;
    // The count is an ordinary control value that read() takes unchecked, so it is limited to the
    // array here. A count of -1 copies no entry, and entries past the count keep what this item
    // had before.
    const int32_t count = std::clamp(other.controls_.Get(kTourCount), 0, kPresetTourEntries);
    for (int32_t i = 0; i < count; ++i) tour_[size_t(i)] = other.tour_[size_t(i)];
    // Copies the pointer alone: the item is not listed in that schedule until it is added.
    owner_ = other.owner_;
}

void ScheduleItem::SetSensorSettings(int32_t index, const SensorEventSettings& settings) {
    // Any index other than 0 or 1 is ignored without notice.
    if (index == 0 || index == 1) sensors_[size_t(index)].AssignSensor(settings);
}

const SensorEventSettings& ScheduleItem::GetSensorSettings(int32_t index) const {
    // Any index other than 1 gives the first sensor's settings, so a caller gets a valid reference
    // for every value.
    return sensors_[index == 1 ? 1 : 0];
}

int32_t ScheduleItem::GetOutputState(int32_t index) const {
    // An index outside 0 to 2 answers 0, which the caller cannot tell from a stored state of 0.
    return index >= 0 && index < 3 ? outputs_[size_t(index)] : 0;
}

void ScheduleItem::SetOutputState(int32_t index, int32_t state) {
    if (index >= 0 && index < 3) outputs_[size_t(index)] = state;
}

bool ScheduleItem::SetTourEntry(int32_t index, const PresetTourEntry& entry) {
    if (index < 0 || index >= kPresetTourEntries) return false;
    tour_[size_t(index)] = entry;
    return true;
}

const PresetTourEntry* ScheduleItem::GetTourEntry(int32_t index) const {
    if (index < 0 || index >= kPresetTourEntries) return nullptr;
    // Points into the item itself, so it lives as long as the item does and shows later changes to
    // the entry.
    return &tour_[size_t(index)];
}

bool ScheduleItem::SameSpan(const ScheduleItem& other) const {
    // Compares the hhmm values as stored and leaves weekdays out.
    return GetStart() == other.GetStart() && GetEnd() == other.GetEnd();
}

// ---- ScheduleGroup

void ScheduleGroup::write(ObjOutputStream& out) {
    // The group has the plain abstract form, with resolution and MPEG-4 fields right after the
    // common block, followed by its members.
    AbstractScheduleItem::write(out);
    WritePobjectVector(out, members_);
}

Pobject* ScheduleGroup::read(ObjInputStream& in) {
    AbstractScheduleItem::read(in);
    ReadPobjectVector(in, members_);
    return this;
}

// The first member speaks for the group, so members should all be of one kind. An empty group is
// not special.
bool ScheduleGroup::IsSpecial() const { return !members_.empty() && members_.front()->IsSpecial(); }

bool ScheduleGroup::Overlaps(int32_t weekdays, int32_t startMinutes, int32_t endMinutes) const {
    for (const ScheduleItem* member : members_)
        if (member->Overlaps(weekdays, startMinutes, endMinutes)) return true;
    return false;
}

void ScheduleGroup::AddToSchedule() {
    // Each member goes to its own owner's schedule, so one call can fill the schedules of several
    // cameras.
    for (ScheduleItem* member : members_) member->AddToSchedule();
}

// Like the setters below, keeps the value in the group, where the group's own getters find it, and
// then gives it to each member. An empty group just stores it.
void ScheduleGroup::SetStart(int32_t hhmm) {
    AbstractScheduleItem::SetStart(hhmm);
    for (ScheduleItem* member : members_) member->SetStart(hhmm);
}

void ScheduleGroup::SetEnd(int32_t hhmm) {
    AbstractScheduleItem::SetEnd(hhmm);
    for (ScheduleItem* member : members_) member->SetEnd(hhmm);
}

// Passes on the raw mask; a member on a special day stores it but still answers 1 from
// GetWeekdays().
void ScheduleGroup::SetWeekdays(int32_t mask) {
    AbstractScheduleItem::SetWeekdays(mask);
    for (ScheduleItem* member : members_) member->SetWeekdays(mask);
}

void ScheduleGroup::SetBaseRecording(int32_t on) {
    AbstractScheduleItem::SetBaseRecording(on);
    for (ScheduleItem* member : members_) member->SetBaseRecording(on);
}

void ScheduleGroup::SetRecordSettings(const RecordSettings& settings) {
    AbstractScheduleItem::SetRecordSettings(settings);
    for (ScheduleItem* member : members_) member->SetRecordSettings(settings);
}

void ScheduleGroup::SetResolution(int32_t resolution) {
    AbstractScheduleItem::SetResolution(resolution);
    for (ScheduleItem* member : members_) member->SetResolution(resolution);
}
