// Configuration saving through a temporary file beside the target, failures
// reported as failures; the configuration-changed event's access; a
// GENERAL record applied to the drives outside the settings lock.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>

#include "nvr/lib/recording/document/credentials.h"
#include "nvr/lib/recording/document/document.h"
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

namespace {

struct SeenLimits {
    char letter = 0;
    uint64_t f3 = 0, l = 0;
    bool limited = false;
    bool settings_free = false;  // another thread could take the settings lock meanwhile
};
SeenLimits g_seen;

}  // namespace

TEST_F(SettingsTest, DriveEntriesReachTheDrivesWithTheSettingsLockReleased) {
    // The drives read the settings again while they take new thresholds, as the
    // space check does: the apply must not hold the settings lock around them.
    ReDriveHooks hooks;
    hooks.exists = [](char letter) { return letter == 'D'; };
    hooks.set_thresholds = [](char letter, uint64_t f3, uint64_t l, bool limited) {
        g_seen = {letter, f3, l, limited, false};
        g_seen.settings_free = std::async(std::launch::async, [] {
                                   if (!re_SettingsLock().try_lock()) return false;
                                   re_SettingsLock().unlock();
                                   return true;
                               }).get();
        if (!g_seen.settings_free) return;  // held by the apply: taking it here would never return
        std::lock_guard lock(re_SettingsLock());
        g_seen.limited = g_seen.limited && re_Settings().low_disk_percent == 25;
    };
    re_SetDriveHooks(hooks);
    NvrDocumentPtr doc(nvrxml_alloc_document());
    ASSERT_TRUE(doc);
    nvrxml_init_defaults(doc.get(), nvrxml_ui_language());
    NvrGeneral& g = doc->general;
    g.low_disk_percent = 25;
    g.drive_count = 1;
    g.drives[0] = NvrDrive{};
    g.drives[0].path[0] = u'D';
    g.drives[0].path[1] = u':';
    g.drives[0].path[2] = u'\\';
    g.drives[0].flags = kNvrDriveLimit;
    g.drives[0].free2 = 300ull << 20;
    g.drives[0].used2 = 5ull << 30;
    re_ApplyGeneral(g, 1);
    re_SetDriveHooks({});
    EXPECT_EQ(g_seen.letter, 'D');
    EXPECT_EQ(g_seen.f3, 300ull << 20);
    EXPECT_EQ(g_seen.l, 5ull << 30);
    EXPECT_TRUE(g_seen.limited);  // and the hook saw the new settings
    EXPECT_TRUE(g_seen.settings_free);
}
