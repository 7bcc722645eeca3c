// Status bar figures and the covered share (see status_figures.h).
#include "nvr/viewer/shell/status_figures.h"

#include <charconv>
#include <cstdio>
#include <string_view>

#include "platform/text/utf.h"

namespace {

// Turns counts and rectangles handed in by the caller into status bar texts and a coverage
// percentage. The functions depend on their arguments alone; the only state kept between calls is
// the last refreshed second in CUI_StatusThrottle. A frame rate total is a plain double, and
// rounding to one decimal happens only when the text is made.
constexpr int32_t kCellWidth = 32;
constexpr int32_t kCellHeight = 24;

// Strict overlap: touching edges do not count.
bool overlaps(const SaRect& a, const SaRect& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// The text is cut at 63 bytes and always terminated; the longest number, "Video window :
// -2147483648", still fits easily.
template <typename... Args>
std::u16string format(const char* fmt, Args... args) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, args...);
    return platform::text::utf8_to_utf16(buf);
}

}  // namespace

double CUI_TotalFrameRate(std::span<const CUI_StatusIcon> icons, double max_rate) {
    double total = 0;
    for (const CUI_StatusIcon& icon : icons) {
        if (!icon.io_point) continue;
        // The rate is stored in thousandths, so 12500 adds 12.5, while a rate of 0 adds the full
        // max_rate.
        total += icon.mpeg4_rate_milli != 0 ? icon.mpeg4_rate_milli * 0.001 : max_rate;
    }
    return total;
}

CUI_StatusTexts CUI_FormatStatus(double total_rate, int32_t cpu_percent, int32_t video_windows,
                                 bool timeline_shown, int32_t displayed_events) {
    CUI_StatusTexts t;
    // One decimal with a point whatever the process locale says (the Qt
    // side sets the user's locale, whose point may be a comma).
    char rate[48];
    // 12.34 becomes "12.3". to_chars writes no terminator, so the length must come from r.ptr; a
    // value too long for the buffer sets r.ec and shows "0.0".
    const auto r = std::to_chars(rate, rate + sizeof rate, total_rate, std::chars_format::fixed, 1);
    t.frame_rate =
        u"Total framerate : " +
        platform::text::utf8_to_utf16(r.ec == std::errc() ? std::string_view(rate, size_t(r.ptr - rate))
                                                          : std::string_view("0.0"));
    t.cpu = format("CPU : %3d%%", cpu_percent < 0 ? 0 : int(cpu_percent));
    t.video_windows = format("Video window : %d", int(video_windows));
    t.events = format("Display event : %d", timeline_shown ? int(displayed_events) : 0);
    return t;
}

bool CUI_StatusThrottle::ShouldRefresh(int64_t now_seconds) {
    // A clock that steps back also gives false, until it has passed last_ again.
    if (now_seconds <= last_) return false;
    last_ = now_seconds;
    return true;
}

int32_t CUI_CoveredPercent(const SaRect& rect, std::span<const SaRect> covering) {
    const int64_t area = int64_t(rect.right - rect.left) * int64_t(rect.bottom - rect.top);
    // A 100 x 50 rectangle has area 5000, and 5000 / 768 gives 6 cells: three columns by two rows.
    // A window over its left 40 pixels at full height touches two columns in both rows, so the
    // result is 400 / 6 = 66.
    const int64_t cells_in_area = area / (kCellWidth * kCellHeight);
    if (cells_in_area <= 0) return 0;
    int64_t covered = 0;
    for (int32_t top = rect.top; top + kCellHeight <= rect.bottom; top += kCellHeight) {
        for (int32_t left = rect.left; left + kCellWidth <= rect.right; left += kCellWidth) {
            const SaRect cell{left, top, left + kCellWidth, top + kCellHeight};
            for (const SaRect& window : covering) {
                if (overlaps(cell, window)) {
                    ++covered;
                    // One window is enough: a cell under several windows must count once.
                    break;
                }
            }
        }
    }
    return int32_t(covered * 100 / cells_in_area);
}
