// The snapshot's time stamp drawn by the Qt tile host: yellow text with a black shadow at the
// picture's bottom-right corner, the rest of the picture untouched, as read back from the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "nvr/viewer/video/tile/qt/qt_tile_host.h"
#include "nvr/viewer/video/tile/tile_snapshot.h"
#include "platform/testing/temp_dir.h"

namespace {

struct Bgr {
    uint8_t b, g, r;
};

// The pixels of a 24-bit bottom-up BMP file, top-down.
std::vector<std::vector<Bgr>> ReadBmp(const std::string& path, int32_t& width, int32_t& height) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto get32 = [&](size_t at) { return int32_t(f[at] | f[at + 1] << 8 | f[at + 2] << 16 | uint32_t(f[at + 3]) << 24); };
    width = get32(18);
    height = get32(22);
    const size_t row = (size_t(width) * 3 + 3) / 4 * 4;
    std::vector<std::vector<Bgr>> rows(size_t(height), std::vector<Bgr>(size_t(width), Bgr{}));
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t* p = &f[size_t(get32(10)) + size_t(height - 1 - y) * row + size_t(x) * 3];
            rows[size_t(y)][size_t(x)] = Bgr{p[0], p[1], p[2]};
        }
    return rows;
}

}  // namespace

TEST(SnapshotStamp, YellowTimeAtTheBottomRightOfTheFile) {
    QtTileHost host;
    // 2026-03-04 05:06:07.089 local time is whatever the zone makes of it; the milliseconds end
    // the text in every locale.
    const std::u16string text = host.SnapshotTimeText(int64_t(1772600767) * 1000 + 89);
    ASSERT_GE(text.size(), 12u);
    EXPECT_EQ(text.substr(text.size() - 3), u"089");
    EXPECT_NE(text.find(u':'), std::u16string::npos);

    constexpr int32_t kWidth = 320, kHeight = 240, kGrey = 0x40;
    std::vector<uint8_t> picture(size_t(kWidth) * kHeight * 3, kGrey);
    ASSERT_TRUE(StampSnapshot(host, text, 1033, picture.data(), kWidth * 3, kWidth, kHeight));
    platform::testing::TempDir dir("snapshot-stamp");
    const std::string path = (dir.path() / "stamped.bmp").string();
    ASSERT_TRUE(WriteWholeFile(path, RenderBmp(picture.data(), kWidth * 3, kWidth, kHeight)));

    int32_t width = 0, height = 0;
    const auto rows = ReadBmp(path, width, height);
    ASSERT_EQ(width, kWidth);
    ASSERT_EQ(height, kHeight);
    int32_t yellow = 0, black = 0, left = kWidth, top = kHeight, right = 0;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const Bgr p = rows[size_t(y)][size_t(x)];
            const bool isYellow = p.r == 255 && p.g == 255 && p.b == 0;
            const bool isGrey = p.r == kGrey && p.g == kGrey && p.b == kGrey;
            black += p.r == 0 && p.g == 0 && p.b == 0;
            if (isYellow) {
                ++yellow;
                left = std::min(left, x);
                top = std::min(top, y);
                right = std::max(right, x);
            }
            // Everything the stamp changed lies in one text line at the bottom right.
            if (!isGrey) {
                EXPECT_GE(y, kHeight - 24) << x << "," << y;
                EXPECT_GE(x, kWidth / 4) << x << "," << y;
            }
        }
    EXPECT_GT(yellow, 50);
    EXPECT_GT(black, 20);  // the shadow
    EXPECT_GE(right, kWidth - 8);  // right-aligned at the picture's edge
    EXPECT_LT(left, kWidth - 60);  // a whole date and time wide
}
