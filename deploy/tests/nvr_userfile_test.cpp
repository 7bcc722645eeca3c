// nvr_userfile: the users and groups files it writes, their mode, the
// password taken from standard input only, and a pair another saver left
// half-replaced.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <string>

#include "deploy/testing/apache_fixture.h"
#include "deploy/testing/subprocess.h"
#include "platform/digest/digest.h"
#include "platform/fs/file_set.h"
#include "platform/testing/child.h"

using namespace nvr::e2e;

namespace {

// Each test runs the real tool as a separate process against files under its own temporary root,
// so the checks read what is on disk after the process has ended.
class UserFileTool : public ::testing::Test {
  protected:
    // The arguments are taken by value so the program can go in front and the users path at the
    // end: {"set", "op"} runs as NVR_USERFILE_BIN set op --users <root>/nvr_users.txt.
    ProcessResult tool(std::vector<std::string> args, const std::string& stdin_text = {}) {
        args.insert(args.begin(), NVR_USERFILE_BIN);
        args.insert(args.end(), {"--users", users().string()});
        return run_process(args, {}, stdin_text);
    }
    std::filesystem::path users() const { return root_.path() / "nvr_users.txt"; }
    // This path is never passed to the tool; the tests expect the groups file beside the users
    // file under this name.
    std::filesystem::path groups() const { return root_.path() / "nvr_groups.txt"; }

    TempDazRoot root_;
};

// The hash is built from kRealm, while the expected lines spell the realm out as HALVINVR, so the
// two have to agree.
std::string ha1(const char* user, const char* password) {
    return platform::digest::digest_ha1(user, platform::digest::kRealm, password);
}

// The mask keeps the set-id and sticky bits too, so a comparison with 0600 fails if one of them is
// set. A file that cannot be read by stat gives -1, which equals no mode.
int mode_of(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

TEST_F(UserFileTool, SetsReplacesAndRemovesUsers) {
    ASSERT_TRUE(root_.ok());
    ProcessResult r = tool({"set", "op"}, "first pw\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Both characters of the CRLF must be dropped: the hash expected below is that of "boss pw"
    // alone.
    r = tool({"set", "boss", "--admin"}, "boss pw\r\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    r = tool({"set", "op"}, "second pw");  // no line end: still one line
    ASSERT_EQ(r.exit_code, 0) << r.err;

    // Setting op again replaces its line in place, so op stays ahead of boss although it was
    // written last.
    EXPECT_EQ(read_text_file(users()),
              "op:HALVINVR:" + ha1("op", "second pw") + "\nboss:HALVINVR:" + ha1("boss", "boss pw") + "\n");
    EXPECT_EQ(read_text_file(groups()), "nvr_admin: boss\n");
    EXPECT_EQ(mode_of(users()), 0600);
    EXPECT_EQ(mode_of(groups()), 0600);
    // The password never shows in what the tool prints.
    EXPECT_EQ(r.out.find("second pw"), std::string::npos);
    EXPECT_EQ(r.err.find("second pw"), std::string::npos);

    r = tool({"remove", "boss"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_text_file(users()), "op:HALVINVR:" + ha1("op", "second pw") + "\n");
    // Removing the last admin empties the group but keeps its line.
    EXPECT_EQ(read_text_file(groups()), "nvr_admin:\n");
}

TEST_F(UserFileTool, RefusesBadNamesMissingPasswordsAndUnknownUsers) {
    ASSERT_TRUE(root_.ok());
    ASSERT_EQ(tool({"set", "op"}, "pw\n").exit_code, 0);
    // One valid user is stored first, so a refused run that rewrote or emptied either file would
    // show in the comparison after the loop.
    const std::string before = read_text_file(users());
    const std::string groups_before = read_text_file(groups());
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string input;
    };
    // Each case but the two about missing passwords and the removal supplies a usable password, so
    // the refusal must come from the arguments. The blank is tried with --admin because blanks
    // separate the members in a groups file: "a b" would read as two users.
    const Case cases[] = {
        {"colon in name", {"set", "a:b"}, "pw\n"},
        {"line end in name", {"set", "a\nb"}, "pw\n"},
        // Names the recording engine would not store files under.
        {"parent folder", {"set", "../evil"}, "pw\n"},
        {"path through parents", {"set", "x/../../y"}, "pw\n"},
        {"slash", {"set", "a/b"}, "pw\n"},
        {"backslash", {"set", "a\\b"}, "pw\n"},
        {"two dots", {"set", "x..y"}, "pw\n"},
        {"dots only", {"set", "."}, "pw\n"},
        {"escaped parent folder", {"set", "%2e%2e"}, "pw\n"},
        {"too long", {"set", std::string(513, 'a')}, "pw\n"},
        {"empty password", {"set", "x"}, "\n"},
        {"no input", {"set", "x"}, ""},
        {"blank in an admin's name", {"set", "a b", "--admin"}, "pw\n"},
        {"unknown user removed", {"remove", "ghost"}, ""},
        {"password on the command line", {"set", "x", "pw"}, "pw\n"},
    };
    for (const Case& c : cases) {
        const ProcessResult r = tool(c.args, c.input);
        EXPECT_NE(r.exit_code, 0) << c.what;
        EXPECT_FALSE(r.err.empty()) << c.what;
    }
    EXPECT_EQ(read_text_file(users()), before);
    EXPECT_EQ(read_text_file(groups()), groups_before);
    // The refusal names the name and why.
    const ProcessResult r = tool({"set", "../evil"}, "pw\n");
    EXPECT_NE(r.err.find("\"../evil\" refused"), std::string::npos) << r.err;
}

TEST_F(UserFileTool, FinishesAPairAnotherSaverLeftHalfReplaced) {
    ASSERT_TRUE(root_.ok());
    ASSERT_EQ(tool({"set", "op"}, "pw\n").exit_code, 0);
    const std::string old_users = read_text_file(users());
    const std::string new_users = old_users + "boss:HALVINVR:" + ha1("boss", "b") + "\n";
    // Another saver dies between its two renames: the new groups file is in
    // place, the users file still the old one.
    platform::testing::Child saver([&](platform::testing::Child&) {
        platform::fs::FileSetOptions o;
        o.hook = [](platform::fs::FileSetStep step, size_t index) {
            // The groups file is entry 0 of the set and the users file entry 1, so the kill lands
            // after the first rename and before the second. SIGKILL cannot be caught, so the saver
            // gets no chance to tidy up.
            if (step == platform::fs::FileSetStep::Rename && index == 1) ::raise(SIGKILL);
            return std::error_code{};
        };
        return platform::fs::replace_file_set({{groups(), "nvr_admin: boss\n"}, {users(), new_users}}, o) ? 1
                                                                                                          : 0;
    });
    // An exit code of 0 or 1 would mean the saver outlived the hook and no half-replaced pair was
    // made.
    ASSERT_EQ(saver.wait(), 128 + SIGKILL);
    ASSERT_EQ(read_text_file(users()), old_users);
    ASSERT_EQ(read_text_file(groups()), "nvr_admin: boss\n");

    // The tool completes that save before its own change.
    const ProcessResult r = tool({"set", "late"}, "pw\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The boss line proves the tool started from the completed pair; working from old_users would
    // have lost it.
    EXPECT_EQ(read_text_file(users()), new_users + "late:HALVINVR:" + ha1("late", "pw") + "\n");
    EXPECT_EQ(read_text_file(groups()), "nvr_admin: boss\n");
    // The backup is the pair its own run replaced: the completed one.
    EXPECT_EQ(read_text_file(users().string() + ".bak"), new_users);
    EXPECT_EQ(read_text_file(groups().string() + ".bak"), "nvr_admin: boss\n");
    EXPECT_FALSE(std::filesystem::exists(groups().string() + ".commit"));
}

}  // namespace
