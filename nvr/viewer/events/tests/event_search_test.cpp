// The event search: its criteria, the local times it searches, its thread
// against the cameras' event managers on a scripted access engine (scopes,
// a refusing manager, cancelling), and the budgeted hand-over to the list.
#include "nvr/viewer/events/search/event_search.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "nvr/viewer/foundation/tests/log_capture.h"
#include "nvr/viewer/model/areas/area.h"
#include "nvr/viewer/model/config/config_system.h"
#include "nvr/viewer/model/events/mdl_event_mgr.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/servers/camera_server.h"
#include "nvr/viewer/model/servers/storage_server.h"
#include "nvr/viewer/model/stream/vsp_types.h"
#include "nvr/viewer/model/tests/fake_access_engine.h"
#include "nvr/viewer/model/tests/scripted_event_server.h"
#include "platform/clock/calendar.h"
#include "platform/testing/scoped_time_zone.h"
#include "platform/testing/tools.h"

namespace {

using platform::clock::SystemTime;
using platform::testing::ScopedTimeZone;

constexpr int64_t kT0 = 1199232000;  // 2008-01-02 00:00:00 UTC

int32_t Code(int32_t type, int32_t state) {
    return 2 * type + state;
}

MDL_EventRecord Record(int32_t code, int32_t priority, std::u16string text = u"Camera 1") {
    MDL_EventRecord r;
    r.time = kT0;
    r.code = code;
    r.priority = priority;
    r.description = std::move(text);
    return r;
}

SystemTime Local(int year, int month, int day, int hour, int minute, int second) {
    return platform::clock::calendar_time(year, month, day, hour, minute, second);
}

TEST(EventSearchCriteriaTest, KeepsWhatTheCriteriaAsk) {
    constexpr int32_t kSensor = 3, kMotion = 4, kFile = 7;
    struct Case {
        const char* what;
        EventSearchCriteria criteria;
        MDL_EventRecord event;
        bool kept;
    };
    const Case cases[] = {
        {"anything", {}, Record(Code(kMotion, 1), 3), true},
        {"a file event never", {}, Record(Code(kFile, 0), 3), false},
        {"priority 0 never", {}, Record(Code(kMotion, 1), 0), false},
        {"priority 6 never", {}, Record(Code(kMotion, 1), 6), false},
        {"priority asked", {.priority = 2}, Record(Code(kMotion, 1), 2), true},
        {"another priority", {.priority = 2}, Record(Code(kMotion, 1), 3), false},
        {"type asked", {.type = kMotion}, Record(Code(kMotion, 0), 3), true},
        {"another type", {.type = kMotion}, Record(Code(kSensor, 1), 3), false},
        {"sensor off", {.type = kSensor, .state = 0}, Record(Code(kSensor, 0), 3), true},
        {"sensor on is not off", {.type = kSensor, .state = 0}, Record(Code(kSensor, 1), 3), false},
        {"motion off is not a sensor", {.type = kSensor, .state = 0}, Record(Code(kMotion, 0), 3), false},
        {"text inside", {.description = u"door"}, Record(Code(kMotion, 1), 3, u"back door open"), true},
        {"text case differs", {.description = u"door"}, Record(Code(kMotion, 1), 3, u"Door"), false},
        {"everything at once",
         {.priority = 1, .type = kSensor, .state = 1, .description = u"Gate"},
         Record(Code(kSensor, 1), 1, u"Gate sensor"),
         true},
    };
    for (const Case& c : cases) EXPECT_EQ(EventSearchMatches(c.criteria, c.event), c.kept) << c.what;
}

// The pickers' local date-times, daylight saving decided by the zone's rules.
TEST(EventSearchTimesTest, LocalDateTimesFollowTheZone) {
    ScopedTimeZone zone("Europe/Berlin");
    struct Case {
        SystemTime local;
        int64_t utc;
    };
    const Case cases[] = {
        {Local(2008, 3, 4, 10, 0, 0), 1204621200},  // winter: UTC+1
        {Local(2008, 7, 1, 12, 0, 0), 1214906400},  // summer: UTC+2
        {Local(2000, 1, 1, 0, 0, 0), 946681200},    // the pickers' first day
    };
    for (const Case& c : cases) EXPECT_EQ(EventSearchLocalSeconds(c.local), c.utc) << c.utc;
}

// A list that takes every event handed to it.
struct ListSink : EventSearchResults::Sink {
    void AddEvent(const IoPoint* point, const MDL_EventRecord& event) override {
        rows.push_back({point, &event});
    }
    size_t RowCount() const override { return rows.size(); }
    std::vector<std::pair<const IoPoint*, const MDL_EventRecord*>> rows;
};

TEST(EventSearchResultsTest, ExaminesABudgetATickAndEndsOnce) {
    std::vector<MDL_EventRecord> records;
    for (int i = 0; i < 1000; ++i) records.push_back(Record(Code(3, i % 2), 3));
    MDL_EventList list;
    for (const MDL_EventRecord& r : records) list.push_back(&r);
    // Two points in the map's order (by address).
    int points[2] = {};
    const IoPoint* pa = reinterpret_cast<const IoPoint*>(&points[0]);
    const IoPoint* pb = reinterpret_cast<const IoPoint*>(&points[1]);

    EventSearchResults results;
    results.Begin({.state = 0});
    auto deliver = results.Listener();
    deliver(const_cast<IoPoint*>(pa), MDL_EventList(list.begin(), list.begin() + 700));
    deliver(const_cast<IoPoint*>(pb), MDL_EventList(list.begin() + 700, list.end()));
    results.Completion()();
    ListSink sink;
    std::vector<size_t> examined;
    std::vector<bool> finished;
    for (int tick = 0; tick < 7; ++tick) {
        const EventSearchResults::TickResult r = results.Tick(sink);
        examined.push_back(r.examined);
        finished.push_back(r.finished);
        EXPECT_FALSE(r.empty);
    }
    EXPECT_EQ(examined, (std::vector<size_t>{200, 200, 200, 200, 200, 0, 0}));
    EXPECT_EQ(finished, (std::vector<bool>{false, false, false, false, true, false, false}));
    ASSERT_EQ(sink.rows.size(), 500u);  // the "off" half
    for (size_t i = 0; i < sink.rows.size(); ++i) {
        EXPECT_EQ(sink.rows[i].first, i < 350 ? pa : pb) << i;
        EXPECT_EQ(sink.rows[i].second, &records[2 * i]) << i;
    }

    // A search that finds nothing tells so once it has ended.
    results.Begin({.description = u"nothing like it"});
    deliver(const_cast<IoPoint*>(pa), list);
    ListSink none;
    EXPECT_FALSE(results.Tick(none, 1000).finished);  // not ended yet
    results.Completion()();
    const EventSearchResults::TickResult end = results.Tick(none);
    EXPECT_TRUE(end.finished);
    EXPECT_TRUE(end.empty);
}

// Two cameras of a storage server placed in two zones of one location, a
// third of the same server in the first zone but never connected, and a
// fourth in no zone; every connected manager talks to the scripted engine.
class EventSearchThread : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(fake_.ok());
        storage_ = new StorageServer(u"storage");
        config_.AddStorageServer(storage_);
        auto* server = new CameraServer(u"server", u"127.0.0.1", NVR_CAMSVR_TYPE_KX_R1);
        storage_->AddCameraServer(server);
        for (Camera** c : {&gate_, &yard_, &porch_, &loose_}) {
            *c = new Camera(c == &gate_    ? u"Gate"
                            : c == &yard_  ? u"Yard"
                            : c == &porch_ ? u"Porch"
                                           : u"Loose",
                            u"", server->GetCameraCount() + 1, server);
            server->AddCamera(*c);
        }
        site_ = new Location(u"Site");
        front_ = new Zone(u"Front");
        back_ = new Zone(u"Back");
        front_->Add(gate_->GetPointer());
        front_->Add(porch_->GetPointer());
        back_->Add(yard_->GetPointer());
        site_->AddZone(front_);
        site_->AddZone(back_);
        config_.AddLocation(site_);
        for (Camera* c : {gate_, yard_, loose_})
            ASSERT_TRUE(c->GetEventMgr().mem_Connect(vsptest::kCamera, vsptest::kHost, fake_.port_text(),
                                                     vsptest::kUser, vsptest::kPassword));
        for (int i = 0; i < 120; ++i)
            server_.add(kT0 + i, "MOTN1", 3, "Camera 1: motion " + std::to_string(i));
    }
    void TearDown() override {
        for (Camera* c : {gate_, yard_, loose_}) c->GetEventMgr().mem_Disconnect();
    }

    // A search over [kT0, kT0 + 600) (UTC) through `results`; tells when it ends.
    struct Search {
        EventSearchResults results;
        std::mutex mutex;
        std::condition_variable changed;
        bool ended = false;
        std::unique_ptr<EventSearchThrd> thread = std::make_unique<EventSearchThrd>();

        bool WaitEnded() {
            std::unique_lock lock(mutex);
            return changed.wait_for(lock, platform::testing::kArrives, [&] { return ended; });
        }
    };
    std::unique_ptr<Search> Start(Location* location, Zone* zone, IoPoint* camera) {
        auto s = std::make_unique<Search>();
        s->results.Begin({});
        s->thread->SetListener(s->results.Listener());
        Search* raw = s.get();
        s->thread->SetCompletion([raw, done = s->results.Completion()] {
            done();
            std::lock_guard lock(raw->mutex);
            raw->ended = true;
            raw->changed.notify_all();
        });
        s->thread->SetParameters(location, zone, camera, Local(2008, 1, 2, 0, 0, 0),
                                 Local(2008, 1, 2, 0, 10, 0), &config_);
        EXPECT_TRUE(s->thread->StartThread("event-search"));
        return s;
    }
    // Everything delivered, counted per camera.
    static std::map<const IoPoint*, size_t> Drain(EventSearchResults& results) {
        ListSink sink;
        for (bool finished = false; !finished;) finished = results.Tick(sink, 1000000).finished;
        std::map<const IoPoint*, size_t> per;
        for (const auto& row : sink.rows) ++per[row.first];
        return per;
    }

    ScopedTimeZone utc_{"UTC"};
    vsptest::FakeAccessEngine fake_;
    vsptest::EventServer server_{fake_};
    ConfigSystem config_;  // goes first: its cameras' managers disconnect before the engine stops
    StorageServer* storage_ = nullptr;
    Camera *gate_ = nullptr, *yard_ = nullptr, *porch_ = nullptr, *loose_ = nullptr;
    Location* site_ = nullptr;
    Zone *front_ = nullptr, *back_ = nullptr;
};

TEST_F(EventSearchThread, AsksTheConnectedCamerasOfItsScope) {
    struct Case {
        const char* what;
        Location* location;
        Zone* zone;
        IoPoint* camera;
        std::vector<const IoPoint*> found;
    };
    const Case cases[] = {
        {"one camera", nullptr, nullptr, yard_, {yard_}},
        {"a camera not connected", nullptr, nullptr, porch_, {}},
        {"a zone", nullptr, front_, nullptr, {gate_}},
        {"a location", site_, nullptr, nullptr, {gate_, yard_}},
        {"everything placed", nullptr, nullptr, nullptr, {gate_, yard_}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto search = Start(c.location, c.zone, c.camera);
        ASSERT_TRUE(search->WaitEnded());
        std::map<const IoPoint*, size_t> expected;
        for (const IoPoint* p : c.found) expected[p] = 120;
        EXPECT_EQ(Drain(search->results), expected);
    }
    // Every manager asked its range once; the later searches had the known events handed over.
    EXPECT_EQ(server_.recorded_requests().size(), 2u);
    for (const vsptest::FakeRequest& r : server_.recorded_requests())
        EXPECT_EQ(r.param("time_range"), "20080102_000000_20080102_001000");
}

// A manager whose live stream has used up its retries refuses new interests:
// the search ends at once, the refusal in its log, instead of waiting for a
// range that is never asked for.
TEST_F(EventSearchThread, ARefusingManagerEndsTheSearch) {
    LogCapture log(LOG_LEVEL_DETAIL);
    // A live view of the gate whose stream the engine ends as soon as it is asked for.
    struct LiveView final : MDL_ClientInterest {
        LiveView() : MDL_ClientInterest(int64_t(std::time(nullptr)), VSP_EVENT_OPEN_END, "live view") {}
        void OnEvents(const MDL_EventList&) override {}
    };
    int live_view = 0;
    MDL_EventMgr& gate = gate_->GetEventMgr();
    gate.mem_RegisterClient(&live_view, nullptr);
    server_.end_live_at_once(true);
    gate.mem_AddInterest(&live_view, new LiveView);
    ASSERT_TRUE(fake_.wait_for([](const std::vector<vsptest::FakeRequest>& asked) {
        size_t live = 0;  // a live request's range has no end
        for (const vsptest::FakeRequest& r : asked)
            live += r.command == "event" && r.param("time_range").size() == 15;
        return live >= 10;
    }));
    // The tenth end leaves the live stream waiting for the timer.
    const auto ended = [&] {
        const auto known = gate.mem_KnownRanges();
        for (const MDL_EventMgr::RangeInfo& r : known)
            if (!r.complete) return false;
        return !known.empty();
    };
    for (const auto until = std::chrono::steady_clock::now() + platform::testing::kArrives;
         !ended() && std::chrono::steady_clock::now() < until;)
        std::this_thread::yield();
    ASSERT_TRUE(ended());
    const size_t asked = server_.recorded_requests().size();

    auto search = Start(nullptr, nullptr, gate_);
    ASSERT_TRUE(search->WaitEnded());
    EXPECT_TRUE(Drain(search->results).empty());
    EXPECT_EQ(server_.recorded_requests().size(), asked);
    EXPECT_EQ(server_.live_requests().size(), 10u);
    search->thread.reset();
    const std::string text = log.text();
    EXPECT_NE(text.find("refused by its event manager"), std::string::npos) << text;
    EXPECT_NE(text.find(" is refused"), std::string::npos) << text;
    EXPECT_EQ(text.find("user canceled"), std::string::npos) << text;
    gate.mem_UnregisterClient(&live_view);
}

// Dropping a search that still waits for an answer kills its thread: it logs
// the interest pending, leaves the manager and still signals its end; the
// answer that comes later reaches nobody.
TEST_F(EventSearchThread, DroppingAWaitingSearchCancelsIt) {
    LogCapture log(LOG_LEVEL_DETAIL);
    server_.hold(true);
    auto search = Start(nullptr, back_, nullptr);
    ASSERT_TRUE(fake_.wait_count("event", 1));
    search->thread.reset();
    EXPECT_TRUE(search->ended);
    ASSERT_TRUE(server_.answer_held());
    const auto answered = [&] {
        const auto known = yard_->GetEventMgr().mem_KnownRanges();
        return !known.empty() && known.back().complete;
    };
    for (const auto until = std::chrono::steady_clock::now() + platform::testing::kArrives;
         !answered() && std::chrono::steady_clock::now() < until;)
        std::this_thread::yield();
    ASSERT_TRUE(answered());
    EXPECT_EQ(search->results.Pending(), 0u);
    const std::string text = log.text();
    EXPECT_NE(text.find("user canceled!"), std::string::npos) << text;
    EXPECT_NE(text.find(" is pending"), std::string::npos) << text;
}

// A kill that comes while the search is still registering its cameras stops
// it at the next camera: the gate's known events reach the listener inside
// its registration, the listener kills the search, and the yard of the second
// zone is never asked.
TEST_F(EventSearchThread, AKillWhileRegisteringStopsAtTheNextCamera) {
    auto first = Start(nullptr, nullptr, gate_);
    ASSERT_TRUE(first->WaitEnded());
    ASSERT_EQ(server_.recorded_requests().size(), 1u);

    LogCapture log(LOG_LEVEL_DETAIL);
    auto search = std::make_unique<Search>();
    search->results.Begin({});
    Search* raw = search.get();
    search->thread->SetListener(
        [raw, deliver = search->results.Listener()](IoPoint* point, const MDL_EventList& events) {
            deliver(point, events);
            (void)raw->thread->SendKill();
        });
    search->thread->SetCompletion([raw, done = search->results.Completion()] {
        done();
        std::lock_guard lock(raw->mutex);
        raw->ended = true;
        raw->changed.notify_all();
    });
    search->thread->SetParameters(nullptr, nullptr, nullptr, Local(2008, 1, 2, 0, 0, 0),
                                  Local(2008, 1, 2, 0, 10, 0), &config_);
    ASSERT_TRUE(search->thread->StartThread("event-search"));
    ASSERT_TRUE(search->WaitEnded());
    EXPECT_EQ(Drain(search->results), (std::map<const IoPoint*, size_t>{{gate_, 120}}));
    EXPECT_EQ(server_.recorded_requests().size(), 1u);
    EXPECT_TRUE(yard_->GetEventMgr().mem_KnownRanges().empty());
    search->thread.reset();
    const std::string text = log.text();
    EXPECT_NE(text.find("user canceled!"), std::string::npos) << text;
    // Only the gate was registered.
    size_t registered = 0;
    for (size_t at = text.find("registering as client"); at != std::string::npos;
         at = text.find("registering as client", at + 1))
        ++registered;
    EXPECT_EQ(registered, 1u) << text;
}

// Searches started and stopped, at once or a little later, while the engine
// keeps dropping its data connection under them: every search signals its end
// once, and none delivers after it is gone. Bounded in count.
TEST_F(EventSearchThread, SearchesComeAndGoWhileTheEngineFlaps) {
    constexpr int kRounds = 24;
    std::atomic<bool> done{false};
    std::atomic<int> drops{0};
    struct Flapper {
        std::atomic<bool>& done;
        std::thread thread;
        ~Flapper() {
            done.store(true);
            thread.join();
        }
    } flapper{done, std::thread([&] {
                  for (int i = 0; i < 2000 && !done.load(); ++i) {
                      fake_.drop_data();
                      drops.fetch_add(1);
                      std::this_thread::yield();
                  }
              })};
    int ended = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        auto search = Start(site_, nullptr, nullptr);
        // Every other search runs on for a while before it is stopped.
        for (int i = 0; round % 2 == 1 && i < 200 * round; ++i) std::this_thread::yield();
        search->thread.reset();
        {
            std::lock_guard lock(search->mutex);
            ended += search->ended;
        }
        const size_t pending = search->results.Pending();
        // Whatever comes later reaches nobody: this search's pending results stay as they were.
        auto next = Start(nullptr, nullptr, gate_);
        next->thread.reset();
        EXPECT_EQ(search->results.Pending(), pending);
    }
    EXPECT_EQ(ended, kRounds);
    EXPECT_GT(drops.load(), 0);
}

}  // namespace
