/*
 * Turns a picture in memory into the bytes of a BMP file, puts those bytes on disk, and can draw a
 * text into the picture. The functions keep no state between calls. StampSnapshot changes the
 * pixels in place, so it has to run before RenderBmp copies them. An empty result from RenderBmp
 * means refusal and needs checking, because WriteWholeFile would create an empty file from it and
 * report success.
 */
#include "nvr/viewer/video/tile/tile_snapshot.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "nvr/viewer/foundation/slate/dc.h"
#include "nvr/viewer/video/tile/tile_host.h"

namespace {

void Put16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void Put32(uint8_t* p, uint32_t v) {
    Put16(p, v & 0xFFFF);
    Put16(p + 2, v >> 16);
}

constexpr uint32_t kHeaderBytes = 14 + 40;

}  // namespace

uint32_t BmpRowBytes(int32_t width, int32_t bits) {
    if (width <= 0 || bits <= 0) return 0;
    // Rounds up to whole 32-bit units: 5 pixels at 24 bits are 120 bits, (120 + 31) / 32 = 4
    // units, so 16 bytes.
    return uint32_t((uint64_t(width) * uint64_t(bits) + 31) / 32 * 4);
}

uint32_t BmpImageBytes(int32_t width, int32_t height, int32_t bits, uint32_t stated) {
    if (stated != 0) return stated;
    // A negative height marks a top-down picture; widening before the negation keeps the lowest
    // int32_t from overflowing.
    const uint64_t rows = height < 0 ? -int64_t(height) : int64_t(height);
    return uint32_t(rows * BmpRowBytes(width, bits));
}

std::vector<uint8_t> RenderBmp(const uint8_t* bgr, int32_t stride, int32_t width, int32_t height) {
    // The side limits are tested before width * 3 is computed and also keep the file size within
    // 32 bits: 8192 rows of 24576 bytes are about 201 million.
    if (!bgr || width <= 0 || height <= 0 || width > kSnapshotMaxSide || height > kSnapshotMaxSide ||
        stride < width * 3)
        return {};
    const uint32_t row = BmpRowBytes(width, 24);
    const uint32_t image = row * uint32_t(height);
    // The zero fill also supplies the padding at the end of each row, which the copy below never
    // writes.
    std::vector<uint8_t> file(kHeaderBytes + image, 0);
    uint8_t* h = file.data();
    h[0] = 'B';
    h[1] = 'M';
    Put32(h + 2, uint32_t(file.size()));
    Put32(h + 10, kHeaderBytes);
    Put32(h + 14, 40);
    Put32(h + 18, uint32_t(width));
    Put32(h + 22, uint32_t(height));  // positive: rows bottom-up
    Put16(h + 26, 1);
    Put16(h + 28, 24);
    // compression, image size, resolutions and colour counts stay 0
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(h + kHeaderBytes + size_t(height - 1 - y) * row, bgr + size_t(y) * size_t(stride),
                    size_t(width) * 3);
    return file;
}

bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // The close flushes buffered data, so a full disk may show only here; it also has to come
    // before the removal.
    const bool closed = std::fclose(f) == 0;
    if (written && closed) return true;
    std::remove(path.c_str());
    return false;
}

bool StampSnapshot(TileHost& host, const std::u16string& text, uint32_t language, uint8_t* bgr, int32_t stride,
                   int32_t width, int32_t height) {
    if (text.empty() || !bgr || width <= 0 || height <= 0) return false;
    return host.DrawOnPicture(bgr, stride, width, height, [&](Dc& dc) {
        dc.SelectFont(language == 1041 ? SaFont{u"MS UI Gothic", 10, 400, false} : SaFont{u"Verdana", 8, 400, false});
        dc.SetBkMode(SA_TRANSPARENT);
        constexpr uint32_t format = SA_DT_RIGHT | SA_DT_WORDBREAK | SA_DT_NOPREFIX;
        // The text's lines end at the picture's bottom; right-aligned, they end at its right edge.
        // A text wider than the picture wraps (each line as high as the first).
        const SaSize extent = dc.GetTextExtent(text);
        // Rounds up and adds one line, since breaking at words can leave lines partly empty: a
        // text 250 wide on a 100 wide picture gets 3 + 1 = 4 lines.
        const int32_t lines = extent.cx > width ? (extent.cx + width - 1) / width + 1 : 1;
        const SaRect r{0, height - extent.cy * lines, width, height};
        dc.SetTextColor(SA_BLACK);
        dc.DrawText(r.Offset(1, 1), text, format);
        dc.SetTextColor(SaRgb(255, 255, 0));
        dc.DrawText(r, text, format);
    });
}
