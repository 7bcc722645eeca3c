// The viewer's model cache against a whole storage server with a model from
// nvr_viewermodel: its own saves go
// through (each leaves the server's copy byte-equal to the local file), and
// after another user's upload (curl, through Apache with Digest) the next
// save is refused and the server keeps the other user's file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "deploy/testing/storage_server.h"
#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "nvr/viewer/model/config/canvas_system.h"
#include "nvr/viewer/model/config/model_classes.h"
#include "nvr/viewer/model/login/master_ss_connect.h"
#include "nvr/viewer/shell/model_caches.h"
#include "platform/clock/clock.h"
#include "platform/testing/temp_dir.h"
#include "platform/text/utf.h"

#ifndef NVR_VIEWERMODEL_BIN
#error "NVR_VIEWERMODEL_BIN must name the viewer-model tool"
#endif

using namespace nvr::e2e;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

int64_t mtime(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mtim.tv_sec : -1;
}

class ViewerModelSave : public StorageServerFixture {
  protected:
    void TearDown() override {
        CanvasSystem::ReleaseGlobal();
        StorageServerFixture::TearDown();
    }
};

TEST_F(ViewerModelSave, IsRefusedAfterAnotherUsersUploadAndTheServerKeepsThatFile) {
    if (!start_server()) return;
    const std::string port = std::to_string(server().apache().port());
    // The server's model, as an administrator gives it one.
    const ProcessResult made =
        run_process({NVR_VIEWERMODEL_BIN, "--host", "127.0.0.1", "--port", port, "--user", "admin"}, {},
                    "admin-pw\n", 240s);
    ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
    ASSERT_TRUE(RegisterModelClasses());
    CanvasSystem::ReleaseGlobal();
    new CanvasSystem;
    platform::testing::TempDir dir{"nvr-model-save"};
    nvr_ClientSettings settings((dir.path() / "operatorconsole.ini").string(), {});
    settings.Hostname.Set(u"127.0.0.1");
    settings.Port.Set(platform::text::utf8_to_utf16(port));
    NVR_ConnectInfo master;
    master.host = u"127.0.0.1";
    master.port = platform::text::utf8_to_utf16(port);
    master.user = u"operator";
    master.password = u"op-pw";
    CUI_ModelCaches caches(dir.path().string() + "/", settings, master, DefaultUserFileTransport(),
                           platform::clock::real_clock());
    caches.SetUsesStorageServer(true);
    ASSERT_TRUE(caches.LoadConfigOrFresh(false));
    const fs::path local = caches.PathOf(CUI_ModelCaches::kConfig);
    const fs::path stored = server().root() / "conf" / "config.cui.SS";

    // Our own saves, one after the other, are never refused.
    for (int i = 0; i < 2; ++i) {
        bool refused = true;
        ASSERT_TRUE(caches.SaveConfig(refused)) << i;
        EXPECT_FALSE(refused);
        ASSERT_FALSE(read_file(local).empty());
        EXPECT_EQ(read_file(stored), read_file(local)) << i;
    }
    // The server's times count in whole seconds: the other upload lands in a later one.
    const int64_t ours = mtime(local);
    ASSERT_GT(ours, 0);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::time(nullptr) <= ours && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    ASSERT_GT(std::time(nullptr), ours);

    const fs::path theirs = dir.path() / "theirs.cui";
    std::ofstream(theirs, std::ios::binary) << "another user's model";
    // The other user's client: a viewer by the engine's client headers.
    const ProcessResult upload = run_process(
        {server().curl(), "--silent", "--show-error", "--fail", "--digest", "--user", "admin:admin-pw",
         "--data-binary", "@" + theirs.string(), "-H", "Content-Type: application/octet-stream", "-H",
         "zd90-client: Viewer", "-H", "zd90-client-version: 2.0", "-H", "zd90-rap-version: 1.0", "-H",
         "zd90-vap-version: 1.0", "http://127.0.0.1:" + port + "/pelorin-nvr/nvr_userset.fcgi?file=cameras"});
    ASSERT_EQ(upload.exit_code, 0) << upload.out << upload.err;
    ASSERT_EQ(read_file(stored), "another user's model");

    const std::string before = read_file(local);
    bool refused = false;
    EXPECT_FALSE(caches.SaveConfig(refused));
    EXPECT_TRUE(refused);
    EXPECT_EQ(read_file(stored), "another user's model");
    EXPECT_EQ(read_file(local), before);
    EXPECT_GE(server().apache_requests({"admin", "nvr_userset.fcgi?file=cameras"}), 1u);
}

}  // namespace
