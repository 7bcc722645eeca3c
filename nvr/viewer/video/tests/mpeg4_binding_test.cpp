// nvr_Mpeg4Binding over the real libFrameDecoder.so: the settings' rules, a missing module, the
// shared live decoder (one feeder, pictures for every tile, one tile's stop leaving the other
// playing), pictures of every size whole, and the drawing rule; pictures compared with ffmpeg's
// own decode of the same stream.
#include "nvr/viewer/video/nvr_mpeg4_binding.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "nvr/viewer/foundation/slate/recording_dc.h"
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
    std::ifstream in(raw, std::ios::binary);
    const Bytes all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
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

TEST(Mpeg4Binding, LargePicturesComeWholeAndAreCopiedOrStretched) {
    NVR_REQUIRE_TOOL("ffmpeg");
    const struct {
        int w, h;
    } sizes[] = {{1280, 720}, {1920, 1080}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size.w) + "x" + std::to_string(size.h));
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

        RecordingDc dc(SaRect{0, 0, 4000, 4000});
        b.Draw(dc, 10, 20, size.w, size.h, nullptr, 0);
        b.Draw(dc, 10, 20, 320, 180, nullptr, 0);
        const std::string whole = "0 0 " + std::to_string(size.w) + " " + std::to_string(size.h);
        EXPECT_EQ(dc.Calls(), (std::vector<std::string>{"blit 10 20 from " + whole,
                                                        "stretch 10 20 330 200 from " + whole}));
        b.Close(NVR_MPEG4_LIVE);
    }
}

}  // namespace
