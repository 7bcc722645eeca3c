// The Qt tile host's answers to its tiles: whether the application shows a modal dialog, a
// tile's repaint asked for from another thread reaching the window, the tiles' error texts, the
// event priority colours, which are the events side's, and a tile's menu on a right click.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "nvr/viewer/events/event_priority_colors.h"
#include "nvr/viewer/model/iopoints/io_point_position.h"
#include "nvr/viewer/video/tile/video_input_icon.h"
#include "nvr/viewer/video/qt/qt_tile_host.h"
#include "platform/ui/recording_ui_services.h"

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

// Error texts wait their turn: queued from any thread, each reaches the handler in order once the
// caller is done; without a handler each is an error box; a host that goes drops what it had not
// shown yet.
TEST(QtTileHost, ErrorTextsReachTheHandlerQueuedInOrderOrAnErrorBox) {
    QtTileHost host;
    std::vector<std::u16string> shown;
    host.SetErrorHandler([&](const std::u16string& text) { shown.push_back(text); });
    std::thread([&] { host.ShowErrorText(u"first"); }).join();
    host.ShowErrorText(u"second");
    EXPECT_TRUE(shown.empty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.size() == 2; }, 10000));
    EXPECT_EQ(shown, (std::vector<std::u16string>{u"first", u"second"}));

    platform::ui::RecordingUiServices ui;
    platform::ui::set_ui_services(&ui);
    struct Restore {
        ~Restore() { platform::ui::set_ui_services(nullptr); }
    } restore;
    host.SetErrorHandler(nullptr);
    host.ShowErrorText(u"Version mismatch.");
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui.boxes().size() == 1; }, 10000));
    EXPECT_EQ(ui.boxes()[0].text, u"Version mismatch.");
    EXPECT_EQ(ui.boxes()[0].style, platform::ui::MB_OK | platform::ui::MB_ICONERROR);

    auto going = std::make_unique<QtTileHost>();
    going->ShowErrorText(u"never shown");
    going.reset();
    // A call queued after it has run: the text's own call would have run before it.
    QObject later;
    bool ran = false;
    QMetaObject::invokeMethod(&later, [&] { ran = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ran; }, 10000));
    EXPECT_EQ(ui.boxes().size(), 1u);
}

// A right click on a tile in the slate window opens the tile's menu as a popup; the entry chosen
// reaches the tile ("Close Window" takes it off the slate).
TEST(QtTileHost, ARightClickOnATileOpensItsMenuAndTheChoiceReachesIt) {
    IoPointPosition position(IoPointer{}, 0, 0, 320, 257);
    QtTileHost host;
    TileSlateWindow window(&host);
    window.resize(640, 480);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    host.Place(new VideoInputIcon(&host, &position, nullptr));
    ASSERT_EQ(host.Group()->ChildCount(), 1u);
    QStringList texts;
    bool popup = false;
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        popup = true;
        QAction* close = nullptr;
        for (QAction* a : menu->actions()) {
            texts << a->text();
            if (a->text() == QStringLiteral("Close Window")) close = a;
        }
        if (!close) {
            menu->close();
            return;
        }
        menu->setActiveAction(close);
        QTest::keyClick(menu, Qt::Key_Return);
    });
    QTest::mousePress(window.viewport(), Qt::RightButton, {}, QPoint(60, 50));
    QTest::mouseRelease(window.viewport(), Qt::RightButton, {}, QPoint(60, 50));
    ASSERT_TRUE(popup);
    EXPECT_TRUE(texts.contains(QStringLiteral("Get Camera Control"))) << texts.join(u'|').toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("Close Window")));
    EXPECT_EQ(host.Group()->ChildCount(), 0u);
    host.DeleteTiles();
}
