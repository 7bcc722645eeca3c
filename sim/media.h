// Media the simulated cameras send: JPEG test frames with the maker's "KX"
// APP0 segment, G.711 mu-law tone audio and MPEG-4 Visual in fragmented MP4.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace camsim {

using Bytes = std::vector<uint8_t>;

// The maker's camera segment, placed as the first APP0 of a JPEG. Offsets
// are counted from the segment's FF byte.
struct KxSegment {
    uint8_t cameraNumber = 1;  // byte 7
    uint32_t cameraTime = 0;   // byte 16, seconds since 1970 (big-endian)
    int16_t timeZone = 0;      // byte 20, negated bias in minutes
    uint8_t sensitivity = 2;   // byte 22, motion-detection sensitivity
    bool noValidTime = false;  // byte 32
    uint16_t millis = 0;       // byte 38
};
constexpr size_t kKxSegmentLength = 40;  // FF E0, length 38, payload
Bytes kx_segment_bytes(const KxSegment& kx);

// A moving test pattern (a bar that moves with the counter, colour bands and
// the counter in digits) encoded by libjpeg-turbo. With `kx` the JFIF header
// is replaced by the "KX" segment, so that it is the first APP0 of the image.
[[nodiscard]] Bytes jpeg_test_frame(int width, int height, uint32_t counter, int quality,
                                    const KxSegment* kx);

// G.711 mu-law (bias 0x84, clip 32635).
uint8_t mulaw_encode(int16_t sample);
int16_t mulaw_decode(uint8_t code);
// 80 samples (10 ms at 8000 Hz) of a tone, continuing from `firstSample`.
void mulaw_tone_block(uint64_t firstSample, double frequencyHz, uint8_t out[80]);

// MPEG-4 Visual in fragmented MP4, made once by ffmpeg: the initial segment
// (everything up to the end of "moov") and one fragment ("moof" + "mdat")
// per group of pictures. Fragments of later loops get their sequence numbers
// and decode times moved on, so that a long stream stays monotonic.
class Mpeg4Clip {
  public:
    // Runs ffmpeg (found on PATH) into a temporary folder. Null with `error`
    // set when ffmpeg is missing or fails.
    static std::shared_ptr<const Mpeg4Clip> make(int width, int height, int fps, int seconds,
                                                 std::string& error);
    // Parses a fragmented MP4 file image; null with `error` when it is not one.
    static std::shared_ptr<const Mpeg4Clip> parse(const Bytes& file, std::string& error);

    const Bytes& init() const { return init_; }
    size_t fragmentCount() const { return fragments_.size(); }
    // Fragment `index` counted over loops (index may exceed fragmentCount()).
    Bytes fragment(uint64_t index) const;
    uint32_t samplesPerLoop() const { return samples_; }

  private:
    Bytes init_;
    std::vector<Bytes> fragments_;
    uint32_t samples_ = 0;
    uint64_t loopDuration_ = 0;  // in the track's time scale
};

}  // namespace camsim
