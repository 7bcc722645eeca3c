// The main frame's status bar figures and the main view's covered share of a
// screen rectangle: arithmetic over what the windows report, no windows here.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "nvr/viewer/foundation/slate/geometry.h"

// One icon of the shown layout as the status bar counts it.
struct CUI_StatusIcon {
    bool io_point = false;         // an IoPoint icon (a tile or another camera icon)
    int32_t mpeg4_rate_milli = 0;  // a tile's live MPEG-4 rate in thousandths of a frame a second; 0 none
};

// Live MPEG-4 tiles add their rate; every other IoPoint icon adds MaxRate;
// other icons add nothing.
double CUI_TotalFrameRate(std::span<const CUI_StatusIcon> icons, double max_rate);

// The four pane texts (strings 215 to 218 filled in).
struct CUI_StatusTexts {
    std::u16string frame_rate;     // "Total framerate : %0.1f"
    std::u16string cpu;            // "CPU : %3d%%" (a reading below 0 shows 0)
    std::u16string video_windows;  // "Video window : %d"
    std::u16string events;         // "Display event : %d" (0 when the timeline is hidden)
};
CUI_StatusTexts CUI_FormatStatus(double total_rate, int32_t cpu_percent, int32_t video_windows,
                                 bool timeline_shown, int32_t displayed_events);

// At most one refresh a second: true (and the second noted) when `now` in
// whole seconds is later than the last refresh.
class CUI_StatusThrottle {
  public:
    explicit CUI_StatusThrottle(int64_t constructed_at) : last_(constructed_at) {}
    bool ShouldRefresh(int64_t now_seconds);

  private:
    int64_t last_;
};

// The share of `rect` (screen pixels) that visible floating windows cover,
// counted in whole cells of 32 x 24 from its top-left corner: covered cells x
// 100 / (area / 768). 0 for a rectangle under one cell's area (where the
// division would be by zero).
int32_t CUI_CoveredPercent(const SaRect& rect, std::span<const SaRect> covering);
