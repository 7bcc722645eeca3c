// A video tile's manual recording trigger through a whole storage server: Apache with its logins
// in front of the real recording engine, which records the simulated camera. The trigger's POST
// is judged by Apache's access log, by its document as the server received it (through a relay
// in front of Apache, checked by xmllint) and by the operator event the engine writes; that event
// comes back through the viewer's event manager and is handed to the tile as the main view does.
// With a wrong password, and with the engine stopped (Apache then answers 503), the operator gets
// the failure text.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "deploy/testing/recorded_media.h"
#include "deploy/testing/storage_server.h"
#include "deploy/testing/tcp_relay.h"
#include "nvr/viewer/camera/kxc_camera_object.h"
#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "nvr/viewer/foundation/slate/recording_dc.h"
#include "nvr/viewer/model/events/mdl_event_mgr.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/iopoints/io_point_position.h"
#include "nvr/viewer/model/servers/camera_server.h"
#include "nvr/viewer/model/servers/storage_server.h"
#include "nvr/viewer/model/stream/vsp_connect.h"
#include "nvr/viewer/model/stream/vsp_mgr.h"
#include "nvr/viewer/video/tile/testing/test_tile_host.h"
#include "nvr/viewer/video/tile/video_input_icon.h"
#include "platform/testing/temp_dir.h"
#include "platform/text/utf.h"
#include "platform/testing/utf_text.h"
#include "platform/testing/tools.h"

using namespace std::chrono_literals;

namespace {

using platform::testing::kArrives;

using platform::testing::wide;

// The events of the tile's camera as the event manager's live interest receives them (on the
// data thread, under the manager's lock): kept until the test's UI thread hands them on.
struct Forwarded {
    std::mutex mutex;
    std::vector<MDL_EventRecord> events;
};

class LiveEvents final : public MDL_ClientInterest {
  public:
    LiveEvents(int64_t begin, std::shared_ptr<Forwarded> to)
        : MDL_ClientInterest(begin, VSP_EVENT_OPEN_END, "tile events"), to_(std::move(to)) {}
    void OnEvents(const MDL_EventList& events) override {
        std::lock_guard lock(to_->mutex);
        for (const MDL_EventRecord* e : events) to_->events.push_back(*e);
    }

  private:
    std::shared_ptr<Forwarded> to_;
};

class TileTriggerE2e : public nvr::e2e::StorageServerFixture {
  protected:
    void TearDown() override {
        host.reset();
        if (model) model->SetStorageServer(nullptr);
        nvr::e2e::StorageServerFixture::TearDown();
    }
    // Waits as the UI thread: what other threads posted runs, the events received go to the
    // tile as the main view hands them on, and `pred` is asked.
    template <class Pred>
    bool WaitUntil(Pred pred) {
        const auto end = std::chrono::steady_clock::now() + kArrives;
        for (;;) {
            host->RunPosted();
            std::vector<MDL_EventRecord> arrived;
            if (forward) {
                std::lock_guard lock(events->mutex);
                arrived.swap(events->events);
            }
            for (const MDL_EventRecord& e : arrived) {
                UpdateLatestEvent update(camera.get(), e.time, e.code, e.priority, e.description);
                tile->update(&update);
            }
            if (pred()) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(10ms);
        }
    }
    // The texts a draw of the tile puts on its dc.
    bool Shows(const std::string& text) {
        RecordingDc dc;
        tile->Draw(dc, tile->GetBounds(), 1);
        for (const std::string& call : dc.Calls())
            if (call.find(text) != std::string::npos) return true;
        return false;
    }
    // The bodies of the trigger requests the server received through `relay`, in order.
    static std::vector<std::string> TriggerBodies(const nvr::e2e::TcpRelay& relay) {
        std::vector<std::string> bodies;
        for (const std::string& sent : relay.sent())
            for (const std::string& r : nvr::e2e::split_http_requests(sent))
                if (r.rfind("POST /pelorin-nvr/RE_Trigger.fcgi", 0) == 0)
                    bodies.push_back(r.substr(r.find("\r\n\r\n") + 4));
        return bodies;
    }
    // Lines of Apache's access log that hold `text` and were answered `status`.
    size_t Logged(const std::string& text, int status) { return server().apache_requests({text}, status); }
    // The operator events the engine wrote for the camera.
    size_t OperatorLines() {
        size_t n = 0;
        for (const std::string& l : recmedia::event_file_lines(server().event_folder(), server().camera_id_text()))
            n += l.find(":OPER1:") != std::string::npos;
        return n;
    }

    platform::testing::TempDir dir{"tile-trigger-e2e"};
    std::unique_ptr<nvr_ClientSettings> settings =
        std::make_unique<nvr_ClientSettings>((dir.path() / "none.ini").string(), std::vector<std::string>{});
    KXC_CameraMgr mgr;
    std::unique_ptr<StorageServer> storage;
    std::unique_ptr<CameraServer> model;
    std::unique_ptr<Camera> camera;
    std::unique_ptr<IoPointPosition> position;
    std::unique_ptr<TestTileHost> host;
    VideoInputIcon* tile = nullptr;
    std::shared_ptr<Forwarded> events = std::make_shared<Forwarded>();
    bool forward = true;  // the events received go on to the tile
};

}  // namespace

TEST_F(TileTriggerE2e, TheEngineRecordsTheTilesTriggerAndItsEventMarksTheTile) {
    NVR_REQUIRE_TOOL("xmllint");
    if (!start_server()) return;
    const std::u16string port = wide(std::to_string(server().apache().port()));
    // The tile reaches the server through the relay, which keeps what it sent.
    nvr::e2e::TcpRelay relay(uint16_t(server().apache().port()));
    ASSERT_TRUE(relay.ok());
    storage = std::make_unique<StorageServer>(u"Store");
    storage->SetHost(u"127.0.0.1");
    storage->SetPort(wide(std::to_string(relay.port())));
    storage->SetUser(u"operator");
    storage->SetPassword(u"op-pw");
    camsim::CameraServer& cam = server().camera_server();
    model = std::make_unique<CameraServer>(u"cam", wide(cam.address()), int32_t(NVR_CAMSVR_TYPE_KX_R5));
    model->SetPort(wide(std::to_string(cam.port())));
    model->SetUser(wide(server().options().profile.user));
    model->SetPassword(wide(server().options().profile.password));
    model->SetStorageServer(storage.get());
    camera = std::make_unique<Camera>(u"Gate", u"", 1, model.get());
    camera->SetStorageId(server().options().camera_id);

    // The camera's events from now on, as the main view's event manager receives them.
    MDL_EventMgr manager(camera.get());
    ASSERT_TRUE(manager.mem_Connect(server().camera_id_text(), u"127.0.0.1", port, u"operator", u"op-pw"));
    int client = 0;
    manager.mem_RegisterClient(&client, nullptr);
    manager.mem_AddInterest(&client, new LiveEvents(nvr::e2e::StorageServer::wall_ms() / 1000, events));
    {
        // Run after the live request went out: the engine has it.
        VSP_Connect* c = VSP_Mgr::vm_GetInstance()->vm_Connect(u"127.0.0.1", port, u"operator", u"op-pw", nullptr, nullptr);
        ASSERT_TRUE(c->vc_Execute(VSP_Command("keepalive")));
        VSP_Mgr::vm_GetInstance()->vm_Release(c);
    }

    host = std::make_unique<TestTileHost>();
    host->name = u"Gate";
    position = std::make_unique<IoPointPosition>(IoPointer{}, 0, 0, 320, 240 + TileCaptionBarHeight());
    tile = host->Place(new VideoInputIcon(host.get(), position.get(), camera.get(), &mgr));
    ASSERT_TRUE(WaitUntil([&] { return tile->GetState() == kTileLive; })) << tile->GetState();

    // The trigger: Apache passes the POST to the engine, which answers 200 and starts an operator
    // recording of the camera; the tile shows the request sent, then the recording once the
    // engine's operator event has come back.
    const size_t before = OperatorLines();
    forward = false;  // held back until the engine's answer has been seen
    tile->TriggerRecording(true);
    ASSERT_TRUE(WaitUntil([&] { return tile->GetTriggerMark() != kMarkNone || !host->errors.empty(); }))
        << server().diagnostics();
    ASSERT_TRUE(host->errors.empty()) << platform::text::utf16_to_utf8(host->errors.front());
    EXPECT_EQ(Logged("POST /pelorin-nvr/RE_Trigger.fcgi", 200), 1u);
    // The document the server received: well-formed, the camera's trigger with the operator's
    // recording values, no audio (the storage server's version is below 200).
    const std::vector<std::string> bodies = TriggerBodies(relay);
    ASSERT_FALSE(bodies.empty());
    const auto file = dir.path() / "trigger.xml";
    std::ofstream(file, std::ios::binary) << bodies.back();
    int status = -1;
    EXPECT_EQ(platform::testing::run("xmllint --noout '" + file.string() + "' 2>&1", &status), "")
        << bodies.back();
    EXPECT_EQ(status, 0);
    char id[32];
    std::snprintf(id, sizeof id, "%llx", static_cast<unsigned long long>(server().options().camera_id));
    std::string fields = platform::testing::run(
        "xmllint --xpath 'concat(/DAZ/@type, \" \", /DAZ/TRIGGER/@id, \" \", /DAZ/TRIGGER/PRI, \" \", "
        "/DAZ/TRIGGER/TIME, \" \", /DAZ/TRIGGER/RATE, \" \", /DAZ/TRIGGER/RECNOW, \" \", "
        "count(/DAZ/TRIGGER/AUDIO))' '" +
        file.string() + "' 2>&1");
    if (!fields.empty() && fields.back() == '\n') fields.pop_back();
    EXPECT_EQ(fields, std::string("trigger ") + id + " 1 60 5.0 1 0") << bodies.back();
    EXPECT_EQ(tile->GetTriggerMark(), kMarkTriggerSent);
    EXPECT_TRUE(Shows("Starting manual rec."));
    forward = true;
    ASSERT_TRUE(WaitUntil([&] { return tile->GetTriggerMark() == kMarkRecording; })) << server().diagnostics();
    EXPECT_TRUE(Shows("Manual Rec."));
    EXPECT_EQ(OperatorLines(), before + 1);
    manager.mem_Disconnect();

    // Refused logins and a stopped engine: the operator's text on the window's thread.
    const std::string head = "Failed to trigger manual recording for camera \"Gate\" on storage server \"Store\".\n";
    struct Case {
        const char* what;
        std::function<void()> make;
        int status;
        std::string text;
    };
    const Case cases[] = {
        {"wrong password", [&] { storage->SetPassword(u"wrong"); }, 401, head + "Access to the storage server is denied."},
        {"engine stopped",
         [&] {
             storage->SetPassword(u"op-pw");
             ASSERT_EQ(server().stop_recording_engine(), 0) << server().diagnostics();
         },
         503, head + "The storage server is not responding."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        const size_t errors = host->errors.size();
        const size_t answered = Logged("POST /pelorin-nvr/RE_Trigger.fcgi", c.status);
        tile->TriggerRecording(true);
        ASSERT_TRUE(WaitUntil([&] { return host->errors.size() > errors; })) << server().diagnostics();
        EXPECT_EQ(platform::text::utf16_to_utf8(host->errors.back()), c.text);
        EXPECT_GT(Logged("POST /pelorin-nvr/RE_Trigger.fcgi", c.status), answered);
    }
    EXPECT_EQ(OperatorLines(), before + 1);
    EXPECT_FALSE(host->timer_off_ui_thread.load());
}
