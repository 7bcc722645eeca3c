// The device context's mappings: the text mapping's origins, the anisotropic
// mapping's scaled axes (rounded to the nearest pixel, both ways), text
// extents in logical units, and the mapping saved and restored with the state.
#include <gtest/gtest.h>

#include "nvr/viewer/foundation/slate/recording_dc.h"

namespace {

TEST(DcMapping, TextAndAnisotropicMappings) {
    RecordingDc dc;
    dc.SetWindowOrg({10, 0});
    dc.SetViewportOrg({0, 5});
    EXPECT_EQ(dc.LPtoDP(SaPoint{15, 1}), (SaPoint{5, 6}));
    // Extents mean nothing under the text mapping.
    dc.SetWindowExt({2, 2});
    EXPECT_EQ(dc.GetWindowExt(), (SaSize{1, 1}));

    // A span of 14400 s onto 1000 pixels, 76 units high for 76 pixels.
    EXPECT_EQ(dc.SetMapMode(SA_MM_ANISOTROPIC), SA_MM_TEXT);
    dc.SetWindowOrg({0, 0});
    dc.SetViewportOrg({0, 0});
    dc.SetWindowExt({14400, 76});
    dc.SetViewportExt({1000, 76});
    const struct {
        SaPoint logical;
        SaPoint device;
    } cases[] = {
        {{0, 0}, {0, 0}},       {{14400, 76}, {1000, 76}}, {{7200, 50}, {500, 50}},
        {{7, 1}, {0, 1}},       {{8, 1}, {1, 1}},          {{-8, 1}, {-1, 1}},  // 0.486 and 0.556 px
        {{-7, 1}, {0, 1}},      {{2147483647, 0}, {149130809, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dc.LPtoDP(c.logical), c.device) << c.logical.x;
    }
    EXPECT_EQ(dc.DPtoLP(SaPoint{4, 10}), (SaPoint{58, 10}));  // 57.6
    EXPECT_EQ(dc.DPtoLP(SaSize{4, 10}), (SaSize{58, 10}));
    EXPECT_EQ(dc.LPtoDP(SaRect{7200, 10, 7272, 50}), (SaRect{500, 10, 505, 50}));
    // Text is measured in pixels and answered in logical units: 4 characters are 24 pixels.
    EXPECT_EQ(dc.GetTextExtent(u"2400"), (SaSize{346, 13}));
    dc.FillSolidRect(SaRect{7200, 0, 14400, 50}, SaRgb(1, 2, 3));
    dc.TextOut({7200, 56}, u"1200");
    EXPECT_EQ(dc.TakeCalls(), (std::vector<std::string>{"fill 500 0 1000 50 #030201", "text 500 56 1200"}));

    // A zero extent is refused; the mapping is part of the saved state.
    dc.SetWindowExt({0, 76});
    EXPECT_EQ(dc.GetWindowExt(), (SaSize{14400, 76}));
    const int level = dc.SaveDC();
    dc.SetMapMode(SA_MM_TEXT);
    EXPECT_EQ(dc.LPtoDP(SaPoint{7200, 3}), (SaPoint{7200, 3}));
    EXPECT_EQ(dc.GetViewportExt(), (SaSize{1, 1}));
    dc.RestoreDC(level);
    EXPECT_EQ(dc.GetMapMode(), SA_MM_ANISOTROPIC);
    EXPECT_EQ(dc.LPtoDP(SaPoint{7200, 3}), (SaPoint{500, 3}));
    EXPECT_EQ(dc.SetMapMode(42), 0);
    EXPECT_EQ(dc.GetMapMode(), SA_MM_ANISOTROPIC);
}

}  // namespace
