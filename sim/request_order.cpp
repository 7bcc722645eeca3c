// Golden request sequences per socket and family, and their matcher.
#include "sim/request_order.h"

#include <algorithm>

namespace camsim {

namespace {

using enum StepCount;

// Keeps tables of expected request targets and checks recorded traffic against them. golden_order
// finds a table through kScripts, requests_by_connection turns a request log into one target list
// per connection, and order_matches compares such a list with a table. The comparison has two
// levels: steps_match walks targets and steps side by side and tries the alternatives that the
// step counts allow, while match_at decides whether one target fits one pattern. The tables are
// constant and the functions keep no state between calls, so spans and names handed out stay valid
// for the whole run.
constexpr OrderStep kClassicCommand[] = {
    {"/-qvhttp-01-/GetProtocolVersion"},
    {"/-qvhttp-01-/GetSystemInfo"},
    {"/-qvhttp-01-/GetCameraServerInfo"},
    {"/admin/-set-?lg=English&em=1&el=da03,*"},
    {"/-qvhttp-01-/GetPresetList?connection_id=*"},
    {"/-qvhttp-01-/Priority?connection_id=*&priority=*"},
    {"/-qvhttp-01-/GetCameraInfo?connection_id=*&camera_id=1"},
    {"/-qvhttp-01-/Exposure?connection_id=*"},
    {"/-qvhttp-01-/NightMode?connection_id=**"},
    {"**", ZeroOrMore},  // what the working settings want
};
constexpr OrderStep kClassicEvent[] = {
    {"/-qvhttp-01-/OpenCameraServer?vc_host=null_host"},
    {"/-qvhttp-01-/GetCameraInfo?connection_id=*&item=camera_id"},
    {"/-qvhttp-01-/ExternalIOConfig?connection_id=*"},
    {"/-qvhttp-01-/ExternalIOStatus?connection_id=*&mmask=0&imask=00&omask=000"},
    {"/-qvhttp-01-/GetNotice?connection_id=*&timeout=90", OneOrMore},
};
constexpr OrderStep kClassicImage[] = {
    {"/-qvhttp-01-/GetOneShot?frame_count=0&frame_rate=**", OneOrMore},
};
constexpr OrderStep kClassicAudio[] = {
    {"/-qvaudio-01-/info"},
    {"/-qvaudio-01-/send"},
};
// The el= list has no wildcard, so the codes must arrive in exactly this order. The literal is
// split over two source lines, which the compiler joins without a gap.
constexpr OrderStep kR6Command[] = {
    {"/-qvhttp-01-/GetProtocolVersion"},
    {"/-qvhttp-01-/GetSystemInfo"},
    {"/-qvhttp-01-/GetCameraServerInfo"},
    {"/admin/-set-?lg=english&em=1&el=db00,db01,db02,db05,fa06,fa07,fa08,db16,oi12,oi11,oi22,oi21,oi32,oi31,"
     "oi42,oi41,de05"},
    {"/-qvhttp-01-/GetPresetList?connection_id=*"},
    {"/-qvhttp-01-/Priority?connection_id=*&priority=*"},
    {"/-qvhttp-01-/GetCameraInfo?connection_id=*&camera_id=1"},
    {"/-qvhttp-01-/GetVideoInfo"},
    // The exposure is read from the event stream's items: no request.
    {"/-qvhttp-01-/NightMode?connection_id=**"},
    {"**", ZeroOrMore},
};
// The last step must occur at least once in a full match. A recording that stops earlier passes
// only with `partial`.
constexpr OrderStep kR6Event[] = {
    {"/-qvhttp-01-/OpenCameraServer?vc_host=null_host&priority=*"},
    {"/-qvhttp-01-/ExternalIOConfig?connection_id=*"},
    {"/-qvhttp-01-/ExternalIOStatus?connection_id=*&mmask=0&imask=00&omask=000"},
    {"/-qvhttp-01-/info.cgi?s=*&type=stream&timeout=90", OneOrMore},
};
constexpr OrderStep kR6Image[] = {
    {"/-qvhttp-01-/video.cgi?v=jpg:**", OneOrMore},
};
constexpr OrderStep kR6Mpeg4[] = {
    {"/-qvhttp-01-/video.cgi?v=mp4&type=*", OneOrMore},
};
// The camera inquiries have identical targets, so only their number can be checked. Two must come
// before the optional preset inquiry and two after it. A log with three of them fails a full match
// but passes as a partial one.
constexpr OrderStep kSonyCommand[] = {
    {"/command/inquiry.cgi?inq=system"},
    {"/command/inquiry.cgi?inq=camera"},                    // slot 13
    {"/command/inquiry.cgi?inq=camera"},                    // slot 5
    {"/command/inquiry.cgi?inq=presetposition", Optional},  // snc-p5 only
    {"/command/inquiry.cgi?inq=camera"},                    // slot 27, the codec
    {"/command/inquiry.cgi?inq=camera"},                    // slot 14
    {"**", ZeroOrMore},
};
constexpr OrderStep kSonyEvent[] = {
    {"/command/alarmdata.cgi?interval=90", OneOrMore},
};
constexpr OrderStep kSonyImage[] = {
    {"/mjpeg?interval=*", OneOrMore},
};
// The command socket starts with the inputs counted as checked; the event
// socket's monitor start (after it has read the input count) asks for the
// check, which names the present inputs. It comes once, after the first
// camera's image size, before or after its compression.
constexpr OrderStep kAxisCommand[] = {
    {"/axis-cgi/admin/param.cgi?action=list&group=root.Brand.ProdShortName"},
    {"/axis-cgi/view/imagesize.cgi?camera=*"},
    {"/axis-cgi/io/input.cgi?check=*", Optional},
    {"/axis-cgi/admin/param.cgi?action=list&group=root.Image.I*.Appearance.Compression"},
    {"/axis-cgi/io/input.cgi?check=*", Optional},
    {"**", ZeroOrMore},
};
constexpr OrderStep kAxisEvent[] = {
    {"/axis-cgi/admin/param.cgi?action=list&group=Input.NbrOfInputs"},
    {"/axis-cgi/io/input.cgi?monitor=*", OneOrMore},
};
constexpr OrderStep kAxisImage[] = {
    {"/axis-cgi/mjpg/video.cgi?camera=*&fps=*", OneOrMore},
};

// The camera tools: the setting session, the capability probe, the counts,
// one read per preset, the home position, the tour (PositionSetup), the
// camera's keys, its panorama and ranges over the control commands.
#define TOOL_SET "/admin/-set-?lg=en&em=2&"
// Both prefixes are macros because the compiler joins adjacent string literals only. A constexpr
// pointer could not be put in front of the text in the tables below.
#define TOOL_HTTP "/-qvhttp-01-/"
// The same code list stands under el= and under tl=. A code added to one has to be added to the
// other, at the same place, because the text is compared literally.
constexpr const char* kToolProbe =
    TOOL_SET "el=cb00,ce00,cg00,fb00,fc00,hb00,hb10,hp10,oa00,ra04,ra05,db11,db12,db13,db14,ra06,so11,sp11,oj11,db20,"
             "ea09,ec11&tl=cb00,ce00,cg00,fb00,fc00,hb00,hb10,hp10,oa00,ra04,ra05,db11,db12,db13,db14,ra06,so11,sp11,"
             "oj11,db20,ea09,ec11";
constexpr const char* kToolCameraKeys = TOOL_SET "el=db00-0,db07-0,db20-0,db21-0,db22-0,db23-0,db24-0,db25-0,db26-0";
constexpr const char* kToolRanges = TOOL_HTTP
    "GetCameraInfo?camera_id=1&item=camera_type&item=zoom_tele_end&item=zoom_wide_end&item=pan_left_end&"
    "item=pan_right_end&item=tilt_up_end&item=tilt_down_end";
// The preset step repeats once per preset read. Its stars stop at '&' but may span commas, so the
// literal text between them is what keeps the ten codes in order. The ranges request stands twice:
// once required, and once optional after GetCameraInfoEx.
constexpr OrderStep kPositionSetupStart[] = {
    {TOOL_SET "pt=1"},
    {kToolProbe},
    {TOOL_SET "el=ra00"},
    {TOOL_SET "el=ra04"},
    {TOOL_SET "el=ra03"},
    {TOOL_SET "el=ea00-*,ea01-*,ea02-*,ea03-*,ea04-*,ea05-*,ea06-*,ea07-*,ea09-*,ea10-*", OneOrMore},
    {TOOL_SET "el=db11-0,db12-0,db13-0,db14-0,db27-0,db28-0"},
    {TOOL_SET "el=ec10,ec11", Optional},  // a camera with preset tours
    {kToolCameraKeys},
    {TOOL_HTTP "GetPanoramaInfo?camera_id=1"},
    {TOOL_HTTP "GetPanoramaImage?camera_id=1", Optional},  // a camera with a panorama
    {kToolRanges},
    {TOOL_HTTP "GetCameraInfoEx?camera_id=1"},
    {kToolRanges, Optional},  // tours and pan/tilt
    {TOOL_SET "el=db03"},
};
// Differs from the PositionSetup start in small ways that matter to the literal comparison: no
// ra00 read, preset reads that end at ea07, and a home read without db27 and db28.
constexpr OrderStep kLimitSetupStart[] = {
    {TOOL_SET "pt=1"},
    {kToolProbe},
    {TOOL_SET "el=ra04"},
    {TOOL_SET "el=ra03"},
    {TOOL_SET "el=ea00-*,ea01-*,ea02-*,ea03-*,ea04-*,ea05-*,ea06-*,ea07-*", OneOrMore},
    {TOOL_SET "el=db11-0,db12-0,db13-0,db14-0"},
    {kToolCameraKeys},
    {TOOL_HTTP "GetPanoramaInfo?camera_id=1"},
    {TOOL_HTTP "GetPanoramaImage?camera_id=1", Optional},
    {kToolRanges},
};
// A star also matches nothing, so an empty value such as "ea00-2=&ea01-2=5" still fits. The keys
// and their order are fixed. The index counts from 0, so "-2" is preset 3.
constexpr OrderStep kPresetApply[] = {
    {TOOL_SET "ea00-2=*&ea01-2=*&ea03-2=*&ea04-2=*&ea05-2=*&ea06-2=*&ea07-2=*&ea09-2=*&ea10-2=*"}};
constexpr OrderStep kHomeApply[] = {{TOOL_SET "db11-0=*&db12-0=*&db13-0=*&db14-0=*&db27-0=*&db28-0=*"}};
constexpr OrderStep kRestrictionApply[] = {
    {TOOL_SET "db20-0=*&db21-0=*&db22-0=*&db23-0=*&db24-0=*&db25-0=*&db26-0=*"}};
constexpr OrderStep kTourApply[] = {{TOOL_SET "ec10=*&ec11=*"}};
constexpr OrderStep kSettingSave[] = {{TOOL_SET "pt=4"}};
constexpr OrderStep kSettingClose[] = {{TOOL_SET "pt=5"}};
#undef TOOL_SET
#undef TOOL_HTTP

// Ties a script to its printed name and its table. The span only points at the table, which
// therefore has to have static storage.
struct Script {
    OrderScript script;
    const char* name;
    std::span<const OrderStep> steps;
};
// Rows are found by comparing `script`, not by position, so their order is free. An enumerator
// without a row would get an empty span, which matches nothing but an empty request list.
const Script kScripts[] = {
    {OrderScript::ClassicCommand, "classic command", kClassicCommand},
    {OrderScript::ClassicEvent, "classic event", kClassicEvent},
    {OrderScript::ClassicImage, "classic image", kClassicImage},
    {OrderScript::ClassicAudio, "classic audio", kClassicAudio},
    {OrderScript::R6Command, "kx-r6 command", kR6Command},
    {OrderScript::R6Event, "kx-r6 event", kR6Event},
    {OrderScript::R6Image, "kx-r6 image", kR6Image},
    {OrderScript::R6Mpeg4, "kx-r6 mpeg-4", kR6Mpeg4},
    {OrderScript::SonyCommand, "sony command", kSonyCommand},
    {OrderScript::SonyEvent, "sony event", kSonyEvent},
    {OrderScript::SonyImage, "sony image", kSonyImage},
    {OrderScript::AxisCommand, "axis command", kAxisCommand},
    {OrderScript::AxisEvent, "axis event", kAxisEvent},
    {OrderScript::AxisImage, "axis image", kAxisImage},
    {OrderScript::PositionSetupStart, "positionsetup start", kPositionSetupStart},
    {OrderScript::LimitSetupStart, "limitsetup start", kLimitSetupStart},
    {OrderScript::PresetApply, "preset apply", kPresetApply},
    {OrderScript::HomeApply, "home apply", kHomeApply},
    {OrderScript::RestrictionApply, "restriction apply", kRestrictionApply},
    {OrderScript::TourApply, "tour apply", kTourApply},
    {OrderScript::SettingSave, "setting save", kSettingSave},
    {OrderScript::SettingClose, "setting close", kSettingClose},
};

// Matches with backtracking; patterns are short and never nest.
bool match_at(std::string_view p, std::string_view t) {
    // With the pattern used up, the match holds only if the text is used up too, so a target with
    // extra text at its end does not fit.
    if (p.empty()) return t.empty();
    // Tested before the single star. Otherwise "**" would be read as two single stars, and neither
    // of them can cross an '&'.
    if (p.substr(0, 2) == "**") {
        // The bound is inclusive so that "**" can also swallow the entire rest, or nothing when
        // the text is already empty.
        for (size_t i = 0; i <= t.size(); ++i)
            if (match_at(p.substr(2), t.substr(i))) return true;
        return false;
    }
    if (p[0] == '*') {
        // Tries the shortest value first. For "*&b=2" against "15&b=2" the star takes "", then
        // "1", then "15", where the remaining "&b=2" fits.
        for (size_t i = 0; i <= t.size(); ++i) {
            if (match_at(p.substr(1), t.substr(i))) return true;
            // The break comes after the attempt at this position, so a value may end right before
            // the '&' but never include it.
            if (i < t.size() && t[i] == '&') break;
        }
        return false;
    }
    return !t.empty() && p[0] == t[0] && match_at(p.substr(1), t.substr(1));
}

// Tells whether the targets from `ti` on fit the steps from `si` on. It calls itself for the rest
// after each choice and backs out when that fails. `furthest` is shared by all branches, so after
// a failure it still holds the deepest request index that any of them reached.
bool steps_match(const std::vector<std::string>& targets, size_t ti, std::span<const OrderStep> steps,
                 size_t si, bool partial, size_t& furthest) {
    furthest = std::max(furthest, ti);
    if (ti == targets.size()) {
        if (partial) return true;
        // The requests have run out, so the steps left over must all be ones that may be absent.
        // One remaining One or OneOrMore step spoils a full match.
        for (size_t k = si; k < steps.size(); ++k)
            if (steps[k].count == StepCount::One || steps[k].count == StepCount::OneOrMore) return false;
        return true;
    }
    // Requests are left but no step is there to take them.
    if (si == steps.size()) return false;
    const OrderStep& s = steps[si];
    const bool fits = order_pattern_matches(s.pattern, targets[ti]);
    switch (s.count) {
        case StepCount::One:
            return fits && steps_match(targets, ti + 1, steps, si + 1, partial, furthest);
        case StepCount::Optional:
            // First lets the step take the request, then tries the same request against the next
            // step as if this one were absent.
            return (fits && steps_match(targets, ti + 1, steps, si + 1, partial, furthest)) ||
                   steps_match(targets, ti, steps, si + 1, partial, furthest);
        case StepCount::OneOrMore:
        case StepCount::ZeroOrMore: {
            // Zero repeats are tried first. OneOrMore has no such way out and must consume at
            // least one request below.
            if (s.count == StepCount::ZeroOrMore &&
                steps_match(targets, ti, steps, si + 1, partial, furthest))
                return true;
            // Repeats consume matching requests one at a time.
            size_t k = ti;
            // After each consumed request the remaining steps get a try. With steps A (one or
            // more) and B, and requests A A B, k = 1 fails because the second A is not B, and k =
            // 2 succeeds.
            while (k < targets.size() && order_pattern_matches(s.pattern, targets[k])) {
                ++k;
                if (steps_match(targets, k, steps, si + 1, partial, furthest)) return true;
            }
            return false;
        }
    }
    return false;
}

}  // namespace

// The span is empty for a script that has no row in the table.
std::span<const OrderStep> golden_order(OrderScript script) {
    for (const auto& s : kScripts)
        if (s.script == script) return s.steps;
    return {};
}

const char* order_script_name(OrderScript script) {
    for (const auto& s : kScripts)
        if (s.script == script) return s.name;
    return "?";
}

bool order_pattern_matches(std::string_view pattern, std::string_view target) {
    return match_at(pattern, target);
}

// Requests keep their log order within a connection, which the matcher depends on. The map is
// sorted by connection number.
std::map<uint64_t, std::vector<std::string>> requests_by_connection(const std::vector<RequestRecord>& log) {
    std::map<uint64_t, std::vector<std::string>> out;
    for (const auto& r : log) {
        std::string target = r.target;
        if (target.rfind("http://", 0) == 0) {
            // The search starts at index 7, just behind the scheme and its two slashes, so it
            // finds the slash that begins the path. With an authority of three characters that is
            // index 10. A target without a path becomes "/".
            size_t slash = target.find('/', 7);
            target = slash == std::string::npos ? "/" : target.substr(slash);
        }
        out[r.connection].push_back(std::move(target));
    }
    return out;
}

// `why` is written on a mismatch only; after a match it keeps whatever the caller had in it.
bool order_matches(const std::vector<std::string>& targets, std::span<const OrderStep> steps, bool partial,
                   std::string& why) {
    size_t furthest = 0;
    if (steps_match(targets, 0, steps, 0, partial, furthest)) return true;
    // `furthest` counts from 0 and the message from 1, so furthest = 1 reads "request 2". If it
    // equals the number of targets, every request found a place and required steps were left over,
    // which can happen only without `partial`.
    why = furthest < targets.size() ? "request " + std::to_string(furthest + 1) + " \"" + targets[furthest] +
                                          "\" does not fit the expected order"
                                    : "the sequence ends before the expected requests";
    return false;
}

}  // namespace camsim
