// Event priority names, colours and brushes (see event_priority_colors.h).
#include "nvr/viewer/events/event_priority_colors.h"

#include "platform/ui/ui_services.h"

namespace {

// Maps an event priority to a name, a colour and a brush held in constant tables. The colour and
// brush lookups share row_of, which sends a priority outside the table to row 0, while the name
// lookup has a range check of its own and prefers the string resource to the built-in text. The
// brushes take their colours from the colour table, so a colour is changed in one place.
struct PriorityColors {
    SaColor bright;
    SaColor dark;
};
// Indexed by priority 0 to 5.
// clang-format off
constexpr PriorityColors kPriorityColors[] = {
    {SaRgb(0, 0, 0), SaRgb(0, 0, 0)},
    {SaRgb(255, 0, 0), SaRgb(87, 36, 36)},
    {SaRgb(255, 153, 0), SaRgb(87, 61, 42)},
    {SaRgb(255, 255, 0), SaRgb(84, 78, 37)},
    {SaRgb(153, 204, 0), SaRgb(65, 77, 39)},
    {SaRgb(51, 153, 0), SaRgb(41, 69, 37)},
};
// clang-format on
constexpr int32_t kColorRows = int32_t(sizeof kPriorityColors / sizeof kPriorityColors[0]);

constexpr const char16_t* kPriorityNames[] = {u"1. Highest", u"2. High", u"3. Medium", u"4. Low",
                                              u"5. Lowest"};

constexpr int32_t row_of(int32_t priority) {
    return priority >= 0 && priority < kColorRows ? priority : 0;
}

// Slot 0 the interval brush; then each priority's bright and dark brush.
// clang-format off
constexpr EventBrush kBrushes[kEventBrushSlots] = {
    {0, SaRgb(35, 35, 35)},
    {1, kPriorityColors[0].bright}, {2, kPriorityColors[0].dark},
    {3, kPriorityColors[1].bright}, {4, kPriorityColors[1].dark},
    {5, kPriorityColors[2].bright}, {6, kPriorityColors[2].dark},
    {7, kPriorityColors[3].bright}, {8, kPriorityColors[3].dark},
    {9, kPriorityColors[4].bright}, {10, kPriorityColors[4].dark},
    {11, kPriorityColors[5].bright}, {12, kPriorityColors[5].dark},
};
// clang-format on

}  // namespace

uint32_t EventPriorityNameId(int32_t priority) {
    if (priority < kEventPriorityHighest || priority > kEventPriorityLowest) return 0;
    // Priority 3 gives 455 + 2 = 457.
    return IDS_EVENT_PRIORITY_1 + uint32_t(priority - 1);
}

std::u16string EventPriorityName(int32_t priority) {
    const uint32_t id = EventPriorityNameId(priority);
    if (id == 0) return {};
    std::u16string text = platform::ui::ui_services().load_string(id);
    // A non-zero id means the priority is 1 to 5, so the index stays within the five names.
    return text.empty() ? std::u16string(kPriorityNames[priority - 1]) : text;
}

SaColor GetEventPriorityColor(int32_t priority, bool bright) {
    const PriorityColors& c = kPriorityColors[row_of(priority)];
    return bright ? c.bright : c.dark;
}

const EventBrush& GetEventPriorityBrush(int32_t priority, bool bright) {
    // Slot 0 is skipped: priority 3 gives 1 + 2 * 3 = 7 for bright and 8 for dark.
    return kBrushes[1 + 2 * row_of(priority) + (bright ? 0 : 1)];
}

const EventBrush& GetRecordedIntervalBrush() {
    return kBrushes[0];
}
