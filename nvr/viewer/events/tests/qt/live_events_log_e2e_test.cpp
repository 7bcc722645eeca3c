// The live events log through a whole storage server (the simulated camera
// with one sensor input recorded by CaptureDaemon, its events served by
// RetrievalDaemon behind Apache), offscreen. Switching the sensor lists a SENS
// row in the sensor priority's colour, bold while it flashes; the alert beeps
// on every other tick of the list until a double-click acknowledges the row;
// a priority that requires acknowledgement shows the hidden log; the settings
// written at exit hold ShowLogWindow and the log's rectangle. Then the log is
// destroyed while the access engine goes down and comes back.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "deploy/testing/storage_server.h"
#include "nvr/lib/recording/document/document.h"
#include "nvr/viewer/events/live_log/qt/live_events_log_window.h"
#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "nvr/viewer/model/config/config_system.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/servers/camera_server.h"
#include "nvr/viewer/model/servers/storage_server.h"
#include "platform-qt/testing/event_pump.h"
#include "platform/testing/temp_dir.h"
#include "platform/testing/utf_text.h"

using namespace std::chrono_literals;

namespace {

constexpr int32_t kSensorType = 3;

class BeepCounter : public AlertSound {
  public:
    void Play() override { ++plays; }
    int plays = 0;
};

// What Python's configparser reads of a key in a section of an INI file ("" when absent).
std::string ConfigParserValue(const std::string& path, const std::string& section, const std::string& key) {
    const std::string command =
        "python3 -c \"import configparser,sys; c=configparser.ConfigParser(interpolation=None); "
        "c.read(sys.argv[1]); print(c.get(sys.argv[2], sys.argv[3], fallback=''))\" '" +
        path + "' '" + section + "' '" + key + "'";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        ::pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

class LiveLogOnStorage : public nvr::e2e::StorageServerFixture {
  protected:
    void TearDown() override {
        window.reset();
        if (camera) camera->DisconnectEvents();
        SetModelConfigSystem(nullptr);
        config.reset();
        settings.reset();
        nvr::e2e::StorageServerFixture::TearDown();
    }

    // The server with one sensor input of priority 3, the viewer's model of it with the
    // camera's events connected, and the settings file.
    bool Start() {
        nvr::e2e::StorageServerOptions options;
        options.sensor_inputs = 1;
        options.sensor_priority = 3;
        if (!start_server(options)) return false;
        LiveEventsLog::ResetProcessTimes();
        iniPath = (dir.path() / "operatorconsole.ini").string();
        settings = std::make_unique<nvr_ClientSettings>(iniPath, std::vector<std::string>{});
        using platform::testing::wide;
        config = std::make_unique<ConfigSystem>();
        auto* storage = new StorageServer(u"store");
        storage->SetHost(u"127.0.0.1");
        storage->SetPort(wide(std::to_string(server().apache().port())));
        storage->SetUser(u"operator");
        storage->SetPassword(u"op-pw");
        config->AddStorageServer(storage);
        camsim::CameraServer& cam = server().camera_server();
        auto* cameras = new CameraServer(u"cam", wide(cam.address()), int32_t(NVR_CAMSVR_TYPE_KX_R5));
        cameras->SetPort(wide(std::to_string(cam.port())));
        storage->AddCameraServer(cameras);
        camera = new Camera(u"Gate", u"", 1, cameras);
        camera->SetStorageId(server().options().camera_id);
        cameras->AddCamera(camera);
        camera->ConnectEvents();
        SetModelConfigSystem(config.get());
        storageModel = storage;
        return true;
    }

    void OpenLog() {
        LiveEventsLogWindow::Options options;
        options.sound = &beeps;
        window = std::make_unique<LiveEventsLogWindow>(nullptr, *settings, options);
        window->SetConnectionLostHandler(
            [this](const std::u16string& text, const std::u16string&) { lostReports.push_back(text); });
    }

    template <class F>
    bool PumpUntil(F done, std::chrono::milliseconds bound = 30s) {
        return platform::qt::pump_events_until(done, bound);
    }

    int32_t SensorRow() {
        EventListModel& list = window->List()->Model();
        for (int32_t row = 0; row < list.RowCount(); ++row)
            if (list.EntryAtRow(row)->code / 2 == kSensorType) return row;
        return -1;
    }

    platform::testing::TempDir dir;
    std::string iniPath;
    std::unique_ptr<nvr_ClientSettings> settings;
    std::unique_ptr<ConfigSystem> config;
    StorageServer* storageModel = nullptr;
    Camera* camera = nullptr;
    BeepCounter beeps;
    std::unique_ptr<LiveEventsLogWindow> window;
    std::vector<std::u16string> lostReports;
};

int CountPixels(const QImage& picture, QRgb colour) {
    int n = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if ((picture.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF)) ++n;
    return n;
}

}  // namespace

TEST_F(LiveLogOnStorage, SensorEventListsFlashesBeepsUntilAcknowledgedAndShowsTheLog) {
    if (!Start()) return;
    settings->EventNotify[2].AudioAlert = 1;          // AudioAlert2: priority 3
    settings->EventNotify[2].RequireAcknowledge = 1;  // RequireAcknowledge2
    settings->ShowLogWindow = 0;
    OpenLog();
    window->List()->SetOwnTimer(false);  // the list's ticks come from the test
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->Log().InterestCount(), 1u);
    EXPECT_EQ(window->Log().ConnectionCount(), 1u);

    server().camera_server().setInput(1, true);
    ASSERT_TRUE(PumpUntil([&] { return SensorRow() >= 0; })) << server().diagnostics();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(settings->ShowLogWindow.load(), 1);
    const int32_t row = SensorRow();
    EventListModel& list = window->List()->Model();
    EXPECT_EQ(list.EntryAtRow(row)->priority, 3);
    EXPECT_EQ(list.EntryAtRow(row)->point, camera);

    // Bold on the flashing phase, in RGB(255,255,0) on black.
    QTableView* view = window->List()->View();
    const QModelIndex text = view->model()->index(row, 2);
    const int before = beeps.plays;
    list.Tick();
    if (list.BlinkPhase() != 1) list.Tick();
    EXPECT_TRUE(text.data(Qt::FontRole).value<QFont>().bold());
    QApplication::processEvents();
    const QRect rowArea = view->visualRect(text).united(view->visualRect(view->model()->index(row, 5)));
    const QImage picture = view->viewport()->grab().toImage().copy(rowArea);
    EXPECT_GT(CountPixels(picture, qRgb(255, 255, 0)), 20);
    EXPECT_GT(CountPixels(picture, qRgb(0, 0, 0)), picture.width() * picture.height() / 2);
    list.Tick();
    EXPECT_FALSE(text.data(Qt::FontRole).value<QFont>().bold());

    // A beep every other tick until the double-click.
    for (int i = 0; i < 8; ++i) list.Tick();
    EXPECT_GE(beeps.plays - before, 5);
    // Each row that waits for its acknowledgement is double-clicked, found afresh each time: an
    // event that came meanwhile (the engine may report the sensor again on a slow run) is listed
    // above the first and beeps as well.
    auto waiting = [&] {
        QApplication::processEvents();
        for (int32_t r = 0; r < list.RowCount(); ++r)
            if (list.EntryAtRow(r)->priority == 3 && !list.EntryAtRow(r)->acknowledged) return r;
        return -1;
    };
    for (int32_t r = waiting(), clicks = 0; r >= 0 && clicks < 20; r = waiting(), ++clicks) {
        const QPoint centre = view->visualRect(view->model()->index(r, 2)).center();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, centre);
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, centre);
    }
    EXPECT_EQ(waiting(), -1);
    EXPECT_TRUE(list.EntryAtRow(SensorRow())->acknowledged);
    const int acknowledged = beeps.plays;
    for (int i = 0; i < 10; ++i) list.Tick();
    EXPECT_EQ(beeps.plays, acknowledged);

    // The settings at exit: shown, and the rectangle the log had.
    window->move(60, 190);
    const QRect shown = window->geometry();
    window.reset();
    ASSERT_TRUE(settings->Write(true));
    EXPECT_EQ(ConfigParserValue(iniPath, "Event Notification", "ShowLogWindow"), "1");
    EXPECT_EQ(ConfigParserValue(iniPath, "Event Notification", "LogWindowX1"), std::to_string(shown.left()));
    EXPECT_EQ(ConfigParserValue(iniPath, "Event Notification", "LogWindowY1"), std::to_string(shown.top()));
    EXPECT_EQ(ConfigParserValue(iniPath, "Event Notification", "LogWindowX2"),
              std::to_string(shown.left() + shown.width()));
    EXPECT_EQ(ConfigParserValue(iniPath, "Event Notification", "LogWindowY2"),
              std::to_string(shown.top() + shown.height()));
}

// Logs destroyed while the access engine goes down (the connection's command thread reports
// the loss into the log being destroyed), a bounded number of rounds; then one log lives
// through an outage: one report for it, and the report flag clears once the server is back.
TEST_F(LiveLogOnStorage, DestroyedWhileTheAccessEngineFlaps) {
    if (!Start()) return;
    for (int round = 0; round < 3; ++round) {
        OpenLog();
        EXPECT_EQ(server().stop_access_engine(20s) >= -1, true);
        window.reset();
        ASSERT_EQ(server().start_access_engine(), "") << server().diagnostics();
    }
    storageModel->SetFailureReported(false);
    OpenLog();
    ASSERT_TRUE(PumpUntil([&] { return window->Log().ConnectionCount() == 1; }));
    server().stop_access_engine(20s);
    ASSERT_TRUE(PumpUntil([&] { return !lostReports.empty(); }, 120s)) << server().diagnostics();
    EXPECT_EQ(lostReports.front().rfind(u"Communication with the Storage Server (store) has failed.", 0), 0u);
    ASSERT_EQ(server().start_access_engine(), "") << server().diagnostics();
    ASSERT_TRUE(PumpUntil([&] { return !storageModel->GetFailureReported(); }, 120s))
        << server().diagnostics();
    EXPECT_EQ(lostReports.size(), 1u);
}
