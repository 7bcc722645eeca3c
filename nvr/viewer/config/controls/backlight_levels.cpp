// The backlight selector's lists (see backlight_levels.h).
#include "nvr/viewer/config/controls/backlight_levels.h"

#include <span>

namespace {

// Both read the same on screen but differ in string id and value, so the value alone tells the
// owner whether to send 0 or leave the camera alone.
constexpr CFG_BacklightEntry kUnspecifiedZero{487, u"Not Specified", 0};
constexpr CFG_BacklightEntry kUnspecifiedLeave{530, u"Not Specified", -1};

// Values run from 4, so the entry at position n of the full list stands for level n + 3.
constexpr CFG_BacklightEntry kFourSteps[] = {
    {434, u"Off", 4}, {477, u"Low", 5}, {478, u"Medium", 6}, {479, u"High", 7}};
constexpr CFG_BacklightEntry kSevenSteps[] = {{531, u"-3", 1}, {532, u"-2", 2}, {533, u"-1", 3},
                                              {534, u"0", 4},  {535, u"+1", 5}, {536, u"+2", 6},
                                              {537, u"+3", 7}};
constexpr CFG_BacklightEntry kTwoSteps[] = {{434, u"Off", 4}, {433, u"On", 6}};

// The spans point at constants with static lifetime, so they stay valid after the return.
std::span<const CFG_BacklightEntry> Steps(int32_t levelCount) {
    switch (levelCount) {
        case 4:
            return kFourSteps;
        case 7:
            return kSevenSteps;
        default:
            return kTwoSteps;
    }
}

}  // namespace

std::vector<CFG_BacklightEntry> CFG_BacklightEntries(int32_t levelCount, bool unspecifiedIsZero) {
    std::vector<CFG_BacklightEntry> entries{unspecifiedIsZero ? kUnspecifiedZero : kUnspecifiedLeave};
    for (const CFG_BacklightEntry& e : Steps(levelCount)) entries.push_back(e);
    return entries;
}

// Positions count "Not Specified" as 0. With four steps, level 6 gives 3, "Medium".
int CFG_BacklightEntryForLevel(int32_t levelCount, int32_t level) {
    int entry = 0;
    switch (levelCount) {
        case 4:
            entry = level < 4 ? 0 : level - 3;
            break;
        case 7:
            entry = level < 1 ? 0 : level;
            break;
        default:
            // "On" is listed as 6 but is shown for 5 to 7; other levels except 4 show "Not
            // Specified".
            entry = level == 4 ? 1 : (level >= 5 && level <= 7 ? 2 : 0);
            break;
    }
    // Steps leaves out the first entry, so a position equal to its size is still valid.
    return entry <= static_cast<int>(Steps(levelCount).size()) ? entry : -1;
}
