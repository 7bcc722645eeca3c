// CpuLoadMeter over injected /proc/stat texts: the busiest processor rounded up, idle counted
// in the total, at most one sample per 500 ms, 0 without the file.
#include "nvr/lib/framedecoder/cpu_load_meter.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "nvr/lib/framedecoder/tests/fake_engine_clock.h"

namespace framedecoder::playback {
namespace {

using testing::FakeEngineClock;

std::string Stat(uint64_t idle0, uint64_t busy0, uint64_t idle1, uint64_t busy1) {
    // user nice system idle iowait irq softirq steal guest guest_nice; the aggregate line first.
    return "cpu  9 9 9 9 9 9 9 9 0 0\n"
           "cpu0 " +
           std::to_string(busy0) + " 0 0 " + std::to_string(idle0) +
           " 0 0 0 0 5 5\n"
           "cpu1 " +
           std::to_string(busy1) + " 0 0 " + std::to_string(idle1) +
           " 0 0 0 0 5 5\n"
           "intr 1 2 3\nctxt 99\n";
}

TEST(CpuLoadMeter, ParsesProcessorLinesOnly) {
    const auto cpus = CpuLoadMeter::Parse(
        "cpu  1 2 3 4 5 6 7 8 9 10\ncpu0 1 2 3 4 5 6 7 8 9 10\ncpu1 10 0 0 30 0 0 0 0\ncpufreq 1\n");
    ASSERT_EQ(cpus.size(), 2u);
    EXPECT_EQ(cpus[0].idle, 4u + 5u) << "iowait is idle time";
    EXPECT_EQ(cpus[0].total, 36u) << "guest time is already inside user time";
    EXPECT_EQ(cpus[1].total, 40u);
}

TEST(CpuLoadMeter, BusiestProcessorRoundedUpAtMostEvery500Ms) {
    FakeEngineClock clock;
    std::string text = Stat(100, 100, 100, 100);
    CpuLoadMeter meter([&] { return std::optional<std::string>(text); }, clock);
    // cpu0: 30 of 100 busy; cpu1: 66 of 99 busy -> 66.67 -> 67.
    text = Stat(170, 130, 133, 166);
    EXPECT_EQ(meter.Sample(), 0) << "no fresh sample before 500 ms";
    clock.Advance(501);
    EXPECT_EQ(meter.Sample(), 67);
    text = Stat(270, 130, 233, 166);  // both idle since
    clock.Advance(200);
    EXPECT_EQ(meter.Sample(), 67) << "cached within 500 ms";
    clock.Advance(301);
    EXPECT_EQ(meter.Sample(), 0);
}

TEST(CpuLoadMeter, WithoutTheFileAnswersZero) {
    FakeEngineClock clock;
    CpuLoadMeter meter([] { return std::optional<std::string>(); }, clock);
    clock.Advance(1000);
    EXPECT_EQ(meter.Sample(), 0);
}

TEST(CpuLoadMeter, ReadsThisMachinesFile) {
    std::ifstream f("/proc/stat");
    if (!f) GTEST_SKIP() << "no /proc/stat here";
    const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const auto cpus = CpuLoadMeter::Parse(text);
    ASSERT_FALSE(cpus.empty());
    for (const auto& c : cpus) EXPECT_GE(c.total, c.idle);
}

}  // namespace
}  // namespace framedecoder::playback
