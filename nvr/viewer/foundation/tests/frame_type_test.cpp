// The frame-type test: its table, and real frames of the camera simulator
// (JPEG images, MPEG-4 pictures and the decoder configuration ffmpeg wrote).
#include "nvr/viewer/foundation/toolkit/frame_type.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/endian/endian.h"
#include "sim/media.h"
#include "sim/tests/sim_test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace endian = platform::endian;

int TypeOf(const Bytes& b, bool complete) {
    return nvr_GetFrameType(b.data(), b.size(), complete);
}

TEST(FrameType, Table) {
    struct Case {
        Bytes data;
        bool complete;
        int type;
    };
    const Case cases[] = {
        {{0xFF, 0xD8, 0xFF, 0xD9}, true, NVR_FRAME_JPEG},
        {{0xFF, 0xD8, 0x00, 0xFF, 0xD9}, true, NVR_FRAME_JPEG},
        {{0xFF, 0xD8, 0xFF, 0xD9, 0x00}, true, NVR_FRAME_NOT_WHOLE_JPEG},
        // The fill a recording stores after the end marker.
        {{0xFF, 0xD8, 0x00, 0xFF, 0xD9, 0xFF, 0xFF, 0xFF}, true, NVR_FRAME_JPEG},
        {{0xFF, 0xD8, 0x00, 0x00, 0xFF, 0xFF}, true, NVR_FRAME_NOT_WHOLE_JPEG},
        {{0xFF, 0xD8, 0xFF, 0xFF}, true, NVR_FRAME_FOUR_BYTES},
        {{0x00, 0x00, 0x01, 0xB6}, true, NVR_FRAME_FOUR_BYTES},
        {{0x00, 0x00, 0x01, 0xB6, 0x10}, true, NVR_FRAME_NOT_WHOLE_JPEG},
        {{0x00, 0x00, 0x01, 0xB6}, false, NVR_FRAME_MPEG4_PICTURE},
        {{0x00, 0x00, 0x01, 0xB3}, false, NVR_FRAME_MPEG4_PICTURE},
        {{0x00, 0x00, 0x01, 0xB0}, false, NVR_FRAME_MPEG4_SEQUENCE},
        {{0x00, 0x00, 0x01, 0xB5}, false, NVR_FRAME_UNKNOWN},
        {{0xFF, 0xD8, 0x00, 0x00}, false, NVR_FRAME_JPEG},
        {{0xFF, 0xD8, 0xFF}, true, NVR_FRAME_UNKNOWN},
        {{0x00, 0x00, 0x01}, false, NVR_FRAME_UNKNOWN},
        {{}, false, NVR_FRAME_UNKNOWN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.data) + (c.complete ? " complete" : ""));
        EXPECT_EQ(TypeOf(c.data, c.complete), c.type);
    }
}

// Every kind of JPEG frame the simulator makes: its image sizes, the five
// quality steps of its cameras, with and without the maker's segment.
TEST(FrameType, SimulatorJpegFrames) {
    const std::pair<int, int> sizes[] = {{160, 120}, {320, 240}, {640, 480}};
    uint32_t counter = 0;
    for (auto [width, height] : sizes) {
        for (int quality = 10; quality <= 90; quality += 20) {
            for (bool maker : {false, true}) {
                SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + " q" +
                             std::to_string(quality) + (maker ? " KX" : ""));
                camsim::KxSegment kx;
                Bytes frame =
                    camsim::jpeg_test_frame(width, height, ++counter, quality, maker ? &kx : nullptr);
                ASSERT_GT(frame.size(), 4u);
                EXPECT_EQ(TypeOf(frame, true), NVR_FRAME_JPEG);
                EXPECT_EQ(TypeOf(frame, false), NVR_FRAME_JPEG);
                Bytes cut(frame.begin(), frame.end() - 2);  // before FF D9
                EXPECT_EQ(TypeOf(cut, true), NVR_FRAME_NOT_WHOLE_JPEG);
                // As a recording stores it: 0xFF fill to a multiple of 16 bytes.
                Bytes stored = frame;
                while (stored.size() % 16 != 0) stored.push_back(0xFF);
                EXPECT_EQ(TypeOf(stored, true), NVR_FRAME_JPEG);
            }
        }
    }
}

// The box `type` directly inside `from..to` of `b`, as [start of contents, end).
std::pair<size_t, size_t> FindBox(const Bytes& b, size_t from, size_t to, const char* type) {
    while (from + 8 <= to) {
        size_t size = endian::load_be32(&b[from]);
        if (size < 8 || from + size > to) break;
        if (std::equal(type, type + 4, b.begin() + std::ptrdiff_t(from) + 4)) return {from + 8, from + size};
        from += size;
    }
    return {0, 0};
}

TEST(FrameType, SimulatorMpeg4Samples) {
    NVR_REQUIRE_TOOL("ffmpeg");
    std::string error;
    auto clip = camsim::Mpeg4Clip::make(160, 120, 10, 2, error);
    ASSERT_TRUE(clip) << error;
    size_t samples = 0;
    for (uint64_t group = 0; group < clip->groupCount(); ++group) {
        Bytes f = clip->fragment(group);
        auto [moof, moofEnd] = FindBox(f, 0, f.size(), "moof");
        auto [traf, trafEnd] = FindBox(f, moof, moofEnd, "traf");
        auto [trun, trunEnd] = FindBox(f, traf, trafEnd, "trun");
        ASSERT_NE(trun, 0u);
        // trun flags 0x000301: data offset, then a duration and a size per sample.
        uint32_t count = endian::load_be32(&f[trun + 4]);
        size_t data = moof - 8 + endian::load_be32(&f[trun + 8]);
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t size = endian::load_be32(&f[trun + 12 + 8 * i + 4]);
            ASSERT_LE(data + size, f.size());
            Bytes sample(f.begin() + std::ptrdiff_t(data), f.begin() + std::ptrdiff_t(data + size));
            EXPECT_EQ(TypeOf(sample, false), NVR_FRAME_MPEG4_PICTURE) << "sample " << i;
            data += size;
            ++samples;
        }
    }
    EXPECT_GT(samples, 0u);

    // The decoder configuration ffmpeg wrote into the sample description:
    // the descriptor (tag 5) inside the "esds" box begins with the visual
    // object sequence header.
    Bytes movie = clip->movie(0);
    std::string text(movie.begin(), movie.end());
    size_t esds = text.find("esds");
    ASSERT_NE(esds, std::string::npos);
    size_t end = esds - 4 + endian::load_be32(&movie[esds - 4]);
    size_t vos = text.find(std::string("\0\0\1\xB0", 4), esds);
    ASSERT_LT(vos, end);
    size_t length = movie[vos - 1];
    ASSERT_LE(vos + length, end);
    size_t tag = vos - 2;
    while (movie[tag] == 0x80) --tag;  // the length may be written in the long form
    EXPECT_EQ(movie[tag], 0x05);
    Bytes config(movie.begin() + std::ptrdiff_t(vos), movie.begin() + std::ptrdiff_t(vos + length));
    EXPECT_EQ(TypeOf(config, false), NVR_FRAME_MPEG4_SEQUENCE);
}

}  // namespace
