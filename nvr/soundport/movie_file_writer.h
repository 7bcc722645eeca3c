// MovieFileWriter: received sound and camera pictures into an AVI movie.
// Pictures go into time slots of 1/frame-rate seconds (one picture a slot,
// slots without one stay empty frames); sound is kept in step with the wall
// clock from the first picture on. Options: 640 x 240 pictures doubled to
// 640 x 480, a date-and-time stamp at the bottom right, and a 2 GB check
// with a picture's margin.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "nvr/soundport/audio/wave_file_writer.h"
#include "nvr/soundport/media_file_writer.h"
#include "platform/avi/avi_writer.h"
#include "platform/clock/clock.h"

namespace soundport {

// The aviOption bits.
enum AviOption : int {
    kAviExpand640 = 1,
    kAviShowTime = 2,
    kAviSafe2GBCheck = 4,
};

// What the writer returns when the movie library fails (a missing codec, a
// write the file refused): the control reports it as a codec error.
inline constexpr int kMediaLibraryError = -100;

class MovieFileWriter final : public MediaFileWriter {
  public:
    // Codec types: 0 uncompressed pictures; 1 and 2 name compressors this
    // system does not have, so such a movie cannot be created.
    enum CodecType : int { kUncompressed = 0, kIndeo = 1, kMpeg4 = 2 };

    explicit MovieFileWriter(int codec_type, platform::clock::Clock& clock = platform::clock::real_clock(),
                             FreeSpaceProbe free_space = FreeSpaceForCaller)
        : codec_type_(codec_type), clock_(clock), free_space_(std::move(free_space)) {}
    ~MovieFileWriter() override { Close(); }

    // The first picture fixes the movie's size. 0; -1 for a path that cannot
    // be used or a file that cannot be made; kMediaLibraryError when the
    // movie cannot be made (the file is removed then).
    int Open(const MediaPicture* first_picture, const SoundFileFormat& sound_format, int frame_rate,
             int quality, int options, int raw) override;
    void Close() override;
    // 0 (also for a second picture in one slot, which is dropped); -1 not
    // open, no picture, one of another size or free space unreadable; -2 the
    // drive is almost full; -3 the movie would reach 2 GB.
    int WritePicture(const MediaPicture* picture) override;
    // 0; -1 not open or nothing given; -3 the movie would reach 2 GB.
    int WriteSound(const uint8_t* bytes, int length) override;

    // The saved state of the MPEG-4 compressor a type-2 movie names (words
    // at fixed offsets, the rest zero); kept for the day such a compressor
    // is offered.
    static std::array<uint8_t, 120> Mpeg4CodecState();

    int Width() const { return out_width_; }
    int Height() const { return out_height_; }

  private:
    int SizeCheck();
    void DrawTime(uint8_t* rows, size_t stride);

    int codec_type_;
    platform::clock::Clock& clock_;
    FreeSpaceProbe free_space_;
    platform::avi::AviWriter avi_;
    int options_ = 0;
    bool raw_ = false;
    const SampleCodec* sound_codec_ = nullptr;
    int in_width_ = 0, in_height_ = 0;
    int out_width_ = 0, out_height_ = 0;
    int large_font_ = 0;
    std::vector<uint8_t> frame_;
    uint64_t video_bytes_ = 0;
    uint32_t frames_ = 0;
    uint64_t picture_slots_ = 0;
    uint64_t sound_samples_ = 0;
    bool first_picture_ = true;
    uint32_t start_tick_ = 0, last_tick_ = 0;
    int64_t last_slot_ = -1;
};

}  // namespace soundport
