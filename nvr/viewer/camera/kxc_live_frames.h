// The frame-level rules of the live image threads, free of any connection:
// the JPEG end repair, the camera number inside a multiplexed still, the
// frame-rate meter and PID regulator of the regulated stills, and the
// MPEG-4 fragment splitter.
//
// Rules: JPEG end repair for frames of 3 bytes or more; the stills' pacing (a rate of 0 or less is
// 1 a second, a set point of 0 gives no output, pauses 0..10000 ms); fragment boxes of 8 bytes to
// 32 MiB; the multipart part-header reader (maker, Sony, Axis; sizes up to 16 MiB, header names
// without case).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Largest frames taken from a camera; a larger size ends the stream.
inline constexpr size_t kxc_kMaxJpegFrame = 16u << 20;
inline constexpr size_t kxc_kMaxMpeg4Fragment = 32u << 20;

// JPEG end repair of a frame of n bytes: -1 when FF D9 sits at n-3 (one
// byte too many), +1 when the last byte is FF (D9 to append), else 0.
// Frames below 3 bytes are left alone.
int kxc_JpegEndRepair(const uint8_t* data, size_t n);

// The camera number of a multiplexed maker still: the byte 7 positions
// after the first FF E0 from offset 2, when that byte lies inside the
// frame; 0 otherwise.
int32_t kxc_MuxCameraNumber(const uint8_t* data, size_t n);

// The regulator: gain 3, P 0.5, I 0.5, D 1, dead band 0.05, positive
// outputs x5, negative x1.
class PidControl {
  public:
    void SetPoint(double s) { set_point_ = s; }
    void SetTimeStep(double dt) { dt_ = dt; }
    double Compute(double measured);

  private:
    double gain_ = 3, p_ = 0.5, i_ = 0.5, d_ = 1, dead_band_ = 0.05, positive_ = 5, negative_ = 1;
    double dt_ = 0, accumulated_ = 0, set_point_ = 0, previous_ = 0;
};

// Frame-rate meter over the last 10 frames; times in milliseconds of a
// monotonic clock.
class PictureInfoCal {
  public:
    void Add(size_t size, int64_t now_ms);
    // Frames per second x 100; 0 with fewer than 2 frames.
    double Rate(int64_t now_ms) const;
    void Reset();
    double AverageSize() const { return average_; }

  private:
    struct Entry {
        size_t size;
        int64_t ms;
    };
    std::vector<Entry> ring_;
    double average_ = -1;
};

// The regulated stills' pacing: a rate of 0 or less counts as 1 frame a
// second.
class kxc_StillPacer {
  public:
    explicit kxc_StillPacer(double rate);
    int32_t Pause() const { return pause_ms_; }
    // After each frame: the new pause in ms, clamped to 0..10000.
    int32_t AfterFrame(size_t size, int64_t now_ms);

  private:
    PictureInfoCal meter_;
    PidControl pid_;
    int32_t pause_ms_;
    int64_t previous_ms_ = -1;
};

// Reads one MPEG-4 fragment: ISO boxes (32-bit big-endian size with the
// 8-byte header, 4-character type) up to and including an "mdat" box.
// The boxes directly inside "moov" and "moof" must fit their parent, each of
// 8 bytes or more. `read` fills exactly n bytes or answers false (the stream
// ended).
enum class kxc_FragmentResult { Complete, Ended, Error };
kxc_FragmentResult kxc_ReadMpeg4Fragment(const std::function<bool(uint8_t*, size_t)>& read,
                                         std::vector<uint8_t>& fragment, size_t cap = kxc_kMaxMpeg4Fragment);

// Part headers of a multipart JPEG stream. The maker's parts open with
// "--<tag>", carry "Content-Length: n" and end at an empty line; the stream
// closes with "--<tag>--". Sony heads give "DataLen: n", Axis servers
// "Content-Length: n", each within 10 lines up to an empty one.
enum class kxc_PartFormat { Maker, Sony, Axis };
// `read_line` gives the next line with its line end ("\r\n" kept), false at
// the end of the data. Answers the part's size; 0 at the closing boundary,
// at the end of the data, or without a size; -1 for a size below 0 or
// above the JPEG cap (a stream error).
int64_t kxc_ReadPartHeader(kxc_PartFormat format, std::string_view tag,
                           const std::function<bool(std::string&)>& read_line);
