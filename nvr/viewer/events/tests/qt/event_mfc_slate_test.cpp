// The event timeline's window in the event panel, offscreen: its place in the
// panel, events moved onto it by its own one-second timer, and the colours a
// grab shows (event band, ruler, future area, markers at their times).
#include "nvr/viewer/events/qt/event_mfc_slate.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QTest>
#include <memory>

#include "nvr/viewer/events/qt/event_panel_window.h"
#include "nvr/viewer/events/tests/event_slate_fixture.h"

namespace {

constexpr int kPanelWidth = 1001;  // the timeline: 1000 pixels from x 1

bool HasColourNear(const QImage& image, int x, int y, QRgb colour) {
    for (int dx = -1; dx <= 1; ++dx)
        if ((image.pixel(x + dx, y) & 0xFFFFFF) == (colour & 0xFFFFFF)) return true;
    return false;
}

QRgb Rgb(SaColor c) {
    return qRgb(SaRed(c), SaGreen(c), SaBlue(c));
}

struct TimelineWindowTest : ::testing::Test {
    TimelineWindowTest() {
        storage->AddCameraServer(server);
        server->AddCamera(gate);
        host.model[gate->GetPointer()] = gate;
        host.layout = std::vector<IoPointer>{gate->GetPointer()};
        panel = std::make_unique<EventPanel>(nullptr, &timeline, clock, 1033, nullptr, true);
        window = panel->CreateTimeline(host);
        panel->resize(kPanelWidth, EventPanel::GetTotalHeight());
        panel->show();
    }
    ~TimelineWindowTest() override { panel.reset(); }

    platform::clock::FakeClock clock{platform::clock::WallTime{std::chrono::seconds{timeline_test::kTenUtc}}};
    TimelineMgr timeline{clock};
    timeline_test::FakeHost host;
    std::unique_ptr<StorageServer> storage = std::make_unique<StorageServer>(u"storage");
    CameraServer* server = new CameraServer(u"server", u"127.0.0.1", NVR_CAMSVR_TYPE_KX_R1);
    ::Camera* gate = new ::Camera(u"Gate", u"", 1, server);
    timeline_test::RecordStore records;
    std::unique_ptr<EventPanel> panel;
    EventMfcSlate* window = nullptr;
};

TEST_F(TimelineWindowTest, MarkersArriveByTheTimerAndShowAtTheirTimesInTheirColours) {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    EXPECT_EQ(panel->CreateTimeline(host), window);
    EXPECT_EQ(window->mapTo(panel.get(), QPoint(0, 0)), QPoint(1, 28));
    EXPECT_EQ(window->viewport()->size(), QSize(1000, 76));
    EventSlateCore* core = window->TimelineCore();
    core->ResetToLive();
    ASSERT_TRUE(core->IsRegistered(gate->GetPointer()));
    const int64_t start = timeline.GetStart();
    const int64_t span = timeline.GetSpan();
    const int64_t yellowAt = timeline_test::kTenUtc - 6000, redAt = timeline_test::kTenUtc - 3000;

    EventInterestForTimeline interest(0, VSP_EVENT_OPEN_END, gate, core);
    interest.OnEvents({records.Add(yellowAt, 3), records.Add(redAt, 1, 5, 0, u"Door & gate")});
    // The window's own one-second timer hands them to the timeline.
    ASSERT_TRUE(QTest::qWaitFor([&] { return core->IconMgr()->MarkerCount() == 2; }, 30000));
    EXPECT_FALSE(host.caughtUp.empty());

    const QImage image = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(image.width(), 1000);
    auto x = [&](int64_t t) { return int((t - start) * 1000 / span); };
    EXPECT_TRUE(HasColourNear(image, x(yellowAt), 30, qRgb(255, 255, 0))) << x(yellowAt);
    EXPECT_TRUE(HasColourNear(image, x(redAt), 30, qRgb(255, 0, 0))) << x(redAt);
    EXPECT_EQ(image.pixel(100, 30) & 0xFFFFFF, Rgb(EventSlateCore::kEventBand) & 0xFFFFFF);
    EXPECT_EQ(image.pixel(100, 74) & 0xFFFFFF, Rgb(EventSlateCore::kRuler) & 0xFFFFFF);
    EXPECT_EQ(image.pixel(x(timeline_test::kTenUtc) + 40, 30) & 0xFFFFFF, Rgb(EventSlateCore::kFuture) & 0xFFFFFF);
    EXPECT_EQ(core->DrawnMarkerCount(), 2);

    // The tip of a marker, at its place, shows its "&" once.
    SaMfcSlate::ToolInfo tip;
    ASSERT_NE(window->OnToolHitTest(SaPoint{x(redAt), 30}, &tip), nullptr);
    const std::u16string text = tip.text;
    EXPECT_EQ(text.rfind(u"Gate: Door & gate ", 0), 0u) << QString::fromStdU16String(text).toStdString();
    EXPECT_NEAR(tip.rect.left, x(redAt) - 2, 2);
    EXPECT_EQ(tip.rect.top, 10);
}

}  // namespace
