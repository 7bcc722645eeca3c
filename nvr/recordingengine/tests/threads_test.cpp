// Engine thread helper: names registered with the log before the thread runs,
// dispatch tables, bounded stop waits, and the file-access lock after a
// timed-out wait.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "nvr/lib/support/log.h"
#include "nvr/recordingengine/re_engine.h"
#include "nvr/recordingengine/storage/re_filereq.h"
#include "nvr/recordingengine/re_threads.h"
#include "platform/sync/object_name.h"
#include "temp_root.h"

using namespace std::chrono_literals;

namespace {

// Each test gets its own root from the base class and a log inside it. The log is part of what is
// tested: thread names are looked up through log_thread_name_find() and the expired stop wait is
// read back from the log file. The log starts after the root is set up and is shut down before the
// base class takes the root away.
class ThreadsTest : public TempRootTest {
  protected:
    void SetUp() override {
        TempRootTest::SetUp();
        ASSERT_EQ(log_init((daz() / "logs").string(), "capturedaemon", "DAZ Recording Engine", "2.0.0.86",
                           500000, LOG_FLAG_APPEND, log_options_recording_engine()),
                  0);
    }
    void TearDown() override {
        log_shutdown();
        TempRootTest::TearDown();
    }
    std::string log_text() { return slurp(daz() / "logs" / "capturedaemon_log_0.txt"); }
};

// Atomic because handlers run on the engine thread while the test thread reads the sum. It is a
// global because the table rows are lambdas without captures.
std::atomic<int> g_handled{0};

}  // namespace

TEST_F(ThreadsTest, NameIsRegisteredBeforeTheCreatorGoesOn) {
    std::atomic<uint32_t> tid{0};
    auto t = re_CreateThread(
        [&](EngineThread&, platform::thread::MessageQueue& q) {
            // Kept so that the registry can still be asked about this thread after the join.
            tid = log_current_thread_id();
            platform::thread::Message m;
            // get() turns false once the quit message is taken, so post_quit() is what ends this
            // body; without the loop the thread could be gone before the name is looked up.
            while (q.get(m)) {
            }
        },
        "RepairLongName", ReThreadPriority::BelowNormal);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->name(), "RepairL");  // at most 7 characters
    EXPECT_EQ(log_thread_name_find(t->id()), "RepairL");
    EXPECT_TRUE(t->running());
    // Two outcomes are accepted: the zero wait expires, or it succeeds and running() agrees that
    // the thread has ended.
    EXPECT_TRUE(t->join_for(0ms) == false || !t->running());
    (void)t->post_quit();
    EXPECT_TRUE(t->join_for(10s));
    EXPECT_FALSE(log_thread_name_find(tid.load()).has_value());
}

TEST_F(ThreadsTest, DispatchTableRunsRowsAndDropsOthers) {
    g_handled = 0;
    ReDispatch table{{1041, [](EngineThread*, ReMessage& m) { g_handled += static_cast<int>(m.wparam); }}};
    table.set(1032, [](EngineThread*, ReMessage&) { g_handled += 100; });
    auto t =
        re_CreateThread([&table](EngineThread& self,
                                 platform::thread::MessageQueue& q) { re_RunMessageThread(self, q, table); },
                        "Drive", ReThreadPriority::Normal);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->post(1041, 5), platform::thread::PostResult::kPosted);
    // kPosted speaks for the queue only: a message is accepted whether or not the table has a row
    // for it.
    ASSERT_EQ(t->post(1099), platform::thread::PostResult::kPosted);  // no row: dropped
    ASSERT_EQ(t->post(1032), platform::thread::PostResult::kPosted);
    (void)t->post_quit();
    // Quit is posted last and the join waits for the end, so both rows have run when the sum is
    // read: 5 from wparam plus 100 makes 105.
    ASSERT_TRUE(t->join_for(10s));
    EXPECT_EQ(g_handled.load(), 105);
}

TEST_F(ThreadsTest, StopWaitIsBoundedAndLoggedWhenItExpires) {
    std::atomic<bool> release{false};
    auto t = re_CreateThread(
        [&](EngineThread&, platform::thread::MessageQueue&) {
            while (!release) std::this_thread::sleep_for(5ms);  // ignores WM_QUIT
        },
        "Email", ReThreadPriority::Normal);
    ASSERT_NE(t, nullptr);
    (void)t->post_quit();
    // Counted just before the wait, so that the difference of one belongs to the expired join
    // alone.
    const uint32_t errors = log_count_errors();
    EXPECT_FALSE(t->join_for(50ms));
    EXPECT_NE(log_text().find("Thread Email did not end within 50 ms"), std::string::npos) << log_text();
    EXPECT_EQ(log_count_errors(), errors + 1);
    // The body loops until this flag is set and refers to the local variable, so it must be
    // released and joined before the test returns.
    release = true;
    EXPECT_TRUE(t->join_for(10s));
}

TEST_F(ThreadsTest, TimedOutFileAccessWaitReleasesNothing) {
    platform::sync::NamedLock other;
    ASSERT_FALSE(platform::sync::NamedLock::open(platform::sync::kFileAccessLockName, other));
    // A zero wait succeeds only when nobody holds the lock, so the test starts from a free one.
    platform::sync::LockGuard held = other.acquire(0ms);
    ASSERT_TRUE(held.owns());
    {
        platform::sync::LockGuard mine = re_FileAccessLock(20ms);
        EXPECT_FALSE(mine.owns());
    }  // going out of scope must not free the other holder's lock
    // Still refused, which shows that the guard that never owned the lock did not give it back
    // when it was destroyed.
    EXPECT_FALSE(other.acquire(0ms).owns());
    held.release();
    platform::sync::LockGuard now = re_FileAccessLock(1000ms);
    EXPECT_TRUE(now.owns());
}

// The stand-ins fill only the file requests without a row: a drive part that
// also takes the unknown messages keeps its own rows.
TEST_F(ThreadsTest, FileRequestStandInKeepsRowsThatAlsoTakeUnknownMessages) {
    const ReHandler drive = [](EngineThread*, ReMessage&) { ++g_handled; };
    ReDispatch table;
    table.set(RE_FILE_WRITE_FRAME, drive);
    table.set_unknown(drive);
    re_FileRequestStandIn(table);
    EXPECT_TRUE(table.has(RE_FILE_WRITE_FRAME));
    EXPECT_EQ(table.find(RE_FILE_WRITE_FRAME), drive);
    // A request without a row of its own gets the stand-in.
    EXPECT_TRUE(table.has(RE_FILE_CREATE));
    EXPECT_NE(table.find(RE_FILE_CREATE), drive);
}
