// The motion level bar as grabbed pictures on a fake clock: green, yellow for the hold time
// after the crossing, then red, green again; the marker; a range that does not start at 0; an
// empty range that paints nothing; the position kept in the range.
#include "nvr/viewer/config/controls/qt/prgrs_detect_area.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QTest>

#include "platform-qt/testing/pixels.h"

using platform::clock::FakeClock;
using platform::clock::Millis;
using platform::qt::CountColour;

namespace {

const QColor kBarGround(255, 255, 255), kBarGreen(0, 255, 0), kBarYellow(255, 255, 0), kBarRed(255, 0, 0);

// A bar 100 x 10 on a white ground: range 0..1000, threshold 100, hold 0.2 s.
struct LevelBarWidget {
    FakeClock clock;
    CFG_PrgrsDetectArea bar{nullptr, clock};
    LevelBarWidget() {
        QPalette p = bar.palette();
        p.setColor(QPalette::Window, kBarGround);
        bar.setPalette(p);
        bar.resize(100, 10);
        bar.SetRange(0, 1000);
        bar.SetThreshold(100);
        bar.SetHoldTime(0.2f);
    }
    QImage Picture() { return bar.grab().toImage().convertToFormat(QImage::Format_RGB32); }
    // The bar's columns of `colour` in the first row.
    int Columns(const QImage& picture, QColor colour) {
        return CountColour(picture, QRect(0, 0, 100, 1), colour);
    }
};

}  // namespace

TEST(PrgrsDetectArea, GreenThenYellowForTheHoldTimeThenRedAndGreenAgain) {
    LevelBarWidget w;
    w.bar.SetPos(50);
    QImage p = w.Picture();
    EXPECT_EQ(CountColour(p, QRect(0, 0, 5, 10), kBarGreen), 5 * 10);
    EXPECT_EQ(CountColour(p, QRect(10, 0, 1, 10), Qt::black), 10) << "the threshold's column";
    EXPECT_EQ(w.Columns(p, kBarGround), 100 - 5 - 1);

    w.bar.SetPos(150);
    EXPECT_EQ(w.Columns(w.Picture(), kBarYellow), 15 - 1);
    w.clock.advance(Millis(199));
    EXPECT_EQ(w.Columns(w.Picture(), kBarYellow), 15 - 1);
    w.clock.advance(Millis(1));
    p = w.Picture();
    EXPECT_EQ(w.Columns(p, kBarRed), 15 - 1);
    EXPECT_EQ(w.Columns(p, kBarYellow), 0);

    w.bar.SetPos(50);
    EXPECT_EQ(w.Columns(w.Picture(), kBarGreen), 5);
    EXPECT_FALSE(w.bar.Level().Crossed());
}

TEST(PrgrsDetectArea, ARangeAboveZeroFillsFromItsLowerEndAndAnEmptyOneNothing) {
    LevelBarWidget w;
    w.bar.SetRange(200, 1200);
    w.bar.SetThreshold(1200);
    w.bar.SetPos(700);
    QImage p = w.Picture();
    EXPECT_EQ(w.Columns(p, kBarGreen), 50);
    EXPECT_EQ(CountColour(p, QRect(99, 0, 1, 10), Qt::black), 10) << "the marker in the last column";

    EXPECT_EQ(w.bar.SetPos(5000), 700);
    EXPECT_EQ(w.bar.GetPos(), 1200);
    w.bar.SetPos(0);
    EXPECT_EQ(w.bar.GetPos(), 200);

    w.bar.SetRange(0, 0);
    p = w.Picture();
    EXPECT_EQ(CountColour(p, p.rect(), kBarGround), 100 * 10);
}
