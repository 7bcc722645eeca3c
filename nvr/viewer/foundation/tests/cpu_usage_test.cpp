// The processor usage meter on hand-written stat files and on the real /proc/stat.
#include "nvr/viewer/foundation/nvr_cpu_usage.h"

#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "platform/testing/temp_dir.h"
#include "platform/thread/event.h"

namespace {

class CpuUsageTest : public platform::testing::TempDirTest {
  protected:
    void write(const std::string& first_line) {
        std::ofstream(path_, std::ios::trunc) << first_line << "\ncpu0 1 2 3 4\nintr 5\n";
    }
    std::string path_ = (tmp_.path() / "stat").string();
};

double thread_cpu_seconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

}  // namespace

TEST_F(CpuUsageTest, UsageIsTheBusyShareOfTheTimeSinceThePreviousReading) {
    NvrCpuUsageMeter meter(path_);
    // user nice system idle iowait irq softirq steal guest guest_nice
    write("cpu  100 0 100 800 0 0 0 0 0 0");
    ASSERT_TRUE(meter.Open());
    EXPECT_EQ(meter.Read(), 0);  // the first reading
    struct Case {
        const char* line;
        int usage;
    } cases[] = {
        // +100 busy, +100 idle of +200: 50 %.
        {"cpu  150 0 150 900 0 0 0 0 0 0", 50},
        // iowait counts as idle; guest time is already inside user: 1 busy of 3 -> 33.3 %.
        {"cpu  151 0 150 901 1 0 0 0 500 500", 33},
        // 2 busy of 3 -> 66.7 % rounds to 67.
        {"cpu  152 0 150 902 1 1 0 0 500 500", 67},
        // Only idle time passed.
        {"cpu  152 0 150 1002 1 1 0 0 500 500", 0},
        // Only busy time passed (irq, softirq, steal included).
        {"cpu  160 5 150 1002 1 2 3 4 500 500", 100},
        // No time at all passed: 0, not a division by zero.
        {"cpu  160 5 150 1002 1 2 3 4 500 500", 0},
        // Counters that went back (another boot): 0, and the next reading starts from them.
        {"cpu  10 0 10 80", 0},
        {"cpu  20 0 10 90", 50},
    };
    for (const Case& c : cases) {
        write(c.line);
        EXPECT_EQ(meter.Read(), c.usage) << c.line;
    }
    // The previous reading survives Close.
    meter.Close();
    EXPECT_EQ(meter.Read(), -1);
    write("cpu  30 0 10 90");
    ASSERT_TRUE(meter.Open());
    EXPECT_EQ(meter.Read(), 100);
}

TEST_F(CpuUsageTest, AMissingOrGarbledFileGivesMinusOne) {
    NvrCpuUsageMeter missing(path_);
    EXPECT_FALSE(missing.Open());
    EXPECT_EQ(missing.Read(), -1);
    for (const char* line : {"cpu  1 2 3", "cpu  1 2 x 4", "cpu0 1 2 3 4", "intr 1 2 3 4", "cpu  1 2 3 -4", ""}) {
        write(line);
        NvrCpuUsageMeter meter(path_);
        EXPECT_FALSE(meter.Open()) << line;
        EXPECT_EQ(meter.Read(), -1) << line;
    }
    // Garbled after a good start.
    write("cpu  1 2 3 4");
    NvrCpuUsageMeter meter(path_);
    ASSERT_TRUE(meter.Open());
    write("cpu  garbled");
    EXPECT_EQ(meter.Read(), -1);
    std::filesystem::remove(path_);
    EXPECT_EQ(meter.Read(), -1);
}

TEST(CpuUsage, ASpinningThreadShowsOnTheRealMeter) {
    ASSERT_TRUE(CpuUsage_Open());
    (void)CpuUsage_Read();  // starts the interval
    // The spinner burns 300 ms of its own processor time before the next reading.
    platform::thread::Event spent(platform::thread::Event::Reset::kManual);
    std::atomic<bool> stop{false};
    std::thread spinner([&] {
        const double start = thread_cpu_seconds();
        while (!stop) {
            if (!spent.is_set() && thread_cpu_seconds() - start >= 0.3) spent.set();
        }
    });
    ASSERT_TRUE(spent.wait(std::chrono::seconds(60)));
    const int usage = CpuUsage_Read();
    stop = true;
    spinner.join();
    CpuUsage_Close();
    EXPECT_GT(usage, 0);
    EXPECT_LE(usage, 100);
}
