// The number edits' rules (see number_edit_rules.h).
#include "nvr/viewer/config/settings/number_edit_rules.h"

#include <algorithm>
#include <string>

#include "nvr/viewer/shell/command_line.h"

// Converts between an edit's text and its number, and keeps stepped or typed numbers inside a
// range; the functions hold no state.
int32_t CFG_NumberOfText(std::u16string_view text) {
    int32_t value = 0;
    return ReadLeadingInt(text, value) ? value : 0;
}

int32_t CFG_ClampNumber(int32_t value, CFG_NumberRange range) {
    return std::clamp(value, range.low, range.high);
}

std::optional<int32_t> CFG_StepNumber(std::u16string_view text, int32_t delta, CFG_NumberRange range) {
    const int32_t value = CFG_NumberOfText(text);
    // The sum is formed in 64 bits, so a step up from INT32_MAX cannot overflow before the clamp.
    const int32_t stepped =
        CFG_ClampNumber(int32_t(std::clamp<int64_t>(int64_t(value) + delta, INT32_MIN, INT32_MAX)), range);
    // With 0 to 99, "99" stepped by 1 gives none, while "150" gives 99.
    if (stepped == value) return std::nullopt;
    return stepped;
}

std::u16string CFG_NumberText(int32_t value) {
    const std::string text = std::to_string(value);
    return std::u16string(text.begin(), text.end());
}
