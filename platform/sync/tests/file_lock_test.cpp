// The file-access lock: bounded waits, release only by its holder, release
// by the kernel when the holder dies.
#include "platform/sync/file_lock.h"

#include <gtest/gtest.h>

#include <csignal>

#include "child.h"
#include "platform/sync/object_name.h"

namespace ps = platform::sync;
using namespace std::chrono_literals;

TEST(ObjectName, FileNamesAreSafeAndDistinct) {
    struct Case {
        const char* name;
        const char* file;
    } cases[] = {
        {"Halvi DAZ File Access", "Halvi_DAZ_File_Access"},
        {"Global\\Halvi DAZ File Access", "Halvi_DAZ_File_Access"},
        {"Local\\Halvi DAZ File Access", "Halvi_DAZ_File_Access"},
        {"a_b", "a%5Fb"},  // not the same file as "a b"
        {"C:", "C%3A"},
        {"C:F", "C%3AF"},
        {"../x", "%2E.%2Fx"},
        {"..", "%2E."},
        {"a\\b/c", "a%5Cb%2Fc"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ps::object_file_name(c.name), c.file) << c.name;
    EXPECT_EQ(ps::object_file_name(std::string(300, 'x')), "");
}

class FileLockTest : public SyncTest {};

TEST_F(FileLockTest, SecondHolderWaitsBoundedAndGetsItAfterRelease) {
    ps::NamedLock lock;
    ASSERT_FALSE(ps::NamedLock::open(ps::kFileAccessLockName, lock));
    EXPECT_EQ(lock.path(), root_ / "run/Halvi_DAZ_File_Access.lock");

    std::error_code ec;
    auto first = lock.acquire(0ms, &ec);
    ASSERT_TRUE(first.owns()) << ec.message();
    {
        auto second = lock.acquire(50ms, &ec);
        EXPECT_FALSE(second.owns());
        EXPECT_EQ(ec, std::errc::timed_out);
        // Releasing a guard that never held the lock must not free it.
        second.release();
    }
    EXPECT_FALSE(lock.acquire(0ms, &ec).owns());

    first.release();
    auto third = lock.acquire(0ms, &ec);
    EXPECT_TRUE(third.owns());
    EXPECT_FALSE(ec);

    // Moving hands the hold over; the moved-from guard releases nothing.
    ps::LockGuard moved = std::move(third);
    EXPECT_TRUE(moved.owns());
    EXPECT_FALSE(third.owns());
    EXPECT_FALSE(lock.acquire(0ms).owns());
}

TEST_F(FileLockTest, OtherProcessIsKeptOutUntilRelease) {
    ps::NamedLock lock;
    ASSERT_FALSE(ps::NamedLock::open(ps::kFileAccessLockName, lock));
    auto held = lock.acquire(0ms);
    ASSERT_TRUE(held.owns());
    Child blocked([&](Child&) {
        std::error_code ec;
        auto g = lock.acquire(100ms, &ec);
        return !g.owns() && ec == std::errc::timed_out ? 0 : 1;
    });
    EXPECT_EQ(blocked.wait(), 0);

    Child waiter([&](Child& self) {
        // A forked child shares the parent's hold until it drops its copy.
        held.release();
        self.ready();
        auto g = lock.acquire(20s);  // generous: released by the parent at once
        return g.owns() ? 0 : 1;
    });
    ASSERT_TRUE(waiter.wait_ready());
    held.release();
    EXPECT_EQ(waiter.wait(), 0);
}

TEST_F(FileLockTest, DeadHolderReleasesTheLock) {
    ps::NamedLock lock;
    ASSERT_FALSE(ps::NamedLock::open(ps::kFileAccessLockName, lock));
    Child holder([&](Child& self) {
        auto g = lock.acquire(0ms);
        if (!g.owns()) return 1;
        self.ready();
        ::pause();  // holds until killed
        return 0;
    });
    ASSERT_TRUE(holder.wait_ready());
    EXPECT_FALSE(lock.acquire(0ms).owns());
    holder.kill(SIGKILL);
    EXPECT_EQ(holder.wait(), 128 + SIGKILL);
    EXPECT_TRUE(lock.acquire(20s).owns());
}

TEST_F(FileLockTest, UnboundedWaitOnAFreeLock) {
    ps::NamedLock lock;
    ASSERT_FALSE(ps::NamedLock::open(ps::kFileAccessLockName, lock));
    EXPECT_TRUE(lock.acquire(std::chrono::milliseconds::max()).owns());
}

TEST_F(FileLockTest, RefusesBadNames) {
    ps::NamedLock lock;
    EXPECT_EQ(ps::NamedLock::open("", lock), std::errc::invalid_argument);
    EXPECT_FALSE(lock.acquire(0ms).owns());  // never opened
}
