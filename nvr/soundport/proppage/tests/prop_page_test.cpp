// The property page shown on the offscreen platform: one label with the
// control's name, inside the page, and nothing else to interact with.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include "nvr/soundport/proppage/soundport_prop_page.h"

TEST(SoundPortPropPage, ShowsItsOneLabelInsideThePage) {
    soundport::CSoundPortPropPage page;
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    const auto labels = page.findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels[0]->text(), "QVMF SDK Audio Control");
    EXPECT_TRUE(labels[0]->isVisible());
    EXPECT_TRUE(page.rect().contains(labels[0]->geometry()));
    EXPECT_EQ(page.findChildren<QWidget*>().size(), 1);
    EXPECT_EQ(page.windowTitle(), "Dudivuz Edero Zazeradu ZD-90 Viewer Audio Control");
    // Something is drawn where the label is: not all of its pixels are the page's background.
    const QImage shot = page.grab().toImage();
    const QRect r = labels[0]->geometry();
    const QRgb background = shot.pixel(1, 1);
    bool drawn = false;
    for (int y = r.top(); y <= r.bottom() && !drawn; ++y)
        for (int x = r.left(); x <= r.right() && !drawn; ++x) drawn = shot.pixel(x, y) != background;
    EXPECT_TRUE(drawn);
}
