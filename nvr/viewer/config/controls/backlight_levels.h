// The backlight selector's lists (CCFG_BacklightControl), toolkit-free: the entries a camera's
// backlight-compensation level count offers, each a string and the level value it stands for,
// and the entry shown for a level.
//
// The first entry is always "Not Specified": value 0 where the owner shows a live camera value
// (unspecified-is-zero on), -1 where it means "leave the camera's setting alone" (off).
#pragma once

#include <cstdint>
#include <vector>

struct CFG_BacklightEntry {
    uint32_t textId;       // the string resource
    const char16_t* text;  // its built-in English text
    int32_t value;         // the level it stands for
    bool operator==(const CFG_BacklightEntry&) const = default;
};

// The entries for a level count: 4 and 7 give their lists, any other count the two-step list
// (Off, On).
std::vector<CFG_BacklightEntry> CFG_BacklightEntries(int32_t levelCount, bool unspecifiedIsZero);

// The entry shown for `level`, or -1 when the list has none for it (level 8 with four steps).
int CFG_BacklightEntryForLevel(int32_t levelCount, int32_t level);
