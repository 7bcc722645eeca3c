// Files replaced together: a writer killed at every step, and a recovery
// killed at every step of its own, leave the old or the new set whole, with
// the set before it as ".bak"; a failure at each step puts the old set back.
#include "platform/fs/file_set.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <set>
#include <vector>

#include "platform/fs/file_io.h"
#include "platform/testing/child.h"
#include "platform/testing/temp_dir.h"

namespace fs = platform::fs;
using platform::testing::Child;

namespace {

struct Pair {
    std::string a, b;
    bool operator==(const Pair&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Pair& p) {
    return os << "{" << p.a << ", " << p.b << "}";
}
const Pair kOlder{"a0\n", "b0\n"}, kOld{"a1\n", "b1\n"}, kNew{"a2 longer\n", "b2 longer\n"};

// Process deaths are what these tests inflict, so the folder may live in
// memory where a sync costs nothing: hundreds of them run per test.
std::filesystem::path quick_base() {
    std::error_code ec;
    return std::filesystem::is_directory("/dev/shm", ec) ? std::filesystem::path("/dev/shm")
                                                         : std::filesystem::temp_directory_path();
}

class FileSetTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(tmp_.ok()); }
    platform::testing::TempDir tmp_{"nvr-fileset", quick_base()};
    const std::filesystem::path root_ = tmp_.path() / "conf";

    std::filesystem::path a() const { return root_ / "users"; }
    std::filesystem::path b() const { return root_ / "groups"; }
    std::vector<std::filesystem::path> targets() const { return {a(), b()}; }
    std::vector<fs::FileSetEntry> new_set() const { return {{a(), kNew.a}, {b(), kNew.b}}; }

    void start() {
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
        put(a(), kOld.a);
        put(b(), kOld.b);
        put(root_ / "users.bak", kOlder.a);
        put(root_ / "groups.bak", kOlder.b);
    }
    static void put(const std::filesystem::path& p, const std::string& text) {
        ASSERT_FALSE(fs::write_file_atomic(p, text, 0600));
    }
    // The steps of an undisturbed replacement, to know where each kill falls.
    std::vector<fs::FileSetStep> undisturbed_steps() {
        start();
        std::vector<fs::FileSetStep> steps;
        fs::FileSetOptions record;
        record.hook = [&](fs::FileSetStep s, size_t) {
            steps.push_back(s);
            return std::error_code{};
        };
        EXPECT_FALSE(fs::replace_file_set(new_set(), record));
        EXPECT_EQ(check_settled("undisturbed"), kNew);
        return steps;
    }
    Pair pair(const char* suffix = "") const {
        std::string x, y;
        EXPECT_FALSE(fs::read_file(a().string() + suffix, x));
        EXPECT_FALSE(fs::read_file(b().string() + suffix, y));
        return {x, y};
    }
    // After a recovery: one whole set in place, the one it replaced as backup,
    // nothing else left in the folder, every file 0600.
    Pair check_settled(const std::string& where) {
        const Pair live = pair(), backup = pair(".bak");
        EXPECT_TRUE(live == kOld || live == kNew) << where << " live " << live;
        if (live == kNew) {
            EXPECT_EQ(backup, kOld) << where;
        } else {
            EXPECT_TRUE(backup == kOlder || backup == kOld) << where << " backup " << backup;
        }
        const std::set<std::string> expected = {"users", "groups", "users.bak", "groups.bak"};
        for (const auto& e : std::filesystem::directory_iterator(root_)) {
            EXPECT_TRUE(expected.count(e.path().filename())) << where << " left " << e.path().filename();
            struct stat st {};
            EXPECT_EQ(::stat(e.path().c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u) << where << " " << e.path();
        }
        return live;
    }
};

// A hook that kills its process at its n-th call, optionally after making the
// first call at step `fail` fail.
fs::FileSetHook killer(int n, std::optional<fs::FileSetStep> fail = std::nullopt) {
    auto calls = std::make_shared<int>(0);
    auto failed = std::make_shared<bool>(false);
    return [=](fs::FileSetStep step, size_t) -> std::error_code {
        if ((*calls)++ == n) ::raise(SIGKILL);
        if (fail && step == *fail && !*failed) {
            *failed = true;
            return std::make_error_code(std::errc::io_error);
        }
        return {};
    };
}

// 0 when the body ran to its end, 128 + SIGKILL when its hook killed it.
template <typename F>
int run_child(F body) {
    Child c([&](Child&) { return body() ? 1 : 0; });
    return c.wait();
}

}  // namespace

TEST_F(FileSetTest, KilledWriterAndKilledRecoveryLeaveAWholeSet) {
    const std::vector<fs::FileSetStep> steps = undisturbed_steps();
    for (size_t kill_at = 0; kill_at < steps.size(); ++kill_at) {
        const bool committed =
            steps[kill_at] != fs::FileSetStep::Stage && steps[kill_at] != fs::FileSetStep::Commit;
        // The recovery is killed at each of its own steps too, then finished.
        for (int recovery_kill = 0;; ++recovery_kill) {
            start();
            fs::FileSetOptions o;
            o.hook = killer(int(kill_at));
            ASSERT_EQ(run_child([&] { return bool(fs::replace_file_set(new_set(), o)); }), 128 + SIGKILL);
            o.hook = killer(recovery_kill);
            const int rc = run_child([&] { return bool(fs::recover_file_set(targets(), o)); });
            ASSERT_TRUE(rc == 0 || rc == 128 + SIGKILL) << rc;
            ASSERT_FALSE(fs::recover_file_set(targets()));
            const std::string where = "writer killed at " + std::to_string(kill_at) + ", recovery at " +
                                      std::to_string(recovery_kill);
            EXPECT_EQ(check_settled(where), committed ? kNew : kOld) << where;
            if (rc == 0) break;
        }
    }
}

TEST_F(FileSetTest, FailureAtEachStepPutsTheOldSetBackEvenWhenKilledWhileUndoing) {
    using S = fs::FileSetStep;
    const std::vector<S> steps = undisturbed_steps();
    for (S fail : {S::Stage, S::Commit, S::Backup, S::Rename, S::Finish}) {
        const std::string failed = "failed at step kind " + std::to_string(int(fail));
        start();
        fs::FileSetOptions o;
        o.hook = killer(-1, fail);
        EXPECT_EQ(fs::replace_file_set(new_set(), o), std::errc::io_error) << failed;
        EXPECT_EQ(check_settled(failed), kOld);
        // Killed at each point from the failure on (the earlier ones are the
        // test above): still one whole set.
        const int first = int(std::find(steps.begin(), steps.end(), fail) - steps.begin());
        for (int kill_at = first;; ++kill_at) {
            start();
            o.hook = killer(kill_at, fail);
            const int rc = run_child([&] { return bool(fs::replace_file_set(new_set(), o)); });
            ASSERT_FALSE(fs::recover_file_set(targets()));
            check_settled(failed + ", killed at " + std::to_string(kill_at));
            if (rc != 128 + SIGKILL) break;
        }
    }
}

TEST_F(FileSetTest, AFirstSetLeavesNothingOnFailureAndAnUnknownMarkerIsLeftAlone) {
    std::filesystem::create_directories(root_);
    // A first set that fails after one rename: no file, as before.
    fs::FileSetOptions o;
    o.hook = [](fs::FileSetStep step, size_t index) {
        const bool fail = step == fs::FileSetStep::Rename && index == 1;
        return fail ? std::make_error_code(std::errc::io_error) : std::error_code{};
    };
    EXPECT_EQ(fs::replace_file_set(new_set(), o), std::errc::io_error);
    EXPECT_TRUE(std::filesystem::is_empty(root_));

    ASSERT_FALSE(fs::replace_file_set(new_set()));
    EXPECT_EQ(pair(), kNew);
    EXPECT_FALSE(std::filesystem::exists(root_ / "users.bak"));
    // The marker is named after the first file in name order, whatever
    // order a writer gives.
    put(root_ / "groups.commit", "something else\n");
    put(root_ / "users.new", "half");
    EXPECT_EQ(fs::recover_file_set(targets()), std::errc::bad_message);
    EXPECT_EQ(fs::recover_file_set({b(), a()}), std::errc::bad_message);
    EXPECT_EQ(fs::replace_file_set(new_set()), std::errc::bad_message);
    EXPECT_EQ(pair(), kNew);
}
