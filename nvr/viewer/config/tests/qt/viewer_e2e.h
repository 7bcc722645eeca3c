// What the configuration view's end-to-end suites share besides their host: the suite's storage
// server and viewer's root folder around the tests' viewers (ViewerSuite), the server's viewer
// model as the installation step gives it, and the item dialog as an administrator answers it.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "deploy/testing/storage_server.h"
#include "deploy/testing/subprocess.h"
#include "nvr/viewer/config/schedules/schedule_doc.h"
#include "nvr/viewer/config/tests/qt/login_host.h"
#include "nvr/viewer/model/admin/admin_client.h"
#include "nvr/viewer/model/schedules/schedule_item.h"
#include "nvr/viewer/shell/canvas_ui_app.h"
#include "nvr/viewer/shell/viewer_window_table.h"
#include "platform/ui/recording_ui_services.h"
#include "platform/testing/scoped_env.h"
#include "platform/testing/temp_dir.h"
#include "platform/ui/ui_services.h"

namespace cfg_testing {

// The viewer's root folder (HALVI_VIEWER_ROOT) of a suite: set before the suite's storage
// server starts and put back after it stopped, emptied for each test. The server's simulator
// threads read the environment all the time (libjpeg), and a setenv beside a getenv is
// undefined: the variable never changes while they run.
class SuiteViewerRoot {
  public:
    void Set() {
        dir_.emplace();
        env_.emplace("HALVI_VIEWER_ROOT", dir_->path().c_str());
    }
    void Reset() {
        env_.reset();
        dir_.reset();
    }
    void Empty() const {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(path(), ec))
            std::filesystem::remove_all(entry.path(), ec);
    }
    const std::filesystem::path& path() const { return dir_->path(); }

  private:
    std::optional<platform::testing::TempDir> dir_;
    std::optional<platform::testing::ScopedEnv> env_;
};

// The suite's server gets its viewer model (nvr_viewermodel: its camera servers and cameras
// with the engine's ids, a location with a zone per camera server); a failure fails every test.
inline void GiveViewerModel(nvr::e2e::SuiteStorageServer& server) {
    const nvr::e2e::ProcessResult model = nvr::e2e::run_process(
        {NVR_VIEWERMODEL_BIN, "--host", "127.0.0.1", "--port", std::to_string(server->apache().port()), "--user",
         "admin", "--if-missing"},
        {}, "admin-pw\n", std::chrono::seconds(240));
    if (model.exit_code != 0) server.fail("nvr_viewermodel: " + model.out + model.err);
}

// A suite of viewer tests against one storage server (`Suite` names the suite, so that each has
// its own): StartSuite() from SetUpTestSuite sets the viewer's root folder, then starts the
// server; each test gets the root emptied and the UI services installed, and at its end its
// viewer (frame, windows, application, connections) is let go and the administration options
// and the UI services are back to their defaults.
template <class Suite>
class ViewerSuite : public ::testing::Test {
  protected:
    static bool StartSuite(const nvr::e2e::StorageServerOptions& options = {}) {
        root_.Set();
        return server_.start(options);
    }
    static void TearDownTestSuite() {
        server_.stop();
        root_.Reset();
    }
    void SetUp() override {
        server_.require();
        if (HasFatalFailure() || IsSkipped()) return;
        root_.Empty();
        platform::ui::set_ui_services(&ui_);
    }
    void TearDown() override {
        host_.frame.reset();
        FreeViewerWindowTable();
        app_.reset();
        Admin_Mgr::am_GetInstance()->am_ReleaseAll();
        Admin_Mgr::am_GetInstance()->am_SetOptions(Admin_Options{});
        platform::ui::set_ui_services(nullptr);
    }

    static inline nvr::e2e::SuiteStorageServer server_;
    static inline SuiteViewerRoot root_;
    platform::ui::RecordingUiServices ui_;
    LoginHost host_;
    std::unique_ptr<CCanvasUIApp> app_;
};

// The schedule item dialog accepting continuous recording at 5 fps.
inline ScheduleItemDialogRunner ContinuousAtFiveFps() {
    return [](const ScheduleItemDialogRequest& request, bool& modified) {
        request.item->SetBaseRecording(1);
        RecordSettings settings;
        settings.SetRate(5.0);
        request.item->SetRecordSettings(settings);
        modified = true;
        return true;
    };
}

}  // namespace cfg_testing
