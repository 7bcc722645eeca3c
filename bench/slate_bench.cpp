// The slate core on slates of 100 and 10,000 icons: a hit test that meets
// no icon (the whole list is walked), a paint into a counting dc, and one
// mouse-move step of a drag of the whole selection (every icon's outline
// erased and drawn again in the window's overlay), each beside a plain loop
// over the same rectangles doing the same primitive work. The figure is the
// time per icon ("per_icon"): at 10,000 icons it should stay within twice
// that at 100, as nothing in these paths grows faster than the icon count.
// The run ends with those ratios.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/counter_reporter.h"
#include "nvr/viewer/foundation/observer/change_manager.h"
#include "nvr/viewer/foundation/slate/fake_window.h"
#include "nvr/viewer/foundation/slate/icon.h"
#include "nvr/viewer/foundation/slate/recording_dc.h"
#include "nvr/viewer/foundation/slate/slate_core.h"

namespace {

constexpr int32_t kIconSize = 20;
constexpr int32_t kPitch = 25;

class FilledIcon : public Icon {
  public:
    using Icon::Icon;
    void Draw(Dc& dc, const SaRect& clip, int32_t flag) override {
        (void)clip;
        (void)flag;
        dc.FillSolidRect(bounds_, 0x336699);
    }
};

// Icons of 20 × 20 on a square grid with a pitch of 25.
std::vector<SaRect> Layout(int icons) {
    const int columns = int(std::ceil(std::sqrt(double(icons))));
    std::vector<SaRect> rects;
    for (int i = 0; i < icons; ++i) {
        const int32_t x = (i % columns) * kPitch, y = (i / columns) * kPitch;
        rects.push_back({x, y, x + kIconSize, y + kIconSize});
    }
    return rects;
}

SaRect Extent(const std::vector<SaRect>& rects) {
    SaRect r;
    for (const SaRect& i : rects) r = r.Union(i);
    return r;
}

struct Slate {
    explicit Slate(int icons)
        : rects(Layout(icons)),
          window(nullptr, SaRect{0, 0, Extent(rects).right, Extent(rects).bottom}, &core) {
        window.WindowDc().SetRecording(false);
        for (const SaRect& r : rects) core.AddIcon(new FilledIcon(&core, r, nullptr), false);
    }
    std::vector<SaRect> rects;
    ChangeManager changes;
    SaSlateCore core;
    FakeWindow window;
};

void PerIcon(benchmark::State& state, int icons) {
    state.counters["per_icon"] = benchmark::Counter(
        icons, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Between the icons: every icon is asked and none claims it.
constexpr SaPoint kGap{kIconSize + 2, kIconSize + 2};

void BM_HitTest(benchmark::State& state) {
    Slate s(int(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(s.core.HitTest(kGap));
    PerIcon(state, int(state.range(0)));
}

void BM_HitTestPlainLoop(benchmark::State& state) {
    const std::vector<SaRect> rects = Layout(int(state.range(0)));
    for (auto _ : state) {
        const SaRect* hit = nullptr;
        for (auto it = rects.rbegin(); it != rects.rend(); ++it) {
            benchmark::DoNotOptimize(*it);
            if (it->Contains(kGap)) {
                hit = &*it;
                break;
            }
        }
        benchmark::DoNotOptimize(hit);
    }
    PerIcon(state, int(state.range(0)));
}

void BM_Draw(benchmark::State& state) {
    Slate s(int(state.range(0)));
    RecordingDc dc(s.window.GetClientRect());
    dc.SetRecording(false);
    for (auto _ : state) s.core.Draw(dc, 0, dc.GetClipBox());
    benchmark::DoNotOptimize(dc.DrawCount());
    PerIcon(state, int(state.range(0)));
}

void BM_DrawPlainLoop(benchmark::State& state) {
    const std::vector<SaRect> rects = Layout(int(state.range(0)));
    RecordingDc dc(Extent(rects));
    dc.SetRecording(false);
    for (auto _ : state)
        for (const SaRect& r : rects) dc.FillSolidRect(r, 0x336699);
    benchmark::DoNotOptimize(dc.DrawCount());
    PerIcon(state, int(state.range(0)));
}

// One step of a drag of every icon: each outline erased and drawn anew.
void BM_MoveStep(benchmark::State& state) {
    Slate s(int(state.range(0)));
    s.core.SelectAll();
    const SaPoint grab{kIconSize / 2, kIconSize / 2};
    s.window.Press(grab);
    s.window.Move(grab + SaPoint{1, 0});
    int32_t step = 0;
    for (auto _ : state) s.window.Move(grab + SaPoint{2 + (step++ & 1), 0});
    s.window.Release(grab);
    PerIcon(state, int(state.range(0)));
}

void BM_MoveStepPlainLoop(benchmark::State& state) {
    const std::vector<SaRect> rects = Layout(int(state.range(0)));
    SaOverlay overlay([](const SaRect& r) { benchmark::DoNotOptimize(r); });
    int32_t shown = 1, step = 0;
    for (const SaRect& r : rects) overlay.Toggle(r.Offset(shown, 0));
    for (auto _ : state) {
        const int32_t next = 2 + (step++ & 1);
        for (const SaRect& r : rects) {
            overlay.Toggle(r.Offset(shown, 0));
            overlay.Toggle(r.Offset(next, 0));
        }
        shown = next;
    }
    PerIcon(state, int(state.range(0)));
}

void Sizes(benchmark::internal::Benchmark* b) {
    b->ArgName("icons")->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_HitTest)->Apply(Sizes);
BENCHMARK(BM_HitTestPlainLoop)->Apply(Sizes);
BENCHMARK(BM_Draw)->Apply(Sizes);
BENCHMARK(BM_DrawPlainLoop)->Apply(Sizes);
BENCHMARK(BM_MoveStep)->Apply(Sizes);
BENCHMARK(BM_MoveStepPlainLoop)->Apply(Sizes);

// The console report, then each benchmark's time per icon at 10,000 icons
// against that at 100.
class RatioReporter : public nvrbench::CounterReporter {
  public:
    RatioReporter() : CounterReporter("per_icon") {}

  protected:
    void Take(const std::string& name, double value) override {
        const size_t slash = name.find('/');
        perIcon_[name.substr(0, slash)][name.substr(slash + 1)] = value;
    }
    void Summarize() override {
        std::printf("\ntime per icon, 10,000 icons against 100 (goal: at most 2x)\n");
        double worst = 0;
        for (const auto& [family, sizes] : perIcon_) {
            auto small = sizes.find("icons:100"), large = sizes.find("icons:10000");
            if (small == sizes.end() || large == sizes.end() || small->second <= 0) continue;
            const double ratio = large->second / small->second;
            std::printf("  %-22s %9.2f ns -> %9.2f ns  %5.2fx\n", family.c_str(), small->second * 1e9,
                        large->second * 1e9, ratio);
            if (family.find("PlainLoop") == std::string::npos) worst = std::max(worst, ratio);
        }
        std::printf(
            "slate per-icon time at 10,000 / at 100, worst of hit test, draw and move step: %.2fx (goal <= "
            "2)\n",
            worst);
    }

  private:
    std::map<std::string, std::map<std::string, double>> perIcon_;
};

}  // namespace

int main(int argc, char** argv) {
    RatioReporter reporter;
    return nvrbench::run_benchmarks(argc, argv, reporter);
}
