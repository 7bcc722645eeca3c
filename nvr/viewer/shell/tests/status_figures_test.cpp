// Status bar figures and the covered share of a rectangle.
#include "nvr/viewer/shell/status_figures.h"

#include <gtest/gtest.h>

#include <clocale>
#include <vector>

#include "platform/text/utf.h"
#include "platform/testing/utf_text.h"

namespace {

using platform::testing::narrow;

// An icon's rate is in thousandths of a frame per second, and 0 means it has none of its own and
// counts with max_rate: 29970 and 0 give 29.97 + 5.0 = 34.97. max_rate is no cap, as two tiles of
// 15000 still add up to 30.0 with a max_rate of 2.5.
TEST(StatusFigures, TotalFrameRate) {
    const struct {
        std::vector<CUI_StatusIcon> icons;
        double max_rate;
        double total;
    } cases[] = {
        {{}, 5.0, 0.0},
        {{{true, 0}}, 5.0, 5.0},  // one JPEG tile: MaxRate
        {{{true, 29970}, {true, 0}, {false, 0}},
         5.0,
         34.97},  // an MPEG-4 tile's own rate; other icons skipped
        {{{true, 15000}, {true, 15000}}, 2.5, 30.0},
    };
    for (const auto& c : cases) EXPECT_NEAR(CUI_TotalFrameRate(c.icons, c.max_rate), c.total, 1e-9);
}

// The rate is rounded to one decimal (34.97 shows as 35.0), the CPU load is padded to three places
// and a negative load shows as 0. Without the timeline the event count shows as 0, even when 12 is
// passed.
TEST(StatusFigures, PaneTexts) {
    const struct {
        double rate;
        int32_t cpu, windows;
        bool timeline;
        int32_t events;
        const char *rate_text, *cpu_text, *windows_text, *events_text;
    } cases[] = {
        {5.0, 7, 1, true, 12, "Total framerate : 5.0", "CPU :   7%", "Video window : 1",
         "Display event : 12"},
        {34.97, -1, 16, false, 12, "Total framerate : 35.0", "CPU :   0%", "Video window : 16",
         "Display event : 0"},
        {0.04, 100, 0, true, 0, "Total framerate : 0.0", "CPU : 100%", "Video window : 0",
         "Display event : 0"},
    };
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because the next setlocale call may overwrite the string that old points to.
    const std::string kept = old ? old : "C";
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");  // a comma locale when installed; the text keeps its point
    for (const auto& c : cases) {
        const CUI_StatusTexts t = CUI_FormatStatus(c.rate, c.cpu, c.windows, c.timeline, c.events);
        EXPECT_EQ(narrow(t.frame_rate), c.rate_text);
        EXPECT_EQ(narrow(t.cpu), c.cpu_text);
        EXPECT_EQ(narrow(t.video_windows), c.windows_text);
        EXPECT_EQ(narrow(t.events), c.events_text);
    }
    // The locale belongs to the whole process, so it is put back for later tests. The loop uses
    // EXPECT, not ASSERT, so a failed row still gets here.
    std::setlocale(LC_NUMERIC, kept.c_str());
}

TEST(StatusFigures, OneRefreshASecond) {
    CUI_StatusThrottle throttle(1000);
    EXPECT_FALSE(throttle.ShouldRefresh(1000));  // the second of construction
    EXPECT_TRUE(throttle.ShouldRefresh(1001));
    EXPECT_FALSE(throttle.ShouldRefresh(1001));  // two updates in one second: one refresh
    EXPECT_FALSE(throttle.ShouldRefresh(999));   // a clock set back waits
    EXPECT_TRUE(throttle.ShouldRefresh(1005));
}

// A cell counts in full as soon as a window overlaps it: reaching one pixel into the corner
// already gives 1. Right and bottom edges are exclusive, so a window ending at 100 misses a tile
// starting there.
TEST(StatusFigures, CoveredPercent) {
    // 320 x 240 pixels make cells of 32 x 24, each worth 1 percent. The left half is 5 columns of
    // 10 cells, hence 50 in the row with two overlapping windows.
    const SaRect tile{100, 100, 420, 340};  // 10 x 10 cells
    const struct {
        const char* name;
        SaRect rect;
        std::vector<SaRect> covering;
        int32_t percent;
    } cases[] = {
        {"nothing over it", tile, {}, 0},
        {"one window over the top-left cell", tile, {{0, 0, 101, 101}}, 1},
        {"touching edges do not count", tile, {{0, 0, 100, 340}, {420, 100, 500, 340}}, 0},
        {"the left half, cells counted once", tile, {{100, 100, 260, 340}, {90, 90, 250, 350}}, 50},
        {"all of it", tile, {{0, 0, 1000, 1000}}, 100},
        {"partial cells at the edges are not walked", {0, 0, 40, 30}, {{35, 25, 40, 30}}, 0},
        {"under one cell's area: 0, no division by zero", {0, 0, 31, 23}, {{0, 0, 100, 100}}, 0},
        {"an empty rectangle", {5, 5, 5, 5}, {{0, 0, 100, 100}}, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(CUI_CoveredPercent(c.rect, c.covering), c.percent) << c.name;
}

}  // namespace
