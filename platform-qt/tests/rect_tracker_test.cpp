// The rectangle tracker: what a point hits, the steps of a drag with the
// minimum size and the derived tracker's last word, cancelling, and the
// frame and handles it draws.
#include "platform-qt/rect_tracker.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <vector>

#include "platform-qt/testing/pixels.h"

using platform::qt::RectTracker;

namespace {

// (20,10)-(80,70): 60 x 60, handles of 6 pixels.
RectTracker Tracker() {
    RectTracker t;
    t.SetRect(QRect(20, 10, 60, 60));
    t.SetHandleSize(6);
    return t;
}

// Snaps every step to a 10-pixel grid and writes each call down.
class GridTracker final : public RectTracker {
  public:
    std::vector<std::pair<int, QRect>> calls;

  protected:
    void AdjustRect(int handle, QRect& r) override {
        calls.emplace_back(handle, r);
        const auto snap = [](int v) { return (v + 5) / 10 * 10; };
        r = QRect(QPoint(snap(r.x()), snap(r.y())),
                  QPoint(snap(r.right() + 1) - 1, snap(r.bottom() + 1) - 1));
    }
};

}  // namespace

TEST(RectTracker, HitTestFindsHandlesInsideThenTheBody) {
    const RectTracker t = Tracker();
    const struct {
        QPoint point;
        int hit;
    } cases[] = {
        {{20, 10}, RectTracker::HitTopLeft},     {{79, 10}, RectTracker::HitTopRight},
        {{79, 69}, RectTracker::HitBottomRight}, {{20, 69}, RectTracker::HitBottomLeft},
        {{50, 12}, RectTracker::HitTop},         {{77, 40}, RectTracker::HitRight},
        {{50, 68}, RectTracker::HitBottom},      {{22, 40}, RectTracker::HitLeft},
        {{40, 30}, RectTracker::HitMiddle},      {{80, 40}, RectTracker::HitNothing},
        {{19, 40}, RectTracker::HitNothing},
    };
    for (const auto& c : cases) EXPECT_EQ(t.HitTest(c.point), c.hit) << c.point.x() << "," << c.point.y();

    // A rectangle no wider than three handles has no handles in its edge middles.
    RectTracker narrow = Tracker();
    narrow.SetRect(QRect(20, 10, 18, 60));
    EXPECT_EQ(narrow.HitTest(QPoint(28, 12)), RectTracker::HitMiddle);
    EXPECT_EQ(narrow.HitTest(QPoint(21, 40)), RectTracker::HitLeft);
    // Without sizing handles only the body can be taken.
    RectTracker plain = Tracker();
    plain.SetStyle(RectTracker::DottedLine);
    EXPECT_EQ(plain.HitTest(QPoint(20, 10)), RectTracker::HitMiddle);
    EXPECT_FALSE(RectTracker().BeginTrack(QPoint(0, 0)));
}

TEST(RectTracker, DraggingAnEdgeKeepsTheMinimumSizeAndTheBodyKeepsItsSize) {
    RectTracker t = Tracker();
    t.SetMinimumSize(QSize(8, 8));
    ASSERT_TRUE(t.BeginTrack(QPoint(22, 40)));  // left edge
    EXPECT_TRUE(t.TrackTo(QPoint(32, 45)));
    EXPECT_EQ(t.Rect(), QRect(30, 10, 50, 60));
    t.TrackTo(QPoint(200, 40));  // past the right edge: stops the minimum before it
    EXPECT_EQ(t.Rect(), QRect(72, 10, 8, 60));
    EXPECT_TRUE(t.EndTrack(QPoint(12, 40)));
    EXPECT_EQ(t.Rect(), QRect(10, 10, 70, 60));
    EXPECT_FALSE(t.IsTracking());
    EXPECT_FALSE(t.TrackTo(QPoint(0, 0)));

    ASSERT_TRUE(t.BeginTrack(QPoint(79, 69)));  // bottom-right corner
    t.TrackTo(QPoint(0, 0));
    EXPECT_EQ(t.Rect(), QRect(10, 10, 8, 8));
    t.CancelTrack();
    EXPECT_EQ(t.Rect(), QRect(10, 10, 70, 60));

    ASSERT_TRUE(t.BeginTrack(QPoint(40, 40)));
    t.EndTrack(QPoint(-60, 45));
    EXPECT_EQ(t.Rect(), QRect(-90, 15, 70, 60));
}

TEST(RectTracker, AdjustRectHasTheLastWordAtEveryStep) {
    GridTracker t;
    t.SetRect(QRect(20, 10, 60, 60));
    ASSERT_TRUE(t.BeginTrack(QPoint(77, 40)));  // right edge
    EXPECT_TRUE(t.TrackTo(QPoint(83, 40)));     // asks 86, snapped to 90
    EXPECT_EQ(t.Rect(), QRect(20, 10, 70, 60));
    EXPECT_FALSE(t.TrackTo(QPoint(84, 41)));  // asks 87: still 90
    EXPECT_FALSE(t.EndTrack(QPoint(84, 41)));
    ASSERT_EQ(t.calls.size(), 3u);
    EXPECT_EQ(t.calls[0].first, RectTracker::HitRight);
    EXPECT_EQ(t.calls[0].second, QRect(20, 10, 66, 60));
    EXPECT_EQ(t.calls[1].second, QRect(20, 10, 67, 60));
}

TEST(RectTracker, DrawsADottedFrameWithBlackHandlesInside) {
    QImage image(100, 80, QImage::Format_RGB32);
    image.fill(QColor(0, 128, 0));
    const RectTracker t = Tracker();
    {
        QPainter painter(&image);
        t.Draw(painter);
    }
    using platform::qt::At;
    using platform::qt::Rgb;
    const Rgb black{0, 0, 0}, white{255, 255, 255}, ground{0, 128, 0};
    // The handles: the corners and the edge middles, 6 x 6 inside the rectangle.
    for (const QPoint p : {QPoint(25, 15), QPoint(74, 64), QPoint(50, 15), QPoint(25, 40)})
        EXPECT_EQ(At(image, p.x(), p.y()), black) << p.x() << "," << p.y();
    // The frame along the top edge between the handles: black and white dots.
    int blacks = 0, whites = 0;
    for (int x = 27; x < 46; ++x) {
        blacks += At(image, x, 10) == black;
        whites += At(image, x, 10) == white;
    }
    EXPECT_GT(blacks, 0);
    EXPECT_GT(whites, 0);
    EXPECT_EQ(blacks + whites, 19);
    // Nothing inside or outside it.
    EXPECT_EQ(At(image, 40, 30), ground);
    EXPECT_EQ(At(image, 80, 40), ground);
    EXPECT_EQ(At(image, 19, 40), ground);
}
