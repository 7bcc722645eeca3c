// The external outputs of a camera server as the outputs dialog edits them, toolkit-free: one
// row per output (at most three), whether it exists, whether a recording situation (a schedule
// item starting, a sensor input firing) switches it on, and its name.
#pragma once

#include <array>
#include <cstdint>
#include <string>

inline constexpr int kExternalOutputCount = 3;

// A row's state: the output keeps its state, or is switched on.
inline constexpr int32_t kOutputStateNotSpecified = 0;
inline constexpr int32_t kOutputStateOn = 1;
// The states' texts in the dialog's lists, in state order.
inline constexpr uint32_t IDS_OUTPUT_NOT_SPECIFIED = 147;  // "Not Specified"
inline constexpr uint32_t IDS_OUTPUT_ON = 148;             // "On"

struct CFG_OutputRow {
    bool visible = false;  // the camera server has this output
    int32_t state = kOutputStateNotSpecified;
    std::u16string name;  // as the camera server reports it, in the user's language
    bool operator==(const CFG_OutputRow&) const = default;
};

using CFG_OutputRows = std::array<CFG_OutputRow, kExternalOutputCount>;

// A row's state from an output state stored in a schedule item or sensor setting, where 1 to 4
// switch the output on: On for those, Not Specified for anything else.
int32_t CFG_OutputRowState(int32_t stored);
