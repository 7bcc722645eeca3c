// WaveFileWriter: received G.711 sound into a RIFF WAVE file ("fmt " of 18
// bytes, then "data"), kept in step with the wall clock by silence put in
// front of sound that comes late. The chunk sizes are written at Close.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "nvr/soundport/media_file_writer.h"
#include "platform/clock/clock.h"

namespace soundport {

// Free bytes for this process on the drive holding a folder; nothing when
// they cannot be read.
using FreeSpaceProbe = std::function<std::optional<uint64_t>(const std::filesystem::path& folder)>;
// platform::fs::disk_space's figure for an unprivileged writer.
std::optional<uint64_t> FreeSpaceForCaller(const std::filesystem::path& folder);

// Files and movies stop when the drive has this much or less left.
inline constexpr uint64_t kMinFreeBytes = 104857600;

// A millisecond tick of the clock, wrapping at 2^32 as the writers count it.
uint32_t TickMs(const platform::clock::Clock& clock);

class WaveFileWriter final : public MediaFileWriter {
  public:
    explicit WaveFileWriter(platform::clock::Clock& clock = platform::clock::real_clock(),
                            FreeSpaceProbe free_space = FreeSpaceForCaller)
        : clock_(clock), free_space_(std::move(free_space)) {}
    ~WaveFileWriter() override { Close(); }

    // Uses only the sound format and `raw` (non-zero: gaps are zero bytes,
    // else encoded silence). 0, or -1 when the file cannot be made.
    int Open(const MediaPicture* first_picture, const SoundFileFormat& sound_format, int frame_rate,
             int quality, int options, int raw) override;
    void Close() override;
    int WritePicture(const MediaPicture*) override { return kMediaOk; }
    // 0; -1 not open, nothing given, free space unreadable or a failed
    // write; -2 the drive is almost full (looked at every 100th write,
    // from the first); -3 the file would reach 2 GB (nothing written).
    int WriteSound(const uint8_t* bytes, int length) override;

    uint64_t DataBytes() const { return data_bytes_; }

  private:
    int WriteGap(uint64_t n);

    platform::clock::Clock& clock_;
    FreeSpaceProbe free_space_;
    int fd_ = -1;
    SoundFileFormat format_;
    uint64_t data_bytes_ = 0;
    uint32_t open_tick_ = 0;
    uint64_t writes_ = 0;
    int gap_mode_ = 0;
    const SampleCodec* silence_ = &kMuLawCodec;
};

}  // namespace soundport
