// nvr_Mpeg4Binding over the real libFrameDecoder.so: the settings' rules, a missing module, the
// arguments Open hands the module, the shared live decoder (one feeder, pictures for every tile,
// one tile's stop leaving the other playing), pictures of every size whole, and the drawing rule;
// pictures compared with ffmpeg's own decode of the same stream.
#include "nvr/viewer/video/decode/nvr_mpeg4_binding.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <random>
#include <regex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <unistd.h>

#include "nvr/viewer/foundation/slate/recording_dc.h"
#include "nvr/viewer/video/decode/cqv_blc.h"
#include "nvr/viewer/video/decode/nvr_jpeg_frame_buffer.h"
#include "nvr/viewer/video/stream/nvr_live_road.h"
#include "nvr/viewer/video/stream/nvr_mpeg4_live.h"
#include "nvr/viewer/video/stream/nvr_recorded_road.h"
#include "nvr/viewer/video/tests/capture_dc.h"
#include "nvr/viewer/video/tests/recorded_mpeg4_stream.h"
#include "platform/module/module.h"
#include "platform/testing/jpeg_make.h"
#include "platform/testing/temp_dir.h"
#include "platform/testing/tools.h"
#include "sim/media.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A camera clip and ffmpeg's decode of it, as top-down 24-bit BGR pictures. The module converts
// with the full-range BT.601 equations, so ffmpeg is told to convert the same way.
struct Clip {
    std::shared_ptr<const camsim::Mpeg4Clip> clip;
    std::vector<Bytes> movie_and_fragments;  // what the camera session hands over
    std::vector<Bytes> reference;            // ffmpeg's pictures in stream order
    int width = 0, height = 0;
};

Clip MakeClip(int width, int height, int groups) {
    Clip c;
    std::string error;
    c.clip = camsim::Mpeg4Clip::make(width, height, 10, groups, error);
    if (!c.clip) {
        ADD_FAILURE() << error;
        return c;
    }
    c.width = width;
    c.height = height;
    c.movie_and_fragments.push_back(c.clip->movie(0));
    for (int g = 1; g < groups; ++g) c.movie_and_fragments.push_back(c.clip->fragment(uint64_t(g)));
    platform::testing::TempDir dir("mpeg4-binding");
    const auto file = dir.path() / "clip.mp4";
    {
        std::ofstream out(file, std::ios::binary);
        for (const Bytes& b : c.movie_and_fragments) out.write(reinterpret_cast<const char*>(b.data()), b.size());
    }
    const auto raw = dir.path() / "clip.bgr";
    const std::string cmd = "ffmpeg -hide_banner -loglevel error -y -i '" + file.string() +
                            "' -vf scale=in_range=full:out_range=full -f rawvideo -pix_fmt bgr24 '" + raw.string() + "' </dev/null >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    // Read in one piece: a large clip's pictures are over a hundred megabytes, which a byte at a
    // time through a stream iterator took seconds to read in a Debug build.
    std::error_code size_error;
    const auto raw_size = std::filesystem::file_size(raw, size_error);
    Bytes all(size_error ? 0 : size_t(raw_size));
    std::ifstream in(raw, std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(all.data()), std::streamsize(all.size()))) all.clear();
    const size_t picture = size_t(width) * size_t(height) * 3;
    for (size_t at = 0; picture && at + picture <= all.size(); at += picture)
        c.reference.emplace_back(all.begin() + long(at), all.begin() + long(at + picture));
    EXPECT_FALSE(c.reference.empty());
    return c;
}

// The best PSNR of a picture against the reference pictures.
double BestPsnr(const Bytes& picture, const std::vector<Bytes>& reference) {
    double best = 0;
    for (const Bytes& r : reference)
        if (r.size() == picture.size()) best = std::max(best, jpegtest::psnr(picture.data(), r.data(), r.size()));
    return best;
}

// Waits for the binding's next picture of a kind (bounded generously for sanitizer runs).
bool NextPicture(nvr_Mpeg4Binding& b, int32_t kind) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
        (void)b.Wait(kind, 1000);
        const int32_t r = b.GetImage(kind);
        if (r == NVR_MPEG4_NEW_PICTURE) return true;
        if (r == NVR_MPEG4_ERROR) return false;
    }
    return false;
}

TEST(Mpeg4Binding, SettingsKeepPositiveValuesAndClampTheRest) {
    struct Case {
        int32_t blank, delay, threshold, receive;
        int32_t want_blank, want_delay, want_threshold, want_receive;
    };
    const Case cases[] = {
        {5, 300, 80, 1, 5, 300, 80, 1},      // positive values are passed as stored
        {0, 0, 0, 0, 0, 0, 0, 0},            // 0 stays 0 (0: no limit)
        {-1, -1, -1, -1, 0, 0, 100, 20},     // below 1 gives 0; out of range the defaults
        {-2, -7, 101, -5, 0, 0, 100, 20},
    };
    for (const Case& c : cases) {
        const nvr_Mpeg4Settings s = nvr_Mpeg4Settings::From(c.blank, 7, c.delay, 1, c.threshold, c.receive);
        EXPECT_EQ(s.standard_buffer_blank, c.want_blank) << c.blank;
        EXPECT_EQ(s.max_delay_time_of_decoding, c.want_delay) << c.delay;
        EXPECT_EQ(s.threshold_of_cpu_usage, c.want_threshold) << c.threshold;
        EXPECT_EQ(s.max_receive_number, c.want_receive) << c.receive;
        EXPECT_EQ(s.max_buffer_size_for_rec_play, 7);
    }
}

TEST(Mpeg4Binding, AMissingModuleLeavesTheBindingUnloaded) {
    nvr_Mpeg4Binding b("NoSuchDecoderModule.dll");
    EXPECT_FALSE(b.IsLoaded());
    EXPECT_FALSE(b.LoadError().empty());
    EXPECT_EQ(b.Open(NVR_MPEG4_LIVE, nvr_Mpeg4Settings{}), NVR_MPEG4_OPEN_FAILED);
    EXPECT_EQ(b.GetImage(NVR_MPEG4_LIVE), NVR_MPEG4_ERROR);
    EXPECT_EQ(b.SetBuffer(NVR_MPEG4_RECORDED, reinterpret_cast<const uint8_t*>("abcd"), 4), 0);
    EXPECT_FALSE(b.HasPicture());
}

// The module's Open sees each kind's arguments in their places: the live decoder (kind 1) on the
// tile's key with (a, -1, -1, d, e), the recorded one (kind 0) without a key with (a, b, c, d, e);
// with the settings, MaxDelayTimeOfDecoding, AutoAdjustment and ThresholdOfCPUUsage for the live
// decoder and StandardBufferBlank and MaxBufferSizeForRecPlay for the recorded one. The probe
// module notes the arguments and passes them on to the real one.
TEST(Mpeg4Binding, OpenHandsEachKindItsArgumentsInTheirPlaces) {
    nvr_Mpeg4Binding binding("FrameDecoderProbe.dll");
    ASSERT_TRUE(binding.IsLoaded()) << binding.LoadError();
    platform::module::Module probe = platform::module::Module::load("FrameDecoderProbe.dll");
    auto* take = probe.function<void(char*, uint32_t)>("ProbeTakeOpens");
    ASSERT_NE(take, nullptr) << probe.error();
    auto opens = [&] {
        char text[512];
        take(text, sizeof text);
        return std::string(text);
    };
    binding.SetKey(u"cam-args.example", 3);
    const nvr_Mpeg4Settings settings = nvr_Mpeg4Settings::From(5, 7, 300, 0, 80, 1);
    const struct {
        int32_t kind;
        bool with_settings;
        const char* seen;
    } cases[] = {
        {NVR_MPEG4_LIVE, false, "1 cam-args.example 3 11 -1 -1 14 15"},
        {NVR_MPEG4_RECORDED, false, "0 null -1 11 12 13 14 15"},
        {NVR_MPEG4_LIVE, true, "1 cam-args.example 3 300 -1 -1 0 80"},
        {NVR_MPEG4_RECORDED, true, "0 null -1 5 7 0 0 0"},
    };
    (void)opens();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seen);
        const int32_t r = c.with_settings ? binding.Open(c.kind, settings) : binding.Open(c.kind, 11, 12, 13, 14, 15);
        EXPECT_EQ(r, NVR_MPEG4_OPENED);
        EXPECT_EQ(opens(), c.seen);
        // Open again while open: nothing reaches the module.
        EXPECT_EQ(binding.Open(c.kind, settings), NVR_MPEG4_OPEN_FAILED);
        EXPECT_EQ(opens(), "");
        binding.Close(c.kind);
    }
}

TEST(Mpeg4Binding, TwoTilesOfOneCameraShareTheLiveDecoderAndStopAlone) {
    NVR_REQUIRE_TOOL("ffmpeg");
    const Clip c = MakeClip(320, 240, 4);
    ASSERT_FALSE(c.reference.empty());
    nvr_Mpeg4Binding first, second;
    ASSERT_TRUE(first.IsLoaded()) << first.LoadError();
    for (nvr_Mpeg4Binding* b : {&first, &second}) {
        b->SetKey(u"cam-share.example", 3);
        ASSERT_EQ(b->Open(NVR_MPEG4_LIVE, nvr_Mpeg4Settings{}), NVR_MPEG4_OPENED);
        EXPECT_EQ(b->Open(NVR_MPEG4_LIVE, nvr_Mpeg4Settings{}), NVR_MPEG4_OPEN_FAILED);  // already open
    }
    // Only the first tile feeds; the movie box and the first fragments.
    for (size_t i = 0; i < 2; ++i)
        ASSERT_EQ(first.SetBuffer(NVR_MPEG4_LIVE, c.movie_and_fragments[i].data(), c.movie_and_fragments[i].size()),
                  NVR_MPEG4_FEED_ACCEPTED);
    for (nvr_Mpeg4Binding* b : {&first, &second}) {
        ASSERT_TRUE(NextPicture(*b, NVR_MPEG4_LIVE));
        Bytes bgr;
        int32_t w = 0, h = 0;
        ASSERT_TRUE(b->CopyPicture(bgr, w, h));
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        EXPECT_GE(BestPsnr(bgr, c.reference), 38.0);
    }
    // The second tile's decode thread: waits until stopped; its stop reaches it and no other.
    std::atomic<bool> stop{false};
    std::promise<void> ended;
    std::thread thread([&] {
        while (!stop) {
            (void)second.Wait(NVR_MPEG4_LIVE, -1);
            (void)second.GetImage(NVR_MPEG4_LIVE);
        }
        ended.set_value();
    });
    stop = true;
    second.Wake(NVR_MPEG4_LIVE);
    const bool stopped = ended.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    EXPECT_TRUE(stopped);
    if (stopped) thread.join(); else thread.detach();
    second.Close(NVR_MPEG4_LIVE);
    EXPECT_FALSE(second.HasPicture());
    // The first tile plays on: the rest of the clip gives new pictures.
    for (size_t i = 2; i < c.movie_and_fragments.size(); ++i)
        ASSERT_EQ(first.SetBuffer(NVR_MPEG4_LIVE, c.movie_and_fragments[i].data(), c.movie_and_fragments[i].size()),
                  NVR_MPEG4_FEED_ACCEPTED);
    ASSERT_TRUE(NextPicture(first, NVR_MPEG4_LIVE));
    first.Close(NVR_MPEG4_LIVE);
}

// Pictures of every size come whole and are copied at exactly their size, else stretched. With
// a compensation level, what is drawn is the decoded picture compensated once: drawn again it
// stays so, and the next picture is compensated in its turn.
struct PictureCase {
    int w, h;
    const CQVBLCLevel* level;  // null: drawn without compensation
};
const CQVBLCLevel kLowCompensation{1, 1000, 2500, 130, 256, 0, 10000};

class Mpeg4Pictures : public ::testing::TestWithParam<PictureCase> {};

INSTANTIATE_TEST_SUITE_P(Sizes, Mpeg4Pictures,
                         ::testing::Values(PictureCase{1280, 720, nullptr}, PictureCase{1920, 1080, nullptr},
                                           PictureCase{320, 240, &kLowCompensation}),
                         [](const ::testing::TestParamInfo<PictureCase>& info) {
                             return std::to_string(info.param.w) + "x" + std::to_string(info.param.h) +
                                    (info.param.level ? "Compensated" : "");
                         });

TEST_P(Mpeg4Pictures, ComeWholeAndAreCopiedOrStretchedCompensatedOncePerPicture) {
    NVR_REQUIRE_TOOL("ffmpeg");
    const PictureCase& size = GetParam();
    const Clip c = MakeClip(size.w, size.h, 2);
    ASSERT_FALSE(c.reference.empty());
    nvr_Mpeg4Binding b;
    b.SetKey(u"cam-large.example", size.w);
    ASSERT_EQ(b.Open(NVR_MPEG4_LIVE, nvr_Mpeg4Settings{}), NVR_MPEG4_OPENED);
    for (const Bytes& f : c.movie_and_fragments)
        ASSERT_EQ(b.SetBuffer(NVR_MPEG4_LIVE, f.data(), f.size()), NVR_MPEG4_FEED_ACCEPTED);
    ASSERT_TRUE(NextPicture(b, NVR_MPEG4_LIVE));
    EXPECT_EQ(b.GetPictureWidth(), size.w);
    Bytes bgr;
    int32_t w = 0, h = 0;
    ASSERT_TRUE(b.CopyPicture(bgr, w, h));
    EXPECT_EQ(h, size.h);
    EXPECT_GE(BestPsnr(bgr, c.reference), 38.0);

    const int32_t level = size.level ? 2 : 0;
    CaptureDc dc(SaRect{0, 0, 4000, 4000});
    b.Draw(dc, 10, 20, size.w, size.h, size.level, level);
    b.Draw(dc, 10, 20, 320, 180, size.level, level);
    const std::string whole = "0 0 " + std::to_string(size.w) + " " + std::to_string(size.h);
    EXPECT_EQ(dc.Calls(), (std::vector<std::string>{"blit 10 20 from " + whole,
                                                    "stretch 10 20 330 200 from " + whole}));
    ASSERT_EQ(dc.width, size.w);
    if (size.level) {
        // The decoded picture (copied before any compensated draw) compensated once; a
        // second compensation would show.
        CQVBLC filter;
        auto compensated = [&](Bytes picture) {
            EXPECT_TRUE(filter.Process(w, h, picture.data(), *size.level));
            return picture;
        };
        const Bytes once = compensated(bgr);
        ASSERT_NE(once, bgr);
        ASSERT_NE(compensated(once), once);
        EXPECT_EQ(dc.Bgr(), once);
        CaptureDc again(SaRect{0, 0, 4000, 4000});
        b.Draw(again, 0, 0, size.w, size.h, size.level, level);
        EXPECT_EQ(again.Bgr(), once) << "compensated once per picture";
        // The next picture is compensated in its turn.
        ASSERT_TRUE(NextPicture(b, NVR_MPEG4_LIVE));
        Bytes next;
        ASSERT_TRUE(b.CopyPicture(next, w, h));
        CaptureDc third(SaRect{0, 0, 4000, 4000});
        b.Draw(third, 0, 0, size.w, size.h, size.level, level);
        EXPECT_EQ(third.Bgr(), compensated(next));
    } else {
        EXPECT_EQ(dc.Bgr(), bgr);
    }
    b.Close(NVR_MPEG4_LIVE);
}

// The live road's side of a tile for the live decoder: its state, the image choices it asked the
// camera for, and the PSNR of every picture the decode thread had repainted.
class LiveTile : public nvr_LiveRoadTile {
  public:
    LiveTile(nvr_Mpeg4Binding& binding, const std::vector<Bytes>& reference) : binding_(binding), reference_(reference) {}
    std::recursive_mutex& LiveRoadLock() override { return lock; }
    int32_t LiveRoadConnectionState() override { return 2; }
    int32_t LiveRoadState() override { return state; }
    void LiveRoadSetState(int32_t s) override { state = s; }
    void LiveRoadSetPictureTime(int64_t) override {}
    nvr_LiveDecodeParams LiveRoadDecodeParams() override { return {}; }
    void LiveRoadRepaintVideo() override {
        Bytes bgr;
        int32_t w = 0, h = 0;
        const double psnr = binding_.CopyPicture(bgr, w, h) ? BestPsnr(bgr, reference_) : 0.0;
        std::lock_guard<std::recursive_mutex> hold(lock);
        shown.push_back(psnr);
    }
    void LiveRoadInvalidate() override {}
    bool LiveRoadModalOpen() override { return false; }
    void LiveRoadSetLiveMpeg4(bool) override {}
    void LiveRoadChangeImageChoice(int32_t choice) override {
        std::lock_guard<std::recursive_mutex> hold(lock);
        choices.push_back(choice);
    }
    template <class Pred>
    bool WaitFor(Pred pred) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            {
                std::lock_guard<std::recursive_mutex> hold(lock);
                if (pred()) return true;
            }
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    std::recursive_mutex lock;
    int32_t state = NVR_TILE_STATE_CONNECTING;
    std::vector<double> shown;
    std::vector<int32_t> choices;

  private:
    nvr_Mpeg4Binding& binding_;
    const std::vector<Bytes>& reference_;
};

// Offset of the first top-level box of a type in a fragment; npos when there is none.
size_t BoxAt(const Bytes& b, const char* type) {
    for (size_t at = 0; at + 8 <= b.size();) {
        const size_t size = size_t(b[at]) << 24 | size_t(b[at + 1]) << 16 | size_t(b[at + 2]) << 8 | b[at + 3];
        if (std::memcmp(&b[at + 4], type, 4) == 0) return at;
        if (size < 8) break;
        at += size;
    }
    return std::string::npos;
}

// Data after a valid sequence header that is garbage, cut short or claims more than it holds:
// nothing crashes or hangs, no broken picture is shown, and the stream recovers at the next key
// picture (the camera's stream as it comes after the tile asked for MPEG-4 again, or the next
// fragment when the decoder took the data).
TEST(Mpeg4LiveDecoder, HostileDataAfterTheSequenceHeaderRecoversAtTheNextKeyPicture) {
    NVR_REQUIRE_TOOL("ffmpeg");
    const Clip c = MakeClip(160, 120, 4);
    ASSERT_EQ(c.movie_and_fragments.size(), 4u);
    ASSERT_FALSE(c.reference.empty());
    std::mt19937 random(40);
    auto noise = [&](Bytes b, size_t from) {
        for (size_t i = from; i < b.size(); ++i) b[i] = uint8_t(random());
        return b;
    };
    const Bytes& fragment = c.movie_and_fragments[2];
    const size_t mdat = BoxAt(fragment, "mdat"), moof = BoxAt(fragment, "moof");
    ASSERT_NE(mdat, std::string::npos);
    ASSERT_NE(moof, std::string::npos);
    auto claim = [&](size_t box, uint32_t size) {
        Bytes b = fragment;
        for (int i = 0; i < 4; ++i) b[box + size_t(i)] = uint8_t(size >> (24 - 8 * i));
        return b;
    };
    const struct {
        const char* name;
        Bytes data;
    } cases[] = {
        {"random samples", noise(fragment, mdat + 8)},
        {"random fragment headers", noise(fragment, moof + 8)},
        {"random bytes", noise(Bytes(4096), 0)},
        {"cut fragment", Bytes(fragment.begin(), fragment.begin() + long(fragment.size() / 2))},
        {"oversized data box", claim(mdat, 0x7FFFFFF0u)},
        {"oversized fragment box", claim(moof, 0xFFFFFFF0u)},
        {"undersized data box", claim(mdat, 9)},
    };
    const nvr_Mpeg4Settings settings = nvr_Mpeg4Settings::From(0, 0, 0, 0, 100, 0);  // no load control
    int camera = 0;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        nvr_Mpeg4Binding binding;
        ASSERT_TRUE(binding.IsLoaded()) << binding.LoadError();
        binding.SetKey(u"cam-hostile.example", ++camera);
        LiveTile tile(binding, c.reference);
        nvr_JpegFrameBuffer frames;
        nvr_Mpeg4LiveDecoder decoder(tile, frames, binding);
        for (size_t i = 0; i < 2; ++i)
            decoder.OnData(c.movie_and_fragments[i].data(), c.movie_and_fragments[i].size(), true, settings);
        ASSERT_TRUE(tile.WaitFor([&] { return !tile.shown.empty() && tile.state == NVR_TILE_STATE_LIVE; }));

        decoder.OnData(k.data.data(), k.data.size(), true, settings);
        size_t shown_before = 0;
        bool refused = false;
        {
            std::lock_guard<std::recursive_mutex> hold(tile.lock);
            shown_before = tile.shown.size();
            refused = !tile.choices.empty();
            if (refused) {
                // Refused: the tile stopped its thread and asked the camera for MPEG-4 again.
                EXPECT_EQ(tile.choices, std::vector<int32_t>{NVR_IMAGE_CHOICE_MPEG4});
                EXPECT_EQ(tile.state, NVR_TILE_STATE_NOT_CONNECTED);
            }
        }
        EXPECT_EQ(decoder.Running(), !refused);
        // The camera's stream goes on: after a refusal a fresh stream from its movie box,
        // otherwise the next fragment, which starts with a key picture.
        if (refused) decoder.OnData(c.movie_and_fragments[0].data(), c.movie_and_fragments[0].size(), true, settings);
        decoder.OnData(c.movie_and_fragments[3].data(), c.movie_and_fragments[3].size(), true, settings);
        EXPECT_TRUE(tile.WaitFor([&] {
            return tile.shown.size() > shown_before + 2 && tile.state == NVR_TILE_STATE_LIVE;
        })) << "state " << tile.state << ", pictures " << tile.shown.size();
        decoder.Stop();
        // Every picture shown is one of the camera's.
        std::lock_guard<std::recursive_mutex> hold(tile.lock);
        for (size_t i = 0; i < tile.shown.size(); ++i) EXPECT_GE(tile.shown[i], 38.0) << "picture " << i;
    }
}

// Live MPEG-4 data reaching tiles whose decode module is missing: no decoder is opened and no
// thread started; every tile shows "not connected", and the feeding tile (one per camera) asks
// the camera for its default image.
TEST(Mpeg4LiveDecoder, WithoutTheModuleTheFeedingTileAsksForTheDefaultImage) {
    const Bytes box = {0, 0, 0, 16, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm', 0, 0, 2, 0};
    const struct {
        bool feed;
        std::vector<int32_t> choices;
    } cases[] = {
        {true, {NVR_IMAGE_CHOICE_DEFAULT}},
        {false, {}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.feed ? "feeding tile" : "other tile");
        nvr_Mpeg4Binding binding("NoSuchDecoderModule.dll");
        ASSERT_FALSE(binding.IsLoaded());
        const std::vector<Bytes> no_reference;
        LiveTile tile(binding, no_reference);
        nvr_JpegFrameBuffer frames;
        nvr_Mpeg4LiveDecoder decoder(tile, frames, binding);
        decoder.OnData(box.data(), box.size(), k.feed, nvr_Mpeg4Settings{});
        EXPECT_FALSE(decoder.Running());
        EXPECT_EQ(decoder.fed_blocks(), 0u);
        std::lock_guard<std::recursive_mutex> hold(tile.lock);
        EXPECT_EQ(tile.state, NVR_TILE_STATE_NOT_CONNECTED);
        EXPECT_EQ(tile.choices, k.choices);
    }
}

// With -fpsrec=1 the live decode thread writes a line per picture it shows into the
// "Mpeg4FPSLog_" file of the camera's host, in the form of the JPEG pictures' lines.
TEST(Mpeg4LiveDecoder, TheFrameRateLogHasALinePerPictureShown) {
    NVR_REQUIRE_TOOL("ffmpeg");
    const Clip c = MakeClip(160, 120, 3);
    ASSERT_FALSE(c.reference.empty());
    platform::testing::TempDir dir("mpeg4-fps");
    nvr_Mpeg4Binding binding;
    ASSERT_TRUE(binding.IsLoaded()) << binding.LoadError();
    binding.SetKey(u"cam-fps.example", 1);
    LiveTile tile(binding, c.reference);
    nvr_JpegFrameBuffer frames;
    uint64_t shown = 0;
    {
        nvr_Mpeg4LiveDecoder decoder(tile, frames, binding);
        decoder.EnableFrameRateLog(u"cam-fps.example", dir.path().string());
        const nvr_Mpeg4Settings settings = nvr_Mpeg4Settings::From(0, 0, 0, 0, 100, 0);
        for (const Bytes& b : c.movie_and_fragments) decoder.OnData(b.data(), b.size(), true, settings);
        ASSERT_TRUE(tile.WaitFor([&] { return tile.shown.size() >= 5; })) << tile.shown.size();
        decoder.Stop();
        shown = decoder.shown_pictures();
    }
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    const std::string expected = "Mpeg4FPSLog_cam-fps.example_" + std::to_string(getpid()) + ".txt";
    ASSERT_EQ(names, std::vector<std::string>{expected});
    std::ifstream in(dir.path() / expected);
    const std::regex line(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{3}\t-?\d+\.\d{3})");
    uint64_t lines = 0;
    for (std::string l; std::getline(in, l); ++lines) EXPECT_TRUE(std::regex_match(l, line)) << l;
    EXPECT_EQ(lines, shown);
    std::lock_guard<std::recursive_mutex> hold(tile.lock);
    EXPECT_EQ(lines, tile.shown.size());
}

// The recorded road's side of a tile with a real decoder; the play mode set by the test.
class PausableRecordedTile : public nvr_RecordedRoadTile {
  public:
    std::recursive_mutex& RecordedRoadLock() override { return lock; }
    void RecordedRoadSetState(int32_t s) override { state = s; }
    int32_t RecordedRoadState() override { return state; }
    void RecordedRoadSetPictureTime(int64_t seconds, int32_t milliseconds) override {
        picture_ms = seconds * 1000 + milliseconds;
    }
    nvr_LiveDecodeParams RecordedRoadDecodeParams() override { return {320, 240, false, {}, 0, true}; }
    void RecordedRoadRepaint() override {
        std::lock_guard<std::mutex> hold(mutex);
        ++repaints;
        changed.notify_all();
    }
    void RecordedRoadInvalidate() override {}
    void RecordedRoadSetMpeg4(bool) override {}
    nvr_Mpeg4Binding* RecordedRoadBinding() override { return &binding; }
    int32_t RecordedRoadPlayMode() override { return mode.load(); }
    void RecordedRoadPost(nvr_RecordedPost) override {}

    bool WaitForRepaints(int n) {
        std::unique_lock<std::mutex> hold(mutex);
        return changed.wait_for(hold, std::chrono::seconds(60), [&] { return repaints >= n; });
    }

    nvr_Mpeg4Binding binding;
    std::recursive_mutex lock;
    int32_t state = -1;  // under `lock`
    int64_t picture_ms = -1;
    std::atomic<int32_t> mode{pmForward};
    std::mutex mutex;
    std::condition_variable changed;
    int repaints = 0;  // under `mutex`
};

// A paused recorded MPEG-4 tile holds decoded pictures it will not show until it plays on: the
// end of the stream, a gap or a lost storage server must still stop its decode thread at once,
// on the stream's data thread, without waiting for pictures the pause holds back.
TEST(RecordedRoadMpeg4, ANoticeWhilePausedStopsTheDecodeThread) {
    NVR_REQUIRE_TOOL("ffmpeg");
    const std::vector<Bytes> stream = RecordedElementaryStream(320, 240, 40);
    ASSERT_GE(stream.size(), 40u);
    const int64_t base_s = 1'900'000'000;
    const auto at = [&](size_t i) { return VSP_TimeStamp{base_s + int64_t(i / 10), uint16_t(i % 10 * 100)}; };
    for (uint32_t notice : {VSP_FRAME_CONNECTION_LOST, VSP_FRAME_END_OF_STREAM, VSP_FRAME_MARKER}) {
        SCOPED_TRACE(notice);
        PausableRecordedTile tile;
        ASSERT_TRUE(tile.binding.IsLoaded()) << tile.binding.LoadError();
        nvr_JpegFrameBuffer frames;
        nvr_RecordedRoad road(tile, frames);
        for (size_t i = 0; i < 4; ++i) ASSERT_EQ(road.OnVideoData(at(i), 0, stream[i].data(), uint32_t(stream[i].size())), 1);
        ASSERT_TRUE(tile.WaitForRepaints(1));
        // Paused as the play modes pause it; the rest of the stream queues up behind the pause.
        tile.mode = pmPaused;
        road.SteerDecoder(nvr_DecoderStep::Pause);
        for (size_t i = 4; i < stream.size(); ++i)
            ASSERT_EQ(road.OnVideoData(at(i), 0, stream[i].data(), uint32_t(stream[i].size())), 1);
        ASSERT_TRUE(road.DecodeThreadRunning());

        auto stop = std::async(std::launch::async, [&] { road.OnVideoData(at(stream.size()), 0, nullptr, notice); });
        const bool returned = stop.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        EXPECT_TRUE(returned) << "the notice waited for pictures the pause holds back";
        if (!returned) road.SteerDecoder(nvr_DecoderStep::Resume);  // lets the drain end the thread
        stop.get();
        EXPECT_FALSE(road.DecodeThreadRunning());
        std::lock_guard<std::recursive_mutex> hold(tile.lock);
        EXPECT_EQ(tile.state, notice == VSP_FRAME_CONNECTION_LOST ? NVR_TILE_STATE_NO_STORAGE_SERVER
                              : notice == VSP_FRAME_END_OF_STREAM ? NVR_TILE_STATE_STREAM_ENDED
                                                                  : NVR_TILE_STATE_NO_RECORDED_VIDEO);
    }
}

// Playing on, a notice still lets the decoder show what it holds before the thread ends.
TEST(RecordedRoadMpeg4, ANoticeWhilePlayingShowsTheBufferedPicturesFirst) {
    NVR_REQUIRE_TOOL("ffmpeg");
    const std::vector<Bytes> stream = RecordedElementaryStream(320, 240, 20);
    ASSERT_GE(stream.size(), 20u);
    const auto at = [&](size_t i) { return VSP_TimeStamp{1'900'000'000 + int64_t(i / 10), uint16_t(i % 10 * 100)}; };
    PausableRecordedTile tile;
    ASSERT_TRUE(tile.binding.IsLoaded()) << tile.binding.LoadError();
    nvr_JpegFrameBuffer frames;
    nvr_RecordedRoad road(tile, frames);
    for (size_t i = 0; i < stream.size(); ++i)
        ASSERT_EQ(road.OnVideoData(at(i), 0, stream[i].data(), uint32_t(stream[i].size())), 1);
    ASSERT_TRUE(tile.WaitForRepaints(1));
    int64_t before = 0;
    {
        std::lock_guard<std::recursive_mutex> hold(tile.lock);
        before = tile.picture_ms;
    }
    auto stop = std::async(std::launch::async, [&] { road.OnVideoData(at(stream.size()), 0, nullptr, VSP_FRAME_CONNECTION_LOST); });
    ASSERT_EQ(stop.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    stop.get();
    EXPECT_FALSE(road.DecodeThreadRunning());
    // The pictures queued when the notice came were shown on after it.
    std::lock_guard<std::recursive_mutex> hold(tile.lock);
    EXPECT_GT(tile.picture_ms, before);
    EXPECT_EQ(tile.state, NVR_TILE_STATE_NO_STORAGE_SERVER);
}

}  // namespace
