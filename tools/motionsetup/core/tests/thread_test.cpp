// The worker base: Start refused while a body runs, Stop without a worker,
// a body that ends at quit, and a body that ignores quit: Stop returns after
// its bound (on a fake clock), Start stays refused, the destructor waits for
// the body (under ASan and TSan: no access after the object is gone).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "platform/clock/clock.h"
#include "tools/motionsetup/core/ms_thread.h"

namespace {

using platform::thread::Event;
using namespace std::chrono_literals;

// What the test and a worker's body share; it outlives the worker.
struct BodyState {
    Event entered{Event::Reset::kManual};
    Event release{Event::Reset::kManual};
    std::atomic<int> runs{0};
    std::atomic<bool> returned{false};
};

// A worker whose body waits for quit, or ignores it and waits for the release.
class TestWorker final : public CMotionSetupThread {
  public:
    TestWorker(BodyState& state, bool ignore_quit, platform::clock::Clock& clock)
        : CMotionSetupThread("msTest", clock), state_(state), ignore_quit_(ignore_quit) {}
    ~TestWorker() override { Shutdown(); }

    std::atomic<int> wakes{0};

  protected:
    int Run() override {
        ++state_.runs;
        state_.returned = false;
        state_.entered.set();
        if (ignore_quit_)
            state_.release.wait();
        else
            QuitEvent().wait();
        last_run_ = state_.runs;  // the object's own memory, touched after the wait
        state_.returned = true;
        return 7;
    }
    void Wake() override { ++wakes; }

  private:
    BodyState& state_;
    const bool ignore_quit_;
    int last_run_ = 0;
};

TEST(MotionSetupThread, StartsOnceStopsAndStartsAgain) {
    platform::clock::FakeClock clock;
    BodyState s;
    TestWorker w(s, false, clock);
    EXPECT_EQ(w.Stop(), 1);  // no worker: at once
    EXPECT_FALSE(w.IsBusy() || w.IsStarted() || w.IsQuitRequested());
    ASSERT_TRUE(w.Start());
    ASSERT_TRUE(s.entered.wait(60s));
    EXPECT_TRUE(w.IsBusy());
    EXPECT_TRUE(w.IsStarted());
    EXPECT_FALSE(w.Start());  // a body runs
    EXPECT_EQ(w.Stop(), 1);
    EXPECT_TRUE(s.returned);
    EXPECT_FALSE(w.HasWorker());
    EXPECT_EQ(w.wakes, 0);
    s.entered.reset();
    ASSERT_TRUE(w.Start());
    ASSERT_TRUE(s.entered.wait(60s));
    EXPECT_EQ(s.runs, 2);
}

TEST(MotionSetupThread, ABodyThatIgnoresQuitIsKeptAndWaitedFor) {
    platform::clock::FakeClock clock;
    BodyState s;
    auto w = std::make_unique<TestWorker>(s, true, clock);
    ASSERT_TRUE(w->Start());
    ASSERT_TRUE(s.entered.wait(60s));
    // Stop's waits run on the fake clock: moved on until Stop has given up.
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        EXPECT_EQ(w->Stop(), 1);
        stopped = true;
    });
    while (!stopped) {
        clock.advance(CMotionSetupThread::kStopWait);
        std::this_thread::sleep_for(1ms);
    }
    stopper.join();
    EXPECT_EQ(w->wakes, CMotionSetupThread::kStopRounds);
    EXPECT_TRUE(w->HasWorker());  // kept, not forgotten
    EXPECT_TRUE(w->IsQuitRequested());
    EXPECT_FALSE(w->Start());  // never a second body beside the first
    EXPECT_FALSE(s.returned);

    // The destructor waits for the body, however long the clock runs.
    std::atomic<bool> destroyed{false};
    std::thread destroyer([&] {
        w.reset();
        destroyed = true;
    });
    for (int i = 0; i < 5; ++i) {
        clock.advance(CMotionSetupThread::kStopWait);
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_FALSE(destroyed);
    s.release.set();
    destroyer.join();
    EXPECT_TRUE(s.returned);
    EXPECT_EQ(s.runs, 1);
}

}  // namespace
