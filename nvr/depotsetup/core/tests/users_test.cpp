// Users and groups files: reading (tables of lines and words), the digest
// against htdigest and md5sum, and saves that lose nothing: a failure at each
// step, a changed file, the backup pair.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <fstream>

#include "nvr/depotsetup/core/ssc_users.h"
#include "platform/service/control.h"
#include "platform/testing/child.h"
#include "platform/testing/temp_dir.h"
#include "platform/testing/tools.h"

namespace {

using platform::testing::read_text;

// Has the 32 hex digits of an MD5 digest but belongs to no password, so the tests can write user
// lines without hashing anything.
const std::string kHex(32, 'a');

// Gives each test its own conf folder under the temporary root. The tests write raw files through
// conf() and hand the code under test "conf\\..." paths, which have to lead to the same two files.
class UsersTest : public platform::testing::TempDazRootTest {
  protected:
    void SetUp() override {
        platform::testing::TempDazRootTest::SetUp();
        std::filesystem::create_directories(conf());
    }
    void TearDown() override {
        // The fault set by a test outlives it, so it is taken away here, where it goes even if a
        // failed ASSERT left the test early.
        SSC_SetUserWriteFault(nullptr);
        platform::testing::TempDazRootTest::TearDown();
    }
    std::filesystem::path conf() const { return tmp_.path() / "conf"; }
    // Replaces both files. Binary mode keeps "\r\n" as written, and each stream is a temporary
    // that closes at the end of its statement, so the text is complete before the next read.
    void files(const std::string& users, const std::string& groups) {
        std::ofstream(conf() / "nvr_users.txt", std::ios::binary) << users;
        std::ofstream(conf() / "nvr_groups.txt", std::ios::binary) << groups;
    }
    // Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
    // After a failed read the caller still gets the object and goes on.
    SSC_UserFiles read() {
        SSC_UserFiles f;
        EXPECT_TRUE(f.SSC_ReadUserFiles("conf\\nvr_users.txt", "conf\\nvr_groups.txt"));
        return f;
    }
    // Puts the users in file order into one comparable string, with "*" behind an administrator
    // and a space behind each name: a and b as administrators and c as a plain user give "a* b* c
    // ".
    static std::string list(const SSC_UserFiles& f) {
        std::string out;
        for (const auto& u : f.users) out += u.name() + (u.administrator() ? "*" : "") + " ";
        return out;
    }
};

// Chosen by the test and compared in fail_at, which is handed only the step. The start value -1
// lies below step 0, where the test's loop begins.
int g_fail_step = -1;
bool fail_at(SSC_UserWriteStep s) {
    return int(s) == g_fail_step;
}

}  // namespace

TEST_F(UsersTest, ReadsLinesAndGroupWords) {
    struct Case {
        std::string users, groups, want;
    };
    // 642 characters before the line end. The last case expects such a line to be dropped whole,
    // with no user made from its tail, and the line after it to be read normally.
    const std::string long_line = std::string(600, 'x') + ":HALVINVR:" + kHex + "\n";
    // In the third case c stays a plain user because its group is not nvr_admin, the second
    // nvr_admin line takes nothing from a and b, and zz, who is not in the users file, adds no
    // user.
    const Case cases[] = {
        {"user1:HALVINVR:" + kHex + "\n", "nvr_admin: user1\n", "user1* "},
        {"user1:HALVINVR:" + kHex + "\r\nonlyone:" + kHex + "\r\n", "", "user1 "},  // CRLF; one ':' skipped
        {"a:R:" + kHex + "\nb:R:" + kHex + "\nc:R:" + kHex + "\n", "nvr_admin: a b\nother: c\nnvr_admin: zz\n",
         "a* b* c "},
        {"a:R:" + kHex + "\na:R:" + kHex + "\n", "nvr_admin: a\n", "a* a "},  // only the first of two
        {"x y:R:" + kHex + "\n", "x y\n", "x y "},  // words before any group are ignored
        {long_line + "b:R:" + kHex + "\n", std::string(600, 'g') + "\nnvr_admin: b\n", "b* "},
    };
    for (const Case& c : cases) {
        files(c.users, c.groups);
        EXPECT_EQ(list(read()), c.want) << c.users << "|" << c.groups;
    }
    // CR stripped from the digest as well.
    files("u:HALVINVR:" + kHex + "\r\n", "");
    // at() throws on an empty list, which gtest reports as a failure; an index operator would be
    // undefined there.
    EXPECT_EQ(read().users.at(0).digest(), kHex);
}

// Without a groups file the read still succeeds and nobody is an administrator. The save then
// creates the file with an empty nvr_admin group and leaves the user's line as it was.
TEST_F(UsersTest, MissingGroupsFileKeepsEveryUser) {
    std::ofstream(conf() / "nvr_users.txt") << "a:HALVINVR:" << kHex << "\n";
    SSC_UserFiles f = read();
    ASSERT_EQ(f.users.size(), 1u);
    int err = 0;
    ASSERT_TRUE(f.SSC_WriteUserFiles("conf\\nvr_users.txt", "conf\\nvr_groups.txt", err));
    EXPECT_EQ(read_text(conf() / "nvr_users.txt"), "a:HALVINVR:" + kHex + "\n");
    EXPECT_EQ(read_text(conf() / "nvr_groups.txt"), "nvr_admin:\n");
}

TEST(UserDigest, EqualsMd5sumAndChangesWithTheRealm) {
    SSC_User u("name", "pw", "", false);
    u.SSC_MakeDigest("HALVINVR");
    int code = 0;
    std::string out;
    // printf adds no newline, so md5sum hashes exactly the 16 bytes "name:HALVINVR:pw". Its output
    // goes on with a file name after the digest, hence the cut at 32 characters below.
    ASSERT_FALSE(platform::service::run_command({"sh", "-c", "printf 'name:HALVINVR:pw' | md5sum"}, code, out));
    EXPECT_EQ(u.digest(), out.substr(0, 32));
    const std::string first = u.digest();
    u.SSC_MakeDigest("OTHER");
    EXPECT_NE(u.digest(), first);
}

TEST_F(UsersTest, SavedLineEqualsHtdigests) {
    NVR_REQUIRE_TOOL("htdigest", "python3");
    int code = 0;
    std::string out;
    // htdigest reads the password from a terminal: a pseudo-terminal gives it one.
    const auto ref = tmp_.path() / "ref.txt";
    // The parent waits for a text ending in ":" before each of the two answers, since htdigest
    // asks for the password and then for its repetition. It then drains the terminal until the
    // child is gone; on Linux that read ends with an error instead of an empty result, so OSError
    // is expected.
    const std::string py =
        "import os,pty,sys\n"
        "pid,fd=pty.fork()\n"
        "if pid==0: os.execvp('htdigest',['htdigest','-c',sys.argv[1],'HALVINVR','viewer'])\n"
        "for _ in range(2):\n"
        "  b=b''\n"
        "  while not b.rstrip().endswith(b':'): b+=os.read(fd,100)\n"
        "  os.write(fd,b's3cret\\n')\n"
        "try:\n"
        "  while os.read(fd,100): pass\n"
        "except OSError: pass\n"
        "sys.exit(os.waitpid(pid,0)[1])\n";
    ASSERT_FALSE(platform::service::run_command({"python3", "-c", py, ref.string()}, code, out,
                                                std::chrono::milliseconds(20000)));
    ASSERT_EQ(code, 0) << out;
    // Never read from disk, and conf holds no users file yet, so this save also shows that a first
    // pair can be created from nothing.
    SSC_UserFiles f;
    f.users.emplace_back("viewer", "s3cret", "", true);
    f.users.back().SSC_MakeDigest("HALVINVR");
    int err = 0;
    ASSERT_TRUE(f.SSC_WriteUserFiles("conf\\nvr_users.txt", "conf\\nvr_groups.txt", err));
    EXPECT_EQ(read_text(conf() / "nvr_users.txt"), read_text(ref)) << out;
    EXPECT_EQ(read_text(conf() / "nvr_groups.txt"), "nvr_admin: viewer\n");
}

TEST_F(UsersTest, FailureAtEachStepLeavesTheOldPair) {
    const std::string users = "old:HALVINVR:" + kHex + "\n", groups = "nvr_admin: old\n";
    // Counts from 0 and takes RenameGroups as the last step; an enumerator added behind it would
    // not be tried here.
    for (int step = 0; step <= int(SSC_UserWriteStep::RenameGroups); ++step) {
        // The pair is written and read again in each round, so no round builds on what a failed
        // save left in memory or on disk.
        files(users, groups);
        SSC_UserFiles f = read();
        f.users.emplace_back("new", "pw", "", true);
        f.users.back().SSC_MakeDigest("HALVINVR");
        g_fail_step = step;
        SSC_SetUserWriteFault(fail_at);
        int err = 0;
        std::string error;
        EXPECT_FALSE(f.SSC_WriteUserFiles("conf\\nvr_users.txt", "conf\\nvr_groups.txt", err, &error)) << step;
        // An injected failure must set an error number too, because callers choose the reason they
        // show by it.
        EXPECT_NE(err, 0);
        EXPECT_EQ(read_text(conf() / "nvr_users.txt"), users) << step;
        EXPECT_EQ(read_text(conf() / "nvr_groups.txt"), groups) << step;
    }
    SSC_SetUserWriteFault(nullptr);
    // And without a failure: the new pair, mode 0600, the old pair as backup.
    files(users, groups);
    SSC_UserFiles f = read();
    // Removing the only administrator is accepted by the writer and gives "nvr_admin:" with no
    // names. Whether a set needs an administrator is asked elsewhere, with SSC_HasAdministrator.
    f.users.at(0).set_administrator(false);
    int err = 0;
    ASSERT_TRUE(f.SSC_WriteUserFiles("conf\\nvr_users.txt", "conf\\nvr_groups.txt", err));
    EXPECT_EQ(read_text(conf() / "nvr_groups.txt"), "nvr_admin:\n");
    EXPECT_EQ(read_text(conf() / "nvr_users.txt.bak"), users);
    EXPECT_EQ(read_text(conf() / "nvr_groups.txt.bak"), groups);
    struct stat st {};
    ASSERT_EQ(::stat((conf() / "nvr_users.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(UsersTest, AFileChangedSinceTheReadIsNotOverwritten) {
    files("a:HALVINVR:" + kHex + "\n", "nvr_admin: a\n");
    SSC_UserFiles f = read();
    // Stands for another program that adds user b between this object's read and its save. Writing
    // now would lose b, so the save must refuse and leave this text in place.
    const std::string theirs = "a:HALVINVR:" + kHex + "\nb:HALVINVR:" + kHex + "\n";
    std::ofstream(conf() / "nvr_users.txt", std::ios::binary) << theirs;
    int err = 0;
    std::string error;
    EXPECT_FALSE(f.SSC_WriteUserFiles("conf\\nvr_users.txt", "conf\\nvr_groups.txt", err, &error));
    EXPECT_NE(error.find("changed since it was read"), std::string::npos) << error;
    EXPECT_EQ(read_text(conf() / "nvr_users.txt"), theirs);
}

TEST_F(UsersTest, AnUnreadableUsersFileIsNeverOverwritten) {
    // A link that loops cannot be read, as root too.
    std::filesystem::create_symlink("nvr_users.txt", conf() / "nvr_users.txt");
    SSC_UserFiles f;
    std::string error;
    EXPECT_FALSE(f.SSC_ReadUserFiles("conf\\nvr_users.txt", "conf\\nvr_groups.txt", &error));
    EXPECT_FALSE(error.empty());
    int err = 0;
    // The same object, after its failed read, must refuse to save. The link has to survive as
    // well: a rename over it would put a regular file in its place.
    EXPECT_FALSE(f.SSC_WriteUserFiles("conf\\nvr_users.txt", "conf\\nvr_groups.txt", err));
    EXPECT_TRUE(std::filesystem::is_symlink(conf() / "nvr_users.txt"));
}

TEST_F(UsersTest, ASaverKilledAtAnyStepLeavesTheOldOrTheNewPair) {
    const std::string older_users = "older:HALVINVR:" + kHex + "\n", older_groups = "nvr_admin: older\n";
    const std::string users = "old:HALVINVR:" + kHex + "\n", groups = "nvr_admin: old\n";
    bool saw_old = false, saw_new = false;
    // Each round kills the saver one hook call later than the last, until a round runs to the end
    // with exit code 0. The number of steps is therefore not written down here, and steps added to
    // the save are covered too.
    for (int kill_at = 0;; ++kill_at) {
        // The backups start with a third content, so the checks below can tell an untouched backup
        // from one this save has made.
        std::ofstream(conf() / "nvr_users.txt.bak", std::ios::binary) << older_users;
        std::ofstream(conf() / "nvr_groups.txt.bak", std::ios::binary) << older_groups;
        files(users, groups);
        SSC_UserFiles f = read();
        f.users.at(0).set_administrator(false);
        f.users.emplace_back("new", "pw", "", true);
        f.users.back().SSC_MakeDigest("HALVINVR");
        // Taken before the child starts, since these are the exact texts a completed save must
        // leave.
        const std::string new_users = f.UsersText(), new_groups = f.GroupsText();
        // The save runs in its own process so that SIGKILL ends only that one. The signal cannot
        // be caught, so no destructor or cleanup gets to tidy the files.
        platform::testing::Child saver([&](platform::testing::Child&) {
            int calls = 0;
            // With kill_at 0 the process dies in the first call, with 2 in the third. The empty
            // error code tells the save to go on.
            SSC_SetUserWriteHook([&](platform::fs::FileSetStep, size_t) {
                if (calls++ == kill_at) ::raise(SIGKILL);
                return std::error_code{};
            });
            int err = 0;
            return f.SSC_WriteUserFiles("conf\\nvr_users.txt", "conf\\nvr_groups.txt", err) ? 0 : 1;
        });
        const int rc = saver.wait();
        // A child ended by the signal is reported as 128 + 9 = 137; 1 would mean that the save
        // itself failed.
        ASSERT_TRUE(rc == 0 || rc == 128 + SIGKILL) << rc;

        // The next reader finishes or undoes the save.
        const std::string where = "killed at step " + std::to_string(kill_at);
        // Has to come before the raw files are compared: until a reader has repaired the pair, one
        // file may be new and the other old.
        const std::string listed = list(read());
        const std::string now_users = read_text(conf() / "nvr_users.txt");
        const std::string now_groups = read_text(conf() / "nvr_groups.txt");
        if (now_users == users) {
            saw_old = true;
            EXPECT_EQ(now_groups, groups) << where;
            EXPECT_EQ(listed, "old* ") << where;
            const std::string bak = read_text(conf() / "nvr_users.txt.bak");
            // With the old pair in place the backups may be from before or after their own
            // replacement, but both must be from the same moment. A users backup of one save
            // beside a groups backup of another would be useless.
            EXPECT_EQ(read_text(conf() / "nvr_groups.txt.bak"), bak == users ? groups : older_groups)
                << where;
        } else {
            saw_new = true;
            EXPECT_EQ(now_users, new_users) << where;
            EXPECT_EQ(now_groups, new_groups) << where;
            EXPECT_EQ(listed, "old new* ") << where;
            EXPECT_EQ(read_text(conf() / "nvr_users.txt.bak"), users) << where;
            EXPECT_EQ(read_text(conf() / "nvr_groups.txt.bak"), groups) << where;
        }
        std::vector<std::string> left;
        for (const auto& e : std::filesystem::directory_iterator(conf())) {
            const std::string name = e.path().filename();
            // "nvr_users.txt" has 13 characters and ".bak" adds 4, so a name beyond 17 carries a
            // longer suffix and counts as a leftover. The groups name is one character longer,
            // hence 18 below.
            if (name.rfind("nvr_users.txt", 0) == 0 && name.size() > 17 && name != "nvr_users.txt.bak")
                left.push_back(name);
            if (name.rfind("nvr_groups.txt", 0) == 0 && name.size() > 18 && name != "nvr_groups.txt.bak")
                left.push_back(name);
        }
        // The message is built only when the check fails, so front() is not called on an empty
        // list.
        EXPECT_TRUE(left.empty()) << where << ": " << left.front();
        if (rc == 0) break;
    }
    // The round that runs to the end supplies the new pair, and a kill early enough the old one.
    // Without this check the test would pass even if no kill had come before the switch.
    EXPECT_TRUE(saw_old && saw_new);
}
