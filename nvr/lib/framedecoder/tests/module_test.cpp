// libFrameDecoder.so as the viewer uses it: loaded by file name through the module loader,
// fed through SetBuffer, pictures fetched through GetImage after waiting on the frame event,
// and compared with ffmpeg's decode of the same stream.
#include "platform/module/module.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "nvr/lib/framedecoder/frame_decoder.h"
#include "nvr/lib/framedecoder/frame_event.h"
#include "nvr/lib/framedecoder/tests/playback_test_support.h"
#include "sim/media.h"

namespace framedecoder::playback::testing {
namespace {

using ::framedecoder::testing::kLoadedMatrixArgs;
using ::framedecoder::testing::MakeStream;
using ::framedecoder::testing::Psnr;
using ::framedecoder::testing::ReadFile;
using ::framedecoder::testing::ReferenceDecode;
using ::framedecoder::testing::WithVolUserData;
using ::framedecoder::testing::WriteFile;

constexpr uint32_t kPeriodMs = 40;

struct Api {
    FD_OpenFn* open = nullptr;
    FD_CloseFn* close = nullptr;
    FD_SetBufferFn* setBuffer = nullptr;
    FD_GetImageFn* getImage = nullptr;
    FD_OnPauseFn* onPause = nullptr;
    FD_OnResumeFn* onResume = nullptr;
    FD_OnStepFn* onStep = nullptr;
    FD_OnFastForwardFn* onFastForward = nullptr;
    FD_GetStateFn* getState = nullptr;
    FD_GetMPEG4BufferStateFn* bufferState = nullptr;
};

class ModuleFixture : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        module_ = new platform::module::Module(platform::module::Module::load("FrameDecoder.dll"));
        if (!*module_) return;
        api_.open = module_->function<FD_OpenFn>("Open");
        api_.close = module_->function<FD_CloseFn>("Close");
        api_.setBuffer = module_->function<FD_SetBufferFn>("SetBuffer");
        api_.getImage = module_->function<FD_GetImageFn>("GetImage");
        api_.onPause = module_->function<FD_OnPauseFn>("OnPause");
        api_.onResume = module_->function<FD_OnResumeFn>("OnResume");
        api_.onStep = module_->function<FD_OnStepFn>("OnStep");
        api_.onFastForward = module_->function<FD_OnFastForwardFn>("OnFastForward");
        api_.getState = module_->function<FD_GetStateFn>("GetState");
        api_.bufferState = module_->function<FD_GetMPEG4BufferStateFn>("GetMPEG4BufferState");
    }
    static void TearDownTestSuite() {
        delete module_;
        module_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(*module_) << module_->error();
        for (void* f : {(void*)api_.open, (void*)api_.close, (void*)api_.setBuffer, (void*)api_.getImage,
                        (void*)api_.onPause, (void*)api_.onResume, (void*)api_.onStep,
                        (void*)api_.onFastForward, (void*)api_.getState, (void*)api_.bufferState})
            ASSERT_NE(f, nullptr) << "all ten exports are needed";
    }

    // Opens a recorded session, paused, and feeds the blocks with stamps kPeriodMs apart,
    // then a sequence end that completes the last picture.
    int32_t OpenAndFeed(const std::vector<Bytes>& blocks, FrameEventRef& event) {
        int32_t h = -1;
        void* ev = nullptr;
        EXPECT_EQ(api_.open(0, nullptr, -1, &h, &ev, 0, 0, 0, 0, 0), FD_OPEN_OK);
        // The waiter keeps the event alive on its own, as a viewer thread that may outlive Close.
        event = FrameEventRef::Share(FrameEvent::FromHandle(ev));
        EXPECT_EQ(api_.onPause(h), 1);
        for (size_t i = 0; i < blocks.size(); ++i) {
            const auto t = FrameStamp(i, kPeriodMs);
            EXPECT_GE(api_.setBuffer(0, h, blocks[i].data(), int32_t(blocks[i].size()), t.data()), 1) << i;
        }
        const Bytes end = {0x00, 0x00, 0x01, 0xB1};
        const auto t = FrameStamp(blocks.size(), kPeriodMs);
        EXPECT_GE(api_.setBuffer(0, h, end.data(), 4, t.data()), 1);
        return h;
    }

    // One step, then the picture the frame event announces.
    int32_t StepAndFetch(int32_t h, FrameEvent& event, std::vector<uint8_t>& pixels, uint32_t& size,
                         std::array<uint8_t, 40>& header, std::array<uint8_t, 16>& stamp) {
        EXPECT_EQ(api_.onStep(h), 1);
        EXPECT_TRUE(event.Wait(60000)) << "no picture within a minute";
        int32_t result = 0;
        size = uint32_t(pixels.size());
        EXPECT_EQ(api_.getImage(0, h, pixels.data(), &size, header.data(), stamp.data(), 1, &result), 1);
        return result;
    }

    static platform::module::Module* module_;
    static Api api_;
};

platform::module::Module* ModuleFixture::module_ = nullptr;
Api ModuleFixture::api_;

TEST_F(ModuleFixture, HandlesOutsideTheTablesFail) {
    int32_t state = 7, result = 7;
    uint8_t pixels[8], header[40], stamp[16] = {};
    uint32_t size = sizeof pixels;
    EXPECT_EQ(api_.close(0, 256), 0);
    EXPECT_EQ(api_.close(1, 128), 0);
    EXPECT_EQ(api_.close(0, -1), 0);
    EXPECT_EQ(api_.onPause(256), 0);
    EXPECT_EQ(api_.onStep(-5), 0);
    EXPECT_EQ(api_.onFastForward(100000, 2), 0);
    EXPECT_EQ(api_.setBuffer(0, 999, pixels, 8, stamp), 0);
    EXPECT_EQ(api_.getImage(1, 128, pixels, &size, header, stamp, 1, &result), 0);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(api_.getState(0, 256, &state), 0);
    EXPECT_EQ(state, 0);
    EXPECT_EQ(api_.bufferState(1, 4096), 0);
}

// Recorded streams through the exports against ffmpeg's decode of the same bytes; one of
// them carries a VOL far longer than the first 64 bytes of the stream: two loaded
// quantisation matrices and 200 bytes of user data.
TEST_F(ModuleFixture, PicturesMatchFfmpegsDecode) {
    NVR_REQUIRE_TOOL("ffmpeg");
    const struct {
        const char* name;
        std::string args;
        size_t userData;
    } cases[] = {
        {"plain", "-c:v mpeg4 -bf 0 -g 6 -q:v 4", 0},
        {"loaded matrices and user data", "-c:v mpeg4 -bf 0 -g 6 -q:v 4 " + kLoadedMatrixArgs, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const int w = 352, hgt = 288;
        Bytes stream = MakeStream(dir, "testsrc2=size=352x288:rate=25", 14, c.args);
        ASSERT_FALSE(stream.empty());
        if (c.userData > 0) {
            stream = WithVolUserData(stream, c.userData);
            ASSERT_GT(StreamHeaders(stream).size(), 64u + c.userData);
            WriteFile(dir.path() / "s.m4v", stream);
        }
        const Bytes ref = ReferenceDecode(dir, "s.m4v");
        const size_t yuvBytes = size_t(w) * hgt * 3 / 2;
        ASSERT_EQ(ref.size(), 14 * yuvBytes);
        const auto blocks = SplitPictures(stream);
        ASSERT_EQ(blocks.size(), 14u);

        FrameEventRef event;
        const int32_t h = OpenAndFeed(blocks, event);
        ASSERT_TRUE(event);
        const uint32_t pictureBytes = uint32_t(w) * 3 * hgt;
        std::vector<uint8_t> pixels(pictureBytes);
        std::array<uint8_t, 40> header{};
        std::array<uint8_t, 16> stamp{};
        double minIntra = 99, minInter = 99;
        for (size_t i = 0; i < blocks.size(); ++i) {
            uint32_t size = 0;
            ASSERT_EQ(StepAndFetch(h, *event.get(), pixels, size, header, stamp), FD_IMAGE_PICTURE) << i;
            EXPECT_FALSE(event->IsSet()) << "fetched with the reset flag";
            ASSERT_EQ(size, pictureBytes);
            ASSERT_EQ(StampIndex(stamp.data(), kPeriodMs), i) << "the picture carries its block's stamp";
            EXPECT_EQ(platform::endian::load_le32(&header[0]), 40u);
            EXPECT_EQ(platform::endian::load_le32(&header[4]), uint32_t(w));
            EXPECT_EQ(platform::endian::load_le32(&header[8]), uint32_t(hgt));
            EXPECT_EQ(platform::endian::load_le16(&header[14]), 24u);
            EXPECT_EQ(platform::endian::load_le32(&header[20]), pictureBytes);
            const Bytes expected = ReferenceDib(ref.data() + i * yuvBytes, w, hgt);
            const double p = Psnr(pixels.data(), expected.data(), expected.size());
            if (PictureType(blocks[i]) == 0) {
                minIntra = std::min(minIntra, p);
                EXPECT_GE(p, 45.0) << "I picture " << i;
            } else {
                minInter = std::min(minInter, p);
                EXPECT_GE(p, 38.0) << "P picture " << i;
            }
        }
        std::printf("[ PSNR ] module 352x288 DIB, %s: I min %.2f dB, P min %.2f dB\n", c.name, minIntra,
                    minInter);
        int32_t state = 0;
        EXPECT_EQ(api_.getState(0, h, &state), 1);
        EXPECT_EQ(state, FD_STATE_RUNNING);
        EXPECT_EQ(api_.close(0, h), 1);
        EXPECT_TRUE(event->IsSet()) << "the end of the session wakes its waiters";
    }
}

// The viewer's old 2 MiB buffer against pictures above it: nothing is written past the
// capacity, the header says what is needed, and a buffer of that size gets the picture.
TEST_F(ModuleFixture, LargePicturesNeedTheCapacity) {
    NVR_REQUIRE_TOOL("ffmpeg");
    const struct { int w, h; } sizes[] = {{1280, 720}, {1280, 960}};
    for (const auto& c : sizes) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        TempDir dir;
        const std::string src =
            "testsrc2=size=" + std::to_string(c.w) + "x" + std::to_string(c.h) + ":rate=25";
        const Bytes stream = MakeStream(dir, src, 2, "-c:v mpeg4 -bf 0 -g 12 -q:v 4");
        ASSERT_FALSE(stream.empty());
        const Bytes ref = ReferenceDecode(dir, "s.m4v");
        const auto blocks = SplitPictures(stream);
        ASSERT_EQ(blocks.size(), 2u);
        FrameEventRef event;
        const int32_t h = OpenAndFeed(blocks, event);
        const uint32_t need = uint32_t(c.w) * 3 * uint32_t(c.h);
        std::vector<uint8_t> small(2 * 1024 * 1024, 0xA5);
        std::array<uint8_t, 40> header{};
        std::array<uint8_t, 16> stamp{};
        uint32_t size = 0;
        ASSERT_EQ(StepAndFetch(h, *event.get(), small, size, header, stamp), FD_IMAGE_NONE);
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(platform::endian::load_le32(&header[20]), need);
        EXPECT_EQ(small.front(), 0xA5);
        EXPECT_EQ(small.back(), 0xA5);
        // Exactly the size needed: under the address sanitizer any byte beyond it would fail.
        std::vector<uint8_t> exact(need);
        int32_t result = 0;
        size = need;
        ASSERT_EQ(api_.getImage(0, h, exact.data(), &size, header.data(), stamp.data(), 1, &result), 1);
        ASSERT_EQ(result, FD_IMAGE_PICTURE);
        EXPECT_EQ(size, need);
        const Bytes expected = ReferenceDib(ref.data(), c.w, c.h);
        EXPECT_GE(Psnr(exact.data(), expected.data(), expected.size()), 45.0);
        EXPECT_EQ(api_.close(0, h), 1);
    }
}

TEST_F(ModuleFixture, LiveSessionFromBoxes) {
    NVR_REQUIRE_TOOL("ffmpeg");
    TempDir dir;
    const Bytes stream = MakeStream(dir, "testsrc2=size=176x144:rate=25", 12, "-c:v mpeg4 -bf 0 -g 6 -q:v 5");
    ASSERT_FALSE(stream.empty());
    const auto blocks = SplitPictures(stream);
    ASSERT_EQ(blocks.size(), 12u);
    int32_t h = -1, h2 = -1;
    void *ev = nullptr, *ev2 = nullptr;
    ASSERT_EQ(api_.open(1, "camera-7.example", 2, &h, &ev, 0, -1, -1, 0, 100), FD_OPEN_OK);
    ASSERT_EQ(api_.open(1, "camera-7.example", 2, &h2, &ev2, 0, -1, -1, 0, 100), FD_OPEN_OK);
    EXPECT_EQ(h, h2);
    FrameEvent* event = FrameEvent::FromHandle(ev);
    const Bytes headers = StreamHeaders(stream);
    InitLayout layout;
    layout.stts = {{1, 3600}};
    const Bytes init =
        InitSegment(headers, Bytes(blocks[0].begin() + long(headers.size()), blocks[0].end()), layout);
    ASSERT_EQ(api_.setBuffer(1, h, init.data(), int32_t(init.size()), nullptr), FD_FEED_ACCEPTED);
    Bytes payload;
    for (size_t i = 1; i < blocks.size(); ++i)
        payload.insert(payload.end(), blocks[i].begin(), blocks[i].end());
    payload.insert(payload.end(), {0x00, 0x00, 0x01, 0xB1});
    const Bytes f = Fragment(payload, {std::vector<uint32_t>(blocks.size() - 1, 3600)});
    ASSERT_EQ(api_.setBuffer(1, h, f.data(), int32_t(f.size()), nullptr), FD_FEED_ACCEPTED);
    ASSERT_TRUE(event->Wait(60000));
    std::vector<uint8_t> pixels(176 * 3 * 144);
    std::array<uint8_t, 40> header{};
    std::array<uint8_t, 16> stamp;
    stamp.fill(0xC3);
    uint32_t size = uint32_t(pixels.size());
    int32_t result = 0;
    ASSERT_EQ(api_.getImage(1, h, pixels.data(), &size, header.data(), stamp.data(), 1, &result), 1);
    EXPECT_EQ(result, FD_IMAGE_PICTURE);
    EXPECT_EQ(stamp[0], 0xC3) << "shared sessions write no time stamp";
    EXPECT_EQ(api_.onPause(h), 0) << "pausing reaches independent slots only";
    EXPECT_EQ(api_.close(1, h), 1);
    int32_t state = 0;
    EXPECT_EQ(api_.getState(1, h2, &state), 1);
    EXPECT_EQ(api_.close(1, h2), 1);
    EXPECT_EQ(api_.getState(1, h2, &state), 0);
}

// Two tiles share a camera's live session; the camera goes quiet until the session ends by
// itself. A tile that restarts the stream under the same name gets a session that decodes
// again, while the other tile's handle keeps answering -2 until it closes.
TEST_F(ModuleFixture, EndedLiveSessionIsReplacedOnReopen) {
    NVR_REQUIRE_TOOL("ffmpeg");
    std::string error;
    const auto clip = camsim::Mpeg4Clip::make(176, 144, 10, 2, error);
    ASSERT_TRUE(clip) << error;
    const Bytes movie = clip->movie(3900000000u);
    const Bytes fragment = clip->fragment(1);
    std::vector<uint8_t> pixels(176 * 3 * 144);
    std::array<uint8_t, 40> header{};
    // Feeds the camera's stream and waits for a picture of the clip's size.
    auto play = [&](int32_t h, void* ev) {
        ASSERT_EQ(api_.setBuffer(1, h, movie.data(), int32_t(movie.size()), nullptr), FD_FEED_ACCEPTED);
        ASSERT_EQ(api_.setBuffer(1, h, fragment.data(), int32_t(fragment.size()), nullptr), FD_FEED_ACCEPTED);
        ASSERT_TRUE(FrameEvent::FromHandle(ev)->Wait(60000));
        uint32_t size = uint32_t(pixels.size());
        int32_t result = 0;
        ASSERT_EQ(api_.getImage(1, h, pixels.data(), &size, header.data(), nullptr, 1, &result), 1);
        ASSERT_EQ(result, FD_IMAGE_PICTURE);
        EXPECT_EQ(platform::endian::load_le32(&header[4]), 176u);
        EXPECT_EQ(platform::endian::load_le32(&header[8]), 144u);
        EXPECT_NE(std::count(pixels.begin(), pixels.end(), pixels[0]), long(pixels.size())) << "a real picture";
    };
    int32_t first = -1, second = -1;
    void *ev1 = nullptr, *ev2 = nullptr;
    ASSERT_EQ(api_.open(1, "sim-camera", 1, &first, &ev1, 0, -1, -1, 0, 100), FD_OPEN_OK);
    ASSERT_EQ(api_.open(1, "sim-camera", 1, &second, &ev2, 0, -1, -1, 0, 100), FD_OPEN_OK);
    ASSERT_EQ(first, second);
    // Both holders keep the event alive, as tiles that wait on it.
    FrameEventRef held = FrameEventRef::Share(FrameEvent::FromHandle(ev1));
    play(first, ev1);
    // The pictures run out, and after the idle time the thread ends; the end sets the event.
    int32_t state = FD_STATE_RUNNING;
    for (int wakes = 0; state != FD_STATE_STOPPED && wakes < 1000; ++wakes) {
        ASSERT_TRUE(held->Wait(60000));
        int32_t result = 0;
        uint32_t size = uint32_t(pixels.size());
        ASSERT_EQ(api_.getImage(1, first, pixels.data(), &size, header.data(), nullptr, 1, &result), 1);
        ASSERT_EQ(api_.getState(1, first, &state), 1);
    }
    ASSERT_EQ(state, FD_STATE_STOPPED);
    EXPECT_EQ(api_.setBuffer(1, first, fragment.data(), int32_t(fragment.size()), nullptr), FD_FEED_STOPPED);

    // The first tile restarts its stream.
    ASSERT_EQ(api_.close(1, first), 1);
    int32_t again = -1;
    void* ev3 = nullptr;
    ASSERT_EQ(api_.open(1, "sim-camera", 1, &again, &ev3, 0, -1, -1, 0, 100), FD_OPEN_OK);
    EXPECT_NE(again, second);
    play(again, ev3);
    EXPECT_EQ(api_.setBuffer(1, second, fragment.data(), int32_t(fragment.size()), nullptr), FD_FEED_STOPPED)
        << "the other tile still holds the ended session";
    EXPECT_EQ(api_.close(1, second), 1);
    EXPECT_EQ(api_.close(1, second), 0);
    ASSERT_EQ(api_.getState(1, again, &state), 1);
    EXPECT_EQ(state, FD_STATE_RUNNING);
    EXPECT_EQ(api_.close(1, again), 1);
}

// ffmpeg's fragmented MP4 puts no mdat into its initialisation segment and writes four-byte
// descriptor lengths: the walk still wants the mdat, and reads such an esds soundly.
TEST_F(ModuleFixture, FfmpegInitSegment) {
    NVR_REQUIRE_TOOL("ffmpeg");
    TempDir dir;
    const auto out = dir.path() / "f.mp4";
    ASSERT_TRUE(::framedecoder::testing::Ffmpeg(
        "-f lavfi -i testsrc2=size=176x144:rate=25 -frames:v 6 -c:v mpeg4 -bf 0 -g 3 -q:v 5 "
        "-movflags frag_keyframe+empty_moov+default_base_moof -f mp4 " +
        out.string()));
    const Bytes file = ReadFile(out);
    size_t moof = 0;
    for (size_t i = 4; i + 4 <= file.size(); ++i)
        if (file[i] == 'm' && file[i + 1] == 'o' && file[i + 2] == 'o' && file[i + 3] == 'f') {
            moof = i - 4;
            break;
        }
    ASSERT_GT(moof, 0u);
    // The init is ftyp + moov; drop the ftyp the camera does not send.
    const size_t ftyp = platform::endian::load_be32(file.data());
    ASSERT_LT(ftyp, moof);
    const Bytes init(file.begin() + long(ftyp), file.begin() + long(moof));
    int32_t h = -1;
    void* ev = nullptr;
    ASSERT_EQ(api_.open(1, "ffmpeg", 1, &h, &ev, 0, -1, -1, 0, 100), FD_OPEN_OK);
    EXPECT_EQ(api_.setBuffer(1, h, init.data(), int32_t(init.size()), nullptr), FD_FEED_BAD_FORM);
    // With an (empty) mdat behind it the same moov is taken: its esds is read through the
    // descriptors, and ffmpeg's own fragments then play.
    const Bytes withMdat = Cat({init, Box("mdat", {})});
    ASSERT_EQ(api_.setBuffer(1, h, withMdat.data(), int32_t(withMdat.size()), nullptr), FD_FEED_ACCEPTED);
    size_t at = moof, fragments = 0;
    // ffmpeg closes the file with an mfra box, which is no fragment.
    while (at + 8 <= file.size() && std::memcmp(&file[at + 4], "moof", 4) == 0) {
        // One moof and the mdat behind it per block.
        size_t end = at;
        for (int box = 0; box < 2 && end + 8 <= file.size(); ++box)
            end += platform::endian::load_be32(&file[end]);
        ASSERT_LE(end, file.size());
        EXPECT_EQ(api_.setBuffer(1, h, &file[at], int32_t(end - at), nullptr), FD_FEED_ACCEPTED) << fragments;
        at = end;
        ++fragments;
    }
    EXPECT_GE(fragments, 2u);
    ASSERT_TRUE(FrameEvent::FromHandle(ev)->Wait(60000));
    std::vector<uint8_t> pixels(176 * 3 * 144);
    std::array<uint8_t, 40> header{};
    uint32_t size = uint32_t(pixels.size());
    int32_t result = 0;
    EXPECT_EQ(api_.getImage(1, h, pixels.data(), &size, header.data(), nullptr, 1, &result), 1);
    EXPECT_EQ(result, FD_IMAGE_PICTURE);
    EXPECT_EQ(api_.close(1, h), 1);
}

}  // namespace
}  // namespace framedecoder::playback::testing
