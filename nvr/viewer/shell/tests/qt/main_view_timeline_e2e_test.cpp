// The main view's event timeline through a whole storage server: the simulated
// camera recorded by CaptureDaemon with one sensor input, its events served by
// RetrievalDaemon behind the web server. The view shows the camera; its sensor
// is switched on and off, and the timeline's picture is compared with the
// events the access engine itself answers to an event request: a marker of the
// sensor's priority colour at each sensor event's place, and the recording's
// start shaded from its time less its pre-event lead. The status bar counts
// the events the engine answers for the range in view; a drag of the play head
// with the tile selected starts the recorded stream at the second it was
// dropped on.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QImage>
#include <QTest>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "deploy/testing/storage_server.h"
#include "nvr/viewer/events/timeline/event_icons.h"
#include "nvr/viewer/events/timeline/event_slate_core.h"
#include "nvr/viewer/events/timeline/qt/event_mfc_slate.h"
#include "nvr/viewer/events/panel/qt/event_panel_window.h"
#include "nvr/viewer/model/config/canvas_system.h"
#include "nvr/viewer/model/config/config_system.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/iopoints/io_point_position.h"
#include "nvr/viewer/model/layouts/layout.h"
#include "nvr/viewer/model/layouts/layout_folder.h"
#include "nvr/viewer/model/servers/camera_server.h"
#include "nvr/viewer/model/servers/storage_server.h"
#include "nvr/viewer/model/timeline/timeline_mgr.h"
#include "nvr/viewer/layouts/qt/layout_panel.h"
#include "nvr/viewer/shell/canvas_ui_app.h"
#include "nvr/viewer/shell/qt/main_frame.h"
#include "nvr/viewer/shell/qt/main_view.h"
#include "nvr/viewer/shell/tests/qt/frame_host.h"
#include "nvr/viewer/shell/viewer_window_table.h"
#include "nvr/viewer/video/tile/video_input_icon.h"
#include "platform/testing/scoped_env.h"
#include "platform/testing/temp_dir.h"
#include "platform/testing/utf_text.h"
#include "platform/ui/recording_ui_services.h"
#include "sim/server.h"

using namespace std::chrono_literals;
using Storage = nvr::e2e::StorageServer;

namespace {

// The sensor events' type (codes 6 and 7).
constexpr int32_t kSensType = 3;

// An event line of the engine: its UTC time (seconds), code with state, priority and description.
struct ServedEvent {
    int64_t time = 0;
    std::string code;
    int priority = 0;
    std::string description;
};

// "Sun Nov 14 22:13:20.000 2023:<camera>:<code>:<priority>:<description>", or with " LOCAL=<zone>"
// behind the year. False for anything else.
bool ParseServedEvent(const std::string& line, ServedEvent& out) {
    static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char month[4] = {};
    std::tm tm{};
    int ms = 0;
    if (line.size() < 28 || std::sscanf(line.c_str(), "%*3s %3s %d %d:%d:%d.%d %d", month, &tm.tm_mday, &tm.tm_hour,
                                        &tm.tm_min, &tm.tm_sec, &ms, &tm.tm_year) != 7)
        return false;
    tm.tm_year -= 1900;
    tm.tm_mon = -1;
    for (int m = 0; m < 12; ++m)
        if (std::string(month) == kMonths[m]) tm.tm_mon = m;
    if (tm.tm_mon < 0) return false;
    out.time = int64_t(timegm(&tm));
    // The camera id, the code, the priority and the description follow, separated by ":".
    std::vector<std::string> fields;
    size_t at = line.find(':', 28);
    while (at != std::string::npos && fields.size() < 4) {
        const size_t next = fields.size() < 3 ? line.find(':', at + 1) : std::string::npos;
        fields.push_back(line.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1));
        at = next;
    }
    if (fields.size() < 3) return false;
    out.code = fields[1];
    out.priority = std::atoi(fields[2].c_str());
    out.description = fields.size() > 3 ? fields[3] : std::string();
    return true;
}

// The last number of a text (the RECD start's pre-event seconds), -1 without one.
int64_t LastNumber(const std::string& text) {
    size_t end = text.find_last_of("0123456789");
    if (end == std::string::npos) return -1;
    size_t begin = end;
    while (begin > 0 && std::isdigit(static_cast<unsigned char>(text[begin - 1]))) --begin;
    return std::stoll(text.substr(begin, end - begin + 1));
}

class MainViewTimelineE2e : public nvr::e2e::StorageServerFixture {
  protected:
    void SetUp() override { platform::ui::set_ui_services(&ui_); }
    void TearDown() override {
        // The view and its timeline go before the event manager's connection, then the model.
        host_.frame.reset();
        if (gate_) gate_->DisconnectEvents();
        FreeViewerWindowTable();
        app_.reset();
        platform::ui::set_ui_services(nullptr);
        nvr::e2e::StorageServerFixture::TearDown();
    }

    // Runs the event loop until `done` or a generous bound.
    template <class F>
    bool PumpUntil(F done, std::chrono::milliseconds bound = 60s) {
        QDeadlineTimer deadline(bound);
        while (!done()) {
            if (deadline.hasExpired()) return false;
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return true;
    }

    // The viewer started against no master server, its main window sized as a desktop's.
    MainView* StartViewer() {
        app_ = std::make_unique<CCanvasUIApp>(host_);
        EXPECT_TRUE(app_->InitInstance(u"-h=nohost"));
        if (!host_.frame) return nullptr;
        host_.frame->resize(1100, 700);
        QApplication::processEvents();
        return host_.frame->GetMainView();
    }

    // The fixture's camera in the viewer's model, recorded by the fixture's storage server, its
    // events connected, and a layout showing it.
    Layout* AddRecordedCamera() {
        using platform::testing::wide;
        storage_ = std::make_unique<StorageServer>(u"store");
        storage_->SetHost(u"127.0.0.1");
        storage_->SetPort(wide(std::to_string(server().apache().port())));
        storage_->SetUser(u"operator");
        storage_->SetPassword(u"op-pw");
        camsim::CameraServer& cam = server().camera_server();
        auto* model = new CameraServer(u"cam", wide(cam.address()), int32_t(NVR_CAMSVR_TYPE_KX_R5));
        model->SetPort(wide(std::to_string(cam.port())));
        model->SetUser(u"admin");
        model->SetPassword(u"admin");
        theCanvasSystem->GetConfigSystem()->AddCameraServer(model);  // the configuration's own server
        model->SetStorageServer(storage_.get());
        gate_ = new Camera(u"Gate", u"", 1, model);
        gate_->SetStorageId(server().options().camera_id);
        model->AddCamera(gate_);
        gate_->ConnectEvents();
        auto* layout = new Layout;
        layout->SetName(u"Gate view");
        layout->AddPlacement(new IoPointPosition(gate_->GetPointer(), 0, 0, 320, 257));
        theCanvasSystem->GetPersonalLayouts()->AddItem(layout);
        return layout;
    }

    // What the access engine's data connection carries for one request of the camera (its
    // command and time range), to the end of the request's task.
    nvr::e2e::StreamContents Served(const std::string& request, const char* name) {
        const int id = server().setup();
        EXPECT_GT(id, 0) << server().diagnostics();
        if (id <= 0) return {};
        const std::filesystem::path body =
            server().root() / ("timeline-" + std::string(name) + "-" + std::to_string(id) + ".bin");
        nvr::e2e::BackgroundProcess data;
        EXPECT_TRUE(server().open_data(data, body, id));
        nvr::e2e::StreamContents c =
            server().wait_stream(body, [](const nvr::e2e::StreamContents& s) { return s.started; }, 30s);
        EXPECT_TRUE(c.started) << "no start packet on the data connection";
        const std::string reply = server()
                                      .control(request + "&connection_id=" + std::to_string(id) +
                                               "&client_id=9&camera_id=" + server().camera_id_text())
                                      .body;
        EXPECT_NE(reply.find("stream-id: "), std::string::npos) << reply;
        c = server().wait_stream(body, [](const nvr::e2e::StreamContents& s) { return !s.ended.empty(); }, 60s);
        EXPECT_FALSE(c.ended.empty()) << server().diagnostics();
        return c;
    }

    // The events the access engine answers for the camera from `fromMs` to `toMs`.
    std::vector<ServedEvent> ServedEvents(int64_t fromMs, int64_t toMs) {
        std::vector<ServedEvent> out;
        const nvr::e2e::StreamContents c = Served(
            "command=event&time_range=" + Storage::range_time_ms(fromMs) + "_" + Storage::range_time_ms(toMs),
            "events");
        for (const std::string& line : c.events) {
            ServedEvent e;
            if (ParseServedEvent(line, e)) out.push_back(e);
        }
        return out;
    }

    // The recorded time (ms) of the camera's first frame at or after second `fromSec`, as the
    // access engine transfers the recording from there; 0 when it transfers none.
    int64_t FirstRecordedFrameMs(int64_t fromSec) {
        const nvr::e2e::StreamContents c =
            Served("command=video&transfer=1&time_range=" + Storage::range_time(fromSec * 1000) + "_" +
                       Storage::range_time((fromSec + 5) * 1000),
                   "frames");
        return c.frames.empty() ? 0 : c.frames.front().time_ms;
    }

    platform::testing::TempDir root_;
    platform::testing::ScopedEnv env_{"HALVI_VIEWER_ROOT", root_.path().c_str()};
    platform::ui::RecordingUiServices ui_;
    cui_testing::FrameHost host_;
    std::unique_ptr<CCanvasUIApp> app_;
    std::unique_ptr<StorageServer> storage_;  // outlives the model's camera servers
    Camera* gate_ = nullptr;                  // the model's
};

}  // namespace

TEST_F(MainViewTimelineE2e, SensorMarkersAndTheRecordingLieWhereTheEngineSaysTheyHappened) {
    nvr::e2e::StorageServerOptions options;
    options.sensor_inputs = 1;  // its schedule block gives the sensor's events priority 3
    if (!start_server(options)) return;
    // Recording has begun: the engine has flushed its first index.
    const auto until = std::chrono::steady_clock::now() + 90s;
    while (!server().standby_index_exists()) {
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "nothing recorded\n" << server().diagnostics();
        std::this_thread::sleep_for(50ms);
    }
    const int64_t startedMs = Storage::wall_ms();
    // The engine answers the recording's start (its event files are indexed) before the viewer
    // asks for the time before it registers.
    const auto servesRecordingStart = [&] {
        for (const ServedEvent& e : ServedEvents(startedMs - 600'000, Storage::wall_ms() + 1000))
            if (e.code == "RECD1") return true;
        return false;
    };
    while (!servesRecordingStart()) {
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "no recording start served\n" << server().diagnostics();
        if (HasFatalFailure()) return;
    }

    MainView* view = StartViewer();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(view->Events()->TimelineWindow() != nullptr);
    view->Events()->ShowPanel(true);
    view->LayoutPanels();
    Layout* layout = AddRecordedCamera();
    ASSERT_TRUE(view->Layouts()->ShowLayoutItem(layout, false));
    EventSlateCore* timeline = view->Timeline();
    ASSERT_NE(timeline, nullptr);
    ASSERT_TRUE(timeline->IsRegistered(gate_->GetPointer()))
        << "found " << (theCanvasSystem->GetConfigSystem()->FindIoPoint(gate_->GetPointer()) == gate_) << " storage "
        << (gate_->GetCameraServer()->GetStorageServer() != nullptr) << " working "
        << (view->Layouts()->Core().GetWorkingLayout() != nullptr) << " tiles " << view->Layouts()->Core().Tiles().size();

    // The sensor goes on and off; each change is an event the timeline draws.
    const auto sensMarkers = [&] {
        size_t n = 0;
        for (int32_t g = 0; g < 10; ++g)
            if (EventIconGroup* group = timeline->IconMgr()->GetGroup(g))
                for (size_t i = 0; i < group->ChildCount(); ++i)
                    if (EventIcon* marker = group->MarkerAt(i); marker && marker->GetRecord()->code / 2 == kSensType)
                        ++n;
        return n;
    };
    camsim::CameraServer& cam = server().camera_server();
    cam.setInput(1, true);
    ASSERT_TRUE(PumpUntil([&] { return sensMarkers() >= 1; })) << server().diagnostics();
    cam.setInput(1, false);
    ASSERT_TRUE(PumpUntil([&] { return sensMarkers() >= 2; })) << server().diagnostics();

    // What the engine answers for the time since the recording began.
    const std::vector<ServedEvent> served = ServedEvents(startedMs - 600'000, Storage::wall_ms() + 1000);
    std::vector<ServedEvent> sensors, recordingStarts;
    for (const ServedEvent& e : served) {
        if (e.code.rfind("SENS", 0) == 0) sensors.push_back(e);
        if (e.code == "RECD1") recordingStarts.push_back(e);
    }
    ASSERT_GE(sensors.size(), 2u) << server().diagnostics();
    std::string codes;
    for (const ServedEvent& e : served) codes += e.code + "@" + std::to_string(e.time) + " ";
    ASSERT_FALSE(recordingStarts.empty()) << codes << "\n" << server().diagnostics();

    // The recording's start has reached the timeline (through the range it asked for).
    const auto recordingKnown = [&] {
        const auto& ranges = timeline->Tracker().ranges();
        const auto found = ranges.find(gate_->GetPointer());
        if (found == ranges.end()) return false;
        for (const RecordingMarker& m : found->second.markers())
            if (m.IsStart()) return true;
        return false;
    };
    ASSERT_TRUE(PumpUntil(recordingKnown)) << server().diagnostics();

    // The closest view (450 s on the width) with now at 90 %, once the recording has lasted a
    // few seconds: its shading is then several pixels wide.
    const ServedEvent& recd = recordingStarts.front();
    ASSERT_TRUE(PumpUntil([&] { return Storage::wall_ms() / 1000 >= recd.time + 5; }));
    TimelineMgr* manager = view->Events()->Logic().Timeline();
    ASSERT_NE(manager, nullptr);
    manager->SetSpan(450);
    manager->ShowNow();

    // The picture and the view it shows, taken together.
    QApplication::processEvents();
    EventMfcSlate* window = view->Events()->TimelineWindow();
    const QImage picture = window->viewport()->grab().toImage();
    const int64_t start = timeline->VisibleStart(), span = timeline->VisibleSpan();
    const int32_t width = timeline->ClientWidth();
    ASSERT_GT(width, 100);
    ASSERT_EQ(picture.width(), width);
    const auto xOf = [&](int64_t t) { return int32_t((t - start) * width / span); };
    const auto hasColourNear = [&](int32_t x, int32_t y, QRgb colour) {
        for (int32_t dx = -1; dx <= 1; ++dx)
            if (x + dx >= 0 && x + dx < picture.width() && (picture.pixel(x + dx, y) & 0xFFFFFF) == (colour & 0xFFFFFF))
                return true;
        return false;
    };
    for (const ServedEvent& e : sensors) {
        SCOPED_TRACE(e.code + " at " + std::to_string(e.time));
        EXPECT_EQ(e.priority, 3);
        EXPECT_TRUE(hasColourNear(xOf(e.time), 30, qRgb(255, 255, 0)));
    }
    // The first recording start shades from its time less its lead; nothing before it.
    const int64_t lead = LastNumber(recd.description);
    ASSERT_GE(lead, 0) << recd.description;
    const int32_t shadeFrom = xOf(recd.time - lead);
    ASSERT_GT(shadeFrom, 2);
    std::string known;
    for (const RecordingMarker& m : timeline->Tracker().ranges().at(gate_->GetPointer()).markers())
        known += std::to_string(m.kind) + "@" + std::to_string(m.time) + " ";
    EXPECT_TRUE(hasColourNear(shadeFrom + 1, 5, qRgb(35, 35, 35)))
        << recd.description << "\nserved: " << codes << "\ntimeline: " << known << " start " << start << " span "
        << span << " width " << width << " from x " << shadeFrom << " highlighted "
        << timeline->Tracker().IsHighlighted(gate_->GetPointer());
    EXPECT_NE(picture.pixel(shadeFrom - 2, 5) & 0xFFFFFF, 0x232323u);
    EXPECT_EQ(picture.pixel((shadeFrom + xOf(Storage::wall_ms() / 1000)) / 2, 5) & 0xFFFFFF, 0x232323u);

    // The status bar's count: the events the engine answers for the range in view that the
    // timeline marks (neither FILE nor RCNT, priority 1 to 5), as that picture drew them.
    size_t inView = 0;
    std::string answered;
    for (const ServedEvent& e : ServedEvents(start * 1000, (start + span) * 1000)) {
        answered += e.code + ":" + std::to_string(e.priority) + "@" + std::to_string(e.time) + " ";
        if (e.code.rfind("FILE", 0) != 0 && e.code.rfind("RCNT", 0) != 0 && e.priority >= 1 && e.priority <= 5 &&
            e.time >= start && e.time < start + span)
            ++inView;
    }
    ASSERT_GE(inView, sensors.size()) << answered;
    CUI_MainFrame* frame = host_.frame.get();
    if (!frame->IsStatusBarShown()) frame->OnCommand(ID_VIEW_STATUS_BAR);
    if (!frame->IsCommandChecked(678)) frame->OnCommand(678);  // the timeline shown
    ASSERT_TRUE(frame->IsStatusBarShown() && frame->IsCommandChecked(678));
    frame->RefreshStatusBar(int64_t(std::time(nullptr)) + 100000);  // past the refresh throttle
    EXPECT_EQ(frame->PaneText(ID_PANE_EVENTS).toStdString(), "Display event : " + std::to_string(inView))
        << "answered in view: " << answered;
}

TEST_F(MainViewTimelineE2e, DraggingThePlayHeadStartsTheRecordingAtTheDroppedSecond) {
    if (!start_server({})) return;
    // Some seconds recorded, so that the drop lands inside the recording.
    const auto until = std::chrono::steady_clock::now() + 90s;
    while (!server().standby_index_exists()) {
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "nothing recorded\n" << server().diagnostics();
        std::this_thread::sleep_for(50ms);
    }
    const int64_t recordingFrom = Storage::wall_ms() / 1000;

    MainView* view = StartViewer();
    ASSERT_NE(view, nullptr);
    view->Events()->ShowPanel(true);
    view->LayoutPanels();
    Layout* layout = AddRecordedCamera();
    ASSERT_TRUE(view->Layouts()->ShowLayoutItem(layout, false));
    ASSERT_EQ(view->Layouts()->Core().Tiles().size(), 1u);
    auto* tile = dynamic_cast<VideoInputIcon*>(view->Layouts()->Core().Tiles().front());
    ASSERT_NE(tile, nullptr);
    EventSlateCore* timeline = view->Timeline();
    ASSERT_NE(timeline, nullptr);
    TimelineMgr* manager = view->Events()->Logic().Timeline();
    ASSERT_NE(manager, nullptr);

    // The tile selected: the play head shows, at now while live.
    view->Layouts()->Core().Selection().SetSelected(tile, true, true);
    ASSERT_TRUE(PumpUntil([&] { return timeline->Playhead()->IsVisible(); }));
    // The closest view, and a drop far enough back to be clear of now, once that much is recorded.
    manager->SetSpan(450);
    manager->ShowNow();
    constexpr int32_t kDragPixels = 40;  // about 18 s at 450 s on a thousand pixels
    const int32_t width = timeline->ClientWidth();
    ASSERT_GT(width, 400);
    const int64_t dragSeconds = int64_t(kDragPixels) * timeline->VisibleSpan() / width;
    ASSERT_TRUE(PumpUntil([&] { return Storage::wall_ms() / 1000 >= recordingFrom + dragSeconds + 3; }, 120s));
    manager->ShowNow();
    QApplication::processEvents();

    EventMfcSlate* window = view->Events()->TimelineWindow();
    QWidget* surface = window->viewport();
    const SaRect head = timeline->Playhead()->ComputeRect();
    const int64_t start = timeline->VisibleStart(), span = timeline->VisibleSpan();
    const int32_t x = int32_t((int64_t(head.left + head.right) / 2) * width / span);
    const QPoint from(x, 25), to(x - kDragPixels, 25);
    const size_t before = server().apache_requests({"command=video"});
    QTest::mousePress(surface, Qt::LeftButton, {}, from);
    QTest::mouseMove(surface, QPoint(x - kDragPixels / 2, 25));
    QTest::mouseMove(surface, to);
    QTest::mouseRelease(surface, Qt::LeftButton, {}, to);

    // The play head stands at the dropped place (to a pixel's seconds) ...
    int64_t dropped = 0;
    ASSERT_TRUE(manager->GetPlayhead(dropped)) << "still live after the drop";
    const int64_t underPointer = start + int64_t(to.x()) * span / width;
    EXPECT_NEAR(double(dropped), double(underPointer), double(span / width + 1));
    // ... and the engine is asked for the recording from that second.
    const std::string range = "time_range=" + Storage::range_time(dropped * 1000);
    ASSERT_TRUE(PumpUntil([&] { return server().apache_requests({"command=video", range}) > 0; }))
        << "asked " << server().apache_requests({"command=video"}) - before << " other video requests\n"
        << server().access_log();
    // The tile shows the recording from there: its first picture is the first frame recorded from
    // that second on, as the access engine itself transfers the recording from it.
    int64_t firstMs = 0;
    uint64_t shown = 0;
    ASSERT_TRUE(PumpUntil([&] {
        shown = tile->RecordedRoad().stored_frames();
        if (tile->GetState() != kTileRecorded || shown == 0) return false;
        firstMs = tile->GetPictureTimeMs();
        return firstMs > 0;
    })) << "state " << tile->GetState() << "\n" << server().diagnostics();
    const int64_t recordedMs = FirstRecordedFrameMs(dropped);
    ASSERT_GE(recordedMs, dropped * 1000) << server().diagnostics();
    EXPECT_EQ(firstMs, recordedMs) << "dropped at " << dropped * 1000 << ", read after " << shown
                                   << " picture(s)";
}
