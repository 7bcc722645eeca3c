// The viewer's cache files against a scripted server: which file each mode
// uses, when a model save is refused, what the saved model holds, what a
// corrupt cache leaves, and the thumbnail refresh's temporary file.
#include "nvr/viewer/shell/model_caches.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "nvr/viewer/model/config/canvas_system.h"
#include "nvr/viewer/model/config/model_classes.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/layouts/layout.h"
#include "nvr/viewer/model/layouts/layout_folder.h"
#include "nvr/viewer/model/login/master_ss_connect.h"
#include "nvr/viewer/model/login/user_file.h"
#include "nvr/viewer/model/servers/camera_server.h"
#include "nvr/viewer/model/servers/storage_server.h"
#include "platform/clock/clock.h"
#include "platform/testing/scoped_env.h"
#include "platform/testing/temp_dir.h"
#include "platform/text/utf.h"
#include "platform/testing/utf_text.h"

namespace {

using platform::clock::SystemTime;

// The fake clock and the scripted server both start here, so file ages do not depend on the day
// the tests run.
constexpr int64_t kNow = 1'700'000'000;  // the fake clock's wall time

using platform::testing::narrow;

SystemTime utc(int64_t unix_seconds) {
    SystemTime t;
    // EXPECT is used because gtest's ASSERT macros return without a value and so cannot stand in a
    // function that returns one.
    EXPECT_TRUE(
        platform::clock::file_time_to_system_time(platform::clock::file_time_from_unix(unix_seconds), t));
    return t;
}

void set_mtime(const std::string& path, int64_t unix_seconds) {
    // A failure here leaves only this helper; the calling test is marked failed but goes on.
    ASSERT_TRUE(NVR_SetFileTime(path, utc(unix_seconds)));
}

// Gives whole seconds, or -1 if the file cannot be read, which matches no time the scripted server
// hands out.
int64_t mtime(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mtim.tv_sec : -1;
}

// A file that is missing reads as an empty string, so callers cannot tell it from an empty file.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The storage server's user files: bytes and a time per kind. Transfers
// stamp the local file with the server's time, as the real scripts do.
class ScriptedServer final : public CUI_UserFileTransport {
  public:
    struct File {
        std::string bytes;
        int64_t time = 0;
    };
    std::map<int32_t, File> files;
    int64_t clock = kNow;  // the server's own clock, ahead of ours or not
    // When false, time requests, downloads and uploads fail, but they are still recorded in calls.
    bool reachable = true;
    std::vector<std::string> calls;  // "<op> <kind> <host> <user>"

    // Plays an upload by another client. The clock moves on first, so the new time is later than
    // any the clock gave before, and neither the local file nor the call log is touched.
    void ForeignUpload(int32_t kind, std::string bytes) { files[kind] = {std::move(bytes), ++clock}; }

    bool GetTime(int32_t kind, const CUI_ServerAddress& to, SystemTime& out) override {
        Note("time", kind, to);
        // The count comes before the index, because indexing a map with a missing key would insert
        // an empty file.
        if (!reachable || !files.count(kind)) return false;
        out = utc(files[kind].time);
        return true;
    }
    bool Download(const std::string& path, int32_t kind, const CUI_ServerAddress& from) override {
        Note("get", kind, from);
        if (!reachable || !files.count(kind)) return false;
        // The temporary stream closes at the end of this statement. The time has to be set after
        // that, since a later flush would change it again.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << files[kind].bytes;
        ::chmod(path.c_str(), 0600);
        return NVR_SetFileTime(path, utc(files[kind].time));
    }
    bool Upload(const std::string& path, int32_t kind, const CUI_ServerAddress& to) override {
        Note("post", kind, to);
        if (!reachable) return false;
        // The stored file gets a new server time and the local file is stamped with the same one.
        // Equal times are what lets the next save recognise its own upload.
        files[kind] = {read_file(path), ++clock};
        return NVR_SetFileTime(path, utc(files[kind].time));
    }
    // Only the one known name changes; other hosts pass through. The log therefore shows whether a
    // caller resolved the host before the transfer.
    std::u16string Resolve(std::u16string_view host) override {
        return host == u"nvr.example" ? u"192.0.2.7" : std::u16string(host);
    }

  private:
    // The password is not recorded, so the call log cannot show which one was used.
    void Note(const char* op, int32_t kind, const CUI_ServerAddress& a) {
        calls.push_back(std::string(op) + " " + std::to_string(kind) + " " + narrow(a.host) + " " +
                        narrow(a.user));
    }
};

class ModelCaches : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(RegisterModelClasses());
        CanvasSystem::ReleaseGlobal();
        // The pointer is not kept because the constructor installs the object as theCanvasSystem,
        // which the tests use.
        new CanvasSystem;
        settings_.Hostname.Set(u"nvr.example");
        settings_.Port.Set(u"8080");
        master_.host = u"nvr.example";
        master_.port = u"8080";
        master_.user = u"operator";
        master_.password = u"pw-operator";
    }
    void TearDown() override { CanvasSystem::ReleaseGlobal(); }

    // The server's host is localhost while the transfers are expected at the master's address, so
    // a mix-up of the two would show in the log.
    StorageServer* AddStorageServer(const char16_t* user, const char16_t* password) {
        auto* s = new StorageServer(u"SS");
        s->SetHost(u"localhost");
        s->SetUser(user);
        s->SetPassword(password);
        theCanvasSystem->GetConfigSystem()->AddStorageServer(s);
        return s;
    }

    platform::testing::TempDir tmp_;
    // The slash at the end is needed because the file name is appended directly.
    std::string folder_ = tmp_.path().string() + "/";
    nvr_ClientSettings settings_{tmp_.file("operatorconsole.ini"), {}};
    NVR_ConnectInfo master_;
    ScriptedServer server_;
    platform::clock::FakeClock clock_{platform::clock::WallTime{std::chrono::seconds{kNow}}};
    // Declared last because its constructor takes the members above. It sees later changes to
    // them: SetUp fills in master_ only after this object is built, and the tests switch server_
    // while using it.
    CUI_ModelCaches caches_{folder_, settings_, master_, server_, clock_};
};

TEST_F(ModelCaches, FileNamesByMode) {
    const struct {
        bool online;
        CUI_ModelCaches::Kind kind;
        const char* name;
    } cases[] = {
        {true, CUI_ModelCaches::kConfig, "config.cui"},
        {true, CUI_ModelCaches::kSharedLayouts, "playout.cui"},
        {true, CUI_ModelCaches::kPersonalLayouts, "ulayout.cui"},
        {false, CUI_ModelCaches::kConfig, "config_local.cui"},
        {false, CUI_ModelCaches::kSharedLayouts, "playout_local.cui"},
        {false, CUI_ModelCaches::kPersonalLayouts, "ulayout_local.cui"},
    };
    for (const auto& c : cases) {
        // The mode can change at any time on the same object, and the next path follows it.
        caches_.SetUsesStorageServer(c.online);
        EXPECT_EQ(caches_.PathOf(c.kind), folder_ + c.name);
    }
}

// Offline there is no server time to compare with, so the age of the local file against the fake
// clock decides. A missing file never blocks the save.
TEST_F(ModelCaches, OfflineSaveIsRefusedOverAFileOlderThanAYear) {
    caches_.SetUsesStorageServer(false);
    const std::string path = caches_.PathOf(CUI_ModelCaches::kConfig);
    const struct {
        const char* name;
        int64_t age;  // seconds before now; < 0: no file
        bool saved;
    } cases[] = {
        {"no file", -1, true},
        {"yesterday", 86400, true},
        {"two years ago", 2 * 366 * 86400, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(path);
        if (c.age >= 0) {
            std::ofstream(path) << "old";
            set_mtime(path, kNow - c.age);
        }
        // Starts as true so that a successful save has to clear it.
        bool refused = true;
        EXPECT_EQ(caches_.SaveConfig(refused), c.saved);
        EXPECT_EQ(refused, !c.saved);
        // The old text survives only if the save was refused. In the case without a file the read
        // gives an empty string, or the new model after saving.
        EXPECT_EQ(read_file(path) == "old", !c.saved && c.age >= 0);
    }
    EXPECT_TRUE(server_.calls.empty());
}

// A save is refused when the server's file is newer than the stamp on the local one. The download
// stamps kNow+1 on both sides and our own uploads keep them equal, even after the clock jumps by
// 3600. The other client's upload then gets kNow+3605 against our kNow+3604 and blocks the save.
TEST_F(ModelCaches, SaveIsRefusedAfterAnotherClientsUploadOnly) {
    AddStorageServer(u"operator", u"pw-operator");
    const std::string path = caches_.PathOf(CUI_ModelCaches::kConfig);
    server_.ForeignUpload(NVR_USERFILE_CAMERAS, "first");
    // Not a model, so the read fails; the download has stamped the local file.
    EXPECT_FALSE(caches_.LoadConfig(false));
    EXPECT_EQ(mtime(path), server_.files[NVR_USERFILE_CAMERAS].time);
    bool refused = true;
    ASSERT_TRUE(caches_.SaveConfig(refused));  // our own upload follows
    EXPECT_FALSE(refused);
    server_.clock += 3600;  // a server clock running ahead changes nothing
    EXPECT_TRUE(caches_.SaveConfig(refused));
    EXPECT_TRUE(caches_.SaveConfig(refused));
    const std::string ours = read_file(path);

    server_.ForeignUpload(NVR_USERFILE_CAMERAS, "theirs");
    EXPECT_FALSE(caches_.SaveConfig(refused));
    EXPECT_TRUE(refused);
    // A refused save must leave both copies as they were, the local file as well as the server's.
    EXPECT_EQ(read_file(path), ours);
    EXPECT_EQ(server_.files[NVR_USERFILE_CAMERAS].bytes, "theirs");

    server_.reachable = false;
    EXPECT_FALSE(caches_.SaveConfig(refused));
    // The save failed without being refused, so callers can tell an unreachable server from a
    // newer file.
    EXPECT_FALSE(refused);
}

TEST_F(ModelCaches, SavedModelHoldsNoStorageServerLoginAndIsPrivate) {
    StorageServer* s = AddStorageServer(u"admin", u"pw-admin-secret");
    server_.ForeignUpload(NVR_USERFILE_CAMERAS, "x");
    // With no local file there is no stamp to compare, and the save goes ahead although the server
    // already has a file.
    std::filesystem::remove(caches_.PathOf(CUI_ModelCaches::kConfig));
    bool refused = false;
    ASSERT_TRUE(caches_.SaveConfig(refused));
    const std::string path = caches_.PathOf(CUI_ModelCaches::kConfig);
    const std::string bytes = read_file(path);
    // Loads a separate copy, so the checks see what was written and not the model in memory.
    const std::unique_ptr<ConfigSystem> saved = CanvasSystem::LoadFileCopy(path);
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->GetStorageServers().size(), 1u);
    EXPECT_TRUE(saved->GetStorageServers()[0]->GetUser().empty());
    EXPECT_TRUE(saved->GetStorageServers()[0]->GetPassword().empty());
    // The upload sends the same bytes as the local file, so the login is missing from the server's
    // copy too.
    EXPECT_EQ(server_.files[NVR_USERFILE_CAMERAS].bytes, bytes);
    // The scripted upload sets no mode, so the owner-only permissions have to come from the save
    // itself.
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(narrow(s->GetUser()), "admin");  // memory keeps the login
    EXPECT_EQ(narrow(s->GetPassword()), "pw-admin-secret");
    // Transfers went to the resolved host as the master login.
    EXPECT_EQ(server_.calls.front(), "time 0 192.0.2.7 operator");
    EXPECT_EQ(server_.calls.back(), "post 0 192.0.2.7 operator");
}

// The server holds no files here, so even the online case falls back to the corrupt local copies.
// A fresh online model gets one storage server on localhost, an offline one gets none.
TEST_F(ModelCaches, CorruptCachesGiveAFreshModelAndDefaultLayouts) {
    const struct {
        bool online;
        size_t storage_servers;
    } cases[] = {{true, 1}, {false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.online);
        caches_.SetUsesStorageServer(c.online);
        // The garbage contains a zero byte, so its length of 13 is given; otherwise the string
        // would end there.
        for (auto kind :
             {CUI_ModelCaches::kConfig, CUI_ModelCaches::kSharedLayouts, CUI_ModelCaches::kPersonalLayouts})
            std::ofstream(caches_.PathOf(kind), std::ios::binary)
                << std::string("\xca\x95\xa5\x23garbage\x00\xff", 13);
        // False reports the failed load, yet a usable model is in place afterwards.
        EXPECT_FALSE(caches_.LoadConfigOrFresh(true));
        ASSERT_NE(theCanvasSystem, nullptr);
        const auto& servers = theCanvasSystem->GetConfigSystem()->GetStorageServers();
        ASSERT_EQ(servers.size(), c.storage_servers);
        if (c.storage_servers) {
            EXPECT_EQ(narrow(servers[0]->GetName()), "Storage Server");
            EXPECT_EQ(narrow(servers[0]->GetHost()), "localhost");
        }
        caches_.LoadLayoutsOrDefaults();
        const auto& shared = theCanvasSystem->GetSharedLayouts()->GetItems();
        const auto& personal = theCanvasSystem->GetPersonalLayouts()->GetItems();
        ASSERT_GE(shared.size(), 1u);
        ASSERT_GE(personal.size(), 1u);
        // Only the last item is checked, so layouts placed before the default would not fail the
        // test.
        EXPECT_EQ(narrow(shared[shared.size() - 1]->GetName()), "Default Shared Layout");
        EXPECT_EQ(narrow(personal[personal.size() - 1]->GetName()), "Default Personal Layout");
    }
}

TEST_F(ModelCaches, LayoutTransfers) {
    auto* layout = new Layout;
    layout->SetName(u"Lobby");
    theCanvasSystem->GetSharedLayouts()->AddItem(layout);
    EXPECT_TRUE(caches_.SaveSharedLayouts());
    EXPECT_TRUE(caches_.SavePersonalLayouts());
    // Layouts are posted without asking for the server's time first. The shared ones go to the
    // resolved address, the personal ones to the host name as configured.
    EXPECT_EQ(server_.calls,
              (std::vector<std::string>{"post 1 192.0.2.7 operator", "post 2 nvr.example operator"}));

    // A failed download leaves the local copy in use.
    server_.files.erase(NVR_USERFILE_PLAYOUT);
    // Removed from memory first, so the layout found below can only come from the local file.
    theCanvasSystem->GetSharedLayouts()->DeleteItem(layout);
    EXPECT_TRUE(caches_.LoadSharedLayouts());
    ASSERT_EQ(theCanvasSystem->GetSharedLayouts()->GetItems().size(), 1u);
    EXPECT_EQ(narrow(theCanvasSystem->GetSharedLayouts()->GetItems()[0]->GetName()), "Lobby");

    server_.reachable = false;
    EXPECT_FALSE(caches_.SaveSharedLayouts());  // the upload's answer
    caches_.SetUsesStorageServer(false);
    // The server is still unreachable, so success shows that no upload is tried offline.
    EXPECT_TRUE(caches_.SaveSharedLayouts());
}

// The return value is the opposite of newer while online: true means the local file is up to date.
// The request uses the storage server's own user, not the master's.
TEST_F(ModelCaches, IsServerConfigNewerAsksWithTheFirstStorageServersLogin) {
    AddStorageServer(u"first-user", u"pw1");
    server_.ForeignUpload(NVR_USERFILE_CAMERAS, "a");
    const std::string path = caches_.PathOf(CUI_ModelCaches::kConfig);
    std::ofstream(path) << "local";
    set_mtime(path, server_.clock + 10);
    bool newer = true;
    EXPECT_TRUE(caches_.IsServerConfigNewer(newer));
    EXPECT_FALSE(newer);
    EXPECT_EQ(server_.calls.back(), "time 0 192.0.2.7 first-user");
    server_.ForeignUpload(NVR_USERFILE_CAMERAS, "b");
    // A plain upload would give kNow+2, still older than the local kNow+11. The time is therefore
    // moved to kNow+102.
    server_.files[NVR_USERFILE_CAMERAS].time = server_.clock + 100;
    EXPECT_FALSE(caches_.IsServerConfigNewer(newer));
    EXPECT_TRUE(newer);
    caches_.SetUsesStorageServer(false);
    // Offline the answer is true although the server's file is still the newer one.
    EXPECT_TRUE(caches_.IsServerConfigNewer(newer));
}

TEST_F(ModelCaches, ThumbnailRefreshCopiesTheServersPictureAndRemovesItsFile) {
    // The server's model: a camera server at 10.0.0.9 whose camera 2 has a picture.
    StorageServer* theirs = AddStorageServer(u"", u"");
    auto* camera_server = new CameraServer;
    camera_server->SetHost(u"10.0.0.9");
    auto* remote = new Camera;
    remote->SetCameraId(2);
    const uint8_t picture[] = {0xff, 0xd8, 1, 2, 3, 0xff, 0xd9};
    remote->GetThumbnail().SetData(picture, sizeof picture);
    camera_server->AddCamera(remote);
    theirs->AddCameraServer(camera_server);
    const std::string model_file = tmp_.file("server-model.cui");
    // Saves the model built above so that its bytes can serve as the server's file.
    ASSERT_TRUE(CanvasSystem::SaveFile(model_file));
    server_.files[NVR_USERFILE_CAMERAS] = {read_file(model_file), kNow};

    // These objects are not part of the saved model. The picture is found by matching the host and
    // camera id 2, not by address.
    CameraServer own;
    own.SetHost(u"10.0.0.9");
    Camera mine;
    mine.SetCameraId(2);
    mine.SetCameraServer(&own);
    // The temporary files go to a folder of this test's own.
    platform::testing::TempDir scratch;
    // Must be set before the refresh, which creates its temporary file in the folder named by
    // TMPDIR.
    platform::testing::ScopedEnv tmpdir("TMPDIR", scratch.path().c_str());
    const std::filesystem::path tmp_folder = scratch.path();
    auto hnv_files = [&] {
        size_t n = 0;
        // A find from the end limited to position 0 tests whether the name begins with the prefix.
        for (const auto& e : std::filesystem::directory_iterator(tmp_folder))
            n += e.path().filename().string().rfind("HNV", 0) == 0;
        return n;
    };
    const size_t before = hnv_files();
    ASSERT_EQ(before, 0u);
    EXPECT_TRUE(caches_.RefreshCameraThumbnail(*theirs, mine));
    EXPECT_EQ(mine.GetThumbnail().GetData(), std::vector<uint8_t>(picture, picture + sizeof picture));
    EXPECT_EQ(hnv_files(), before);

    server_.reachable = false;
    EXPECT_FALSE(caches_.RefreshCameraThumbnail(*theirs, mine));
    // The temporary file must be gone after a failed download as well.
    EXPECT_EQ(hnv_files(), before);
    // The link between the two locals is cut while both still exist.
    mine.SetCameraServer(nullptr);
}

}  // namespace
