// A tile's JPEG frame path: the frame buffer's reductions and pixels against libjpeg-turbo's own
// scaled decode, the bad frames a camera can send, the one pending slot, the backlight filter
// run by a receiving thread and the UI thread at once, the live road's classification and its
// tile states through a real image buffer, and the frame-rate log's names and lines.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "nvr/viewer/camera/ib_image_buffer.h"
#include "nvr/viewer/foundation/slate/recording_dc.h"
#include "nvr/viewer/foundation/slate/sa_jpeg.h"
#include "nvr/viewer/video/decode/cqv_blc.h"
#include "nvr/viewer/video/stream/nvr_frame_rate_log.h"
#include "nvr/viewer/video/decode/nvr_jpeg_frame_buffer.h"
#include "nvr/viewer/video/stream/nvr_live_road.h"
#include "nvr/viewer/video/stream/nvr_recorded_road.h"
#include "nvr/viewer/video/tests/capture_dc.h"
#include "platform/testing/jpeg_make.h"
#include "platform/testing/temp_dir.h"
#include "platform/testing/tools.h"
#include "sim/media.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A frame as the simulator's cameras send it (with the camera's own APP0 segment).
Bytes CamFrame(int width, int height, uint32_t counter = 3) {
    camsim::KxSegment kx;
    return camsim::jpeg_test_frame(width, height, counter, 80, &kx);
}

// libjpeg-turbo's decode at 1/denom as 24-bit BGR rows, packed.
jpegtest::Image Reference(const Bytes& jpeg, int denom) {
    jpegtest::Image image;
    jpegtest::DecodeOptions options;
    options.out = jpegtest::DecodeOptions::Out::kBgr;
    options.scale_denom = denom;
    EXPECT_TRUE(jpegtest::decode(jpeg, options, &image));
    return image;
}

// The picture drawn at its own size.
int WrongRowsDrawn(nvr_JpegFrameBuffer& frames, const jpegtest::Image& ref) {
    CaptureDc dc;
    frames.Draw(dc, SaRect{0, 0, ref.width, ref.height});
    return dc.WrongRows(ref);
}

}  // namespace

TEST(JpegFrameBuffer, DecodesAtThePowerOfTwoOfTheTileAsLibjpegTurboDoes) {
    struct Case {
        int width, height;  // the frame
        int target;         // the tile's width
        bool full_size;
        int denom;          // libjpeg-turbo's scale that must result
    };
    const Case cases[] = {
        {640, 480, 320, true, 2},  {640, 480, 640, true, 1},  {640, 480, 160, true, 4},
        {640, 480, 80, true, 8},   {640, 480, 0, true, 1},    {640, 480, -1, true, 1},
        {640, 480, 321, true, 1},  {640, 240, 160, false, 1}, {640, 240, 160, true, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " for " << c.target << " full " << c.full_size);
        const Bytes frame = CamFrame(c.width, c.height);
        nvr_JpegFrameBuffer frames;
        ASSERT_TRUE(frames.Decode(frame.data(), frame.size(), c.target, c.target * 3 / 4, nullptr, 0, c.full_size));
        EXPECT_FALSE(frames.HasPicture());  // pending until drawn
        EXPECT_EQ(WrongRowsDrawn(frames, Reference(frame, c.denom)), 0);
        EXPECT_TRUE(frames.HasPicture());
        EXPECT_EQ(frames.GetPictureWidth(), c.width / c.denom);
    }
}

TEST(JpegFrameBuffer, StretchesIntoARectangleOfAnotherSize) {
    const Bytes frame = CamFrame(640, 480);
    nvr_JpegFrameBuffer frames;
    ASSERT_TRUE(frames.Decode(frame.data(), frame.size(), 320, 240, nullptr, 0, true));
    RecordingDc dc;
    frames.Draw(dc, SaRect{10, 20, 410, 320});
    EXPECT_EQ(dc.Calls(), std::vector<std::string>{"stretch 10 20 410 320 from 0 0 320 240"});
}

TEST(JpegFrameBuffer, BadFramesAreDroppedOrShownAsLibjpegTurboShowsThem) {
    const Bytes good = CamFrame(320, 240);
    auto with_tail = [&](Bytes tail) {
        Bytes f = good;
        f.insert(f.end(), tail.begin(), tail.end());
        return f;
    };
    // A comment of the largest size a segment can have, in front of the frame's own segments.
    jpegtest::Options o;
    o.width = 320;
    o.height = 240;
    o.segments.push_back({0xFE, Bytes(65533, 'c')});
    const Bytes long_comment = jpegtest::compress(o, jpegtest::picture(320, 240, 3, 5));
    // A comment whose length runs past the end of the frame.
    Bytes comment_past_end = {0xFF, 0xD8, 0xFF, 0xFE, 0x40, 0x00};
    comment_past_end.insert(comment_past_end.end(), 200, 'x');
    // A frame padded with bytes after its end marker to one byte below the limit, and to the limit.
    Bytes below_limit = good, at_limit = good;
    below_limit.resize(nvr_JpegFrameBuffer::kMaxFrameBytes - 1, 0);
    at_limit.resize(nvr_JpegFrameBuffer::kMaxFrameBytes, 0);
    Bytes random(5000);
    uint32_t seed = 12345;
    for (uint8_t& b : random) b = uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
    Bytes random_jpeg_start = random;
    random_jpeg_start[0] = 0xFF;
    random_jpeg_start[1] = 0xD8;

    struct Case {
        const char* name;
        Bytes frame;
        const Bytes* shown;  // the JPEG whose 1:1 decode must be drawn; null: dropped
    };
    const Case cases[] = {
        {"CR LF after the end marker", with_tail({'\r', '\n'}), &good},
        {"a part header after the end marker", with_tail({'-', '-', 'm', 'y', 'b', 'o', 'u', 'n', 'd'}), &good},
        {"truncated in the scan", Bytes(good.begin(), good.begin() + long(good.size() / 2)), nullptr},
        {"cut after the start marker", Bytes(good.begin(), good.begin() + 2), nullptr},
        {"a long comment", long_comment, &long_comment},
        {"a comment running past the end", comment_past_end, nullptr},
        {"one byte below the size limit", below_limit, &good},
        {"at the size limit", at_limit, nullptr},
        {"random bytes", random, nullptr},
        {"random bytes after a start marker", random_jpeg_start, nullptr},
        {"empty", Bytes{}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nvr_JpegFrameBuffer frames;
        EXPECT_EQ(frames.Decode(c.frame.data(), c.frame.size(), -1, -1, nullptr, 0, true), c.shown != nullptr);
        if (c.shown) {
            EXPECT_EQ(WrongRowsDrawn(frames, Reference(*c.shown, 1)), 0);
        } else {
            RecordingDc dc;
            frames.Draw(dc, SaRect{0, 0, 320, 240});
            EXPECT_EQ(dc.Calls(), std::vector<std::string>{});
            EXPECT_FALSE(frames.HasPicture());
        }
    }
}

TEST(JpegFrameBuffer, OnePendingPictureUntilDrawnAndClearEmptiesBoth) {
    const Bytes a = CamFrame(320, 240, 1), b = CamFrame(320, 240, 9);
    nvr_JpegFrameBuffer frames;
    ASSERT_TRUE(frames.Decode(a.data(), a.size(), 320, 240, nullptr, 0, true));
    EXPECT_FALSE(frames.Decode(b.data(), b.size(), 320, 240, nullptr, 0, true));  // a still waits
    EXPECT_EQ(WrongRowsDrawn(frames, Reference(a, 1)), 0);
    ASSERT_TRUE(frames.Decode(b.data(), b.size(), 320, 240, nullptr, 0, true));
    EXPECT_EQ(WrongRowsDrawn(frames, Reference(b, 1)), 0);
    // Drawn again without a new frame: the same picture, shown once.
    EXPECT_EQ(WrongRowsDrawn(frames, Reference(b, 1)), 0);
    EXPECT_EQ(frames.shown_pictures(), 2u);
    // A picture a draw holds outlives a clear.
    const std::shared_ptr<SaJpeg> held = frames.CurrentPicture();
    ASSERT_TRUE(frames.Decode(a.data(), a.size(), 320, 240, nullptr, 0, true));
    frames.Clear();
    EXPECT_FALSE(frames.HasPicture());
    EXPECT_EQ(frames.GetPictureWidth(), 0);
    RecordingDc dc;
    frames.Draw(dc, SaRect{0, 0, 320, 240});
    EXPECT_EQ(dc.Calls(), std::vector<std::string>{});
    EXPECT_TRUE(held->IsDecoded());
    EXPECT_EQ(held->Width(), 320);
}

TEST(JpegFrameBuffer, OneBufferShowsEachFrameOfAChangingStreamAndLeavesAHeldPictureAlone) {
    // The buffers of a drawn picture are reused by the next decode: sizes change, a frame fails
    // between good ones, and a picture someone still holds is never written over.
    const Bytes vga = CamFrame(640, 480, 1), small = CamFrame(320, 240, 2), vga2 = CamFrame(640, 480, 3);
    const Bytes truncated(vga.begin(), vga.begin() + long(vga.size() / 2));
    struct Step {
        const Bytes* frame;
        const Bytes* shown;  // the frame drawn after it (the earlier one when it is dropped)
        int denom;
    };
    const Step steps[] = {{&vga, &vga, 2},   {&small, &small, 1}, {&truncated, &small, 1},
                          {&vga2, &vga2, 2}, {&vga, &vga, 2},     {&small, &small, 1}};
    nvr_JpegFrameBuffer frames;
    std::shared_ptr<SaJpeg> held;
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(testing::Message() << "frame " << i);
        const Step& s = steps[i];
        EXPECT_EQ(frames.Decode(s.frame->data(), s.frame->size(), 320, 240, nullptr, 0, true), s.frame == s.shown);
        EXPECT_EQ(WrongRowsDrawn(frames, Reference(*s.shown, s.denom)), 0);
        if (i == 3) held = frames.CurrentPicture();
    }
    ASSERT_TRUE(held);
    CaptureDc dc;
    held->Draw(dc, SaRect{0, 0, 320, 240});
    EXPECT_EQ(dc.WrongRows(Reference(vga2, 2)), 0);
    const SaJpeg as_held(const_cast<uint8_t*>(vga2.data()), int32_t(vga2.size()), true);
    int32_t n = 0, m = 0;
    const uint8_t* bytes = held->GetData(&n);
    const uint8_t* expected = as_held.GetData(&m);
    EXPECT_EQ(Bytes(bytes, bytes + n), Bytes(expected, expected + m));
}

TEST(JpegFrameBuffer, TheFilterRunsForTheReceiverAndTheUiThreadOneAtATime) {
    // The receiving thread compensates each new frame at level 1 while the UI thread draws
    // alternately at levels 2 and 1, which compensates the shown picture again each time.
    CQVBLCLevel low{1, 1300, 1100, 1, 2, 0, 0};
    CQVBLCLevel high{1, 2200, 1600, 1, 2, 0, 0};
    std::vector<Bytes> stream;
    for (uint32_t i = 0; i < 4; ++i) stream.push_back(CamFrame(320, 240, i * 5));
    nvr_JpegFrameBuffer frames;
    std::atomic<bool> stop{false};
    std::atomic<int> stored{0};
    std::thread receiver([&] {
        for (size_t i = 0; !stop.load(); ++i) {
            const Bytes& f = stream[i % stream.size()];
            if (frames.Decode(f.data(), f.size(), 320, 240, &low, 1, true)) stored.fetch_add(1);
            std::this_thread::yield();
        }
    });
    RecordingDc dc;
    dc.SetRecording(false);
    for (int i = 0; i < 400 || stored.load() < 20; ++i) {
        const bool odd = i % 2 != 0;
        frames.Draw(dc, 0, 0, 320, 240, odd ? &high : &low, odd ? 2 : 1);
    }
    stop = true;
    receiver.join();
    // The last picture, drawn at level 2, is its frame compensated once at level 2.
    frames.Draw(dc, 0, 0, 320, 240, &high, 2);
    const std::shared_ptr<SaJpeg> shown = frames.CurrentPicture();
    ASSERT_TRUE(shown);
    int32_t n = 0;
    const uint8_t* bytes = shown->GetData(&n);
    SaJpeg fresh(const_cast<uint8_t*>(bytes), n, true);
    ASSERT_TRUE(fresh.Decode(320, 0, true));
    CQVBLC filter;
    ASSERT_TRUE(fresh.ProcessDecodedImage(
        [&](uint8_t* bits, int32_t w, int32_t h) { return filter.Process(w, h, bits, high); }));
    const SaBitmapView a = shown->DecodedView(), b = fresh.DecodedView();
    ASSERT_EQ(a.width, b.width);
    ASSERT_EQ(a.height, b.height);
    EXPECT_EQ(std::memcmp(a.bits, b.bits, size_t(a.stride) * size_t(a.height)), 0);
    // And compensation changed it.
    SaJpeg plain(const_cast<uint8_t*>(bytes), n, true);
    ASSERT_TRUE(plain.Decode(320, 0, true));
    EXPECT_NE(std::memcmp(a.bits, plain.DecodedView().bits, size_t(a.stride) * size_t(a.height)), 0);
}

namespace {

// A window's picture as 32-bit rows, every pixel a marker until something is copied in.
struct PresentTarget {
    static constexpr uint32_t kMarker = 0x12345678;
    int width, height;
    std::vector<uint32_t> pixels;
    PresentTarget(int w, int h) : width(w), height(h), pixels(size_t(w) * size_t(h), kMarker) {}
    uint8_t* bits() { return reinterpret_cast<uint8_t*>(pixels.data()); }
    int32_t stride() const { return width * 4; }
    // Pixels of `area` differing from the reference placed at `at`; pixels outside it that are
    // no longer the marker.
    int Wrong(const jpegtest::Image& ref, SaPoint at, const SaRect& area) const {
        int wrong = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const uint32_t p = pixels[size_t(y) * size_t(width) + size_t(x)];
                if (!area.Contains(SaPoint{x, y})) {
                    wrong += p != kMarker;
                    continue;
                }
                const uint8_t* want = ref.pixels.data() + (size_t(y - at.y) * size_t(ref.width) + size_t(x - at.x)) * 3;
                wrong += std::memcmp(&p, want, 3) != 0;
            }
        return wrong;
    }
};

}  // namespace

TEST(JpegFrameBuffer, PresentCopiesOnlyAnExactFitAtItsLevelAndOnlyInsideTheOpenPart) {
    const Bytes a = CamFrame(320, 240, 4);
    const jpegtest::Image ref = Reference(a, 1);
    const SaRect to{10, 5, 330, 245};
    struct Case {
        const char* what;
        SaRect to;
        SaRect open;
        int32_t level;
        bool presented;  // else the picture stays pending and nothing is written
    };
    const Case cases[] = {
        {"the whole picture", to, to, 0, true},
        {"inside a one-pixel frame", to, SaRect{11, 6, 329, 245}, 0, true},
        {"open beyond the picture", to, SaRect{0, 0, 400, 100}, 0, true},
        {"nothing open", to, SaRect{}, 0, true},
        {"a narrower place", SaRect{10, 5, 310, 245}, to, 0, false},
        {"a shorter place", SaRect{10, 5, 330, 200}, to, 0, false},
        {"another level", to, to, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        nvr_JpegFrameBuffer frames;
        PresentTarget surface(400, 300);
        EXPECT_FALSE(frames.Present(surface.bits(), surface.stride(), c.to, c.open, c.level));  // nothing pending
        ASSERT_TRUE(frames.Decode(a.data(), a.size(), 320, 240, nullptr, 0, true));
        EXPECT_EQ(frames.Present(surface.bits(), surface.stride(), c.to, c.open, c.level), c.presented);
        EXPECT_EQ(surface.Wrong(ref, SaPoint{to.left, to.top}, c.presented ? c.open.Intersection(c.to) : SaRect{}), 0);
        EXPECT_EQ(frames.HasPicture(), c.presented);
        EXPECT_EQ(frames.shown_pictures(), c.presented ? 1u : 0u);
        // A presented picture frees the pending slot for the next frame; one left pending still
        // holds it, and a draw shows it.
        EXPECT_EQ(frames.Decode(a.data(), a.size(), 320, 240, nullptr, 0, true), c.presented);
        EXPECT_EQ(WrongRowsDrawn(frames, ref), 0);
        EXPECT_EQ(frames.shown_pictures(), c.presented ? 2u : 1u);
    }
}

TEST(JpegFrameBuffer, TheReceiverPresentsWhileTheUiThreadDraws) {
    // The receiving thread decodes and presents frame after frame while the UI thread draws
    // (promoting what the receiver left pending); at the end the surface holds the frame the
    // receiver presented last.
    std::vector<Bytes> stream;
    for (uint32_t i = 0; i < 3; ++i) stream.push_back(CamFrame(320, 240, i * 7));
    const SaRect to{0, 0, 320, 240};
    PresentTarget surface(320, 240);
    std::mutex surface_lock;
    nvr_JpegFrameBuffer frames;
    std::atomic<bool> stop{false};
    std::atomic<int> presented{0};
    size_t last = stream.size();
    std::thread receiver([&] {
        for (size_t i = 0; !stop.load(); ++i) {
            const Bytes& f = stream[i % stream.size()];
            if (!frames.Decode(f.data(), f.size(), 320, 240, nullptr, 0, true)) continue;
            std::lock_guard<std::mutex> hold(surface_lock);
            if (frames.Present(surface.bits(), surface.stride(), to, to, 0)) {
                last = i % stream.size();
                presented.fetch_add(1);
            }
        }
    });
    RecordingDc dc;
    dc.SetRecording(false);
    for (int i = 0; i < 400 || presented.load() < 20; ++i) frames.Draw(dc, to);
    stop = true;
    receiver.join();
    ASSERT_LT(last, stream.size());
    EXPECT_EQ(surface.Wrong(Reference(stream[last], 1), SaPoint{0, 0}, to), 0);
}

namespace {

// A tile's place on the screen for DecodeToScreen: a window's picture whose `open` part takes the
// bands (with `whole`, the picture in one); it is taken back at band `take_back_at` (counting from
// 0), or never.
struct FakeScreen final : nvr_JpegScreen {
    PresentTarget target{400, 300};
    SaRect to{10, 5, 330, 245};
    SaRect open{11, 6, 329, 245};  // inside a one-pixel frame
    bool whole = false;
    int take_back_at = -1;
    int bands = 0;
    int32_t most_rows = 0;  // in one band
    bool taken_back = false;
    bool kept = false;
    bool WholePicture() const override { return whole; }
    bool Rows(const uint8_t* rows, int32_t stride, int32_t y, int32_t count) override {
        most_rows = std::max(most_rows, count);
        if (bands++ == take_back_at) taken_back = true;
        if (taken_back) return false;
        for (int32_t r = 0; r < count; ++r)
            for (int32_t x = 0; x < to.Width(); ++x) {
                const SaPoint at{to.left + x, to.top + y + r};
                if (open.Contains(at))
                    std::memcpy(target.bits() + at.y * target.stride() + at.x * 4, rows + r * stride + x * 4, 4);
            }
        return true;
    }
    bool Keep(const std::function<void()>& show) override {
        if (taken_back) return false;
        show();
        kept = true;
        return true;
    }
    int Wrong(const jpegtest::Image& ref) const { return target.Wrong(ref, to.TopLeft(), open); }
};

// The frame without its segments of one marker (before the scan).
Bytes WithoutSegments(const Bytes& jpeg, uint8_t marker) {
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    size_t i = 2;
    while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF && jpeg[i + 1] != 0xDA) {
        const size_t end = i + 2 + (size_t(jpeg[i + 2]) << 8 | jpeg[i + 3]);
        if (jpeg[i + 1] != marker) out.insert(out.end(), jpeg.begin() + long(i), jpeg.begin() + long(end));
        i = end;
    }
    out.insert(out.end(), jpeg.begin() + long(i), jpeg.end());
    return out;
}

// A 320 x 240 frame with Huffman tables of its own (not the standard ones).
Bytes OwnTablesFrame(uint32_t seed) {
    jpegtest::Options o;
    o.width = 320;
    o.height = 240;
    o.quality = 80;
    o.optimize = true;
    return jpegtest::compress(o, jpegtest::picture(320, 240, 3, seed));
}

}  // namespace

TEST(JpegFrameBuffer, DecodeToScreenShowsEachFrameAsLibjpegTurboDecodesItAndKeepsItAsThePicture) {
    // Frames of the tile's size at 1:1, 1/2 and 1/4 go band by band to the open part of the
    // screen and become the current picture, whose pixels (made again from its bytes) and draw
    // are the same decode.
    struct Case {
        int width, height, target, denom;
    };
    const Case cases[] = {{320, 240, 320, 1}, {640, 480, 320, 2}, {1280, 960, 320, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        const Bytes frame = CamFrame(c.width, c.height, 6);
        const jpegtest::Image ref = Reference(frame, c.denom);
        nvr_JpegFrameBuffer frames;
        FakeScreen screen;
        EXPECT_EQ(frames.DecodeToScreen(frame.data(), frame.size(), c.target, 240, true, screen),
                  nvr_ScreenDecode::kShown);
        EXPECT_TRUE(screen.kept);
        EXPECT_EQ(screen.Wrong(ref), 0);
        EXPECT_TRUE(frames.HasPicture());
        EXPECT_EQ(frames.GetPictureWidth(), 320);
        EXPECT_EQ(WrongRowsDrawn(frames, ref), 0);  // a draw makes the pixels
        const std::shared_ptr<SaJpeg> shown = frames.CurrentPicture();
        ASSERT_TRUE(shown && shown->IsDecoded());
        CaptureDc held;
        shown->Draw(held, SaRect{0, 0, 320, 240});
        EXPECT_EQ(held.WrongRows(ref), 0);
        // A caller gets the pixels without a draw too.
        nvr_JpegFrameBuffer again;
        FakeScreen other;
        ASSERT_EQ(again.DecodeToScreen(frame.data(), frame.size(), c.target, 240, true, other), nvr_ScreenDecode::kShown);
        const std::shared_ptr<SaJpeg> taken = again.CurrentPicture();
        ASSERT_TRUE(taken && taken->IsDecoded());
        CaptureDc taken_dc;
        taken->Draw(taken_dc, SaRect{0, 0, 320, 240});
        EXPECT_EQ(taken_dc.WrongRows(ref), 0);
    }
}

TEST(JpegFrameBuffer, DecodeToScreenKeepsThePendingRuleAndLeavesOtherFramesToARepaint) {
    const Bytes a = CamFrame(320, 240, 1), b = CamFrame(320, 240, 9);
    const Bytes other_size = CamFrame(352, 288, 2);
    const Bytes truncated(a.begin(), a.begin() + long(a.size() * 2 / 3));
    const Bytes own = OwnTablesFrame(3), own2 = OwnTablesFrame(4);
    // Frames leaning on tables they do not carry: a reused decompressor still holds the last
    // frame's, a fresh one (SaJpeg's) has none or the standard ones.
    const Bytes no_huffman = WithoutSegments(own2, 0xC4), no_quant = WithoutSegments(own2, 0xDB);
    ASSERT_LT(no_huffman.size(), own2.size());
    ASSERT_LT(no_quant.size(), own2.size());
    // What SaJpeg makes of a frame at 1:1: the only pixels a picture may have (empty: dropped).
    auto as_sajpeg = [](const Bytes& f) {
        SaJpeg jpeg(const_cast<uint8_t*>(f.data()), int32_t(f.size()), true);
        if (!jpeg.Decode(320, 0, true)) return Bytes{};
        const SaBitmapView v = jpeg.DecodedView();
        return Bytes(v.bits, v.bits + size_t(v.stride) * size_t(v.height));
    };
    // The current picture's pixels after a draw (which makes them for a picture shown without).
    auto drawn = [](nvr_JpegFrameBuffer& frames) {
        RecordingDc dc;
        frames.Draw(dc, SaRect{0, 0, 320, 240});
        const std::shared_ptr<SaJpeg> shown = frames.CurrentPicture();
        if (!shown || !shown->IsDecoded()) return Bytes{};
        const SaBitmapView v = shown->DecodedView();
        return Bytes(v.bits, v.bits + size_t(v.stride) * size_t(v.height));
    };
    struct Step {
        const char* what;
        const Bytes* frame;
        int take_back_at;  // the screen taken back at this band; -1 never
        nvr_ScreenDecode result;
        bool as_sajpeg;  // instead: pending when SaJpeg decodes the frame, else dropped
    };
    const Step steps[] = {
        {"a frame of the tile's size", &a, -1, nvr_ScreenDecode::kShown, false},
        {"another", &b, -1, nvr_ScreenDecode::kShown, false},
        {"the screen taken back at the third band", &a, 2, nvr_ScreenDecode::kPending, false},
        {"a frame of another size", &other_size, -1, nvr_ScreenDecode::kPending, false},
        {"a frame with tables of its own", &own, -1, nvr_ScreenDecode::kShown, false},
        {"one without its Huffman tables", &no_huffman, -1, nvr_ScreenDecode::kDropped, true},
        {"one without its quantisation tables", &no_quant, -1, nvr_ScreenDecode::kDropped, true},
        {"a good frame again", &b, -1, nvr_ScreenDecode::kShown, false},
        {"a truncated frame: the picture goes back over its rows", &truncated, -1, nvr_ScreenDecode::kDropped, false},
    };
    nvr_JpegFrameBuffer frames;
    const Bytes* last = nullptr;  // the frame of the current picture
    uint64_t pictures = 0;        // new pictures so far: each is shown once, on the screen or by the draw
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        FakeScreen screen;
        screen.take_back_at = s.take_back_at;
        const nvr_ScreenDecode result = frames.DecodeToScreen(s.frame->data(), s.frame->size(), 320, 240, true, screen);
        const nvr_ScreenDecode want =
            !s.as_sajpeg ? s.result : as_sajpeg(*s.frame).empty() ? nvr_ScreenDecode::kDropped : nvr_ScreenDecode::kPending;
        EXPECT_EQ(result, want);
        const int untouched = screen.open.Width() * screen.open.Height();  // every pixel still the marker
        if (result == nvr_ScreenDecode::kShown) {
            EXPECT_EQ(screen.Wrong(Reference(*s.frame, 1)), 0);
        } else if (s.frame == &truncated) {
            ASSERT_TRUE(last);
            EXPECT_GT(screen.bands, 1);  // its first rows reached the screen, then the picture
            EXPECT_EQ(screen.Wrong(Reference(*last, 1)), 0);
        } else if (s.take_back_at < 0) {
            EXPECT_EQ(screen.bands, 0);
            EXPECT_EQ(screen.Wrong(Reference(a, 1)), untouched);
        }
        if (result == nvr_ScreenDecode::kPending) {
            // One pending picture: the next frame is dropped without reaching the screen.
            FakeScreen next;
            EXPECT_EQ(frames.DecodeToScreen(b.data(), b.size(), 320, 240, true, next), nvr_ScreenDecode::kDropped);
            EXPECT_EQ(next.bands, 0);
            EXPECT_EQ(next.Wrong(Reference(a, 1)), untouched);
        }
        if (result == nvr_ScreenDecode::kShown || result == nvr_ScreenDecode::kPending) {
            last = s.frame;
            ++pictures;
        }
        ASSERT_TRUE(last);
        const Bytes want_pixels = as_sajpeg(*last);
        ASSERT_FALSE(want_pixels.empty());
        EXPECT_EQ(drawn(frames), want_pixels);
        EXPECT_EQ(frames.shown_pictures(), pictures);
    }
    // A frame that fails on the screen with no picture to put back spoils it: the caller repaints.
    nvr_JpegFrameBuffer empty;
    FakeScreen screen;
    EXPECT_EQ(empty.DecodeToScreen(truncated.data(), truncated.size(), 320, 240, true, screen),
              nvr_ScreenDecode::kSpoiled);
    EXPECT_FALSE(empty.HasPicture());
}

TEST(JpegFrameBuffer, AScreenTakingWholePicturesGetsEachDecodedWholeAndNoRowOfABrokenFrame) {
    // The tile's surface is held from the first band to the picture's keeping: taking the picture
    // in one band once it is decoded, it is held for a copy and never across a decode, and a
    // frame that breaks leaves it as it was, the current picture still there.
    const Bytes a = CamFrame(320, 240, 1), b = CamFrame(320, 240, 9);
    const Bytes truncated(b.begin(), b.begin() + long(b.size() * 2 / 3));
    struct Step {
        const char* what;
        const Bytes* frame;
        nvr_ScreenDecode result;
        const Bytes* shown;  // what the screen shows after it
    };
    const Step steps[] = {
        {"a frame", &a, nvr_ScreenDecode::kShown, &a},
        {"a frame that breaks two thirds down", &truncated, nvr_ScreenDecode::kDropped, &a},
        {"the next frame", &b, nvr_ScreenDecode::kShown, &b},
    };
    nvr_JpegFrameBuffer frames;
    FakeScreen screen;
    screen.whole = true;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        screen.bands = 0;
        screen.most_rows = 0;
        EXPECT_EQ(frames.DecodeToScreen(s.frame->data(), s.frame->size(), 320, 240, true, screen), s.result);
        const bool shown = s.result == nvr_ScreenDecode::kShown;
        EXPECT_EQ(screen.bands, shown ? 1 : 0);
        EXPECT_EQ(screen.most_rows, shown ? 240 : 0);
        EXPECT_EQ(screen.Wrong(Reference(*s.shown, 1)), 0);
        EXPECT_EQ(WrongRowsDrawn(frames, Reference(*s.shown, 1)), 0);
    }
}

TEST(LiveFrameKind, AnIsoBoxOrAnMpeg4StartCodeIsMpeg4AndOnlyFourOtherBytesEndTheStream) {
    const Bytes jpeg = CamFrame(64, 48);
    auto plus = [&](Bytes tail) {
        Bytes f = jpeg;
        f.insert(f.end(), tail.begin(), tail.end());
        return f;
    };
    auto box = [](const char* type, uint32_t size, size_t total) {
        Bytes b(total, 0);
        b[0] = uint8_t(size >> 24), b[1] = uint8_t(size >> 16), b[2] = uint8_t(size >> 8), b[3] = uint8_t(size);
        std::memcpy(b.data() + 4, type, 4);
        return b;
    };
    using K = nvr_LiveFrameKind;
    struct Case {
        const char* name;
        Bytes data;
        K kind;
    };
    const Case cases[] = {
        {"a whole JPEG", jpeg, K::Jpeg},
        {"CR LF after EOI", plus({'\r', '\n'}), K::Jpeg},
        {"truncated JPEG", Bytes(jpeg.begin(), jpeg.begin() + 100), K::Jpeg},
        {"a four-byte JPEG", Bytes{0xFF, 0xD8, 0xFF, 0xD9}, K::Jpeg},
        {"four other bytes", Bytes{0, 0, 0, 0}, K::EndSignal},
        {"a moof fragment", box("moof", 24, 200), K::Mpeg4},
        {"an ftyp box", box("ftyp", 20, 20), K::Mpeg4},
        {"a large-size box", box("mdat", 1, 40), K::Mpeg4},
        {"a box size below its header", box("moof", 7, 40), K::Jpeg},
        {"a box type of control bytes", box("\x01\x02\x03\x04", 16, 40), K::Jpeg},
        {"a box type no fragment starts with", box("ZZZZ", 16, 40), K::Jpeg},
        {"a box larger than the data", box("moof", 41, 40), K::Jpeg},
        {"an elementary stream's sequence header", Bytes{0, 0, 1, 0xB0, 1, 0, 0, 1, 0xB5}, K::Mpeg4},
        {"a group of VOPs", Bytes{0, 0, 1, 0xB3, 0, 0, 0x10, 0x80}, K::Mpeg4},
        {"a VOP", Bytes{0, 0, 1, 0xB6, 0x10, 0x60, 0x20, 0x01}, K::Mpeg4},
        {"another start code", Bytes{0, 0, 1, 0xB5, 0x09, 0x00, 0x00, 0x01}, K::Jpeg},
        {"random bytes", Bytes{0x12, 0x99, 0xFE, 0x01, 0x77, 0x00, 0xAB, 0xCD, 0xEF}, K::Jpeg},
        {"three bytes", Bytes{1, 2, 3}, K::Jpeg},
    };
    for (const Case& c : cases) EXPECT_EQ(nvr_ClassifyLiveFrame(c.data.data(), c.data.size()), c.kind) << c.name;
}

TEST(LiveFrameKind, TheSimulatorsMpeg4StreamIsMpeg4) {
    NVR_REQUIRE_TOOL("ffmpeg");
    std::string error;
    const auto clip = camsim::Mpeg4Clip::make(160, 120, 10, 2, error);
    ASSERT_TRUE(clip) << error;
    const Bytes movie = clip->movie(3'800'000'000u), fragment = clip->fragment(1);
    EXPECT_EQ(nvr_ClassifyLiveFrame(movie.data(), movie.size()), nvr_LiveFrameKind::Mpeg4);
    EXPECT_EQ(nvr_ClassifyLiveFrame(fragment.data(), fragment.size()), nvr_LiveFrameKind::Mpeg4);
}

namespace {

// The tile's side of the road, written down.
class FakeTile : public nvr_LiveRoadTile {
  public:
    std::recursive_mutex& LiveRoadLock() override { return lock; }
    int32_t LiveRoadConnectionState() override { return connection; }
    int32_t LiveRoadState() override { return state; }
    void LiveRoadSetState(int32_t s) override { state = s; }
    void LiveRoadSetPictureTime(int64_t t) override { picture_time = t; }
    nvr_LiveDecodeParams LiveRoadDecodeParams() override { return params; }
    void LiveRoadRepaintVideo() override {
        ++repaints;
        // Repaints come without the tile lock: another thread can take it.
        std::thread other([&] {
            if (!lock.try_lock()) {
                ++repaints_under_lock;
                return;
            }
            lock.unlock();
        });
        other.join();
    }
    void LiveRoadInvalidate() override { ++invalidations; }
    bool LiveRoadModalOpen() override { return modal; }
    void LiveRoadSetLiveMpeg4(bool on) override { live_mpeg4 = on; }
    void LiveRoadStopLiveDecode() override { ++live_decode_stops; }
    void LiveRoadMpeg4Data(const uint8_t* data, size_t length, bool feed) override {
        mpeg4.emplace_back(data, data + length);
        fed = feed;
    }

    std::recursive_mutex lock;
    int32_t connection = 2;
    int32_t state = NVR_TILE_STATE_CONNECTING;
    int64_t picture_time = -1;
    nvr_LiveDecodeParams params{320, 240, false, {}, 0, true};
    int repaints = 0, repaints_under_lock = 0, invalidations = 0, live_decode_stops = 0;
    bool modal = false, live_mpeg4 = false, fed = false;
    std::vector<Bytes> mpeg4;
};

// Writes a frame into the image buffer as an image thread does (growing the slot it gets).
void Put(IB_ImageBuffer& buffer, const Bytes& frame) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        int32_t index = -1;
        uint8_t* data = nullptr;
        ASSERT_TRUE(buffer.IB_GetAddImageBuffer(index, data));
        if (buffer.IB_GetSlotCapacity(index) >= frame.size()) {
            if (!frame.empty()) std::memcpy(data, frame.data(), frame.size());
            buffer.IB_CommitImage(index, frame.size());
            return;
        }
        ASSERT_TRUE(buffer.IB_GrowImageSlot(index, frame.size(), false));
        buffer.IB_UnlockImage(index);
    }
    FAIL() << "no slot took the frame";
}

}  // namespace

TEST(LiveRoad, BadJpegFramesStayOnTheJpegPathAndGoodOnesAreShownAtHalfSize) {
    FakeTile tile;
    nvr_JpegFrameBuffer frames;
    nvr_LiveRoad road(tile, frames);
    IB_ImageBuffer buffer;
    const Bytes good = CamFrame(640, 480, 7);
    Bytes crlf = good;
    crlf.push_back('\r');
    crlf.push_back('\n');
    // Bytes that would pass for a box header but for their type.
    Bytes random(3000, 0x5A);
    const Bytes bad[] = {Bytes(good.begin(), good.begin() + long(good.size() / 3)), random, Bytes{1, 2, 3}};
    for (const Bytes& f : bad) {
        Put(buffer, f);
        road.ImageCallback(&buffer, 1, 1);
    }
    EXPECT_FALSE(tile.live_mpeg4);
    EXPECT_TRUE(tile.mpeg4.empty());
    EXPECT_EQ(tile.repaints, 0);
    EXPECT_EQ(tile.state, NVR_TILE_STATE_LIVE);  // the camera is connected
    Put(buffer, crlf);
    road.ImageCallback(&buffer, 1, 0);
    EXPECT_FALSE(tile.live_mpeg4);
    EXPECT_EQ(tile.repaints, 1);
    EXPECT_EQ(tile.repaints_under_lock, 0);
    EXPECT_EQ(tile.picture_time, 0);
    EXPECT_EQ(road.stored_frames(), 1u);
    EXPECT_EQ(WrongRowsDrawn(frames, Reference(good, 2)), 0);
}

TEST(LiveRoad, TileStatesByConnectionAndFrameKind) {
    const Bytes jpeg = CamFrame(320, 240);
    Bytes fragment(64, 0);
    fragment[3] = 64;
    std::memcpy(fragment.data() + 4, "moof", 4);
    const Bytes elementary{0, 0, 1, 0xB6, 0x10, 0x60, 0x20, 0x01, 0x00};
    const Bytes end_signal{0, 0, 0, 0};
    struct Case {
        const char* name;
        int32_t connection, state_before;
        const Bytes* frame;  // null: no buffer
        bool modal;
        int32_t state_after;
        bool live_mpeg4;
        int repaints;
    };
    const Case cases[] = {
        {"JPEG while connecting", 1, NVR_TILE_STATE_CONNECTING, &jpeg, false, NVR_TILE_STATE_LIVE, false, 1},
        {"JPEG while not connected", 0, NVR_TILE_STATE_CONNECTING, &jpeg, false, NVR_TILE_STATE_NOT_CONNECTED, false, 0},
        {"JPEG keeps another state", 2, 5, &jpeg, false, 5, false, 1},
        {"JPEG behind a modal box", 2, NVR_TILE_STATE_CONNECTING, &jpeg, true, NVR_TILE_STATE_CONNECTING, false, 0},
        {"no buffer", 2, NVR_TILE_STATE_LIVE, nullptr, false, NVR_TILE_STATE_NOT_CONNECTED, false, 0},
        {"the end signal", 2, NVR_TILE_STATE_LIVE, &end_signal, false, NVR_TILE_STATE_NO_MEMORY, true, 0},
        {"an MPEG-4 fragment", 2, NVR_TILE_STATE_LIVE, &fragment, false, NVR_TILE_STATE_LIVE, true, 0},
        {"an elementary stream's VOP", 2, NVR_TILE_STATE_LIVE, &elementary, false, NVR_TILE_STATE_LIVE, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTile tile;
        tile.connection = c.connection;
        tile.state = c.state_before;
        tile.modal = c.modal;
        nvr_JpegFrameBuffer frames;
        nvr_LiveRoad road(tile, frames);
        IB_ImageBuffer buffer;
        if (c.frame) Put(buffer, *c.frame);
        road.ImageCallback(c.frame ? &buffer : nullptr, 1, 1);
        EXPECT_EQ(tile.state, c.state_after);
        EXPECT_EQ(tile.live_mpeg4, c.live_mpeg4);
        EXPECT_EQ(tile.repaints, c.repaints);
        const bool mpeg4 = c.frame == &fragment || c.frame == &elementary;
        EXPECT_EQ(tile.mpeg4.size(), mpeg4 ? 1u : 0u);
        if (mpeg4) {
            EXPECT_EQ(tile.mpeg4[0], *c.frame);
            EXPECT_TRUE(tile.fed);
        }
        // Only a JPEG frame (or none) ends a live MPEG-4 decode.
        EXPECT_EQ(tile.live_decode_stops, mpeg4 || c.frame == &end_signal ? 0 : 1);
    }
}

TEST(FrameRateLog, HostsBecomePlainFileNames) {
    const int64_t pid = 4242;
    struct Case {
        std::u16string host;
        const char* name;
    };
    const Case cases[] = {
        {u"cam-01.example_net", "LiveFPSLog_cam-01.example_net_4242.txt"},
        {u"192.168.0.20", "LiveFPSLog_192.168.0.20_4242.txt"},
        {u"../../etc/x", "LiveFPSLog_.._.._etc_x_4242.txt"},
        {u"a/b\\c:d e", "LiveFPSLog_a_b_c_d_e_4242.txt"},
        {u"h\u00F4st", "LiveFPSLog_h_st_4242.txt"},
        {u"\U0001F600x", "LiveFPSLog__x_4242.txt"},
        {u"", "LiveFPSLog__4242.txt"},
    };
    for (const Case& c : cases) EXPECT_EQ(nvr_FpsLogName(NVR_LIVE_FPS_LOG_PREFIX, c.host, pid), c.name);
    EXPECT_EQ(nvr_FpsLogName(NVR_MPEG4_FPS_LOG_PREFIX, u"h", 1), "Mpeg4FPSLog_h_1.txt");
}

TEST(FrameRateLog, LinesCarryLocalStandardTimeThenUnixSeconds) {
    struct Case {
        int64_t unix_ms;
        int32_t offset;
        const char* line;
    };
    const Case cases[] = {
        {0, 9 * 3600, "1970/01/01 09:00:00.000\t0.000\n"},
        {1700000000123, 0, "2023/11/14 22:13:20.123\t1700000000.123\n"},
        {1700000000005, -5 * 3600, "2023/11/14 17:13:20.005\t1700000000.005\n"},
        {1719835200999, 3600, "2024/07/01 13:00:00.999\t1719835200.999\n"},  // no daylight saving
        {2147483648123, 0, "2038/01/19 03:14:08.123\t-2147483648.123\n"},    // the lower 32 bits
    };
    for (const Case& c : cases) EXPECT_EQ(nvr_FpsLogLine(c.unix_ms, c.offset), c.line) << c.unix_ms;
}

TEST(FrameRateLog, TheLiveRoadWritesALinePerJpegFrameIntoItsFolderOnly) {
    platform::testing::TempDir dir;
    const std::filesystem::path folder = dir.path() / "cwd";
    std::filesystem::create_directories(folder);
    FakeTile tile;
    nvr_JpegFrameBuffer frames;
    nvr_LiveRoad road(tile, frames);
    road.EnableFrameRateLog(u"../evil/host", folder.string());
    IB_ImageBuffer buffer;
    const Bytes jpeg = CamFrame(160, 120);
    Put(buffer, jpeg);
    for (int i = 0; i < 3; ++i) road.ImageCallback(&buffer, 1, 1);
    Put(buffer, Bytes{0, 0, 0, 0});
    road.ImageCallback(&buffer, 1, 1);  // the end signal is no frame
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path()))
        if (e.is_regular_file()) names.push_back(std::filesystem::relative(e.path(), dir.path()).string());
    const std::string expected = "cwd/LiveFPSLog_.._evil_host_" + std::to_string(getpid()) + ".txt";
    ASSERT_EQ(names, std::vector<std::string>{expected});
    std::ifstream in(dir.path() / expected);
    const std::regex line(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{3}\t-?\d+\.\d{3})");
    int lines = 0;
    for (std::string l; std::getline(in, l); ++lines) EXPECT_TRUE(std::regex_match(l, line)) << l;
    EXPECT_EQ(lines, 3);
}

namespace {

// The recorded road's side of a tile: states, times and what went to the MPEG-4 side.
class FakeRecordedTile : public nvr_RecordedRoadTile {
  public:
    std::recursive_mutex& RecordedRoadLock() override { return lock; }
    void RecordedRoadSetState(int32_t s) override { state = s; }
    void RecordedRoadSetPictureTime(int64_t seconds, int32_t milliseconds) override {
        picture_ms = seconds * 1000 + milliseconds;
    }
    nvr_LiveDecodeParams RecordedRoadDecodeParams() override { return {320, 240, false, {}, 0, true}; }
    void RecordedRoadRepaint() override {
        repaints_under_lock += lock.try_lock() ? 0 : 1;
        lock.unlock();
        ++repaints;
    }
    void RecordedRoadInvalidate() override { ++invalidations; }
    void RecordedRoadSetMpeg4(bool on) override { mpeg4 = on; }
    int32_t RecordedRoadState() override { return state; }
    int32_t RecordedRoadPlayMode() override { return pmForward; }
    void RecordedRoadPost(nvr_RecordedPost what) override { posts.push_back(what); }

    std::recursive_mutex lock;
    int32_t state = -1;
    int64_t picture_ms = -1;
    int repaints = 0, repaints_under_lock = 0, invalidations = 0;
    bool mpeg4 = true;
    std::vector<nvr_RecordedPost> posts;
};

}  // namespace

TEST(RecordedRoad, NoticesByLengthAndFramesByTheirFirstBytes) {
    const VSP_TimeStamp at{1'900'000'000, 250}, later{1'900'000'001, 0};
    // A notice comes without data, with its code as the length; a frame of as few bytes is no
    // notice: it is dropped, and the picture and its time stay.
    struct Case {
        uint32_t length;
        bool frame;
        int32_t state;
        int64_t picture_ms;  // -1: unchanged
    };
    const Case cases[] = {
        {VSP_FRAME_END_OF_STREAM, false, NVR_TILE_STATE_STREAM_ENDED, 0},
        {VSP_FRAME_MARKER, false, NVR_TILE_STATE_NO_RECORDED_VIDEO, 1'900'000'001'000},
        {VSP_FRAME_CONNECTION_LOST, false, NVR_TILE_STATE_NO_STORAGE_SERVER, -1},
        {VSP_FRAME_CONNECTION_SET_UP, false, NVR_TILE_STATE_RECORDED, -1},
        {0, true, NVR_TILE_STATE_RECORDED, -1},
        {1, true, NVR_TILE_STATE_RECORDED, -1},
        {2, true, NVR_TILE_STATE_RECORDED, -1},
        {3, true, NVR_TILE_STATE_RECORDED, -1},
    };
    const uint8_t bytes[3] = {0xFF, 0xD8, 0xFF};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.length << (c.frame ? " bytes of frame" : " notice"));
        FakeRecordedTile tile;
        nvr_JpegFrameBuffer frames;
        nvr_RecordedRoad road(tile, frames);
        const Bytes good = CamFrame(320, 240, 5);
        road.OnVideoData(at, 0, good.data(), uint32_t(good.size()));
        ASSERT_EQ(tile.state, NVR_TILE_STATE_RECORDED);
        CaptureDc dc;
        frames.Draw(dc, SaRect{0, 0, 320, 240});
        EXPECT_EQ(road.OnVideoData(later, 0, c.frame ? bytes : nullptr, c.length),
                  !c.frame && c.length == VSP_FRAME_MARKER);
        EXPECT_EQ(tile.state, c.state);
        EXPECT_EQ(tile.picture_ms, c.picture_ms == -1 ? 1'900'000'000'250 : c.picture_ms);
        // Every notice but the set-up takes the picture away.
        EXPECT_EQ(frames.HasPicture(), c.frame || c.length == VSP_FRAME_CONNECTION_SET_UP);
        EXPECT_EQ(road.stored_frames(), 1u);
        EXPECT_FALSE(tile.mpeg4);
    }

    // JPEG frames are shown with their time, the repaint outside the lock; MPEG-4 data without
    // a decoder shows "No Recorded Video." with its time; nothing else counts as MPEG-4.
    const Bytes vos{0, 0, 1, 0xB0, 1, 0, 0, 1, 0xB5, 9, 9, 9};
    const Bytes vop{0, 0, 1, 0xB6, 0x10, 0x20, 0x30, 0x40, 0, 0, 0, 0};
    const Bytes gov{0, 0, 1, 0xB3, 0x10, 0x20, 0x30, 0x40, 0, 0, 0, 0};
    const Bytes other{0, 0, 1, 0xB2, 0x10, 0x20, 0x30, 0x40, 0, 0, 0, 0};
    EXPECT_EQ(nvr_ClassifyRecordedFrame(vos.data(), vos.size()), nvr_RecordedFrameKind::Mpeg4Header);
    EXPECT_EQ(nvr_ClassifyRecordedFrame(vop.data(), vop.size()), nvr_RecordedFrameKind::Mpeg4Continue);
    EXPECT_EQ(nvr_ClassifyRecordedFrame(gov.data(), gov.size()), nvr_RecordedFrameKind::Mpeg4Continue);
    EXPECT_EQ(nvr_ClassifyRecordedFrame(other.data(), other.size()), nvr_RecordedFrameKind::Jpeg);
    EXPECT_EQ(nvr_ClassifyRecordedFrame(vos.data(), 3), nvr_RecordedFrameKind::Jpeg);

    FakeRecordedTile tile;
    nvr_JpegFrameBuffer frames;
    nvr_RecordedRoad road(tile, frames);
    const Bytes good = CamFrame(640, 480, 9);
    road.OnVideoData(at, 0, good.data(), uint32_t(good.size()));
    EXPECT_EQ(tile.repaints, 1);
    EXPECT_EQ(tile.repaints_under_lock, 0);
    EXPECT_EQ(road.stored_frames(), 1u);
    EXPECT_EQ(WrongRowsDrawn(frames, Reference(good, 2)), 0);
    road.OnVideoData(VSP_TimeStamp{1'900'000'001, 0}, 0, vos.data(), uint32_t(vos.size()));
    EXPECT_EQ(tile.state, NVR_TILE_STATE_NO_RECORDED_VIDEO);
    EXPECT_EQ(tile.picture_ms, 1'900'000'001'000);
}
