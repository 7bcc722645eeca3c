// The main view losing its storage server for real: RetrievalDaemon behind the
// web server, or the web server itself, stops while a message box is held
// open inside the About box. Exactly one question names the server; it is
// answered OK once the stopped part runs again, and then the box and the
// About box close and the frame builds a fresh view that shows its layout.
// With the recording engine and a simulated camera, a sensor switched after
// the rebuild reaches the fresh view's live events log.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "deploy/testing/storage_server.h"
#include "nvr/lib/support/log.h"
#include "nvr/viewer/events/list/event_list_model.h"
#include "nvr/viewer/events/list/qt/event_list_control.h"
#include "nvr/viewer/events/live_log/qt/live_events_log_window.h"
#include "nvr/viewer/layouts/layout_slate_core.h"
#include "nvr/viewer/layouts/qt/layout_panel.h"
#include "nvr/viewer/model/config/canvas_system.h"
#include "nvr/viewer/model/config/config_system.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/servers/camera_server.h"
#include "nvr/viewer/model/servers/storage_server.h"
#include "nvr/viewer/model/stream/vsp_mgr.h"
#include "nvr/viewer/shell/canvas_ui_app.h"
#include "nvr/viewer/shell/qt/main_frame.h"
#include "nvr/viewer/shell/qt/main_view.h"
#include "nvr/viewer/shell/tests/qt/frame_host.h"
#include "nvr/viewer/shell/viewer_strings.h"
#include "nvr/viewer/shell/viewer_window_table.h"
#include "platform-qt/testing/event_pump.h"
#include "platform/testing/scoped_env.h"
#include "platform/testing/temp_dir.h"
#include "platform/testing/utf_text.h"
#include "platform/ui/recording_ui_services.h"

using namespace std::chrono_literals;

namespace {

using platform::ui::RecordingUiServices;

constexpr int32_t kSensorType = 3;

// What stops and runs again.
struct Outage {
    const char* name;
    std::function<void(nvr::e2e::StorageServer&)> stop;
    std::function<std::string(nvr::e2e::StorageServer&)> start;
};

class LostConnectionE2e : public nvr::e2e::StorageServerFixture,
                          public ::testing::WithParamInterface<Outage> {
  protected:
    void SetUp() override { platform::ui::set_ui_services(&ui_); }
    void TearDown() override {
        host_.frame.reset();
        FreeViewerWindowTable();
        app_.reset();
        platform::ui::set_ui_services(nullptr);
        nvr::e2e::StorageServerFixture::TearDown();
    }
    template <class F>
    static bool PumpUntil(F done, std::chrono::milliseconds bound = 120s) {
        return platform::qt::pump_events_until(done, bound);
    }
    size_t ViewsCreated() const { return cui_testing::LogLinesWith(root_.path(), "Main view window created"); }
    size_t BoxesWith(const std::u16string& text) const { return cui_testing::BoxesWith(ui_, text); }

    platform::testing::TempDir root_;
    platform::testing::ScopedEnv env_{"HALVI_VIEWER_ROOT", root_.path().c_str()};
    RecordingUiServices ui_;
    cui_testing::FrameHost host_;
    std::unique_ptr<CCanvasUIApp> app_;
};

TEST_P(LostConnectionE2e, OneQuestionThenEverythingClosesAndTheViewIsBuiltAgain) {
    const Outage& outage = GetParam();
    nvr::e2e::StorageServerOptions options;
    options.start_recording_engine = false;  // the access engine's connection is what is watched
    if (!start_server(options)) return;

    // The viewer, its frame's posted commands delivered, detail lines in its log.
    host_.deliver_commands = true;
    app_ = std::make_unique<CCanvasUIApp>(host_);
    ASSERT_TRUE(app_->InitInstance(u"-l=4"));
    ASSERT_TRUE(host_.frame);
    host_.frame->resize(1100, 700);
    using platform::testing::wide;
    const std::u16string port = wide(std::to_string(server().apache().port()));
    VSP_Mgr::vm_GetInstance()->vm_SetMasterHost(u"127.0.0.1");
    VSP_Mgr::vm_GetInstance()->vm_SetMasterPort(port);
    // The configuration's storage server is the fixture's; a view made now watches it.
    ConfigSystem* config = theCanvasSystem->GetConfigSystem();
    if (config->GetStorageServers().empty()) config->AddStorageServer(new StorageServer(u"store"));
    ASSERT_EQ(config->GetStorageServers().size(), 1u);
    StorageServer* storage = config->GetStorageServers()[0];
    storage->SetHost(u"127.0.0.1");
    storage->SetPort(port);
    storage->SetUser(u"operator");
    storage->SetPassword(u"op-pw");
    host_.frame->OnCommand(ID_BUILD_MAIN_VIEW);
    MainView* view = host_.frame->GetMainView();
    ASSERT_NE(view, nullptr);
    const QPointer<MainView> old(view);
    const size_t viewsBefore = ViewsCreated();
    ASSERT_GE(viewsBefore, 1u);
    // Its connection is set up.
    ASSERT_TRUE(PumpUntil([&] { return server().apache_requests({"command=setup"}) >= 1; }))
        << server().diagnostics();
    ASSERT_TRUE(ui_.boxes().empty());
    const std::u16string lost = CUI_TextWithInsert(143, storage->GetName());
    ASSERT_EQ(BoxesWith(lost), 0u);

    // A box held open inside the About box; the outage begins while it is up. The question is
    // answered once the stopped part runs again.
    QEventLoop* held = nullptr;
    bool heldClosedByView = false;
    std::string restarted = "not yet";
    ui_.set_closer([&] {
        if (held == nullptr) return 0;
        heldClosedByView = true;
        held->exit(0);
        return 1;
    });
    ui_.set_answerer([&](const RecordingUiServices::Box& box) {
        if (box.text == u"held") {
            QEventLoop loop;
            held = &loop;
            QTimer::singleShot(0, [&] { outage.stop(server()); });
            loop.exec();
            held = nullptr;
            return platform::ui::IDCANCEL;
        }
        if (box.text == lost) restarted = outage.start(server());
        return platform::ui::IDOK;
    });
    int aboutResult = -1;
    auto* timer = new QTimer();
    timer->setInterval(0);
    QObject::connect(timer, &QTimer::timeout, [&] {
        auto* about = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (about == nullptr || about->objectName() != QStringLiteral("CAboutDlg") || !about->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        QObject::connect(about, &QDialog::finished, [&aboutResult](int r) { aboutResult = r; });
        (void)view->ShowMessage(u"held", platform::ui::MB_OK, 0);
    });
    timer->start();
    host_.frame->OnCommand(ID_APP_ABOUT);

    EXPECT_EQ(restarted, "") << server().diagnostics();
    EXPECT_EQ(BoxesWith(lost), 1u);
    EXPECT_TRUE(heldClosedByView);
    EXPECT_EQ(aboutResult, int(QDialog::Rejected));
    ASSERT_TRUE(PumpUntil([&] { return old.isNull() && host_.frame->GetMainView() != nullptr; }));
    MainView* rebuilt = host_.frame->GetMainView();
    EXPECT_EQ(ViewsCreated(), viewsBefore + 1);
    EXPECT_TRUE(PumpUntil([&] { return rebuilt->isVisible() && rebuilt->Layouts()->isVisible(); }));
    EXPECT_NE(rebuilt->Layouts()->Core().GetWorkingLayout(), nullptr);
    EXPECT_EQ(BoxesWith(lost), 1u);
}

// After the operator's OK the rebuilt view's live log hears the server again: with the
// recording engine and a simulated camera with one sensor input, a sensor switched on after the
// rebuild is listed in the new view's log.
TEST_P(LostConnectionE2e, AfterTheRebuildANewSensorEventReachesTheLiveLog) {
    const Outage& outage = GetParam();
    nvr::e2e::StorageServerOptions options;
    options.sensor_inputs = 1;
    options.sensor_priority = 3;
    if (!start_server(options)) return;

    host_.deliver_commands = true;
    app_ = std::make_unique<CCanvasUIApp>(host_);
    ASSERT_TRUE(app_->InitInstance(u"-l=4"));
    ASSERT_TRUE(host_.frame);
    host_.frame->resize(1100, 700);
    using platform::testing::wide;
    const std::u16string port = wide(std::to_string(server().apache().port()));
    VSP_Mgr::vm_GetInstance()->vm_SetMasterHost(u"127.0.0.1");
    VSP_Mgr::vm_GetInstance()->vm_SetMasterPort(port);
    ConfigSystem* config = theCanvasSystem->GetConfigSystem();
    if (config->GetStorageServers().empty()) config->AddStorageServer(new StorageServer(u"store"));
    ASSERT_EQ(config->GetStorageServers().size(), 1u);
    StorageServer* storage = config->GetStorageServers()[0];
    storage->SetHost(u"127.0.0.1");
    storage->SetPort(port);
    storage->SetUser(u"operator");
    storage->SetPassword(u"op-pw");
    // The simulated camera the recording engine records, as the storage server's one camera.
    camsim::CameraServer& cam = server().camera_server();
    auto* cameras = new CameraServer(u"cam", wide(cam.address()), int32_t(NVR_CAMSVR_TYPE_KX_R5));
    cameras->SetPort(wide(std::to_string(cam.port())));
    storage->AddCameraServer(cameras);
    auto* camera = new Camera(u"Gate", u"", 1, cameras);
    camera->SetStorageId(server().options().camera_id);
    cameras->AddCamera(camera);

    host_.frame->OnCommand(ID_BUILD_MAIN_VIEW);
    const QPointer<MainView> old(host_.frame->GetMainView());
    ASSERT_FALSE(old.isNull());
    ASSERT_NE(old->LiveLog(), nullptr);
    ASSERT_EQ(old->LiveLog()->Log().InterestCount(), 1u);
    ASSERT_TRUE(PumpUntil([&] { return server().apache_requests({"command=setup"}) >= 1; }))
        << server().diagnostics();

    // The outage; the question is answered once the stopped part runs again.
    const std::u16string lost = CUI_TextWithInsert(143, storage->GetName());
    std::string restarted = "not yet";
    ui_.set_answerer([&](const RecordingUiServices::Box& box) {
        if (box.text == lost) restarted = outage.start(server());
        return platform::ui::IDOK;
    });
    outage.stop(server());
    ASSERT_TRUE(PumpUntil([&] { return BoxesWith(lost) == 1; })) << server().diagnostics();
    EXPECT_EQ(restarted, "") << server().diagnostics();
    ASSERT_TRUE(PumpUntil([&] { return old.isNull() && host_.frame->GetMainView() != nullptr; }));
    MainView* rebuilt = host_.frame->GetMainView();
    ASSERT_TRUE(PumpUntil([&] { return rebuilt->isVisible() && rebuilt->Layouts()->isVisible(); }));
    ASSERT_NE(rebuilt->LiveLog(), nullptr);
    EXPECT_EQ(rebuilt->LiveLog()->Log().InterestCount(), 1u);

    // A new input switch reaches the rebuilt view's log (30 s is the bound, not a wait).
    const int64_t switched = int64_t(std::time(nullptr)) - 1;
    server().camera_server().setInput(1, true);
    const EventListModel& list = rebuilt->LiveLog()->List()->Model();
    const auto listed = [&] {
        for (int32_t row = 0; row < list.RowCount(); ++row) {
            const EventListEntry* entry = list.EntryAtRow(row);
            if (entry->code / 2 == kSensorType && entry->seconds >= switched && entry->point == camera)
                return true;
        }
        return false;
    };
    EXPECT_TRUE(PumpUntil(listed, 30s)) << server().diagnostics();
    EXPECT_EQ(BoxesWith(lost), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    StoppedParts, LostConnectionE2e,
    ::testing::Values(Outage{"RetrievalDaemon",
                             [](nvr::e2e::StorageServer& s) { (void)s.stop_access_engine(); },
                             [](nvr::e2e::StorageServer& s) { return s.start_access_engine(); }},
                      Outage{"Apache", [](nvr::e2e::StorageServer& s) { s.stop_apache(); },
                             [](nvr::e2e::StorageServer& s) { return s.start_apache(); }}),
    [](const ::testing::TestParamInfo<Outage>& info) { return std::string(info.param.name); });

}  // namespace
