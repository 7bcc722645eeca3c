// Fuzz target for the camera's area texts ("e:l:t:r:b:s:z:d") as MotionSetup reads them, and
// the tool data object's arithmetic on what it read. Invariants: the level stays 1-256 and the
// duration 0-50; the rectangle is the default or a valid one taken from the text; eight tokens
// or the defaults; the area's text reads back to the same area; the data object's sizes and
// thresholds stay in range (UBSan reports any overflow).
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "tools/motionsetup/core/data/ms_setup_data.h"
#include "tools/motionsetup/core/setting/ms_kxs_data_sets.h"

using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const CAreaData a = MS_AreaFromText(text);
    check(a.level >= CAreaData::kMinLevel && a.level <= CAreaData::kMaxLevel, "level out of range");
    check(a.duration >= 0 && a.duration <= CAreaData::kMaxDuration, "duration out of range");
    check(a.IsRectValid(), "an invalid rectangle taken");
    check(a.enabled == 0 || a.enabled == 1, "in use neither 0 nor 1");
    check(MS_AreaFromText(MS_AreaToText(a)) == a, "an area that does not read back");

    CKxsData kxs;
    for (int j = 0; j < 4; ++j) kxs.Mutable(0)->areas[j] = a;
    CMotionSetupData object;
    object.LoadParameters(kxs);
    (void)object.SetPictureSize(640, 480);
    for (int j = 1; j <= 4; ++j) {
        (void)object.GetAreaSize(j);
        MS_BlockRect r;
        (void)object.GetAreaRect(j, &r);
    }
    return 0;
}
