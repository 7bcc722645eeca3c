// The event search through a whole storage server: event files laid in the
// recording engine's format before RetrievalDaemon starts, Apache in front.
// The search thread asks the camera's event manager for a range; its results
// fill the list over several ticks of the UI budget, and they are exactly the
// events the engine answers a plain "event" request for the same range; with
// a text or a type and state, exactly the answered events that match.
#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "deploy/testing/storage_server.h"
#include "nvr/viewer/events/search/event_search.h"
#include "nvr/viewer/model/events/mdl_event_mgr.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/testing/event_line.h"
#include "platform/clock/calendar.h"
#include "platform/testing/tools.h"
#include "platform/text/utf.h"

namespace {

using namespace std::chrono_literals;
using Storage = nvr::e2e::StorageServer;

constexpr int kEvents = 1000;

// The description of a line: what follows "camera:CODE:priority:".
std::string LineText(const std::string& line, const std::string& camera) {
    const size_t at = line.find(":" + camera + ":");
    if (at == std::string::npos) return {};
    size_t p = at + camera.size() + 2;
    p = line.find(':', p);
    if (p == std::string::npos) return {};
    p = line.find(':', p + 1);
    return p == std::string::npos ? std::string() : line.substr(p + 1);
}

// The event code of a line: what follows "camera:" up to the next colon.
std::string LineCode(const std::string& line, const std::string& camera) {
    const size_t at = line.find(":" + camera + ":");
    if (at == std::string::npos) return {};
    const size_t p = at + camera.size() + 2;
    const size_t end = line.find(':', p);
    return end == std::string::npos ? std::string() : line.substr(p, end - p);
}

// A list that keeps each row's text.
struct TextSink : EventSearchResults::Sink {
    void AddEvent(const IoPoint*, const MDL_EventRecord& event) override {
        rows.push_back(platform::text::utf16_to_utf8(event.description));
    }
    size_t RowCount() const override { return rows.size(); }
    std::vector<std::string> rows;
};

class EventSearchOnStorage : public nvr::e2e::StorageServerFixture {};

TEST_F(EventSearchOnStorage, ResultsAreTheEnginesEventsOverSeveralTicks) {
    nvr::e2e::StorageServerOptions o;
    o.start_recording_engine = false;
    o.start_access_engine = false;
    if (!start_server(o)) return;
    const std::string camera = server().camera_id_text();

    // A thousand events, two seconds apart, ending an hour ago, of several kinds and priorities.
    const int64_t first = (Storage::wall_ms() / 1000 - 3600 - 2 * kEvents) / 60 * 60;
    static const char* kCodes[] = {"SENS0", "SENS1", "MOTN1", "OPER1", "MOTN0"};
    std::filesystem::create_directories(server().event_folder());
    {
        char name[64];
        const time_t start = time_t(first);
        std::tm tm{};
        gmtime_r(&start, &tm);
        std::strftime(name, sizeof name, "%Y%m%d_%H%M%S", &tm);
        std::ofstream f(server().event_folder() / ("NVR_EVENT_" + camera + "_" + name + ".evt"),
                        std::ios::binary);
        f << "\xEF\xBF\xBE";
        for (int i = 0; i < kEvents; ++i)
            f << model_testing::EventLine({.time = first + 2 * i,
                                           .ms = i % 1000,
                                           .camera = camera,
                                           .code = kCodes[i % 5],
                                           .priority = 1 + i % 5,
                                           .text = (i % 50 == 0    ? "Side door opened "
                                                    : i % 50 == 25 ? "Side Door opened "
                                                                   : "Gate event ") +
                                                   std::to_string(i),
                                           .zone = "+0000"})
              << "\r\n";
    }
    ASSERT_EQ(server().start_access_engine(), "");

    // The range: from a minute before the first to a minute after the last, as local pickers give it.
    const int64_t from = first - 60, to = first + 2 * kEvents + 60;
    platform::clock::SystemTime local_from, local_to;
    ASSERT_TRUE(platform::clock::local_system_time(from, local_from));
    ASSERT_TRUE(platform::clock::local_system_time(to, local_to));

    // What the engine answers for the range.
    const int id = server().setup();
    ASSERT_GT(id, 0) << server().diagnostics();
    nvr::e2e::BackgroundProcess data;
    const std::filesystem::path body = server().root() / "search-events.bin";
    ASSERT_TRUE(server().open_data(data, body, id));
    ASSERT_TRUE(server()
                    .wait_stream(
                        body, [](const nvr::e2e::StreamContents& s) { return s.started; }, 30s)
                    .started);
    const std::string asked =
        "command=event&connection_id=" + std::to_string(id) + "&client_id=7&camera_id=" + camera +
        "&time_range=" + Storage::range_time(from * 1000) + "_" + Storage::range_time(to * 1000);
    ASSERT_EQ(server().control(asked).status, 200) << server().diagnostics();
    const nvr::e2e::StreamContents answered = server().wait_stream(
        body, [](const nvr::e2e::StreamContents& s) { return !s.ended.empty(); }, 60s);
    ASSERT_FALSE(answered.ended.empty()) << server().diagnostics();
    std::vector<std::string> expected, expected_door, expected_sensor_off;
    for (const std::string& line : answered.events) {
        const std::string text = LineText(line, camera);
        expected.push_back(text);
        if (text.find("door") != std::string::npos) expected_door.push_back(text);
        if (LineCode(line, camera) == "SENS0") expected_sensor_off.push_back(text);
    }
    ASSERT_EQ(expected.size(), size_t(kEvents));
    ASSERT_EQ(expected_door.size(), size_t(kEvents / 50));
    ASSERT_EQ(expected_sensor_off.size(), size_t(kEvents / 5));

    // The search through the camera's event manager.
    Camera gate(u"Gate", u"", 1, nullptr);
    ASSERT_TRUE(gate.GetEventMgr().mem_Connect(
        camera, u"127.0.0.1", platform::text::utf8_to_utf16(std::to_string(server().apache().port())),
        u"operator", u"op-pw"));
    // One search with the criteria; the rows the list got, sorted, and the ticks that examined events.
    const auto search_with = [&](const EventSearchCriteria& criteria, size_t& busy_ticks) {
        EventSearchResults results;
        results.Begin(criteria);
        std::mutex mutex;
        std::condition_variable changed;
        bool ended = false;
        {
            EventSearchThrd search;
            search.SetListener(results.Listener());
            search.SetCompletion([&, done = results.Completion()] {
                done();
                std::lock_guard lock(mutex);
                ended = true;
                changed.notify_all();
            });
            search.SetParameters(nullptr, nullptr, &gate, local_from, local_to);
            EXPECT_TRUE(search.StartThread("event-search"));
            std::unique_lock lock(mutex);
            EXPECT_TRUE(changed.wait_for(lock, platform::testing::kArrives, [&] { return ended; }))
                << server().diagnostics();
        }
        TextSink list;
        busy_ticks = 0;
        for (bool finished = false; !finished;) {
            const EventSearchResults::TickResult tick = results.Tick(list);
            EXPECT_LE(tick.examined, EventSearchResults::kEventsPerTick);
            busy_ticks += tick.examined > 0;
            finished = tick.finished;
        }
        std::vector<std::string> shown = list.rows;
        std::sort(shown.begin(), shown.end());
        return shown;
    };
    std::sort(expected.begin(), expected.end());
    std::sort(expected_door.begin(), expected_door.end());
    std::sort(expected_sensor_off.begin(), expected_sensor_off.end());
    size_t busy_ticks = 0;
    EXPECT_EQ(search_with({}, busy_ticks), expected);
    EXPECT_GE(busy_ticks, 5u);
    // The text is an exact, case-sensitive part: "door" finds no "Door".
    EXPECT_EQ(search_with({.description = u"door"}, busy_ticks), expected_door);
    // Sensor events switched off: SENS0 only.
    EXPECT_EQ(search_with({.type = 3, .state = 0}, busy_ticks), expected_sensor_off);
    gate.GetEventMgr().mem_Disconnect();
}

}  // namespace
