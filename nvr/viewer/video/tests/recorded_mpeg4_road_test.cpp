// The recorded road's MPEG-4 rules over the real decode module, loaded through the probe module
// (which passes every call on and notes the steering calls): a stream without its sequence
// header plays again later, the decoder's rate cap and the rate given back when it stops, a full
// decoder input pausing the stream until the decoder has room, the decoder's failure answers,
// and the next picture asked for while a paused tile waits for its first one. The stream's
// commands are seen at a scripted access engine.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "nvr/viewer/model/stream/vsp_video.h"
#include "nvr/viewer/model/tests/fake_access_engine.h"
#include "nvr/viewer/video/decode/nvr_jpeg_frame_buffer.h"
#include "nvr/viewer/video/decode/nvr_mpeg4_binding.h"
#include "nvr/viewer/video/stream/nvr_recorded_road.h"
#include "nvr/viewer/video/tests/recorded_mpeg4_stream.h"
#include "platform/module/module.h"
#include "platform/testing/temp_dir.h"
#include "platform/testing/tools.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

using platform::testing::kArrives;
constexpr int64_t kBase = 1'900'000'000;

// The test's side of the probe module.
class Probe {
  public:
    Probe() : module_(platform::module::Module::load("FrameDecoderProbe.dll")) {
        arm_ = module_.function<void(int32_t)>("ProbeArmRecordedFeed");
        take_ = module_.function<void(char*, uint32_t)>("ProbeTakeCalls");
    }
    bool ok() const { return arm_ && take_; }
    std::string error() const { return module_.error(); }
    // The next recorded feed answers `answer` instead of the decoder.
    void Arm(int32_t answer) { arm_(answer); }
    // The steering calls since the last look, joined by ",".
    std::string Calls() {
        char text[4096];
        take_(text, sizeof text);
        return text;
    }

  private:
    platform::module::Module module_;
    void (*arm_)(int32_t) = nullptr;
    void (*take_)(char*, uint32_t) = nullptr;
};

// The recorded road's side of a tile, with its own binding of the probe module; what the road
// posted and repainted is noted for the test to wait on.
class RoadTile : public nvr_RecordedRoadTile {
  public:
    RoadTile() : binding("FrameDecoderProbe.dll") {}

    std::recursive_mutex& RecordedRoadLock() override { return lock; }
    void RecordedRoadSetState(int32_t s) override { state = s; }
    int32_t RecordedRoadState() override { return state; }
    void RecordedRoadSetPictureTime(int64_t seconds, int32_t milliseconds) override {
        picture_ms = seconds * 1000 + milliseconds;
    }
    nvr_LiveDecodeParams RecordedRoadDecodeParams() override { return {320, 240, false, {}, 0, true}; }
    void RecordedRoadRepaint() override {
        std::lock_guard<std::mutex> hold(mutex);
        if (repaints++ == 0) nudges_before_picture = Count(nvr_RecordedPost::Nudge);
        changed.notify_all();
    }
    void RecordedRoadInvalidate() override {
        std::lock_guard<std::mutex> hold(mutex);
        ++invalidations;
        changed.notify_all();
    }
    void RecordedRoadSetMpeg4(bool on) override { mpeg4 = on; }
    nvr_Mpeg4Binding* RecordedRoadBinding() override { return &binding; }
    int32_t RecordedRoadPlayMode() override { return mode.load(); }
    void RecordedRoadPost(nvr_RecordedPost what) override {
        std::lock_guard<std::mutex> hold(mutex);
        posts.push_back(what);
        changed.notify_all();
    }

    // Waits (bounded) until `pred` holds under the notes' mutex.
    template <class Pred>
    bool WaitFor(Pred pred) {
        std::unique_lock<std::mutex> hold(mutex);
        return changed.wait_for(hold, kArrives, pred);
    }
    size_t Posted(nvr_RecordedPost what) {
        std::lock_guard<std::mutex> hold(mutex);
        return Count(what);
    }
    int Repaints() {
        std::lock_guard<std::mutex> hold(mutex);
        return repaints;
    }
    int32_t State() {
        std::lock_guard<std::recursive_mutex> hold(lock);
        return state;
    }
    int64_t PictureMs() {
        std::lock_guard<std::recursive_mutex> hold(lock);
        return picture_ms;
    }

    nvr_Mpeg4Binding binding;
    std::recursive_mutex lock;
    int32_t state = -1;  // under `lock`
    int64_t picture_ms = -1;
    bool mpeg4 = false;
    std::atomic<int32_t> mode{pmForward};

    std::mutex mutex;  // the notes below
    std::condition_variable changed;
    std::vector<nvr_RecordedPost> posts;
    int repaints = 0, invalidations = 0;
    size_t nudges_before_picture = 0;

  private:
    size_t Count(nvr_RecordedPost what) const {
        size_t n = 0;
        for (nvr_RecordedPost p : posts) n += p == what;
        return n;
    }
};

// The time record of frame i of a stream whose frames are `step_ms` apart.
VSP_TimeStamp At(size_t i, int64_t step_ms = 100) {
    const int64_t ms = int64_t(i) * step_ms;
    return VSP_TimeStamp{kBase + ms / 1000, uint16_t(ms % 1000)};
}

int Feed(nvr_RecordedRoad& road, const Bytes& frame, const VSP_TimeStamp& at) {
    return road.OnVideoData(at, 0, frame.data(), uint32_t(frame.size()));
}

// The stream commands the engine saw that steer a playing stream, with a modify's rate.
std::vector<std::string> Steering(const vsptest::FakeAccessEngine& fake) {
    std::vector<std::string> out;
    for (const vsptest::FakeRequest& r : fake.requests()) {
        if (r.command == "modify")
            out.push_back("modify " + r.param("play_rate"));
        else if (r.command == "pause" || r.command == "resume" || r.command == "next" || r.command == "prev")
            out.push_back(r.command);
    }
    return out;
}

class RecordedMpeg4Road : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!platform::testing::have_tool("ffmpeg")) return;
        stream = RecordedElementaryStream(320, 240, 30);
        ASSERT_GE(stream.size(), 30u);
        ASSERT_TRUE(probe.ok()) << probe.error();
        (void)probe.Calls();
    }
    // A road of `tile` whose stream is connected to the scripted engine.
    std::unique_ptr<nvr_RecordedRoad> ConnectedRoad(RoadTile& tile) {
        auto road = std::make_unique<nvr_RecordedRoad>(tile, frames);
        EXPECT_TRUE(road->Connect(u"127.0.0.1", fake.port_text(), u"operator", u"op-pw"));
        return road;
    }

    vsptest::FakeAccessEngine fake;
    Probe probe;
    std::vector<Bytes> stream;
    nvr_JpegFrameBuffer frames;
};

}  // namespace

// MPEG-4 data that does not begin with a sequence header opens nothing: the road asks the tile
// to play again (a second later) and answers 0; a sequence header then plays.
TEST_F(RecordedMpeg4Road, WithoutASequenceHeaderTheTilePlaysAgain) {
    NVR_REQUIRE_TOOL("ffmpeg");
    const Bytes gov{0, 0, 1, 0xB3, 0x10, 0x20, 0x30, 0x40, 0, 0, 0, 0};
    for (const Bytes& first : {stream[1], gov}) {
        SCOPED_TRACE(first[3]);
        RoadTile tile;
        ASSERT_TRUE(tile.binding.IsLoaded()) << tile.binding.LoadError();
        nvr_RecordedRoad road(tile, frames);
        EXPECT_EQ(Feed(road, first, At(1)), 0);
        EXPECT_EQ(tile.Posted(nvr_RecordedPost::Replay), 1u);
        EXPECT_FALSE(tile.binding.IsOpen(NVR_MPEG4_RECORDED));
        EXPECT_FALSE(road.DecodeThreadRunning());
        EXPECT_EQ(tile.State(), -1);

        for (size_t i = 0; i < 4; ++i) ASSERT_EQ(Feed(road, stream[i], At(i)), 1) << i;
        EXPECT_TRUE(tile.WaitFor([&] { return tile.repaints > 0; }));
        EXPECT_EQ(tile.State(), NVR_TILE_STATE_RECORDED);
        EXPECT_TRUE(tile.mpeg4);
        EXPECT_EQ(tile.Posted(nvr_RecordedPost::Replay), 1u);
    }
}

// The decoder plays at most twice real time: a faster stream is set to 200 % when its decoder
// opens, and the decoder told to play fast from 200 % on. A stop that restores gives the stream
// back the rate it had, unless it now plays at normal speed or slower, or at that rate already;
// a stop without restore leaves the rate.
TEST_F(RecordedMpeg4Road, TheRateIsCappedWhileTheDecoderPlaysAndRestoredAfter) {
    NVR_REQUIRE_TOOL("ffmpeg");
    struct Case {
        int32_t rate;          // the stream's rate index when the header comes
        int32_t capped;        // its rate index while the decoder plays
        const char* calls;     // what the decoder was told
        int32_t changed;       // the operator's rate index before the stop (0: none)
        bool restore;          // the stop restores (a notice) or not (a return to live)
        int32_t after;         // the rate index after the stop
    };
    const Case cases[] = {
        {VSP_PLAY_RATE_NORMAL, VSP_PLAY_RATE_NORMAL, "", 0, true, VSP_PLAY_RATE_NORMAL},
        {VSP_PLAY_RATE_FAST, VSP_PLAY_RATE_FAST, "fast 2", 0, true, VSP_PLAY_RATE_FAST},
        {7, VSP_PLAY_RATE_FAST, "fast 2", 0, true, 7},
        {8, VSP_PLAY_RATE_FAST, "fast 2", 0, true, 8},
        {9, VSP_PLAY_RATE_FAST, "fast 2", 0, true, 9},
        {7, VSP_PLAY_RATE_FAST, "fast 2", 0, false, VSP_PLAY_RATE_FAST},
        {8, VSP_PLAY_RATE_FAST, "fast 2", VSP_PLAY_RATE_SLOW, true, VSP_PLAY_RATE_SLOW},
        {8, VSP_PLAY_RATE_FAST, "fast 2", 7, true, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rate << " " << c.changed << " " << c.restore);
        RoadTile tile;
        auto road = ConnectedRoad(tile);
        road->Stream()->vv_SetPlayRate(c.rate);
        ASSERT_EQ(Feed(*road, stream[0], At(0)), 1);
        EXPECT_EQ(road->Stream()->PlayRateIndex(), c.capped);
        EXPECT_EQ(probe.Calls(), c.calls);
        EXPECT_EQ(tile.State(), NVR_TILE_STATE_RECORDED);
        if (c.changed) road->Stream()->vv_SetPlayRate(c.changed);
        if (c.restore)
            road->OnVideoData(At(1), 0, nullptr, VSP_FRAME_END_OF_STREAM);
        else
            road->StopDecodeThread(false, true);
        EXPECT_FALSE(road->DecodeThreadRunning());
        EXPECT_EQ(road->Stream()->PlayRateIndex(), c.after);
        // The saved rate is spent: another stop gives nothing back.
        road->Stream()->vv_SetPlayRate(VSP_PLAY_RATE_FAST);
        road->StopDecodeThread(true, true);
        EXPECT_EQ(road->Stream()->PlayRateIndex(), VSP_PLAY_RATE_FAST);
    }
}

// A decoder whose input is full (the real module, its input limited to twice the largest
// frame): the stream is paused and stays paused while the input is full, however many frames
// come meanwhile (the test runs the tile's posts between frames, as its UI thread would), and
// plays on when the decode thread sees room again.
TEST_F(RecordedMpeg4Road, AFullDecoderInputPausesTheStreamUntilThereIsRoom) {
    NVR_REQUIRE_TOOL("ffmpeg");
    size_t largest = 0;
    for (const Bytes& f : stream) largest = std::max(largest, f.size());
    platform::testing::TempDir dir("recorded-full");
    const std::string ini = (dir.path() / "operatorconsole.ini").string();
    {
        std::ofstream out(ini, std::ios::binary);
        out << "[MPEG-4]\r\nStandardBufferBlank=" << largest << "\r\nMaxBufferSizeForRecPlay=1\r\n";
    }
    nvr_ClientSettings settings(ini, std::vector<std::string>{});
    RoadTile tile;
    auto road = ConnectedRoad(tile);
    size_t handled = 0;  // Resume posts run so far
    auto run_posts = [&] {
        for (const size_t n = tile.Posted(nvr_RecordedPost::Resume); handled < n; ++handled) road->ResumeStream();
    };
    for (size_t i = 0; i < 3; ++i) ASSERT_EQ(Feed(*road, stream[i], At(i)), 1);
    ASSERT_TRUE(tile.WaitFor([&] { return tile.repaints > 0; }));
    // The decoder takes nothing more while paused: its input fills.
    road->SteerDecoder(nvr_DecoderStep::Pause);
    for (size_t i = 3; i < stream.size(); ++i) {
        EXPECT_EQ(Feed(*road, stream[i], At(i)), 1) << i;
        run_posts();
    }
    (void)road->Stream()->vv_Next();  // a mark behind what the frames asked for
    ASSERT_TRUE(fake.wait_count("next", 1));
    std::vector<std::string> wire = Steering(fake);
    ASSERT_GE(wire.size(), 2u);
    EXPECT_EQ(wire[wire.size() - 2], "pause") << "the stream plays while the decoder's input is full";

    road->SteerDecoder(nvr_DecoderStep::Resume);
    ASSERT_TRUE(tile.WaitFor([&] {
        size_t n = 0;
        for (nvr_RecordedPost p : tile.posts) n += p == nvr_RecordedPost::Resume;
        return n > handled;
    }));
    const size_t resumes = fake.requests("resume").size();
    run_posts();
    ASSERT_TRUE(fake.wait_count("resume", resumes + 1));
    road->StopDecodeThread(false, true);
    EXPECT_EQ(Steering(fake).back(), "resume");
    EXPECT_EQ(tile.State(), NVR_TILE_STATE_RECORDED);
}

// The decode thread saw room and posted the resume, but the input filled again before the UI
// thread ran the post: the later pause stands (a resume then would feed a full decoder, whose
// refusals lose frames); the next time the thread sees room the stream plays on.
TEST_F(RecordedMpeg4Road, APauseAfterTheResumeWasPostedStands) {
    NVR_REQUIRE_TOOL("ffmpeg");
    RoadTile tile;
    auto road = ConnectedRoad(tile);
    auto resume_posts = [&](size_t n) {
        return tile.WaitFor([&] {
            size_t posted = 0;
            for (nvr_RecordedPost p : tile.posts) posted += p == nvr_RecordedPost::Resume;
            return posted >= n;
        });
    };
    for (size_t i = 0; i < 3; ++i) ASSERT_EQ(Feed(*road, stream[i], At(i)), 1);
    ASSERT_TRUE(tile.WaitFor([&] { return tile.repaints > 0; }));
    probe.Arm(NVR_MPEG4_FEED_SLOW_DOWN);  // the input is full
    ASSERT_EQ(Feed(*road, stream[3], At(3)), 1);
    for (size_t i = 4; i < 6; ++i) ASSERT_EQ(Feed(*road, stream[i], At(i)), 1);
    ASSERT_TRUE(resume_posts(1)) << "the decode thread saw no room";
    probe.Arm(NVR_MPEG4_FEED_NO_ROOM);  // full again before the post runs
    ASSERT_EQ(Feed(*road, stream[6], At(6)), 1);
    road->ResumeStream();  // the post runs now
    (void)road->Stream()->vv_Next();
    ASSERT_TRUE(fake.wait_count("next", 1));
    EXPECT_EQ(Steering(fake), (std::vector<std::string>{"pause", "pause", "next"}));

    for (size_t i = 7; i < 10; ++i) ASSERT_EQ(Feed(*road, stream[i], At(i)), 1);
    ASSERT_TRUE(resume_posts(2));
    road->ResumeStream();
    ASSERT_TRUE(fake.wait_count("resume", 1));
    road->StopDecodeThread(false, true);
    EXPECT_EQ(Steering(fake), (std::vector<std::string>{"pause", "pause", "next", "resume"}));
}

// The decoder's failure answers: out of memory (-5) shows "There is not enough memory.", any
// other refusal "No Recorded Video.", each with the frame's time; the decoder closes and its
// thread ends. Frames after it find no decoder (state 10), and the next sequence header plays.
TEST_F(RecordedMpeg4Road, AFailedFeedClosesTheDecoderUntilTheNextSequenceHeader) {
    NVR_REQUIRE_TOOL("ffmpeg");
    struct Case {
        int32_t answer;
        int32_t state;
    };
    const Case cases[] = {{NVR_MPEG4_FEED_OUT_OF_MEMORY, NVR_TILE_STATE_NO_MEMORY},
                          {-3, NVR_TILE_STATE_NO_RECORDED_VIDEO},
                          {-2, NVR_TILE_STATE_NO_RECORDED_VIDEO}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        RoadTile tile;
        nvr_RecordedRoad road(tile, frames);
        for (size_t i = 0; i < 3; ++i) ASSERT_EQ(Feed(road, stream[i], At(i)), 1);
        ASSERT_TRUE(tile.WaitFor([&] { return tile.repaints > 0; }));
        int invalidations = 0;
        {
            std::lock_guard<std::mutex> hold(tile.mutex);
            invalidations = tile.invalidations;
        }
        probe.Arm(c.answer);
        EXPECT_EQ(Feed(road, stream[3], At(3)), 0);
        EXPECT_EQ(tile.State(), c.state);
        EXPECT_EQ(tile.PictureMs(), kBase * 1000 + 300);
        EXPECT_FALSE(road.DecodeThreadRunning());
        EXPECT_FALSE(tile.binding.IsOpen(NVR_MPEG4_RECORDED));
        EXPECT_TRUE(tile.WaitFor([&] { return tile.invalidations > invalidations; }));

        EXPECT_EQ(Feed(road, stream[4], At(4)), 0);
        EXPECT_EQ(tile.State(), NVR_TILE_STATE_NO_RECORDED_VIDEO);
        EXPECT_FALSE(road.DecodeThreadRunning());

        const int shown = tile.Repaints();
        for (size_t i = 0; i < 4; ++i) ASSERT_EQ(Feed(road, stream[i], At(10 + i)), 1) << i;
        EXPECT_TRUE(tile.WaitFor([&] { return tile.repaints > shown; }));
        EXPECT_TRUE(road.DecodeThreadRunning());
        EXPECT_EQ(tile.State(), NVR_TILE_STATE_RECORDED);
        EXPECT_GE(tile.PictureMs(), kBase * 1000 + 1000);
    }
}

// A decode thread that starts while the tile is paused asks for the next picture every 100 ms
// until a picture with a time comes, then waits for pictures without limit; one that starts
// playing never asks. The stream answers each ask with its next frame; afterwards the frames
// come half a second apart, so a thread still asking would ask several times per picture.
TEST_F(RecordedMpeg4Road, APausedTileAsksForPicturesUntilTheFirstComes) {
    NVR_REQUIRE_TOOL("ffmpeg");
    constexpr int64_t kStep = 500;
    constexpr size_t kFrames = 8;
    for (const int32_t mode : {pmPaused, pmForward}) {
        SCOPED_TRACE(mode);
        RoadTile tile;
        tile.mode = mode;
        nvr_RecordedRoad road(tile, frames);
        size_t fed = 0;
        ASSERT_EQ(Feed(road, stream[fed], At(fed, kStep)), 1);
        ++fed;
        if (mode == pmPaused) {
            // Each ask is answered with the next frame until a picture is shown.
            for (;;) {
                const size_t asked = tile.Posted(nvr_RecordedPost::Nudge);
                ASSERT_TRUE(tile.WaitFor([&] {
                    size_t n = 0;
                    for (nvr_RecordedPost p : tile.posts) n += p == nvr_RecordedPost::Nudge;
                    return tile.repaints > 0 || n > asked;
                }));
                if (tile.Repaints() > 0) break;
                ASSERT_LT(fed, kFrames);
                ASSERT_EQ(Feed(road, stream[fed], At(fed, kStep)), 1);
                ++fed;
            }
        }
        for (; fed < kFrames; ++fed) ASSERT_EQ(Feed(road, stream[fed], At(fed, kStep)), 1);
        ASSERT_TRUE(tile.WaitFor([&] { return tile.repaints >= 5; }));
        road.StopDecodeThread(false, true);
        std::lock_guard<std::mutex> hold(tile.mutex);
        size_t nudges = 0;
        for (nvr_RecordedPost p : tile.posts) nudges += p == nvr_RecordedPost::Nudge;
        if (mode == pmPaused) {
            EXPECT_GE(tile.nudges_before_picture, 1u);
        }
        EXPECT_EQ(nudges, tile.nudges_before_picture);
    }
}
