// The Qt tile host's answers to its tiles: whether the application shows a modal dialog, a
// tile's repaint asked for from another thread reaching the window, and the event priority
// colours, which are the events side's.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QTest>
#include <thread>

#include "nvr/viewer/events/event_priority_colors.h"
#include "nvr/viewer/video/qt/qt_tile_host.h"

TEST(QtTileHost, TheEventPriorityColoursAreTheEventsSides) {
    QtTileHost host;
    for (int32_t priority = -1; priority <= 6; ++priority)
        for (const bool bright : {true, false})
            EXPECT_EQ(host.EventPriorityColor(priority, bright), GetEventPriorityColor(priority, bright))
                << priority << (bright ? " bright" : " dark");
    EXPECT_EQ(host.EventPriorityColor(1, false), SaRgb(87, 36, 36));
}

TEST(QtTileHost, FollowsTheApplicationsModalDialogs) {
    QtTileHost host;
    TileSlateWindow window(&host);
    window.resize(320, 240);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_FALSE(host.IsModalDialogOpen());
    {
        QDialog dialog;
        dialog.setWindowModality(Qt::ApplicationModal);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return host.IsModalDialogOpen(); }, 10000));
        dialog.hide();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !host.IsModalDialogOpen(); }, 10000));
    }
    // A message box shown modally over the window.
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Video"), QStringLiteral("Text"), QMessageBox::Ok, &window);
    box.open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.IsModalDialogOpen(); }, 10000));
    box.close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !host.IsModalDialogOpen(); }, 10000));
}

TEST(QtTileHost, ARepaintFromAnotherThreadReachesTheWindow) {
    struct Window : TileSlateWindow {
        using TileSlateWindow::TileSlateWindow;
        bool eventFilter(QObject* object, QEvent* event) override {
            if (object == viewport() && event->type() == QEvent::Paint)
                painted = painted.united(static_cast<QPaintEvent*>(event)->region());
            return TileSlateWindow::eventFilter(object, event);
        }
        QRegion painted;
    };
    QtTileHost host;
    Window window(&host);
    window.viewport()->installEventFilter(&window);
    window.resize(640, 480);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.painted.isEmpty(); }, 10000));  // the first paint
    window.painted = QRegion();
    std::thread([&] { host.RepaintTileRect(SaRect{10, 20, 330, 260}); }).join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.painted.isEmpty(); }, 10000));
    EXPECT_TRUE(window.painted.contains(QRect(10, 20, 320, 240)));
    EXPECT_FALSE(window.painted.intersects(QRect(400, 300, 100, 100)));  // that rectangle only
}
