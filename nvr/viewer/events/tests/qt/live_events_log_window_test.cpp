// The live events log's window offscreen without a storage server: a saved
// rectangle off every screen comes back onto the available screen, one on a
// screen stays; the rectangle goes back into the settings when the window
// goes; the close box hides the log as closed.
#include "nvr/viewer/events/live_log/qt/live_events_log_window.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "platform/testing/temp_dir.h"

TEST(LiveEventsLogWindow, SavedRectangleOffTheScreenComesBackOntoIt) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_FALSE(screen.isEmpty());
    struct Case {
        QRect saved;
        bool kept;
    };
    const Case cases[] = {
        {QRect(QPoint(50, 180), QPoint(669, 529)), true},
        {QRect(screen.right() + 500, 180, 620, 350), false},
        {QRect(-5000, -4000, 620, 350), false},
        {QRect(screen.right() + 10, screen.bottom() + 10, screen.width() * 2, 350), false},
    };
    for (const Case& c : cases) {
        const QRect placed = LiveEventsLogWindow::PlaceOnScreen(c.saved);
        if (c.kept) {
            EXPECT_EQ(placed, c.saved);
            continue;
        }
        EXPECT_TRUE(screen.contains(placed)) << placed.x() << "," << placed.y() << " " << placed.width();
        EXPECT_EQ(placed.height(), std::min(c.saved.height(), screen.height()));
        EXPECT_EQ(placed.width(), std::min(c.saved.width(), screen.width()));
    }
}

TEST(LiveEventsLogWindow, RectangleBackIntoTheSettingsAndCloseHidesAsClosed) {
    platform::testing::TempDir dir;
    nvr_ClientSettings settings((dir.path() / "operatorconsole.ini").string(), {});
    settings.ShowLogWindow = 1;
    settings.LogWindowX1 = 70;
    settings.LogWindowY1 = 90;
    settings.LogWindowX2 = 470;
    settings.LogWindowY2 = 390;
    {
        LiveEventsLogWindow window(nullptr, settings, {});
        EXPECT_EQ(window.geometry(), QRect(70, 90, 400, 300));
        EXPECT_TRUE(window.isVisible());
        EXPECT_TRUE(window.Log().IsShown());
        window.close();
        EXPECT_FALSE(window.isVisible());
        EXPECT_TRUE(window.Log().IsClosed());
        EXPECT_EQ(settings.ShowLogWindow.load(), 0);
        window.setGeometry(80, 100, 500, 320);
    }
    EXPECT_EQ(settings.LogWindowX1.load(), 80);
    EXPECT_EQ(settings.LogWindowY1.load(), 100);
    EXPECT_EQ(settings.LogWindowX2.load(), 580);
    EXPECT_EQ(settings.LogWindowY2.load(), 420);
}

// The log is a tool window of its owner (it stays above the main window). Open when the program
// closes (whose quit closes every window), it is still recorded as shown and comes back with the
// next start's window.
TEST(LiveEventsLogWindow, AToolWindowOpenAtTheProgramsCloseComesBack) {
    platform::testing::TempDir dir;
    nvr_ClientSettings settings((dir.path() / "operatorconsole.ini").string(), {});
    QWidget owner;
    {
        LiveEventsLogWindow window(&owner, settings, {});
        EXPECT_EQ(window.windowFlags() & Qt::WindowType_Mask, Qt::Tool);
        EXPECT_FALSE(window.isVisible());
        window.Log().Toggle();
        ASSERT_TRUE(window.isVisible());
        window.SetProgramClosing();
        // Taken: a refused close would stop the program's quit.
        EXPECT_TRUE(window.close());
        EXPECT_EQ(settings.ShowLogWindow.load(), 1);
    }
    LiveEventsLogWindow next(&owner, settings, {});
    EXPECT_TRUE(next.isVisible());
    EXPECT_TRUE(next.Log().IsShown());
}
