// The setting commands' data sets and their conversions.
#include "tools/motionsetup/core/setting/ms_kxs_data_sets.h"

#include <algorithm>

#include "platform/text/ascii.h"
#include "platform/text/utf.h"

namespace {

using platform::text::utf16_to_utf8;
using platform::text::utf8_to_utf16;

// Pan, tilt and zoom are held as hundredths: a reply of "12.5" is kept as 1250.
constexpr int kPresetDecimals = 2;

// For the lists of the motion detection parameters, which are built with one element, so the
// result can be used without a null check there.
template <class List>
const auto* element0(List* list) {
    return list->at(0);
}

}  // namespace

// ---- the set ----

std::string CQVKXSDataSet::NameList() const {
    std::string names, name;
    for (const auto& m : members_) {
        m->GetName(&name);
        // A list of no elements has an empty name, so a camera with no presets is not asked for
        // preset codes.
        if (name.empty()) continue;
        if (!names.empty()) names += ",";
        names += name;
    }
    return names;
}

int CQVKXSDataSet::Parse(std::string_view line) {
    // Members are asked in the order of their Add calls and match by the front of the line, so
    // adding a code that begins another code makes the order matter.
    for (const auto& m : members_)
        if (m->Parse(line)) return 1;
    return 0;
}

void CQVKXSDataSet::Clear() {
    // The members themselves stay, so the pointers the derived sets keep from Add remain valid.
    for (const auto& m : members_) m->Clear();
}

std::string CQVKXSDataSet::WriteText() const {
    std::string text, item;
    for (const auto& m : members_) {
        m->Format(&item);
        if (item.empty()) continue;
        if (!text.empty()) text += "&";
        text += item;
    }
    return text;
}

// ---- camera facts and checks ----

CQVKXSDataGetServerInfo::CQVKXSDataGetServerInfo() {
    Add<CQVKXSDataStr>("ra00");
    Add<CQVKXSDataStr>("ra01");
    Add<CQVKXSDataInt>("ra03");
    // The set owns the object; the pointer is kept so PresetCount can read it after Parse has
    // filled it.
    ra04_ = Add<CQVKXSDataInt>("ra04");
}

int32_t CQVKXSDataGetServerInfo::PresetCount() const {
    return ra04_->present() ? std::clamp(ra04_->value(), 0, kMsMaxPresets) : 0;
}

CQVKXSDataCheck::CQVKXSDataCheck() {
    pan_ = Add<CQVKXSDataStr>("db11");
    tilt_ = Add<CQVKXSDataStr>("db12");
    zoom_ = Add<CQVKXSDataStr>("db13");
    // No pointers are kept because the checks below do not need these values. The codes still
    // appear in the name list and their lines are still taken.
    for (const char* code : {"oi10", "oi11", "oi12"}) Add<CQVKXSDataStr>(code);
}

bool CQVKXSDataCheck::PanTiltControllable() const {
    // One movable axis is enough: a constant pan with a tilt of "int(0,90)" still counts as
    // controllable, and so does a missing type.
    return !(pan_->present() && tilt_->present() && MS_IsConstantType(pan_->value()) &&
             MS_IsConstantType(tilt_->value()));
}

bool CQVKXSDataCheck::ZoomControllable() const { return !(zoom_->present() && MS_IsConstantType(zoom_->value())); }

CQVKXSDataCheck2::Types::Types() {
    hb10 = Add<CQVKXSDataStr>("hb10");
    hb00 = Add<CQVKXSDataStr>("hb00");
    oj11 = Add<CQVKXSDataStr>("oj11");
    oe00 = Add<CQVKXSDataStr>("oe00");
}

// The codes hb10 and hb00 occur in both sets. They are kept apart because a type line and a value
// line look alike once their prefix is gone, and one set would hand both to the same member.
CQVKXSDataCheck2::Values::Values() {
    hb10 = Add<CQVKXSDataInt>("hb10");
    hb00 = Add<CQVKXSDataInt>("hb00");
}

CQVKXSDataCheck2::CQVKXSDataCheck2() = default;

// Here a missing type means no, the opposite of the pan, tilt and zoom checks.
bool CQVKXSDataCheck2::Oe00Settable() const { return types_.oe00->present() && !MS_IsConstantType(types_.oe00->value()); }

namespace {
// All three must have come, though the text of oj11 is not looked at. Then the setting must be
// changeable or already fixed at 1: "int(0,1)" with value 0 passes, "int(0,0)" with value 0 does
// not.
bool audio_usable(const CQVKXSDataStr& type, const CQVKXSDataStr& oj11, const CQVKXSDataInt& value) {
    return type.present() && oj11.present() && value.present() && (!MS_IsConstantType(type.value()) || value.value() == 1);
}
}  // namespace

bool CQVKXSDataCheck2::AudioOutputUsable() const { return audio_usable(*types_.hb10, *types_.oj11, *values_.hb10); }
bool CQVKXSDataCheck2::AudioInputUsable() const { return audio_usable(*types_.hb00, *types_.oj11, *values_.hb00); }

// ---- presets ----

CQVKXSDataPresetLists::CQVKXSDataPresetLists(uint16_t count, bool second_language) : count_(count) {
    names_ = Add<CQVKXSDataStrs>("ea01", count);
    // Without the second language the pointer stays null, which Preset tests before it reads a
    // name.
    if (second_language) second_names_ = Add<CQVKXSDataStrs>("ea02", count);
    reserved_ = Add<CQVKXSDataInts>("ea00", count);
    camera_ = Add<CQVKXSDataInts>("ea03", count);
    pan_ = Add<CQVKXSDataFloats>("ea04", count, kPresetDecimals);
    tilt_ = Add<CQVKXSDataFloats>("ea05", count, kPresetDecimals);
    zoom_ = Add<CQVKXSDataFloats>("ea06", count, kPresetDecimals);
    backlight_ = Add<CQVKXSDataInts>("ea07", count);
    focus_mode_ = Add<CQVKXSDataInts>("ea09", count);
    focus_value_ = Add<CQVKXSDataInts>("ea10", count);
}

CPresetData CQVKXSDataPresetLists::Preset(int index) const {
    CPresetData p;
    p.number = index + 1;
    // Names are read without a presence test, since a name that did not come is simply the empty
    // string.
    if (const auto* e = names_->at(index)) p.name = e->value();
    if (second_names_)
        if (const auto* e = second_names_->at(index)) p.second_name = e->value();
    // Gives null both for an index outside the list and for a value not received, so the Set calls
    // below are skipped and those fields stay absent.
    auto present = [index](auto* list) { auto* e = list->at(index); return e && e->present() ? e : nullptr; };
    if (auto* e = present(reserved_)) p.reserved = e->value();
    // The camera number is one more than ea03: held so the addition stays in range.
    if (auto* e = present(camera_)) p.camera.Set(std::min(e->value(), INT32_MAX - 1) + 1);
    if (auto* e = present(pan_)) p.pan.Set(e->value());
    if (auto* e = present(tilt_)) p.tilt.Set(e->value());
    if (auto* e = present(zoom_)) p.zoom.Set(e->value());
    if (auto* e = present(backlight_)) p.value5.Set(e->value() > 0 ? 1 : 0);
    if (auto* e = present(focus_mode_)) p.value6.Set(e->value());
    if (auto* e = present(focus_value_)) p.value7.Set(e->value());
    return p;
}

// ---- parameters ----

CAreaData MS_AreaFromText(std::string_view text) {
    CAreaData area;
    CStringTokenizer tokens(text, ":");
    std::vector<std::string> t;
    std::string token;
    while (t.size() <= 8 && tokens.NextToken(&token)) t.push_back(token);
    // The loop collects up to nine tokens, one more than wanted, so a text that is too long is
    // told apart from one of exactly eight.
    if (t.size() != 8) return area;
    auto field = [&](size_t i, int32_t fallback) {
        return t[i].empty() ? fallback : platform::text::ascii_atoi32(std::string_view(t[i]));
    };
    // A number other than 1 switches the area off, so "2" gives 0.
    area.enabled = t[0].empty() ? area.enabled : field(0, 0) == 1 ? 1 : 0;
    const int32_t l = field(1, area.left), tp = field(2, area.top), r = field(3, area.right),
                  b = field(4, area.bottom);
    // The four edges are taken together or not at all. An empty edge joins the test with its
    // default: left 90 with an empty right is compared with 80, fails, and leaves the whole
    // default rectangle.
    if (l < r && tp < b) area.left = l, area.top = tp, area.right = r, area.bottom = b;
    area.level = std::clamp(field(5, area.level), CAreaData::kMinLevel, CAreaData::kMaxLevel);
    area.size = field(6, area.size);
    area.duration = std::clamp(field(7, area.duration), 0, CAreaData::kMaxDuration);
    return area;
}

std::string MS_AreaToText(const CAreaData& a) {
    std::string s;
    // The order must match the token positions in MS_AreaFromText. Apart from the on/off flag the
    // numbers go out as stored; a default area gives "0:0:0:80:60:20:120:0".
    for (int32_t v : {a.enabled ? 1 : 0, a.left, a.top, a.right, a.bottom, a.level, a.size, a.duration}) {
        if (!s.empty()) s += ":";
        s += std::to_string(v);
    }
    return s;
}

CQVKXSDataCdParamsV2::CQVKXSDataCdParamsV2(bool second_language) : second_language_(second_language) {
    oa00_ = Add<CQVKXSDataInt>("oa00");
    oc08_ = Add<CQVKXSDataInts>("oc08", 1);
    oc00_ = Add<CQVKXSDataInts>("oc00", 1);
    // For j from 0 to 3 this builds oi10, oi20, oi30 and oi40; the loops below put 1 and 2 in the
    // last place.
    for (int j = 0; j < 4; ++j) area_[j] = Add<CQVKXSDataStrs>("oi" + std::to_string(j + 1) + "0", 1);
    for (int j = 0; j < 4; ++j) name_[j] = Add<CQVKXSDataStrs>("oi" + std::to_string(j + 1) + "1", 1);
    if (second_language)
        for (int j = 0; j < 4; ++j) second_name_[j] = Add<CQVKXSDataStrs>("oi" + std::to_string(j + 1) + "2", 1);
}

CKxsData CQVKXSDataCdParamsV2::ToKxsData() const {
    CKxsData data;
    data.md_enabled = oa00_->present() ? oa00_->value() : 0;
    CParameterData& set = *data.Mutable(0);
    const auto* rate = element0(oc08_);
    // A rate of 0 and a missing rate both mean off, and the record then shows 300. A rate that was
    // switched off is therefore not remembered across a save and a read.
    if (rate->present() && rate->value() != 0) {
        set.frame_rate_on = 1;
        set.frame_rate = rate->value();
    } else {
        set.frame_rate_on = 0;
        set.frame_rate = 300;
    }
    // A preset number outside the tool's twenty is not taken.
    const auto* preset = element0(oc00_);
    set.preset = preset->present() && preset->value() >= 0 && preset->value() <= kMsMaxPresets ? preset->value() : 0;
    for (int j = 0; j < 4; ++j) {
        CAreaData& area = set.areas[j];
        const auto* text = element0(area_[j]);
        // The whole area is replaced here, so the names have to be set afterwards or they would be
        // wiped.
        area = text->present() ? MS_AreaFromText(text->value()) : CAreaData();
        area.name = utf8_to_utf16(element0(name_[j])->value());
        if (second_language_) area.second_name = utf8_to_utf16(element0(second_name_[j])->value());
    }
    return data;
}

// Each member gets a Set call, even for an empty name, so WriteText sends the full group and an
// emptied name is cleared in the camera as well.
void CQVKXSDataCdParamsV2::FromKxsData(const CKxsData& data) {
    const CParameterData& set = data.Set(0);
    oa00_->Set(data.md_enabled ? 1 : 0);
    // Off has no item of its own; it is sent as rate 0, which ToKxsData reads back as off.
    oc08_->at(0)->Set(set.frame_rate_on ? set.frame_rate : 0);
    oc00_->at(0)->Set(set.preset);
    for (int j = 0; j < 4; ++j) {
        area_[j]->at(0)->Set(MS_AreaToText(set.areas[j]));
        name_[j]->at(0)->Set(utf16_to_utf8(set.areas[j].name));
        if (second_language_) second_name_[j]->at(0)->Set(utf16_to_utf8(set.areas[j].second_name));
    }
}

CQVKXSDataAudioFileLists::CQVKXSDataAudioFileLists() { Add<CQVKXSDataStrs>("hp10", 8); }
