// A window's timers by id: repeating expiries on the UI thread with the id the owner chose, a
// restart and a kill (also from within the hook), requests posted from other threads, and a
// service or window that goes first.
#include "platform-qt/window_timers.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <thread>

using platform::qt::WindowTimers;

namespace {

// Runs the event loop until `done` holds (checked at every expiry through `tick`); the bound
// only turns a lost expiry into a failure instead of a hang.
bool RunUntil(const std::function<bool()>& done, std::function<void()>& tick) {
    QEventLoop loop;
    tick = [&] {
        if (done()) loop.quit();
    };
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    guard.start(60000);
    if (!done()) loop.exec();
    tick = nullptr;
    return done();
}

struct TimedWindow {
    QObject object;
    std::map<uintptr_t, int> fired;
    bool off_ui_thread = false;
    std::function<void()> tick;
    std::function<void(uintptr_t)> also;
    WindowTimers::Hook hook() {
        return [this](uintptr_t id) {
            if (QThread::currentThread() != object.thread()) off_ui_thread = true;
            ++fired[id];
            if (also) also(id);
            if (tick) tick();
        };
    }
};

}  // namespace

TEST(WindowTimers, RepeatUntilKilledAndCallTheHookWithTheirIdOnTheUiThread) {
    TimedWindow w;
    WindowTimers timers(&w.object, w.hook());
    int field_a = 0, field_b = 0;  // ids are often the address of a field
    const auto a = uintptr_t(&field_a), b = uintptr_t(&field_b);
    // a kills itself from its hook at its third expiry; b runs on, and its expiries after the
    // kill show the loop ran on while a stayed quiet.
    int b_at_kill = -1;
    w.also = [&](uintptr_t id) {
        if (id == a && w.fired[a] == 3) {
            EXPECT_TRUE(timers.Kill(a));
            b_at_kill = w.fired[b];
        }
    };
    timers.Set(a, 1);
    timers.Set(b, 1);
    EXPECT_TRUE(timers.IsSet(a));
    ASSERT_TRUE(RunUntil([&] { return b_at_kill >= 0 && w.fired[b] >= b_at_kill + 5; }, w.tick));
    EXPECT_EQ(w.fired[a], 3);
    EXPECT_FALSE(timers.IsSet(a));
    EXPECT_FALSE(timers.Kill(a));
    EXPECT_FALSE(w.off_ui_thread);
    // Set again: a restarts.
    timers.Set(a, 0);
    ASSERT_TRUE(RunUntil([&] { return w.fired[a] >= 4; }, w.tick));
    timers.KillAll();
    EXPECT_FALSE(timers.IsSet(a));
    EXPECT_FALSE(timers.IsSet(b));
}

TEST(WindowTimers, OtherThreadsPostTheirRequests) {
    TimedWindow w;
    WindowTimers timers(&w.object, w.hook());
    const platform::ui::WindowHandle handle = timers.handle();
    bool killed = false;
    w.also = [&](uintptr_t id) {
        if (id != 7 || w.fired[7] != 2) return;
        std::thread([&] { EXPECT_TRUE(WindowTimers::PostKill(handle, 7)); }).join();
    };
    std::thread([&] { EXPECT_TRUE(WindowTimers::PostSet(handle, 7, 1)); }).join();
    // The kill arrives through the queue; a timer of another id shows the loop ran past it.
    ASSERT_TRUE(RunUntil([&] { return w.fired[7] >= 2; }, w.tick));
    timers.Set(8, 1);
    ASSERT_TRUE(RunUntil([&] {
        killed = !timers.IsSet(7);
        return killed && w.fired[8] >= 3;
    }, w.tick));
    EXPECT_FALSE(timers.IsSet(7));
    EXPECT_FALSE(w.off_ui_thread);
}

TEST(WindowTimers, AServiceOrWindowThatGoesFirstLeavesNothingBehind) {
    platform::ui::WindowHandle handle{};
    {
        TimedWindow w;
        WindowTimers timers(&w.object, w.hook());
        timers.Set(1, 1);
        handle = timers.handle();
    }
    EXPECT_FALSE(WindowTimers::PostSet(handle, 1, 1));
    // The window goes before its service: the service's timers went with it.
    auto window = std::make_unique<QObject>();
    int fired = 0;
    WindowTimers timers(window.get(), [&](uintptr_t) { ++fired; });
    timers.Set(2, 1);
    window.reset();
    EXPECT_TRUE(timers.Kill(2));
    EXPECT_FALSE(WindowTimers::PostKill(timers.handle(), 2));
}
