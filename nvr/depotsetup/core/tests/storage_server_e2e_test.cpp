// The core against a whole storage server (real Apache, real CaptureDaemon):
// a save changes the name, the users and a drive limit, Apache's logins and
// the engine's details follow, an engine restart keeps them, and the
// engine's own rewrite of re.cfg right after a save keeps the tool's values,
// and users the users-file tool added after the tool read the files are kept.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "deploy/testing/camera_config.h"
#include "deploy/testing/storage_server.h"
#include "deploy/testing/subprocess.h"
#include "nvr/depotsetup/core/ssc_settings.h"
#include "nvr/lib/recording/document/writer.h"
#include "platform/testing/temp_dir.h"

namespace {

using nvr::e2e::StorageServerFixture;
using platform::testing::read_text;

class DepotSetupE2E : public StorageServerFixture {
  protected:
    void SetUp() override {
        if (!start_server()) return;
        ::setenv("DAZ_ROOT", server().root().c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("DAZ_ROOT");
        StorageServerFixture::TearDown();
    }
    std::string details() {
        return server().re_request("re_get.fcgi?action=redetails", nvr::e2e::kStorageAdmin).body;
    }
    // The DRIVE element of one letter in a GENERAL document, or "".
    static std::string drive_element(const std::string& text, char letter) {
        const size_t at = text.find(std::string("<DRIVE path=\"") + letter + ":");
        if (at == std::string::npos) return "";
        const size_t end = text.find("</DRIVE>", at);
        return end == std::string::npos ? "" : text.substr(at, end - at);
    }
    // Waits until the engine's details hold every part, and drive D's entry
    // every one of `drive_d`.
    bool details_show(const std::vector<std::string>& parts, const std::vector<std::string>& drive_d,
                      std::chrono::milliseconds bound, std::string& last) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        for (;;) {
            last = details();
            const std::string d = drive_element(last, 'D');
            bool all = true;
            for (const auto& p : parts) all = all && last.find(p) != std::string::npos;
            for (const auto& p : drive_d) all = all && d.find(p) != std::string::npos;
            if (all) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    static std::string add_camsvr(uint16_t port) {
        const std::string text = nvr::e2e::document_text(*nvr::e2e::camsvr_request(NVR_ACTION_ADD, port));
        EXPECT_FALSE(text.empty());
        return text;
    }
};

}  // namespace

TEST_F(DepotSetupE2E, SavedNameUsersAndLimitsReachApacheAndTheEngine) {
    const auto users_file = server().root() / "conf" / "nvr_users.txt";
    struct stat before {};
    ASSERT_EQ(::stat(users_file.c_str(), &before), 0);

    SSC_Settings s;
    bool is_new = true;
    ASSERT_TRUE(s.Load(kSscConfigFile, kSscFallbackFile, is_new));
    ASSERT_TRUE(s.users.SSC_ReadUserFiles(kSscUsersFile, kSscGroupsFile));
    auto& list = s.users.users;
    const size_t had = list.size();
    std::erase_if(list, [](const SSC_User& u) { return u.name() == "operator"; });
    ASSERT_EQ(list.size(), had - 1);
    list.emplace_back("boss", "b0ss-pw", "", true);
    list.back().SSC_MakeDigest("HALVINVR");
    s.name = u"Depot Fifty-Four";
    s.low_disk_level = 23;
    s.history_value = 3;
    auto d = std::find_if(s.drives.current.begin(), s.drives.current.end(), [](auto& e) { return e.letter == 'D'; });
    ASSERT_NE(d, s.drives.current.end());
    d->limit_enabled = true;
    d->limit = 2ull << 30;
    int err = 0;
    std::string error;
    ASSERT_TRUE(s.SaveConfiguration(err, &error)) << error;
    const auto saved_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(s.users.SSC_WriteUserFiles(kSscUsersFile, kSscGroupsFile, err, &error)) << error;

    // Apache reads the users files per request.
    EXPECT_EQ(server().re_request("nvr_adminset.fcgi", "boss:b0ss-pw").status, 200);
    EXPECT_EQ(server().re_request("nvr_adminset.fcgi", nvr::e2e::kStorageOperator).status, 401);
    struct stat after {};
    ASSERT_EQ(::stat(users_file.c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_mode & 0777, 0600u);

    // The engine reloads on the event.
    std::string last;
    const std::vector<std::string> limit_2g = {" limit=\"1\"", "<USED>", "B/2147483648B/"};
    EXPECT_TRUE(details_show({"Depot Fifty-Four", "<LOWDISKNOTIFY>23%", "<HISTORY enabled=\"1\">259200s"},
                             limit_2g, std::chrono::seconds(5), last))
        << last << server().diagnostics();
    std::printf("details followed the save after %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - saved_at)
                                           .count()));

    // Restarted, the engine starts from the saved file: its drive D has the
    // saved limit from the start (no configuration event after the restart),
    // and the file still holds it after the engine's own rewrite at stop.
    server().stop_recording_engine();
    ASSERT_EQ(server().start_recording_engine(), "");
    EXPECT_TRUE(details_show({"Depot Fifty-Four", "<LOWDISKNOTIFY>23%"}, {}, std::chrono::seconds(30), last))
        << last << server().diagnostics();
    const std::string live = drive_element(details(), 'D');
    for (const auto& p : limit_2g) EXPECT_NE(live.find(p), std::string::npos) << p << "\n" << live;
    const std::string cfg = drive_element(read_text(server().root() / "conf" / "re.cfg"), 'D');
    for (const auto& p : limit_2g) EXPECT_NE(cfg.find(p), std::string::npos) << p << "\n" << cfg;
}

TEST_F(DepotSetupE2E, EngineRewriteRightAfterASaveKeepsTheToolsValues) {
    const auto cfg = server().root() / "conf" / "re.cfg";
    for (int i = 0; i < 3; ++i) {
        SSC_Settings s;
        bool is_new = true;
        ASSERT_TRUE(s.Load(kSscConfigFile, kSscFallbackFile, is_new));
        const std::string name = "Race " + std::to_string(i);
        s.name = std::u16string(name.begin(), name.end());
        s.low_disk_level = 30 + i;
        int err = 0;
        ASSERT_TRUE(s.SaveConfiguration(err));
        // At once a change that makes the engine rewrite re.cfg.
        const std::string body = add_camsvr(uint16_t(18100 + i));
        const auto r = server().re_request("re_set.fcgi", nvr::e2e::kStorageAdmin, &body);
        ASSERT_EQ(r.status, 200) << r.body;
        const std::string text = read_text(cfg);
        EXPECT_NE(text.find(">" + name + "</NAME>"), std::string::npos) << i << text;
        EXPECT_NE(text.find("<LOWDISKNOTIFY>" + std::to_string(30 + i) + "%"), std::string::npos) << i;
    }
}

TEST_F(DepotSetupE2E, UsersChangedByTheUsersFileToolAfterTheReadAreKept) {
    const std::string users_file = (server().root() / "conf" / "nvr_users.txt").string();
    auto add_boss = [](SSC_UserFiles& f) {
        f.users.emplace_back("boss", "b0ss-pw", "", true);
        f.users.back().SSC_MakeDigest("HALVINVR");
    };
    SSC_UserFiles f;
    ASSERT_TRUE(f.SSC_ReadUserFiles(kSscUsersFile, kSscGroupsFile));
    add_boss(f);
    // The tool's user, an administrator whose name and password are not ASCII.
    const std::string late = "l\xc3\xa4te", late_pw = "l\xc3\xa4te-pw-\xe6\x97\xa5\xe6\x9c\xac";
    const std::string late_login = late + ":" + late_pw;
    const auto r = nvr::e2e::run_process(
        {std::string(NVR_BIN_DIR) + "/nvr_userfile", "set", late, "--admin", "--users", users_file}, {},
        late_pw + "\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;

    int err = 0;
    std::string error;
    EXPECT_FALSE(f.SSC_WriteUserFiles(kSscUsersFile, kSscGroupsFile, err, &error));
    EXPECT_NE(error.find("changed since it was read"), std::string::npos) << error;
    EXPECT_EQ(server().re_request("re_get.fcgi?action=redetails", late_login).status, 200);
    EXPECT_EQ(server().re_request("re_get.fcgi?action=redetails", "boss:b0ss-pw").status, 401);

    // Read again, the save keeps the tool's user, and DepotSetup's own login
    // takes that administrator's name and password as typed (hashed as UTF-8).
    SSC_UserFiles again;
    ASSERT_TRUE(again.SSC_ReadUserFiles(kSscUsersFile, kSscGroupsFile));
    SSC_User typed(late, late_pw, "", false);
    ASSERT_TRUE(typed.SSC_MakeDigest("HALVINVR"));
    const auto read = std::find_if(again.users.begin(), again.users.end(), [&](auto& u) { return u.name() == late; });
    ASSERT_NE(read, again.users.end());
    EXPECT_TRUE(read->administrator());
    EXPECT_EQ(read->digest(), typed.digest());
    add_boss(again);
    ASSERT_TRUE(again.SSC_WriteUserFiles(kSscUsersFile, kSscGroupsFile, err, &error)) << error;
    EXPECT_EQ(server().re_request("re_get.fcgi?action=redetails", late_login).status, 200);
    EXPECT_EQ(server().re_request("nvr_adminset.fcgi", late_login).status, 200);
    EXPECT_EQ(server().re_request("re_get.fcgi?action=redetails", "boss:b0ss-pw").status, 200);
    EXPECT_EQ(server().re_request("re_get.fcgi?action=redetails", nvr::e2e::kStorageOperator).status, 200);
}
