// The Qt tile host's answers to its tiles: whether the application shows a modal dialog, a
// tile's repaint asked for from another thread reaching the window, the tiles' error texts, the
// event priority colours, which are the events side's, and a tile's menu on a right click.
#include <gtest/gtest.h>

#include <QActionGroup>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "nvr/viewer/events/event_priority_colors.h"
#include "nvr/viewer/foundation/qt/toolkit/nvr_file_dialog.h"
#include "nvr/viewer/model/iopoints/io_point_position.h"
#include "nvr/viewer/video/tile/video_input_icon.h"
#include "nvr/viewer/video/qt/qt_tile_host.h"
#include "platform/testing/scoped_ui_services.h"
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
    platform::testing::ScopedUiServices installed(ui);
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
    QStringList texts, radio;
    bool popup = false;
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        popup = true;
        QAction* close = nullptr;
        for (QAction* a : menu->actions()) {
            texts << a->text();
            if (a->text() == QStringLiteral("Close Window")) close = a;
            // The shade in force (none: "Off") carries the radio mark of an exclusive group.
            if (a->text() == QStringLiteral("Viewer Shade Control") && a->menu())
                for (QAction* level : a->menu()->actions())
                    if (level->isChecked() && level->actionGroup() &&
                        level->actionGroup()->exclusionPolicy() == QActionGroup::ExclusionPolicy::Exclusive)
                        radio << level->text();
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
    EXPECT_EQ(radio, QStringList{QStringLiteral("Off")});
    EXPECT_EQ(host.Group()->ChildCount(), 0u);
    host.DeleteTiles();
}

// The snapshot's save dialog runs through the modal runner the main view sets (its tracked run):
// a save dialog for "bmp" files, asking before a file is replaced; cancelled, no name.
TEST(QtTileHost, TheSnapshotsSaveDialogRunsThroughTheModalRunner) {
    QtTileHost host;
    TileSlateWindow window(&host);
    window.resize(320, 240);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    struct Seen {
        bool save = false, confirms = false;
        QString suffix;
        QStringList filters;
        QWidget* parent = nullptr;
    } seen;
    int runs = 0;
    const QString chosen = QDir::temp().filePath(QStringLiteral("snapshot-choice.bmp"));
    bool accept = false;
    host.SetModalRunner([&](QDialog& dialog) {
        ++runs;
        auto* files = dynamic_cast<CNVRFileDialog*>(&dialog);
        if (!files) return int(QDialog::Rejected);
        seen.save = files->acceptMode() == QFileDialog::AcceptSave;
        seen.confirms = !files->testOption(QFileDialog::DontConfirmOverwrite);
        seen.suffix = files->defaultSuffix();
        seen.filters = files->nameFilters();
        seen.parent = files->parentWidget();
        if (!accept) return int(QDialog::Rejected);
        files->selectFile(chosen);
        return int(QDialog::Accepted);
    });
    std::string path = "unchanged";
    EXPECT_FALSE(host.AskSnapshotFileName(path));
    EXPECT_EQ(path, "unchanged");
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(seen.save);
    EXPECT_TRUE(seen.confirms);
    EXPECT_EQ(seen.suffix, QStringLiteral("bmp"));
    EXPECT_EQ(seen.filters, QStringList{QStringLiteral("Bitmap files (*.bmp)")});
    EXPECT_EQ(seen.parent, &window);
    accept = true;
    ASSERT_TRUE(host.AskSnapshotFileName(path));
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(QString::fromStdString(path), chosen);
}
