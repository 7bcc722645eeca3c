// Event lines (see mdl_event_line.h).
#include "nvr/viewer/model/events/mdl_event_line.h"

#include <strings.h>

#include <string>

#include "nvr/lib/support/nvrtime.h"
#include "nvr/lib/support/parse.h"
#include "nvr/viewer/foundation/nvr_camera_model.h"
#include "platform/text/utf.h"

namespace {

// Turns one line of text into an event record: it picks the layout, checks the length, reads the
// time stamp, then cuts code, priority and description at fixed offsets.
constexpr size_t kStampLength = 28;

int32_t leading_decimal(std::string_view s) {
    int64_t v = 0;
    for (size_t i = 0; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        v = v * 10 + (s[i] - '0');
        // Testing after every digit keeps v far below the int64_t limit; 99999999999 yields
        // INT32_MAX, and text without a leading digit yields 0.
        if (v > INT32_MAX) return INT32_MAX;
    }
    return int32_t(v);
}

}  // namespace

bool MDL_ParseEventLine(std::string_view line, MDL_EventRecord& out) {
    const bool local =
        line.size() >= MDL_LOCAL_TEST_MIN && strncasecmp(line.data() + MDL_LOCAL_AT, "LOCAL", 5) == 0;
    // Must precede the cuts below, as substr throws past the end. A LOCAL line of exactly 66
    // characters passes with an empty description.
    if (line.size() < (local ? MDL_LOCAL_LAYOUT_MIN : MDL_LINE_LAYOUT_MIN)) return false;
    const std::string stamp(line.substr(0, kStampLength));
    NvrTime t;
    if (UT_parse_event_time(stamp.c_str(), &t, nullptr) != 1) return false;
    const int64_t seconds = UT_nvrtime_to_time64(t);
    if (seconds < 0) return false;

    std::string_view text;
    if (local) {
        text = line.substr(MDL_LOCAL_LAYOUT_MIN);
    } else {
        const size_t colon = line.find(':', MDL_LINE_LAYOUT_MIN);
        if (colon != std::string_view::npos) {
            text = line.substr(colon + 1);
            if (!text.empty() && text.front() == ' ') text.remove_prefix(1);
        }
    }
    std::u16string description = platform::text::utf8_to_utf16(text);
    if (description.size() > 1 && description.back() == u'\r') description.pop_back();

    // Filled only after the last refusal, which keeps the caller's record unchanged on failure.
    out.time = seconds;
    out.milliseconds = t.ms % 1000;
    out.code = EventCodeToIndex(line.substr(local ? MDL_LOCAL_CODE_AT : MDL_LINE_CODE_AT, 5));
    out.priority = leading_decimal(line.substr(local ? MDL_LOCAL_PRIORITY_AT : MDL_LINE_PRIORITY_AT));
    out.description = std::move(description);
    return true;
}
