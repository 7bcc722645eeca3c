// The recording and event settings records: stream forms, assignments and
// the hundredths of a camera position.
#include "nvr/viewer/model/settings/record_settings.h"

#include <cmath>
#include <cstdio>

#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "nvr/viewer/foundation/objectstore/object_stream.h"

// Holds the behaviour of the settings records: translating model values to and from XML numbers,
// streaming, copying and bounds-checked access. Each write has a read that takes the same fields
// in the same order, with no tags or counts between them, so the two must change together. Derived
// records stream and copy their CustomRecordSettings part first, then their own fields. Some
// fields are copied but not streamed, and read resets several of these while leaving others as
// they were.
int32_t BacklightLevelToXml(int32_t level) {
    // Inverse of the table in BacklightLevelFromXml, so change both together. Level 3 gives 4, and
    // 4 gives level 3 again.
    static constexpr int32_t kLight[] = {6, 5, 4, 0, 1, 2, 3};  // levels 1..7
    return level >= 1 && level <= 7 ? kLight[level - 1] : -1;
}

int32_t ExposureModeToXml(int32_t mode) {
    // Inverse of the table in ExposureModeFromXml: mode 1 gives 2, and 2 gives mode 1 again.
    static constexpr int32_t kExposure[] = {0, 2, 3, 1};  // modes 0..3
    return mode >= 0 && mode <= 3 ? kExposure[mode] : -1;
}

int32_t BacklightLevelFromXml(int32_t light) {
    static constexpr int32_t kLevel[] = {4, 5, 6, 7, 3, 2, 1};  // LIGHT 0..6
    // Unknown numbers become 0, the "not set" level, so the -1 written for an unset level also
    // comes back as 0.
    return light >= 0 && light <= 6 ? kLevel[light] : 0;
}

int32_t ExposureModeFromXml(int32_t xml, int32_t current) {
    static constexpr int32_t kMode[] = {0, 3, 1, 2};  // EXPOSUREMODE 0..3
    // An unknown number keeps the caller's current mode instead of forcing a default.
    return xml >= 0 && xml <= 3 ? kMode[xml] : current;
}

// ---- PrePostSettings

void PrePostSettings::write(ObjOutputStream& out) { out << pre_ << post_; }

Pobject* PrePostSettings::read(ObjInputStream& in) {
    in >> pre_ >> post_;
    return this;
}

void PrePostSettings::Assign(const PrePostSettings& other) {
    pre_ = other.pre_;
    post_ = other.post_;
}

// ---- PTZSettings

int32_t PTZSettings::ToHundredths(float value) {
    // Rounding matters because floats fall just short of the decimal: 3.36f times 100 is about
    // 335.99999, which a plain cast would cut to 335 instead of 336. Halves round away from zero.
    const double scaled = std::round(double(value) * 100.0);
    // The limits are tested before the cast, since converting NaN or an out-of-range double to
    // int32_t is undefined. The negated comparison is what catches NaN.
    if (!(scaled > -2147483648.0)) return INT32_MIN;  // also NaN
    if (scaled >= 2147483647.0) return INT32_MAX;
    return int32_t(scaled);
}

void PTZSettings::write(ObjOutputStream& out) { out << pan_ << tilt_ << zoom_ << backlight_ << further_; }

Pobject* PTZSettings::read(ObjInputStream& in) {
    in >> pan_ >> tilt_ >> zoom_ >> backlight_ >> further_;
    return this;
}

void PTZSettings::Assign(const PTZSettings& other) {
    pan_ = other.pan_;
    tilt_ = other.tilt_;
    zoom_ = other.zoom_;
    backlight_ = other.backlight_;
    further_ = other.further_;
}

std::string PTZSettings::FormatXml() const {
    // Large enough for any finite floats: each needs at most 43 characters (sign, 39 digits,
    // point, two decimals), so three with two slashes and the terminator take 132. The default
    // position gives "0.00/30.00/3.36".
    char text[160];
    std::snprintf(text, sizeof text, "%0.2f/%0.2f/%0.2f", double(pan_), double(tilt_), double(zoom_));
    return text;
}

// ---- PresetTourEntry

void PresetTourEntry::SetName(std::u16string_view text) {
    // Clearing the whole array ends the name with a zero and removes the tail of a longer old
    // name, which the defaulted operator== would otherwise compare.
    name.fill(0);
    const size_t n = std::min(text.size(), kNameUnits - 1);
    for (size_t i = 0; i < n; ++i) name[i] = text[i];
}

std::u16string PresetTourEntry::Name() const {
    std::u16string text;
    // Bounded by the array as well as by the zero, because the public array can be filled without
    // a terminator.
    for (char16_t unit : name) {
        if (unit == 0) break;
        text.push_back(unit);
    }
    return text;
}

// ---- CustomRecordSettings

void CustomRecordSettings::write(ObjOutputStream& out) {
    out << positionMode_ << preset_;
    // Written inline by the member's own write, directly after the two numbers.
    position_.write(out);
}

Pobject* CustomRecordSettings::read(ObjInputStream& in) {
    in >> positionMode_ >> preset_;
    position_.read(in);
    nightMode_ = -1;
    return this;
}

void CustomRecordSettings::Assign(const CustomRecordSettings& other) {
    positionMode_ = other.positionMode_;
    preset_ = other.preset_;
    nightMode_ = other.nightMode_;
    position_.Assign(other.position_);
}

bool CustomRecordSettings::SetTourEntry(int32_t index, const PresetTourEntry& entry) {
    if (index < 0 || index >= kPresetTourEntries) return false;
    // The tour count is separate and does not change here; callers set it with SetTourCount.
    tour_[size_t(index)] = entry;
    return true;
}

const PresetTourEntry* CustomRecordSettings::GetTourEntry(int32_t index) const {
    if (index < 0 || index >= kPresetTourEntries) return nullptr;
    // Points into this record, so it shows later changes and must not outlive the record.
    return &tour_[size_t(index)];
}

// ---- RecordSettings

void RecordSettings::write(ObjOutputStream& out) {
    CustomRecordSettings::write(out);
    out << rate_;
}

Pobject* RecordSettings::read(ObjInputStream& in) {
    CustomRecordSettings::read(in);
    in >> rate_;
    return this;
}

void RecordSettings::AssignRecord(const RecordSettings& other) {
    // A plain Assign call copies this part alone and leaves the rate unchanged.
    CustomRecordSettings::Assign(other);
    rate_ = other.rate_;
}

// ---- MotionDetectionSettings

MotionDetectionSettings::MotionDetectionSettings() {
    // Without client settings the member defaults stay: block 220, area 0.1 and time 0.2.
    if (const nvr_ClientSettings* settings = GetClientSettings()) {
        block_ = settings->Sensitivity.load();
        area_ = settings->AreaRatio.load();
        time_ = settings->Duration.load();
    }
}

void MotionDetectionSettings::write(ObjOutputStream& out) {
    // The region is streamed y before x, unlike the order in the struct: the default region goes
    // out as 0, 0, 59, 79.
    out << region_.y1 << region_.x1 << region_.y2 << region_.x2 << engine_;
    out << rate_ << block_ << area_ << time_ << detail_;
    // All four areas are written whatever the area count says, so read needs no count. The count
    // itself is not streamed and survives a read unchanged.
    for (MotionArea& area : areas_) {
        out << area.enabled << area.priority << area.rate;
        area.prePost.write(out);
    }
    out << part_;
}

Pobject* MotionDetectionSettings::read(ObjInputStream& in) {
    in >> region_.y1 >> region_.x1 >> region_.y2 >> region_.x2 >> engine_;
    in >> rate_ >> block_ >> area_ >> time_ >> detail_;
    for (MotionArea& area : areas_) {
        in >> area.enabled >> area.priority >> area.rate;
        area.prePost.read(in);
        area.outputs.fill(0);
    }
    in >> part_;
    return this;
}

void MotionDetectionSettings::Assign(const MotionDetectionSettings& other) {
    if (&other == this) return;
    region_ = other.region_;
    engine_ = other.engine_;
    rate_ = other.rate_;
    block_ = other.block_;
    area_ = other.area_;
    time_ = other.time_;
    detail_ = other.detail_;
    for (int32_t i = 0; i < kAreas; ++i) SetDetectionArea(i, other.areas_[size_t(i)]);
    areaCount_ = other.areaCount_;
    part_ = other.part_;
}

MotionArea MotionDetectionSettings::GetDetectionArea(int32_t index) const {
    // The default area has enabled set to 1, so a caller cannot take it as a sign of a bad index.
    if (index < 0 || index >= kAreas) return MotionArea{};
    return areas_[size_t(index)];
}

void MotionDetectionSettings::SetDetectionArea(int32_t index, const MotionArea& area) {
    if (index < 0 || index >= kAreas) return;
    MotionArea& mine = areas_[size_t(index)];
    mine.enabled = area.enabled;
    mine.priority = area.priority;
    mine.rate = area.rate;
    mine.prePost.Assign(area.prePost);
    mine.outputs = area.outputs;
}

// ---- camera control

CameraControlValues::CameraControlValues() {
    // The array has no initializer of its own, so it is zeroed before the four exceptions are set.
    values.fill(0);
    values[kIris] = 8;
    values[kShutterSpeed] = 125;
    values[kGain] = 128;
    values[kPanTiltSpeed] = 1;
}

// ---- SensorEventSettings

void SensorEventSettings::write(ObjOutputStream& out) {
    CustomRecordSettings::write(out);
    out << enabled_ << priority_ << rate_;
    prePost_.write(out);
    // The enum order is the stream order: inserting or moving a control up to kShadeValue changes
    // the format.
    for (int32_t i = 0; i < kSensorControlCount; ++i) out << controls_.values[size_t(i)];
}

Pobject* SensorEventSettings::read(ObjInputStream& in) {
    CustomRecordSettings::read(in);
    in >> enabled_ >> priority_ >> rate_;
    prePost_.read(in);
    // Fills the first 18 values; the last four keep what they held.
    for (int32_t i = 0; i < kSensorControlCount; ++i) in >> controls_.values[size_t(i)];
    outputs_.fill(0);
    return this;
}

void SensorEventSettings::AssignSensor(const SensorEventSettings& other) {
    if (&other == this) return;
    CustomRecordSettings::Assign(other);
    enabled_ = other.enabled_;
    priority_ = other.priority_;
    rate_ = other.rate_;
    prePost_.Assign(other.prePost_);
    outputs_ = other.outputs_;
    // Copies all 22 values, including the four that the stream and the accessors leave out.
    controls_ = other.controls_;
}

int32_t SensorEventSettings::GetOutputState(int32_t index) const {
    return index >= 0 && index < 3 ? outputs_[size_t(index)] : 0;
}

void SensorEventSettings::SetOutputState(int32_t index, int32_t state) {
    if (index >= 0 && index < 3) outputs_[size_t(index)] = state;
}

int32_t SensorEventSettings::GetControl(CameraControl which) const {
    // The bound is the sensor count, not the array size, so kAudio (18) reads 0 even though the
    // array has a slot for it.
    return which >= 0 && which < kSensorControlCount ? controls_.Get(which) : 0;
}

void SensorEventSettings::SetControl(CameraControl which, int32_t value) {
    if (which >= 0 && which < kSensorControlCount) controls_.Set(which, value);
}

// ---- EventNotifySetting

void EventNotifySetting::write(ObjOutputStream& out) {
    for (int32_t value : values_) out << value;
}

Pobject* EventNotifySetting::read(ObjInputStream& in) {
    // Takes exactly five values with no count in front, so changing kValues changes the stream
    // format.
    for (int32_t& value : values_) in >> value;
    return this;
}

void EventNotifySetting::Set(int32_t index, int32_t value) {
    if (index >= 0 && index < kValues) values_[size_t(index)] = value;
}

int32_t EventNotifySetting::Get(int32_t index) const {
    return index >= 0 && index < kValues ? values_[size_t(index)] : 0;
}
