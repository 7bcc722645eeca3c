// Event priorities 1 (highest) to 5 (lowest): their names and their two
// colour sets, bright for cameras highlighted in the layout and dark for the
// others, as the timeline markers, the event lists and the tiles' event bar
// draw them. The brushes are one constant table: slot 0 the timeline's
// recorded-interval brush, slots 1 to 12 priorities 0 to 5, bright then dark.
//
// Names are strings 455 to 459; a priority outside 1 to 5 draws black.
#pragma once

#include <cstdint>
#include <string>

#include "nvr/viewer/foundation/slate/geometry.h"

inline constexpr int32_t kEventPriorityHighest = 1;
inline constexpr int32_t kEventPriorityLowest = 5;

// String ids of the priority names ("1. Highest" ... "5. Lowest").
inline constexpr uint32_t IDS_EVENT_PRIORITY_1 = 455;
// The name's string id of a priority 1 to 5; 0 for others.
uint32_t EventPriorityNameId(int32_t priority);
// The name: the program's table, else the built-in English; "" for others.
std::u16string EventPriorityName(int32_t priority);

// The colour of a priority; black for priority 0 and values outside 0 to 5.
SaColor GetEventPriorityColor(int32_t priority, bool bright);

// A solid brush of the cache.
struct EventBrush {
    int32_t slot;  // 0 .. 12
    SaColor color;
};
inline constexpr int32_t kEventBrushSlots = 13;
// The brush of a priority's colour (priorities outside 0 to 5: that of 0).
const EventBrush& GetEventPriorityBrush(int32_t priority, bool bright);
// Slot 0: the recorded intervals of the timeline, RGB(35,35,35).
const EventBrush& GetRecordedIntervalBrush();
