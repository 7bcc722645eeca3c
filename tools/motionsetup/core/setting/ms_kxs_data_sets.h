// The data sets of MotionSetup's setting commands: the codes each command reads or writes, in a
// fixed order, and their conversions into and from the tool's records (capability flags,
// `CPresetData`, `CKxsData`). A set's name list is its members' names joined with ",", a reply
// line goes to the first member that takes it, its write text is the members' items joined
// with "&". "Second language" sets read and write the Japanese names too (when a language file
// is in use).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tools/lib/common/preset_data.h"
#include "tools/motionsetup/core/data/ms_setup_data.h"
#include "tools/motionsetup/core/setting/ms_kxs_data.h"

class CQVKXSDataSet {
  public:
    virtual ~CQVKXSDataSet() = default;
    // The members' names joined with "," (empty names left out).
    std::string NameList() const;
    // 1 when a member took the line.
    int Parse(std::string_view line);
    void Clear();
    // The members' write items joined with "&" (empty ones left out).
    std::string WriteText() const;

  protected:
    template <class T, class... Args>
    T* Add(Args&&... args) {
        auto m = std::make_unique<T>(std::forward<Args>(args)...);
        T* p = m.get();
        members_.push_back(std::move(m));
        return p;
    }

  private:
    std::vector<std::unique_ptr<CQVKXSDataIF>> members_;
};

// The camera facts: ra00, ra01 and ra03 are read and not used; ra04 is the number of presets.
class CQVKXSDataGetServerInfo final : public CQVKXSDataSet {
  public:
    CQVKXSDataGetServerInfo();
    // "ra04" held to 0 to kMsMaxPresets (0 without it): the camera's number sizes lists.
    int32_t PresetCount() const;
    CQVKXSDataInt* ra04() const { return ra04_; }

  private:
    CQVKXSDataInt* ra04_;
};

// The types of db11, db12, db13 (pan, tilt, zoom) and oi10 to oi12.
class CQVKXSDataCheck final : public CQVKXSDataSet {
  public:
    CQVKXSDataCheck();
    // Pan and tilt controllable unless both types came and both are constant.
    bool PanTiltControllable() const;
    // Zoom controllable unless its type came and is constant.
    bool ZoomControllable() const;

  private:
    CQVKXSDataStr *pan_, *tilt_, *zoom_;
};

// The audio check: the types of hb10, hb00, oj11, oe00 (fed "Typ" lines) and the values of hb10
// and hb00 (fed "Val" lines).
class CQVKXSDataCheck2 final {
  public:
    CQVKXSDataCheck2();
    std::string TypeNameList() const { return types_.NameList(); }
    std::string ValueNameList() const { return values_.NameList(); }
    int ParseType(std::string_view line) { return types_.Parse(line); }
    int ParseValue(std::string_view line) { return values_.Parse(line); }

    bool Oe00Settable() const;
    bool AudioOutputUsable() const;  // hb10
    bool AudioInputUsable() const;   // hb00

  private:
    struct Types final : CQVKXSDataSet {
        Types();
        CQVKXSDataStr *hb10, *hb00, *oj11, *oe00;
    } types_;
    struct Values final : CQVKXSDataSet {
        Values();
        CQVKXSDataInt *hb10, *hb00;
    } values_;
};

// The preset lists of n presets: ea01 names, ea02 Japanese names (second language only), ea00,
// ea03 camera, ea04 to ea06 pan, tilt and zoom (2 places), ea07 backlight, ea09 focus mode, ea10
// focus value.
class CQVKXSDataPresetLists : public CQVKXSDataSet {
  public:
    CQVKXSDataPresetLists(uint16_t count, bool second_language);
    uint16_t count() const { return count_; }
    // Preset `index` (0 to count - 1) as the tools keep it: number index + 1, camera ea03 + 1,
    // backlight 1 when ea07 > 0; a value not received stays absent.
    CPresetData Preset(int index) const;

  private:
    uint16_t count_;
    CQVKXSDataStrs *names_, *second_names_ = nullptr;
    CQVKXSDataInts *reserved_, *camera_;
    CQVKXSDataFloats *pan_, *tilt_, *zoom_;
    CQVKXSDataInts *backlight_, *focus_mode_, *focus_value_;
};
class CQVKXSDataGetPresetLists final : public CQVKXSDataPresetLists {
  public:
    using CQVKXSDataPresetLists::CQVKXSDataPresetLists;
};

// The motion detection parameters: oa00, oc08 (frame rate), oc00 (preset), the area texts oi10
// to oi40, their names oi11 to oi41 and (second language) oi12 to oi42.
class CQVKXSDataCdParamsV2 : public CQVKXSDataSet {
  public:
    explicit CQVKXSDataCdParamsV2(bool second_language);
    // What was read, as the tool's record: the parameters in set 0.
    CKxsData ToKxsData() const;
    // Fills the members from the record's set 0 (every member present).
    void FromKxsData(const CKxsData& data);

  private:
    bool second_language_;
    CQVKXSDataInt* oa00_;
    CQVKXSDataInts *oc08_, *oc00_;
    CQVKXSDataStrs *area_[4], *name_[4], *second_name_[4] = {};
};
class CQVKXSDataGetCdParamsV2 final : public CQVKXSDataCdParamsV2 {
  public:
    using CQVKXSDataCdParamsV2::CQVKXSDataCdParamsV2;
};
class CQVKXSDataSetCdParamsV2 final : public CQVKXSDataCdParamsV2 {
  public:
    using CQVKXSDataCdParamsV2::CQVKXSDataCdParamsV2;
};

// The eight sound-file names of hp10 (read, not used).
class CQVKXSDataAudioFileLists : public CQVKXSDataSet {
  public:
    CQVKXSDataAudioFileLists();
};
class CQVKXSDataGetAudioFileLists final : public CQVKXSDataAudioFileLists {
  public:
    using CQVKXSDataAudioFileLists::CQVKXSDataAudioFileLists;
};

// An area from the camera's text "e:l:t:r:b:s:z:d": exactly eight tokens or the defaults; an
// empty token keeps its field; the rectangle only when left < right and top < bottom; the
// level held to 1-256 and the duration to 0-50; the size as the camera gave it (saturated to 32
// bits; the data object's arithmetic is 64-bit). Names are not touched.
CAreaData MS_AreaFromText(std::string_view text);
// The area's text for a save (before encoding).
std::string MS_AreaToText(const CAreaData& area);
