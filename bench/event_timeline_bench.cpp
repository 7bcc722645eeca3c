// The event timeline painting 100,000 event markers spread over one day at a
// span of 86,400 s on a 1000-pixel window, into a picture through the Qt
// device context, beside a plain loop filling the same merged bars through the
// same dc. The timeline's cases: a paint that draws what the last one drew
// (it copies the picture the timeline kept of it; the band and the ruler have
// one of their own while the range stays; checked once against a paint that
// draws everything anew); a paint after the range moved by one pixel's worth
// of time (back and forth, so the state stays bounded): every such paint draws
// anew, the figure that tells what a real draw costs, through the kept-picture
// path and straight onto the image; and the markers' pass alone. A day's span
// on 1000 pixels is 86.4 s a pixel, so a move of 86 s shifts some of the
// strip's edges by a pixel and others not: no part of the last picture can be
// reused, and such a paint draws the whole strip.
// All cases and the bars run in turns within each round, each round starting
// with the next case, on this thread's processor time; the ratios are each
// round's, medians and spreads over the rounds: goal >= 0.6 for the moved
// paint against the bars alone (the last line).
// `event_timeline_bench [rounds]`; `event_timeline_bench <case> [seconds]`
// paints one case alone (unchanged, moved, direct, markers, bars), for a profile.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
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

// One pixel's worth of time at this span and width, to the second.
constexpr int64_t kPixelTime = (kDay + kWidth / 2) / kWidth;

enum Case { kUnchanged, kMoved, kMovedDirect, kMarkersOnly, kBarsAlone, kCases };
constexpr const char* kCaseNames[kCases] = {"unchanged", "moved", "direct", "markers", "bars"};

// Paints of one case; answers false when a moved paint did not draw anew.
bool Paint(Timeline& t, Case c, int paints) {
    QImage& image = Picture();
    switch (c) {
        case kUnchanged:
            for (int i = 0; i < paints; ++i) PaintInto(t, image);
            return true;
        case kMoved:
        case kMovedDirect: {
            // Through the kept pictures (each paint records the strip, draws it into its picture
            // and copies that) or straight onto the image.
            const bool kept = c == kMoved;
            t.core->SetRulerCached(kept);
            const int64_t home = t.timeline.GetStart();
            const int32_t drawsBefore = t.core->PictureDrawCount();
            int64_t step = -kPixelTime;
            for (int i = 0; i < paints; ++i) {
                t.timeline.SetStart(t.timeline.GetStart() + step, TimelineMgr::kAnchorStart);
                step = -step;
                PaintInto(t, image);
            }
            const bool moved = t.timeline.GetStart() == (paints % 2 ? home - kPixelTime : home);
            const bool anew = t.core->PictureDrawCount() - drawsBefore == (kept ? paints : 0);
            t.timeline.SetStart(home, TimelineMgr::kAnchorStart);
            t.core->SetRulerCached(true);
            return moved && anew;
        }
        case kMarkersOnly:
            for (int i = 0; i < paints; ++i) {
                QPainter painter(&image);
                SaQtDc dc(&painter, SaRect{0, 0, kWidth, EventSlateCore::kHeight});
                t.core->PrepareDC(dc);
                int32_t count = -1;
                t.core->IconMgr()->DrawRegion(dc, dc.GetClipBox(), nullptr, count, 0);
            }
            return true;
        case kBarsAlone:
            for (int i = 0; i < paints; ++i) {
                QPainter painter(&image);
                SaQtDc dc(&painter, SaRect{0, 0, kWidth, EventSlateCore::kHeight});
                for (const Timeline::Bar& bar : t.bars) dc.FillSolidRect(bar.rect, bar.colour);
            }
            return true;
        case kCases:
            break;
    }
    return false;
}

// Processor seconds a paint of the case took over `paints` paints; negative when it failed.
double SecondsPerPaint(Timeline& t, Case c, int paints) {
    const double start = nvrbench::thread_cpu_seconds();
    if (!Paint(t, c, paints)) return -1;
    return (nvrbench::thread_cpu_seconds() - start) / paints;
}

int RunAlone(Timeline& t, const std::string& name, double seconds) {
    for (int c = 0; c < kCases; ++c) {
        if (name != kCaseNames[c]) continue;
        const double until = nvrbench::thread_cpu_seconds() + seconds;
        int paints = 0;
        while (nvrbench::thread_cpu_seconds() < until) {
            if (!Paint(t, Case(c), 100)) return 1;
            paints += 100;
        }
        std::printf("%s: %d paints, %.1f us each\n", kCaseNames[c], paints, seconds * 1e6 / paints);
        return 0;
    }
    std::fprintf(stderr, "usage: event_timeline_bench [rounds] | <unchanged|moved|direct|markers|bars> [seconds]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    Timeline& t = TheTimeline();
    if (!KeptPaintMatchesFresh(t)) {
        std::fprintf(stderr, "the kept pictures paint other pixels than a fresh paint\n");
        return 1;
    }
    const std::string first = argc > 1 ? argv[1] : "";
    if (!first.empty() && (first[0] < '0' || first[0] > '9'))
        return RunAlone(t, first, argc > 2 ? std::atof(argv[2]) : 10.0);
    const int rounds = first.empty() ? 15 : std::max(1, std::atoi(first.c_str()));

    // Paints per case and round: about 0.1 s of each, from a first measure.
    int paints[kCases];
    for (int c = 0; c < kCases; ++c) {
        const double each = SecondsPerPaint(t, Case(c), 200);
        if (each <= 0) {
            std::fprintf(stderr, "%s: a moved range did not draw every paint anew\n", kCaseNames[c]);
            return 1;
        }
        paints[c] = std::max(2, int(0.1 / each) / 2 * 2);
    }
    std::vector<double> us[kCases], vsBars[kCases];
    for (int round = 0; round < rounds; ++round) {
        double each[kCases] = {};
        for (int k = 0; k < kCases; ++k) {
            const int c = (round + k) % kCases;
            each[c] = SecondsPerPaint(t, Case(c), paints[c]);
            if (each[c] <= 0) {
                std::fprintf(stderr, "%s: a moved range did not draw every paint anew\n", kCaseNames[c]);
                return 1;
            }
        }
        for (int c = 0; c < kCases; ++c) {
            us[c].push_back(each[c] * 1e6);
            vsBars[c].push_back(each[kBarsAlone] / each[c]);
        }
    }
    std::printf("event timeline, 100,000 markers over a day on 1000 pixels: %d rounds, the cases in turns "
                "(load %.1f)\n",
                rounds, nvrbench::load_average());
    std::printf("  markers drawn by a paint %d, bars %zu\n", t.core->DrawnMarkerCount(), t.bars.size());
    for (int c = 0; c < kCases; ++c) {
        const auto [low, high] = std::minmax_element(vsBars[c].begin(), vsBars[c].end());
        std::printf("  %-9s %7.1f us a paint (%.1f-%.1f), against the bars alone %.2fx (%.2f-%.2f)\n",
                    kCaseNames[c], nvrbench::median(us[c]), *std::min_element(us[c].begin(), us[c].end()),
                    *std::max_element(us[c].begin(), us[c].end()), nvrbench::median(vsBars[c]), *low, *high);
    }
    std::printf("moved paint against the bars alone: %.2fx (goal >= 0.6); unchanged %.2fx\n",
                nvrbench::median(vsBars[kMoved]), nvrbench::median(vsBars[kUnchanged]));
    return 0;
}
