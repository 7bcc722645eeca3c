// The tool data object.
#include "tools/motionsetup/core/data/ms_setup_data.h"

#include <algorithm>
#include <cstdlib>

// Holds the tool's parameters, presets, camera state and one judge per area, and keeps each
// judge's threshold and hold time in line with the parameters. An area's size exists twice: as
// blocks of the area in the parameter set and as a whole-frame size in whole_frame_, whose entry i
// + 1 belongs to area index i. Setters that change one derive the other and then recompute the
// judge, in that order. Area arguments run from 1 to 4, with -1 for the selected area. The setters
// leave the modified, editing and size-changed flags to their callers.
bool CParameterData::operator==(const CParameterData& o) const {
    if (frame_rate_on != o.frame_rate_on || preset != o.preset) return false;
    // The rate counts only while its setting is on, so two sets with the setting off are equal
    // whatever rates they hold. The selected area is not compared at all.
    if (frame_rate_on == 1 && frame_rate != o.frame_rate) return false;
    return std::equal(std::begin(areas), std::end(areas), std::begin(o.areas));
}

const CParameterData& CKxsData::Unused() {
    static const CParameterData unused = [] {
        CParameterData p;
        p.frame_rate_on = 0;
        return p;
    }();
    return unused;
}

// Only index 0 has stored parameters; any other index reads a shared constant set with the frame
// rate setting off, so callers need no null check.
const CParameterData& CKxsData::Set(int32_t index) const {
    return index == 0 ? first_ : Unused();
}

bool CKxsData::PutSet(int32_t index, const CParameterData& set) {
    CParameterData* p = Mutable(index);
    if (p) *p = set;
    return p != nullptr;
}

CMotionSetupData::CMotionSetupData(platform::clock::Clock& clock)
    : judges_{CMDJudge(clock), CMDJudge(clock), CMDJudge(clock), CMDJudge(clock)} {
    ResetAll();
}

// The picture format, the mode, the display size and the connection state survive this reset. The
// whole-frame sizes restart at the default of the current family, 120 or 173.
void CMotionSetupData::ResetAll() {
    store_ = CKxsData{};
    set_index_ = status_display_ = reserved_ = 0;
    SetModifiedFlag(false);
    SetEditingFlag(false);
    SetSizeChangedFlag(false);
    std::fill(std::begin(whole_frame_), std::end(whole_frame_), Family().DefaultWholeFrameSize());
    for (CMDJudge& j : judges_) j.Reset();
    for (CPresetData& p : presets_) p.Reset();
    preset_count_ = 0;
    pan_tilt_operable_ = zoom_operable_ = 1;
    audio_output_ = audio_input_ = oe00_ = 0;
    ResetPartial();
}

void CMotionSetupData::ResetPartial() {
    control_right_ = 0;
    camera_info_known_ = 0;
    // A zero size means no picture yet. It also makes the next SetPictureFrameSize count as a
    // change, which recomputes the judges even if the size is the same as before.
    picture_size_ = 0;
    auto_sensitivity_ = 0;
    hold_flags_ = 0;
    tilt_divisor_ = 4;
    tilt_factor_ = 3;
    operation_.Clear();
}

// Takes over the detection switch and set 0 of the loaded data. The whole-frame sizes are derived
// from the loaded area sizes before the judges are recomputed, because the thresholds are built
// from them.
void CMotionSetupData::LoadParameters(const CKxsData& loaded) {
    CParameterData first = loaded.Set(0);
    // With the setting off, the loaded rate is replaced by the format's full rate in tenths: 25 or
    // 30 frames a second.
    if (first.frame_rate_on == 0) first.frame_rate = IsLargePicture() ? 250 : 300;
    // The loaded selection is replaced by the first enabled area: with only areas 2 and 4 enabled
    // it becomes 2, and with none it stays 0.
    first.selected = 0;
    for (int32_t k = 0; k < 4; ++k) {
        if (first.areas[k].enabled) {
            first.selected = k + 1;
            break;
        }
    }
    store_.md_enabled = loaded.md_enabled;
    (void)store_.PutSet(0, first);
    for (int32_t k = 0; k < 4; ++k)
        whole_frame_[k + 1] = MS_WholeFrameFromSize(first.areas[k], first.areas[k].size, Family());
    RecomputeJudges();
}

// Gives the array index, or -1 for no area. With area 3 selected, -1 gives 2; with nothing
// selected, -1 resolves to 0, which is out of range, and so gives -1.
int32_t CMotionSetupData::Index(int32_t area) const {
    if (area == -1) area = Current().selected;
    return area >= 1 && area <= 4 ? area - 1 : -1;
}

const CAreaData* CMotionSetupData::AreaOf(int32_t area) const {
    const int32_t i = Index(area);
    return i < 0 ? nullptr : &Current().areas[i];
}

CAreaData* CMotionSetupData::MutableAreaOf(int32_t area) {
    const int32_t i = Index(area);
    CParameterData* p = MutableCurrent();
    return i < 0 || !p ? nullptr : &p->areas[i];
}

void CMotionSetupData::RecomputeJudge(int32_t i) {
    const CAreaData& a = Current().areas[i];
    MS_BlockRect scaled;
    int32_t w = 0, h = 0;
    // Without a received picture or a valid rectangle the rectangle is empty, which leaves the
    // judge at the lowest threshold, 1.
    if (!GetPictureFrameSize(&w, &h) || !MS_ScaledAreaRect(a, w, h, Family(), &scaled)) scaled = MS_BlockRect{};
    judges_[i].SetThreshold(MS_JudgeThreshold(scaled, whole_frame_[i + 1], Family()));
    judges_[i].SetHoldTime(a.duration);
}

void CMotionSetupData::RecomputeJudges() {
    for (int32_t i = 0; i < 4; ++i) RecomputeJudge(i);
}

void CMotionSetupData::SelectMode(int32_t mode) {
    mode_ = mode;
    picture_size_ = 0;
    auto_sensitivity_ = 0;
    hold_flags_ = 0;
    ResetAreaJudges();
}

void CMotionSetupData::ResetAreaJudges() {
    for (CMDJudge& j : judges_) j.Clear();
}

bool CMotionSetupData::GetPreset(int32_t number, CPresetData* out) const {
    for (int32_t i = 0; i < preset_count_; ++i) {
        if (presets_[i].number == number) {
            *out = presets_[i];
            return true;
        }
    }
    return false;
}

// Keeps numbers unique: a known number is overwritten in place, a new one is appended. Entries
// therefore stand in the order they were first stored, not by number.
bool CMotionSetupData::StorePreset(const CPresetData& preset) {
    if (preset.number < 1 || preset.number > kMsMaxPresets) return false;
    for (int32_t i = 0; i < preset_count_; ++i) {
        if (presets_[i].number == preset.number) {
            presets_[i] = preset;
            return true;
        }
    }
    if (preset_count_ >= kMsMaxPresets) return false;
    presets_[preset_count_++] = preset;
    return true;
}

bool CMotionSetupData::GetArea(int32_t area, CAreaData* out) const {
    const CAreaData* a = AreaOf(area);
    *out = a ? *a : CAreaData{};
    return a != nullptr;
}

bool CMotionSetupData::IsAreaEnabled(int32_t area) const {
    const CAreaData* a = AreaOf(area);
    return a && a->enabled;
}

bool CMotionSetupData::GetAreaRefRect(int32_t area, MS_BlockRect* out) const {
    const CAreaData* a = AreaOf(area);
    if (!a || !a->IsRectValid()) return false;
    *out = MS_BlockRect{a->left, a->top, a->right, a->bottom};
    return true;
}

// The rectangle in blocks of the received pictures, so it fails until a picture size is known;
// GetAreaRefRect gives the unscaled one.
bool CMotionSetupData::GetAreaRect(int32_t area, MS_BlockRect* out) const {
    const CAreaData* a = AreaOf(area);
    int32_t w = 0, h = 0;
    return a && GetPictureFrameSize(&w, &h) && MS_ScaledAreaRect(*a, w, h, Family(), out);
}

int32_t CMotionSetupData::GetSensitivityLevel(int32_t area) const {
    const CAreaData* a = AreaOf(area);
    return a ? a->level : CAreaData{}.level;
}

// Returns the whole-frame size, not the size field stored in the area.
int32_t CMotionSetupData::GetAreaSize(int32_t area) const {
    const int32_t i = Index(area);
    return i < 0 ? Family().DefaultWholeFrameSize() : whole_frame_[i + 1];
}

int32_t CMotionSetupData::GetDuration(int32_t area) const {
    const CAreaData* a = AreaOf(area);
    return a ? a->duration : 0;
}

std::u16string CMotionSetupData::GetAreaName(int32_t area) const {
    const CAreaData* a = AreaOf(area);
    return a ? a->name : std::u16string();
}

std::u16string CMotionSetupData::GetAreaLocalName(int32_t area) const {
    const CAreaData* a = AreaOf(area);
    return a ? a->second_name : std::u16string();
}

int64_t CMotionSetupData::GetAreaBlockCount(int32_t area) const {
    const CAreaData* a = AreaOf(area);
    if (!a) return 0;
    return std::llabs((int64_t(a->right) - a->left) * (int64_t(a->bottom) - a->top));
}

int32_t CMotionSetupData::GetAreaPeakLevel(int32_t area) const {
    const int32_t i = Index(area);
    return i < 0 ? -1 : judges_[i].GetDetectedLevel();
}

int32_t CMotionSetupData::GetAreaLevel(int32_t area) const {
    const int32_t i = Index(area);
    return i < 0 ? 0 : judges_[i].GetLevel();
}

bool CMotionSetupData::IsModified() const {
    // Takes all three locks together without risk of deadlock, so the answer reflects one moment.
    std::scoped_lock lock(modified_lock_, size_changed_lock_, editing_lock_);
    return modified_ || size_changed_ || editing_;
}

void CMotionSetupData::SetModifiedFlag(bool on) {
    std::lock_guard lock(modified_lock_);
    modified_ = on;
}

void CMotionSetupData::SetEditingFlag(bool on) {
    std::lock_guard lock(editing_lock_);
    editing_ = on;
}

void CMotionSetupData::SetSizeChangedFlag(bool on) {
    std::lock_guard lock(size_changed_lock_);
    size_changed_ = on;
}

bool CMotionSetupData::GetPictureSize(int32_t* width, int32_t* height) const {
    *width = display_width_;
    *height = display_height_;
    return display_width_ != 0 && display_height_ != 0;
}

bool CMotionSetupData::SetPictureSize(int32_t width, int32_t height) {
    if (width == display_width_ && height == display_height_) return false;
    display_width_ = width;
    display_height_ = height;
    return true;
}

bool CMotionSetupData::GetPictureFrameSize(int32_t* width, int32_t* height) const {
    const uint64_t v = picture_size_.load();
    *width = int32_t(uint32_t(v >> 32));
    *height = int32_t(uint32_t(v));
    return *width != 0 && *height != 0;
}

bool CMotionSetupData::SetPictureFrameSize(int32_t width, int32_t height) {
    // Both sides travel in one atomic value, width in the upper half, so a reader never pairs a
    // new width with an old height. The unsigned cast keeps a negative height from spilling into
    // the width.
    const uint64_t v = uint64_t(uint32_t(width)) << 32 | uint32_t(height);
    if (picture_size_.exchange(v) == v) return false;
    RecomputeJudges();
    return true;
}

bool CMotionSetupData::SetLargePicture(bool large) {
    if (format_.exchange(large ? 1 : 0) == (large ? 1 : 0)) return false;
    RecomputeJudges();
    return true;
}

int32_t CMotionSetupData::GetConnectionState() const {
    std::lock_guard lock(connection_lock_);
    return connection_state_;
}

bool CMotionSetupData::IsConnected() const {
    const int32_t s = GetConnectionState();
    return s >= 2 && s <= 5;
}

bool CMotionSetupData::IsSettingsLoaded() const {
    const int32_t s = GetConnectionState();
    return s == 4 || s == 5;
}

void CMotionSetupData::SetConnectionState(int32_t state) {
    std::lock_guard lock(connection_lock_);
    connection_state_ = state;
}

// Test and change happen under one lock, so when two threads try to leave the same state for
// another, only one gets true.
bool CMotionSetupData::ChangeConnectionState(int32_t from, int32_t to) {
    std::lock_guard lock(connection_lock_);
    if (connection_state_ != from) return false;
    connection_state_ = to;
    return true;
}

// Two independent bits: types 1 and 2 set and clear the first, types 3 to 5 work on the second.
// Type 1 and then type 3 with the flag on give 3; type 2 then leaves 2. An unknown type returns
// before the judges are cleared.
void CMotionSetupData::ChangeImageHoldFlags(int32_t type, bool flag) {
    switch (type) {
        case 1: hold_flags_ |= 1; break;
        case 2: hold_flags_ &= ~1; break;
        case 3:
        case 4:
            if (flag)
                hold_flags_ |= 2;
            else
                hold_flags_ &= ~2;
            break;
        case 5: hold_flags_ &= ~2; break;
        default: return;
    }
    ResetAreaJudges();
}

bool CMotionSetupData::GetCameraOperation(CQVDataCamOpe* out) const {
    if (!operation_.camera) return false;
    *out = operation_;
    return true;
}

void CMotionSetupData::SetMaxRecordTime(int32_t seconds) {
    max_record_s_ = std::clamp(seconds, 60, 300);
}

void CMotionSetupData::SetSelfTimer(int32_t seconds) {
    self_timer_s_ = std::clamp(seconds, 0, 30);
}

bool CMotionSetupData::SetSensitivityLevel(int32_t area, int32_t level) {
    CAreaData* a = MutableAreaOf(area);
    if (!a) return false;
    a->level = std::clamp(level, CAreaData::kMinLevel, CAreaData::kMaxLevel);
    // The threshold does not depend on the level, so the judge is cleared but not recomputed.
    // Index cannot fail here, since the area was found above.
    judges_[Index(area)].Clear();
    return true;
}

bool CMotionSetupData::SetAreaName(int32_t area, const std::u16string& name) {
    CAreaData* a = MutableAreaOf(area);
    if (a) a->name = name;
    return a != nullptr;
}

bool CMotionSetupData::SetAreaLocalName(int32_t area, const std::u16string& name) {
    CAreaData* a = MutableAreaOf(area);
    if (a) a->second_name = name;
    return a != nullptr;
}

void CMotionSetupData::SetParameterSetMode(int32_t index) {
    if (index != 0) return;
    set_index_ = 0;
    RecomputeJudges();
}

void CMotionSetupData::EnableFrameRateSetting(bool on) {
    if (CParameterData* p = MutableCurrent()) p->frame_rate_on = on;
}

void CMotionSetupData::SetFrameRate(int32_t tenths) {
    if (CParameterData* p = MutableCurrent()) p->frame_rate = tenths;
}

bool CMotionSetupData::SetMdPreset(int32_t preset) {
    // 0 is accepted here, while StorePreset takes numbers from 1. Whether the preset is stored is
    // not checked.
    if (preset < 0 || preset > kMsMaxPresets) return false;
    CParameterData* p = MutableCurrent();
    if (p) p->preset = preset;
    return p != nullptr;
}

bool CMotionSetupData::SetArea(int32_t area, const CAreaData& data) {
    CAreaData* a = MutableAreaOf(area);
    if (!a) return false;
    *a = data;
    const int32_t i = Index(area);
    // Here the area's own size leads and the whole-frame size follows, the reverse of SetAreaSize
    // and SetAreaRect.
    whole_frame_[i + 1] = MS_WholeFrameFromSize(*a, a->size, Family());
    RecomputeJudge(i);
    return true;
}

bool CMotionSetupData::SelectArea(int32_t area) {
    // 0 selects no area, after which calls with -1 find none.
    if (area < 0 || area > 4) return false;
    CParameterData* p = MutableCurrent();
    if (p) p->selected = area;
    return p != nullptr;
}

bool CMotionSetupData::EnableArea(int32_t area, bool on) {
    CAreaData* a = MutableAreaOf(area);
    if (a) a->enabled = on;
    return a != nullptr;
}

bool CMotionSetupData::SetAreaSize(int32_t area, int32_t whole_frame_size) {
    CAreaData* a = MutableAreaOf(area);
    if (!a) return false;
    const int32_t i = Index(area);
    // The held whole-frame size is kept as the reference, because the area's size is rounded: for
    // a single block, 120 of 4800 becomes 0 and could not be turned back.
    whole_frame_[i + 1] = std::clamp(whole_frame_size, 0, Family().TotalBlocks());
    a->size = MS_SizeFromWholeFrame(*a, whole_frame_[i + 1], Family());
    RecomputeJudge(i);
    return true;
}

bool CMotionSetupData::SetDuration(int32_t area, int32_t tenths) {
    const int32_t value = std::clamp(tenths, 0, CAreaData::kMaxDuration);
    if (area == 0) {
        // All four; the judges keep their hold times until they are next recomputed.
        for (int32_t k = 1; k <= 4; ++k)
            if (CAreaData* a = MutableAreaOf(k)) a->duration = value;
        // Area 0 means all four here, unlike in the other setters, where it finds no area.
        return set_index_ == 0;
    }
    CAreaData* a = MutableAreaOf(area);
    if (!a) return false;
    a->duration = value;
    // The stored (held) duration: a judge never holds longer than the area says.
    judges_[Index(area)].SetHoldTime(value);
    return true;
}

bool CMotionSetupData::SetAreaRect(int32_t area, const MS_BlockRect& r) {
    CAreaData* a = MutableAreaOf(area);
    if (!a || r.left >= r.right || r.top >= r.bottom) return false;
    a->left = r.left;
    a->top = r.top;
    a->right = r.right;
    a->bottom = r.bottom;
    const int32_t i = Index(area);
    // The whole-frame size stays and the area's size follows the new rectangle: at 120 of 4800,
    // shrinking from 40 x 30 to 40 x 15 blocks takes the size from 30 to 15.
    a->size = MS_SizeFromWholeFrame(*a, whole_frame_[i + 1], Family());
    RecomputeJudge(i);
    return true;
}

// Feeds a measured level to the area's judge; the stored sensitivity level is a different value,
// set by SetSensitivityLevel.
bool CMotionSetupData::SetAreaLevel(int32_t area, int32_t level) {
    const int32_t i = Index(area);
    if (i < 0) return false;
    judges_[i].Update(level);
    return true;
}
