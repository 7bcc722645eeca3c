// The UI thread's dispatcher: posts from other threads handled on the UI thread in order, a
// nested wait that keeps Qt's events and the dispatcher's timers running, handling one message
// number ahead of the others, and a detached dispatcher refusing posts.
#include "platform-qt/qt_dispatcher.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <thread>
#include <vector>

#include "platform/thread/messages.h"

using platform::qt::QtDispatcher;
using namespace std::chrono_literals;

TEST(QtDispatcher, PostsFromAnotherThreadArriveInOrderOnTheUiThread) {
    QtDispatcher d;
    std::vector<uintptr_t> got;
    bool off_ui_thread = false;
    d.attach([&](const platform::thread::Message& m) {
        // The flag is sticky: one handler call on a wrong thread among the 200 is enough to fail
        // the check at the end.
        off_ui_thread |= QThread::currentThread() != QCoreApplication::instance()->thread();
        if (m.message == 0x9001) got.push_back(m.wparam);
    });
    std::thread poster([&] {
        for (uintptr_t k = 0; k < 200; ++k) ASSERT_EQ(d.post(0x9001, k), platform::thread::PostResult::kPosted);
    });
    // Joining here blocks the UI thread, so all 200 posts have to be accepted while nothing is
    // being dispatched; the handling starts with the wait below.
    poster.join();
    ASSERT_TRUE(d.wait_until([&] { return got.size() == 200; }, 60s));
    for (uintptr_t k = 0; k < 200; ++k) ASSERT_EQ(got[k], k);
    EXPECT_FALSE(off_ui_thread);
}

TEST(QtDispatcher, NestedWaitRunsTimersAndQtEvents) {
    QtDispatcher d;
    int ticks = 0;
    d.attach([&](const platform::thread::Message& m) {
        if (m.message == platform::thread::WM_TIMER && m.wparam == 7) ++ticks;
    });
    // The timer's id comes back as the message's wparam, which is what the handler compares with
    // 7.
    ASSERT_TRUE(d.set_timer(7, 20ms));
    bool qt_event = false;
    QTimer::singleShot(0, [&] { qt_event = true; });
    EXPECT_TRUE(d.wait_until([&] { return ticks >= 3 && qt_event; }, 60s));
    EXPECT_TRUE(d.kill_timer(7));
    // The second kill finds no timer 7 and says so.
    EXPECT_FALSE(d.kill_timer(7));
    const int after = ticks;
    // The condition never holds, so the wait runs its full 100 ms, five periods of the killed 20
    // ms timer; a leftover tick would change the count.
    EXPECT_FALSE(d.wait_until([] { return false; }, 100ms));
    EXPECT_EQ(ticks, after);
}

TEST(QtDispatcher, DispatchNowTakesOneNumberAndDetachRefuses) {
    QtDispatcher d;
    std::vector<uint32_t> got;
    d.attach([&](const platform::thread::Message& m) { got.push_back(m.message); });
    ASSERT_EQ(d.post(0x9000), platform::thread::PostResult::kPosted);
    ASSERT_EQ(d.post(0x9004), platform::thread::PostResult::kPosted);
    ASSERT_EQ(d.post(0x9000), platform::thread::PostResult::kPosted);
    // Both 0x9000 messages are taken although 0x9004 was posted between them; 0x9004 stays queued
    // until dispatch_all.
    d.dispatch_now(0x9000);
    EXPECT_EQ(got, (std::vector<uint32_t>{0x9000, 0x9000}));
    d.dispatch_all();
    EXPECT_EQ(got, (std::vector<uint32_t>{0x9000, 0x9000, 0x9004}));
    // After detaching, both ways in are refused: posts answer kClosed and set_timer answers false.
    d.detach();
    EXPECT_EQ(d.post(0x9000), platform::thread::PostResult::kClosed);
    EXPECT_FALSE(d.set_timer(1, 10ms));
}
