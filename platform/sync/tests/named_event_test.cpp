// Named auto-reset events: set, wait, reset, across processes, and the access
// list as the FIFO's mode and group.
#include "platform/sync/named_event.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>

#include "child.h"
#include "platform/sync/object_name.h"

namespace ps = platform::sync;
using namespace std::chrono_literals;
using ps::WaitResult;

// Exercises named events through files under a temporary DAZ_ROOT and, where processes or access
// rights matter, through forked children that open the event by name. An error code converts to
// true on failure, so ASSERT_FALSE around create, open or set demands success. A child reports by
// exit status: 0 means its checks held, another number tells which step failed. Two tests need
// root to switch accounts and one needs an ordinary account, so a single run skips some of them.
class NamedEventTest : public SyncTest {};

TEST_F(NamedEventTest, SetWaitAndAutoReset) {
    ps::NamedEvent ev;
    bool created = false;
    ASSERT_FALSE(ps::NamedEvent::create(ps::kStandbyFileChangedEventName, ev, {}, &created));
    EXPECT_TRUE(created);
    EXPECT_EQ(ev.wait(0ms), WaitResult::TimedOut);
    ASSERT_FALSE(ev.set());
    ASSERT_FALSE(ev.set());  // a second set on a set event changes nothing
    ASSERT_FALSE(ev.set());
    EXPECT_EQ(ev.wait(0ms), WaitResult::Signalled);
    EXPECT_EQ(ev.wait(20ms), WaitResult::TimedOut);  // reset by the wait

    ASSERT_FALSE(ev.set());
    EXPECT_EQ(ev.wait(ps::kWaitForever), WaitResult::Signalled);

    ASSERT_FALSE(ev.set());
    ev.reset();
    EXPECT_EQ(ev.wait(0ms), WaitResult::TimedOut);

    // A second create opens the same event.
    ps::NamedEvent again;
    // The "Global\\" prefix is dropped when the file name is built, so this reaches the FIFO that
    // ev already has open; a set through one handle must satisfy a wait on the other.
    ASSERT_FALSE(ps::NamedEvent::create("Global\\Halvi DAZ Standby File Changed", again, {}, &created));
    EXPECT_FALSE(created);
    ASSERT_FALSE(again.set());
    EXPECT_EQ(ev.wait(0ms), WaitResult::Signalled);
}

TEST_F(NamedEventTest, DescriptorPollsReadableWhileSet) {
    ps::NamedEvent ev;
    ASSERT_FALSE(ps::NamedEvent::create(ps::kConfigChangedEventName, ev));
    struct pollfd p {
        ev.fd(), POLLIN, 0
    };
    EXPECT_EQ(::poll(&p, 1, 0), 0);
    ASSERT_FALSE(ev.set());
    EXPECT_EQ(::poll(&p, 1, 0), 1);
    // Consuming takes the signal without waiting, so the descriptor stops polling readable and a
    // second attempt finds nothing.
    EXPECT_TRUE(ev.try_consume());
    EXPECT_EQ(::poll(&p, 1, 0), 0);
    EXPECT_FALSE(ev.try_consume());
}

TEST_F(NamedEventTest, SetInOneProcessWakesWaiterInAnother) {
    ps::NamedEvent ev;
    ASSERT_FALSE(ps::NamedEvent::create(ps::kStandbyFileChangedEventName, ev));

    Child setter([](Child&) {
        ps::NamedEvent mine;
        if (ps::NamedEvent::open(ps::kStandbyFileChangedEventName, mine)) return 1;
        return mine.set() ? 2 : 0;
    });
    EXPECT_EQ(setter.wait(), 0);
    // The setter has already exited; its signal stays because ev still has the event open.
    EXPECT_EQ(ev.wait(20s), WaitResult::Signalled);
    EXPECT_EQ(ev.wait(0ms), WaitResult::TimedOut);

    Child waiter([](Child& self) {
        ps::NamedEvent mine;
        if (ps::NamedEvent::open(ps::kStandbyFileChangedEventName, mine)) return 1;
        // Sent before the wait starts, so the parent's set may come first; either order passes, as
        // the event stays set until a wait takes it.
        self.ready();
        if (mine.wait(20s) != WaitResult::Signalled) return 2;
        return mine.wait(0ms) == WaitResult::TimedOut ? 0 : 3;  // taken once
    });
    ASSERT_TRUE(waiter.wait_ready());
    ASSERT_FALSE(ev.set());
    EXPECT_EQ(waiter.wait(), 0);
}

TEST_F(NamedEventTest, CreatorModeIsExactAndGroupMayOnlySet) {
    if (::geteuid() != 0) GTEST_SKIP() << "switching to another account needs root";
    constexpr gid_t kGroup = 65534;
    // The children give up root and must still be able to pass through this directory.
    ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
    // Made under the 077 mask, run/ would shut the children out, and the outsider would be refused
    // for the wrong reason.
    std::filesystem::create_directories(root_ / "run");  // before the umask below
    // A plain creation under this mask would turn 0620 into 0600, so finding 0620 below shows that
    // the requested mode wins.
    const mode_t old_mask = ::umask(077);
    ps::NamedEvent ev;
    const auto ec = ps::NamedEvent::create(ps::kConfigChangedEventName, ev, {0620, kGroup});
    ::umask(old_mask);
    // Checked after the mask is restored: a failing ASSERT leaves the test at once, and the umask
    // belongs to the whole process.
    ASSERT_FALSE(ec) << ec.message();
    struct stat st {};
    ASSERT_EQ(::stat(ev.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0620u);
    EXPECT_EQ(st.st_gid, kGroup);

    Child member([](Child&) {
        if (!drop_to(kGroup)) return 1;
        ps::NamedEvent mine;
        if (ps::NamedEvent::open(ps::kConfigChangedEventName, mine)) return 2;
        // The group has write permission only, so a wait must report Failed, not TimedOut.
        if (mine.can_wait() || mine.wait(0ms) != WaitResult::Failed) return 3;
        return mine.set() ? 4 : 0;
    });
    EXPECT_EQ(member.wait(), 0);
    EXPECT_EQ(ev.wait(20s), WaitResult::Signalled);

    // Group 12345 falls under the "other" bits of 0620, which grant nothing.
    Child outsider([](Child&) {
        if (!drop_to(12345)) return 1;
        ps::NamedEvent mine;
        return ps::NamedEvent::open(ps::kConfigChangedEventName, mine) == std::errc::permission_denied ? 0
                                                                                                       : 2;
    });
    EXPECT_EQ(outsider.wait(), 0);
    EXPECT_EQ(ev.wait(0ms), WaitResult::TimedOut);
}

TEST_F(NamedEventTest, WriteOnlyAccessGivesASetOnlyHandle) {
    if (::geteuid() == 0) GTEST_SKIP() << "root passes every mode check; covered by the group test";
    ps::NamedEvent ev;
    ASSERT_FALSE(ps::NamedEvent::create("SetOnly", ev, {0600, ::getegid()}));
    // Permissions are checked at open, so ev keeps its ability to wait while later opens get write
    // access only.
    ASSERT_EQ(::chmod(ev.path().c_str(), 0200), 0);  // as a creator allowing others to set only
    ps::NamedEvent setter;
    ASSERT_FALSE(ps::NamedEvent::open("SetOnly", setter));
    EXPECT_FALSE(setter.can_wait());
    EXPECT_EQ(setter.wait(0ms), WaitResult::Failed);
    ASSERT_FALSE(setter.set());
    EXPECT_EQ(ev.wait(20s), WaitResult::Signalled);
    ev.close();
    // With ev closed nobody reads the FIFO, and a non-blocking write-only open then fails with
    // this error.
    EXPECT_EQ(ps::NamedEvent::open("SetOnly", setter), std::errc::no_such_device_or_address);
}

TEST_F(NamedEventTest, SetOnlyHandleNeedsAHolder) {
    if (::geteuid() != 0) GTEST_SKIP() << "switching to another account needs root";
    ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
    std::filesystem::path path;
    {
        ps::NamedEvent ev;
        // Mode 0622 lets everyone set, so the child's failure comes from the missing holder and
        // not from permissions.
        ASSERT_FALSE(ps::NamedEvent::create("Orphan", ev, {0622, std::nullopt}));
        path = ev.path();
    }
    // The creator has gone: the FIFO is left, the event is not.
    Child setter([](Child&) {
        if (!drop_to(12345)) return 1;
        ps::NamedEvent mine;
        return ps::NamedEvent::open("Orphan", mine) == std::errc::no_such_device_or_address ? 0 : 2;
    });
    EXPECT_EQ(setter.wait(), 0);
}

TEST_F(NamedEventTest, RefusesAFileThatIsNoFifo) {
    std::filesystem::create_directories(root_ / "run");
    // The link's target exists and is a regular file, so the refusal must come from its type, not
    // from a missing file.
    std::filesystem::create_symlink("/etc/passwd", root_ / "run/Trap.event");
    ps::NamedEvent ev;
    EXPECT_TRUE(ps::NamedEvent::create("Trap", ev));
    EXPECT_TRUE(ps::NamedEvent::open("Trap", ev));
    EXPECT_FALSE(ev.is_open());
}
