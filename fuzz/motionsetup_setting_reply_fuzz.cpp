// Fuzz target for MotionSetup's setting replies: the first byte picks the command and the HTTP
// status, the rest is the reply body. Invariants: a reply passes the check only with HTTP 200;
// a failed check names its category;
// the presets read stay within the twenty the tool keeps; the read parameters hold their ranges
// (level 1-256, duration 0-50, preset 0-20) and write back an area text of eight numbers.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "tools/motionsetup/core/setting/ms_kxs_commands.h"

using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 16)) return 0;
    const uint8_t pick = data[0];
    const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
    const int http = pick & 0x80 ? 403 : 200;
    MS_BytesLines lines(body);
    switch (pick % 5) {
        case 0: {
            CQVKXSCmdOpenSession c("admin", "en");
            const int ok = c.ParseReplyBody(http, lines);
            check(!ok || http == 200, "a pass without HTTP 200");
            check(ok || c.error_category() != CQVKXSCommandBase::kErrorNone, "a failure without a category");
            check(c.error_category() != CQVKXSCommandBase::kErrorSetting || c.error_code() != 0, "setting error 0");
            break;
        }
        case 1: {
            CQVKXSCmdGetServerInfo c("admin", "en");
            (void)c.ParseReplyBody(http, lines);
            check(c.data.PresetCount() >= 0 && c.data.PresetCount() <= kMsMaxPresets, "presets beyond twenty");
            break;
        }
        case 2: {
            CQVKXSCmdCheck2 c("admin", "en");
            (void)c.ParseReplyBody(http, lines);
            (void)c.data.AudioInputUsable();
            (void)c.data.AudioOutputUsable();
            break;
        }
        default: {
            CQVKXSCmdGetPresetListAndMdParam c("admin", "en", uint16_t(pick % 21), pick & 0x40, pick & 0x20);
            (void)c.ParseReplyBody(http, lines);
            for (int i = 0; i < c.presets.count(); ++i) check(c.presets.Preset(i).number == i + 1, "preset number");
            const CKxsData read = c.parameters.ToKxsData();
            const CParameterData& set = read.Set(0);
            check(set.preset >= 0 && set.preset <= kMsMaxPresets, "preset out of range");
            for (const CAreaData& a : set.areas) {
                check(a.level >= CAreaData::kMinLevel && a.level <= CAreaData::kMaxLevel, "level out of range");
                check(a.duration >= 0 && a.duration <= CAreaData::kMaxDuration, "duration out of range");
                check(MS_AreaFromText(MS_AreaToText(a)) == [&] { CAreaData b = a; b.name.clear(), b.second_name.clear(); return b; }(),
                      "an area that does not read back");
            }
            CQVKXSCmdSetCdParamV2 save("admin", "en", read, pick & 0x40);
            check(save.BuildRequest().size() > 4 && save.BuildRequest().ends_with("&pt=4"), "a save without pt=4 last");
            break;
        }
    }
    return 0;
}
