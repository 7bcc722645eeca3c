// Recording decisions of one camera, checked from the requests Proc posts to
// the drive: by schedule (with sampling, hour continuation and the schedule
// end), by sensor, by engine-side motion, by operator trigger, each with its
// pre-event frames; events that a period does not enable leave no trace.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>

#include "nvr/recordingengine/camera/re_sock.h"
#include "nvr/recordingengine/camera/re_stream.h"
#include "nvr/recordingengine/re_win.h"
#include "platform/testing/jpeg_make.h"
#include "recording_fixture.h"
#include "schedule_docs.h"

using namespace std::chrono_literals;
using namespace rectest;

namespace {

const std::vector<uint8_t> kJpeg = {0xFF, 0xD8, 0xFF, 0xD9};

std::vector<Seen> of(const std::vector<Seen>& v, uint32_t message) {
    std::vector<Seen> out;
    for (const auto& s : v)
        if (s.message == message) out.push_back(s);
    return out;
}

std::vector<std::pair<int32_t, int32_t>> events(const std::vector<Seen>& v) {
    std::vector<std::pair<int32_t, int32_t>> out;
    for (const auto& s : v)
        if (s.message == RE_FILE_WRITE_EVENT) out.push_back({s.code, s.state});
    return out;
}

size_t index_of_event(const std::vector<Seen>& v, int32_t code, int32_t state) {
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i].message == RE_FILE_WRITE_EVENT && v[i].code == code && v[i].state == state) return i;
    return v.size();
}

class RecordTest : public RecordingTest {
  protected:
    void SetUp() override {
        RecordingTest::SetUp();
        server_ = add_server("127.0.0.1", 8080, 4);
        ASSERT_NE(server_, nullptr);
        cam_ = add_camera(server_, 0);
        ASSERT_NE(cam_, nullptr);
        ASSERT_TRUE(wait_idle());
        const auto setup = Drive::get().take();  // the camera's file set-up requests
        ASSERT_EQ(of(setup, RE_FILE_CREATE).size(), 1u);
        ASSERT_EQ(of(setup, RE_FILE_EVENT_FILE).size(), 1u);
    }
    void apply(CameraDoc& doc) {
        for (const NvrDay* d = doc.cam->days; d; d = d->next) re_ApplyCameraDay(cam_, *d);
        reevaluate();
    }
    void reevaluate() {
        ASSERT_EQ(re_PostReevaluate(cam_), 0);
        ASSERT_TRUE(wait_idle());
    }
    int64_t now_ms() const { return clock_.wall_now().time_since_epoch().count(); }
    // One frame now, then the clock moves on by `step`.
    void frame(std::chrono::milliseconds step, uint32_t divisor = 0,
               const std::vector<uint8_t>& jpeg = kJpeg) {
        ASSERT_EQ(inject(cam_, cam_->image.get(), jpeg, now_ms(), divisor), 0);
        ASSERT_TRUE(wait_idle());
        clock_.advance(step);
    }
    CamsvrEntry* server_ = nullptr;
    CameraEntry* cam_ = nullptr;
};

TEST_F(RecordTest, ScheduleRecordsTheSampledFramesOfItsPeriodOnly) {
    std::vector<uint32_t> timers;
    static std::vector<uint32_t>* armed;
    armed = &timers;
    re_SetCameraTimerHooks({[](CameraEntry*, uint32_t which, uint32_t ms) {
                                if (which == RE_CAMERA_TIMER_SCHEDULE) armed->push_back(ms);
                            },
                            nullptr});
    CameraDoc doc;
    CameraDoc::sched(doc.day(u"Monday"), 1000, 1200, 5.0);  // 5 fps from 10:00 to 12:00
    clock_.set_wall(platform::clock::WallTime{std::chrono::milliseconds{kMonday10 - 5000}});
    apply(doc);
    for (int i = 0; i < 25; ++i) frame(200ms, 25000);  // 09:59:55 .. 10:00:00: nothing
    auto seen = Drive::get().take();
    EXPECT_TRUE(of(seen, RE_FILE_WRITE_FRAME).empty());
    ASSERT_FALSE(timers.empty());
    EXPECT_EQ(timers.back(), 5000u);  // to the period's start

    reevaluate();  // the schedule end timer's work at 10:00
    EXPECT_EQ(timers.back(), 2u * 3600 * 1000);
    for (int i = 0; i < 50; ++i) frame(40ms, 25000);  // 25 fps: 5 of every 25 are recorded
    seen = Drive::get().take();
    EXPECT_EQ(events(seen), (std::vector<std::pair<int32_t, int32_t>>{{NVR_EVENT_RECD, 1}}));
    EXPECT_EQ(of(seen, RE_FILE_WRITE_FRAME).size(), 10u);

    // Into the next hour: RCNT once.
    clock_.set_wall(platform::clock::WallTime{std::chrono::milliseconds{kMonday10 + 3600 * 1000 - 500}});
    for (int i = 0; i < 25; ++i) frame(40ms, 25000);
    seen = Drive::get().take();
    EXPECT_EQ(events(seen), (std::vector<std::pair<int32_t, int32_t>>{{NVR_EVENT_RCNT, 1}}));

    clock_.set_wall(platform::clock::WallTime{std::chrono::milliseconds{kMonday10 + 2 * 3600 * 1000}});
    reevaluate();
    frame(40ms, 25000);
    seen = Drive::get().take();
    ASSERT_EQ(of(seen, RE_FILE_FLUSH).size(), 1u);
    EXPECT_EQ(events(seen), (std::vector<std::pair<int32_t, int32_t>>{{NVR_EVENT_RECD, 0}}));
    EXPECT_TRUE(of(seen, RE_FILE_WRITE_FRAME).empty());
    re_SetCameraTimerHooks({});
}

TEST_F(RecordTest, SensorEventRecordsPreEventFramesThenUntilItsPostEventTime) {
    CameraDoc doc;
    NvrSchedule* s = CameraDoc::sched(doc.day(u"Monday"), 0, 0);
    s->sensor_count = 1;
    s->sensors[0].id = 0;
    CameraDoc::event(s->sensors[0].event, 10.0, 3, 2);
    apply(doc);
    EXPECT_EQ(cam_->image->history_sec, 3);
    for (int i = 0; i < 50; ++i) frame(100ms);  // 5 s at 10 fps, nothing recorded
    EXPECT_TRUE(of(Drive::get().take(), RE_FILE_WRITE_FRAME).empty());

    // Sensor 1 is not enabled in this period: no trace anywhere.
    const ReTime t0 = re_Now();
    re_CameraEvent(cam_, &t0, NVR_EVENT_SENS, 1, 1);
    ASSERT_TRUE(wait_idle());
    frame(100ms);
    EXPECT_TRUE(Drive::get().take().empty());

    const int64_t t = now_ms();
    const ReTime on = at(t);
    re_CameraEvent(cam_, &on, NVR_EVENT_SENS, 1, 0);
    ASSERT_TRUE(wait_idle());
    for (int i = 0; i < 10; ++i) frame(100ms);
    auto seen = Drive::get().take();
    auto pre = of(seen, RE_FILE_WRITE_QUEUED);
    ASSERT_EQ(pre.size(), 30u);  // the 3 s before the event at 10 fps
    for (const auto& f : pre) {
        EXPECT_GE(f.frame_ms, t - 3000);
        EXPECT_LT(f.frame_ms, t);
    }
    EXPECT_TRUE(
        std::is_sorted(pre.begin(), pre.end(), [](auto& a, auto& b) { return a.frame_ms < b.frame_ms; }));
    auto live = of(seen, RE_FILE_WRITE_FRAME);
    ASSERT_EQ(live.size(), 10u);
    EXPECT_EQ(live.front().frame_ms, t);
    // The pre-event frames reach the drive before the event's own frames.
    const auto first_pre =
        std::find_if(seen.begin(), seen.end(), [](auto& x) { return x.message == RE_FILE_WRITE_QUEUED; });
    const auto first_live =
        std::find_if(seen.begin(), seen.end(), [](auto& x) { return x.message == RE_FILE_WRITE_FRAME; });
    EXPECT_LT(first_pre - seen.begin(), first_live - seen.begin());
    EXPECT_LT(index_of_event(seen, NVR_EVENT_SENS, 1), seen.size());
    EXPECT_LT(index_of_event(seen, NVR_EVENT_RECD, 1), seen.size());

    // Off: recording goes on for the 2 s of post-event time.
    const ReTime off = re_Now();
    re_CameraEvent(cam_, &off, NVR_EVENT_SENS, 0, 0);
    ASSERT_TRUE(wait_idle());
    for (int i = 0; i < 15; ++i) frame(100ms);
    seen = Drive::get().take();
    EXPECT_EQ(of(seen, RE_FILE_WRITE_FRAME).size(), 15u);
    EXPECT_EQ(events(seen), (std::vector<std::pair<int32_t, int32_t>>{{NVR_EVENT_SENS, 0}}));
    clock_.advance(1000ms);
    reevaluate();  // the trigger's stop time has passed
    frame(100ms);
    seen = Drive::get().take();
    EXPECT_EQ(events(seen), (std::vector<std::pair<int32_t, int32_t>>{{NVR_EVENT_RECD, 0}}));
    EXPECT_EQ(of(seen, RE_FILE_FLUSH).size(), 1u);
    EXPECT_TRUE(of(seen, RE_FILE_WRITE_FRAME).empty());
}

// A sensor or motion event is written with the priority of its schedule
// block; a block without one takes the code's configured priority, and with
// neither the event still carries a priority of 1 to 5 (the code's own
// default of 0 is no priority a viewer shows).
TEST_F(RecordTest, SensorAndMotionEventsCarryTheirScheduleBlocksPriority) {
    struct Case {
        int32_t code;
        uint32_t block;     // the schedule block's PRI
        int32_t configured;  // the code's priority in the general configuration
        int32_t written;
    };
    const Case cases[] = {
        {NVR_EVENT_SENS, 3, 0, 3}, {NVR_EVENT_SENS, 5, 2, 5}, {NVR_EVENT_SENS, 0, 4, 4},
        {NVR_EVENT_SENS, 0, 0, 1}, {NVR_EVENT_MOTN, 2, 0, 2}, {NVR_EVENT_MOTN, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + " block " + std::to_string(c.block) + " configured " +
                     std::to_string(c.configured));
        CameraDoc doc;
        NvrSchedule* s = CameraDoc::sched(doc.day(u"Monday"), 0, 0);
        s->sensor_count = 1;
        s->sensors[0].id = 0;
        CameraDoc::event(s->sensors[0].event, 10.0, 0, 0, c.block);
        s->motion.flags = kNvrMotionEnabled | kNvrMotionByCamsvr;
        s->motion.rate = 4.0;
        CameraDoc::event(s->motion.events[0], 4.0, 0, 0, c.block);
        apply(doc);
        re_EventPrioritiesReset();
        ASSERT_EQ(re_SetEventPriority(c.code, c.configured), 0);
        (void)Drive::get().take();
        // Sensor 1 and motion area 1, on and off.
        const int32_t value = c.code == NVR_EVENT_SENS ? 0 : 1;
        for (int32_t state : {1, 0}) {
            const ReTime t = re_Now();
            re_CameraEvent(cam_, &t, c.code, state, value);
            ASSERT_TRUE(wait_idle());
            frame(100ms);
        }
        size_t seen_events = 0;
        for (const Seen& e : Drive::get().take()) {
            if (e.message != RE_FILE_WRITE_EVENT || e.code != c.code) continue;
            ++seen_events;
            EXPECT_EQ(e.priority, c.written) << "state " << e.state;
        }
        EXPECT_EQ(seen_events, 2u);
    }
    re_EventPrioritiesReset();
}

TEST_F(RecordTest, MotionOfAMovingObjectStartsRecordingWithItsPreEventFrames) {
    CameraDoc doc;
    NvrSchedule* s = CameraDoc::sched(doc.day(u"Monday"), 0, 0);
    s->motion.flags = kNvrMotionEnabled;
    s->motion.rate = 4.0;
    s->motion.block = 200;  // level
    s->motion.area = 0.5;   // percent of the region
    s->motion.time = 0.5;   // seconds of motion before it counts
    CameraDoc::event(s->motion.events[0], 4.0, 2, 1);
    apply(doc);
    const jpegtest::Options o{.width = 320, .height = 240};
    auto still = jpegtest::compress(o, jpegtest::picture(320, 240, 3, 7, 0, 0, 0, 0));
    for (int i = 0; i < 12; ++i) frame(250ms, 0, still);  // 3 s without motion
    auto seen = Drive::get().take();
    EXPECT_TRUE(of(seen, RE_FILE_WRITE_FRAME).empty());
    EXPECT_TRUE(events(seen).empty());
    EXPECT_EQ(cam_->width, 320);
    EXPECT_EQ(cam_->height, 240);

    std::vector<int64_t> times;
    for (int i = 0; i < 12; ++i) {  // a bright square crossing the picture
        auto moving = jpegtest::compress(o, jpegtest::picture(320, 240, 3, 7, 16 + 20 * i, 80, 48, 0));
        times.push_back(now_ms());
        frame(250ms, 0, moving);
    }
    seen = Drive::get().take();
    const size_t motn = index_of_event(seen, NVR_EVENT_MOTN, 1);
    ASSERT_LT(motn, seen.size()) << "no motion event";
    auto pre = of(seen, RE_FILE_WRITE_QUEUED);
    auto live = of(seen, RE_FILE_WRITE_FRAME);
    ASSERT_FALSE(pre.empty());
    ASSERT_FALSE(live.empty());
    const int64_t t_event = live.front().frame_ms;  // the frame that raised it is the first recorded
    EXPECT_GT(t_event, times.front());
    EXPECT_EQ(pre.size(), 8u);  // 2 s at 4 fps
    for (const auto& f : pre) {
        EXPECT_GE(f.frame_ms, t_event - 2000);
        EXPECT_LT(f.frame_ms, t_event);
    }
    EXPECT_EQ(live.back().frame_ms, times.back());
    EXPECT_LT(index_of_event(seen, NVR_EVENT_RECD, 1), seen.size());
    const size_t recd = index_of_event(seen, NVR_EVENT_RECD, 1);
    ASSERT_LT(recd, seen.size());
    EXPECT_EQ(seen[recd].text, "Recording starting. 4.0fps Pre-event recording for 2 secs.");
    EXPECT_EQ(seen[motn].text, "Motion on");
}

TEST_F(RecordTest, OperatorTriggerRecordsForItsDurationWithPreEventFrames) {
    CameraDoc doc;
    NvrSchedule* s = CameraDoc::sched(doc.day(u"Monday"), 0, 0);
    CameraDoc::event(s->op, 5.0, 2, 3);  // 5 fps, 2 s before, for 3 s
    apply(doc);
    for (int i = 0; i < 30; ++i) frame(100ms);
    EXPECT_TRUE(Drive::get().take().empty());
    const int64_t t = now_ms();
    ASSERT_EQ(re_OperatorTrigger(cam_, u"alice", u"", 0), 0);
    ASSERT_TRUE(wait_idle());
    for (int i = 0; i < 20; ++i) frame(100ms);
    auto seen = Drive::get().take();
    auto pre = of(seen, RE_FILE_WRITE_QUEUED);
    EXPECT_EQ(pre.size(), 20u);  // divisor 0: every frame of the 2 s belongs to the sample
    for (const auto& f : pre) EXPECT_LT(f.frame_ms, t);
    EXPECT_EQ(of(seen, RE_FILE_WRITE_FRAME).size(), 20u);
    const size_t oper = index_of_event(seen, NVR_EVENT_OPER, 1);
    ASSERT_LT(oper, seen.size());
    EXPECT_EQ(seen[oper].text, "Manual recording (alice) starting");

    clock_.advance(1000ms);
    reevaluate();  // the trigger's 3 s are over
    seen = Drive::get().take();
    EXPECT_EQ(events(seen),
              (std::vector<std::pair<int32_t, int32_t>>{{NVR_EVENT_RECD, 0}, {NVR_EVENT_OPER, 0}}));
}

TEST_F(RecordTest, AudioGetsASilenceMarkFiveSecondsAfterRecordingStopped) {
    CameraDoc doc;
    NvrSchedule* s = CameraDoc::sched(doc.day(u"Monday"), 1000, 1001, 1.0);
    (void)s;
    apply(doc);
    ASSERT_NE(cam_->audio, nullptr);
    const std::vector<uint8_t> block(160, 0x55);
    ASSERT_EQ(inject(cam_, cam_->audio.get(), block, now_ms()), 0);
    ASSERT_TRUE(wait_idle());
    clock_.set_wall(platform::clock::WallTime{std::chrono::milliseconds{kMonday10 + 61000}});
    reevaluate();  // the period is over
    for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(inject(cam_, cam_->audio.get(), block, now_ms()), 0);
        ASSERT_TRUE(wait_idle());
        clock_.advance(1000ms);
    }
    auto frames = of(Drive::get().take(), RE_FILE_WRITE_FRAME);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].first_byte, 0x55);
    EXPECT_EQ(frames[1].kind, RE_KIND_AUDIO);
    EXPECT_EQ(frames[1].first_byte, 5);
}

TEST_F(RecordTest, LoadReductionLowersTheRateByTheFactorUntilTheMinimum) {
    {
        std::lock_guard l(re_SettingsLock());
        re_Settings().frame_rate_control = 1;
    }
    CameraDoc doc;
    CameraDoc::sched(doc.day(u"Monday"), 0, 0, 0.6);  // 600 thousandths; the minimum is 500
    apply(doc);
    EXPECT_EQ(cam_->rate.load(), 600u);
    EXPECT_TRUE(re_ReduceLoad(re_Ticks(), 0, cam_, true));
    EXPECT_EQ(cam_->rate.load(), 540u);
    EXPECT_FALSE(re_ReduceLoad(re_Ticks(), 0, cam_, true));  // 486 would be below 500
    ASSERT_TRUE(wait_idle());
    frame(100ms);
    auto seen = Drive::get().take();
    const size_t i = index_of_event(seen, NVR_EVENT_RFCH, 1);
    ASSERT_LT(i, seen.size());
    EXPECT_EQ(seen[i].text, "Effective recording rate (100.0 -> 90.0 %)");
    EXPECT_EQ(re_ReduceFactor(2), 810u);
    EXPECT_EQ(re_ReduceFactor(0), 1000u);
}

TEST_F(RecordTest, AnOverfullQueueForcesAReductionAndTheSampleFollowsTheLowerRate) {
    {
        std::lock_guard l(re_SettingsLock());
        re_Settings().frame_rate_control = 1;
    }
    CameraDoc doc;
    CameraDoc::sched(doc.day(u"Monday"), 0, 0, 10.0);
    apply(doc);
    ASSERT_EQ(cam_->rate.load(), 10000u);
    // Frames arrive but Proc does not get to them: once the queue holds more
    // than FrameQueueLimit (800), the camera is marked for a reduction.
    int taken = 0;
    while (!cam_->force_reduce.load() && taken < 1000) {
        FrameSlot* f = re_FrameAlloc(cam_, cam_->image.get(), 4);
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(re_FrameComplete(f, at(now_ms() - 60000), 0), 0);
        re_FrameDrop(f);
        ++taken;
    }
    EXPECT_EQ(taken, 802);                            // taken while 801 were waiting
    for (int i = 0; i < 25; ++i) frame(40ms, 25000);  // the next observation reduces at once
    auto seen = Drive::get().take();
    const size_t i = index_of_event(seen, NVR_EVENT_RFCH, 1);
    ASSERT_LT(i, seen.size());
    EXPECT_EQ(seen[i].text, "Effective recording rate (100.0 -> 90.0 %)");
    EXPECT_EQ(cam_->rate.load(), 9000u);
    for (int k = 0; k < 25; ++k) frame(40ms, 25000);
    EXPECT_EQ(of(Drive::get().take(), RE_FILE_WRITE_FRAME).size(), 9u);  // 9 of every 25 at 90 %
}

}  // namespace

namespace {

// The schedule end timer on the Win loop re-evaluates the camera by itself.
TEST_F(RecordTest, ScheduleEndTimerOnWinStartsRecordingAtThePeriodsStart) {
    ReManualEvent started;
    started.set();
    platform::thread::MessageQueue main_queue;
    ReWinConfig win;
    win.startup_complete = &started;
    win.zone_file = daz() / "no-zone-file";
    win.main_queue = &main_queue;
    ASSERT_EQ(re_StartWinThread(std::move(win)), 0);
    for (int i = 0; i < 500 && !re_WinSetTimer(RE_TIMER_FIRST_FREE - 1, std::chrono::hours(1), [] {}); ++i)
        std::this_thread::sleep_for(10ms);  // until the loop runs
    (void)re_WinKillTimer(RE_TIMER_FIRST_FREE - 1);
    CameraDoc doc;
    CameraDoc::sched(doc.day(u"Monday"), 1000, 1200, 5.0);
    clock_.set_wall(platform::clock::WallTime{std::chrono::milliseconds{kMonday10 - 300}});
    apply(doc);  // armed for 300 ms
    EXPECT_EQ(cam_->schedule_end_ms, 300u);
    clock_.advance(300ms);  // the wall time of the period's start, before the timer expires
    bool recording = false;
    for (int i = 0; i < 500 && !recording; ++i) {
        std::this_thread::sleep_for(10ms);
        std::lock_guard l(cam_->lock);
        recording = cam_->recording;
    }
    EXPECT_TRUE(recording);
    re_StopWinThread();
    re_JoinWinThread(10s);
}

// Re-evaluation hands the working settings to the camera's connection: a
// period's night value and backlight become what the connection asks for.
TEST_F(RecordTest, ReevaluationHandsThePeriodsSettingsToTheCameraConnection) {
    static std::atomic<int> calls{0};
    static ReModeSettings seen;
    calls = 0;
    re_SetCamsvrLinkHooks({nullptr, nullptr, [](CameraEntry* c) {
                               std::lock_guard l(c->lock);
                               seen = c->working;
                               ++calls;
                           }});
    CameraDoc doc;
    NvrSchedule* s = CameraDoc::sched(doc.day(u"Monday"), 1000, 1200, 5.0);
    s->base.night = 1;
    s->base.light = 2;
    apply(doc);
    re_SetCamsvrLinkHooks({});
    ASSERT_GE(calls.load(), 1);
    EXPECT_EQ(seen.present & (RE_SET_NIGHT | RE_SET_LIGHT), RE_SET_NIGHT | RE_SET_LIGHT);
    EXPECT_EQ(seen.night, 1);
    EXPECT_EQ(seen.m.light, 2);
}

// What the camera's connection reports to the recording control in the
// tests below: the control right, the position and the presets' positions,
// the night mode.
struct FakeLink {
    static inline bool control = true;
    static inline int32_t pan = 0, tilt = 0, night = 0;
    static inline std::map<int32_t, std::pair<int32_t, int32_t>> presets;
    static bool facts(CameraEntry*, int32_t preset, ReLinkFacts* out) {
        *out = ReLinkFacts{};
        out->control = control;
        out->type = NVR_CAMSVR_TYPE_KX_R5;
        out->pan = pan, out->tilt = tilt, out->night = night;
        if (auto it = presets.find(preset); it != presets.end()) {
            out->preset_known = true;
            out->preset_pan = it->second.first, out->preset_tilt = it->second.second;
        }
        return true;
    }
};

TEST_F(RecordTest, OutputsFollowTheOutputModesOfThePeriod) {
    ReCamsvrLinkHooks hooks;
    hooks.facts = FakeLink::facts;
    re_SetCamsvrLinkHooks(hooks);
    struct Case {
        const char* name;
        int32_t set_outputs;
        int32_t night;
        uint32_t masks[3];  // the camera's bit (slot 0) in the masks of outputs 1, 2, 3
    } cases[] = {
        {"on-off sets, linked follows day", 1, 0, {1, 0, 0}},
        {"linked follows night", 1, 1, {1, 1, 0}},
        {"linked follows automatic night", 1, 3, {1, 1, 0}},
        {"outputs not set", 0, 1, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLink::night = c.night;
        CameraDoc doc;
        NvrSchedule* sch = CameraDoc::sched(doc.day(u"Monday"), 0, 0, 1.0);
        sch->base.set_outputs = c.set_outputs;
        sch->base.outputs[0] = NVR_SENSOR_ON_OFF;
        sch->base.outputs[1] = NVR_SENSOR_LINK;
        apply(doc);
        std::lock_guard l(server_->lock);
        EXPECT_EQ(server_->out_mask, c.masks[0]);
        EXPECT_EQ(server_->out_mask2, c.masks[1]);
        EXPECT_EQ(server_->out_mask3, c.masks[2]);
    }
    re_SetCamsvrLinkHooks({});
}

TEST_F(RecordTest, PresetTourStepsByItsTimerOnceTheCameraStandsAtTheStop) {
    static std::vector<uint32_t> armed;
    armed.clear();
    re_SetCameraTimerHooks({[](CameraEntry*, uint32_t which, uint32_t ms) {
                                if (which == RE_CAMERA_TIMER_TOUR) armed.push_back(ms);
                            },
                            [](CameraEntry*, uint32_t) {}});
    ReCamsvrLinkHooks hooks;
    hooks.facts = FakeLink::facts;
    re_SetCamsvrLinkHooks(hooks);
    FakeLink::control = false;
    FakeLink::pan = 0, FakeLink::tilt = 0;
    FakeLink::presets = {{1, {4000, -1000}}, {4, {4000, -1000}}};
    CameraDoc doc;
    NvrSchedule* sch = CameraDoc::sched(doc.day(u"Monday"), 0, 0, 1.0);
    sch->base.tour_on = 1;
    sch->base.tour_count = 3;
    sch->base.tour[0] = NvrTourStop{2, {}, 2000, 4, 3, 0};  // preset 2 at speed 2000, 3 s there
    sch->base.tour[1] = NvrTourStop{5, {}, 0, 0, 0, 0};     // preset 5, speeds 0 (the move takes 1 s)
    sch->base.tour[2] = NvrTourStop{0, {}, 0, 0, 1, 0};     // no preset: the default speeds, 1 s there
    const auto preset = [&] {
        std::lock_guard l(cam_->lock);
        return cam_->working.m.preset;
    };
    const auto fire = [&] {
        re_PresetTourTimer(cam_);
        reevaluate();
    };
    apply(doc);
    // To the first stop: 4000 to move at 2000 a second, 3 s there, 1.5 s more.
    EXPECT_EQ(preset(), 1);
    ASSERT_EQ(armed, std::vector<uint32_t>{2000 + 3000 + 1500});
    reevaluate();  // the timer runs: not armed again
    EXPECT_EQ(armed.size(), 1u);
    fire();  // without the control right: looked at again a second later
    EXPECT_EQ(armed.back(), 1000u);
    EXPECT_EQ(preset(), 1);
    FakeLink::control = true;
    fire();  // not there yet: the same stop
    EXPECT_EQ(armed.back(), 6500u);
    EXPECT_EQ(preset(), 1);
    FakeLink::pan = 4000, FakeLink::tilt = -1000;
    fire();  // there: the next stop, in place already, its move at speed 0 taking 1 s, no dwell time
    EXPECT_EQ(armed.back(), 1000u + 2000u);
    EXPECT_EQ(preset(), 4);
    fire();  // a stop without a preset: the speeds 8000 and 8, 1 s there
    EXPECT_EQ(armed.back(), 1000u + 1500u);
    {
        std::lock_guard l(cam_->lock);
        EXPECT_EQ(cam_->working.m.pt_speed, 8000);
        EXPECT_EQ(cam_->working.m.zoom_speed, 8);
    }
    fire();  // and round again
    EXPECT_EQ(preset(), 1);
    EXPECT_EQ(armed.back(), 3000u + 1500u);
    re_SetCamsvrLinkHooks({});
    re_SetCameraTimerHooks({});
    FakeLink::control = true;
}

TEST_F(RecordTest, AClosedImageSocketRestoresTheFullRateAndReevaluates) {
    {
        std::lock_guard l(re_SettingsLock());
        re_Settings().frame_rate_control = 1;
    }
    static std::atomic<int> evaluations{0};
    ReCamsvrLinkHooks hooks;
    hooks.settings = [](CameraEntry*) { ++evaluations; };
    re_SetCamsvrLinkHooks(hooks);
    CameraDoc doc;
    CameraDoc::sched(doc.day(u"Monday"), 0, 0, 10.0);
    apply(doc);
    ASSERT_TRUE(re_ReduceLoad(re_Ticks(), 0, cam_, true));
    ASSERT_TRUE(re_ReduceLoad(re_Ticks(), 0, cam_, true));
    ASSERT_TRUE(wait_idle());
    (void)Drive::get().take();
    evaluations = 0;
    CamSocket image;
    image.server = server_;
    image.camera = cam_;
    image.kind = RE_SOCK_IMAGE;
    image.request = 2;
    {
        std::lock_guard sl(server_->lock);
        std::lock_guard cl(cam_->lock);
        (void)re_ImageClosed(&image);
        EXPECT_EQ(cam_->reductions, 0u);
    }
    ASSERT_TRUE(wait_idle());
    EXPECT_GE(evaluations.load(), 1);
    EXPECT_EQ(cam_->rate.load(), 10000u);
    frame(100ms);
    const auto seen = Drive::get().take();
    const size_t i = index_of_event(seen, NVR_EVENT_RFCH, 0);
    ASSERT_LT(i, seen.size());
    EXPECT_EQ(seen[i].text, "Effective recording rate (81.0 -> 100.0 %)");
    re_SetCamsvrLinkHooks({});
}

}  // namespace
