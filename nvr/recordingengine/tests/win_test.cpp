// Win thread: configuration-changed event, stop request, zone changes leading
// to one re-evaluation of all cameras, window messages, and the daylight-saving
// instants it arms a timer for.
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <limits>
#include <thread>

#include "nvr/lib/support/log.h"
#include "nvr/recordingengine/re_proc.h"
#include "nvr/recordingengine/re_win.h"
#include "platform/sync/named_event.h"
#include "platform/sync/object_name.h"
#include "platform/testing/scoped_time_zone.h"
#include "temp_root.h"

using namespace std::chrono_literals;

namespace {

// Polls every 10 ms, so a true condition ends the wait early and a false one costs about 10 s
// (1000 rounds). The check after the loop covers a change during the last sleep.
template <class Pred>
bool eventually(Pred pred) {
    for (int i = 0; i < 1000; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return pred();
}

// Counts steps of the system clock (an NTP step, a host's resume) from its
// creation on: Win rightly takes each for a time change, so a test counting
// re-evaluations allows one more per step.
class ClockSteps {
  public:
    // Non-blocking, so that count() can ask for clock steps without waiting for one.
    ClockSteps() : fd_(::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC)) { arm(); }
    ~ClockSteps() { ::close(fd_); }
    // A read that fails with ECANCELED reports a step of the clock; the timer is armed again to
    // catch the next one. With nothing to report the read fails with EAGAIN, which ends the loop.
    int count() {
        uint64_t n;
        while (::read(fd_, &n, sizeof n) < 0 && errno == ECANCELED) {
            ++steps_;
            arm();
        }
        return steps_;
    }

  private:
    void arm() {
        itimerspec spec{};
        // The farthest possible time: the timer is not meant to expire, only to be cancelled when
        // the clock is set.
        spec.it_value.tv_sec = std::numeric_limits<time_t>::max();
        (void)::timerfd_settime(fd_, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &spec, nullptr);
    }
    int fd_;
    int steps_ = 0;
};

// Counters at namespace scope, because the handlers that raise them capture nothing. They are
// atomic since engine threads write them while the test thread polls.
std::atomic<int> g_reevaluate_all{0};
std::atomic<int> g_device_changes{0};

class WinTest : public TempRootTest {
  protected:
    // Proc is started before any test starts Win, so the re-evaluations Win asks for have a
    // receiver. The dispatch table is reset first and then given a handler that merely counts.
    void SetUp() override {
        TempRootTest::SetUp();
        g_reevaluate_all = 0;
        g_device_changes = 0;
        std::filesystem::create_directories(root_ / "etc");
        zone_file_ = root_ / "etc" / "localtime";
        std::ofstream(zone_file_) << "zone 1";
        re_ProcResetDispatchTable();
        re_SetProcHooks({});
        re_ProcInit(10000);
        // A zero wparam stands for all cameras; a message with another value is not counted.
        re_ProcDispatchTable().set(RE_PROC_REEVALUATE, [](EngineThread*, ReMessage& m) {
            if (m.wparam == 0) g_reevaluate_all++;
        });
        // Set in advance, so that startup holds nothing back. TimersWaitForStartupComplete resets
        // it before it starts Win.
        startup_.set();
        ASSERT_EQ(re_StartProcThread(&startup_), 0);
        re_WinResetProcTable();
    }
    // Win holds pointers to the fixture's event and queue and posts to Proc, so it is stopped and
    // joined first. It is called even after a test in which Win has already ended.
    void TearDown() override {
        re_StopWinThread();
        re_JoinWinThread(10s);
        re_StopProcThread(10s);
        TempRootTest::TearDown();
    }
    // The settings the tests share. The pointers refer to fixture members, which must outlive the
    // Win thread; each test adds its own descriptors and callbacks.
    ReWinConfig base_config() {
        ReWinConfig c;
        c.startup_complete = &startup_;
        c.zone_file = zone_file_;
        c.main_queue = &main_queue_;
        return c;
    }
    // Built with the fixture, before SetUp, so it also counts clock steps that happen while the
    // threads start.
    ClockSteps clock_steps_;
    ReManualEvent startup_;
    platform::thread::MessageQueue main_queue_;
    std::filesystem::path zone_file_;
};

}  // namespace

TEST(ZoneTransition, FindsTheDaylightSavingInstants) {
    platform::testing::ScopedTimeZone tz("Europe/Berlin");
    const int64_t march_first = 1772323200;                                    // 2026-03-01 00:00 UTC
    EXPECT_EQ(re_NextZoneTransition(march_first, 366LL * 86400), 1774746000);  // 2026-03-29 01:00 UTC
    // Starting exactly at a transition yields the following one: the search excludes its start
    // instant. Here that is 210 days later.
    EXPECT_EQ(re_NextZoneTransition(1774746000, 366LL * 86400), 1792890000);   // 2026-10-25 01:00 UTC
    EXPECT_EQ(re_NextZoneTransition(1774746000 - 1, 10), 1774746000);          // one second before
    EXPECT_EQ(re_NextZoneTransition(march_first, 86400), -1);                  // not within a day
}

TEST(ZoneTransition, NoneInAZoneWithoutDaylightSaving) {
    platform::testing::ScopedTimeZone tz("UTC");
    EXPECT_EQ(re_NextZoneTransition(1772323200, 366LL * 86400), -1);
}

TEST_F(WinTest, ConfigurationEventSetFromAnotherHandleRunsTheReload) {
    platform::sync::NamedEvent ev;
    // These calls return an error code, so false means success.
    ASSERT_FALSE(platform::sync::NamedEvent::create(platform::sync::kConfigChangedEventName, ev));
    // Static so that the lambda can use it without a capture, and zeroed below in case the test
    // runs repeatedly in one process.
    static std::atomic<int> reloads{0};
    reloads = 0;
    ReWinConfig c = base_config();
    c.config_event_fd = ev.fd();
    c.on_config_changed = [] { reloads++; };
    ASSERT_EQ(re_StartWinThread(std::move(c)), 0);

    // A second handle, found by name alone. The name is spelled out rather than taken from the
    // constant, so changing the constant makes this test fail.
    platform::sync::NamedEvent setter;
    ASSERT_FALSE(
        platform::sync::NamedEvent::open("Global\\Halvi DAZ Recording Engine Configuration Changed", setter));
    ASSERT_FALSE(setter.set());
    // The first reload must be seen before the event is set again: two sets of an auto-reset event
    // in quick succession can merge into one.
    EXPECT_TRUE(eventually([] { return reloads.load() == 1; }));
    ASSERT_FALSE(setter.set());
    EXPECT_TRUE(eventually([] { return reloads.load() == 2; }));
    // Auto-reset: the event is not left set behind the reload.
    EXPECT_FALSE(ev.try_consume());
}

TEST_F(WinTest, ZoneFileReplacedMakesProcReevaluateEveryCameraOnce) {
    ASSERT_EQ(re_StartWinThread(base_config()), 0);
    // Wait until Win runs its loop (a window message round trip).
    re_WinProcTable().set(platform::thread::WM_DEVICECHANGE,
                          [](EngineThread*, ReMessage&) { g_device_changes++; });
    ASSERT_EQ(re_WinThread()->post(platform::thread::WM_DEVICECHANGE), platform::thread::PostResult::kPosted);
    ASSERT_TRUE(eventually([] { return g_device_changes.load() == 1; }));

    // As a zone change is made: a new file renamed over the old one.
    std::ofstream(root_ / "etc" / "localtime.new") << "zone 2";
    std::filesystem::rename(root_ / "etc" / "localtime.new", zone_file_);
    EXPECT_TRUE(eventually([] { return g_reevaluate_all.load() >= 1; }));
    // Gives a surplus re-evaluation time to arrive before the count is checked.
    std::this_thread::sleep_for(200ms);  // nothing more follows
    // One for the replaced file plus one per clock step: with a single step, up to 2 are accepted.
    EXPECT_LE(g_reevaluate_all.load(), 1 + clock_steps_.count());
    // Other files in the folder are no zone change.
    std::ofstream(root_ / "etc" / "hostname") << "x";
    std::this_thread::sleep_for(200ms);
    EXPECT_LE(g_reevaluate_all.load(), 1 + clock_steps_.count());
}

TEST_F(WinTest, EngineMessagesToWinAreDroppedAndWindowMessagesDispatched) {
    ASSERT_EQ(re_StartWinThread(base_config()), 0);
    re_WinProcTable().set(platform::thread::WM_DEVICECHANGE,
                          [](EngineThread*, ReMessage&) { g_device_changes++; });
    // A Proc message sent to Win. If Win passed it on, the counter would exceed the bound checked
    // at the end.
    ASSERT_EQ(re_WinThread()->post(RE_PROC_REEVALUATE), platform::thread::PostResult::kPosted);
    ASSERT_EQ(re_WinThread()->post(platform::thread::WM_TIMECHANGE), platform::thread::PostResult::kPosted);
    ASSERT_EQ(re_WinThread()->post(platform::thread::WM_DEVICECHANGE), platform::thread::PostResult::kPosted);
    // The device change was posted last, so its arrival shows that Win has got past the two
    // messages before it.
    ASSERT_TRUE(eventually([] { return g_device_changes.load() == 1; }));
    EXPECT_TRUE(eventually([] { return g_reevaluate_all.load() >= 1; }));  // from WM_TIMECHANGE only
    std::this_thread::sleep_for(200ms);
    EXPECT_LE(g_reevaluate_all.load(), 1 + clock_steps_.count());
}

TEST_F(WinTest, StopRequestEndsWinAndThenMain) {
    // Nothing in this test reads the eventfd, so after the write it stays readable unless Win
    // drains it.
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ASSERT_GE(fd, 0);
    static std::atomic<int> stop_calls{0}, quit_calls{0};
    stop_calls = 0;
    quit_calls = 0;
    ReWinConfig c = base_config();
    c.stop_fd = fd;
    c.on_stop_request = [] { stop_calls++; };
    c.on_quit = [] { quit_calls++; };
    ASSERT_EQ(re_StartWinThread(std::move(c)), 0);
    const uint64_t one = 1;
    // An eventfd takes writes of eight bytes, hence the uint64_t.
    ASSERT_EQ(::write(fd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    // Win's end reaches the main thread as WM_QUIT in the queue lent through the configuration.
    auto m = main_queue_.get_for(10s);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->message, platform::thread::WM_QUIT);
    re_JoinWinThread(10s);
    EXPECT_EQ(re_WinThread(), nullptr);
    EXPECT_EQ(stop_calls.load(), 1);  // the descriptor stays readable: handled once
    EXPECT_EQ(quit_calls.load(), 1);
    ::close(fd);
}

TEST_F(WinTest, TimersWaitForStartupComplete) {
    // Undoes the set() of SetUp, and must come before Win starts, or the timer could run at once.
    startup_.reset();
    static std::atomic<int> polls{0};
    polls = 0;
    ReWinConfig c = base_config();
    c.poll_interval = 10ms;
    c.on_poll_timer = [] { polls++; };
    ASSERT_EQ(re_StartWinThread(std::move(c)), 0);
    // Ten poll intervals of 10 ms: a timer that ignored the event would have fired by now.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(polls.load(), 0);
    startup_.set();
    EXPECT_TRUE(eventually([] { return polls.load() > 0; }));
}
