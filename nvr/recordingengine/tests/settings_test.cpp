// Configuration saving through a temporary file beside the target, failures
// reported as failures; the configuration-changed event's access.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "nvr/lib/support/log.h"
#include "nvr/recordingengine/re_settings.h"
#include "temp_root.h"

namespace {

class SettingsTest : public TempRootTest {
  protected:
    void SetUp() override {
        TempRootTest::SetUp();
        ASSERT_EQ(log_init((daz() / "logs").string(), "capturedaemon", "DAZ Recording Engine", "2.0.0.86",
                           500000, LOG_FLAG_APPEND, log_options_recording_engine()),
                  0);
    }
    void TearDown() override {
        re_ConfigEventClose();
        log_shutdown();
        TempRootTest::TearDown();
    }
    std::string log_text() { return slurp(daz() / "logs" / "capturedaemon_log_0.txt"); }
    static size_t entries(const std::filesystem::path& dir) {
        size_t n = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
        return n;
    }
};

ReContentWriter text(std::string s) {
    return [s](std::string& out) {
        out = s;
        return std::error_code{};
    };
}

}  // namespace

TEST_F(SettingsTest, SaveReplacesTargetPrivatelyAndLeavesNoTemporaryFile) {
    const auto target = daz() / "conf" / "re.cfg";
    ASSERT_EQ(re_SaveFile(target, text("one")), 0);  // creates the folder
    ASSERT_EQ(re_SaveFile(target, text("two")), 0);
    EXPECT_EQ(slurp(target), "two");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // the file holds passwords
    EXPECT_EQ(entries(target.parent_path()), 1u);
}

TEST_F(SettingsTest, FailedMoveIsReportedAndOldFileStays) {
    // A folder where the file should go: the final rename cannot replace it.
    const auto target = daz() / "conf" / "re.cfg";
    std::filesystem::create_directories(target / "keep");
    const uint32_t errors = log_count_errors();
    EXPECT_EQ(re_SaveFile(target, text("new")), -1);
    EXPECT_EQ(log_count_errors(), errors + 1);
    EXPECT_NE(log_text().find("Unable to save"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_directory(target / "keep"));
    EXPECT_EQ(entries(target.parent_path()), 1u);  // the temporary file is gone
}

TEST_F(SettingsTest, FailedContentLeavesOldFile) {
    const auto target = daz() / "conf" / "re.cfg";
    ASSERT_EQ(re_SaveFile(target, text("old")), 0);
    EXPECT_EQ(re_SaveFile(target, [](std::string&) { return std::make_error_code(std::errc::io_error); }),
              -1);
    EXPECT_EQ(slurp(target), "old");
}

TEST_F(SettingsTest, ConfigEventLetsOthersNothingButTheGroupSet) {
    log_set_level(LOG_LEVEL_DETAIL);
    ASSERT_EQ(re_ConfigEventCreate(), 0);
    ASSERT_TRUE(re_ConfigEvent().can_wait());
    struct stat st {};
    ASSERT_EQ(::stat(re_ConfigEvent().path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0620u);
    EXPECT_NE(log_text().find("Event Security attributes set\n"), std::string::npos);
    if (::geteuid() != 0) return;
    // An account outside the group cannot set it, and the engine is not disturbed.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        platform::sync::NamedEvent ev;
        ::_exit(
            platform::sync::NamedEvent::open("Global\\Halvi DAZ Recording Engine Configuration Changed", ev)
                ? 0
                : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the other account opened the event";
    EXPECT_FALSE(re_ConfigEvent().try_consume());
}
