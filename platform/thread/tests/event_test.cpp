// In-process events: manual and auto reset, wait-for-any and the pollable descriptor.
#include "platform/thread/event.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace platform::thread;
using namespace std::chrono_literals;

namespace {

bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

}  // namespace

TEST(Event, ManualStaysSetAutoIsTakenByOneWait) {
    struct Case {
        Event::Reset kind;
        bool set_after_first_wait;
    } cases[] = {{Event::Reset::kManual, true}, {Event::Reset::kAuto, false}};
    for (const Case& c : cases) {
        Event e(c.kind);
        EXPECT_FALSE(e.wait(0ms));
        EXPECT_FALSE(e.try_consume());
        e.set();
        EXPECT_TRUE(e.is_set());  // looking does not consume
        EXPECT_TRUE(e.is_set());
        EXPECT_TRUE(e.wait(0ms));
        EXPECT_EQ(e.is_set(), c.set_after_first_wait);
        EXPECT_EQ(e.try_consume(), c.set_after_first_wait);
        e.reset();
        EXPECT_FALSE(e.wait(0ms));
    }
    Event initially(Event::Reset::kAuto, true);
    EXPECT_TRUE(initially.try_consume());
    EXPECT_FALSE(initially.try_consume());
}

TEST(Event, WaitAnyAnswersTheLowestSetIndexAndConsumesOnlyIt) {
    Event kill(Event::Reset::kManual), work(Event::Reset::kAuto), other(Event::Reset::kAuto);
    Event* const list[] = {&kill, &work, &other};
    EXPECT_EQ(Event::wait_any(list, 0ms), kWaitTimedOut);
    EXPECT_EQ(Event::wait_any(list, 20ms), kWaitTimedOut);

    other.set();
    work.set();
    EXPECT_EQ(Event::wait_any(list, 0ms), 1);
    EXPECT_FALSE(work.is_set());
    EXPECT_TRUE(other.is_set());  // not the winner: still set
    EXPECT_EQ(Event::wait_any(list, 0ms), 2);
    EXPECT_EQ(Event::wait_any(list, 0ms), kWaitTimedOut);

    // A set manual event keeps winning over later ones.
    kill.set();
    work.set();
    EXPECT_EQ(Event::wait_any(list, kWaitForever), 0);
    EXPECT_EQ(Event::wait_any(list, kWaitForever), 0);
    EXPECT_TRUE(work.is_set());

    // The same event twice in one list.
    Event* const twice[] = {&other, &other};
    other.set();
    EXPECT_EQ(Event::wait_any(twice, 0ms), 0);
    EXPECT_EQ(Event::wait_any(twice, 0ms), kWaitTimedOut);
}

TEST(Event, AWaitingThreadWakesForTheEventSetFromAnother) {
    Event a(Event::Reset::kAuto), b(Event::Reset::kAuto);
    std::atomic<int> got{-2};
    std::thread waiter([&] {
        Event* const list[] = {&a, &b};
        got = Event::wait_any(list, kWaitForever);
    });
    b.set();
    waiter.join();
    EXPECT_EQ(got, 1);
    EXPECT_FALSE(b.is_set());
    EXPECT_FALSE(a.is_set());
}

TEST(Event, OneSetOfAnAutoEventReleasesExactlyOneWaiter) {
    Event e(Event::Reset::kAuto, true);
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    // However the threads are scheduled, exactly one takes the one set.
    for (int i = 0; i < 4; ++i) {
        waiters.emplace_back([&] {
            if (e.wait(100ms)) ++released;
        });
    }
    for (auto& t : waiters) t.join();
    EXPECT_EQ(released, 1);
}

TEST(Event, EverySetIsTakenOnceUnderContention) {
    // Two consumers share an auto-reset work event; the producer sets it once
    // per item and waits for the item's acknowledgement: no set is lost or
    // taken twice.
    constexpr int kItems = 2000;
    Event work(Event::Reset::kAuto), ack(Event::Reset::kAuto), stop(Event::Reset::kManual);
    std::atomic<int> taken{0};
    auto consumer = [&] {
        Event* const list[] = {&stop, &work};
        while (Event::wait_any(list, kWaitForever) == 1) {
            ++taken;
            ack.set();
        }
    };
    std::thread c1(consumer), c2(consumer);
    for (int i = 0; i < kItems; ++i) {
        work.set();
        ASSERT_TRUE(ack.wait(60s));
    }
    stop.set();
    c1.join();
    c2.join();
    EXPECT_EQ(taken, kItems);
}

TEST(Event, DescriptorIsReadableExactlyWhileSet) {
    for (Event::Reset kind : {Event::Reset::kManual, Event::Reset::kAuto}) {
        Event e(kind);
        const int fd = e.fd();
        ASSERT_GE(fd, 0);
        EXPECT_EQ(e.fd(), fd);  // made once
        EXPECT_FALSE(readable(fd));
        e.set();
        e.set();
        EXPECT_TRUE(readable(fd));
        EXPECT_TRUE(readable(fd));  // polling does not consume
        EXPECT_TRUE(e.try_consume());
        EXPECT_EQ(readable(fd), kind == Event::Reset::kManual);
        e.reset();
        EXPECT_FALSE(readable(fd));
    }
    // Made while already set: readable at once.
    Event late(Event::Reset::kManual, true);
    EXPECT_TRUE(readable(late.fd()));
}

TEST(Event, APulseReleasesTheWaitersOfThatMomentAndLeavesTheEventClear) {
    Event idle(Event::Reset::kManual, true), quit(Event::Reset::kManual);
    Event* const list[] = {&quit, &idle};
    idle.reset();
    std::atomic<int> released{-2};
    std::thread waiter([&] { released = Event::wait_any(list, kWaitForever); });
    // The waiter may not have registered yet: pulse until it reports, as a pulse
    // before its wait is lost by design.
    while (released == -2) {
        idle.pulse();
        std::this_thread::sleep_for(1ms);
    }
    waiter.join();
    EXPECT_EQ(released, 1);
    EXPECT_FALSE(idle.is_set());
    EXPECT_FALSE(idle.wait(0ms));  // nothing left for a later waiter
    idle.set();
    idle.pulse();
    EXPECT_FALSE(idle.is_set());  // a pulse of a set event clears it
}

TEST(Event, TimedWaitsFollowAnInjectedClock) {
    platform::clock::FakeClock clock;
    Event e(Event::Reset::kAuto);
    Event* const list[] = {&e};
    // Nothing on a fake clock that stands still ends a wait, however long it runs in real time.
    std::atomic<int> result{-2};
    std::thread waiter([&] { result = Event::wait_any(list, 1000ms, clock); });
    std::this_thread::sleep_for(50ms);
    clock.advance(999ms);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(result, -2);
    e.set();
    waiter.join();
    EXPECT_EQ(result, 0);

    // Moving the clock to the deadline ends the wait; moves before it are waited through.
    result = -2;
    std::thread timed([&] { result = e.wait(500ms, clock) ? 1 : 0; });
    while (result == -2) {
        clock.advance(100ms);
        std::this_thread::sleep_for(1ms);
    }
    timed.join();
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(e.wait(0ms, clock));
    // A real clock's wait times out in real time.
    EXPECT_EQ(Event::wait_any(list, 10ms, platform::clock::real_clock()), kWaitTimedOut);
}
