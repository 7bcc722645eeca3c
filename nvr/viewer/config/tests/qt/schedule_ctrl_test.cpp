// The schedule control offscreen: the margin's rows and colours for the location example, the
// hour header's ground and ticks, the corner box, and the header and margin following the
// slate pane's scroll bars.
#include "nvr/viewer/config/schedules/qt/schedule_ctrl.h"

#include <gtest/gtest.h>

#include <QScrollBar>

#include "nvr/viewer/config/schedules/qt/schedule_camera_margin_view.h"
#include "nvr/viewer/config/schedules/qt/schedule_hour_header_view.h"
#include "nvr/viewer/config/schedules/qt/schedule_zone_box_view.h"
#include "nvr/viewer/config/tests/schedule_model_fixture.h"
#include "platform-qt/testing/pixels.h"

namespace {

using platform::qt::At;
using platform::qt::Rgb;
using schedule_testing::ScheduleModel;

using QuietHost = schedule_testing::QuietScheduleHost;

QImage Grab(QWidget& w) {
    return w.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The location example: two cameras of the shown server in the first zone, none in the second;
// `extra` more locations below, so that the margin can scroll.
struct ControlFixture {
    ScheduleModel model{3};
    QuietHost host;
    CCFG_PS_RS_ScheduleCtrl ctrl{host, host, model.config, nullptr};

    explicit ControlFixture(int extra = 0) {
        auto* location = new Location(u"Site");
        auto* first = new Zone(u"Gate");
        first->Add(model.cameras[0]->GetPointer());
        first->Add(model.cameras[1]->GetPointer());
        location->AddZone(first);
        location->AddZone(new Zone(u"Yard"));
        model.config.AddLocation(location);
        for (int i = 0; i < extra; ++i) {
            auto* more = new Location(u"More");
            auto* zone = new Zone(u"Z");
            zone->Add(model.cameras[2]->GetPointer());
            more->AddZone(zone);
            model.config.AddLocation(more);
        }
        ctrl.resize(600, 300);
        ctrl.SetStorageServer(model.server);
        ctrl.show();
    }
};

TEST(ScheduleCtrl, MarginRowsAndColours) {
    ControlFixture f;
    CCFG_PS_RS_SC_ScheduleCameraMarginView& margin = *f.ctrl.GetMarginView();
    EXPECT_EQ(margin.GetCameraRowTop(f.model.cameras[0]), 52);
    EXPECT_EQ(margin.GetCameraRowTop(f.model.cameras[1]), 84);
    EXPECT_EQ(margin.GetCameraRowTop(nullptr), 182);
    EXPECT_EQ(CCFG_PS_RS_SC_ScheduleCameraMarginView::GetRowHeights(),
              (std::array<int32_t, 14>{7, 27, 5, 6, 24, 25, 4, 6, 6, 21, 21, 28, 28, 28}));
    const QImage picture = Grab(margin);
    EXPECT_EQ(picture.width(), 185);
    EXPECT_EQ(At(picture, 100, 52 + 14), (Rgb{203, 203, 203}));  // a camera row
    EXPECT_EQ(At(picture, 180, 84 + 14), (Rgb{203, 203, 203}));
    EXPECT_EQ(At(picture, 180, 2), (Rgb{65, 65, 65}));       // the location heading
    EXPECT_EQ(At(picture, 180, 30), (Rgb{124, 124, 124}));   // the zone heading
    EXPECT_EQ(At(picture, 100, 190), (Rgb{135, 135, 135}));  // below the layout: the pane ground
    EXPECT_EQ(At(Grab(*f.ctrl.GetZoneBoxView()), 5, 5), (Rgb{135, 135, 135}));
    // Another storage server: no camera rows at all.
    f.ctrl.SetStorageServer(f.model.other);
    EXPECT_EQ(margin.GetCameraRowTop(nullptr), 27 + 25 + 26 + 25 + 27 + 7);
    EXPECT_NE(At(Grab(margin), 100, 52 + 14), (Rgb{203, 203, 203}));
}

TEST(ScheduleCtrl, HourHeaderGroundAndTicks) {
    ControlFixture f;
    CCFG_PS_RS_SC_ScheduleHourHeaderView& header = *f.ctrl.GetHeaderView();
    EXPECT_EQ(header.height(), 57);
    const QImage picture = Grab(header);
    for (int h : {1, 3, 5, 11, 23, 25}) {
        const int x = 12 * h;
        if (x >= picture.width()) continue;
        EXPECT_EQ(At(picture, x, 34), (Rgb{75, 75, 75})) << h;
        EXPECT_EQ(At(picture, x, 56), (Rgb{75, 75, 75})) << h;
        EXPECT_EQ(At(picture, x, 32), (Rgb{65, 65, 65})) << h;  // ticks start at 33
        EXPECT_EQ(At(picture, x + 5, 34), (Rgb{65, 65, 65})) << h;
    }
    EXPECT_EQ(At(picture, 288, 8), (Rgb{140, 140, 140}));  // Tuesday's start from y 7
    EXPECT_EQ(At(picture, 288, 6), (Rgb{65, 65, 65}));
}

TEST(ScheduleCtrl, HeaderAndMarginFollowTheSlate) {
    ControlFixture f(6);
    QAbstractScrollArea& slate = *f.ctrl.GetSlateView();
    EXPECT_EQ(slate.geometry().topLeft(), QPoint(185 + 1, 57 + 1));
    ASSERT_GT(slate.horizontalScrollBar()->maximum(), 12 * 24);
    ASSERT_GT(slate.verticalScrollBar()->maximum(), 40);
    slate.horizontalScrollBar()->setValue(12 * 24 - 12);  // Monday's last hour at the left
    slate.verticalScrollBar()->setValue(40);
    EXPECT_EQ(f.ctrl.GetHeaderView()->horizontalScrollBar()->value(), 12 * 24 - 12);
    EXPECT_EQ(f.ctrl.GetMarginView()->verticalScrollBar()->value(), 40);
    // Tuesday's start now stands at x 12 of the header; the first camera row at y 12 of the margin.
    EXPECT_EQ(At(Grab(*f.ctrl.GetHeaderView()), 12, 8), (Rgb{140, 140, 140}));
    EXPECT_EQ(At(Grab(*f.ctrl.GetMarginView()), 100, 12 + 14), (Rgb{203, 203, 203}));
}

}  // namespace
