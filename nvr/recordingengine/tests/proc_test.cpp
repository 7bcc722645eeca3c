// Proc posting: the refusal limits below the posted-message limit, requests
// from Proc itself run in place, references given back on refusal.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "nvr/lib/support/log.h"
#include "nvr/recordingengine/re_proc.h"
#include "temp_root.h"

using namespace std::chrono_literals;

namespace {

// Stand-in frames: a reference count and the queued mark.
struct TestFrame {
    // Starts at the owner's own reference, so a count back at 1 means that the posts have returned
    // what they took.
    std::atomic<int> refs{1};
    std::atomic<bool> queued{false};
};

// The hooks cast each frame pointer back to TestFrame, so only pointers made by as_frame may be
// posted while they are set. The camera pointer is just compared with 0xDEAD and never followed,
// which lets tests pass made-up addresses.
ReProcHooks frame_hooks() {
    ReProcHooks h;
    h.frame_set_queued = [](FrameSlot* f, bool q) { reinterpret_cast<TestFrame*>(f)->queued = q; };
    h.frame_hold = [](FrameSlot* f) { reinterpret_cast<TestFrame*>(f)->refs++; };
    h.frame_release = [](FrameSlot* f) { reinterpret_cast<TestFrame*>(f)->refs--; };
    h.camera_deleting = [](const CameraEntry* c) { return reinterpret_cast<uintptr_t>(c) == 0xDEAD; };
    return h;
}

FrameSlot* as_frame(TestFrame& f) {
    return reinterpret_cast<FrameSlot*>(&f);
}

// Gives each test a log under the temporary root and a startup event that decides when Proc begins
// to handle requests. A test that leaves the event unset can fill the queue and read exact pending
// counts.
class ProcTest : public TempRootTest {
  protected:
    void SetUp() override {
        TempRootTest::SetUp();
        ASSERT_EQ(log_init((daz() / "logs").string(), "capturedaemon", "DAZ Recording Engine", "2.0.0.86",
                           500000, LOG_FLAG_APPEND, log_options_recording_engine()),
                  0);
    }
    void TearDown() override {
        // Set before the stop, because some tests never release Proc and it would still be holding
        // its requests. The log closes only after Proc has stopped, and the base class cleans up
        // last.
        startup_.set();
        re_StopProcThread(10s);
        log_shutdown();
        TempRootTest::TearDown();
    }
    std::string log_text() { return slurp(daz() / "logs" / "capturedaemon_log_0.txt"); }
    ReManualEvent startup_;  // unset: Proc holds every request until it is set
};

}  // namespace

// The limits are the posted-message limit less a margin: 10000 - 512 = 9488 for frames and 10000 -
// 256 = 9744 for events. A post is accepted while the pending count is at most its limit, so the
// queue ends up one above it.
TEST_F(ProcTest, DefaultLimitRefusesFramesAbove9488AndEventsAbove9744Pending) {
    re_ProcResetDispatchTable();
    re_SetProcHooks(frame_hooks());
    re_ProcInit(10000);
    ASSERT_EQ(re_StartProcThread(&startup_), 0);
    TestFrame frame;
    int frames = 0;
    while (re_PostFrame(nullptr, as_frame(frame)) == 0) ++frames;
    EXPECT_EQ(frames, 9489);  // accepted while at most 9488 were pending
    EXPECT_EQ(re_ProcPending(), 9489);
    // The refused frame was given back: one reference per queued post plus the owner's.
    EXPECT_EQ(frame.refs.load(), 1 + 9489);
    // Events go on from the 9489 frames already pending, so 256 of them fit before the refusal.
    int events = 0;
    while (re_PostEvent(nullptr, nullptr) == 0) ++events;
    EXPECT_EQ(9489 + events, 9745);
    // Re-evaluation has no limit of its own.
    EXPECT_EQ(re_PostReevaluate(nullptr), 0);
    const ReProcStats& s = re_ProcStats();
    EXPECT_EQ(s.refused_frames.load(), 1);
    EXPECT_EQ(s.refused_events.load(), 1);
    EXPECT_EQ(s.failures.load(), 2);
    EXPECT_EQ(s.failed_posts.load(), 0);
    // posts counts attempts, refused ones too: 9489 frames and 1 refused, 256 events and 1
    // refused, and the re-evaluation make 9748.
    EXPECT_EQ(s.posts.load(), 9489 + 1 + events + 1 + 1);
    startup_.set();
    // Waits at most 10 s. The queue must drain before the test returns, since the queued posts
    // point to a frame on this stack.
    for (int i = 0; i < 1000 && re_ProcPending() != 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(re_ProcPending(), 0);
    // Every frame handled by the default handler gave its reference back.
    EXPECT_EQ(frame.refs.load(), 1);
}

namespace {
// Tells the outcomes apart: 0 is accepted, -1 refused, -2 means the handler never got there and -3
// that the frame did not run in place.
std::atomic<int> g_in_place_result{-2};
std::atomic<bool> g_frame_ran_on_proc{false};
std::atomic<int> g_events_seen{0};
}  // namespace

TEST_F(ProcTest, RequestFromProcRunsInPlaceAndIsNeverRefused) {
    // L = 600: frames are refused above 88 pending.
    re_ProcResetDispatchTable();
    re_SetProcHooks(frame_hooks());
    re_ProcInit(600);
    re_ProcDispatchTable().set(RE_PROC_FRAME, [](EngineThread*, ReMessage&) {
        g_frame_ran_on_proc = re_ProcThread()->is_current();
    });
    re_ProcDispatchTable().set(RE_PROC_EVENT, [](EngineThread*, ReMessage&) {
        // Only the first event posts a frame; the other 99 are just counted, which gives the main
        // thread something to wait for.
        if (g_events_seen++ != 0) return;
        static TestFrame frame;
        // Proc is behind by far more than the frame limit here.
        g_in_place_result = re_PostFrame(nullptr, as_frame(frame));
        // Ran before the post returned, not queued behind the events.
        if (!g_frame_ran_on_proc) g_in_place_result = -3;
    });
    ASSERT_EQ(re_StartProcThread(&startup_), 0);
    // 100 pending is above the frame limit of 600 - 512 = 88 but below the event limit of 600 -
    // 256 = 344, so these posts succeed and the next frame does not.
    for (int i = 0; i < 100; ++i) ASSERT_EQ(re_PostEvent(nullptr, nullptr), 0);
    TestFrame outside;
    EXPECT_EQ(re_PostFrame(nullptr, as_frame(outside)), -1);  // from another thread: refused
    EXPECT_FALSE(outside.queued.load());
    EXPECT_EQ(outside.refs.load(), 1);
    startup_.set();
    for (int i = 0; i < 1000 && g_events_seen.load() < 100; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(g_in_place_result.load(), 0);
    // The single refusal is the frame from the outside thread, so the one posted by Proc was not
    // counted as refused.
    EXPECT_EQ(re_ProcStats().refused_frames.load(), 1);
}

TEST_F(ProcTest, ReevaluationOfACameraBeingDeletedIsNotPosted) {
    re_ProcResetDispatchTable();
    re_SetProcHooks(frame_hooks());
    re_ProcInit(10000);
    ASSERT_EQ(re_StartProcThread(&startup_), 0);
    // Returns 0 although nothing is queued: skipping such a camera is no failure for the caller,
    // and it does not count as a post.
    EXPECT_EQ(re_PostReevaluate(reinterpret_cast<CameraEntry*>(uintptr_t{0xDEAD})), 0);
    EXPECT_EQ(re_ProcPending(), 0);
    EXPECT_EQ(re_ProcStats().posts.load(), 0);
    EXPECT_EQ(re_PostReevaluate(reinterpret_cast<CameraEntry*>(uintptr_t{0xBEEF})), 0);
    EXPECT_EQ(re_ProcPending(), 1);
}

// No thread is started here. The failure goes into failed_posts, not into the refusals, and both
// the frame reference and the pending count are taken back.
TEST_F(ProcTest, PostWithoutProcFailsAndIsCounted) {
    re_ProcResetDispatchTable();
    re_SetProcHooks(frame_hooks());
    re_ProcInit(10000);
    TestFrame frame;
    EXPECT_EQ(re_PostFrame(nullptr, as_frame(frame)), -1);
    EXPECT_EQ(frame.refs.load(), 1);
    EXPECT_EQ(re_ProcStats().failed_posts.load(), 1);
    EXPECT_EQ(re_ProcPending(), 0);
}

TEST_F(ProcTest, UnknownRequestIsLoggedAndRecorded) {
    re_ProcResetDispatchTable();
    re_SetProcHooks({});
    re_ProcInit(10000);
    // The error count is compared with its value just before the call, so errors logged earlier do
    // not matter.
    const uint32_t before = log_count_errors();
    re_ProcDispatch(0x4ff, nullptr, nullptr);
    EXPECT_EQ(log_count_errors(), before + 1);
    EXPECT_NE(log_text().find("Unknown process request 0x4ff\n"), std::string::npos) << log_text();
}

TEST_F(ProcTest, ConcurrentPostersKeepTheCountsConsistent) {
    re_ProcResetDispatchTable();
    re_SetProcHooks(frame_hooks());
    re_ProcInit(2000);
    // Proc runs from the start and drains while the posters fill the queue. How many posts are
    // refused depends on timing, so only the sums are checked.
    startup_.set();
    ASSERT_EQ(re_StartProcThread(&startup_), 0);
    constexpr int kPosters = 4;
    constexpr int kEach = 5000;
    TestFrame frame;
    std::atomic<int> accepted{0};
    std::vector<std::thread> posters;
    for (int i = 0; i < kPosters; ++i) {
        posters.emplace_back([&, i] {
            for (int n = 0; n < kEach; ++n) {
                // Every third post is an event; adding i shifts the pattern so that the posters
                // mix both kinds differently.
                const int r = (n + i) % 3 == 0 ? re_PostEvent(nullptr, nullptr)
                                               : re_PostFrame(nullptr, as_frame(frame));
                if (r == 0) accepted++;
            }
        });
    }
    for (auto& t : posters) t.join();
    for (int i = 0; i < 1000 && re_ProcPending() != 0; ++i) std::this_thread::sleep_for(10ms);
    const ReProcStats& s = re_ProcStats();
    EXPECT_EQ(re_ProcPending(), 0);
    EXPECT_EQ(s.posts.load(), kPosters * kEach);
    EXPECT_EQ(accepted.load() + s.failures.load(), kPosters * kEach);
    // Each failure belongs to exactly one of the three causes, so their counts must add up to the
    // total.
    EXPECT_EQ(s.failures.load(), s.refused_frames.load() + s.refused_events.load() + s.failed_posts.load());
    EXPECT_EQ(frame.refs.load(), 1);  // every reference given back, handled or refused
}
