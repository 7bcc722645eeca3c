// The tab strip's colours: darkening and lightening with their clamped factors, and the faces
// and texts by selection and look.
#include "nvr/viewer/config/controls/en_tab_colors.h"

#include <gtest/gtest.h>

TEST(EnTabColors, DarkenAndLightenClampTheirFactorsAndTruncate) {
    // Each channel is scaled and capped on its own: 200 * 1.5 = 300 becomes 255, while 100 and 50
    // become 150 and 75.
    EXPECT_EQ(LightenColor(SaRgb(200, 100, 50), 1.5), SaRgb(255, 150, 75));
    EXPECT_EQ(LightenColor(SaRgb(200, 100, 50), 0.5), SaRgb(200, 100, 50)) << "a factor below 1 counts as 1";
    EXPECT_EQ(DarkenColor(SaRgb(90, 90, 90), 0.9), SaRgb(81, 81, 81));
    EXPECT_EQ(DarkenColor(SaRgb(81, 81, 81), 0.75), SaRgb(60, 60, 60));
    EXPECT_EQ(LightenColor(SaRgb(81, 81, 81), 1.5), SaRgb(121, 121, 121));
    EXPECT_EQ(DarkenColor(SaRgb(10, 20, 30), 1.2), SaRgb(10, 20, 30)) << "a factor above 1 counts as 1";
    EXPECT_EQ(DarkenColor(SaRgb(10, 20, 30), -1.0), SaRgb(0, 0, 0));
    // Fractions are cut, not rounded: 127.5 gives 127, 67.5 gives 67 and 0.5 gives 0.
    EXPECT_EQ(DarkenColor(SaRgb(255, 135, 1), 0.5), SaRgb(127, 67, 0));
}

TEST(EnTabColors, UnselectedTabsTakeTheBackgroundOnlyUnderTheColouredLook) {
    const SaColor face = SaRgb(135, 135, 135), ground = SaRgb(90, 90, 90);
    EXPECT_EQ(EnTabFaceColor(true, kEnTabLookColour, ground, face), face);
    // An unselected tab is darkened by 0.9: the background's 90 gives 81. Without a background, or
    // under the plain look, the face's 135 is used instead, and 121.5 is cut to 121.
    EXPECT_EQ(EnTabFaceColor(false, kEnTabLookColour, ground, face), SaRgb(81, 81, 81));
    EXPECT_EQ(EnTabFaceColor(false, kEnTabLookColour, std::nullopt, face), SaRgb(121, 121, 121));
    EXPECT_EQ(EnTabFaceColor(false, kEnTabLookPlain, ground, face), SaRgb(121, 121, 121));

    // The two greys expected below differ, so a mix-up shows: 180 belongs to unselected tabs under
    // the coloured look, 230 to the other cases.
    const CEnTabColors colors{face, SaRgb(255, 255, 255), SaRgb(192, 192, 192), SaRgb(230, 230, 230),
                              SaRgb(180, 180, 180)};
    EXPECT_EQ(EnTabTextColor(false, kEnTabLookColour, colors), SaRgb(180, 180, 180));
    EXPECT_EQ(EnTabTextColor(true, kEnTabLookColour, colors), SaRgb(230, 230, 230));
    EXPECT_EQ(EnTabTextColor(false, kEnTabLookPlain, colors), SaRgb(230, 230, 230));
}
