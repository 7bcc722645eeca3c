// The event timeline's window in the event panel, offscreen: its place in the
// panel, events moved onto it by its own one-second timer, and the colours a
// grab shows (event band, ruler, future area, markers at their times).
#include "nvr/viewer/events/timeline/qt/event_mfc_slate.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "nvr/viewer/events/panel/event_panel.h"
#include "nvr/viewer/events/panel/qt/event_panel_window.h"
#include "nvr/viewer/events/tests/event_slate_fixture.h"
#include "nvr/viewer/foundation/slate/qt/sa_qt_dc.h"

namespace {

constexpr int kPanelWidth = 1001;  // the timeline: 1000 pixels from x 1

// Looks one pixel to each side, since turning a time into a pixel rounds. The caller keeps x at
// least one pixel away from both edges of the image.
bool HasColourNear(const QImage& image, int x, int y, QRgb colour) {
    for (int dx = -1; dx <= 1; ++dx)
        if ((image.pixel(x + dx, y) & 0xFFFFFF) == (colour & 0xFFFFFF)) return true;
    return false;
}

// Goes through the single channels, so it holds whatever the byte order of SaColor is.
QRgb Rgb(SaColor c) {
    return qRgb(SaRed(c), SaGreen(c), SaBlue(c));
}

// The camera is put into the host's model and layout before CreateTimeline() gets the host. The
// panel works on the clock, the timeline and the host that the fixture holds, so the destructor
// lets it go before any of them.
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

    // No test here moves this clock, so the timeline's present stays at kTenUtc while the tests
    // wait in real time for the window's timer.
    platform::clock::FakeClock clock{platform::clock::WallTime{std::chrono::seconds{timeline_test::kTenUtc}}};
    TimelineMgr timeline{clock};
    timeline_test::FakeHost host;
    std::unique_ptr<StorageServer> storage = std::make_unique<StorageServer>(u"storage");
    // The server and the camera are plain pointers the fixture never deletes; the constructor
    // hands them to the storage server and the camera server. The server must be declared before
    // the camera, whose initializer uses it.
    CameraServer* server = new CameraServer(u"server", u"127.0.0.1", NVR_CAMSVR_TYPE_KX_R1);
    ::Camera* gate = new ::Camera(u"Gate", u"", 1, server);
    timeline_test::RecordStore records;
    std::unique_ptr<EventPanel> panel;
    EventMfcSlate* window = nullptr;
};

TEST_F(TimelineWindowTest, MarkersArriveByTheTimerAndShowAtTheirTimesInTheirColours) {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    // Asking for the timeline again returns the window already made, not a second one.
    EXPECT_EQ(panel->CreateTimeline(host), window);
    EXPECT_EQ(window->mapTo(panel.get(), QPoint(0, 0)), QPoint(1, 28));
    EXPECT_EQ(window->viewport()->size(), QSize(1000, 76));
    EventSlateCore* core = window->TimelineCore();
    // Going live settles the visible range, so it comes before start and span are read for the
    // conversion to pixels.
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
    // A grab on a scaled display would be wider, and the pixel positions below would no longer fit
    // it.
    ASSERT_EQ(image.width(), 1000);
    // Multiplies before dividing to keep whole-number precision, and drops the fraction. With a
    // span of 86400 seconds, for example, a time 3000 seconds after the start falls on pixel 34
    // (34.7 cut off).
    auto x = [&](int64_t t) { return int((t - start) * 1000 / span); };
    EXPECT_TRUE(HasColourNear(image, x(yellowAt), 30, qRgb(255, 255, 0))) << x(yellowAt);
    EXPECT_TRUE(HasColourNear(image, x(redAt), 30, qRgb(255, 0, 0))) << x(redAt);
    EXPECT_EQ(image.pixel(100, 30) & 0xFFFFFF, Rgb(EventSlateCore::kEventBand) & 0xFFFFFF);
    EXPECT_EQ(image.pixel(100, 74) & 0xFFFFFF, Rgb(EventSlateCore::kRuler) & 0xFFFFFF);
    // 40 pixels right of the present is well clear of its edge, so rounding can't put the sample
    // on the band.
    EXPECT_EQ(image.pixel(x(timeline_test::kTenUtc) + 40, 30) & 0xFFFFFF, Rgb(EventSlateCore::kFuture) & 0xFFFFFF);
    EXPECT_EQ(core->DrawnMarkerCount(), 2);

    // The tip of a marker, at its place, shows its "&" once.
    SaMfcSlate::ToolInfo tip;
    ASSERT_NE(window->OnToolHitTest(SaPoint{x(redAt), 30}, &tip), nullptr);
    const std::u16string text = tip.text;
    // rfind() from position 0 finds the text only at the very beginning, so this checks a prefix;
    // what follows it in the tip is left open.
    EXPECT_EQ(text.rfind(u"Gate: Door & gate ", 0), 0u) << QString::fromStdU16String(text).toStdString();
    EXPECT_NEAR(tip.rect.left, x(redAt) - 2, 2);
    EXPECT_EQ(tip.rect.top, 10);
}

// The panel's zoom reaches the timeline's core: the span halves around the play head and the
// highlighted marker is let go.
TEST_F(TimelineWindowTest, AZoomOnThePanelHalvesTheSpanAndClearsTheHighlight) {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    EventSlateCore* core = window->TimelineCore();
    core->ResetToLive();
    const int64_t redAt = timeline_test::kTenUtc - 3000;
    EventInterestForTimeline interest(0, VSP_EVENT_OPEN_END, gate, core);
    interest.OnEvents({records.Add(redAt, 1)});
    ASSERT_TRUE(QTest::qWaitFor([&] { return core->IconMgr()->MarkerCount() == 1; }, 30000));
    // Unlike the conversion in the test above, this one reads the range at each call, so it stays
    // right if the range moves while the marker is awaited.
    auto x = [&](int64_t t) { return int((t - timeline.GetStart()) * 1000 / timeline.GetSpan()); };
    QTest::mouseClick(window->viewport(), Qt::LeftButton, {}, QPoint(x(redAt), 30));
    ASSERT_EQ(core->Selection().size(), 1u);  // the marker is highlighted
    // Taken after the click on the marker, so the comparison below covers the zoom alone.
    const int64_t span = timeline.GetSpan();

    // Brings the buttons' enabled state up to date first; a click on a disabled button would do
    // nothing and the span would stay.
    panel->UpdateButtons();
    QAbstractButton* zoomIn = panel->Button(kCmdZoomIn);
    ASSERT_TRUE(zoomIn->isEnabled());
    QTest::mouseClick(zoomIn, Qt::LeftButton);
    EXPECT_EQ(timeline.GetSpan(), span / 2);
    EXPECT_TRUE(core->Selection().empty());
}

// The band and the ruler drawn through the picture the timeline keeps, beside
// a paint that draws them anew.
struct KeptRulerTest : timeline_test::EventSlateCoreTest {
    // Paints the whole client area into an image of its own, with the kept pictures or without
    // them. Both ways go through the same PrepareDC() and Draw() with the same clip, so a
    // difference between two images comes from the keeping alone.
    QImage PaintTimeline(bool kept) {
        const int32_t width = core->ClientWidth();
        QImage image(width, EventSlateCore::kHeight, QImage::Format_RGB32);
        // A colour foreign to the timeline: a spot that just one of the two paints leaves out
        // shows up as a difference.
        image.fill(Qt::magenta);
        core->SetRulerCached(kept);
        QPainter painter(&image);
        SaQtDc dc(&painter, SaRect{0, 0, width, EventSlateCore::kHeight});
        // A fresh paint lays out every text itself.
        dc.SetReadyTexts(kept);
        core->PrepareDC(dc);
        core->Draw(dc, 0, dc.GetClipBox());
        return image;
    }
};

int DifferingPixels(const QImage& a, const QImage& b) {
    // Images of different size give -1, which can't pass for the 0 of equal ones.
    if (a.size() != b.size()) return -1;
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) n += a.pixel(x, y) != b.pixel(x, y);
    return n;
}

// Runs one list of changes on a single timeline. After each, the kept paint must raise the draw
// counters exactly as the entry says and match a fresh paint pixel by pixel.
TEST_F(KeptRulerTest, KeptPicturesGiveTheFreshPixelsAfterEveryChangeAndAreRedrawnOnlyForOne) {
    using timeline_test::kTenUtc;
    timeline_test::ScopedTimeZone berlin("Europe/Berlin");
    // Optional, so that one entry can set the second zone and a later one take it away. Declared
    // after the Berlin zone, it is also destroyed before it, which keeps the two nested.
    std::optional<timeline_test::ScopedTimeZone> otherZone;
    Show();
    core->ResetToLive();
    Deliver(gate, {records.Add(kTenUtc - 600, 3), records.Add(kTenUtc - 5000, 1)});
    // Delivering records isn't enough: the timer call turns them into markers, and here the test
    // makes that call itself.
    core->OnTimer(kEventTimelineTimerId);
    ASSERT_EQ(core->IconMgr()->MarkerCount(), 2);

    // Each change, whether it redraws the band and the ruler (besides a move of the range) and
    // whether it redraws the strip.
    struct Change {
        const char* what;
        std::function<void()> apply;
        bool ruler;
        bool strip;
    };
    // Each entry starts from the state the ones before it left, so moving or removing one can
    // change the flags expected of those after it. For the edge cases near the end, a start of
    // kTenUtc - 3600 - 86400 + 405 puts the right edge at kTenUtc - 3600 + 405; at 135 seconds a
    // pixel the tick at kTenUtc - 3600 is then 3 pixels inside it.
    const std::vector<Change> changes = {
        {"first paint", [] {}, true, true},
        {"nothing changed", [] {}, false, false},
        {"another marker", [&] {
             Deliver(yard, {records.Add(kTenUtc - 2000, 2)});
             core->OnTimer(kEventTimelineTimerId);
         }, false, true},
        {"an event of a hidden priority (no marker)", [&] {
             // Hidden before the event is delivered, so no marker appears even for a moment and
             // both pictures can be kept.
             core->SetPriorityHidden(4, true);
             Deliver(yard, {records.Add(kTenUtc - 2500, 4)});
             core->OnTimer(kEventTimelineTimerId);
         }, false, false},
        {"a camera dimmed", [&] {
             host.dark.insert(gate->GetPointer());
             core->RefreshHighlight(true);
         }, false, true},
        {"a recording started", [&] {
             Deliver(gate, {records.Add(kTenUtc - 3000, 3, timeline_test::kRecdStartCode, 0,
                                        u"Recording Gate. 10fps Pre-event recording for 30 secs.")});
             core->OnTimer(kEventTimelineTimerId);
         }, false, true},
        {"the play head shown", [&] {
             host.selectedTiles = host.selectedVideoTiles = 1;
             core->UpdatePlayheadVisibility();
         }, false, true},
        {"the play head moved", [&] { timeline.SetPlayhead(kTenUtc - 4000, kPanelModePaused); }, false, true},
        {"an export selection", [&] {
             // The selection is given as seconds from the visible start plus the anchor. It covers
             // half an hour, from kTenUtc - 4500 to kTenUtc - 2700.
             const int64_t x = kTenUtc - 4500 - timeline.GetStart();
             core->SetSelection(x + core->Anchor(), x + 1800 + core->Anchor());
         }, false, true},
        {"now ten minutes on", [&] { timeline.SetNow(timeline.GetNow() + 600, kTenUtc - 4000); }, false, true},
        {"scrolled by whole pixels", [&] { core->ScrollBy(timeline.GetSpan() / 10); }, true, true},
        {"scrolled by part of a pixel", [&] { core->ScrollBy(7); }, true, true},
        {"zoomed in", [&] { timeline.SetSpan(3600); }, true, true},
        {"narrower",
         [&] {
             // Destroys the old window before the new one is made. Assignment alone would build
             // the new one first, leaving two windows on the same core for a moment.
             window.reset();
             window = std::make_unique<FakeWindow>(nullptr, SaRect{0, 0, 640, EventSlateCore::kHeight}, core.get());
             ASSERT_EQ(core->ClientWidth(), 640);
         },
         true, true},
        {"another font", [&] { host.strings[IDS_TIMELINE_FONT_FACE] = u"DejaVu Serif"; }, true, true},
        {"another time zone", [&] { otherZone.emplace("Asia/Kolkata"); }, true, true},
        {"back to a wide view", [&] { timeline.SetSpan(86400); }, true, true},
        // The changes above came one after another, each paint drawing directly: the first paint
        // that repeats the one before it makes the pictures, the next copies them.
        {"nothing changed again", [] {}, true, true},
        {"nothing changed a third time", [] {}, false, false},
        // Moves of the range in a row (640 pixels on a day: 135 s a pixel).
        {"the first zone again", [&] { otherZone.reset(); }, true, true},
        {"panned a pixel", [&] { core->PanBy(1, 0); }, true, true},
        {"panned 37 pixels", [&] { core->PanBy(37, 0); }, true, true},
        {"panned more than the width", [&] { core->PanBy(-700, 0); }, true, true},
        {"panned 5 pixels back", [&] { core->PanBy(5, 0); }, true, true},
        {"and forth", [&] { core->PanBy(-5, 0); }, true, true},
        {"and back", [&] { core->PanBy(5, 0); }, true, true},
        {"an hour's tick 3 pixels inside the right edge",
         [&] { timeline.SetStart(kTenUtc - 3600 - 86400 + 3 * 135, TimelineMgr::kAnchorStart); }, true, true},
        {"the next hour's at the right", [&] { timeline.SetStart(kTenUtc - 86400 + 3 * 135, TimelineMgr::kAnchorStart); }, true, true},
        {"an hour's tick 2 pixels inside the left edge",
         [&] { timeline.SetStart(kTenUtc - 3600 - 2 * 135, TimelineMgr::kAnchorStart); }, true, true},
        {"the next hour's at the left", [&] { timeline.SetStart(kTenUtc - 2 * 135, TimelineMgr::kAnchorStart); }, true, true},
        // The midnight before the day that skips an hour, just past the right edge, then panned in.
        {"a midnight of daylight saving's change beyond the right edge",
         [&] { timeline.SetStart(kTenUtc - 39600 - 86400 - 2 * 135, TimelineMgr::kAnchorStart); }, true, true},
        {"panned in by 4 pixels", [&] { core->PanBy(-4, 0); }, true, true},
        {"nothing changed after the pans", [] {}, true, true},
        {"nor now", [] {}, false, false},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        // Remembered before the change, because one not meant to move the range may still do so,
        // and a moved range redraws the ruler whatever the entry's flag says.
        const int64_t start = timeline.GetStart();
        change.apply();
        // A failed ASSERT inside a change only leaves that lambda, so the test has to stop itself
        // here.
        if (HasFatalFailure()) return;
        // Read after the change and just before the kept paint, so neither the change nor the
        // fresh paint of the round before is counted.
        const int32_t rulers = core->RulerDrawCount(), strips = core->PictureDrawCount();
        const QImage kept = PaintTimeline(true);
        EXPECT_EQ(core->RulerDrawCount() - rulers, change.ruler || timeline.GetStart() != start ? 1 : 0);
        EXPECT_EQ(core->PictureDrawCount() - strips, change.strip ? 1 : 0);
        // Saved before the fresh paint, which sets the count anew; both paints must draw the same
        // number of markers.
        const int32_t keptCount = core->DrawnMarkerCount();
        const QImage fresh = PaintTimeline(false);
        EXPECT_EQ(DifferingPixels(kept, fresh), 0);
        EXPECT_EQ(keptCount, core->DrawnMarkerCount());
        // The picture is the timeline's, not an empty one.
        EXPECT_EQ(fresh.pixel(5, 74) & 0xFFFFFF, Rgb(EventSlateCore::kRuler) & 0xFFFFFF);
    }
}

}  // namespace
