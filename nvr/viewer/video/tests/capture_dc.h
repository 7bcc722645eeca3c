// A dc for tests that keeps a copy of the last picture blitted 1:1, to compare with a reference
// decode.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "nvr/viewer/foundation/slate/recording_dc.h"
#include "platform/testing/jpeg_make.h"

// A dc that keeps a copy of the last picture blitted 1:1 (BGRX rows).
class CaptureDc : public RecordingDc {
  public:
    using RecordingDc::RecordingDc;
    void BitBlt(SaPoint to, const SaBitmapView& image, const SaRect& from) override {
        RecordingDc::BitBlt(to, image, from);
        width = image.width;
        height = image.height;
        pixels.assign(image.bits, image.bits + size_t(image.stride) * size_t(image.height));
        stride = image.stride;
    }
    // Rows of BGR differing from the reference.
    int WrongRows(const jpegtest::Image& ref) const {
        if (ref.width != width || ref.height != height) return -1;
        int wrong = 0;
        for (int y = 0; y < height; ++y) {
            const uint8_t* row = pixels.data() + size_t(y) * size_t(stride);
            const uint8_t* want = ref.pixels.data() + size_t(y) * size_t(width) * 3;
            for (int x = 0; x < width; ++x)
                if (std::memcmp(row + x * 4, want + x * 3, 3) != 0) {
                    ++wrong;
                    break;
                }
        }
        return wrong;
    }
    // The last picture blitted as top-down BGR rows (width x 3).
    std::vector<uint8_t> Bgr() const {
        std::vector<uint8_t> out;
        out.reserve(size_t(width) * size_t(height) * 3);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const uint8_t* p = pixels.data() + size_t(y) * size_t(stride) + size_t(x) * 4;
                out.insert(out.end(), p, p + 3);
            }
        return out;
    }
    int width = 0, height = 0, stride = 0;
    std::vector<uint8_t> pixels;
};
