// The event panel's way through time: the scroll controls (a week, a day, a tenth of the span)
// and when they are enabled, the zoom and its limits, and the steps from event to event over the
// event managers of the selected tiles' cameras, fed by a scripted access engine.
#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "nvr/lib/support/parse.h"
#include "nvr/viewer/events/panel/event_panel.h"
#include "nvr/viewer/events/tests/panel_fixture.h"
#include "nvr/viewer/model/events/mdl_event_mgr.h"
#include "nvr/viewer/model/testing/event_line.h"
#include "nvr/viewer/model/tests/fake_access_engine.h"

using namespace panel_testing;

namespace {

// What the timeline was asked to do, in order.
struct RecordingTimeline : EventTimelineView {
    void PrepareDC() override { calls.push_back("prepare"); }
    void RefreshHighlight(bool recompute) override {
        calls.push_back(recompute ? "highlight anew" : "highlight");
    }
    void ResetToLive() override { calls.push_back("reset to live"); }
    std::vector<std::string> calls;
};

}  // namespace

TEST(EventPanelScroll, ControlsFollowTheViewAndMoveIt) {
    PanelWorld world;
    RecordingView view;
    EventPanelLogic panel(&world.timeline, world.clock, 1033);
    panel.SetView(&view);
    TimelineMgr& timeline = world.timeline;
    const int64_t span = timeline.GetSpan();
    const int64_t at_now = kNow - span + span / 10;  // now at 90 % of the view
    ASSERT_EQ(timeline.GetStart(), at_now);
    EXPECT_TRUE(panel.ScrollBackEnabled());
    EXPECT_FALSE(panel.ScrollForwardEnabled());

    const struct {
        uint32_t command;
        int64_t start;  // the visible start afterwards, from the view at now
        bool forward;   // the forward controls enabled afterwards
    } steps[] = {
        {kCmdScrollWeekBack, -604800, true},    {kCmdScrollWeekForward, 0, false},
        {kCmdScrollDayBack, -86400, true},      {kCmdScrollTenthBack, -86400 - span / 10, true},
        {kCmdScrollTenthForward, -86400, true}, {kCmdScrollDayForward, 0, false},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.command);
        ASSERT_TRUE(panel.OnCommand(s.command));
        EXPECT_EQ(timeline.GetStart(), at_now + s.start);
        EXPECT_TRUE(panel.IsCommandEnabled(kCmdScrollWeekBack));
        EXPECT_EQ(panel.IsCommandEnabled(kCmdScrollWeekForward), s.forward);
        EXPECT_EQ(panel.IsCommandEnabled(kCmdScrollTenthForward), s.forward);
    }
    // With now at 90 % nothing moves forward.
    EXPECT_FALSE(panel.OnCommand(kCmdScrollDayForward));
    EXPECT_EQ(timeline.GetStart(), at_now);

    // At 2000-01-01 00:00 local nothing moves backward.
    timeline.SetStart(TheEarliestTime() + 3600, TimelineMgr::kAnchorStart);
    EXPECT_TRUE(panel.ScrollBackEnabled());
    ASSERT_TRUE(panel.OnCommand(kCmdScrollDayBack));
    EXPECT_EQ(timeline.GetStart(), TheEarliestTime());
    EXPECT_FALSE(panel.ScrollBackEnabled());
    for (uint32_t command : {kCmdScrollWeekBack, kCmdScrollDayBack, kCmdScrollTenthBack}) {
        EXPECT_FALSE(panel.OnCommand(command)) << command;
    }
    EXPECT_EQ(timeline.GetStart(), TheEarliestTime());
    EXPECT_TRUE(panel.ScrollForwardEnabled());

    // The window heard of each side only when its state changed.
    EXPECT_EQ(view.scrolls, (std::vector<std::string>{"forward on", "forward off", "forward on",
                                                      "forward off", "forward on", "back off"}));
}

TEST(EventPanelZoom, StopsAt450And230400SecondsAndRemapsTheTimeline) {
    PanelWorld world;
    RecordingView view;
    RecordingTimeline drawn;
    EventPanelLogic panel(&world.timeline, world.clock, 1033);
    panel.SetView(&view);
    panel.SetTimelineView(&drawn);
    TimelineMgr& timeline = world.timeline;
    ASSERT_EQ(timeline.GetSpan(), 14400);

    for (int64_t span : {7200, 3600, 1800, 900, 450}) {
        ASSERT_TRUE(panel.OnCommand(kCmdZoomIn));
        EXPECT_EQ(timeline.GetSpan(), span);
    }
    EXPECT_FALSE(panel.IsCommandEnabled(kCmdZoomIn));
    EXPECT_FALSE(panel.OnCommand(kCmdZoomIn));
    EXPECT_EQ(timeline.GetSpan(), 450);
    EXPECT_EQ(view.redraws, 5);
    for (int64_t span : {900, 1800, 3600, 7200, 14400, 28800, 57600, 115200, 230400}) {
        ASSERT_TRUE(panel.OnCommand(kCmdZoomOut));
        EXPECT_EQ(timeline.GetSpan(), span);
        EXPECT_TRUE(panel.IsCommandEnabled(kCmdZoomIn));
    }
    EXPECT_FALSE(panel.IsCommandEnabled(kCmdZoomOut));
    EXPECT_FALSE(panel.OnCommand(kCmdZoomOut));
    EXPECT_EQ(timeline.GetSpan(), 230400);
    EXPECT_EQ(view.redraws, 14);
    // Each zoom: the drawing mapped anew, the highlight kept as it was.
    ASSERT_EQ(drawn.calls.size(), 28u);
    for (size_t i = 0; i < drawn.calls.size(); i += 2) {
        EXPECT_EQ(drawn.calls[i], "prepare");
        EXPECT_EQ(drawn.calls[i + 1], "highlight");
    }

    // A layout going live resets the timeline to live as well.
    drawn.calls.clear();
    panel.GoLive();
    EXPECT_EQ(drawn.calls, std::vector<std::string>{"reset to live"});
    // Without a timeline window the commands still work.
    panel.SetTimelineView(nullptr);
    ASSERT_TRUE(panel.OnCommand(kCmdZoomIn));
    EXPECT_EQ(timeline.GetSpan(), 115200);
}

namespace {

constexpr char kGate[] = "7f00000700000002";

// Answers each camera's recorded event requests with its lines inside the asked range, then the
// stream's end; live requests get nothing.
class EventScript {
  public:
    explicit EventScript(vsptest::FakeAccessEngine& fake) : fake_(fake) {
        fake.set_handler([this](const vsptest::FakeRequest& r) -> std::optional<vsptest::FakeReply> {
            if (r.command == "event") Answer(r);
            return std::nullopt;
        });
    }
    ~EventScript() { fake_.set_handler(nullptr); }
    void Add(const std::string& camera, int64_t time, const std::string& code = "SENS1", int priority = 3) {
        std::lock_guard lock(mutex_);
        lines_[camera].push_back({time, model_testing::EventLine({.time = time,
                                                                  .camera = camera,
                                                                  .code = code,
                                                                  .priority = priority,
                                                                  .text = "Camera: input"})});
    }

  private:
    void Answer(const vsptest::FakeRequest& r) {
        NvrTime start{}, end{};
        if (UT_parse_time_range(r.param("time_range").c_str(), &start, &end) != 0 || UT_nvrtime_is_zero(end))
            return;
        const uint32_t client = uint32_t(std::stoul(r.param("client_id")));
        std::vector<std::string> batch;
        {
            std::lock_guard lock(mutex_);
            for (const auto& [time, text] : lines_[r.param("camera_id")])
                if (time >= UT_nvrtime_to_time64(start) && time < UT_nvrtime_to_time64(end))
                    batch.push_back(text);
        }
        std::string bytes = batch.empty() ? std::string() : vsptest::events_packet(2, client, batch);
        fake_.send_data(bytes + vsptest::end_packet(2, client));
    }

    vsptest::FakeAccessEngine& fake_;
    std::mutex mutex_;
    std::map<std::string, std::vector<std::pair<int64_t, std::string>>> lines_;
};

class EventSteps : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(world.started);
        ASSERT_TRUE(fake.ok());
        gate = std::make_unique<Camera>(u"Gate", u"", 2, world.model.get());
    }
    void TearDown() override {
        // The managers stop their streams while the engine still answers; the tiles go before
        // the gate camera they show.
        world.camera->GetEventMgr().mem_Disconnect();
        if (gate) gate->GetEventMgr().mem_Disconnect();
        world.host.reset();
    }
    // The camera's manager connected to the script and the range [from, to) known to it.
    bool Know(Camera& camera, const std::string& id, int64_t from, int64_t to) {
        MDL_EventMgr& events = camera.GetEventMgr();
        if (!events.mem_Connect(id, vsptest::kHost, fake.port_text(), vsptest::kUser, vsptest::kPassword))
            return false;
        events.mem_RegisterClient(this, nullptr);
        auto known = std::make_shared<Known>();
        events.mem_AddInterest(this, new RangeInterest(from, to, known));
        return known->Wait();
    }

    PanelWorld world;
    vsptest::FakeAccessEngine fake;
    EventScript script{fake};
    std::unique_ptr<Camera> gate;
};

}  // namespace

// Two selected tiles of two cameras: each step takes the nearest event of either camera, strictly
// after (before) the play head; with none in view the view pages one span, and the next press
// searches from the edge of the new view.
TEST_F(EventSteps, NextAndPreviousEventAcrossTheSelectedCameras) {
    const int64_t span = world.timeline.GetSpan();
    const int64_t s = kNow - 3 * 86400;  // the visible start
    script.Add(vsptest::kCamera, s + 1000);
    script.Add(vsptest::kCamera, s + 5000);
    script.Add(vsptest::kCamera, s + 3000, "FILE1");  // never a step's target
    script.Add(kGate, s - 5000, "MOTN1", 2);
    script.Add(kGate, s + 2000);
    script.Add(kGate, s + span + 3000);
    ASSERT_TRUE(Know(*world.camera, vsptest::kCamera, s - 86400, kNow));
    ASSERT_TRUE(Know(*gate, kGate, s - 86400, kNow));

    VideoInputIcon* lobby = world.AddTile();
    VideoInputIcon* gateTile = world.AddTile(gate.get());
    RecordingView view;
    EventPanelLogic panel(&world.timeline, world.clock, 1033);
    panel.SetView(&view);
    panel.SetTiles(&world.tiles);
    world.Select(lobby);
    world.Select(gateTile);
    world.timeline.SetPlayhead(s + 1500, kPanelModePaused);
    world.timeline.SetStart(s, TimelineMgr::kAnchorStart);
    ASSERT_TRUE(panel.IsCommandEnabled(kCmdNextEvent));
    ASSERT_TRUE(panel.IsCommandEnabled(kCmdPreviousEvent));

    const struct {
        uint32_t command;
        int64_t head;   // the play head afterwards
        int64_t start;  // the visible start afterwards
        bool moved;     // the tiles went to the head
    } steps[] = {
        {kCmdNextEvent, s + 2000, s, true},                // the gate's, before the lobby's
        {kCmdNextEvent, s + 5000, s, true},                // the FILE event passed over
        {kCmdNextEvent, s + 5000, s + span, false},        // the next is out of view: a page on
        {kCmdNextEvent, s + span + 3000, s + span, true},  // from the new view's start
        {kCmdPreviousEvent, s + span + 3000, s, false},    // s + 5000 is out of view: a page back
        {kCmdPreviousEvent, s + 5000, s, true},            // from the view's end
        {kCmdPreviousEvent, s + 2000, s, true},
        {kCmdPreviousEvent, s + 1000, s, true},
        {kCmdPreviousEvent, s + 1000, s - span, false},  // the gate's s - 5000 is out of view
        {kCmdPreviousEvent, s - 5000, s - span, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(std::to_string(step.command) + " to " + std::to_string(step.head - s));
        ASSERT_TRUE(panel.OnCommand(step.command));
        int64_t head = 0;
        EXPECT_TRUE(world.timeline.GetPlayhead(head));
        EXPECT_EQ(head - s, step.head - s);
        EXPECT_EQ(world.timeline.GetStart(), step.start);
        if (step.moved) {
            EXPECT_EQ(world.timeline.GetMode(), kPanelModeForward);
            EXPECT_TRUE(panel.ShowsPauseFace());
            for (VideoInputIcon* tile : {lobby, gateTile}) {
                int64_t time = 0;
                int32_t mode = 0;
                tile->GetCurrentTime(time, mode);
                EXPECT_EQ(time, step.head);
            }
        }
    }

    // Live, the steps are disabled.
    ASSERT_TRUE(panel.OnCommand(kCmdLive));
    EXPECT_FALSE(panel.OnCommand(kCmdNextEvent));
    EXPECT_FALSE(panel.OnCommand(kCmdPreviousEvent));
}
