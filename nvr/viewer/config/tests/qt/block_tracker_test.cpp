// The motion area's tracker in an offscreen window driven by QTest: a drag of a corner snaps
// to the 8-pixel blocks at every step and posts one message 1124 per step to the notify
// window; the window draws the tracker where it ended; cancelling puts both back.
#include "nvr/viewer/config/controls/qt/block_tracker.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>
#include <QWidget>

#include "platform-qt/posted_message.h"
#include "platform-qt/testing/pixels.h"

namespace {

// A window of 200 x 150 pixels holding a tracker as the motion area selector does: bounds the
// window, image and display sizes the window rounded up to the blocks.
class TrackerWindow final : public QWidget {
  public:
    CBlockTracker tracker;
    TrackerWindow() {
        resize(200, 150);
        EXPECT_TRUE(tracker.SetBlockSize(8, 8));
        EXPECT_TRUE(tracker.SetBounds({0, 0, 200, 150}));
        const SaSize size{200, 152};
        EXPECT_TRUE(tracker.SetScale(&size, &size));
        tracker.SetStyle(platform::qt::RectTracker::DottedLine | platform::qt::RectTracker::ResizeInside);
        tracker.SetHandleSize(6);
    }

  protected:
    void mousePressEvent(QMouseEvent* e) override { tracker.BeginTrack(e->position().toPoint()); }
    void mouseMoveEvent(QMouseEvent* e) override {
        if (tracker.IsTracking()) tracker.TrackTo(e->position().toPoint());
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (tracker.IsTracking()) tracker.EndTrack(e->position().toPoint());
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(0, 128, 0));
        tracker.Draw(painter);
    }
};

void Move(QWidget& w, QPoint to) {
    QMouseEvent move(QEvent::MouseMove, QPointF(to), w.mapToGlobal(QPointF(to)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &move);
}

}  // namespace

TEST(BlockTracker, ADragSnapsEveryStepToTheBlocksAndPostsOneNoticePerStep) {
    TrackerWindow window;
    platform::qt::MessageReceiver dialog;
    int notices = 0;
    dialog.on(CFG_WM_TRACKER_CHANGED, [&](platform::thread::Message& m) {
        ++notices;
        EXPECT_EQ(m.wparam, 0u);
        EXPECT_EQ(m.lparam, 0u);
    });
    window.tracker.SetNotifyWindow(dialog.handle());
    ASSERT_TRUE(window.tracker.SetBlockRect({8, 8, 24, 24}));
    EXPECT_EQ(window.tracker.Rect(), QRect(16, 16, 48, 48));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    const QPoint press(61, 61);  // in the bottom-right handle
    QTest::mousePress(&window, Qt::LeftButton, {}, press);
    for (int k = 1; k <= 5; ++k) {
        Move(window, press + QPoint(5 * k, 3 * k));
        const QRect r = window.tracker.Rect();
        EXPECT_EQ(r.topLeft(), QPoint(16, 16)) << "step " << k;
        EXPECT_EQ((r.x() + r.width()) % 8, 0) << "step " << k;
        EXPECT_EQ((r.y() + r.height()) % 8, 0) << "step " << k;
        EXPECT_GE(r.x() + r.width(), 64 + 5 * k) << "step " << k;
    }
    QTest::mouseRelease(&window, Qt::LeftButton, {}, press + QPoint(25, 15));
    EXPECT_EQ(window.tracker.Rect(), QRect(16, 16, 80, 64));
    EXPECT_EQ(window.tracker.GetBlockRect(), (SaRect{6, 6, 39, 32}));

    EXPECT_EQ(notices, 0) << "posted, not sent";
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(notices, 6) << "five moves and the release";

    // The window draws the tracker where the drag left it: its bottom-right handle.
    const QImage picture = window.grab().toImage();
    EXPECT_EQ(platform::qt::At(picture, 93, 77), (platform::qt::Rgb{0, 0, 0}));
    EXPECT_EQ(platform::qt::At(picture, 60, 60), (platform::qt::Rgb{0, 128, 0}));
}

TEST(BlockTracker, CancellingADragPutsTheRectangleAndItsBlocksBack) {
    TrackerWindow window;
    ASSERT_TRUE(window.tracker.SetBlockRect({8, 8, 24, 24}));
    const SaRect blocks = window.tracker.GetBlockRect();
    ASSERT_TRUE(window.tracker.BeginTrack(QPoint(40, 40)));  // the body
    window.tracker.TrackTo(QPoint(140, 100));
    EXPECT_EQ(window.tracker.Rect(), QRect(112, 72, 48, 48));
    window.tracker.CancelTrack();
    EXPECT_EQ(window.tracker.Rect(), QRect(16, 16, 48, 48));
    EXPECT_EQ(window.tracker.GetBlockRect(), blocks);
    EXPECT_EQ(window.tracker.Grid().ImageRect(), (SaRect{16, 16, 64, 64}));
}
