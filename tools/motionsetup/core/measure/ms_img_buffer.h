// One camera frame as the measurement holds it: its quantized luminance coefficients and JPEG
// quality (CQDCT_COEFF, from DctProbe) and its picture as a packed DIB (from QVJPEG), both in
// platform/dib global blocks owned here.
#pragma once

#include <cstdint>

#include "platform/dib/dib.h"
#include "tools/lib/dctprobe/dctprobe.h"

// A frame's coefficients and the APP0 byte DctProbe returned, the frame's quality q.
struct CQDCT_COEFF {
    SjCoeffInfo info{};
    int16_t quality = 0;

    CQDCT_COEFF() = default;
    ~CQDCT_COEFF() { Free(); }
    CQDCT_COEFF(const CQDCT_COEFF&) = delete;
    CQDCT_COEFF& operator=(const CQDCT_COEFF&) = delete;

    // Frees what was held and reads the frame: true only when DctProbe succeeds with both sides
    // above 0.
    [[nodiscard]] bool SetJpeg(const uint8_t* data, uint32_t length);
    void Free();
    // Blocks of the frame's coefficient block, checked against the block's size (0 when none).
    int64_t BlockCount() const;
};

// Whether a packed DIB can be drawn and read: a 40-byte header, uncompressed, sides 1 to 32767,
// and bits for stride x |height|. Fills `view` (the block must stay locked while it is used).
[[nodiscard]] bool MS_CheckPackedDib(const uint8_t* p, size_t n, platform::dib::PackedView* view);

class CImgBuffer {
  public:
    CImgBuffer() = default;
    ~CImgBuffer();
    CImgBuffer(const CImgBuffer&) = delete;
    CImgBuffer& operator=(const CImgBuffer&) = delete;

    // `jpeg`: a global block holding one camera JPEG of `length` bytes (the caller keeps it).
    // Reads the coefficients, then decodes the picture; only when both succeed the picture held
    // so far is replaced. After a failed decode the coefficients are already the new frame's.
    [[nodiscard]] bool SetJpeg(DibGlobal jpeg, uint32_t length);
    // The width and height of the picture (0 and 0 without one).
    void GetImageSize(int32_t* width, int32_t* height) const;

    CQDCT_COEFF* Coefficients() { return coeff_; }
    const CQDCT_COEFF* Coefficients() const { return coeff_; }
    DibGlobal Dib() const { return dib_; }

    // QVJPEG's decoder on a JPEG in memory: a checked packed DIB, or nullptr.
    static DibGlobal DecodeToDib(const uint8_t* data, uint32_t length);

  private:
    CQDCT_COEFF* coeff_ = nullptr;
    DibGlobal dib_ = nullptr;
};
