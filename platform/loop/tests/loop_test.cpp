#include "platform/loop/loop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/timex.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/thread/thread.h"

using namespace platform::loop;
using namespace std::chrono_literals;

namespace {

// A generous bound for anything that should arrive: a loaded machine under
// the sanitizers may be slow, but never this slow.
constexpr auto kArrives = 60s;

template <class T>
bool arrives(std::future<T>& f) {
    return f.wait_for(kArrives) == std::future_status::ready;
}

// Both ends of a pipe, closed on destruction.
struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0); }
    ~Pipe() {
        for (int fd : fds)
            if (fd >= 0) close(fd);
    }
    int read_end() const { return fds[0]; }
    int write_end() const { return fds[1]; }
    void write(const std::string& s) { ASSERT_EQ(::write(fds[1], s.data(), s.size()), ssize_t(s.size())); }
    void close_write_end() {
        close(fds[1]);
        fds[1] = -1;
    }
};

std::string read_all(int fd) {
    std::string s;
    char buf[256];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) s.append(buf, size_t(n));
    return s;
}

class LoopTest : public ::testing::Test {
  protected:
    void SetUp() override {
        loop = Loop::create();
        ASSERT_TRUE(loop) << std::strerror(errno);
    }
    void TearDown() override {
        if (runner.joinable()) {
            loop->stop();
            runner.join();
        }
        EXPECT_EQ(run_result, 0);
    }
    void start() {
        runner = std::thread([this] { run_result = loop->run(); });
    }
    // Runs fn on the loop thread and waits for it: everything the loop had
    // to do before it was posted has been done.
    void on_loop(std::function<void()> fn) {
        std::promise<void> done;
        auto f = done.get_future();
        loop->post([&] {
            fn();
            done.set_value();
        });
        ASSERT_TRUE(arrives(f));
    }

    std::unique_ptr<Loop> loop;
    std::thread runner;
    int run_result = 0;
};

}  // namespace

TEST_F(LoopTest, PostedWorkRunsOnTheLoopThreadInOrder) {
    std::vector<int> order;  // touched only on the loop thread
    bool all_on_loop = true;
    std::promise<void> done;
    auto f = done.get_future();
    for (int i = 0; i < 100; ++i) {
        loop->post([&, i] {
            all_on_loop = all_on_loop && loop->on_loop_thread();
            order.push_back(i);
            // Posted from the loop itself: each runs after what was queued before it.
            if (i == 0) loop->post([&] { order.push_back(1000); });
            if (i == 99) loop->post([&] { done.set_value(); });
        });
    }
    start();
    ASSERT_TRUE(arrives(f));
    std::vector<int> expected;
    for (int i = 0; i < 100; ++i) expected.push_back(i);
    expected.push_back(1000);
    EXPECT_EQ(order, expected);
    EXPECT_TRUE(all_on_loop);
    EXPECT_FALSE(loop->on_loop_thread());
}

TEST_F(LoopTest, StopBeforeRunEndsItAtOnceAndOnlyOneThreadRunsIt) {
    loop->stop();
    EXPECT_EQ(loop->run(), 0);

    start();
    on_loop([] {});  // the loop is running now
    EXPECT_EQ(loop->run(), EBUSY);
}

TEST_F(LoopTest, PipeWatchSeesDataThenHangupAndCanRemoveItselfInsideTheCallback) {
    Pipe p;
    std::string received;
    std::promise<void> hung_up;
    auto f = hung_up.get_future();
    std::atomic<int> calls_after_removal{0};
    bool removed = false;
    WatchId id = kNoWatch;
    id = loop->add_watch(p.read_end(), kReadable, [&](int fd, uint32_t events) {
        if (removed) ++calls_after_removal;
        EXPECT_EQ(fd, p.read_end());
        received += read_all(fd);
        if (events & kHangup) {
            // Level-triggered hangup would repeat forever if the removal
            // from inside the callback did not take.
            EXPECT_TRUE(loop->remove_watch(id));
            removed = true;
            hung_up.set_value();
        }
    });
    ASSERT_NE(id, kNoWatch) << std::strerror(errno);
    start();
    p.write("frame ");
    p.write("data");
    p.close_write_end();
    ASSERT_TRUE(arrives(f));
    on_loop([] {});
    EXPECT_EQ(received, "frame data");
    EXPECT_EQ(calls_after_removal, 0);
    EXPECT_FALSE(loop->remove_watch(id));
}

TEST_F(LoopTest, RemovalInsideACallbackSkipsEventsAlreadyCollected) {
    // Both pipes are readable before the loop first waits, so both events
    // come in one batch; whichever runs first removes both watches.
    Pipe a, b;
    a.write("x");
    b.write("y");
    int calls = 0;
    WatchId wa = kNoWatch, wb = kNoWatch;
    auto remove_both = [&](int, uint32_t) {
        ++calls;
        EXPECT_TRUE(loop->remove_watch(wa));
        EXPECT_TRUE(loop->remove_watch(wb));
    };
    wa = loop->add_watch(a.read_end(), kReadable, remove_both);
    wb = loop->add_watch(b.read_end(), kReadable, remove_both);
    ASSERT_NE(wa, kNoWatch);
    ASSERT_NE(wb, kNoWatch);
    start();
    on_loop([] {});
    on_loop([] {});
    EXPECT_EQ(calls, 1);
}

TEST_F(LoopTest, ModifiedWatchReportsTheNewEvents) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, sv), 0);
    std::promise<uint32_t> writable;
    auto f = writable.get_future();
    bool reported = false;
    WatchId id = kNoWatch;
    id = loop->add_watch(sv[0], kReadable, [&](int, uint32_t events) {
        if (reported) return;
        reported = true;
        EXPECT_TRUE(loop->modify_watch(id, kReadable));  // stop the writable stream
        writable.set_value(events);
    });
    ASSERT_NE(id, kNoWatch);
    start();
    on_loop([] {});
    EXPECT_FALSE(reported);  // nothing to read, and writability was not asked for
    ASSERT_TRUE(loop->modify_watch(id, kReadable | kWritable));
    ASSERT_TRUE(arrives(f));
    EXPECT_EQ(f.get(), kWritable);
    EXPECT_TRUE(loop->remove_watch(id));
    EXPECT_FALSE(loop->modify_watch(id, kReadable));
    close(sv[0]);
    close(sv[1]);
}

TEST_F(LoopTest, TimersFireOnTheLoopThreadAndOneShotsEnd) {
    start();
    std::atomic<int> periodic{0}, once{0};
    std::promise<void> three;
    auto f3 = three.get_future();
    ASSERT_TRUE(loop->set_timer(1, 5ms, [&](TimerId id) {
        EXPECT_EQ(id, 1u);
        EXPECT_TRUE(loop->on_loop_thread());
        if (++periodic == 3) three.set_value();
    }));
    ASSERT_TRUE(loop->set_timer(
        2, 1ms, [&](TimerId) { ++once; }, TimerMode::kOnce));
    ASSERT_TRUE(arrives(f3));
    EXPECT_TRUE(loop->kill_timer(1));

    // The one-shot fired long ago (it was due before the third periodic
    // tick), once, and its id is free again.
    EXPECT_EQ(once, 1);
    EXPECT_FALSE(loop->kill_timer(2));

    // Setting an id again replaces the callback.
    std::promise<int> replaced;
    auto fr = replaced.get_future();
    ASSERT_TRUE(loop->set_timer(3, 1h, [&](TimerId) { replaced.set_value(1); }));
    ASSERT_TRUE(loop->set_timer(
        3, 2ms, [&](TimerId) { replaced.set_value(2); }, TimerMode::kOnce));
    ASSERT_TRUE(arrives(fr));
    EXPECT_EQ(fr.get(), 2);
}

TEST_F(LoopTest, KillFromAnotherThreadWaitsForTheRunningCallbackAndIsFinal) {
    start();
    std::atomic<int> ticks{0};
    std::atomic<bool> inside{false};
    std::promise<void> started;
    auto f = started.get_future();
    ASSERT_TRUE(loop->set_timer(9, 1ms, [&](TimerId) {
        inside = true;
        std::this_thread::sleep_for(2ms);  // widen the window a kill could fall into
        inside = false;
        if (++ticks == 3) started.set_value();
    }));
    ASSERT_TRUE(arrives(f));
    ASSERT_TRUE(loop->kill_timer(9));
    EXPECT_FALSE(inside);  // the kill waited for a callback in progress
    const int after_kill = ticks;

    // Let more than a few periods pass on the loop: a later one-shot timer
    // has fired and the loop has gone round again.
    std::promise<void> later;
    auto fl = later.get_future();
    ASSERT_TRUE(loop->set_timer(
        10, 20ms, [&](TimerId) { later.set_value(); }, TimerMode::kOnce));
    ASSERT_TRUE(arrives(fl));
    on_loop([] {});
    EXPECT_EQ(ticks, after_kill);
    EXPECT_FALSE(loop->kill_timer(9));
}

TEST_F(LoopTest, KillingATimerFromItsOwnCallbackDoesNotWait) {
    std::promise<int> done;
    auto f = done.get_future();
    int calls = 0;
    ASSERT_TRUE(loop->set_timer(4, 1ms, [&](TimerId id) {
        ++calls;
        EXPECT_TRUE(loop->kill_timer(id));
        loop->post([&] { done.set_value(calls); });
    }));
    start();
    ASSERT_TRUE(arrives(f));
    EXPECT_EQ(f.get(), 1);
}

TEST_F(LoopTest, WallClockSetIsReported) {
    std::promise<void> changed;
    auto f = changed.get_future();
    std::atomic<int> calls{0};
    const WatchId id = loop->add_time_change_watch([&] {
        if (++calls == 1) changed.set_value();
    });
    ASSERT_NE(id, kNoWatch) << std::strerror(errno);
    start();
    on_loop([] {});
    EXPECT_EQ(calls, 0);  // armed far in the future, not firing by itself

    // Setting the wall clock is machine-wide and needs the right to do so:
    // done only when asked for, as a step of one nanosecond forward and back.
    const char* allowed = std::getenv("NVR_TEST_STEP_CLOCK");
    if (allowed == nullptr || std::string(allowed) != "1") {
        GTEST_SKIP() << "set NVR_TEST_STEP_CLOCK=1 (with the right to set the clock) to step the wall clock";
    }
    for (long step : {1L, -1L}) {
        timex tx{};
        tx.modes = ADJ_SETOFFSET | ADJ_NANO;
        tx.time.tv_sec = step < 0 ? -1 : 0;  // the nanosecond field must not be negative
        tx.time.tv_usec = step < 0 ? 999'999'999 : 1;
        ASSERT_GE(clock_adjtime(CLOCK_REALTIME, &tx), 0) << std::strerror(errno);
    }
    ASSERT_TRUE(arrives(f));
    EXPECT_TRUE(loop->remove_watch(id));
}

// A thread that waits in its loop (sockets, timers) yet is reached by posted
// thread messages and stopped by WM_QUIT, as a window-owning thread was.
TEST(LoopThread, TakesPostedMessagesAndEndsOnQuit) {
    using namespace platform::thread;
    std::promise<std::vector<Param>> result;
    auto received = result.get_future();
    ThreadOptions options;
    options.name = "Win";
    auto t = Thread::start(std::move(options), [&](MessageQueue& q) {
        std::vector<Param> got;
        auto loop = Loop::create();
        if (!loop) return result.set_value({});
        auto take = [&] {
            while (auto m = q.peek()) {
                if (m->message == WM_QUIT) return loop->stop();
                got.push_back(m->wparam);
            }
        };
        q.set_post_notifier([&] { loop->post(take); });
        loop->post(take);  // what came before the notifier was set
        const int rc = loop->run();
        q.set_post_notifier({});
        EXPECT_EQ(rc, 0);
        result.set_value(got);
    });
    ASSERT_TRUE(t);
    for (Param i = 1; i <= 50; ++i) ASSERT_EQ(t->post(WM_USER + 1, i), PostResult::kPosted);
    ASSERT_EQ(t->post_quit(), PostResult::kPosted);
    ASSERT_TRUE(arrives(received));
    std::vector<Param> expected;
    for (Param i = 1; i <= 50; ++i) expected.push_back(i);
    EXPECT_EQ(received.get(), expected);
    t->join();
    EXPECT_FALSE(t->running());
}
