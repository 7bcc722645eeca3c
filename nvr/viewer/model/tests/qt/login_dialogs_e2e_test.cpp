// NVR_MasterSSConnect::Run with the Qt dialogs, offscreen, through a whole
// storage server: a handed-in host and login reach the server through the
// splash, which stays at least two seconds; the model cache the
// administrator uploaded lands in the viewer's data folder; a wrong password
// brings the login dialog back.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QTimer>
#include <chrono>

#include "deploy/testing/recorded_media.h"
#include "deploy/testing/storage_server.h"
#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "nvr/viewer/model/config/canvas_system.h"
#include "nvr/viewer/model/config/config_system.h"
#include "nvr/viewer/model/config/model_classes.h"
#include "nvr/viewer/model/login/qt/login_dialogs.h"
#include "nvr/viewer/model/login/user_file.h"
#include "nvr/viewer/model/servers/storage_server.h"
#include "platform/testing/scoped_env.h"
#include "platform/testing/temp_dir.h"
#include "platform/text/utf.h"

namespace {

using namespace std::chrono_literals;

// Gives the test a viewer data folder of its own, apart from the server's root, so that the
// downloaded cache can be compared with the server's copy.
class LoginDialogsE2e : public nvr::e2e::StorageServerFixture {
  protected:
    std::u16string port() { return platform::text::utf8_to_utf16(std::to_string(server().apache().port())); }
    platform::testing::TempDir dir_{"nvr-login-qt"};
};

TEST_F(LoginDialogsE2e, RunWithAHandedInLoginAndAgainWithAWrongPassword) {
    if (!start_server()) return;
    // Makes dir_ the viewer's data folder for the length of the test. The cache is looked up there
    // as config.cui, so this has to stand before Run.
    platform::testing::ScopedEnv root("HALVI_VIEWER_ROOT", dir_.path().c_str());
    nvr_ClientSettings settings((dir_.path() / "operatorconsole.ini").string(), {});
    ASSERT_TRUE(RegisterModelClasses());
    CanvasSystem::ReleaseGlobal();
    auto* canvas = new CanvasSystem;
    ConfigSystem config;
    // This one server is the mark of the uploaded model: the cache, loaded again after the first
    // run, must list exactly one.
    auto* depot = new StorageServer(u"Depot");
    depot->SetHost(u"127.0.0.1");
    config.AddStorageServer(depot);
    canvas->ReplaceConfig(config);
    const std::string upload = (dir_.path() / "upload.cui").string();
    ASSERT_TRUE(CanvasSystem::SaveFile(upload));
    // Dropped so that the server counted after LoadFile cannot come from the object built here.
    CanvasSystem::ReleaseGlobal();
    // The administrator uploads, while the runs below log in as the operator, so the download is
    // shown to work without administrator rights.
    ASSERT_TRUE(NVR_UploadUserFile(upload, NVR_USERFILE_CAMERAS, u"127.0.0.1", port(), u"admin", u"admin-pw"));

    NVR_ConnectInfo record{u"", u"127.0.0.1", u"", port(), u"operator", u"op-pw"};
    NVR_QtLoginUi ui;
    NVR_MasterSSConnect connect;
    // Run also writes through this pointer: after the second run the record's password has changed
    // from "wrong" to "op-pw". The record must therefore outlive the run.
    connect.SetConnectInfo(&record);
    connect.SetUi(&ui);
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(connect.Run());
    const auto took = std::chrono::steady_clock::now() - t0;
    // Only a lower bound, so a slow machine cannot fail it.
    EXPECT_GE(took, 2000ms) << "the splash closed early";
    EXPECT_TRUE(connect.UsesStorageServer());

    const std::string cache = (dir_.path() / "config.cui").string();
    const std::string server_copy = nvr::e2e::read_text_file(server().root() / "conf" / "config.cui.SS");
    EXPECT_EQ(recmedia::sha256(platform::testing::read_text(cache)), recmedia::sha256(server_copy));
    struct stat st {};
    ASSERT_EQ(::stat(cache.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    platform::clock::SystemTime t;
    ASSERT_TRUE(NVR_GetUserFileTime(NVR_USERFILE_CAMERAS, u"127.0.0.1", port(), u"operator", u"op-pw", t));
    platform::clock::FileTime ft = 0;
    ASSERT_TRUE(platform::clock::system_time_to_file_time(t, ft));
    // The cache carries the server's modification time, not the moment of the download. The
    // server's calendar time goes through FileTime to Unix seconds to be comparable with st_mtime.
    EXPECT_EQ(st.st_mtime, platform::clock::unix_from_file_time(ft));
    ASSERT_TRUE(CanvasSystem::LoadFile(cache));
    ASSERT_EQ(theCanvasSystem->GetConfigSystem()->GetStorageServers().size(), 1u);
    CanvasSystem::ReleaseGlobal();
    const std::string ini = platform::testing::read_text(settings.IniPath());
    EXPECT_NE(ini.find("Hostname=127.0.0.1"), std::string::npos) << ini;
    EXPECT_NE(ini.find("Port=" + std::to_string(server().apache().port())), std::string::npos) << ini;
    // The whole ini text is searched, so the login may not appear in readable form under any key.
    EXPECT_EQ(ini.find("op-pw"), std::string::npos) << ini;
    EXPECT_EQ(ini.find("operator"), std::string::npos) << ini;
    EXPECT_TRUE(connect.CheckAdministrator() == false) << "the operator is no administrator";

    // A wrong password: the login dialog comes back and takes the right one.
    record.password = u"wrong";
    int dialogs = 0;
    // Run blocks while the login dialog is open, but the dialog's own event loop still fires
    // timers, so the answer is given from one. It has to be started before Run.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* login = dynamic_cast<NVR_UserLoginDlg*>(QApplication::activeModalWidget());
        // Ticks with no modal widget, or with one of another type, pass without effect until the
        // login dialog is up.
        if (login == nullptr) return;
        ++dialogs;
        login->UserEdit()->setText(QStringLiteral("operator"));
        login->PasswordEdit()->setText(QStringLiteral("op-pw"));
        login->accept();
    });
    answer.start(20);
    NVR_MasterSSConnect again;
    again.SetConnectInfo(&record);
    again.SetUi(&ui);
    ASSERT_TRUE(again.Run());
    answer.stop();
    // One dialog means the handed-in password was tried without asking, and the corrected one was
    // taken at the first go.
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(record.password, u"op-pw");
    EXPECT_EQ(settings.LoginPassword.Get(), u"op-pw");
}

}  // namespace
