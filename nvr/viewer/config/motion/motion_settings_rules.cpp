// The motion detection settings dialog's rules (see motion_settings_rules.h).
#include "nvr/viewer/config/motion/motion_settings_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "motion.h"
#include "nvr/lib/recording/document/document.h"
#include "nvr/viewer/config/settings/number_edit_rules.h"
#include "nvr/viewer/config/view/config_strings.h"
#include "nvr/viewer/config/view/config_view_rules.h"
#include "nvr/viewer/foundation/nvr_helpers.h"
#include "nvr/viewer/model/servers/camera_server.h"
#include "platform/cmdline/cmdline.h"
#include "platform/text/format.h"

namespace {

// Translates between the stored motion settings and what the dialog's controls show, and decides
// what may be changed and saved. At opening, CFG_MotionStartOf and CFG_MotionPageValuesOf turn the
// record into positions and texts. At OK, CFG_CheckMotionOk is meant to pass before
// CFG_WriteMotionSettings stores the values, the pages going through CFG_StoreMotionPages and
// CFG_MotionAreaFromPage. This range test is written as a negation so that a NaN rate counts as
// outside.
bool OutsideSteps(double rate) { return !(rate >= kCFG_FrameRateSteps.front() && rate <= kCFG_FrameRateSteps.back()); }

}  // namespace

CFG_MotionCamera CFG_MotionCamera::Of(const CameraServer& server) {
    return {server.GetType(), server.SupportsCameraMotionDetection(), server.IsCameraNumbered(),
            server.IsSingleCameraServer()};
}

bool CFG_MotionCamera::IsKxR6() const { return type == NVR_CAMSVR_TYPE_KX_R6; }

// When the camera server is not offered, the list keeps its defaults: disabled, with the storage
// server selected. A record that still names the camera server then differs from what the dialog
// shows, hence the modified flag.
CFG_MotionMethodList CFG_MotionMethods(const CFG_MotionCamera& camera, int32_t recordEngine, bool forced) {
    CFG_MotionMethodList list;
    if (camera.cameraMotion && !camera.multiplexed && camera.IsKxR6()) {
        list.cameraOffered = true;
        list.enabled = !forced;
        list.selected = forced ? kMotionOnCameraServer
                               : (recordEngine == kMotionOnCameraServer ? kMotionOnCameraServer : kMotionOnStorageServer);
        return list;
    }
    list.modified = recordEngine == kMotionOnCameraServer;
    return list;
}

bool CFG_MotionCameraMode(const CFG_MotionCamera& camera, int32_t selected) {
    return camera.cameraMotion && camera.singleCamera && selected == kMotionOnCameraServer;
}

int32_t CFG_MotionToolVersion(int32_t type) { return type == NVR_CAMSVR_TYPE_KX_R6 ? 2008 : 2; }

int32_t CFG_MotionAreaCount(const CFG_MotionCamera& camera, int32_t selected, bool notice) {
    return camera.cameraMotion && camera.IsKxR6() && selected == kMotionOnCameraServer && notice ? 4 : 1;
}

// A single page with camera-side detection and the notice flag clear still stores all four areas;
// with the flag set, the page count is stored as it is.
int32_t CFG_MotionStoredAreaCount(const CFG_MotionCamera& camera, int32_t selected, bool notice, int32_t pages) {
    if (pages == 1 && selected == kMotionOnCameraServer && camera.IsKxR6() && camera.cameraMotion && !notice)
        return MotionDetectionSettings::kAreas;
    return pages;
}

// Position 7 gives 70 and 25 gives 250; position 0 gives 1, so the detector's level never becomes
// 0.
int32_t CFG_MotionBlockOf(int32_t position) { return std::max(1, position * 10); }

float CFG_MotionAreaOf(int32_t position) { return float(position * 0.05); }

std::u16string CFG_MotionAreaText(int32_t position) { return platform::text::formatw(u"%.1f%%", position * 0.05 * 100); }

// Rounds instead of cutting off: position 7 gives 0.35f, which is slightly below 0.35, so a plain
// cast of 349.99999 would give 349 where this gives 350.
int32_t CFG_MotionThresholdOf(float area) {
    char text[64];
    std::snprintf(text, sizeof text, "%.0f", double(area) * 1000);
    return int32_t(std::strtol(text, nullptr, 10));
}

bool CFG_MotionDetailsFlag(int32_t serverVersion, int32_t recordDetail) {
    return serverVersion >= 200 ? recordDetail != 0 : true;
}

// With the details flag, a file sensitivity of 75 gives position 7 and the text 75, while the
// detector takes 70. Without the flag, a record block of 75 gives the same position and text, but
// the detector keeps 75.
CFG_MotionStart CFG_MotionStartOf(bool details, int32_t fileSensitivity, float fileAreaRatio,
                                  const MotionDetectionSettings& record) {
    CFG_MotionStart start;
    const int32_t block = details ? fileSensitivity : record.GetBlock();
    const float area = details ? fileAreaRatio : record.GetArea();
    const int32_t sensitivity = block / 10;
    // Rounded to the nearest step, since a float such as 0.35f times 20 lies just below 7 and
    // would be cut to 6.
    const int32_t areaSteps = int32_t(std::lround(double(area) * 20));
    start.sensitivityPosition = std::clamp(sensitivity, 0, kMotionSensitivitySteps);
    start.areaPosition = std::clamp(areaSteps, 0, kMotionAreaSteps);
    // A value outside a trackbar's range is shown as the end the trackbar stops at.
    start.sensitivityText = sensitivity == start.sensitivityPosition ? block : CFG_MotionBlockOf(start.sensitivityPosition);
    // 0.12 is 2.4 steps and so position 2, yet the text still shows 12 percent; 1.5 is 30 steps,
    // stops at 20 and shows 100 percent.
    start.areaPercent = areaSteps == start.areaPosition ? area * 100 : CFG_MotionAreaOf(start.areaPosition) * 100;
    if (details) {
        start.detectorBlock = CFG_MotionBlockOf(start.sensitivityPosition);
        start.detectorAreaPercent = CFG_MotionAreaOf(start.areaPosition) * 100;
        start.threshold = CFG_MotionThresholdOf(CFG_MotionAreaOf(start.areaPosition));
        // OK stores a detail flag of 0, so opening with the flag set already counts as a change.
        start.modified = true;
    } else {
        start.detectorBlock = record.GetBlock();
        start.detectorAreaPercent = record.GetArea() * 100;
        start.threshold = CFG_MotionThresholdOf(record.GetArea());
    }
    return start;
}

int32_t CFG_MotionLevel(int32_t lower, int32_t upper, int32_t changed, int32_t total,
                        const MotionDetectionSettings::Region& region) {
    // Scales the region's share of the 80 x 60 grid (4800 blocks) to the frame's real block count.
    // A 40 x 30 region in a frame of 1200 blocks gives 1200 x 1200 / 4800 = 300; with 15 changed
    // blocks and a range of 0 to 1000 the level is 50, which is also the threshold of an area of 5
    // percent. The 64-bit products keep large counts from overflowing.
    const int64_t denominator =
        int64_t(region.x2 - region.x1) * int64_t(region.y2 - region.y1) * int64_t(total) / 4800;
    // Covers the time before the first frame pair, when total is 0, and an empty region.
    if (denominator <= 0) return lower;
    return int32_t(lower + int64_t(upper - lower) * changed / denominator);
}

// Takes the area in percent, not as the fraction the record holds. It locks nothing: when another
// thread uses the state, the caller must hold its lock, as CFG_MotionPreview does.
void CFG_SetMotionDetector(motion_state& state, int32_t block, float areaPercent, float duration,
                           const MotionDetectionSettings::Region& region) {
    state.level = block;
    state.area = areaPercent;
    state.hold = duration;
    state.x1 = region.x1;
    state.y1 = region.y1;
    state.x2 = region.x2;
    state.y2 = region.y2;
}

// With several areas the index counts from 1, so 2 gives string 522, "Area 2"; the pages in
// CFG_StoreMotionPages count from 0. With one area the index is ignored.
std::u16string CFG_MotionPageTitle(int32_t areaCount, int32_t index) {
    return CFG_String(areaCount == 1 ? IDS_MD_RECORDING_SETTINGS : IDS_MD_RECORDING_SETTINGS + uint32_t(index));
}

MotionArea CFG_MotionPageArea(const MotionDetectionSettings& settings, int32_t areaCount, int32_t index) {
    MotionArea area = settings.GetDetectionArea(index);
    // The single page's record box is disabled (CFG_MotionPageEnable), so a stored 0 could not be
    // switched on by the user.
    if (areaCount == 1) area.enabled = 1;
    return area;
}

// Leaves shown and modified false. The caller must set shown once the page exists, or the check
// and the storing at OK pass over it.
CFG_MotionPageValues CFG_MotionPageValuesOf(const MotionArea& area) {
    CFG_MotionPageValues page;
    page.record = area.enabled != 0;
    // Priorities count from 1 and list entries from 0: priority 3 selects entry 2.
    page.prioritySelection = area.priority - 1;
    page.rate = area.rate;
    page.preText = platform::text::formatw(u"%d", int(area.prePost.GetPre()));
    page.postText = platform::text::formatw(u"%d", int(area.prePost.GetPost()));
    for (size_t i = 0; i < page.outputSelections.size(); ++i) page.outputSelections[i] = area.outputs[i] != 0;
    return page;
}

MotionArea CFG_MotionAreaFromPage(const CFG_MotionPageValues& page, const MotionArea& current, bool forced) {
    // Starting from the current area keeps the fields that no control on the page shows.
    MotionArea area = current;
    area.enabled = page.record ? 1 : 0;
    area.priority = page.prioritySelection + 1;
    area.rate = forced ? 5.0 : RoundToDecimals(page.rate, 1);
    // A negative number is stored as 0 rather than refused; CFG_CheckMotionOk only looks for
    // values above 30.
    area.prePost.SetPre(std::max(0, CFG_NumberOfText(page.preText)));
    area.prePost.SetPost(std::max(0, CFG_NumberOfText(page.postText)));
    for (size_t i = 0; i < area.outputs.size(); ++i) area.outputs[i] = page.outputSelections[i] != 0 ? 1 : 0;
    return area;
}

// Keeps at least one area recording: clearing the box of the last one has no effect.
bool CFG_MotionRecordAfterClick(bool wanted, bool othersRecord) { return othersRecord ? wanted : true; }

bool CFG_MotionOthersRecord(const std::array<bool, MotionDetectionSettings::kAreas>& records, int32_t index) {
    for (int32_t i = 0; i < MotionDetectionSettings::kAreas; ++i)
        if (i != index && records[size_t(i)]) return true;
    return false;
}

CFG_MotionPageEnabling CFG_MotionPageEnable(bool single, bool records, bool forced, bool continuous,
                                            bool noOutputs) {
    CFG_MotionPageEnabling e;
    e.recordBox = !single;
    // An area that does not record leaves everything but the record box disabled, through the
    // defaults.
    if (!records) return e;
    e.priority = true;
    e.rate = !forced;
    e.pre = !continuous;
    e.post = true;
    e.outputs = !noOutputs;
    return e;
}

bool CFG_MotionOutputsFixed(int32_t type) {
    return nvrxml_camsvr_is_sony(uint32_t(type)) || nvrxml_camsvr_is_axis(uint32_t(type));
}

// Stops at the first failure, page by page, with the pre-event time checked before the rate. A
// pre-event time of 30 passes and 31 is refused.
CFG_MotionRefusal CFG_CheckMotionOk(double analysisRate, std::span<const CFG_MotionPageValues> pages) {
    CFG_MotionRefusal refusal;
    // Filled in before the checks, so that each refusal carries the ends its text may need.
    refusal.low = platform::text::formatw(u"%0.1f", kCFG_FrameRateSteps.front());
    refusal.high = platform::text::formatw(u"%0.1f", kCFG_FrameRateSteps.back());
    if (OutsideSteps(analysisRate)) {
        refusal.message = IDS_MD_ANALYSIS_RATE_RANGE;
        return refusal;
    }
    for (const CFG_MotionPageValues& page : pages) {
        if (!page.shown) continue;
        if (CFG_NumberOfText(page.preText) > 30) {
            refusal.message = IDS_MD_PRE_EVENT_TOO_LONG;
            return refusal;
        }
        if (OutsideSteps(page.rate)) {
            refusal.message = IDS_MD_RECORDING_RATE_RANGE;
            return refusal;
        }
    }
    return refusal;
}

std::u16string CFG_MotionRefusalText(const CFG_MotionRefusal& refusal) {
    const std::u16string text = CFG_String(refusal.message);
    if (refusal.message == IDS_MD_PRE_EVENT_TOO_LONG) return text;
    // If the ends cannot be put in, the raw text is shown rather than nothing.
    return platform::text::format_messagew(text, {refusal.low, refusal.high}).value_or(text);
}

// Page i goes to area i, whether or not it reports a change; areas of pages that were not shown
// keep their stored values.
bool CFG_StoreMotionPages(MotionDetectionSettings& record, std::span<const CFG_MotionPageValues> pages, bool forced) {
    bool modified = false;
    for (size_t i = 0; i < pages.size() && i < size_t(MotionDetectionSettings::kAreas); ++i) {
        if (!pages[i].shown) continue;
        record.SetDetectionArea(int32_t(i), CFG_MotionAreaFromPage(pages[i], record.GetDetectionArea(int32_t(i)), forced));
        modified = modified || pages[i].modified;
    }
    return modified;
}

bool CFG_WriteMotionSettings(MotionDetectionSettings& record, const CFG_MotionDialogValues& values,
                             const CFG_MotionCamera& camera, std::span<const CFG_MotionPageValues> pages) {
    record.SetEngine(values.method);
    record.SetRate(RoundToDecimals(values.analysisRate, 1));
    record.SetBlock(CFG_MotionBlockOf(values.sensitivityPosition));
    record.SetArea(CFG_MotionAreaOf(values.areaPosition));
    record.SetTime(values.duration);
    record.SetDetail(0);
    // Compared before SetRegion overwrites the stored region; afterwards the two would always
    // match.
    bool modified = !(record.GetRegion() == values.region);
    record.SetRegion(values.region);
    // The call stands left of the ||, so the pages are stored even when the region has already set
    // modified.
    modified = CFG_StoreMotionPages(record, pages, values.forced) || modified;
    record.SetPart(values.notice ? 1 : 0);
    record.SetAreaCount(CFG_MotionStoredAreaCount(camera, values.method, values.notice, int32_t(pages.size())));
    return modified;
}

// The user name is compared exactly, so "Root" is refused; for other camera types it does not
// matter.
uint32_t CFG_MotionToolRefusal(int32_t type, const std::u16string& user) {
    return type == NVR_CAMSVR_TYPE_KX_R6 && user != u"root" ? IDS_MD_TOOL_NOT_MANAGER : 0;
}

// Quoting keeps a value with spaces or quotation marks in one argument. The path goes in unquoted,
// while the other entries carry their quoting already and must not be quoted again.
std::vector<std::u16string> CFG_MotionToolCommand(const std::u16string& path, const std::u16string& host,
                                                  const std::u16string& port, const std::u16string& user,
                                                  const std::u16string& password, const std::u16string& adminPath) {
    using platform::cmdline::QuoteMsCrt;
    return {path,
            u"-vh" + QuoteMsCrt(host),
            u"-hp" + QuoteMsCrt(port),
            u"-user" + QuoteMsCrt(user),
            u"-pwc" + QuoteMsCrt(password),
            u"-adPath" + QuoteMsCrt(adminPath)};
}
