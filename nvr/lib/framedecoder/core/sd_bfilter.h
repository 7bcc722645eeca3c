// SDBFilter: the optional deblocking post filter (option "-p"), applied to a copy of the
// picture chosen for output, with the quantiser each macroblock was decoded with.
#pragma once

#include <cstdint>
#include <vector>

namespace framedecoder {

class SDBFilter {
public:
    SDBFilter(int paddedWidth, int paddedHeight);
    [[nodiscard]] bool Allocate();
    // Copies the planes into the filter's buffers and filters them there.
    void Run(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, const uint8_t* qpMap);
    const uint8_t* Y() const { return y_.data(); }
    const uint8_t* Cb() const { return cb_.data(); }
    const uint8_t* Cr() const { return cr_.data(); }

    // One ten-sample line across an edge (s[0..9], the edge between s[4] and s[5]).
    static void FilterLine(int s[10], int qp);

private:
    void FilterPlane(uint8_t* p, int w, int h, int mbSize, const uint8_t* qpMap);

    int width_, height_, mbw_, mbh_;
    std::vector<uint8_t> y_, cb_, cr_;
};

}  // namespace framedecoder
