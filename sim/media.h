// Media the simulated cameras send: JPEG test frames with the maker's "KX"
// APP0 segment, G.711 mu-law tone audio and MPEG-4 Visual in fragmented MP4.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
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
// The segment of camera `camera`'s picture taken at `cameraTimeMs` (its clock, ms since 1970)
// in the zone `utcOffsetMinutes` east of UTC, with byte 22 = `sensitivity`.
KxSegment kx_segment_at(int camera, int64_t cameraTimeMs, int utcOffsetMinutes, int sensitivity);
Bytes kx_segment_bytes(const KxSegment& kx);

// How a test frame is coded: colour with luminance sampling 2x2 (4:2:0) or 2x1
// (4:2:2), or grey; baseline or progressive; with a DRI segment of `restartInterval` MCUs (0: none). The
// height is always in the frame header (no DNL).
struct JpegForm {
    enum class Sampling { Yuv420, Yuv422, Grey };
    Sampling sampling = Sampling::Yuv420;
    int restartInterval = 0;
    int noise = 0;             // sensor noise (see jpeg_test_frame)
    bool progressive = false;  // progressive scans instead of one baseline scan
    bool cameraView = false;   // a fixed camera's view in place of the test pattern (see jpeg_test_frame)
};
// The camera view's distinct pictures: its car goes once round the street in as many.
constexpr uint32_t kCameraViewPictures = 30;
// The camera view's sensor noise when the form names none.
constexpr int kCameraViewNoise = 9;
// "420", "422" or "grey".
bool jpeg_sampling_from_name(std::string_view name, JpegForm::Sampling& out);

// A moving test pattern (a bar that moves with the counter, colour bands and
// the counter in digits) encoded by libjpeg-turbo. With `kx` the JFIF header
// is replaced by the "KX" segment, so that it is the first APP0 of the image.
// `form.noise` (0-100) adds sensor-like noise of up to that many levels to
// every sample, different for each counter, which gives the sizes real cameras
// send (at quality 70, VGA with noise 16 about 34 KB, 1080p with noise 26 about
// 360 KB).
// With `form.cameraView` the picture is a fixed camera's view of a street instead: sky, a brick
// building with rows of windows, trees, the road with its lane marks, drawn in the frame's
// proportions (a larger frame shows the same scene in finer detail), a car at the place of
// picture `counter` modulo kCameraViewPictures on its way round, and sensor noise drawn anew for
// every counter (`form.noise`, kCameraViewNoise when 0). At quality 70, 4:2:0: 320 x 240 about
// 13 KB, VGA about 42 KB, 1080p about 207 KB, the sizes real cameras send for such a scene.
[[nodiscard]] Bytes jpeg_test_frame(int width, int height, uint32_t counter, int quality, const KxSegment* kx,
                                    const JpegForm& form = {});

// G.711 mu-law (bias 0x84, clip 32635).
uint8_t mulaw_encode(int16_t sample);
int16_t mulaw_decode(uint8_t code);
// G.711 A-law (even bits inverted).
uint8_t alaw_encode(int16_t sample);
// 80 samples (10 ms at 8000 Hz) of a tone of peak `amplitude` (8000: about
// -12 dBFS), continuing from `firstSample`.
void mulaw_tone_block(uint64_t firstSample, double frequencyHz, uint8_t out[80], int amplitude = 8000);
void tone_block(uint64_t firstSample, double frequencyHz, int amplitude, int16_t out[80]);
// Where in the tone `bytes` stand: the first sample s (below one second's
// 8000 samples) from which the tone gives exactly these n bytes, or -1 when no
// such sample exists. A check that recorded sound is the tone, unbroken.
int64_t mulaw_tone_offset(const uint8_t* bytes, size_t n, double frequencyHz);

// MPEG-4 Visual (simple profile) pictures made once by ffmpeg, sent in the cameras'
// own fragmented MP4 layout: group 1 as a movie box that lists its samples
// ("moov" with stsz and a track-extends box holding the default duration)
// followed by its "mdat"; each later group as "moof" (mfhd, traf {tfhd, tfdt,
// trun with per-sample durations and sizes}) + "mdat". Every sample starts
// with a picture start code (00 00 01 B6); each group starts with an
// intra-coded picture and lasts about a second.
// Shapes of the movie box, for the stream faults.
struct Mpeg4MovieForm {
    bool emptyMoov = false;    // no samples in the movie box; group 1 follows as a fragment
    bool boxSizeZero = false;  // a box whose size field is 0 inside the movie box
    bool oversize = false;     // padding makes the movie box longer than 4096 bytes
};

class Mpeg4Clip {
  public:
    // Runs ffmpeg (found on PATH) into a temporary folder: its test pattern, or with `cameraView`
    // the camera view's pictures in turn (see jpeg_test_frame; at 10 pictures a second a
    // 3-second clip is the car's whole round, with noise that changes every picture: at VGA
    // about 68 KB a key picture and 21 KB a predicted one, some 2 Mbit/s). Null with `error` set
    // when ffmpeg is missing or fails.
    static std::shared_ptr<const Mpeg4Clip> make(int width, int height, int fps, int seconds,
                                                 std::string& error, bool cameraView = false);
    // Takes the sample description and the samples out of a fragmented MP4
    // file image (ffmpeg's); null with `error` when it holds none.
    static std::shared_ptr<const Mpeg4Clip> parse(const Bytes& file, std::string& error);

    // The movie box with `creationTime` (seconds since 1904) in its headers,
    // followed by group 1's "mdat" (not with emptyMoov).
    Bytes movie(uint32_t creationTime, const Mpeg4MovieForm& form = {}) const;
    // "moof" + "mdat" of group `group` (0-based, counted over loops of the
    // clip); at least `minSamples` samples (repeated predicted pictures).
    Bytes fragment(uint64_t group, uint32_t minSamples = 0) const;

    size_t groupCount() const { return groups_.size(); }
    size_t groupSamples(uint64_t group) const { return groups_[size_t(group % groups_.size())].size(); }
    // The pictures of group `group` (counted over loops), each from its picture start code, as
    // movie() and fragment() carry them.
    const std::vector<Bytes>& groupPictures(uint64_t group) const { return groups_[size_t(group % groups_.size())]; }
    uint32_t samplesPerLoop() const { return samples_; }
    uint32_t timescale() const { return timescale_; }
    uint32_t sampleDuration() const { return sampleDuration_; }
    int width() const { return width_; }
    int height() const { return height_; }

  private:
    Bytes sampleDescription_;  // the "stsd" box as ffmpeg wrote it (mp4v with esds)
    std::vector<std::vector<Bytes>> groups_;
    uint32_t samples_ = 0;
    uint32_t timescale_ = 10000, sampleDuration_ = 1000;
    int width_ = 0, height_ = 0;
};

}  // namespace camsim
