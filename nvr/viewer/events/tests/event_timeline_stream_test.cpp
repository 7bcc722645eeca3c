// Timelines made and dropped while a camera's live events stream in from a
// scripted access engine on loopback: every timeline shows the events that
// reach it, and none is reached once it is gone (run under the sanitizers).
#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "nvr/viewer/events/tests/event_slate_fixture.h"
#include "nvr/viewer/events/timeline/event_slate_core.h"
#include "nvr/viewer/model/events/mdl_event_mgr.h"
#include "nvr/viewer/model/testing/event_line.h"
#include "nvr/viewer/model/tests/fake_access_engine.h"

namespace {

// The client id of the newest live event request (no end time), 0 before any.
uint32_t LiveClient(const vsptest::FakeAccessEngine& engine) {
    uint32_t client = 0;
    for (const vsptest::FakeRequest& r : engine.requests("event"))
        if (r.param("time_range").size() == 15) client = uint32_t(std::stoul(r.param("client_id")));
    return client;
}

class EventTimelineStream : public timeline_test::EventSlateCoreTest {
  protected:
    void SetUp() override {
        ASSERT_TRUE(engine.ok());
        ASSERT_TRUE(gate->GetEventMgr().mem_Connect(vsptest::kCamera, vsptest::kHost, engine.port_text(),
                                                    vsptest::kUser, vsptest::kPassword));
    }
    void TearDown() override {
        window.reset();
        core.reset();
        gate->GetEventMgr().mem_Disconnect();
    }

    vsptest::FakeAccessEngine engine;
};

TEST_F(EventTimelineStream, TimelinesComeAndGoWhileEventsStream) {
    constexpr int kRounds = 12;
    std::atomic<bool> done{false};
    std::atomic<int> pushed{0};
    std::thread feeder([&] {
        // Bounded: stops after the rounds, or after this many events at most.
        for (int i = 0; i < 200000 && !done.load(); ++i) {
            const uint32_t client = LiveClient(engine);
            if (client == 0) {
                std::this_thread::yield();
                continue;
            }
            const std::string line = model_testing::EventLine({.time = timeline_test::kTenUtc + i % 60,
                                                               .camera = vsptest::kCamera,
                                                               .code = "MOTN1",
                                                               .text = "Camera 1: motion"});
            engine.send_data(vsptest::events_packet(1, client, {line}));
            pushed.fetch_add(1);
            if (i % 16 == 0) std::this_thread::yield();
        }
    });
    int shown = 0;
    for (int round = 0; round < kRounds; ++round) {
        Show();
        core->ResetToLive();
        ASSERT_TRUE(core->IsRegistered(gate->GetPointer()));
        // Until the stream reaches this timeline: bounded in time only as a failure.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (core->IconMgr()->MarkerCount() == 0 && std::chrono::steady_clock::now() < give_up) {
            core->OnTimer(kEventTimelineTimerId);
            std::this_thread::yield();
        }
        if (core->IconMgr()->MarkerCount() > 0) ++shown;
        // Dropped while events keep coming: it leaves the manager first.
        window.reset();
        core.reset();
    }
    done.store(true);
    feeder.join();
    EXPECT_EQ(shown, kRounds);
    EXPECT_GT(pushed.load(), 0);
}

}  // namespace
