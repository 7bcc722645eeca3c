// A video tile playing a recording through a whole storage server: the simulated classic camera
// recorded by CaptureDaemon and played by RetrievalDaemon behind Apache, into a tile on a test
// host. Pictures are checked against libjpeg-turbo's decode of the frame of the same time, read
// through a data connection of the fixture's own; play modes against Apache's access log.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "deploy/testing/storage_server.h"
#include "deploy/testing/subprocess.h"
#include "nvr/viewer/foundation/toolkit/frame_type.h"
#include "nvr/viewer/model/iopoints/io_point_position.h"
#include "nvr/viewer/model/stream/vsp_video.h"
#include "nvr/viewer/video/tests/capture_dc.h"
#include "nvr/viewer/video/tile/testing/recorded_tile_fixture.h"
#include "nvr/viewer/video/tile/video_input_icon.h"
#include "platform/testing/tools.h"
#include "platform/text/utf.h"
#include "platform/ui/recording_ui_services.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Storage = nvr::e2e::StorageServer;
using nvr::e2e::StreamContents;
using nvr::e2e::StreamFrame;

namespace {

using platform::testing::kArrives;

class RecordedTile : public tile_testing::RecordedTileFixture {
  protected:
    // The tile's picture drawn 1:1 with the time it was drawn with (no picture stored between
    // the draw and the time read).
    std::unique_ptr<CaptureDc> Grab(int64_t& at) {
        for (;;) {
            const uint64_t before = tile->RecordedRoad().stored_frames();
            auto dc = std::make_unique<CaptureDc>();
            tile->Draw(*dc, tile->GetBounds(), 0);
            at = tile->GetPictureTimeMs();
            if (tile->RecordedRoad().stored_frames() == before) return dc;
        }
    }
    // The recorded frame of time `ms`, read by a transfer on a data connection of our own.
    std::string RecordedFrameAt(int64_t ms) {
        for (const StreamFrame& f : RecordedFrames(ms, ms + 1000))
            if (f.time_ms == ms) return f.data;
        ADD_FAILURE() << "no recorded frame at " << ms;
        return {};
    }
    // A draw of the tile puts `text` on the screen.
    bool Drew(const std::u16string& text) {
        RecordingDc dc;
        tile->Draw(dc, tile->GetBounds(), 0);
        const std::string utf8 = platform::text::utf16_to_utf8(text);
        for (const std::string& call : dc.Calls())
            if (call.find(utf8) != std::string::npos) return true;
        return false;
    }
    // The recorded frames from `from_ms` to `to_ms`, read the same way.
    std::vector<StreamFrame> RecordedFrames(int64_t from_ms, int64_t to_ms) {
        nvr::e2e::BackgroundProcess curl;
        const fs::path body = dir.path() / "data.bin";
        const int id = server().setup();
        if (id <= 0 || !server().open_data(curl, body, id)) return {};
        server().wait_stream(body, [](const StreamContents& s) { return s.started; }, kArrives);
        const std::string reply = server()
                                      .control("command=video&connection_id=" + std::to_string(id) + "&camera_id=" +
                                               server().camera_id_text() + "&client_id=9&transfer=1&time_range=" +
                                               Storage::range_time_ms(from_ms) + "_" + Storage::range_time_ms(to_ms))
                                      .body;
        const StreamContents c =
            server().wait_stream(body, [](const StreamContents& s) { return !s.ended.empty(); }, kArrives);
        (void)server().control("command=shutdown&connection_id=" + std::to_string(id));
        EXPECT_FALSE(c.frames.empty()) << reply;
        return c.frames;
    }

    // The tile's MPEG-4 picture with the time it was drawn with (the decode thread stores both
    // under the tile's lock).
    struct Shown {
        int64_t ms = 0;
        std::vector<uint8_t> bgr;
        int32_t width = 0, height = 0;
    };
    Shown GrabMpeg4() {
        Shown s;
        std::lock_guard<std::recursive_mutex> hold(
            static_cast<nvr_RecordedRoadTile&>(*tile).RecordedRoadLock());
        s.ms = tile->GetPictureTimeMs();
        EXPECT_TRUE(tile->Mpeg4().CopyPicture(s.bgr, s.width, s.height));
        return s;
    }

    // A recorded MPEG-4 frame holding an intra picture: its VOP's coding type (the first two
    // bits after the start code) is 0.
    static bool IntraPicture(const std::string& frame) {
        const size_t v = frame.find(std::string("\0\0\1\xB6", 4));
        return v != std::string::npos && v + 4 < frame.size() && (uint8_t(frame[v + 4]) >> 6) == 0;
    }

    std::unique_ptr<IoPointPosition> other;  // outlives the host (gone in TearDown)
};

}  // namespace

// Forward play from the recording's start: the tile's picture times rise, and a 1:1 picture is
// libjpeg-turbo's decode (at the tile's reduction) of the recorded frame of the time it shows.
TEST_F(RecordedTile, ForwardPlayShowsTheRecordedFrameOfEachTime) {
    if (!StartRecorded(60)) return;
    const int64_t from = RecordedFrom();
    tile->setPlayMode(from, pmForward, VSP_PLAY_RATE_NORMAL);
    EXPECT_EQ(tile->GetPlayMode(), pmForward);
    std::vector<int64_t> times;
    ASSERT_TRUE(WaitUntil([&] {
        const int64_t t = tile->GetPictureTimeMs();
        if (tile->GetState() == kTileRecorded && tile->RecordedRoad().stored_frames() > 0 &&
            (times.empty() || times.back() != t))
            times.push_back(t);
        return times.size() >= 6;
    })) << "state " << tile->GetState() << "\n"
        << server().diagnostics();
    for (size_t i = 1; i < times.size(); ++i) EXPECT_GT(times[i], times[i - 1]) << i;
    EXPECT_GE(times.front(), from * 1000);

    tile->setPlayMode(0, pmPaused, 0);
    int64_t shown = 0;
    const std::unique_ptr<CaptureDc> dc = Grab(shown);
    const std::string frame = RecordedFrameAt(shown);
    ASSERT_FALSE(frame.empty());
    jpegtest::Image ref;
    jpegtest::DecodeOptions options;
    options.out = jpegtest::DecodeOptions::Out::kBgr;
    ASSERT_TRUE(jpegtest::decode(std::vector<uint8_t>(frame.begin(), frame.end()), options, &ref));
    options.scale_denom = 1;
    while (ref.width / options.scale_denom >= 2 * kVideoWidth && options.scale_denom < 8) options.scale_denom *= 2;
    if (options.scale_denom != 1) {
        ASSERT_TRUE(jpegtest::decode(std::vector<uint8_t>(frame.begin(), frame.end()), options, &ref));
    }
    ASSERT_EQ(ref.width, kVideoWidth) << "the tile is sized for the camera's pictures";
    EXPECT_EQ(dc->WrongRows(ref), 0);

    // The frames come as the recording stored them, 0xFF fill after the end marker: each is a
    // whole JPEG to the frame classification, as to the recorded road.
    size_t filled = 0;
    for (const StreamFrame& f : RecordedFrames(shown, shown + 2000)) {
        const auto* b = reinterpret_cast<const uint8_t*>(f.data.data());
        EXPECT_EQ(nvr_GetFrameType(b, f.data.size(), true), NVR_FRAME_JPEG) << f.time_ms;
        EXPECT_EQ(nvr_ClassifyRecordedFrame(b, f.data.size()), nvr_RecordedFrameKind::Jpeg) << f.time_ms;
        filled += !f.data.empty() && uint8_t(f.data.back()) == 0xFF;
    }
    EXPECT_GT(filled, 0u) << "no recorded frame carried the fill";
}

// The play modes reach the access engine as its commands: fast forward 200 %, once more 500 %,
// rewind, a pause and a second pause that resumes, a nudge only while paused, a reposition.
TEST_F(RecordedTile, PlayModesSteerTheStream) {
    if (!StartRecorded(40)) return;
    const int64_t from = RecordedFrom();
    tile->setPlayMode(from, pmForward, VSP_PLAY_RATE_NORMAL);
    ASSERT_TRUE(WaitUntil([&] { return tile->RecordedRoad().stored_frames() > 0; })) << server().diagnostics();
    const std::string video = "command=video";
    struct Step {
        int32_t mode;
        std::vector<std::string> logged;  // a request holding all of these answers the step
    };
    const Step steps[] = {
        {pmFastForward, {"command=modify", "play_rate=200"}},
        {pmFastForward, {"command=modify", "play_rate=500"}},
        {pmRewind, {"command=modify", "play_rate=-100"}},
        {pmPaused, {"command=pause"}},
        {pmNudgeForward, {"command=next"}},
        {pmNudgeBackward, {"command=prev"}},
        {pmPaused, {"command=resume"}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.logged.back());
        EXPECT_TRUE(LoggedOnceMore(s.logged, [&] { tile->ChangePlayMode(from, s.mode); }))
            << server().diagnostics();
    }
    EXPECT_EQ(tile->GetPlayMode(), pmForward) << "a second pause plays on";
    // A nudge while playing sends nothing: the pause after it is the next command on the wire.
    const size_t nexts = Logged({"command=next"});
    ASSERT_TRUE(LoggedOnceMore({"command=pause"}, [&] {
        tile->ChangePlayMode(from, pmNudgeForward);
        tile->ChangePlayMode(from, pmPaused);
    }));
    EXPECT_EQ(Logged({"command=next"}), nexts);
    // A reposition starts the stream again at its time, played forward.
    EXPECT_TRUE(LoggedOnceMore({video, "time_range=" + Storage::range_time((from + 2) * 1000)}, [&] {
        tile->ChangePlayMode(from + 2, pmRePosition);
        EXPECT_EQ(tile->GetPlayMode(), pmForward);
    })) << server().diagnostics();
    // A time past January 2038 reaches the wire whole.
    const int64_t late = (int64_t(1) << 31) + 86400;
    tile->ChangePlayMode(late, pmRePosition);
    int64_t time = 0;
    int32_t mode = 0;
    tile->GetCurrentTime(time, mode);
    EXPECT_GE(time, late);
    EXPECT_TRUE(WaitUntil([&] {
        return Logged({video, "time_range=" + Storage::range_time(late * 1000)}, true) > 0;
    })) << server().diagnostics();
}

// A time without recording shows "No Recorded Video." with that time; the access engine
// stopped, "Can't connect to Storage Server." (the caption drawn is the viewer's string of that
// state); started again, a reposition plays again.
TEST_F(RecordedTile, GapsAndALostStorageServerShowTheirStates) {
    if (!StartRecorded(30)) return;
    platform::ui::RecordingUiServices ui;
    platform::ui::set_ui_services(&ui);
    struct Restore {
        ~Restore() { platform::ui::set_ui_services(nullptr); }
    } restore;
    ASSERT_EQ(server().stop_recording_engine(), 0) << server().diagnostics();
    const int64_t after = Storage::wall_ms() / 1000 + 2;
    tile->setPlayMode(after, pmForward, VSP_PLAY_RATE_NORMAL);
    ASSERT_TRUE(WaitUntil([&] { return tile->GetState() == kTileNoRecordedVideo; })) << server().diagnostics();
    EXPECT_GE(tile->GetPictureTime(), after);
    EXPECT_EQ(std::u16string(VideoTileCaption(tile->GetState())), u"No Recorded Video.");

    ASSERT_EQ(server().stop_access_engine(), 0);
    ASSERT_TRUE(WaitUntil([&] { return tile->GetState() == kTileNoStorageServer; })) << server().diagnostics();
    // The operator reads the state's caption, the viewer's string of its id.
    ui.set_string(kTileStateCaptionIds + kTileNoStorageServer, u"Keine Verbindung zum Speicherserver.");
    EXPECT_TRUE(Drew(u"Keine Verbindung zum Speicherserver."));
    ui.set_string(kTileStateCaptionIds + kTileNoStorageServer, u"");
    EXPECT_TRUE(Drew(u"Can't connect to Storage Server."));
    EXPECT_EQ(tile->GetState(), kTileNoStorageServer);

    ASSERT_EQ(server().start_access_engine(), "");
    ASSERT_TRUE(WaitUntil([&] { return tile->RecordedRoad().Stream()->vv_IsConnected(); }));
    const uint64_t stored = tile->RecordedRoad().stored_frames();
    tile->ChangePlayMode(RecordedFrom(), pmRePosition);
    EXPECT_TRUE(WaitUntil([&] {
        return tile->RecordedRoad().stored_frames() > stored && tile->GetState() == kTileRecorded;
    })) << server().diagnostics();
}

// A camera server that no storage server records: recorded play modes show "Not set up to
// record.".
TEST_F(RecordedTile, WithoutAStorageServerTheTileIsNotSetUpToRecord) {
    if (!StartRecorded(1)) return;
    model->SetStorageServer(nullptr);
    other = std::make_unique<IoPointPosition>(IoPointer{}, 0, 0, kVideoWidth, kVideoHeight + TileCaptionBarHeight());
    auto* plain = host->Place(new VideoInputIcon(host.get(), other.get(), camera.get(), &mgr));
    plain->setPlayMode(RecordedFrom(), pmForward, VSP_PLAY_RATE_NORMAL);
    RecordingDc dc;
    plain->Draw(dc, plain->GetBounds(), 0);
    EXPECT_EQ(plain->GetState(), kTileNotSetUpToRecord);
    EXPECT_EQ(std::u16string(VideoTileCaption(plain->GetState())), u"Not set up to record.");
}

// A KX-R6 MPEG-4 camera's recording plays through the tile's own decoder: rising picture times;
// paused, each nudge shows a later picture, the picture of the recorded frame of its time; a
// second fast forward is left to the decoder; a reposition inside a group plays from the next.
TEST_F(RecordedTile, RecordedMpeg4PlaysAndStepsPictureByPicture) {
    if (nvr::e2e::find_in_path("ffmpeg").empty()) {
        if (nvr::e2e::ci_mode()) FAIL() << "ffmpeg is not installed (CI=true: a missing tool is a failure)";
        GTEST_SKIP() << "ffmpeg is not installed: the simulator makes its MPEG-4 clip with it";
    }
    nvr::e2e::StorageServerOptions o;
    o.profile.family = camsim::Family::KxR6;
    o.profile.address = "127.0.0.9";
    o.profile.mpeg4 = true;
    o.profile.cameras.resize(1);
    o.profile.cameras[0].mpeg4 = true;
    o.camera_id = 0x7F00000900000001ull;
    o.image_size = 16;  // the MPEG-4 stream
    if (!StartRecorded(8, o)) return;
    ASSERT_TRUE(tile->Mpeg4().IsLoaded()) << tile->Mpeg4().LoadError();
    tile->setPlayMode(RecordedFrom(), pmForward, VSP_PLAY_RATE_NORMAL);
    std::vector<int64_t> times;
    ASSERT_TRUE(WaitUntil([&] {
        const int64_t t = tile->GetPictureTimeMs();
        if (tile->IsRecordedMpeg4() && tile->Mpeg4().HasPicture() && (times.empty() || times.back() != t))
            times.push_back(t);
        return times.size() >= 5;
    })) << "state " << tile->GetState() << "\n"
        << server().diagnostics();
    for (size_t i = 1; i < times.size(); ++i) EXPECT_GT(times[i], times[i - 1]) << i;

    tile->ChangePlayMode(0, pmPaused);
    ASSERT_EQ(tile->GetPlayMode(), pmPaused);
    const Shown paused = GrabMpeg4();
    std::vector<Shown> steps;
    for (int step = 0; step < 10; ++step) {
        SCOPED_TRACE(step);
        const int64_t before = steps.empty() ? paused.ms : steps.back().ms;
        tile->ChangePlayMode(0, pmNudgeForward);
        ASSERT_TRUE(WaitUntil([&] { return tile->GetPictureTimeMs() > before; })) << server().diagnostics();
        steps.push_back(GrabMpeg4());
        EXPECT_EQ(tile->GetState(), kTileRecorded);
    }

    // Every step's picture against ffmpeg's decode of the recorded elementary stream, read
    // through the fixture from the last sequence header before the paused picture up to the
    // last step's frame: the picture of the frame of the step's time. The decode module
    // converts with the full-range equations; ffmpeg is told to do the same, and to give one
    // picture per coded picture.
    const std::vector<StreamFrame> frames =
        RecordedFrames(RecordedFrom() * 1000 - 2000, steps.back().ms + 1000);
    auto index_of = [&](int64_t ms) {
        for (size_t i = 0; i < frames.size(); ++i)
            if (frames[i].time_ms == ms) return i;
        ADD_FAILURE() << "no recorded frame at " << ms;
        return frames.size();
    };
    const std::string sequence("\0\0\1\xB0", 4);
    const size_t at_pause = index_of(paused.ms), last = index_of(steps.back().ms);
    ASSERT_LT(last, frames.size());
    size_t first = frames.size();
    for (size_t i = 0; i <= at_pause && i < frames.size(); ++i)
        if (frames[i].data.compare(0, 4, sequence) == 0) first = i;
    ASSERT_LT(first, frames.size()) << "no sequence header before " << paused.ms;
    const fs::path es = dir.path() / "recorded.m4v", raw = dir.path() / "recorded.bgr";
    {
        std::ofstream out(es, std::ios::binary);
        for (size_t i = first; i <= last; ++i) out << frames[i].data;
    }
    const std::string cmd =
        "ffmpeg -hide_banner -loglevel error -y -f m4v -i '" + es.string() +
        "' -vf scale=in_range=full:out_range=full -fps_mode passthrough -f rawvideo -pix_fmt bgr24 '" +
        raw.string() + "' </dev/null >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const std::string decoded = nvr::e2e::read_text_file(raw);
    const size_t picture_bytes = size_t(steps.back().width) * size_t(steps.back().height) * 3;
    ASSERT_GT(picture_bytes, 0u);
    ASSERT_EQ(decoded.size(), (last - first + 1) * picture_bytes) << "one picture per recorded frame";
    size_t previous = at_pause;
    for (size_t k = 0; k < steps.size(); ++k) {
        SCOPED_TRACE(testing::Message() << "step " << k << " at " << steps[k].ms);
        const size_t i = index_of(steps[k].ms);
        ASSERT_LT(i, frames.size());
        EXPECT_GT(i, previous) << "a step shows a later picture";
        previous = i;
        ASSERT_EQ(steps[k].bgr.size(), picture_bytes);
        const auto* reference =
            reinterpret_cast<const uint8_t*>(decoded.data() + (i - first) * picture_bytes);
        const double least = IntraPicture(frames[i].data) ? 45.0 : 38.0;
        EXPECT_GE(jpegtest::psnr(steps[k].bgr.data(), reference, picture_bytes), least)
            << steps[k].width << "x" << steps[k].height;
    }
    // Ten steps, ten pictures on; pictures decoded before the pause took hold (one fetched late,
    // one through the decoder's gate) may come after it, and a step may then show one of them.
    EXPECT_GE(last - at_pause, 10u);
    EXPECT_LE(last - at_pause, 12u);

    // Fast forward from the pause: the engine plays at 200 % and the decoder is told to keep
    // up. A second fast forward leaves the rate to the decoder and sends nothing: the forward
    // after it is the next rate on the wire.
    const std::string modify = "command=modify";
    ASSERT_TRUE(LoggedOnceMore({modify, "play_rate=200"}, [&] { tile->ChangePlayMode(0, pmFastForward); }))
        << server().diagnostics();
    const int64_t fast_from = tile->GetPictureTimeMs();
    ASSERT_TRUE(WaitUntil([&] { return tile->GetPictureTimeMs() > fast_from; })) << server().diagnostics();
    ASSERT_TRUE(tile->IsRecordedMpeg4());
    const size_t modifies = Logged({modify});
    tile->ChangePlayMode(0, pmFastForward);
    EXPECT_EQ(tile->GetPlayMode(), pmFastForward);
    ASSERT_TRUE(LoggedOnceMore({modify, "play_rate=100"}, [&] { tile->ChangePlayMode(0, pmForward); }))
        << server().diagnostics();
    EXPECT_EQ(Logged({modify}), modifies + 1) << "the second fast forward sent a rate";
    EXPECT_EQ(Logged({modify, "play_rate=500"}, true), 0u);

    // A reposition into the middle of a group of VOPs. The engine begins every run of MPEG-4
    // frames at a key frame with its sequence header, so the stream comes from the next group:
    // the tile plays it forward at the normal rate and asks for nothing more (a stream that
    // began with a VOP would be asked for again a second later).
    const int64_t start_ms = RecordedFrom() * 1000;
    std::vector<int64_t> groups;  // the times of the key pictures
    for (const StreamFrame& f : RecordedFrames(start_ms, start_ms + 5000))
        if (IntraPicture(f.data)) groups.push_back(f.time_ms);
    // A whole second inside a group, the next group (where the stream begins) and the one after
    // it (where a stream asked for a second later would begin).
    int64_t inside = 0, next_group = 0;
    for (size_t g = 0; g + 2 < groups.size() && inside == 0; ++g) {
        const int64_t second = groups[g] / 1000 + 1;
        if (second * 1000 < groups[g + 1] && (second + 1) * 1000 <= groups[g + 2])
            inside = second, next_group = groups[g + 1];
    }
    ASSERT_NE(inside, 0) << "no whole second inside a group; groups at " << testing::PrintToString(groups);
    const std::string video = "command=video";
    const std::vector<std::string> tile_videos = {video, "transfer=0"};  // not the fixture's reads
    const size_t videos = Logged(tile_videos);
    ASSERT_TRUE(LoggedOnceMore({video, "time_range=" + Storage::range_time(inside * 1000)}, [&] {
        tile->ChangePlayMode(inside, pmRePosition);
    })) << server().diagnostics();
    ASSERT_TRUE(WaitUntil([&] { return tile->Mpeg4().HasPicture() && tile->GetPictureTimeMs() != inside * 1000; }))
        << server().diagnostics();
    // The first picture seen is of the next group or later: the tile plays on at the normal
    // rate, so on a loaded machine a second may pass before the first look. That the stream did
    // not begin a group later (as a second request would) is told by the one
    // request below.
    EXPECT_GE(tile->GetPictureTimeMs(), next_group);
    EXPECT_EQ(tile->GetState(), kTileRecorded);
    EXPECT_EQ(tile->GetPlayMode(), pmForward);
    EXPECT_EQ(tile->GetPlayRateIndex(), VSP_PLAY_RATE_NORMAL);
    // Whatever the tile asked for before its pause is logged before it.
    ASSERT_TRUE(LoggedOnceMore({"command=pause"}, [&] { tile->ChangePlayMode(0, pmPaused); }));
    EXPECT_EQ(Logged(tile_videos), videos + 1) << server().diagnostics();

    // Every recorded decoder of the module taken: another tile playing the recording shows
    // "Too many MPEG-4 playback.".
    std::vector<std::unique_ptr<nvr_Mpeg4Binding>> taken;
    for (;;) {
        auto b = std::make_unique<nvr_Mpeg4Binding>();
        const int32_t r = b->Open(NVR_MPEG4_RECORDED, nvr_Mpeg4Settings{});
        if (r != NVR_MPEG4_OPENED) {
            ASSERT_EQ(r, NVR_MPEG4_NO_FREE_DECODER);
            break;
        }
        taken.push_back(std::move(b));
        ASSERT_LT(taken.size(), 1000u);
    }
    other = std::make_unique<IoPointPosition>(IoPointer{}, 0, 0, kVideoWidth, kVideoHeight + TileCaptionBarHeight());
    auto* second = host->Place(new VideoInputIcon(host.get(), other.get(), camera.get(), &mgr));
    second->setPlayMode(RecordedFrom(), pmForward, VSP_PLAY_RATE_NORMAL);
    EXPECT_TRUE(WaitUntil([&] { return second->GetState() == kTileTooManyMpeg4; })) << second->GetState();
    EXPECT_EQ(std::u16string(VideoTileCaption(second->GetState())), u"Too many MPEG-4 playback.");
    taken.clear();
}
