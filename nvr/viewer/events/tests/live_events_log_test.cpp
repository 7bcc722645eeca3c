// The live events log's timer on records handed to it as the event managers
// hand them: what is listed or only alerted, when the log shows itself, which
// events pop up their camera and reach the camera's tiles, old events, and
// the process-wide start and destruction times.
#include "nvr/viewer/events/live_log/live_events_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "nvr/viewer/foundation/observer/subject.h"
#include "nvr/viewer/model/config/config_system.h"
#include "nvr/viewer/model/events/mdl_event_mgr.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/iopoints/io_point.h"
#include "nvr/viewer/model/servers/camera_server.h"
#include "nvr/viewer/model/servers/storage_server.h"
#include "nvr/viewer/model/stream/vsp_types.h"
#include "nvr/viewer/model/tests/fake_access_engine.h"
#include "nvr/viewer/model/tests/scripted_event_server.h"
#include "nvr/viewer/video/tile/video_input_icon.h"
#include "platform/testing/ports.h"
#include "platform/testing/temp_dir.h"
#include "platform/testing/tools.h"

namespace {

class QuietSound : public AlertSound {
  public:
    void Play() override { ++plays; }
    int plays = 0;
};

class FakeLogHost : public LiveEventsLogHost {
  public:
    bool UsesStorageServer() override { return storage; }
    bool HiddenByCommandLine() override { return hideOption; }
    void ShowWindow(bool show) override { shown.push_back(show); }
    void PostConnectionLost(const std::u16string& text, const std::u16string& server) override {
        lost.push_back(text);
        lostServers.push_back(server);
    }
    void PopUpIoPoint(const IoPointer&) override { ++popUps; }
    bool WorkingLayoutContains(const IoPointer&) override { return placed; }
    ConfigSystem* Config() override { return config; }
    int64_t Now() override { return now; }

    bool storage = true;
    bool hideOption = false;
    bool placed = false;
    ConfigSystem* config = nullptr;
    int64_t now = 1206871200;
    std::vector<bool> shown;
    std::vector<std::u16string> lost;
    std::vector<std::u16string> lostServers;
    int popUps = 0;
};

// Counts the latest-event notices a camera's observers get, and keeps the last.
class LatestEventCounter : public IObserver {
  public:
    void update(UpdateData* data) override {
        if (auto* latest = dynamic_cast<UpdateLatestEvent*>(data)) {
            ++notices;
            last_kind = latest->kind();
            last = *latest;
        }
    }
    Subject* subject() override { return nullptr; }
    int notices = 0;
    int32_t last_kind = -1;
    UpdateLatestEvent last{nullptr, 0, 0, 0, u""};
};

struct LogFixture {
    LogFixture() : settings((dir.path() / "operatorconsole.ini").string(), {}), list(sound) {
        LiveEventsLog::ResetProcessTimes();
    }
    void Start() {
        log = std::make_unique<LiveEventsLog>(host, list, settings);
        log->Initialise();
    }
    void Deliver(int64_t time, int32_t code, int32_t priority, int32_t milliseconds = 0) {
        records.push_back(std::make_unique<MDL_EventRecord>(MDL_EventRecord{
            .time = time, .milliseconds = milliseconds, .code = code, .priority = priority, .description = u"e"}));
        log->OnEvents(&camera, MDL_EventList{records.back().get()});
    }
    platform::testing::TempDir dir;
    nvr_ClientSettings settings;
    QuietSound sound;
    EventListModel list;
    FakeLogHost host;
    IoPoint camera;
    std::vector<std::unique_ptr<MDL_EventRecord>> records;
    std::unique_ptr<LiveEventsLog> log;
};

constexpr int32_t kSens1 = 7, kMotn1 = 9, kFile1 = 15, kOper1 = 11;

}  // namespace

TEST(LiveEventsLog, TimerListsAlertsShowsAndPopsUpPerSettings) {
    struct Case {
        const char* name;
        int32_t code;
        int32_t priority;
        int32_t requireAck, dontShow, popup;
        bool placed;
        int rows;
        size_t entries;
        bool shows;  // the log showed itself
        int popUps;
        int notices;
    };
    const Case cases[] = {
        {"sensor", kSens1, 3, 0, 0, 0, false, 1, 1, false, 0, 0},
        {"file event", kFile1, 3, 1, 0, 1, true, 0, 0, false, 0, 0},
        {"priority 0", kSens1, 0, 0, 0, 0, false, 0, 0, false, 0, 0},
        {"acknowledge shows", kOper1, 2, 1, 0, 0, false, 1, 1, true, 0, 0},
        {"hidden priority", kSens1, 2, 1, 1, 0, false, 0, 0, false, 0, 0},
        {"sensor pops up", kSens1, 3, 0, 0, 1, false, 1, 1, false, 1, 0},
        {"motion pops up, placed", kMotn1, 3, 0, 0, 1, true, 1, 1, false, 1, 1},
        {"operator event no pop-up", kOper1, 3, 0, 0, 1, true, 1, 1, false, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogFixture f;
        f.settings.EventNotify[c.priority > 0 ? c.priority - 1 : 0].RequireAcknowledge = c.requireAck;
        f.settings.EventNotify[c.priority > 0 ? c.priority - 1 : 0].DontShowEvents = c.dontShow;
        f.settings.PopupVideoWindow = c.popup;
        f.host.placed = c.placed;
        LatestEventCounter tiles;
        f.camera.attach(&tiles);
        f.Start();
        EXPECT_TRUE(f.log->IsClosed());
        f.Deliver(f.host.now + 1, c.code, c.priority, 250);
        EXPECT_EQ(f.log->PendingCount(), 1u);
        f.log->OnTimer();
        EXPECT_EQ(f.log->PendingCount(), 0u);
        EXPECT_EQ(f.list.RowCount(), c.rows);
        EXPECT_EQ(f.list.EntryCount(), c.entries);
        EXPECT_EQ(!f.host.shown.empty() && f.host.shown.back(), c.shows);
        EXPECT_EQ(f.settings.ShowLogWindow.load(), c.shows ? 1 : 0);
        EXPECT_EQ(f.log->IsShown(), c.shows);
        EXPECT_EQ(f.host.popUps, c.popUps);
        EXPECT_EQ(tiles.notices, c.notices);
        if (c.notices > 0) {
            // A change notice of the camera with a copy of the event, to the millisecond.
            EXPECT_EQ(tiles.last_kind, UPDATE_CHANGED);
            EXPECT_EQ(tiles.last.subject(), &f.camera);
            EXPECT_EQ(tiles.last.time, f.host.now + 1);
            EXPECT_EQ(tiles.last.milliseconds, 250);
            EXPECT_EQ(tiles.last.code_index, c.code);
            EXPECT_EQ(tiles.last.priority, c.priority);
            EXPECT_EQ(tiles.last.text, u"e");
        }
        f.camera.detach(&tiles);
    }
}

// Events from before the last log went reappear, silent: no showing, no
// pop-up; "-hide=1" keeps the log hidden whatever the settings.
TEST(LiveEventsLog, OldEventsAndTheHideOptionNeverShowTheLog) {
    LogFixture f;
    f.settings.EventNotify[0].RequireAcknowledge = 1;
    f.settings.EventNotify[0].AudioAlert = 1;
    f.settings.PopupVideoWindow = 1;
    f.Start();
    f.log.reset();  // the last log went at `now`
    EXPECT_EQ(LiveEventsLog::LastDestroyedTime(), f.host.now);
    f.host.now += 100;
    f.Start();
    EXPECT_EQ(LiveEventsLog::LogStartTime(), f.host.now - 100);  // set once
    f.Deliver(f.host.now - 150, kSens1, 1);
    f.log->OnTimer();
    ASSERT_EQ(f.list.RowCount(), 1);
    EXPECT_TRUE(f.list.EntryAtRow(0)->acknowledged);
    EXPECT_TRUE(f.host.shown.empty() || !f.host.shown.back());
    EXPECT_EQ(f.host.popUps, 0);

    f.host.hideOption = true;
    f.Deliver(f.host.now + 1, kSens1, 1);
    f.log->OnTimer();
    EXPECT_EQ(f.list.RowCount(), 2);
    ASSERT_FALSE(f.host.shown.empty());
    EXPECT_FALSE(f.host.shown.back());
    EXPECT_EQ(f.settings.ShowLogWindow.load(), 1);
    for (int i = 0; i < 4; ++i) f.list.Tick();
    EXPECT_EQ(f.sound.plays, 2);
}

TEST(LiveEventsLog, ToggleAndCloseFollowShowLogWindow) {
    {
        LogFixture f;
        f.Start();
        EXPECT_FALSE(f.log->IsShown());
        f.log->Toggle();
        EXPECT_TRUE(f.log->IsShown());
        EXPECT_EQ(f.settings.ShowLogWindow.load(), 1);
        f.log->Close();
        EXPECT_FALSE(f.log->IsShown());
        EXPECT_TRUE(f.log->IsClosed());
        EXPECT_EQ(f.host.shown, (std::vector<bool>{true, false}));
    }
    LogFixture none;  // without a storage server the setting stays
    none.host.storage = false;
    none.Start();
    none.log->Toggle();
    EXPECT_EQ(none.settings.ShowLogWindow.load(), 0);
    EXPECT_FALSE(none.log->IsShown());
}

TEST(LiveEventsLog, LostTextNamesTheServer) {
    const std::u16string text = StorageServerLostText(u"store");
    EXPECT_EQ(text.rfind(u"Communication with the Storage Server (store) has failed.", 0), 0u);
    EXPECT_NE(text.find(u"press 'OK' to reconnect"), std::u16string::npos);
}

// Two storage servers, each with one camera whose event manager is connected
// (to a port nobody answers); the log is driven by the notices their command
// connections would give it.
struct TwoServers {
    TwoServers() {
        for (const char16_t* name : {u"north", u"south"}) {
            auto* server = new StorageServer(name);
            auto* cameras = new CameraServer(1);
            auto* camera = new Camera;
            cameras->AddCamera(camera);
            server->AddCameraServer(cameras);
            config.AddStorageServer(server);
            servers.push_back(server);
            managers.push_back(&camera->GetEventMgr());
        }
        Reconnect();
        f.host.config = &config;
        f.log = std::make_unique<LiveEventsLog>(f.host, f.list, f.settings);
    }
    ~TwoServers() {
        f.log.reset();
        for (MDL_EventMgr* m : managers) m->mem_Disconnect();
    }
    void Reconnect() {
        for (MDL_EventMgr* m : managers)
            ASSERT_TRUE(m->mem_Connect("0000000000000001", u"127.0.0.1", port, u"u", u"p"));
    }
    void Notice(size_t server, int32_t code) { f.log->OnConnectionState(*servers[server], code); }
    static std::u16string FreePort() {
        const std::string digits = std::to_string(platform::testing::free_loopback_port());
        return std::u16string(digits.begin(), digits.end());
    }
    const std::u16string port = FreePort();
    ConfigSystem config;
    std::vector<StorageServer*> servers;
    std::vector<MDL_EventMgr*> managers;
    LogFixture f;
};

// One report per outage and server; every failure notice marks the server's
// managers lost; set up ends the outage.
TEST(LiveEventsLog, ConnectionNoticesReportEachOutageOnceAndMarkEveryTime) {
    TwoServers t;
    t.Notice(0, VSP_NOTIFY_DOWN);
    EXPECT_FALSE(t.managers[0]->mem_IsConnected());
    EXPECT_TRUE(t.managers[1]->mem_IsConnected());
    ASSERT_EQ(t.f.host.lost.size(), 1u);
    EXPECT_EQ(t.f.host.lost[0], StorageServerLostText(u"north"));
    EXPECT_EQ(t.f.host.lostServers[0], u"north");
    EXPECT_TRUE(t.servers[0]->GetFailureReported());

    // The same outage: marked again, not reported again.
    t.Reconnect();
    t.Notice(0, VSP_NOTIFY_DOWN);
    EXPECT_FALSE(t.managers[0]->mem_IsConnected());
    EXPECT_EQ(t.f.host.lost.size(), 1u);

    // Set up again: the flag goes, nothing is marked, and the next outage is reported.
    t.Reconnect();
    t.Notice(0, VSP_NOTIFY_SET_UP);
    EXPECT_FALSE(t.servers[0]->GetFailureReported());
    EXPECT_TRUE(t.managers[0]->mem_IsConnected());
    EXPECT_EQ(t.f.host.lost.size(), 1u);
    t.Notice(0, VSP_NOTIFY_DOWN);
    EXPECT_EQ(t.f.host.lost.size(), 2u);
    EXPECT_TRUE(t.managers[1]->mem_IsConnected());
}

// A report dropped unasked (another server's question was up) is given again
// on the server's next failure notice; the other server stays reported.
TEST(LiveEventsLog, ADroppedReportIsGivenAgainOnTheNextNotice) {
    TwoServers t;
    t.Notice(0, VSP_NOTIFY_DOWN);
    t.Notice(1, VSP_NOTIFY_DOWN);
    ASSERT_EQ(t.f.host.lostServers, (std::vector<std::u16string>{u"north", u"south"}));
    t.f.log->ReportDropped(u"south");
    EXPECT_FALSE(t.servers[1]->GetFailureReported());
    EXPECT_TRUE(t.servers[0]->GetFailureReported());
    t.Notice(0, VSP_NOTIFY_DOWN);
    t.Notice(1, VSP_NOTIFY_DOWN);
    EXPECT_EQ(t.f.host.lostServers, (std::vector<std::u16string>{u"north", u"south", u"south"}));
    t.f.log->ReportDropped(u"nowhere");
    EXPECT_TRUE(t.servers[0]->GetFailureReported());
    EXPECT_TRUE(t.servers[1]->GetFailureReported());
}

// A live stream whose retries are used up waits for the log: every 60th tick
// (30 s) the log has each camera's manager ask for it again, no tick before.
TEST(LiveEventsLog, EverySixtiethTickAsksAWaitingLiveStreamAgain) {
    vsptest::FakeAccessEngine fake;
    ASSERT_TRUE(fake.ok());
    vsptest::EventServer server{fake};
    ConfigSystem config;
    auto* storage = new StorageServer(u"store");
    auto* cameras = new CameraServer(1);
    auto* camera = new Camera;
    cameras->AddCamera(camera);
    storage->AddCameraServer(cameras);
    config.AddStorageServer(storage);
    MDL_EventMgr& manager = camera->GetEventMgr();
    ASSERT_TRUE(manager.mem_Connect(vsptest::kCamera, vsptest::kHost, fake.port_text(), vsptest::kUser,
                                    vsptest::kPassword));
    LogFixture f;
    f.host.config = &config;
    f.log = std::make_unique<LiveEventsLog>(f.host, f.list, f.settings);

    // A live view whose stream the engine ends as soon as it is asked for, until the
    // manager stops retrying.
    struct LiveView final : MDL_ClientInterest {
        LiveView() : MDL_ClientInterest(int64_t(std::time(nullptr)), VSP_EVENT_OPEN_END, "live view") {}
        void OnEvents(const MDL_EventList&) override {}
    };
    int viewer = 0;
    manager.mem_RegisterClient(&viewer, nullptr);
    server.end_live_at_once(true);
    manager.mem_AddInterest(&viewer, new LiveView);
    const auto waiting = [&] {
        const auto known = manager.mem_KnownRanges();
        for (const MDL_EventMgr::RangeInfo& r : known)
            if (!r.complete) return false;
        return !known.empty() && server.live_requests().size() >= 10;
    };
    for (const auto until = std::chrono::steady_clock::now() + platform::testing::kArrives;
         !waiting() && std::chrono::steady_clock::now() < until;)
        std::this_thread::yield();
    ASSERT_TRUE(waiting());
    const size_t asked = server.live_requests().size();

    // A restart before the 60th tick would start a new round of ended requests.
    for (int tick = 1; tick < 60; ++tick) f.log->OnTimer();
    EXPECT_TRUE(waiting());
    EXPECT_EQ(server.live_requests().size(), asked);
    server.end_live_at_once(false);
    f.log->OnTimer();
    EXPECT_TRUE(fake.wait_for([asked](const std::vector<vsptest::FakeRequest>& requests) {
        size_t live = 0;  // a live request's range has no end
        for (const vsptest::FakeRequest& r : requests)
            live += r.command == "event" && r.param("time_range").size() == 15;
        return live >= asked + 1;
    }));
    EXPECT_EQ(server.live_requests().size(), asked + 1);

    f.log.reset();
    manager.mem_UnregisterClient(&viewer);
    manager.mem_Disconnect();
}
