// The settings pages' number edits with their up-down controls, toolkit-free: the value of a
// text as the pages read it, what a step of the up-down control makes of it, and the clamp
// when the edit loses the focus.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The values an edit keeps, both bounds included.
struct CFG_NumberRange {
    int32_t low;
    int32_t high;
};

// The leading decimal integer of the text (blanks, a sign, digits), saturated; 0 without one.
int32_t CFG_NumberOfText(std::u16string_view text);
// `value` brought into the range.
int32_t CFG_ClampNumber(int32_t value, CFG_NumberRange range);
// A step of `delta` from the text's value, clamped: the new value, or none when it stays.
std::optional<int32_t> CFG_StepNumber(std::u16string_view text, int32_t delta, CFG_NumberRange range);
// A value as the edits show it ("%d").
std::u16string CFG_NumberText(int32_t value);
