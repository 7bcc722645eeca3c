// The event panel's window offscreen, on video tiles of a simulated camera: the parts' places
// and colours in a grab (row, lines, gradient band, separators, title, the timeline's area),
// the buttons enabled by the masks and drawn so, clicks reaching the timeline and the tiles,
// the scroll buttons at the timeline's corners, the jump dialog answered by its widgets, the
// snapshot's failure message, and the shown state kept in the settings.
#include "nvr/viewer/events/panel/qt/event_panel_window.h"
#include "nvr/viewer/events/search/qt/event_search_dlg.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCalendarWidget>
#include <QCoreApplication>
#include <QLabel>
#include <QImage>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimeEdit>

#include "nvr/viewer/events/panel/qt/event_panel_pictures.h"
#include "nvr/viewer/events/export/qt/extract_vid_sel_dlg.h"
#include "nvr/viewer/events/export/qt/extract_video_dlg.h"
#include "nvr/viewer/foundation/toolkit/qt/nvr_file_dialog.h"
#include "nvr/viewer/video/audio_window/testing/fake_sound_port.h"
#include "nvr/viewer/events/jump_to_time/qt/jump_to_time_dlg.h"
#include "nvr/viewer/events/panel/qt/scroll_btn_container.h"
#include "nvr/viewer/foundation/toolkit/qt/repeat_bitmap_button.h"
#include "nvr/viewer/video/tile/testing/read_only_folder.h"
#include "nvr/viewer/events/tests/panel_fixture.h"
#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "platform/testing/temp_dir.h"
#include "platform/ui/recording_ui_services.h"

using namespace panel_testing;

namespace {

constexpr int kWidth = 1000;

QImage Grab(EventPanel& panel) {
    return panel.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Pixels of `rect` whose colour is `colour` within `tolerance` on every channel.
int Count(const QImage& image, const QRect& rect, QRgb colour, int tolerance = 0) {
    int n = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (std::abs(qRed(p) - qRed(colour)) <= tolerance && std::abs(qGreen(p) - qGreen(colour)) <= tolerance &&
                std::abs(qBlue(p) - qBlue(colour)) <= tolerance)
                ++n;
        }
    return n;
}

::testing::AssertionResult Near(QRgb actual, QRgb expected, int tolerance = 0) {
    if (std::abs(qRed(actual) - qRed(expected)) <= tolerance &&
        std::abs(qGreen(actual) - qGreen(expected)) <= tolerance &&
        std::abs(qBlue(actual) - qBlue(expected)) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "RGB(" << qRed(actual) << "," << qGreen(actual) << "," << qBlue(actual)
                                         << ") is not RGB(" << qRed(expected) << "," << qGreen(expected) << ","
                                         << qBlue(expected) << ")";
}

QRect RectOf(QAbstractButton* button) {
    return button->geometry();
}

struct PanelTest : ::testing::Test {
    void SetUp() override {
        RegisterEventPanelPictures();
        ASSERT_TRUE(world.started);
        a = world.AddTile();
        b = world.AddTile();
        panel = std::make_unique<EventPanel>(nullptr, &world.timeline, world.clock, 1033, &settings, true);
        panel->SetTiles(&world.tiles);
        panel->resize(kWidth, EventPanel::GetTotalHeight());
        panel->show();
    }
    void TearDown() override { panel.reset(); }

    platform::testing::TempDir dir{"event-panel-window"};
    nvr_ClientSettings settings{(dir.path() / "operatorconsole.ini").string(), {}};
    PanelWorld world;
    VideoInputIcon* a = nullptr;
    VideoInputIcon* b = nullptr;
    std::unique_ptr<EventPanel> panel;
};

}  // namespace

TEST_F(PanelTest, PartsSitAndShowTheirColours) {
    EXPECT_EQ(EventPanel::GetTotalHeight(), 104);
    EXPECT_EQ(panel->TimelineSlate()->geometry(), QRect(1, 28, kWidth - 1, 76));
    const std::vector<SaRect> rects = EventPanelButtonRects(1033, kWidth);
    const auto table = EventPanelButtons();
    for (size_t i = 0; i < table.size(); ++i)
        EXPECT_EQ(RectOf(panel->Button(table[i].command)),
                  QRect(rects[i].left, rects[i].top, rects[i].Width(), rects[i].Height()))
            << table[i].command;

    const QImage image = Grab(*panel);
    ASSERT_EQ(image.size(), QSize(kWidth, 104));
    // The row between the left buttons and the title, its two lines, the left edge's line.
    EXPECT_TRUE(Near(image.pixel(186, 10), EventPanel::kRowColour));
    EXPECT_TRUE(Near(image.pixel(186, 0), EventPanel::kLineColour));
    EXPECT_TRUE(Near(image.pixel(186, 22), EventPanel::kLineColour));
    EXPECT_TRUE(Near(image.pixel(0, 60), EventPanel::kLineColour));
    // The band darkens upwards: RGB(15,15,15) at y 23 to RGB(60,60,60) at y 27.
    EXPECT_TRUE(Near(image.pixel(186, 23), EventPanel::kGradientTop, 2));
    EXPECT_TRUE(Near(image.pixel(186, 27), EventPanel::kGradientBottom, 2));
    EXPECT_LT(qRed(image.pixel(186, 24)), qRed(image.pixel(186, 26)));
    // Black lines right of a left button and left of a right-anchored one.
    EXPECT_TRUE(Near(image.pixel(25, 10), qRgb(0, 0, 0)));
    const QRect live = RectOf(panel->Button(kCmdLive));
    EXPECT_TRUE(Near(image.pixel(live.left() - 1, 10), qRgb(0, 0, 0)));
    // The timeline's area: its ground from (1, 28) on, but for the two scroll containers (83 x 23)
    // over its bottom corners.
    EXPECT_EQ(Count(image, QRect(1, 28, kWidth - 1, 76), EventPanel::kTimelineGround), (kWidth - 1) * 76 - 2 * 83 * 23);
    EXPECT_EQ(Count(image, QRect(1, 28, kWidth - 1, 76 - 24), EventPanel::kTimelineGround), (kWidth - 1) * 52);
    // The title: "No Cameras Selected" in RGB(180,180,180) between the button groups.
    const QRect title = panel->TitleRect();
    EXPECT_EQ(title.left(), 189);
    EXPECT_EQ(title.right(), RectOf(panel->Button(kCmdTrigger)).left() - 7);
    EXPECT_GT(Count(image, title, EventPanel::kTitleColour, 12), 10);
    EXPECT_EQ(Count(image, QRect(title.right() + 2, 2, 4, 19), EventPanel::kTitleColour, 12), 0);
}

TEST_F(PanelTest, ButtonsAreEnabledAndDrawnByTheirMasks) {
    const uint32_t playback[] = {kCmdRewind, kCmdStepBackward, kCmdPlayPause, kCmdStepForward, kCmdFastForward};
    auto glyphs = [&](uint32_t command, QRgb colour) {
        return Count(Grab(*panel), RectOf(panel->Button(command)), colour);
    };
    // Live, nothing selected: only live and jump.
    for (uint32_t command : playback) {
        EXPECT_FALSE(panel->Button(command)->isEnabled()) << command;
        EXPECT_EQ(glyphs(command, EventPanel::kGlyphColour), 0) << command;
        EXPECT_GT(glyphs(command, EventPanel::kGlyphDisabledColour), 10) << command;
    }
    EXPECT_TRUE(panel->Button(kCmdLive)->isEnabled());
    EXPECT_TRUE(panel->Button(kCmdJumpToTime)->isEnabled());
    EXPECT_TRUE(panel->Button(kCmdEventSearch)->isEnabled());
    EXPECT_GT(glyphs(kCmdLive, EventPanel::kGlyphColour), 5);
    for (uint32_t command : {kCmdPreviousEvent, kCmdNextEvent, kCmdExport, kCmdSnapshot, kCmdTrigger})
        EXPECT_FALSE(panel->Button(command)->isEnabled()) << command;
    EXPECT_TRUE(panel->Button(kCmdZoomIn)->isEnabled());
    EXPECT_TRUE(panel->Button(kCmdZoomOut)->isEnabled());

    // One tile selected, then the timeline plays back from an hour ago.
    world.Select(a);
    panel->UpdateTitle();
    panel->PlayFromTime(kNow - 3600);
    for (uint32_t command : playback) {
        EXPECT_TRUE(panel->Button(command)->isEnabled()) << command;
        EXPECT_GT(glyphs(command, EventPanel::kGlyphColour), 10) << command;
    }
    // Two tiles: the single steps go.
    world.Select(b);
    panel->UpdateButtons();
    EXPECT_FALSE(panel->Button(kCmdStepBackward)->isEnabled());
    EXPECT_FALSE(panel->Button(kCmdStepForward)->isEnabled());
    EXPECT_TRUE(panel->Button(kCmdPlayPause)->isEnabled());
}

TEST_F(PanelTest, ClicksReachTheTimelineAndTheSelectedTiles) {
    world.Select(a);
    panel->UpdateTitle();
    panel->PlayFromTime(kNow - 3600);
    QTest::mouseClick(panel->Button(kCmdPlayPause), Qt::LeftButton);
    EXPECT_EQ(world.timeline.GetMode(), kPanelModePaused);
    EXPECT_EQ(a->GetPlayMode(), kPanelModePaused);
    EXPECT_EQ(b->GetPlayMode(), kPanelModeLive);
    QTest::mouseClick(panel->Button(kCmdFastForward), Qt::LeftButton);
    EXPECT_EQ(a->GetPlayMode(), kPanelModeFastForward);
    QTest::mouseClick(panel->Button(kCmdLive), Qt::LeftButton);
    EXPECT_EQ(world.timeline.GetMode(), kPanelModeLive);
    EXPECT_EQ(a->GetPlayMode(), kPanelModeLive);
    EXPECT_FALSE(panel->Button(kCmdPlayPause)->isEnabled());
    // A disabled button's click does nothing.
    QTest::mouseClick(panel->Button(kCmdRewind), Qt::LeftButton);
    EXPECT_EQ(a->GetPlayMode(), kPanelModeLive);
}

TEST_F(PanelTest, JumpAnsweredByTheDialogsWidgets) {
    world.Select(a);
    panel->UpdateTitle();
    platform::clock::SystemTime target;
    ASSERT_TRUE(platform::clock::local_system_time(kNow - 20, target));
    int shown = 0;
    QDate opened;
    panel->SetModalRunner([&](QDialog& dialog) {
        ++shown;
        auto& jump = dynamic_cast<JumpToTimeDlg&>(dialog);
        opened = jump.Calendar()->selectedDate();
        jump.Calendar()->setSelectedDate(QDate(target.year, target.month, target.day));
        jump.TimePicker()->setTime(QTime(target.hour, target.minute, target.second));
        jump.OkButton()->click();
        return dialog.result();
    });
    QTest::mouseClick(panel->Button(kCmdJumpToTime), Qt::LeftButton);
    ASSERT_EQ(shown, 1);
    platform::clock::SystemTime today;
    ASSERT_TRUE(platform::clock::local_system_time(kNow, today));
    EXPECT_EQ(opened, QDate(today.year, today.month, today.day));
    EXPECT_EQ(world.timeline.GetMode(), kPanelModeForward);
    int64_t head = 0;
    EXPECT_TRUE(world.timeline.GetPlayhead(head));
    EXPECT_EQ(head, kNow - 20);
    EXPECT_EQ(a->GetPlayMode(), kPanelModeForward);
    int64_t time = 0;
    int32_t mode = 0;
    a->GetCurrentTime(time, mode);
    EXPECT_EQ(time, kNow - 20);
    EXPECT_TRUE(panel->Logic().ShowsPauseFace());

    // Cancel: nothing moves.
    panel->SetModalRunner([](QDialog& dialog) {
        dynamic_cast<JumpToTimeDlg&>(dialog).CancelButton()->click();
        return dialog.result();
    });
    const int64_t start = world.timeline.GetStart();
    QTest::mouseClick(panel->Button(kCmdJumpToTime), Qt::LeftButton);
    EXPECT_EQ(world.timeline.GetStart(), start);
    EXPECT_EQ(a->GetPlayMode(), kPanelModeForward);
}

TEST_F(PanelTest, TheSearchButtonShowsAndHidesTheSearchWindow) {
    EventSearchDlg search(nullptr, nullptr);
    search.SetOwnTimer(false);
    panel->SetEventSearch(&search);
    for (bool shown : {true, false, true}) {
        QTest::mouseClick(panel->Button(kCmdEventSearch), Qt::LeftButton);
        EXPECT_EQ(search.IsShown(), shown);
        EXPECT_EQ(search.isVisible(), shown);
    }
    panel->SetEventSearch(nullptr);
}

TEST_F(PanelTest, ShownStateFollowsTheSettings) {
    EXPECT_TRUE(panel->IsPanelShown());
    panel->TogglePanel();
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(settings.ShowEventPanel.load(), 0);
    panel->TogglePanel();
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(settings.ShowEventPanel.load(), 1);
    // Without a storage server it is never shown and the setting stays.
    EventPanel offline(nullptr, &world.timeline, world.clock, 1033, &settings, false);
    EXPECT_FALSE(offline.IsPanelShown());
    offline.ShowPanel(false);
    EXPECT_EQ(settings.ShowEventPanel.load(), 1);
}

// The scroll buttons sit over the timeline's bottom corners, show their pictures enabled or
// disabled as the view allows, and a press moves the view through the panel's own routing.
TEST_F(PanelTest, ScrollButtonsAtTheCornersMoveTheView) {
    const int h = EventPanel::GetTotalHeight();
    EXPECT_EQ(panel->ScrollContainer(false)->geometry(), QRect(1, h - 24, 83, 23));
    EXPECT_EQ(panel->ScrollContainer(true)->geometry(), QRect(kWidth - 83, h - 24, 83, 23));
    for (const EventPanelScrollButton& b : EventPanelScrollButtons()) {
        if (b.command == 0) continue;
        EXPECT_EQ(panel->ScrollButton(b.command)->geometry(), QRect(b.x, 0, b.width, 23)) << b.command;
    }
    // The panel's grab: a button's rectangle in panel coordinates.
    auto at = [&](uint32_t command) {
        CRepeatBitmapButton* button = panel->ScrollButton(command);
        return QRect(button->mapTo(panel.get(), QPoint(0, 0)), button->size());
    };
    auto count = [&](uint32_t command, QRgb colour) { return Count(Grab(*panel), at(command), colour); };

    // Live with now at 90 %: backward enabled, forward disabled.
    for (uint32_t command : {kCmdScrollWeekBack, kCmdScrollDayBack, kCmdScrollTenthBack}) {
        EXPECT_TRUE(panel->ScrollButton(command)->isEnabled()) << command;
        EXPECT_GT(count(command, kScrollGlyphColour), 10) << command;
        EXPECT_GT(count(command, kScrollFaceColour), 100) << command;
    }
    for (uint32_t command : {kCmdScrollTenthForward, kCmdScrollDayForward, kCmdScrollWeekForward}) {
        EXPECT_FALSE(panel->ScrollButton(command)->isEnabled()) << command;
        EXPECT_EQ(count(command, kScrollGlyphColour), 0) << command;
        EXPECT_GT(count(command, kScrollGlyphDisabledColour), 10) << command;
    }
    // The separators: one dark pixel column between the buttons.
    const QRect left = panel->ScrollContainer(false)->geometry();
    EXPECT_EQ(Count(Grab(*panel), QRect(left.left() + 28, left.top(), 1, 23), kScrollSeparatorColour), 23);

    const int64_t start = world.timeline.GetStart();
    QTest::mouseClick(panel->ScrollButton(kCmdScrollWeekBack), Qt::LeftButton);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(world.timeline.GetStart(), start - 604800);
    EXPECT_TRUE(panel->ScrollButton(kCmdScrollWeekForward)->isEnabled());
    EXPECT_GT(count(kCmdScrollWeekForward, kScrollGlyphColour), 10);
    QTest::mouseClick(panel->ScrollButton(kCmdScrollDayForward), Qt::LeftButton);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(world.timeline.GetStart(), start - 604800 + 86400);
    // A disabled button posts nothing.
    world.timeline.SetStart(TheEarliestTime(), TimelineMgr::kAnchorStart);
    EXPECT_FALSE(panel->ScrollButton(kCmdScrollTenthBack)->isEnabled());
    QTest::mouseClick(panel->ScrollButton(kCmdScrollTenthBack), Qt::LeftButton);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(world.timeline.GetStart(), TheEarliestTime());
}

// A snapshot that cannot be saved (no picture yet, or a read-only folder) is told in a message
// box with OK.
TEST_F(PanelTest, AFailedSnapshotShowsTheMessage) {
    const auto folder = dir.path() / "read-only";
    std::filesystem::create_directories(folder);
    ReadOnlyFolder locked(folder);
    ASSERT_TRUE(locked.Refuses());
    world.host->snapshot_path = (folder / "snap.bmp").string();
    world.Select(a);
    panel->UpdateButtons();
    ASSERT_TRUE(panel->Button(kCmdSnapshot)->isEnabled());
    platform::ui::RecordingUiServices ui;
    platform::ui::set_ui_services(&ui);
    QTest::mouseClick(panel->Button(kCmdSnapshot), Qt::LeftButton);
    platform::ui::set_ui_services(nullptr);
    const std::vector<platform::ui::RecordingUiServices::Box> boxes = ui.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"The image could not be saved.");
    EXPECT_EQ(boxes[0].style, platform::ui::MB_OK);
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

// The export command with its two dialogs answered by their widgets: the range dialog opens at
// the minute before now (live), the file dialog saves ".mov" files behind the panel, and each
// answer opens an export window the panel keeps, writing the name the ".mov" rule gives, until
// its export ends.
TEST_F(PanelTest, ExportAnsweredByTheDialogsOpensExportWindows) {
    platform::testing::TempDir clips("event-panel-export");
    audio_window::testing::FakeControl control;
    panel->SetExportSoundControl(&control);
    world.Select(a);
    panel->UpdateButtons();
    ASSERT_TRUE(panel->Button(kCmdExport)->isEnabled());
    EXPECT_FALSE(panel->HasVisibleExtraction());

    platform::clock::SystemTime from, to;
    ASSERT_TRUE(platform::clock::local_system_time(kNow - 30, from));
    ASSERT_TRUE(platform::clock::local_system_time(kNow, to));
    const struct {
        const char* typed;
        const char* movie;
    } names[] = {
        {"gate", "gate.mov"},
        {"gate.mov", "gate.mov"},
        {"gate.MOV", "gate.MOV.mov"},
        {"gate.avi", "gate.avi.mov"},
    };
    size_t opened = 0;
    for (const auto& n : names) {
        SCOPED_TRACE(n.typed);
        QString chosen;
        int ranges = 0, files = 0;
        panel->SetModalRunner([&](QDialog& dialog) {
            if (auto* range = dynamic_cast<ExtractVidSelDlg*>(&dialog)) {
                ++ranges;
                EXPECT_EQ(range->FromPicker()->time(), QTime(from.hour, from.minute, from.second));
                EXPECT_EQ(range->ToPicker()->time(), QTime(to.hour, to.minute, to.second));
                range->OkButton()->click();
                return dialog.result();
            }
            auto* save = dynamic_cast<CNVRFileDialog*>(&dialog);
            if (!save) return int(QDialog::Rejected);
            ++files;
            EXPECT_EQ(save->acceptMode(), QFileDialog::AcceptSave);
            EXPECT_FALSE(save->testOption(QFileDialog::DontConfirmOverwrite));
            EXPECT_EQ(save->defaultSuffix(), QStringLiteral("mov"));
            EXPECT_EQ(save->nameFilters(), QStringList{QStringLiteral("Video files (*.mov)")});
            EXPECT_EQ(save->parentWidget(), panel.get());
            save->selectFile(QString::fromStdString((clips.path() / n.typed).string()));
            chosen = save->selectedFiles().value(0);
            return int(QDialog::Accepted);
        });
        QTest::mouseClick(panel->Button(kCmdExport), Qt::LeftButton);
        EXPECT_EQ(ranges, 1);
        EXPECT_EQ(files, 1);
        ASSERT_EQ(panel->ExportWindows().size(), ++opened);
        ExtractVideoDlg& window = *panel->ExportWindows().back();
        EXPECT_TRUE(window.isVisible());
        EXPECT_EQ(window.Display()->text(), chosen);
        EXPECT_EQ(window.Writer().MoviePath(), (clips.path() / n.movie).string());
        EXPECT_EQ(window.Writer().ExpectedCount(), 30u * 30u);
        EXPECT_EQ(control.number(soundport::kDispPriority), 100);
    }
    EXPECT_TRUE(panel->HasVisibleExtraction());
    // Cancel ends a window: the panel lets it go, and the window goes with its writer.
    std::vector<QPointer<ExtractVideoDlg>> windows;
    for (const auto& window : panel->ExportWindows()) windows.emplace_back(window.get());
    windows.front()->CancelButton()->click();
    EXPECT_EQ(panel->ExportWindows().size(), opened - 1);
    EXPECT_TRUE(panel->HasVisibleExtraction());
    while (!panel->ExportWindows().empty()) panel->ExportWindows().front()->CancelButton()->click();
    EXPECT_FALSE(panel->HasVisibleExtraction());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (const QPointer<ExtractVideoDlg>& window : windows) EXPECT_TRUE(window.isNull());
    panel.reset();
}
