// The custom grid dialog's logic: 4:3 kept while typing, spinning and leaving an edit, the
// limits, and which pairs reach the layout as a preview.
#include "nvr/viewer/layouts/custom_grid_size.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

using Pair = std::pair<int32_t, int32_t>;

// Decimal digits and the minus sign are ASCII, so widening each char gives the same UTF-16 text.
std::u16string Text(int32_t value) {
    const std::string s = std::to_string(value);
    return std::u16string(s.begin(), s.end());
}

// One user action. The typing kinds read only text, the spinning kinds only delta, and the leaving
// kinds neither.
struct Step {
    enum Kind { kTypeWidth, kTypeHeight, kSpinWidth, kSpinHeight, kLeaveWidth, kLeaveHeight } kind;
    std::u16string text;  // typed key by key
    int32_t delta = 0;
};

TEST(CustomGridSize, KeepsFourToThreeWithinTheLimits) {
    struct Case {
        const char* what;
        Pair start;
        std::vector<Step> steps;
        Pair want;        // the texts' values at the end
        Pair last_shown;  // the last pair previewed
        std::vector<Pair> never_shown;
    };
    // Each case starts from its own pair. For the height spun from 1919, the first step reaches
    // 1920 and width 2560, and the second must change nothing. For 9999 typed as the height, the
    // width follows to 9999 * 4 / 3 = 13332; that pair may stand in the edits but must not be
    // previewed, and leaving brings both down to 2560 x 1920.
    const Case cases[] = {
        {"641 wide gives 480 (480.75 truncated)",
         {640, 480},
         {{Step::kTypeWidth, u"641"}},
         {641, 480},
         {641, 480},
         {}},
        {"100 wide gives 75, not previewed; leaving gives 160 x 120",
         {640, 480},
         {{Step::kTypeWidth, u"100"}},
         {100, 75},
         {640, 480},
         {{100, 75}}},
        {"... and leaving the edit",
         {640, 480},
         {{Step::kTypeWidth, u"100"}, {Step::kLeaveWidth, u""}},
         {160, 120},
         {160, 120},
         {}},
        {"500 high gives 666 (666.67 truncated)",
         {640, 480},
         {{Step::kTypeHeight, u"500"}},
         {666, 500},
         {666, 500},
         {}},
        {"spinning the height past 1920",
         {2558, 1919},
         {{Step::kSpinHeight, u"", 1}, {Step::kSpinHeight, u"", 1}},
         {2560, 1920},
         {2560, 1920},
         {{2561, 1921}}},
        {"spinning the width past 2560",
         {2559, 1919},
         {{Step::kSpinWidth, u"", 1}, {Step::kSpinWidth, u"", 1}},
         {2560, 1920},
         {2560, 1920},
         {}},
        {"spinning the width below 160",
         {160, 120},
         {{Step::kSpinWidth, u"", -1}},
         {160, 120},
         {160, 120},
         {}},
        {"a height too large is clamped on leaving",
         {640, 480},
         {{Step::kTypeHeight, u"9999"}, {Step::kLeaveHeight, u""}},
         {2560, 1920},
         {2560, 1920},
         {{13332, 9999}}},
    };
    for (const Case& c : cases) {
        // Declared before the object under test because its callback appends here by reference.
        std::vector<Pair> shown;
        CustomGridSize size(c.start.first, c.start.second,
                            [&](int32_t w, int32_t h) { shown.emplace_back(w, h); });
        size.Init();
        // Init must preview the starting pair exactly once. This also guarantees that shown is not
        // empty when back() is read below.
        ASSERT_EQ(shown, std::vector<Pair>{c.start}) << c.what;
        for (const Step& step : c.steps) {
            switch (step.kind) {
                case Step::kTypeWidth:
                case Step::kTypeHeight: {
                    // Typed into an emptied edit, key by key.
                    std::u16string typed;
                    // Every key passes the whole text so far, as an edit's change notification
                    // would. Typing 100 therefore sends 1, 10 and 100, all under the least width
                    // of 160, which is why the last preview is still 640 x 480.
                    for (char16_t key : step.text) {
                        typed += key;
                        if (step.kind == Step::kTypeWidth)
                            size.WidthEdited(typed);
                        else
                            size.HeightEdited(typed);
                    }
                    break;
                }
                case Step::kSpinWidth:
                    size.WidthSpun(step.delta);
                    break;
                case Step::kSpinHeight:
                    size.HeightSpun(step.delta);
                    break;
                case Step::kLeaveWidth:
                    size.WidthLeft();
                    break;
                case Step::kLeaveHeight:
                    size.HeightLeft();
                    break;
            }
        }
        // Texts, numbers and spin positions are compared separately, since each has its own
        // accessor and all must agree after every kind of step. This holds for a pair outside the
        // limits too: 100 x 75 is expected in all three although it was never previewed.
        EXPECT_EQ(size.WidthText(), Text(c.want.first)) << c.what;
        EXPECT_EQ(size.HeightText(), Text(c.want.second)) << c.what;
        EXPECT_EQ(Pair(size.Width(), size.Height()), c.want) << c.what;
        EXPECT_EQ(Pair(size.WidthSpin(), size.HeightSpin()), c.want) << c.what;
        EXPECT_EQ(shown.back(), c.last_shown) << c.what;
        // Covers the pairs previewed on the way as well as the last one, so a half-typed value
        // that slipped through is caught even if a later step corrected it.
        for (const Pair& p : shown) {
            EXPECT_TRUE(p.first >= kCustomGridMinWidth && p.first <= kCustomGridMaxWidth) << c.what;
            EXPECT_TRUE(p.second >= kCustomGridMinHeight && p.second <= kCustomGridMaxHeight) << c.what;
        }
        // Names the exact pairs a case could let out by mistake, such as 2561 x 1921 after one
        // spin too many.
        for (const Pair& p : c.never_shown) EXPECT_EQ(std::count(shown.begin(), shown.end(), p), 0) << c.what;
    }
}

TEST(CustomGridSize, EditsBeforeInitAreIgnored) {
    int previews = 0;
    CustomGridSize size(640, 480, [&](int32_t, int32_t) { ++previews; });
    // 800 lies within the limits and would be accepted after Init, so only the missing Init call
    // can explain the unchanged width.
    size.WidthEdited(u"800");
    EXPECT_EQ(size.Width(), 640);
    // Must be checked before Init, which makes a preview of its own.
    EXPECT_EQ(previews, 0);
    size.Init();
    // The texts come from the constructor's pair, showing that the early edit was dropped and not
    // kept for later.
    EXPECT_EQ(size.WidthText(), u"640");
    EXPECT_EQ(size.HeightText(), u"480");
}

}  // namespace
