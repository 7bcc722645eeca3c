// The defaults of the layout slate's services to its tiles.
#include "nvr/viewer/video/tile/tile_host.h"

#include <algorithm>
#include <cstdio>

#include "nvr/viewer/foundation/nvr_helpers.h"

// Both texts are emptied first, so a time that cannot be converted leaves them blank, not stale. A
// negative snprintf result counts as length 0. A full time takes 8 characters, a date 10, within
// the buffer's 16.
void TileHost::CaptionTimeTexts(int64_t seconds, std::u16string& time, std::u16string& date) {
    time.clear();
    date.clear();
    platform::clock::SystemTime t;
    if (!TimeToLocalSystemTime(seconds, t)) return;
    char buffer[16];
    auto text = [&](int n) { return std::u16string(buffer, buffer + std::max(n, 0)); };
    time = text(std::snprintf(buffer, sizeof buffer, "%02u:%02u:%02u", t.hour, t.minute, t.second));
    date = text(std::snprintf(buffer, sizeof buffer, "%04u/%02u/%02u", t.year, t.month, t.day));
}
