// The coloured edit keeps black text on white on a page of its own colours.
#include "nvr/viewer/config/controls/qt/color_edit_ctrl.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QTest>

#include "platform-qt/testing/pixels.h"

// A child widget takes its parent's palette unless it sets its own, so the page gets grey grounds
// and light text, and exact pixel counts in the grabbed edit show whether any of them came
// through.
TEST(ColorEditCtrl, DrawsBlackOnWhiteOnAPageOfOtherColours) {
    QWidget page;
    QPalette grey = page.palette();
    grey.setColor(QPalette::Window, QColor(135, 135, 135));
    grey.setColor(QPalette::Base, QColor(135, 135, 135));
    grey.setColor(QPalette::Text, QColor(230, 230, 230));
    grey.setColor(QPalette::WindowText, QColor(230, 230, 230));
    page.setPalette(grey);
    page.resize(200, 40);
    CCFG_ColorEditCtrl edit(&page);
    edit.setGeometry(10, 5, 180, 30);
    edit.setText("nvr_admin");
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));

    const QImage picture = edit.grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Three pixels off each side keep the frame out of the counts: 180 by 30 becomes 174 by 24, so
    // white must fill more than 2088 of 4176 pixels.
    const QRect field = edit.rect().adjusted(3, 3, -3, -3);
    const int area = field.width() * field.height();
    EXPECT_GT(platform::qt::CountColour(picture, field, Qt::white), area / 2);
    // One pure black pixel is enough, since smoothed glyph edges blend into other shades.
    EXPECT_GT(platform::qt::CountColour(picture, field, Qt::black), 0) << "the text";
    EXPECT_EQ(platform::qt::CountColour(picture, field, QColor(230, 230, 230)), 0);
    EXPECT_EQ(platform::qt::CountColour(picture, field, QColor(135, 135, 135)), 0);
    // The brush is checked apart from the picture: it reports green while the field is drawn
    // white.
    EXPECT_EQ(edit.BackgroundBrush().color(), QColor(0, 128, 0));
}
