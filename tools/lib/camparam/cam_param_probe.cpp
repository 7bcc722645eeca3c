// The capability probe: one read of values and types of a fixed code list,
// one flag per code.
#include <cstdlib>
#include <string>
#include <string_view>

#include "tools/lib/camparam/cam_param.h"
#include "tools/lib/camparam/core_cam_param.h"

namespace {

// The order here is the order in the request text, which the golden request in the tests matches
// character by character. ra06 is read like the others but has no row in kGroups, because
// set_flags takes its two flags from the value and not from a type.
constexpr const char* kBasic[] = {"cb00", "ce00", "cg00", "fb00", "fc00", "hb00", "hb10", "hp10",
                                  "oa00", "ra04", "ra05", "db11", "db12", "db13", "db14", "ra06",
                                  "so11", "sp11", "oj11", "db20", "ea09", "ec11"};
constexpr const char* kExtra[] = {"ha00", "ha01"};

// A row of kGroups with fewer than eight entries is filled up with zeroed ones. Their code is null
// and their flag equals kPan, so a loop that skipped the null test would act on the pan flag.
struct FlagCode {
    CamFlag flag;
    const char* code;
};
// The groups in the order they are set.
constexpr FlagCode kGroups[][8] = {
    {{kPan, "db11"}, {kTilt, "db12"}, {kZoom, "db13"}, {kBrightness, "db14"}},
    {{kAudioInput, "hb00"},
     {kAudioOutput, "hb10"},
     {kPlaybackName, "hp10"},
     {kAudioTimer, "so11"},
     {kAudioExInput, "sp11"},
     {kThirdAudio, "oj11"}},
    {{kPpp, "cb00"}, {kPppoe, "cg00"}, {kWirelessLan, "ce00"}},
    {{kScheduleKxp1, "fc00"},
     {kScheduleKxr5i, "ra05"},
     {kMove, "oa00"},
     {kExInput, "fb00"},
     {kPresetNum, "ra04"},
     {kViewRestriction, "db20"},
     {kPresetFocusMode, "ea09"},
     {kPresetTour, "ec11"}},
};

// A list code has lines only for its elements, so element 0 stands for the whole list: without
// "Valec11" the line "Valec11-0" is taken. An empty value still counts as found.
const std::string* find(const CKXVarsBuff& r, const std::string& key) {
    if (const std::string* v = r.Find(key)) return v;
    return r.Find(key + "-0");
}

// Accepts one sign, digits and at most one point: "-17000", "5." and ".5" pass, while "-", "." and
// "1e3" do not.
bool is_number(std::string_view t) {
    if (!t.empty() && (t[0] == '-' || t[0] == '+')) t.remove_prefix(1);
    if (t.empty()) return false;
    bool digit = false, point = false;
    for (char c : t) {
        if (c >= '0' && c <= '9') digit = true;
        else if (c == '.' && !point) point = true;
        else return false;
    }
    return digit;
}

// "const", or "int(a,b)"/"fixed(a,b)" with equal bounds and nothing behind.
bool is_constant(const std::string& type) {
    if (type == "const") return true;
    for (std::string_view prefix : {"int(", "fixed("}) {
        if (!type.starts_with(prefix) || type.back() != ')') continue;
        // For "int(5,5)" this is 8 - 4 - 1 = 3 characters, "5,5". The test for ")" above keeps the
        // length from going below zero.
        const std::string_view inner = std::string_view(type).substr(prefix.size(), type.size() - prefix.size() - 1);
        const size_t comma = inner.find(',');
        if (comma == std::string_view::npos) return false;
        const std::string_view lo = inner.substr(0, comma), hi = inner.substr(comma + 1);
        // A second comma ends up in hi and fails here, so "int(1,1,2)" counts as settable.
        if (!is_number(lo) || !is_number(hi)) return false;
        // The bounds are compared as numbers and not as text, so "fixed(1.0,1)" is constant too.
        return std::strtod(std::string(lo).c_str(), nullptr) == std::strtod(std::string(hi).c_str(), nullptr);
    }
    return false;
}

// The value decides first: without one the code is absent, whatever its type says. An empty type
// also means absent, while a missing type line gives 2, which the callers turn into 1 except for
// db20 and ea09.
int32_t flag_of(const CKXVarsBuff& r, const std::string& code) {
    if (find(r, "Val" + code) == nullptr) return -1;
    const std::string* type = find(r, "Typ" + code);
    if (type == nullptr) return 2;
    if (type->empty()) return -1;
    return is_constant(*type) ? 0 : 1;
}

// The first number of a ra06 part: a decimal integer, 0 for no digits.
int leading_int(std::string_view t) {
    return std::atoi(std::string(t).c_str());
}

void set_flags(CCoreCamParam& c, const CKXVarsBuff& r) {
    for (const auto& group : kGroups) {
        for (const FlagCode& fc : group) {
            if (fc.code == nullptr) continue;
            c.flags[fc.flag] = flag_of(r, fc.code);
        }
        for (const FlagCode& fc : group) {
            if (fc.code == nullptr) continue;
            const std::string_view code = fc.code;
            if (c.flags[fc.flag] == 2 && code != "db20" && code != "ea09") c.flags[fc.flag] = 1;
        }
    }
    // Both flags start as 1, so a camera without ra06 keeps both functions.
    c.flags[kIrFilter] = 1;
    c.flags[kIrLighting] = 1;
    if (const std::string* v = r.Find("Valra06")) {
        const std::string_view t = *v;
        const size_t sep = t.find_first_of(":,");
        std::string_view first = t, second = t;
        // Without a separator both parts are the whole text, so "1" clears both flags. "0:1,0"
        // splits into "0" and "1,0", and the second is cut again to "1": the filter flag becomes 1
        // and the lighting flag 0.
        if (sep != std::string_view::npos) {
            first = t.substr(0, sep);
            second = t.substr(sep + 1);
            second = second.substr(0, second.find_first_of(":,"));
        }
        c.flags[kIrFilter] = leading_int(first) == 0 ? 1 : 0;
        c.flags[kIrLighting] = leading_int(second) == 0 ? 1 : 0;
    }
}

// Looks into the process-wide reply as it stands at the call, not into anything kept from the
// probe. Once another request or a new object has replaced that reply, the answer is 0 or comes
// from the new one. 0 also stands for a missing line and for text that is no number.
int value_of(const char* key) {
    const std::unique_ptr<CKXVarsBuff>& reply = camparam_process().reply;
    if (!reply) return 0;
    const std::string* v = reply->Find(key);
    return v == nullptr ? 0 : std::atoi(v->c_str());
}

}  // namespace

int CCamParam::GetBasicParameter() {
    InitRequest();
    for (const char* code : kBasic) AddRequest(code, "", true);
    // "tl=" on the first code opens the type list, and the codes added after it join that list. It
    // therefore has to follow all the value reads, and the loop below starts at 1.
    AddRequest(kBasic[0], "tl=", true);
    for (size_t i = 1; i < std::size(kBasic); ++i) AddRequest(kBasic[i], "", true);
    const int rc = Read();
    // -7 still brings a usable reply: the camera refuses the codes it lacks and answers the rest.
    // With any other failure the method returns before set_flags, so the earlier flags stay.
    if (rc != 0 && rc != -7) return rc;
    const std::unique_ptr<CKXVarsBuff>& reply = camparam_process().reply;
    if (reply) set_flags(*m_core, *reply);
    return 0;
}

int CCamParam::GetExtraParameter() {
    InitRequest();
    AddRequest(kExtra[0], "", true);
    AddRequest(kExtra[1], "", true);
    AddRequest(kExtra[0], "tl=", true);
    AddRequest(kExtra[1], "", true);
    const int rc = Read();
    if (rc != 0 && rc != -7) return rc;
    if (const std::unique_ptr<CKXVarsBuff>& reply = camparam_process().reply) {
        // There is no 2 for the port flags: a value without a type counts as settable. The reply
        // stays held afterwards, and GetPortNum reads the numbers from it.
        for (auto [flag, code] : {std::pair{kVideoPort, "ha00"}, {kCameraPort, "ha01"}}) {
            int32_t f = flag_of(*reply, code);
            m_core->flags[flag] = f == 2 ? 1 : f;
        }
    }
    return 0;
}

// These getters send nothing. They return what the last successful probe stored in the engine,
// which copies of the object share.
int CCamParam::IsPanFunc() { return m_core->flags[kPan]; }
int CCamParam::IsTiltFunc() { return m_core->flags[kTilt]; }
int CCamParam::IsZoomFunc() { return m_core->flags[kZoom]; }
int CCamParam::IsBrightnessFunc() { return m_core->flags[kBrightness]; }
int CCamParam::IsAudioInputFunc() { return m_core->flags[kAudioInput]; }
int CCamParam::IsAudioOutputFunc() { return m_core->flags[kAudioOutput]; }
int CCamParam::IsPlaybackNameFunc() { return m_core->flags[kPlaybackName]; }
int CCamParam::IsAudioTimerFunc() { return m_core->flags[kAudioTimer]; }
int CCamParam::IsAudioExInputFunc() { return m_core->flags[kAudioExInput]; }
int CCamParam::IsPPPFunc() { return m_core->flags[kPpp]; }
int CCamParam::IsPPPoEFunc() { return m_core->flags[kPppoe]; }
int CCamParam::IsWirelessLANFunc() { return m_core->flags[kWirelessLan]; }
int CCamParam::IsScheduleKXP1Func() { return m_core->flags[kScheduleKxp1]; }
int CCamParam::IsScheduleKXR5iFunc() { return m_core->flags[kScheduleKxr5i]; }
int CCamParam::IsMoveFunc() { return m_core->flags[kMove]; }
int CCamParam::IsExInputFunc() { return m_core->flags[kExInput]; }
int CCamParam::IsPresetFocusModeFunc() { return m_core->flags[kPresetFocusMode]; }
int CCamParam::IsPresetNumFunc() { return m_core->flags[kPresetNum]; }
int CCamParam::IsViewRestrictionFunc() { return m_core->flags[kViewRestriction]; }
int CCamParam::IsPresetTourKXR6Func() { return m_core->flags[kPresetTour]; }
int CCamParam::IsIRFilterFunc() { return m_core->flags[kIrFilter]; }
int CCamParam::IsIRLightingFunc() { return m_core->flags[kIrLighting]; }
int CCamParam::IsVideoPortFunc() { return m_core->flags[kVideoPort]; }
int CCamParam::IsCameraPortFunc() { return m_core->flags[kCameraPort]; }

// One settable axis is enough; a constant or absent one does not count.
int CCamParam::IsControlPanTilt() {
    return m_core->flags[kPan] == 1 || m_core->flags[kTilt] == 1 ? 1 : 0;
}

// Whether an audio control kind (1 timer, 2 external input, 3 the third) can
// use the audio output (or input): its gate code must exist, and the audio
// flag be settable or constant and on.
static int audio_control(const CCoreCamParam& c, CamFlag audio, const char* current, int kind) {
    const int32_t flag = c.flags[audio];
    if (flag == -1) return 0;
    // The current value matters only for a constant flag, where it tells whether the audio is
    // fixed on or off.
    const int value = flag == 0 ? value_of(current) : 0;
    CamFlag gate;
    switch (kind) {
        case 1: gate = kAudioTimer; break;
        case 2: gate = kAudioExInput; break;
        case 3: gate = kThirdAudio; break;
        default: return 0;
    }
    // The gate code only has to exist, so a constant one passes as well.
    if (c.flags[gate] == -1) return 0;
    return flag == 1 || (flag == 0 && value == 1) ? 1 : 0;
}

int CCamParam::IsControlAudioPlayback(int kind) { return audio_control(*m_core, kAudioOutput, "Valhb10", kind); }
int CCamParam::IsControlAudioRecord(int kind) { return audio_control(*m_core, kAudioInput, "Valhb00", kind); }

// Needs the reply of GetExtraParameter to be still held; otherwise it returns 0.
int CCamParam::GetPortNum(PORTENUM which) {
    if (which == VIDEO_PORT) return value_of("Valha00");
    if (which == CAMERA_PORT) return value_of("Valha01");
    return 0;
}
