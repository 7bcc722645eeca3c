// The event timeline painting 100,000 event markers spread over one day at a
// span of 86,400 s on a 1000-pixel window, into a picture through the Qt
// device context: the whole paint (background, ruler, day lines, the markers
// merged into bars) and the markers' pass alone, beside a plain loop filling
// the same merged bars. The figure is paints per second; the goal is at least
// half the plain loop's rate for the paint, as the markers cost the bars in
// view and not their number. A paint that would draw what the last one drew
// copies the picture the timeline kept of it (the band and the ruler have one
// of their own while the range stays); the bench checks once that the kept
// pictures give the pixels of a paint drawing everything anew. A second case
// moves the range by one pixel's worth of time between paints (back and forth,
// so the state stays bounded): every paint there draws anew, the figure that
// tells what a real draw costs. A day's span on 1000 pixels is 86.4 s a pixel,
// so a move of 86 s shifts some of the strip's edges by a pixel and others not:
// no part of the last picture can be reused, and such a paint draws the whole
// strip (straight onto the image, as changes come one after another).
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <cstdio>
#include <list>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/counter_reporter.h"
#include "nvr/viewer/events/event_priority_colors.h"
#include "nvr/viewer/events/timeline/event_slate_core.h"
#include "nvr/viewer/foundation/slate/fake_window.h"
#include "nvr/viewer/foundation/slate/qt/sa_qt_dc.h"
#include "nvr/viewer/foundation/slate/recording_dc.h"
#include "nvr/viewer/model/iopoints/io_point.h"
#include "nvr/viewer/model/timeline/timeline_mgr.h"
#include "platform/clock/clock.h"

namespace {

constexpr int kMarkers = 100000;
constexpr int64_t kDay = 86400;
constexpr int32_t kWidth = 1000;
constexpr int64_t kNow = 1206871200;  // the day ends at now

class BenchHost : public EventTimelineHost {
  public:
    bool ShownLayoutPoints(std::vector<IoPointer>& points) override {
        (void)points;
        return false;
    }
    bool IsHighlighted(const IoPointer& camera) override { return camera.GetGuid()[15] % 2 == 0; }
    int32_t SelectedTileCount() override { return 0; }
    int32_t SelectedVideoTileCount() override { return 0; }
    void BringCameraIntoLayout(const IoPointer&) override {}
    void SwitchCaughtUpTilesToLive(int64_t) override {}
    int64_t SelectedTilePlayPosition() override { return 0; }
    void SetPlayModeOnSelectionWithAudio(int64_t, int32_t) override {}
    std::u16string FormatShortDate(int64_t) override { return u"2008-03-30"; }
    std::u16string LoadString(uint32_t id) override { return id == IDS_TIMELINE_LIVE ? u"Live" : u"Day"; }
};

struct Timeline {
    Timeline() {
        for (int i = 0; i < 2; ++i) {
            IoPointer::Guid guid{};
            guid[15] = uint8_t(i);
            points[size_t(i)].SetPointer(IoPointer(guid));
        }
        timeline.SetSpan(kDay);
        timeline.SetStart(kNow - kDay + kDay / 10, TimelineMgr::kAnchorStart);
        std::mt19937 random(7);
        std::uniform_int_distribution<int64_t> when(timeline.GetStart(), kNow);
        std::uniform_int_distribution<int32_t> priority(1, 5);
        core->IconMgr()->SetUpdateLock(true);
        for (int i = 0; i < kMarkers; ++i) {
            records.push_back(MDL_EventRecord{.time = when(random), .milliseconds = 0, .code = 5,
                                              .priority = priority(random), .description = u""});
            core->AddEvent(&points[size_t(i % 2)], &records.back());
        }
        core->IconMgr()->SetUpdateLock(false);
        // The bars a paint fills for the markers, in device units.
        RecordingDc dc(SaRect{0, 0, kWidth, EventSlateCore::kHeight});
        window.Paint(dc);
        std::vector<SaColor> colours;
        for (int32_t p = 1; p <= 5; ++p)
            for (bool bright : {false, true}) colours.push_back(GetEventPriorityColor(p, bright));
        for (const std::string& call : dc.Calls()) {
            SaRect r;
            unsigned colour = 0;
            if (std::sscanf(call.c_str(), "fill %d %d %d %d #%x", &r.left, &r.top, &r.right, &r.bottom, &colour) != 5)
                continue;
            for (SaColor c : colours)
                if (c == colour && r.top == 10) bars.push_back({r, c});
        }
    }

    platform::clock::FakeClock clock{platform::clock::WallTime{std::chrono::seconds{kNow}}};
    TimelineMgr timeline{clock};
    BenchHost host;
    IoPoint points[2];
    std::list<MDL_EventRecord> records;
    std::unique_ptr<EventSlateCore> core = std::make_unique<EventSlateCore>(&timeline, host, clock);
    FakeWindow window{nullptr, SaRect{0, 0, kWidth, EventSlateCore::kHeight}, core.get()};
    struct Bar {
        SaRect rect;
        SaColor colour;
    };
    std::vector<Bar> bars;
};

Timeline& TheTimeline() {
    static Timeline* timeline = new Timeline;
    return *timeline;
}

QImage& Picture() {
    static QImage* image = new QImage(kWidth, EventSlateCore::kHeight, QImage::Format_RGB32);
    return *image;
}

void PaintInto(Timeline& t, QImage& image) {
    QPainter painter(&image);
    SaQtDc dc(&painter, SaRect{0, 0, kWidth, EventSlateCore::kHeight});
    t.core->PrepareDC(dc);
    t.core->Draw(dc, 0, dc.GetClipBox());
}

// The paint through the kept ruler gives the pixels of one that draws it all anew.
bool KeptPaintMatchesFresh(Timeline& t) {
    QImage fresh(kWidth, EventSlateCore::kHeight, QImage::Format_RGB32);
    QImage kept = fresh;
    t.core->SetRulerCached(false);
    PaintInto(t, fresh);
    t.core->SetRulerCached(true);
    PaintInto(t, kept);
    PaintInto(t, kept);
    return kept == fresh;
}

void BM_PaintTimeline(benchmark::State& state) {
    Timeline& t = TheTimeline();
    if (!KeptPaintMatchesFresh(t)) {
        state.SkipWithError("the kept ruler paints other pixels than a fresh one");
        return;
    }
    for (auto _ : state) PaintInto(t, Picture());
    state.counters["markers_drawn"] = t.core->DrawnMarkerCount();
    state.counters["bars"] = double(t.bars.size());
    state.counters["paints"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}

// One pixel's worth of time at this span and width, to the second.
constexpr int64_t kPixelTime = (kDay + kWidth / 2) / kWidth;

// Moves the range a pixel back and forth between paints; `kept` paints through the kept pictures
// (each paint records the strip, then draws it into its picture and copies that), otherwise
// straight onto the image.
void PaintMoved(benchmark::State& state, bool kept) {
    Timeline& t = TheTimeline();
    if (!KeptPaintMatchesFresh(t)) {
        state.SkipWithError("the kept ruler paints other pixels than a fresh one");
        return;
    }
    t.core->SetRulerCached(kept);
    const int64_t home = t.timeline.GetStart();
    const int32_t drawsBefore = t.core->PictureDrawCount();
    int64_t step = -kPixelTime;
    for (auto _ : state) {
        t.timeline.SetStart(t.timeline.GetStart() + step, TimelineMgr::kAnchorStart);
        step = -step;
        PaintInto(t, Picture());
    }
    const int64_t paints = int64_t(state.iterations());
    const bool moved = t.timeline.GetStart() == (paints % 2 ? home - kPixelTime : home);
    t.timeline.SetStart(home, TimelineMgr::kAnchorStart);
    t.core->SetRulerCached(true);
    if (!moved || t.core->PictureDrawCount() - drawsBefore != (kept ? paints : 0)) {
        state.SkipWithError("a moved range did not draw every paint anew");
        return;
    }
    state.counters["markers_drawn"] = t.core->DrawnMarkerCount();
    state.counters["paints"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_PaintTimelineMoved(benchmark::State& state) { PaintMoved(state, true); }
void BM_PaintTimelineMovedDirect(benchmark::State& state) { PaintMoved(state, false); }

void BM_PaintMarkersOnly(benchmark::State& state) {
    Timeline& t = TheTimeline();
    for (auto _ : state) {
        QPainter painter(&Picture());
        SaQtDc dc(&painter, SaRect{0, 0, kWidth, EventSlateCore::kHeight});
        t.core->PrepareDC(dc);
        int32_t count = -1;
        t.core->IconMgr()->DrawRegion(dc, dc.GetClipBox(), nullptr, count, 0);
        benchmark::DoNotOptimize(count);
    }
    state.counters["paints"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_FillBarsPlainLoop(benchmark::State& state) {
    Timeline& t = TheTimeline();
    for (auto _ : state) {
        QPainter painter(&Picture());
        SaQtDc dc(&painter, SaRect{0, 0, kWidth, EventSlateCore::kHeight});
        for (const Timeline::Bar& bar : t.bars) dc.FillSolidRect(bar.rect, bar.colour);
    }
    state.counters["paints"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_PaintTimeline);
BENCHMARK(BM_PaintTimelineMoved);
BENCHMARK(BM_PaintTimelineMovedDirect);
BENCHMARK(BM_PaintMarkersOnly);
BENCHMARK(BM_FillBarsPlainLoop);

class RatioReporter : public nvrbench::CounterReporter {
  public:
    RatioReporter() : CounterReporter("paints") {}

  protected:
    void Take(const std::string& name, double value) override { rates_[name] = value; }
    void Summarize() override {
        const double paint = rates_["BM_PaintTimeline"], moved = rates_["BM_PaintTimelineMoved"],
                     direct = rates_["BM_PaintTimelineMovedDirect"], markers = rates_["BM_PaintMarkersOnly"],
                     fill = rates_["BM_FillBarsPlainLoop"];
        if (fill <= 0) return;
        std::printf("\ntimeline paints per second, unchanged, against filling its bars alone: %.0f / %.0f = %.2fx "
                    "(goal >= 0.5)\n",
                    paint, fill, paint / fill);
        std::printf("timeline paints per second, moved a pixel each paint, against the bars alone: %.0f / %.0f = "
                    "%.2fx (goal >= 0.5)\n",
                    moved, fill, moved / fill);
        if (direct > 0)
            std::printf("moved, through the kept pictures against drawing straight onto the image: %.0f / %.0f = "
                        "%.2fx\n",
                        moved, direct, moved / direct);
        std::printf("the markers' pass alone against the bars alone: %.0f / %.0f = %.2fx\n", markers, fill,
                    markers / fill);
    }

  private:
    std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
