// A video tile playing a recording from a scripted access engine, whose data connection carries
// whatever bytes a test gives it: damaged JPEG and MPEG-4 frames, frames too short to be
// pictures, packet heads that lie about their size, and MPEG-4 data while the decode module is
// missing. The tile survives each, shows what it can and plays on with the next good frame; the
// operator reads each state's caption in the viewer's strings.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "nvr/lib/support/nvrtime.h"
#include "nvr/viewer/camera/kxc_camera_object.h"
#include "nvr/viewer/camera/tests/sim_session.h"
#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "nvr/viewer/foundation/slate/recording_dc.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/iopoints/io_point_position.h"
#include "nvr/viewer/model/servers/camera_server.h"
#include "nvr/viewer/model/servers/storage_server.h"
#include "nvr/viewer/model/stream/vsp_video.h"
#include "nvr/viewer/model/tests/fake_access_engine.h"
#include "nvr/viewer/video/tests/recorded_mpeg4_stream.h"
#include "nvr/viewer/video/tile/testing/test_tile_host.h"
#include "nvr/viewer/video/tile/video_input_icon.h"
#include "platform/testing/temp_dir.h"
#include "platform/testing/tools.h"
#include "platform/text/utf.h"
#include "platform/ui/recording_ui_services.h"
#include "sim/media.h"
#include "sim/server.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using platform::testing::kArrives;

constexpr int64_t kFrom = 1'900'000'000;  // the recording's start, in seconds

// A frame as the simulated cameras send it.
Bytes CamFrame(uint32_t counter) {
    camsim::KxSegment kx;
    return camsim::jpeg_test_frame(320, 240, counter, 80, &kx);
}

Bytes RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    Bytes out(n);
    for (uint8_t& b : out) b = uint8_t(gen());
    return out;
}

Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes Head(const Bytes& frame, size_t n) {
    return Bytes(frame.begin(), frame.begin() + long(std::min(n, frame.size())));
}

// The frame with its SOF0 size replaced (the marker's height and width fields).
Bytes WithSofSize(Bytes jpeg, uint16_t width, uint16_t height) {
    for (size_t i = 2; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] != 0xFF || jpeg[i + 1] != 0xC0) continue;
        jpeg[i + 5] = uint8_t(height >> 8);
        jpeg[i + 6] = uint8_t(height);
        jpeg[i + 7] = uint8_t(width >> 8);
        jpeg[i + 8] = uint8_t(width);
        return jpeg;
    }
    ADD_FAILURE() << "no SOF0";
    return jpeg;
}

class RecordedTileStream : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(fake.ok());
        camsim::ServerProfile profile = kxc_testing::profile_of(camsim::Family::KxR6, "KX-R6");
        server = std::make_unique<camsim::CameraServer>(std::move(profile));
        std::string error;
        ASSERT_TRUE(server->start(error)) << error;
        storage.SetHost(u"127.0.0.1");
        storage.SetPort(fake.port_text());
        storage.SetUser(u"operator");
        storage.SetPassword(u"op-pw");
        model = std::make_unique<CameraServer>(u"cam", kxc_testing::wide(server->address()),
                                               int32_t(NVR_CAMSVR_TYPE_KX_R6));
        model->SetPort(kxc_testing::wide(std::to_string(server->port())));
        model->SetUser(u"admin");
        model->SetPassword(u"admin");
        model->SetStorageServer(&storage);
        camera = std::make_unique<Camera>(u"Gate", u"", 1, model.get());
    }
    void TearDown() override {
        if (tile) tile->Shutdown();
        host.reset();
        if (model) model->SetStorageServer(nullptr);
    }

    // The tile, once its stream is connected to the scripted engine.
    bool Place() {
        host = std::make_unique<TestTileHost>();
        tile = host->Place(new VideoInputIcon(host.get(), &position, camera.get(), &mgr));
        return StreamSetUp();
    }
    // The stream's connection is set up, and the tile has heard so: the connection tells its
    // streams once the command that follows the set-up is done, so a command after that one
    // (the next play) reaches the engine only after the notice. Frames sent from then on come
    // after it (a notice between MPEG-4 frames would end the MPEG-4 stream).
    bool StreamSetUp() {
        if (!WaitUntil([&] { return tile->RecordedRoad().Stream()->vv_IsConnected(); })) return false;
        return fake.wait_for([](const std::vector<vsptest::FakeRequest>& requests) {
            size_t after = 0;
            for (const vsptest::FakeRequest& r : requests) {
                if (r.command == "setup")
                    after = 0;
                else if (r.command != "data")
                    ++after;
            }
            return after > 0;
        });
    }
    // Plays from `seconds`: the engine's stream of the tile, whose client id the packets carry.
    bool Play(int64_t seconds, int32_t mode = pmForward) {
        const size_t videos = fake.requests("video").size();
        if (mode == pmRePosition)
            tile->ChangePlayMode(seconds, pmRePosition);
        else
            tile->setPlayMode(seconds, mode, VSP_PLAY_RATE_NORMAL);
        if (!fake.wait_count("video", videos + 1)) return false;
        client = uint32_t(std::stoul(fake.requests("video").back().param("client_id")));
        return true;
    }
    // One frame packet of the tile's stream, `ms` after the recording's start.
    std::string FramePacket(const Bytes& data, int64_t ms) {
        const int64_t at = kFrom * 1000 + ms;
        return vsptest::frame_packet(7, client, UT_nvrtime_from_seconds(at / 1000, int32_t(at % 1000)), 0,
                                     std::string(data.begin(), data.end()));
    }
    void Send(const Bytes& data, int64_t ms) { fake.send_data(FramePacket(data, ms)); }

    // Waits, as the UI thread: what other threads posted runs, and the tile is painted (a
    // picture waiting to be drawn lets the next one in).
    template <class Pred>
    bool WaitUntil(Pred pred) {
        const auto end = std::chrono::steady_clock::now() + kArrives;
        while (std::chrono::steady_clock::now() < end) {
            host->RunPosted();
            Draw();
            if (pred()) break;
            std::this_thread::sleep_for(5ms);
        }
        // What the wait saw is drawn (and no picture waits to be drawn) before the test goes on.
        Draw();
        return pred();
    }
    RecordingDc Draw() {
        RecordingDc dc;
        tile->Draw(dc, tile->GetBounds(), 0);
        return dc;
    }
    // A JPEG picture stored since the last one seen, of time `ms`, is shown. (The time alone
    // does not tell: a play sets the picture time to its start.)
    bool JpegShown(int64_t ms) {
        const bool shown = WaitUntil([&] {
            return tile->RecordedRoad().stored_frames() > stored_seen && tile->GetState() == kTileRecorded &&
                   !tile->IsRecordedMpeg4() && tile->GetPictureTimeMs() == kFrom * 1000 + ms;
        });
        stored_seen = tile->RecordedRoad().stored_frames();
        return shown;
    }
    // An MPEG-4 picture of time `ms` or later is shown.
    bool Mpeg4Shown(int64_t ms) {
        return WaitUntil([&] {
            return tile->GetState() == kTileRecorded && tile->IsRecordedMpeg4() &&
                   tile->Mpeg4().HasPicture() && tile->GetPictureTimeMs() >= kFrom * 1000 + ms;
        });
    }
    static bool Drew(const RecordingDc& dc, const std::u16string& text) {
        const std::string utf8 = platform::text::utf16_to_utf8(text);
        for (const std::string& call : dc.Calls())
            if (call.find(utf8) != std::string::npos) return true;
        return false;
    }

    vsptest::FakeAccessEngine fake;
    platform::testing::TempDir dir{"recorded-tile-stream"};
    nvr_ClientSettings settings{(dir.path() / "none.ini").string(), std::vector<std::string>{}};
    std::unique_ptr<camsim::CameraServer> server;
    StorageServer storage{u"store"};
    std::unique_ptr<CameraServer> model;
    std::unique_ptr<Camera> camera;
    IoPointPosition position{IoPointer{}, 0, 0, 320, 240 + TileCaptionBarHeight()};  // outlives the host
    KXC_CameraMgr mgr;
    std::unique_ptr<TestTileHost> host;
    VideoInputIcon* tile = nullptr;
    uint32_t client = 0;
    uint64_t stored_seen = 0;  // JPEG pictures stored when one was last seen
};

}  // namespace

// Damaged JPEG frames between good ones: a garbled scan shows what it holds; frames cut short,
// random bytes, impossible sizes (a picture 65535 pixels square is refused before anything is
// allocated for it) and frames too short to be pictures are dropped;
// each time the next good frame is shown with its time.
TEST_F(RecordedTileStream, DamagedJpegFramesAreSurvivedAndTheNextGoodFrameShows) {
    ASSERT_TRUE(Place());
    ASSERT_TRUE(Play(kFrom));
    const Bytes good = CamFrame(1);
    Send(good, 0);
    ASSERT_TRUE(JpegShown(0)) << "state " << tile->GetState();

    struct Case {
        const char* what;
        Bytes frame;
        bool shown;  // the frame's own picture is stored
    };
    Bytes garbled = good;
    for (size_t i = garbled.size() / 3; i < garbled.size() - 2; i += 7) garbled[i] ^= 0x5A;
    const Case cases[] = {
        {"cut after a third", Head(good, good.size() / 3), false},
        {"cut inside its headers", Head(good, 200), false},
        {"garbled scan", garbled, true},
        {"random bytes", RandomBytes(5000, 7), false},
        {"a start of image and random bytes", Cat(Bytes{0xFF, 0xD8, 0xFF}, RandomBytes(3000, 8)), false},
        {"a size of 65535 x 65535", WithSofSize(good, 65535, 65535), false},
        {"a size of 0 x 0", WithSofSize(good, 0, 0), false},
        {"empty", Bytes{}, false},
        {"one byte", Bytes{0xFF}, false},
        {"two bytes", Bytes{0xFF, 0xD8}, false},
        {"three bytes", Bytes{0xFF, 0xD8, 0xFF}, false},
    };
    int64_t ms = 0;
    uint64_t stored = tile->RecordedRoad().stored_frames();
    uint32_t counter = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ms += 100;
        Send(c.frame, ms);
        if (c.shown) {
            EXPECT_TRUE(JpegShown(ms)) << "state " << tile->GetState();
            ++stored;
        }
        ms += 100;
        Send(CamFrame(counter++), ms);
        ASSERT_TRUE(JpegShown(ms)) << "state " << tile->GetState();
        ++stored;
        EXPECT_EQ(tile->RecordedRoad().stored_frames(), stored);
    }
}

// Damaged MPEG-4 data after a sequence header: random pictures and pictures cut short are shown
// as the decoder makes them out (up to the one before the last, which the decoder holds until
// the next start code); a header cut short, or followed by random bytes, ends the decoder:
// "There is not enough memory.", or "No Recorded Video." for data that finds it ended. Either
// way the next sequence header plays again.
TEST_F(RecordedTileStream, DamagedMpeg4DataIsSurvivedAndTheNextSequenceHeaderPlays) {
    NVR_REQUIRE_TOOL("ffmpeg");
    const std::vector<Bytes> stream = RecordedElementaryStream(320, 240, 6);
    ASSERT_GE(stream.size(), 6u);
    ASSERT_TRUE(Place());
    ASSERT_TRUE(tile->Mpeg4().IsLoaded()) << tile->Mpeg4().LoadError();
    ASSERT_TRUE(Play(kFrom));

    const Bytes vop{0, 0, 1, 0xB6};
    struct Case {
        const char* what;
        std::vector<Bytes> frames;
        bool ends;  // the decoder ends (else its pictures are shown)
    };
    const Case cases[] = {
        {"random pictures",
         {stream[0], stream[1], Cat(vop, RandomBytes(3000, 1)), Cat(vop, RandomBytes(20, 2)),
          Cat(vop, RandomBytes(9000, 3))},
         false},
        {"pictures cut short",
         {stream[0], Head(stream[1], stream[1].size() / 2), Head(stream[2], 5),
          Head(stream[3], stream[3].size() / 3)},
         false},
        {"a header cut short", {Head(stream[0], 9), stream[1], stream[2]}, true},
        {"a header and random bytes",
         {Cat(Head(stream[0], 4), RandomBytes(4000, 4)), stream[1], stream[2]},
         true},
        {"random bytes in place of a header",
         {Cat(Head(stream[0], 24), RandomBytes(4000, 5)), stream[1]},
         true},
    };
    int64_t ms = 0;
    for (size_t i = 0; i < 5; ++i, ms += 100) Send(stream[i], ms);
    ASSERT_TRUE(Mpeg4Shown(0)) << "state " << tile->GetState();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const Bytes& f : c.frames) {
            Send(f, ms);
            ms += 100;
        }
        const int64_t before_last = ms - 200;
        EXPECT_TRUE(WaitUntil([&] {
            const int32_t state = tile->GetState();
            if (c.ends) return state == kTileNoMemory || state == kTileNoRecordedVideo;
            return state == kTileRecorded && tile->GetPictureTimeMs() >= kFrom * 1000 + before_last;
        })) << "state "
            << tile->GetState() << " at " << tile->GetPictureTimeMs() - kFrom * 1000;
        const int64_t good = ms;
        for (size_t i = 0; i < stream.size(); ++i, ms += 100) Send(stream[i], ms);
        ASSERT_TRUE(Mpeg4Shown(good)) << "state " << tile->GetState();
        EXPECT_LT(tile->GetPictureTimeMs(), kFrom * 1000 + ms);
    }
}

// A packet head that lies about its frame's size ends the data connection: the operator reads
// "Can't connect to Storage Server." as the viewer's string of that state; the connection sets
// itself up again, and a reposition plays the next good frame.
TEST_F(RecordedTileStream, ALyingPacketHeadShowsTheLostStorageServerUntilARepositionPlays) {
    platform::ui::RecordingUiServices ui;
    const std::u16string lost = u"Keine Verbindung zum Speicherserver.";
    ui.set_string(kTileStateCaptionIds + kTileNoStorageServer, lost);
    platform::ui::set_ui_services(&ui);
    struct Restore {
        ~Restore() { platform::ui::set_ui_services(nullptr); }
    } restore;

    ASSERT_TRUE(Place());
    struct Case {
        const char* what;
        uint32_t length;  // what the head says the body holds
    };
    const Case cases[] = {
        {"shorter than a frame's head", 5},
        {"beyond any frame", 0x0D000000},
    };
    int64_t seconds = kFrom;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(Play(seconds, seconds == kFrom ? pmForward : pmRePosition));
        Send(CamFrame(1), 0);
        ASSERT_TRUE(JpegShown(0)) << "state " << tile->GetState();
        std::string lie = FramePacket(CamFrame(2), 100);
        for (int i = 0; i < 4; ++i) lie[8 + i] = char(c.length >> (24 - 8 * i));
        fake.send_data(lie + FramePacket(CamFrame(3), 200));
        ASSERT_TRUE(WaitUntil([&] { return tile->GetState() == kTileNoStorageServer; }))
            << "state " << tile->GetState();
        EXPECT_TRUE(Drew(Draw(), lost));
        EXPECT_EQ(tile->GetPictureTimeMs(), kFrom * 1000) << "nothing after the lie was shown";

        ASSERT_TRUE(StreamSetUp());
        seconds += 10;
        ASSERT_TRUE(Play(seconds, pmRePosition));
        Send(CamFrame(4), 300);
        EXPECT_TRUE(JpegShown(300)) << "state " << tile->GetState();
        EXPECT_FALSE(Drew(Draw(), lost));
    }
}

// Without the decode module a recorded MPEG-4 stream shows "No Recorded Video." with the time of
// its data, in the viewer's string of that state; a JPEG frame then shows as ever.
TEST_F(RecordedTileStream, WithoutTheDecodeModuleMpeg4ShowsNoRecordedVideoWithItsTime) {
    NVR_REQUIRE_TOOL("ffmpeg");
    const std::vector<Bytes> stream = RecordedElementaryStream(320, 240, 3);
    ASSERT_GE(stream.size(), 3u);
    nvr_Mpeg4Binding::SetModuleName("NoSuchDecoderModule.dll");
    struct Restore {
        ~Restore() { nvr_Mpeg4Binding::SetModuleName(""); }
    } restore;
    ASSERT_TRUE(Place());
    ASSERT_FALSE(tile->Mpeg4().IsLoaded());
    ASSERT_TRUE(Play(kFrom));
    Send(CamFrame(1), 0);
    ASSERT_TRUE(JpegShown(0));
    for (size_t i = 0; i < stream.size(); ++i) Send(stream[i], 100 * int64_t(i + 1));
    ASSERT_TRUE(WaitUntil([&] {
        return tile->GetState() == kTileNoRecordedVideo && tile->GetPictureTimeMs() == kFrom * 1000 + 300;
    })) << "state "
        << tile->GetState() << " at " << tile->GetPictureTimeMs();
    EXPECT_TRUE(tile->IsRecordedMpeg4());
    EXPECT_FALSE(tile->RecordedRoad().DecodeThreadRunning());
    EXPECT_EQ(VideoTileCaption(kTileNoRecordedVideo), u"No Recorded Video.");
    EXPECT_TRUE(Drew(Draw(), VideoTileCaption(kTileNoRecordedVideo)));

    Send(CamFrame(2), 400);
    EXPECT_TRUE(JpegShown(400)) << "state " << tile->GetState();
    EXPECT_FALSE(Drew(Draw(), VideoTileCaption(kTileNoRecordedVideo)));
}
