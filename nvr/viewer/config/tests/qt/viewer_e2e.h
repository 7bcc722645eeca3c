// What the configuration view's end-to-end suites share besides their host: the suite's storage
// server and viewer's root folder around the tests' viewers (ViewerSuite), the server's viewer
// model as the installation step gives it, and the item dialog as an administrator answers it.
#pragma once

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QPushButton>

#include "deploy/testing/recorded_media.h"
#include "deploy/testing/storage_server.h"
#include "deploy/testing/subprocess.h"
#include "nvr/viewer/config/schedules/qt/recording_schedule_page.h"
#include "nvr/viewer/config/schedules/qt/schedule_camera_margin_view.h"
#include "nvr/viewer/config/schedules/qt/schedule_ctrl.h"
#include "nvr/viewer/config/schedules/qt/schedule_slate.h"
#include "nvr/viewer/config/schedules/schedule_doc.h"
#include "nvr/viewer/config/tests/qt/login_host.h"
#include "nvr/viewer/config/view/qt/cfg_view.h"
#include "nvr/viewer/model/admin/admin_client.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/schedules/camera_schedule.h"
#include "nvr/viewer/model/schedules/schedule_item.h"
#include "nvr/viewer/shell/canvas_ui_app.h"
#include "nvr/viewer/shell/viewer_window_table.h"
#include "platform-qt/testing/event_pump.h"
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

// Save Schedule clicked on the Recording Schedules page of `view`; true when the wait closed
// with no box shown.
inline bool SaveSchedules(CCFG_PS_RecordingSchedulePage& page, CFGView& view,
                          const platform::ui::RecordingUiServices& ui) {
    const size_t boxes = ui.boxes().size();
    page.findChild<QPushButton*>("1020")->click();  // returns when the wait closes
    EXPECT_EQ(ui.boxes().size(), boxes) << "a box";
    return !view.IsBusy() && ui.boxes().size() == boxes;
}

// A band on `camera`'s row of the slate over the current time on today's column (the engine's
// local time, as the schedule counts it), from a quarter of an hour before now to an hour after,
// within the day; the item dialog runner answers it. Today's weekday, Monday 0.
inline int BandOverNow(CCFG_PS_RS_ScheduleCtrl& ctrl, Camera* camera) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const int weekday = (local.tm_wday + 6) % 7;
    const int minute = local.tm_hour * 60 + local.tm_min;
    const int from = std::max(0, minute - 15);
    const int to = std::min(24 * 60 - 1, minute + 60);
    const int32_t row = ctrl.GetMarginView()->GetCameraRowTop(camera);
    ctrl.GetScheduleSlate()->ScheduleCore()->CreateItemsInBand(
        {weekday * 288 + from / 5, row + 4, weekday * 288 + to / 5, row + 10});
    return weekday;
}

// What the engine recorded of camera `id` (the simulator's camera number `number` of `camera`)
// after its band was saved, once that camera sent 30 frames more than `sent_before` and the
// engine's standby files of it are on the drive: the engine is stopped (its files are final),
// the frames of its AVI files that are not in `before` are read, and the engine started again.
// Empty when those frames are one unbroken run of what the camera sent after its first
// `sent_before` frames (SHA-256 of the frame log), else what is wrong.
inline std::string RecordedRunSince(nvr::e2e::StorageServer& server, camsim::CameraServer& camera, int number,
                                    uint64_t id, const std::vector<std::filesystem::path>& before,
                                    size_t sent_before) {
    const auto& log = camera.observation();
    const std::filesystem::path videos = server.video_folder();
    const auto sent = [&] { return recmedia::sent_jpegs(log.frames(), number); };
    if (!platform::qt::pump_events_until([&] { return sent().size() >= sent_before + 30; },
                                         std::chrono::seconds(120)))
        return "the camera sent no stream of 30 frames\n" + server.diagnostics();
    const std::string standby = "NVR_STANDBY_MEDIA_" + recmedia::hex_id(id) + "_.*";
    if (!platform::qt::pump_events_until([&] { return !recmedia::files_named(videos, standby).empty(); },
                                         std::chrono::seconds(120)))
        return "no standby files of the camera\n" + server.diagnostics();
    if (server.stop_recording_engine() == -2) return "the recording engine did not stop";
    std::vector<std::string> recorded;
    std::string error;
    for (const std::filesystem::path& avi :
         recmedia::files_named(videos, "NVR_MEDIA_" + recmedia::hex_id(id) + "_.*\\.avi")) {
        if (std::find(before.begin(), before.end(), avi) != before.end()) continue;
        for (const std::string& jpeg : recmedia::avi_chunk_jpegs(avi, error)) recorded.push_back(recmedia::sha256(jpeg));
        if (!error.empty()) break;
    }
    const std::string restarted = server.start_recording_engine();
    if (!error.empty()) return error;
    if (!restarted.empty()) return "the recording engine did not start again: " + restarted;
    if (recorded.empty()) return "nothing of the camera was recorded";
    size_t start = 0;
    if (std::string broken = recmedia::run_break(recorded, sent(), "recorded frame", 0, &start); !broken.empty())
        return broken;
    if (start < sent_before) return "a frame sent before the band was saved was recorded";
    return {};
}

}  // namespace cfg_testing
