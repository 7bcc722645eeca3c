// Timer service: due order, ties in insertion order, removal (also from a
// callback), remaining time, re-arming for an earlier timer, clock jumps,
// pending callbacks dropped at destruction, cancels that wait for a running callback.
// Driven by a FakeClock.
#include "nvr/viewer/foundation/nvr_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock/calendar.h"
#include "platform/thread/event.h"

using namespace std::chrono_literals;
using platform::clock::FakeClock;
using platform::thread::Event;
using TimerId = NVR_Timer::TimerId;

namespace {

constexpr auto kArrives = 60s;

// The names of the callbacks that ran, in order.
class Log {
  public:
    std::unique_ptr<NVR_Timer::TimerCallbackIF> callback(std::string name, std::function<void()> also = {}) {
        auto fn = [this, name, also](TimerId) -> int32_t {
            if (also) also();
            {
                std::lock_guard lock(mutex_);
                names_.push_back(name);
            }
            ran_.set();
            return 0;
        };
        return std::make_unique<NVR_Timer::TimerCallbackImpl<decltype(fn)>>(fn);
    }
    // Waits until `count` callbacks have run and answers their names.
    std::vector<std::string> wait_for(size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + kArrives;
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (names_.size() >= count) return names_;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                   std::chrono::steady_clock::now());
            if (left <= 0ms || !ran_.wait(left)) {
                std::lock_guard lock(mutex_);
                return names_;
            }
        }
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> names_;
    Event ran_{Event::Reset::kAuto};
};

// Counts how often it ran and whether it was deleted.
struct Tracked final : NVR_Timer::TimerCallbackIF {
    std::atomic<int>* invoked;
    std::atomic<int>* deleted;
    Tracked(std::atomic<int>* i, std::atomic<int>* d) : invoked(i), deleted(d) {}
    int32_t Invoke(TimerId) override { return ++*invoked; }
    ~Tracked() override { ++*deleted; }
};

using Names = std::vector<std::string>;

}  // namespace

TEST(Timer, EqualDueTimesFireInInsertionOrderAndDelaysOfZeroOrLessAtTheNextRound) {
    FakeClock clock;
    Log log;
    NVR_Timer timer(clock);
    const TimerId a = timer.AddTimer(1000, log.callback("a"));
    const TimerId b = timer.AddTimer(1000, log.callback("b"));
    const TimerId c = timer.AddTimer(1000, log.callback("c"));
    EXPECT_EQ(a.due, b.due);
    EXPECT_EQ(a.due, uint64_t(platform::clock::file_time_from_wall(clock.wall_now()) + 1000 * 10'000));
    EXPECT_EQ(b.id, a.id + 1);
    EXPECT_EQ(c.id, b.id + 1);

    (void)timer.AddTimer(-5, log.callback("negative"));
    (void)timer.AddTimer(0, log.callback("zero"));
    // Without the clock moving.
    EXPECT_EQ(log.wait_for(2), (Names{"negative", "zero"}));

    clock.advance(999ms);
    (void)timer.AddTimer(0, log.callback("probe"));  // a round after the advance
    EXPECT_EQ(log.wait_for(3), (Names{"negative", "zero", "probe"}));
    clock.advance(1ms);
    EXPECT_EQ(log.wait_for(6), (Names{"negative", "zero", "probe", "a", "b", "c"}));
}

TEST(Timer, ATimerRemovedInsideAnotherCallbackNeverFires) {
    FakeClock clock;
    Log log;
    std::atomic<int> invoked{0}, deleted{0};
    NVR_Timer timer(clock);
    struct Remover {
        NVR_Timer* timer;
        TimerId victim;
        std::atomic<int> first{-1}, second{-1};
        int32_t OnTimer(TimerId) {
            first = timer->RemoveTimer(victim);
            second = timer->RemoveTimer(victim);
            return 0;
        }
    } remover{&timer, {}};
    (void)timer.AddTimer(100, NVR_MakeTimerCallback(&remover, &Remover::OnTimer));
    remover.victim = timer.AddTimer(200, std::make_unique<Tracked>(&invoked, &deleted));
    (void)timer.AddTimer(100, log.callback("after remover"));
    (void)timer.AddTimer(300, log.callback("sentinel"));

    clock.advance(100ms);
    EXPECT_EQ(log.wait_for(1), (Names{"after remover"}));
    EXPECT_EQ(remover.first, 1);
    EXPECT_EQ(remover.second, 0);
    EXPECT_EQ(deleted, 1);  // the removed callback went at once
    clock.advance(200ms);
    EXPECT_EQ(log.wait_for(2), (Names{"after remover", "sentinel"}));
    EXPECT_EQ(invoked, 0);
    EXPECT_FALSE(timer.RemoveTimer(remover.victim));
}

TEST(Timer, RemovalAnswersTheTimeLeftAndOnlyForTheExactTimer) {
    FakeClock clock;
    std::atomic<int> invoked{0}, deleted{0};
    NVR_Timer timer(clock);
    const TimerId t = timer.AddTimer(2500, std::make_unique<Tracked>(&invoked, &deleted));
    clock.advance(1ms);
    TimerId other_due = t;
    other_due.due += 1;
    EXPECT_FALSE(timer.RemoveTimer(other_due));
    TimerId other_id = t;
    other_id.id += 1;
    EXPECT_FALSE(timer.RemoveTimer(other_id));
    int32_t remaining = -1;
    EXPECT_TRUE(timer.RemoveTimer(t, &remaining));
    EXPECT_EQ(remaining, 2499);
    remaining = -1;
    EXPECT_FALSE(timer.RemoveTimer(t, &remaining));
    EXPECT_EQ(remaining, -1);
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(invoked, 0);
    EXPECT_EQ(timer.AddTimer(10, nullptr).id, 0);
}

TEST(Timer, AnEarlierNewTimerReArmsTheWait) {
    FakeClock clock;
    Log log;
    NVR_Timer timer(clock);
    (void)timer.AddTimer(3'600'000, log.callback("in an hour"));
    (void)timer.AddTimer(0, log.callback("now"));
    // The clock does not move: only the change wakes the service thread, which
    // otherwise sleeps towards the hour.
    EXPECT_EQ(log.wait_for(1), (Names{"now"}));
}

TEST(Timer, WallClockJumpsNeitherStallNorFireTimers) {
    FakeClock clock;
    Log log;
    NVR_Timer timer(clock);
    const TimerId t = timer.AddTimer(1000, log.callback("timer"));
    clock.set_wall(clock.wall_now() + std::chrono::hours(1));
    (void)timer.AddTimer(0, log.callback("probe after jump forward"));
    EXPECT_EQ(log.wait_for(1), (Names{"probe after jump forward"}));
    clock.set_wall(clock.wall_now() - std::chrono::hours(25));
    clock.advance(1000ms);
    EXPECT_EQ(log.wait_for(2), (Names{"probe after jump forward", "timer"}));
    // The id keeps the wall time of its scheduling.
    EXPECT_EQ(t.due, uint64_t(platform::clock::file_time_from_wall(clock.wall_now() + std::chrono::hours(24))));
}

TEST(Timer, DestructionDropsPendingCallbacksUncalled) {
    FakeClock clock;
    std::atomic<int> invoked{0}, deleted{0};
    {
        NVR_Timer timer(clock);
        for (int delay : {10, 20, 3'600'000}) (void)timer.AddTimer(delay, std::make_unique<Tracked>(&invoked, &deleted));
    }
    EXPECT_EQ(deleted, 3);
    EXPECT_EQ(invoked, 0);
}

TEST(Timer, EveryTimerFiresOnceOrIsRemovedWhileThreadsAddAndRemove) {
    // On the real clock: short delays from several threads, half of them removed.
    constexpr int kThreads = 4, kEach = 200;
    std::atomic<int> invoked{0}, deleted{0}, removed{0};
    {
        NVR_Timer timer;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kEach; ++i) {
                    const TimerId id = timer.AddTimer((i + t) % 4 - 1, std::make_unique<Tracked>(&invoked, &deleted));
                    if (i % 2 == 0 && timer.RemoveTimer(id)) ++removed;
                }
            });
        }
        for (auto& th : threads) th.join();
        // Whatever did not fire yet is due within 2 ms of its adding: wait for every callback to go.
        const auto deadline = std::chrono::steady_clock::now() + kArrives;
        while (deleted < kThreads * kEach && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(deleted, kThreads * kEach);
    EXPECT_EQ(invoked + removed, kThreads * kEach);
}

TEST(Timer, CancelWaitsForTheRunningCallbackAndDropsTakenOnesUncalled) {
    FakeClock clock;
    NVR_Timer timer(clock);
    // A callback that runs until it is released: the cancel returns only after it returned
    // and was deleted.
    Event started{Event::Reset::kManual}, release{Event::Reset::kManual};
    std::atomic<bool> returned{false};
    std::atomic<int> deleted{0};
    struct Blocking final : NVR_Timer::TimerCallbackIF {
        Blocking(Event* s, Event* r, std::atomic<bool>* ret, std::atomic<int>* d)
            : started(s), release(r), returned(ret), deleted(d) {}
        Event *started, *release;
        std::atomic<bool>* returned;
        std::atomic<int>* deleted;
        int32_t Invoke(TimerId) override {
            started->set();
            EXPECT_TRUE(release->wait(kArrives));
            *returned = true;
            return 0;
        }
        ~Blocking() override { ++*deleted; }
    };
    const TimerId running =
        timer.AddTimer(0, std::make_unique<Blocking>(&started, &release, &returned, &deleted));
    ASSERT_TRUE(started.wait(kArrives));
    std::thread releaser([&] { release.set(); });
    EXPECT_FALSE(timer.CancelTimer(running));
    EXPECT_TRUE(returned);
    EXPECT_EQ(deleted, 1);
    releaser.join();

    // From a callback: itself is not waited for (false at once); a timer of the same round
    // that has not started is dropped uncalled (true); a pending one is removed (true).
    std::atomic<int> invoked{0}, dropped{0};
    struct Canceller {
        NVR_Timer* timer;
        TimerId self, same_round, later;
        std::atomic<int> own{-1}, round{-1}, pending{-1};
        int32_t OnTimer(TimerId) {
            own = timer->CancelTimer(self);
            round = timer->CancelTimer(same_round);
            pending = timer->CancelTimer(later);
            return 0;
        }
    } canceller{&timer, {}, {}, {}};
    Log log;
    canceller.self = timer.AddTimer(100, NVR_MakeTimerCallback(&canceller, &Canceller::OnTimer));
    canceller.same_round = timer.AddTimer(100, std::make_unique<Tracked>(&invoked, &dropped));
    canceller.later = timer.AddTimer(200, std::make_unique<Tracked>(&invoked, &dropped));
    (void)timer.AddTimer(100, log.callback("after"));
    clock.advance(100ms);
    EXPECT_EQ(log.wait_for(1), (Names{"after"}));
    EXPECT_EQ(canceller.own, 0);
    EXPECT_EQ(canceller.round, 1);
    EXPECT_EQ(canceller.pending, 1);
    clock.advance(100ms);
    (void)timer.AddTimer(0, log.callback("sentinel"));
    EXPECT_EQ(log.wait_for(2), (Names{"after", "sentinel"}));
    EXPECT_EQ(invoked, 0);
    EXPECT_EQ(dropped, 2);
}

TEST(Timer, AfterCancelTheCallbacksObjectMayGo) {
    // The owner's pattern: cancel, then free what the callback uses. Every other round cancels
    // once the callback has started. Under AddressSanitizer a callback still running on the
    // freed object is a use after free; without it the count shows a callback cut short.
    NVR_Timer timer;
    constexpr int kSteps = 20000;
    for (int i = 0; i < 1000; ++i) {
        auto target = std::make_unique<std::atomic<int>>(0);
        std::atomic<bool> started{false};
        auto fn = [raw = target.get(), &started](TimerId) -> int32_t {
            started = true;
            for (int k = 0; k < kSteps; ++k) raw->fetch_add(1);
            return 0;
        };
        const TimerId id = timer.AddTimer(0, std::make_unique<NVR_Timer::TimerCallbackImpl<decltype(fn)>>(fn));
        if (i % 2) {
            const auto deadline = std::chrono::steady_clock::now() + kArrives;
            while (!started && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
            ASSERT_TRUE(started);
        }
        (void)timer.CancelTimer(id);
        const int seen = target->load();
        ASSERT_TRUE(seen == 0 || seen == kSteps) << "round " << i << ": " << seen;
        target.reset();
    }
}
