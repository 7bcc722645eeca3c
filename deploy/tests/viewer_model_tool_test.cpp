// nvr_viewermodel against a whole storage server: the model and shared
// layout it uploads come back through curl --digest as an operator, and the
// viewer model's own readers find the engine's camera server and cameras
// (their ids, names, drive and login) and one tile per camera on the grid,
// in the shared layout and in an operator's own; no file nor anything the tool
// prints holds a storage-server password. Second runs keep what the server
// holds; refused logins leave nothing behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "deploy/testing/storage_server.h"
#include "nvr/lib/recording/document/document.h"
#include "nvr/viewer/model/areas/area.h"
#include "nvr/viewer/model/config/canvas_system.h"
#include "nvr/viewer/model/config/config_system.h"
#include "nvr/viewer/model/config/model_classes.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/layouts/layout.h"
#include "nvr/viewer/model/layouts/layout_folder.h"
#include "nvr/viewer/model/servers/camera_server.h"
#include "nvr/viewer/model/servers/storage_server.h"
#include "platform/testing/first_match.h"
#include "platform/testing/temp_dir.h"
#include "platform/text/utf.h"

#ifndef NVR_VIEWERMODEL_BIN
#error "NVR_VIEWERMODEL_BIN must name the viewer-model tool"
#endif

using namespace nvr::e2e;
namespace fs = std::filesystem;
using platform::text::utf8_to_utf16;

namespace {

using platform::testing::first_match;

constexpr uint64_t kGate = 0x7F00000700000001ull;
constexpr uint64_t kYard = 0x7F00000700000002ull;
const std::vector<std::string> kPasswords = {"admin-pw", "op-pw"};

class ViewerModelTool : public StorageServerFixture {
  protected:
    // A classic camera server with two cameras and a login of its own.
    bool start() {
        StorageServerOptions o;
        o.profile.cameras.resize(2);
        o.profile.user = "camuser";
        o.profile.password = "cam-secret";
        o.more_cameras = {{kYard, u"Yard", 0}};
        return start_server(o);
    }
    ProcessResult tool(std::vector<std::string> args, const std::string& password) {
        args.insert(args.begin(), {NVR_VIEWERMODEL_BIN, "--host", "127.0.0.1", "--port",
                                   std::to_string(server().apache().port())});
        return run_process(args, {}, password + "\n", std::chrono::seconds(240));
    }
    // A user file as an operator's curl --digest gets it.
    std::string user_file(const char* kind) {
        const EngineReply r = server().re_request(std::string("nvr_userget.fcgi?file=") + kind);
        EXPECT_EQ(r.status, 200) << kind;
        return r.body;
    }
    fs::path saved(const std::string& name, const std::string& bytes) {
        const fs::path p = dir_.path() / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    platform::testing::TempDir dir_{"nvr-viewermodel"};
};

// The bytes with every "_", backslash and NUL taken out: an ASCII text
// without those written as UTF-8, as UTF-16 or in the object stream's text
// form (each byte of a UTF-16 unit shown, a zero byte as "_", a "_" or
// backslash escaped by a backslash) then reads as plain ASCII.
std::string squeezed(std::string bytes) {
    std::erase_if(bytes, [](char c) { return c == '_' || c == '\\' || c == '\0'; });
    return bytes;
}

void expect_no_password(const std::string& what, const std::string& bytes) {
    for (const std::string& pw : kPasswords)
        EXPECT_EQ(squeezed(bytes).find(pw), std::string::npos) << what << " holds " << pw;
}

TEST_F(ViewerModelTool, UploadsTheEnginesCamerasAndALayoutOfThemThatTheViewersReadersLoad) {
    if (!start()) return;
    ProcessResult run = tool({"--user", "admin", "--out", dir_.file("out"), "--if-missing"}, "admin-pw");
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err << server().diagnostics();
    EXPECT_NE(run.out.find("camera 7f00000700000001 Gate\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("camera 7f00000700000002 Yard\n"), std::string::npos) << run.out;
    expect_no_password("the tool's output", run.out + run.err);

    // What the server holds is what the tool wrote, and the viewer downloads it.
    // The operator's own layouts (a viewer shows them first): a layout of that model's cameras.
    run = tool({"--user", "operator", "--personal", "--if-missing"}, "op-pw");
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    expect_no_password("the tool's output", run.out + run.err);

    const std::string config = user_file("cameras");
    const std::string layouts = user_file("playout");
    const std::string own = user_file("ulayout");
    ASSERT_FALSE(own.empty());
    EXPECT_EQ(own, read_file(server().root() / "conf" / "ulayout.operator.cui.SS"));
    expect_no_password("ulayout.cui", own);
    ASSERT_FALSE(config.empty());
    ASSERT_FALSE(layouts.empty());
    EXPECT_EQ(config, read_file(server().root() / "conf" / "config.cui.SS"));
    EXPECT_EQ(config, read_file(dir_.path() / "out" / "config.cui"));
    EXPECT_EQ(layouts, read_file(dir_.path() / "out" / "playout.cui"));
    expect_no_password("config.cui", config);
    expect_no_password("playout.cui", layouts);
    EXPECT_NE(squeezed(config).find("cam-secret"), std::string::npos)
        << "the camera server keeps its login for the viewer's camera sessions";

    ASSERT_TRUE(RegisterModelClasses());
    ASSERT_TRUE(CanvasSystem::LoadFile(saved("config.cui", config).string()));
    const ConfigSystem* model = theCanvasSystem->GetConfigSystem();
    ASSERT_EQ(model->GetStorageServers().size(), 1u);
    const ::StorageServer* storage = model->GetStorageServers()[0];
    const std::string details = server().re_request("re_get.fcgi?action=redetails").body;
    const std::string name = first_match(details, R"re(<NAME language="English">([^<]*)</NAME>)re");
    EXPECT_FALSE(name.empty()) << details;
    EXPECT_EQ(storage->GetName(), utf8_to_utf16(name));
    EXPECT_EQ(storage->GetHost(), u"127.0.0.1");
    EXPECT_EQ(storage->GetPort(), utf8_to_utf16(std::to_string(server().apache().port())));
    EXPECT_EQ(storage->GetUser(), u"");
    EXPECT_EQ(storage->GetPassword(), u"");

    ASSERT_EQ(storage->GetCameraServers().size(), 1u);
    const CameraServer* cs = storage->GetCameraServers()[0];
    const std::string servers = server().re_request("re_get.fcgi?action=camsvrdetails", kStorageAdmin).body;
    const std::string type = first_match(servers, R"re(<CAMSVR type="([^"]*)")re");
    EXPECT_EQ(uint32_t(cs->GetType()), nvrxml_camsvr_type_index(utf8_to_utf16(type))) << type;
    const std::u16string sim_port = utf8_to_utf16(std::to_string(server().camera_server().port()));
    EXPECT_EQ(cs->GetHost(), u"127.0.0.7");
    EXPECT_EQ(cs->GetPort(), sim_port);
    EXPECT_EQ(cs->GetRecordingHost(), u"127.0.0.7");
    EXPECT_EQ(cs->GetRecordingPort(), sim_port);
    EXPECT_EQ(cs->GetUser(), u"camuser");
    EXPECT_EQ(cs->GetPassword(), u"cam-secret");
    const struct {
        uint64_t id;
        const char16_t* name;
        int32_t number;
    } expected[] = {{kGate, u"Gate", 1}, {kYard, u"Yard", 2}};
    ASSERT_EQ(cs->GetCameras().size(), std::size(expected));
    std::vector<IoPointer> cameras;
    for (size_t i = 0; i < std::size(expected); ++i) {
        const Camera* c = cs->GetCameras()[i];
        EXPECT_EQ(c->GetStorageId(), expected[i].id) << i;
        EXPECT_EQ(c->GetName(), expected[i].name) << i;
        EXPECT_EQ(c->GetCameraId(), expected[i].number) << i;
        EXPECT_EQ(c->GetDriveLetter(), 'D') << i;
        cameras.push_back(c->GetPointer());
    }
    // The camera picker's location and zone hold both cameras.
    ASSERT_EQ(model->GetLocations().size(), 1u);
    ASSERT_EQ(model->GetLocations()[0]->GetZones().size(), 1u);
    EXPECT_EQ(model->GetLocations()[0]->GetZones()[0]->GetMembers(), cameras);

    // The shared layout and the operator's own: one Medium Grid cell per camera, side by side.
    for (const auto& [folder, bytes] : {std::pair{theCanvasSystem->GetSharedLayouts(), layouts},
                                        std::pair{theCanvasSystem->GetPersonalLayouts(), own}}) {
        const char* what = folder == theCanvasSystem->GetSharedLayouts() ? "shared" : "personal";
        ASSERT_TRUE(folder->LoadItems(saved(std::string(what) + ".cui", bytes).string())) << what;
        ASSERT_EQ(folder->GetItems().size(), 1u) << what;
        const auto* layout = dynamic_cast<const Layout*>(folder->GetItems()[0]);
        ASSERT_NE(layout, nullptr) << what;
        EXPECT_EQ(layout->GetName(), u"All Cameras") << what;
        EXPECT_EQ(layout->GetSizeKind(), 3) << what;
        ASSERT_EQ(layout->GetPlacements().size(), 2u) << what;
        for (size_t i = 0; i < 2; ++i) {
            const IoPointPosition* p = layout->GetPlacements()[i];
            EXPECT_EQ(p->GetPointer(), cameras[i]) << what << i;
            EXPECT_NE(p->GetIoPoint(), nullptr) << what << i;
            EXPECT_EQ(p->GetLeft(), int32_t(i) * 320) << what << i;
            EXPECT_EQ(p->GetTop(), 0) << what << i;
            EXPECT_EQ(p->GetWidth(), 320) << what << i;
            EXPECT_EQ(p->GetHeight(), 240) << what << i;
        }
    }
    CanvasSystem::ReleaseGlobal();

    // Second runs keep what the server holds.
    run = tool({"--user", "admin", "--if-missing"}, "admin-pw");
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("kept"), std::string::npos) << run.out;
    run = tool({"--user", "operator", "--personal", "--if-missing"}, "op-pw");
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("kept"), std::string::npos) << run.out;
    EXPECT_EQ(user_file("cameras"), config);
    EXPECT_EQ(user_file("playout"), layouts);
    EXPECT_EQ(user_file("ulayout"), own);
}

TEST_F(ViewerModelTool, WritesOnlyWhenToldAndRefusesLoginsThatCannotDoTheJob) {
    if (!start()) return;
    const fs::path model = server().root() / "conf" / "config.cui.SS";
    ProcessResult run = tool({"--user", "admin", "--out", dir_.file("local"), "--no-upload"}, "admin-pw");
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_TRUE(fs::exists(dir_.path() / "local" / "config.cui"));
    EXPECT_TRUE(fs::exists(dir_.path() / "local" / "playout.cui"));
    EXPECT_FALSE(fs::exists(model));

    const struct {
        const char* what;
        std::vector<std::string> args;
        std::string password;
        int exit_code;
    } cases[] = {
        {"wrong password", {"--user", "admin"}, "not-it", 1},
        // The engine hides camera-server passwords from others than administrators.
        {"operator", {"--user", "operator"}, "op-pw", 1},
        {"no user", {}, "admin-pw", 2},
        {"no-upload without out", {"--user", "admin", "--no-upload"}, "admin-pw", 2},
        {"port not a number", {"--user", "admin", "--port", "80x"}, "admin-pw", 2},
        {"no password", {"--user", "admin"}, "", 1},
        {"own layouts before the server has a model", {"--user", "operator", "--personal"}, "op-pw", 1},
    };
    for (const auto& c : cases) {
        run = tool(c.args, c.password);
        EXPECT_EQ(run.exit_code, c.exit_code) << c.what << "\n" << run.out << run.err;
        expect_no_password(c.what, run.out + run.err);
    }
    EXPECT_FALSE(fs::exists(model));
    EXPECT_EQ(server().apache_requests({"nvr_userset.fcgi"}, 0), 0u);
}

}  // namespace
