// The Recording Schedules page in a whole viewer against a storage server with three cameras
// recording all day, whose viewer model the installation step gives (nvr_viewermodel: the
// engine's camera servers and cameras with their storage ids, a zone per camera server): each
// camera's row holds its bars of every day and the summary counts the three; a camera whose
// bars are deleted and saved records nothing, and a band over the current time saved on the
// page makes the engine record it again: the frames in its new recording files are one
// unbroken run of what the simulated camera sent after that save (SHA-256).
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "deploy/testing/recorded_media.h"
#include "deploy/testing/storage_server.h"
#include "deploy/testing/subprocess.h"
#include "nvr/viewer/config/schedules/qt/rec_summary_dialog.h"
#include "nvr/viewer/config/schedules/qt/recording_schedule_page.h"
#include "nvr/viewer/config/schedules/qt/schedule_camera_margin_view.h"
#include "nvr/viewer/config/schedules/qt/schedule_ctrl.h"
#include "nvr/viewer/config/schedules/qt/schedule_slate.h"
#include "nvr/viewer/config/tests/qt/login_host.h"
#include "nvr/viewer/config/tests/qt/viewer_e2e.h"
#include "nvr/viewer/config/view/qt/cfg_view.h"
#include "nvr/viewer/config/view/qt/config_property_sheet.h"
#include "nvr/viewer/config/view/working_config.h"
#include "nvr/viewer/model/admin/admin_client.h"
#include "nvr/viewer/model/config/config_system.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/schedules/camera_schedule.h"
#include "nvr/viewer/model/servers/camera_server.h"
#include "nvr/viewer/model/servers/storage_server.h"
#include "nvr/viewer/shell/canvas_ui_app.h"
#include "nvr/viewer/shell/qt/main_frame.h"
#include "nvr/viewer/shell/viewer_window_table.h"
#include "platform-qt/testing/event_pump.h"
#include "platform-qt/testing/pixels.h"
#include "platform/testing/scoped_env.h"
#include "platform/testing/temp_dir.h"
#include "platform/testing/tools.h"
#include "platform/ui/recording_ui_services.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using platform::qt::Rgb;

constexpr uint64_t kRowYardId = 0x7F00000700000002ull;
constexpr uint64_t kRowDockId = 0x7F00000700000003ull;
const uint64_t kGateId = nvr::e2e::StorageServerOptions{}.camera_id;

// A suite's storage server with `kCameras` cameras (1 or 3) recording all day and its viewer
// model; the viewer logged in as "admin" and its configuration view.
template <int kCameras>
class SchedulePageFixture : public cfg_testing::ViewerSuite<SchedulePageFixture<kCameras>> {
  protected:
    using Base = cfg_testing::ViewerSuite<SchedulePageFixture<kCameras>>;
    using Base::app_;
    using Base::host_;
    using Base::root_;
    using Base::server_;
    using Base::ui_;

    static void SetUpTestSuite() {
        nvr::e2e::StorageServerOptions options;
        if (kCameras == 3) {
            options.profile.cameras.resize(3);
            options.more_cameras = {{kRowYardId, u"Yard", 0}, {kRowDockId, u"Dock", 0}};
        }
        if (Base::StartSuite(options)) cfg_testing::GiveViewerModel(server_);
    }

    // Logged in as "admin", View -> Configuration, the Recording Schedules page shown and its
    // fetch applied (every camera of the model's rows holds the engine's items). Null: not so.
    CCFG_PS_RecordingSchedulePage* ShowPage() {
        const std::string line = "-h=127.0.0.1 -p=" + std::to_string(server_->apache().port()) +
                                 " -u=admin -pw=admin-pw -nosplash=1 -l=4";
        app_ = std::make_unique<CCanvasUIApp>(host_);
        EXPECT_TRUE(app_->InitInstance(std::u16string(line.begin(), line.end())));
        if (!host_.frame) {
            ADD_FAILURE() << "no main frame";
            return nullptr;
        }
        host_.frame->resize(1200, 800);
        QApplication::processEvents();
        host_.frame->OnCommand(ID_VIEW_CONFIGURATION);
        QApplication::processEvents();
        view_ = host_.frame->GetConfigView();
        CCFG_PS_RecordingSchedulePage* page = view_ ? view_->SchedulePage() : nullptr;
        if (page == nullptr || !view_->Sheet()->SetActivePage(page)) {
            ADD_FAILURE() << "no Recording Schedules page shown";
            return nullptr;
        }
        page->SetItemDialogRunner(cfg_testing::ContinuousAtFiveFps());
        const auto fetched = [&] {
            const auto& rows = page->GetScheduleCtrl()->GetMarginView()->Layout().cameras;
            if (rows.size() < size_t(kCameras)) return false;
            for (const auto& [camera, top] : rows)
                if (!camera->GetSchedule() || camera->GetSchedule()->GetItems().empty()) return false;
            return true;
        };
        if (!platform::qt::pump_events_until(fetched, 120s)) {
            ADD_FAILURE() << "the page never showed the engine's schedules";
            return nullptr;
        }
        QApplication::processEvents();
        return page;
    }
    // The camera of the page's rows with the storage id.
    static Camera* RowCamera(CCFG_PS_RecordingSchedulePage& page, uint64_t id) {
        for (const auto& [camera, top] : page.GetScheduleCtrl()->GetMarginView()->Layout().cameras)
            if (camera->GetStorageId() == id) return const_cast<Camera*>(camera);
        return nullptr;
    }
    bool Save(CCFG_PS_RecordingSchedulePage& page) { return cfg_testing::SaveSchedules(page, *view_, ui_); }
    // xmllint on the engine's "scheddetails".
    std::string SchedXPath(const std::string& expression) {
        const nvr::e2e::EngineReply reply =
            server_->re_request("RE_Get.fcgi?action=scheddetails", nvr::e2e::kStorageAdmin);
        const fs::path saved = root_.path() / "scheddetails.xml";
        std::ofstream(saved, std::ios::binary) << reply.body;
        return platform::testing::run("xmllint --xpath \"" + expression + "\" " + saved.string() + " 2>&1");
    }
    static std::string DayPath(uint64_t id, const char* day) {
        char hex[32];
        std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(id));
        return std::string("//CAMERA[@id='") + hex + "']/DAY[@name='" + day + "']";
    }

    CFGView* view_ = nullptr;
};

using SchedulePageE2e = SchedulePageFixture<3>;
using ScheduleRecordingE2e = SchedulePageFixture<1>;

// Three cameras recording all day: each row holds a continuous bar in every day's column, and
// the record settings summary counts the three at their total rate.
TEST_F(SchedulePageE2e, ThreeCamerasAllDayHaveBarsEveryDayAndAreCounted) {
    CCFG_PS_RecordingSchedulePage* page = ShowPage();
    ASSERT_NE(page, nullptr);
    CCFG_PS_RS_ScheduleCtrl& ctrl = *page->GetScheduleCtrl();
    const auto& rows = ctrl.GetMarginView()->Layout().cameras;
    ASSERT_EQ(rows.size(), 3u);
    std::set<uint64_t> ids;
    for (const auto& [camera, top] : rows) ids.insert(camera->GetStorageId());
    EXPECT_EQ(ids, (std::set<uint64_t>{nvr::e2e::StorageServerOptions{}.camera_id, kRowYardId, kRowDockId}));
    // Each day's column scrolled into the slate's window, its bars sampled at 12:30.
    ScheduleSlate& slate = *ctrl.GetScheduleSlate();
    for (int day = 0; day < 7; ++day) {
        slate.horizontalScrollBar()->setValue(day * 288);
        QApplication::processEvents();
        const int x = day * 288 + 150 - slate.horizontalScrollBar()->value();
        const QImage shot = slate.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_LT(x, shot.width()) << day;
        for (const auto& [camera, top] : rows)
            EXPECT_EQ(platform::qt::At(shot, x, ctrl.GetMarginView()->GetCameraRowTop(camera) + 25),
                      (Rgb{150, 200, 125}))
                << "camera " << camera->GetStorageIdText() << " day " << day;
    }
    slate.horizontalScrollBar()->setValue(0);

    auto* summary = page->findChild<CCFG_PS_RS_RecSummaryDlg*>();
    ASSERT_NE(summary, nullptr);
    std::vector<CFG_SummaryRow> summaryRows;
    QTimer::singleShot(0, summary, [&] {
        summaryRows = summary->Rows();
        summary->accept();
    });
    page->OnDisplaySummary();
    // Each camera records at the fixture's 10 fps all the time.
    const auto value = [&](std::u16string_view label) {
        for (const CFG_SummaryRow& r : summaryRows)
            if (r.label == label) return r.value;
        return std::u16string(u"(none)");
    };
    EXPECT_EQ(value(u"  Count of camera :"), u"3");
    EXPECT_EQ(value(u"  Total record frame rate :"), u"30.0fps");
    EXPECT_EQ(value(u"      Continuous recording -"), u"30.0fps");
}

// The camera's bars deleted and saved: the engine keeps no schedule for it, and after its
// restart records nothing of it. A band over the current time on today's column of its row,
// saved: the engine records it again, and its new recording files hold one unbroken run of the
// frames the camera sent after that save.
TEST_F(ScheduleRecordingE2e, ABandOverNowMakesTheEngineRecordTheCamera) {
    NVR_REQUIRE_TOOL("xmllint");
    CCFG_PS_RecordingSchedulePage* page = ShowPage();
    ASSERT_NE(page, nullptr);
    CCFG_PS_RS_ScheduleCtrl& ctrl = *page->GetScheduleCtrl();
    Camera* gate = RowCamera(*page, kGateId);
    ASSERT_NE(gate, nullptr);
    std::vector<ScheduleItem*> items;
    for (ScheduleItem* item : gate->GetSchedule()->GetItems()) items.push_back(item);
    for (ScheduleItem* item : items) ctrl.GetScheduleSlate()->ScheduleCore()->DeleteSubject(item);
    ASSERT_TRUE(Save(*page));
    EXPECT_EQ(SchedXPath("count(//CAMERA//SCHED)"), "0\n");

    // The engine restarted: every file it had open is final, and the camera is not recorded.
    const fs::path videos = server_->video_folder();
    const std::string gateFiles = "NVR_MEDIA_" + recmedia::hex_id(kGateId) + "_.*\\.avi";
    ASSERT_NE(server_->stop_recording_engine(), -2);
    const std::vector<fs::path> before = recmedia::files_named(videos, gateFiles);
    ASSERT_EQ(server_->start_recording_engine(), "");

    const int weekday = cfg_testing::BandOverNow(ctrl, gate);
    ASSERT_EQ(gate->GetSchedule()->GetItems().size(), 1u);
    const size_t sentBefore = recmedia::sent_jpegs(server_->camera_server().observation().frames(), 1).size();
    ASSERT_TRUE(Save(*page));
    static const char* const kDays[] = {"Monday", "Tuesday", "Wednesday", "Thursday",
                                        "Friday", "Saturday", "Sunday"};
    EXPECT_EQ(SchedXPath("count(" + DayPath(kGateId, kDays[weekday]) + "/SCHED)"), "1\n");

    // Frames of the camera come (the engine opened its stream) and are written: one unbroken run
    // of what it sent after the save.
    EXPECT_EQ(cfg_testing::RecordedRunSince(*server_.get(), server_->camera_server(), 1, kGateId, before, sentBefore), "");
}

}  // namespace
