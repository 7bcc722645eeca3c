// The schedule item dialog's live-camera tables.
#include "nvr/viewer/config/scheduleitem/camera_control_tables.h"

#include "nvr/lib/recording/document/document.h"
#include "nvr/viewer/video/tile/tile_external.h"

namespace {

// Works out, without touching a widget or a camera, what the schedule item dialog may offer and
// what it must send. The dialog passes in the session state, a camera type or a stored value and
// gets back enable flags, a converted code, a page address or a list of writes. Nothing is kept
// between calls, so the results depend on the arguments and the constant tables alone. The four
// white-balance lookups share one table, and the version thresholds here also gate the restore
// plan.
constexpr int32_t kVersionControls = 130;
constexpr int32_t kVersionShade = 200;
constexpr int32_t kNightAutoPosition = 3;
constexpr int32_t kNightAuto = 3;
constexpr int32_t kExposureManual = 3;
constexpr int32_t kWhiteBalanceManual = 8;

}  // namespace

bool SI_IsSonyType(int32_t type) { return type >= 0 && nvrxml_camsvr_is_sony(uint32_t(type)); }
bool SI_IsAxisType(int32_t type) { return type >= 0 && nvrxml_camsvr_is_axis(uint32_t(type)); }
bool SI_IsNewFamily(int32_t type) { return type == int32_t(NVR_CAMSVR_TYPE_KX_R3) || type == int32_t(NVR_CAMSVR_TYPE_KX_R6); }

// Starts from the session state and then lets the type masks clear flags; no mask sets one, so a
// mask may follow another freely. For a held KX-R6 at version 130 without a tour, exposure, wb and
// focus come out true, but shade stays false because 130 is below 200.
SI_CameraControlEnables EnableCameraControls(const SI_CameraState& s) {
    const bool live = s.connected && s.held;
    SI_CameraControlEnables e;
    e.startControl = s.connected && !s.held;
    e.preset = live && !s.tour;
    e.compensation = live && !s.tour && !s.exposureOption;
    e.night = s.nightMode && live;
    e.resolution = live;
    e.outputs = true;
    e.exposure = e.wb = e.focus = live && !s.tour && s.version >= kVersionControls;
    e.shade = live && s.version >= kVersionShade;
    if (SI_IsSonyType(s.type)) {
        e.compensation = e.night = e.resolution = e.outputs = false;
        if (s.type != int32_t(NVR_CAMSVR_TYPE_SNC_P5)) e.preset = false;
    }
    if (SI_IsAxisType(s.type)) e.compensation = e.night = e.resolution = e.outputs = e.preset = false;
    if (s.type != int32_t(NVR_CAMSVR_TYPE_KX_R6)) e.shade = false;
    if (!SI_IsNewFamily(s.type)) e.exposure = e.wb = e.focus = false;
    return e;
}

// The shift closes the gap of the absent fourth entry: item code 4 has position 4 and becomes 3 on
// a seven-entry list, while positions 0 to 2 stay.
int32_t SI_WhiteBalancePanelPosition(int32_t itemCode, bool sevenEntries) {
    int32_t position = 0;
    for (const SI_WhiteBalanceCode& c : kSI_WhiteBalanceCodes)
        if (c.itemCode == itemCode) position = c.panelPosition;
    return sevenEntries && position > 2 ? position - 1 : position;
}

// Undoes the shift before the lookup: position 3 on a seven-entry list is looked up as 4 and gives
// item code 4.
int32_t SI_WhiteBalanceItemCode(int32_t panelPosition, bool sevenEntries) {
    const int32_t position = sevenEntries && panelPosition > 2 ? panelPosition + 1 : panelPosition;
    for (const SI_WhiteBalanceCode& c : kSI_WhiteBalanceCodes)
        if (c.panelPosition == position) return c.itemCode;
    return 0;
}

int32_t SI_WhiteBalanceCameraMode(int32_t itemCode) {
    for (const SI_WhiteBalanceCode& c : kSI_WhiteBalanceCodes)
        if (c.itemCode == itemCode) return c.cameraMode;
    return 0;
}

int32_t SI_WhiteBalanceCodeOfMode(int32_t cameraMode) {
    for (const SI_WhiteBalanceCode& c : kSI_WhiteBalanceCodes)
        if (c.cameraMode == cameraMode) return c.itemCode;
    return 0;
}

// The result -1 has two sources: position 0, and a position outside 0 to 3.
int32_t SI_NightValueOfPosition(int32_t position) {
    if (position == kNightAutoPosition) return kNightAuto;
    if (position >= 0 && position <= 2) return position - 1;
    return -1;
}

// Here -1 means "no such list entry", as for value 2, whereas value -1 itself gives position 0.
int32_t SI_NightPositionOfValue(int32_t value) {
    if (value == kNightAuto) return kNightAutoPosition;
    if (value >= -1 && value <= 1) return value + 1;
    return -1;
}

std::u16string SI_CameraSetupPageUrl(int32_t type, const std::u16string& host, const std::u16string& port,
                                     uint32_t language) {
    // The range test relies on the type numbers from KX_R1 to KX_R5FSI being contiguous; KX_R6
    // lies outside them and is named separately.
    if ((type >= int32_t(NVR_CAMSVR_TYPE_KX_R1) && type <= int32_t(NVR_CAMSVR_TYPE_KX_R5FSI)) || type == int32_t(NVR_CAMSVR_TYPE_KX_R6))
        return CameraRootPageUrl(host, port);
    if (SI_IsSonyType(type)) return SonySetupPageUrl(host, port, language);
    if (SI_IsAxisType(type)) return AxisWebPageUrl(host, port);
    return {};
}

std::vector<SI_RestoreStep> SI_RestoreSteps(const SI_CameraRestorePlan& plan, int32_t type, int32_t version,
                                            bool connected) {
    std::vector<SI_RestoreStep> steps;
    if (!connected) return steps;
    if (!SI_IsSonyType(type) && !SI_IsAxisType(type) && version >= kVersionControls) {
        if (SI_IsNewFamily(type)) {
            // The mode's read flag answers for all four values, so whoever fills the plan must set
            // them together.
            if (plan.exposureMode.read)
                steps.push_back({SI_RestoreStep::kExposure,
                                 {plan.exposureMode.value, plan.iris.value, plan.shutter.value, plan.gain.value}});
            if (plan.wbMode.read) {
                steps.push_back({SI_RestoreStep::kWhiteBalanceMode, {plan.wbMode.value}});
                // Gains follow the mode write and are sent for mode 8 alone.
                if (plan.wbMode.value == kWhiteBalanceManual && plan.redGain.read)
                    steps.push_back({SI_RestoreStep::kWhiteBalanceGains, {plan.redGain.value, plan.blueGain.value}});
            }
        }
        if (plan.focusMode.read) steps.push_back({SI_RestoreStep::kFocusMode, {plan.focusMode.value, 1}});
        if (type == int32_t(NVR_CAMSVR_TYPE_KX_R6)) {
            if (plan.shadeLevel.read) steps.push_back({SI_RestoreStep::kSmartShade, {plan.shadeLevel.value}});
            // An exposure mode that was not read does not hold the metering back.
            if (plan.metering.read && !(plan.exposureMode.read && plan.exposureMode.value == kExposureManual))
                steps.push_back({SI_RestoreStep::kMetering, {plan.metering.value}});
        }
    }
    // Stands outside the type and version conditions above. An IR light that was not read is sent
    // as 0.
    if (plan.nightMode.read)
        steps.push_back({SI_RestoreStep::kNightMode, {plan.nightMode.value, plan.irLight.read ? plan.irLight.value : 0}});
    return steps;
}
