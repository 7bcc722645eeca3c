// The backlight selector's lists: the entries of each level count with their strings and
// values, "Not Specified" by the unspecified-is-zero flag, and the entry shown for a level.
#include "nvr/viewer/config/controls/backlight_levels.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The entries as "id:value" pairs, easy to compare and read.
std::vector<std::string> Listed(int32_t count, bool unspecifiedIsZero) {
    std::vector<std::string> out;
    for (const CFG_BacklightEntry& e : CFG_BacklightEntries(count, unspecifiedIsZero))
        out.push_back(std::to_string(e.textId) + ":" + std::to_string(e.value));
    return out;
}

}  // namespace

TEST(BacklightLevels, EachCountListsItsStepsAfterNotSpecified) {
    using L = std::vector<std::string>;
    EXPECT_EQ(Listed(2, false), (L{"530:-1", "434:4", "433:6"}));
    EXPECT_EQ(Listed(2, true), (L{"487:0", "434:4", "433:6"}));
    EXPECT_EQ(Listed(4, false), (L{"530:-1", "434:4", "477:5", "478:6", "479:7"}));
    EXPECT_EQ(Listed(7, true), (L{"487:0", "531:1", "532:2", "533:3", "534:4", "535:5", "536:6", "537:7"}));
    EXPECT_EQ(Listed(0, false), Listed(2, false)) << "any other count gives the two steps";
    EXPECT_EQ(Listed(5, true), Listed(2, true));

    const auto four = CFG_BacklightEntries(4, false);
    EXPECT_EQ(std::u16string(four[0].text), u"Not Specified");
    EXPECT_EQ(std::u16string(four[3].text), u"Medium");
    EXPECT_EQ(std::u16string(CFG_BacklightEntries(7, false)[4].text), u"0");
    EXPECT_EQ(std::u16string(CFG_BacklightEntries(2, false)[2].text), u"On");
}

TEST(BacklightLevels, TheLevelPicksItsEntryOrNoneOutsideTheList) {
    const struct {
        int32_t count, level;
        int entry;
    } cases[] = {
        {2, 5, 2},  {2, 4, 1}, {2, 6, 2}, {2, 7, 2}, {2, 3, 0},  {2, 8, 0},  {2, -1, 0},
        {9, 4, 1},  {4, 3, 0}, {4, 4, 1}, {4, 7, 4}, {4, 8, -1}, {4, -1, 0}, {7, 0, 0},
        {7, -1, 0}, {7, 1, 1}, {7, 4, 4}, {7, 7, 7}, {7, 8, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CFG_BacklightEntryForLevel(c.count, c.level), c.entry)
            << c.count << " steps, level " << c.level;
}
