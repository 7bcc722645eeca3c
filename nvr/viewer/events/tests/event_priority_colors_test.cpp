// Event priority colours, brushes and names against the priority table.
#include "nvr/viewer/events/event_priority_colors.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/text/utf.h"

namespace {

// Priorities 1 to 5 each have a bright shade, a dark shade and a name; 0, 6 and -1 lie just
// outside that range and must give black and an empty name.
TEST(EventPriorityColors, TableBrushesAndNames) {
    const struct {
        int32_t priority;
        SaColor bright, dark;
        const char* name;
    } cases[] = {
        {1, SaRgb(255, 0, 0), SaRgb(87, 36, 36), "1. Highest"},
        {2, SaRgb(255, 153, 0), SaRgb(87, 61, 42), "2. High"},
        {3, SaRgb(255, 255, 0), SaRgb(84, 78, 37), "3. Medium"},
        {4, SaRgb(153, 204, 0), SaRgb(65, 77, 39), "4. Low"},
        {5, SaRgb(51, 153, 0), SaRgb(41, 69, 37), "5. Lowest"},
        {0, SaRgb(0, 0, 0), SaRgb(0, 0, 0), ""},
        {6, SaRgb(0, 0, 0), SaRgb(0, 0, 0), ""},
        {-1, SaRgb(0, 0, 0), SaRgb(0, 0, 0), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.priority);
        EXPECT_EQ(GetEventPriorityColor(c.priority, true), c.bright);
        EXPECT_EQ(GetEventPriorityColor(c.priority, false), c.dark);
        // The brush must carry the same colour as the direct lookup, so the two cannot drift
        // apart.
        EXPECT_EQ(GetEventPriorityBrush(c.priority, true).color, c.bright);
        EXPECT_EQ(GetEventPriorityBrush(c.priority, false).color, c.dark);
        EXPECT_EQ(platform::text::utf16_to_utf8(EventPriorityName(c.priority)), c.name);
    }
    EXPECT_EQ(EventPriorityNameId(1), 455u);
    EXPECT_EQ(EventPriorityNameId(5), 459u);
    EXPECT_EQ(GetRecordedIntervalBrush().color, SaRgb(35, 35, 35));

    // Thirteen slots: the interval brush first, each colour of the table once.
    std::set<int32_t> slots{GetRecordedIntervalBrush().slot};
    // Priority 0 is included for the black brushes: 6 priorities times 2 shades, plus the interval
    // brush, make 13. A shared slot would shrink the set.
    for (int32_t p = 0; p <= 5; ++p)
        for (bool bright : {true, false}) slots.insert(GetEventPriorityBrush(p, bright).slot);
    EXPECT_EQ(slots.size(), size_t(kEventBrushSlots));
    // Distinct slots running from 0 to the count minus one leave no gaps.
    EXPECT_EQ(*slots.begin(), 0);
    EXPECT_EQ(*slots.rbegin(), kEventBrushSlots - 1);
    // Comparing addresses shows that an unknown priority reuses the brush object of priority 0,
    // not an equal copy.
    EXPECT_EQ(&GetEventPriorityBrush(9, true), &GetEventPriorityBrush(0, true));
}

}  // namespace
