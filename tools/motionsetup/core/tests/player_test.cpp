// The test-video player on a fake clock: steps 1, 2, 3 and -3 deliver the
// frames they should, each at the recorded time divided by the step, then
// the end (-1); a one-frame video; Show's bounds. The clock is moved only
// while the player's thread sits in its timed wait, so every delivery's time
// is exact.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/testing/temp_dir.h"
#include "sim/media.h"
#include "tools/motionsetup/core/qv_player.h"

namespace {

using namespace std::chrono_literals;
namespace clk = platform::clock;

// A fake clock that shows when a timed wait runs on it and when it was read.
class WatchedClock final : public clk::Clock {
  public:
    clk::MonoTime monotonic_now() const override {
        {
            std::lock_guard lock(mutex_);
            ++reads_;
        }
        changed_.notify_all();
        return fake_.monotonic_now();
    }
    clk::WallTime wall_now() const override { return fake_.wall_now(); }
    void add_listener(clk::ClockListener* l) override {
        fake_.add_listener(l);
        std::lock_guard lock(mutex_);
        ++waiting_;
        changed_.notify_all();
    }
    void remove_listener(clk::ClockListener* l) override {
        fake_.remove_listener(l);
        std::lock_guard lock(mutex_);
        --waiting_;
    }
    // Waits until a timed wait runs; then moves the clock by `d` and waits
    // until the waiter has read it again.
    void advance_waiter(clk::Millis d) {
        std::unique_lock lock(mutex_);
        ASSERT_TRUE(changed_.wait_for(lock, 60s, [&] { return waiting_ > 0; })) << "no timed wait";
        const uint64_t reads = reads_;
        lock.unlock();
        fake_.advance(d);
        lock.lock();
        ASSERT_TRUE(changed_.wait_for(lock, 60s, [&] { return reads_ > reads; }));
    }
    int64_t ms() const {
        return std::chrono::duration_cast<clk::Millis>(fake_.monotonic_now().time_since_epoch()).count();
    }

  private:
    clk::FakeClock fake_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable uint64_t reads_ = 0;
    int waiting_ = 0;
};

struct Delivery {
    int index;
    int64_t ms;
    bool operator==(const Delivery&) const = default;
};

class RecordingListener final : public IQVPlayerListener {
  public:
    explicit RecordingListener(const WatchedClock& clock) : clock_(clock) {}
    bool OnPlayerFrame(int index, std::unique_ptr<QVPlayerFrame>& frame, uint32_t) override {
        std::lock_guard lock(mutex_);
        got_.push_back({index, clock_.ms()});
        if (index >= 0 && !frame) bad_ = true;
        kept_ = std::move(frame);  // taken
        cv_.notify_all();
        return true;
    }
    // Waits until `n` deliveries arrived in all.
    bool wait_for(size_t n) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, 60s, [&] { return got_.size() >= n; });
    }
    std::vector<Delivery> got() {
        std::lock_guard lock(mutex_);
        return got_;
    }
    bool bad() const { return bad_; }

  private:
    const WatchedClock& clock_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Delivery> got_;
    std::unique_ptr<QVPlayerFrame> kept_;
    bool bad_ = false;
};

// A video whose frames carry these times.
void write_video(const std::filesystem::path& path, const std::vector<uint32_t>& times) {
    CMotionSetupAviWriteFile w(path, 32, 16, 10);
    ASSERT_TRUE(w.Create());
    for (size_t n = 0; n < times.size(); ++n) {
        camsim::KxSegment kx;
        kx.cameraTime = uint32_t(1000 + n);
        const auto jpeg = camsim::jpeg_test_frame(32, 16, uint32_t(n), 50, &kx);
        ASSERT_TRUE(w.WriteFrame(jpeg.data(), jpeg.size(), times[n], 0));
    }
    ASSERT_TRUE(w.Close());
}

const std::vector<uint32_t> kTimes = {0, 100, 250, 300, 420, 600, 610, 800, 900, 1000};

class PlayerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        write_video(tmp_.path() / "video-000.qvf", kTimes);
        ASSERT_TRUE(player_.Open(tmp_.path() / "video-000.qvf", kFormatVga));
    }
    // Plays from `from` with `step` and checks each delivery's index and
    // time after the start against `want` (the end as index -1).
    void play(int from, int step, const std::vector<Delivery>& want) {
        ASSERT_TRUE(player_.Show(from));
        size_t base = listener_.got().size();
        const int64_t start = clock_.ms();
        ASSERT_TRUE(player_.Play(step));
        EXPECT_EQ(player_.GetState(), kPlayerPlaying);
        EXPECT_EQ(player_.GetStep(), step);
        ASSERT_TRUE(listener_.wait_for(base + 1));
        for (size_t k = 1; k < want.size(); ++k) {
            const int64_t now = clock_.ms() - start;
            // One millisecond before it is due, nothing comes; at its time it does.
            if (want[k].ms - now > 1) clock_.advance_waiter(clk::Millis(want[k].ms - now - 1));
            EXPECT_EQ(listener_.got().size(), base + k) << "early at step " << step;
            clock_.advance_waiter(clk::Millis(want[k].ms - (clock_.ms() - start)));
            ASSERT_TRUE(listener_.wait_for(base + k + 1));
        }
        std::vector<Delivery> got;
        for (const Delivery& d : listener_.got()) got.push_back({d.index, d.ms - start});
        got.erase(got.begin(), got.begin() + long(base));
        EXPECT_EQ(got, want) << "step " << step;
        EXPECT_EQ(player_.GetState(), kPlayerPlaying);  // the end does not change the state
    }

    platform::testing::TempDir tmp_;
    WatchedClock clock_;
    RecordingListener listener_{clock_};
    CQVPlayer player_{&listener_, clock_};
};

TEST_F(PlayerTest, StepsFollowTheRecordedTimeDividedByTheStep) {
    EXPECT_EQ(player_.GetFrameCount(), 10);
    EXPECT_EQ(player_.GetState(), kPlayerPositioned);
    // Real time: each frame at its recorded time; the end one interval after the last.
    play(0, 1, {{0, 0}, {1, 100}, {2, 250}, {3, 300}, {4, 420}, {5, 600}, {6, 610}, {7, 800}, {8, 900},
                {9, 1000}, {-1, 1100}});
    play(0, 2, {{0, 0}, {2, 125}, {4, 210}, {6, 305}, {8, 450}, {-1, 595}});
    play(0, 3, {{0, 0}, {3, 100}, {6, 203}, {9, 333}, {-1, 463}});
    play(9, -3, {{9, 0}, {6, 130}, {3, 233}, {0, 333}, {-1, 433}});
    EXPECT_FALSE(listener_.bad());
}

TEST_F(PlayerTest, ShowsBoundsAndAOneFrameVideo) {
    EXPECT_FALSE(player_.Show(10));  // the frame count
    EXPECT_FALSE(player_.Show(-2));
    EXPECT_FALSE(player_.Play(0));
    const size_t before = listener_.got().size();
    EXPECT_TRUE(player_.Show(9));
    EXPECT_TRUE(player_.Show(-1));  // only stops
    EXPECT_EQ(listener_.got().size(), before + 1);
    EXPECT_EQ(listener_.got().back().index, 9);

    write_video(tmp_.path() / "one.qvf", {0});
    ASSERT_TRUE(player_.Open(tmp_.path() / "one.qvf", kFormatVga));
    EXPECT_EQ(player_.GetFrameCount(), 1);
    const size_t base = listener_.got().size();
    ASSERT_TRUE(player_.Play(1));
    ASSERT_TRUE(listener_.wait_for(base + 2));
    const auto got = listener_.got();
    EXPECT_EQ(got[base].index, 0);
    EXPECT_EQ(got[base + 1].index, -1);
    player_.Close();
    EXPECT_EQ(player_.GetState(), kPlayerClosed);
    EXPECT_EQ(player_.GetFrameCount(), 0);
    EXPECT_FALSE(player_.Open(tmp_.path() / "missing.qvf", kFormatVga));
}

}  // namespace
