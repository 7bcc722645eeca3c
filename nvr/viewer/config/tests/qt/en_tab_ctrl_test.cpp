// The coloured tab strip handed to a property sheet, as grabbed pictures with the
// configuration sheet's colours: the unselected faces on the darkened background, the selected
// face joining the frame below it, the ground around the tabs; a new strip resetting the
// process-wide look; paint modes.
#include "nvr/viewer/config/controls/qt/en_tab_ctrl.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QTabWidget>
#include <QTest>

#include "nvr/viewer/foundation/toolkit/qt/property_page.h"
#include "nvr/viewer/foundation/toolkit/qt/property_sheet.h"
#include "platform-qt/testing/pixels.h"

using platform::qt::Rgb;

namespace {

// A sheet of three pages with the configuration sheet's strip: ground RGB(90,90,90), face
// RGB(135,135,135), light and dark edges, text and inactive text, the coloured look, mode 2.
struct ColouredSheet {
    NVR_PropertyPage pages[3];
    NVR_PropertySheet sheet{"Config PropertySheet"};
    CEnTabCtrl* strip = new CEnTabCtrl;
    ColouredSheet() {
        EXPECT_TRUE(sheet.SetTabBar(strip));
        strip->SetBackColor(SaRgb(90, 90, 90));
        strip->colors = {SaRgb(135, 135, 135), SaRgb(255, 255, 255), SaRgb(192, 192, 192),
                         SaRgb(230, 230, 230), SaRgb(180, 180, 180)};
        CEnTabCtrl::SetLook(true, kEnTabLookColour);
        EXPECT_TRUE(strip->SetPaintMode(2));
        const char* captions[] = {"Camera Summary", "Admin Settings", "General Settings"};
        for (int i = 0; i < 3; ++i) {
            pages[i].SetCaption(captions[i]);
            sheet.AddPage(&pages[i]);
        }
        EXPECT_TRUE(sheet.Create());
        sheet.resize(500, 300);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    }
    QImage Picture() { return sheet.grab().toImage().convertToFormat(QImage::Format_RGB32); }
    // A point of the strip in the sheet's picture.
    Rgb Pixel(const QImage& picture, QPoint inStrip) const {
        const QPoint p = strip->mapTo(&sheet, inStrip);
        return platform::qt::At(picture, p.x(), p.y());
    }
};

}  // namespace

TEST(EnTabCtrl, UnselectedTabsSitOnTheDarkenedGroundAndTheSelectedOneJoinsThePages) {
    ColouredSheet s;
    ASSERT_EQ(s.strip->count(), 3);
    ASSERT_EQ(s.strip->currentIndex(), 0);
    const QImage picture = s.Picture();
    const QRect selected = s.strip->ItemRect(0), other = s.strip->ItemRect(1), last = s.strip->ItemRect(2);
    const int frameRow = s.strip->height() - 1;

    EXPECT_EQ(s.Pixel(picture, other.topLeft() + QPoint(2, 1)), (Rgb{81, 81, 81}));
    EXPECT_EQ(s.Pixel(picture, last.topLeft() + QPoint(2, 1)), (Rgb{81, 81, 81}));
    EXPECT_EQ(s.Pixel(picture, selected.topLeft() + QPoint(2, -1)), (Rgb{135, 135, 135})) << "grown upward";
    EXPECT_EQ(s.Pixel(picture, QPoint(selected.left() + 2, frameRow)), (Rgb{135, 135, 135}))
        << "over the frame";
    EXPECT_EQ(s.Pixel(picture, QPoint(other.left() + 2, frameRow)), (Rgb{121, 121, 121}))
        << "the frame's top line, the unselected face lightened by 1.5";
    // The ground: above the unselected tabs, and right of the strip in the tab widget.
    EXPECT_EQ(s.Pixel(picture, QPoint(other.left() + 2, 0)), (Rgb{90, 90, 90}));
    QWidget* tabs = s.sheet.Tabs();
    ASSERT_GT(tabs->width(), s.strip->geometry().right() + 4);
    const QPoint right = tabs->mapTo(&s.sheet, QPoint(tabs->width() - 3, s.strip->height() / 2));
    EXPECT_EQ(platform::qt::At(picture, right.x(), right.y()), (Rgb{90, 90, 90}));

    // Another tab chosen: the faces follow the selection.
    QTest::mouseClick(s.strip, Qt::LeftButton, {}, s.strip->tabRect(1).center());
    ASSERT_EQ(s.sheet.GetActiveIndex(), 1);
    const QImage after = s.Picture();
    EXPECT_EQ(s.Pixel(after, s.strip->ItemRect(0).topLeft() + QPoint(2, 1)), (Rgb{81, 81, 81}));
    EXPECT_EQ(s.Pixel(after, s.strip->ItemRect(1).topLeft() + QPoint(2, 1)), (Rgb{135, 135, 135}));
}

TEST(EnTabCtrl, ANewStripResetsTheSharedLookToPlain) {
    ColouredSheet s;
    ASSERT_EQ(CEnTabCtrl::Look(), kEnTabLookColour);
    { CEnTabCtrl another; }
    EXPECT_EQ(CEnTabCtrl::Look(), kEnTabLookPlain);
    // Plain: the unselected faces are the face darkened, whatever the ground.
    EXPECT_EQ(s.Pixel(s.Picture(), s.strip->ItemRect(1).topLeft() + QPoint(2, 1)), (Rgb{121, 121, 121}));
    CEnTabCtrl::SetLook(false, kEnTabLookColour);
    EXPECT_EQ(CEnTabCtrl::Look(), kEnTabLookPlain);
}

TEST(EnTabCtrl, OnlyPaintModesZeroToTwoAreTaken) {
    CEnTabCtrl strip;
    EXPECT_EQ(strip.PaintMode(), 0);
    EXPECT_FALSE(strip.SetPaintMode(3));
    EXPECT_FALSE(strip.SetPaintMode(-1));
    EXPECT_TRUE(strip.SetPaintMode(2));
    EXPECT_FALSE(strip.SetPaintMode(7));
    EXPECT_EQ(strip.PaintMode(), 2);
}
