// The schedule slate in its control, offscreen: bar colours at their computed pixels (copies
// included), the hour lines, a band dragged over three rows making a group and naming the
// clash, a bar moved and stretched with the mouse, "Add Schedule..." chosen on the window's
// context menu, the Delete key, and the edit commands that stay disabled.
#include "nvr/viewer/config/schedules/qt/schedule_slate.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>

#include "nvr/viewer/config/schedules/qt/schedule_camera_margin_view.h"
#include "nvr/viewer/config/schedules/qt/schedule_ctrl.h"
#include "nvr/viewer/config/tests/schedule_model_fixture.h"
#include "nvr/viewer/model/schedules/camera_schedule.h"
#include "platform-qt/testing/pixels.h"
#include "platform/testing/scoped_ui_services.h"
#include "platform/ui/recording_ui_services.h"

namespace {

using platform::qt::At;
using platform::qt::Rgb;
using schedule_testing::ScheduleModel;

using CountingHost = schedule_testing::QuietScheduleHost;

ScheduleItem* AddItem(Camera& camera, int32_t days, int32_t start, int32_t end) {
    auto* item = new ScheduleItem(camera.GetSchedule());
    item->SetWeekdays(days);
    item->SetStart(start);
    item->SetEnd(end);
    item->SetBaseRecording(0);
    item->SetMotionRecording(0);
    item->SetSensorRecording(0);
    camera.GetSchedule()->AddItem(item);
    return item;
}

// Three cameras in one zone; the control wide enough for the whole week.
struct SlateFixture {
    ScheduleModel model{3};
    CountingHost host;
    platform::ui::RecordingUiServices ui;
    platform::testing::ScopedUiServices installed{ui};
    CCFG_PS_RS_ScheduleCtrl ctrl{host, host, model.config, nullptr};

    SlateFixture() {
        auto* location = new Location(u"Site");
        auto* zone = new Zone(u"Gate");
        for (Camera* camera : model.cameras) zone->Add(camera->GetPointer());
        location->AddZone(zone);
        model.config.AddLocation(location);
        ctrl.GetDocument().SetItemDialogRunner([](const ScheduleItemDialogRequest& request, bool& modified) {
            request.item->SetBaseRecording(1);
            modified = true;
            return true;
        });
        ctrl.resize(185 + 1 + 2304 + 20, 300);
    }
    void Show() {
        ctrl.SetStorageServer(model.server);
        ctrl.show();
        QCoreApplication::processEvents();
    }
    int32_t Row(int i) const { return ctrl.GetMarginView()->GetCameraRowTop(model.cameras[size_t(i)]); }
    ScheduleSlate& Slate() const { return *ctrl.GetScheduleSlate(); }
    QImage Grab() const { return Slate().viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32); }
    // The item's visible, editable bar.
    ScheduleIcon* Bar(const ScheduleItem* item) const {
        for (Icon* icon : Slate().Core()->Icons()) {
            auto* bar = dynamic_cast<ScheduleIcon*>(icon);
            if (bar && bar->GetItem() == item && !bar->IsReadOnly() && bar->IsVisible()) return bar;
        }
        return nullptr;
    }
};

// The left button pressed at `from`, moved (button held) over `to`, released there.
void Drag(QWidget* view, QPoint from, QPoint to) {
    QTest::mousePress(view, Qt::LeftButton, {}, from);
    for (const QPoint p : {from + (to - from) / 2, to}) {
        QMouseEvent move(QEvent::MouseMove, QPointF(p), view->mapToGlobal(QPointF(p)), Qt::NoButton,
                         Qt::LeftButton, {});
        QCoreApplication::sendEvent(view, &move);
    }
    QTest::mouseRelease(view, Qt::LeftButton, {}, to);
}

TEST(ScheduleSlate, BarColoursCopiesAndHourLines) {
    SlateFixture f;
    AddItem(*f.model.cameras[0], 0x1, 800, 1700)->SetBaseRecording(1);
    AddItem(*f.model.cameras[1], 0x2, 800, 1700)->SetMotionRecording(1);
    AddItem(*f.model.cameras[2], 0x40, 2200, 600)->SetSensorRecording(1);
    f.Show();
    const QImage shot = f.Grab();
    ASSERT_GE(shot.width(), 2304);
    const int a = f.Row(0) + 25, b = f.Row(1) + 25, c = f.Row(2) + 25;
    EXPECT_EQ(At(shot, 150, a), (Rgb{150, 200, 125}));            // Monday 08:00-17:00, continuous
    EXPECT_EQ(At(shot, 7 * 288 + 150, a), (Rgb{80, 80, 80}));     // its copy in column 7
    EXPECT_EQ(At(shot, 288 + 150, b), (Rgb{250, 145, 95}));       // Tuesday, motion
    EXPECT_EQ(At(shot, 6 * 288 + 270, c), (Rgb{150, 155, 220}));  // Sunday 22:00 on, sensor
    EXPECT_EQ(At(shot, 7 * 288 + 60, c), (Rgb{150, 155, 220}));   // into column 7 up to 06:00
    EXPECT_EQ(At(shot, 40, c), (Rgb{80, 80, 80}));                // Sunday's copy left of Monday
    EXPECT_EQ(At(shot, 7 * 288 + 80, c), (Rgb{65, 65, 65}));      // after 06:00 nothing
    EXPECT_EQ(At(shot, 60, 3), (Rgb{75, 75, 75}));                // an hour line
    EXPECT_EQ(At(shot, 288, 3), (Rgb{140, 140, 140}));            // a day's start
    EXPECT_EQ(At(shot, 100, 3), (Rgb{65, 65, 65}));               // the ground
}

TEST(ScheduleSlate, BandOverThreeRowsMakesAGroupAndNamesTheClash) {
    SlateFixture f;
    AddItem(*f.model.cameras[1], 0x4, 900, 1800);  // clashes, and lies not wholly in the band
    f.Show();
    QWidget* view = f.Slate().viewport();
    const QPoint from(2 * 288 + 96, f.Row(0) + 5);
    const QPoint to(2 * 288 + 204, f.Row(2) + 5);
    QTest::mousePress(view, Qt::LeftButton, {}, from);
    for (const QPoint p : {from + QPoint(10, 10), to}) {
        QMouseEvent move(QEvent::MouseMove, QPointF(p), view->mapToGlobal(QPointF(p)), Qt::NoButton,
                         Qt::LeftButton, {});
        QCoreApplication::sendEvent(view, &move);
    }
    QTest::mouseRelease(view, Qt::LeftButton, {}, to);
    const auto texts = f.ui.box_texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find(u":\n\rCamera B"), std::u16string::npos);
    for (int i : {0, 2}) {
        const auto& items = f.model.cameras[size_t(i)]->GetSchedule()->GetItems();
        ASSERT_EQ(items.size(), 1u) << i;
        EXPECT_EQ(items[0]->GetWeekdays(), 0x4);
        EXPECT_EQ((std::pair{items[0]->GetStart(), items[0]->GetEnd()}), (std::pair{800, 1700}));
    }
    EXPECT_EQ(f.ctrl.GetDocument().GetEditQueue().size(), 2u);
    QCoreApplication::processEvents();
    EXPECT_EQ(At(f.Grab(), 2 * 288 + 150, f.Row(2) + 25), (Rgb{150, 200, 125}));
}

// A bar dragged by its middle moves its item; dragged by its right edge it stretches, stopping
// at the next item, and the time it ends at is stored. Each change queues the camera once.
TEST(ScheduleSlate, MouseMovesAndStretchesABarUpToTheNextItem) {
    SlateFixture f;
    ScheduleItem* first = AddItem(*f.model.cameras[0], 0x2, 800, 1000);
    AddItem(*f.model.cameras[0], 0x2, 1200, 1400);
    f.Show();
    QWidget* view = f.Slate().viewport();
    ScheduleIcon* bar = f.Bar(first);
    ASSERT_NE(bar, nullptr);
    const int y = (bar->GetBounds().top + bar->GetBounds().bottom) / 2;
    // Tuesday 09:00 (the bar's middle) to 07:00: the item moves to 06:00-08:00.
    Drag(view, {288 + 108, y}, {288 + 84, y});
    EXPECT_EQ((std::pair{first->GetStart(), first->GetEnd()}), (std::pair{600, 800}));
    EXPECT_EQ(f.host.modified, 1);
    ASSERT_EQ(f.ctrl.GetDocument().GetEditQueue().size(), 1u);
    EXPECT_EQ(f.ctrl.GetDocument().GetEditQueue()[0].days, 0x2);

    // Its right edge (08:00) pulled to 15:00: it stops at the next item's 12:00.
    bar = f.Bar(first);
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(bar->GetBounds().right, 288 + 96);
    Drag(view, {bar->GetBounds().right - 1, y}, {288 + 180, y});
    EXPECT_EQ((std::pair{first->GetStart(), first->GetEnd()}), (std::pair{600, 1200}));
    EXPECT_EQ(f.ctrl.GetDocument().GetEditQueue().size(), 1u);
    QCoreApplication::processEvents();
    EXPECT_EQ(At(f.Grab(), 288 + 140, f.Row(0) + 25), (Rgb{0, 0, 0})) << "the stretched bar at 11:40";
}

// A right click on free time of a camera's row runs the window's context menu; "Add
// Schedule..." makes an hour's item there (the item dialog runner accepts it) and queues it.
TEST(ScheduleSlate, AddScheduleOnTheContextMenuMakesAnHourOnThatRow) {
    SlateFixture f;
    f.Show();
    QWidget* view = f.Slate().viewport();
    QStringList texts;
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        for (QAction* a : menu->actions()) texts.push_back(a->text());
        menu->setActiveAction(menu->actions().at(0));
        QTest::keyClick(menu, Qt::Key_Return);
    });
    // Wednesday 10:00 on the second camera's row.
    const QPoint at(2 * 288 + 120, f.Row(1) + 10);
    QTest::mousePress(view, Qt::RightButton, {}, at);
    QTest::mouseRelease(view, Qt::RightButton, {}, at);
    EXPECT_EQ(texts, QStringList{"Add Schedule..."});
    EXPECT_TRUE(f.model.cameras[0]->GetSchedule()->GetItems().empty());
    const auto& items = f.model.cameras[1]->GetSchedule()->GetItems();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]->GetWeekdays(), 0x4);
    EXPECT_EQ((std::pair{items[0]->GetStart(), items[0]->GetEnd()}), (std::pair{1000, 1100}));
    ASSERT_EQ(f.ctrl.GetDocument().GetEditQueue().size(), 1u);
    EXPECT_EQ(f.ctrl.GetDocument().GetEditQueue()[0].camera, f.model.cameras[1]->GetPointer());
    QCoreApplication::processEvents();
    EXPECT_EQ(At(f.Grab(), 2 * 288 + 126, f.Row(1) + 25), (Rgb{150, 200, 125}));
}

TEST(ScheduleSlate, DeleteKeyTakesTheSelectedItemAndEditCommandsStayDisabled) {
    SlateFixture f;
    AddItem(*f.model.cameras[0], 0x1, 800, 1700)->SetBaseRecording(1);
    f.Show();
    QWidget* view = f.Slate().viewport();
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(150, f.Row(0) + 10));
    ASSERT_EQ(f.Slate().Core()->Selection().size(), 1u);
    for (int32_t id : {SA_ID_EDIT_CUT, SA_ID_EDIT_COPY, SA_ID_EDIT_PASTE, SA_ID_EDIT_SELECT_ALL})
        EXPECT_FALSE(f.Slate().CommandState(id).enabled) << id;
    EXPECT_TRUE(f.Slate().CommandState(SA_ID_EDIT_DELETE).enabled);
    QTest::keyClick(&f.Slate(), Qt::Key_Delete);
    EXPECT_TRUE(f.model.cameras[0]->GetSchedule()->GetItems().empty());
    EXPECT_EQ(f.host.modified, 1);
    ASSERT_EQ(f.ctrl.GetDocument().GetEditQueue().size(), 1u);
    QCoreApplication::processEvents();
    EXPECT_EQ(At(f.Grab(), 150, f.Row(0) + 25), (Rgb{65, 65, 65}));
}

}  // namespace
