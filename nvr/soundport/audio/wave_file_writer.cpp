// WaveFileWriter: header, gap filling and the size rules.
#include "nvr/soundport/audio/wave_file_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <vector>

#include "platform/endian/endian.h"
#include "platform/fs/drive.h"
#include "platform/fs/file_io.h"

namespace soundport {
namespace {

using platform::endian::store_le16;
using platform::endian::store_le32;

// "RIFF" size "WAVE", "fmt " 18 and the format, "data" size.
constexpr size_t kHeaderBytes = 12 + 8 + 18 + 8;
constexpr size_t kRiffSizeAt = 4;
constexpr size_t kDataSizeAt = kHeaderBytes - 4;
// The data may not grow past this (with the 18-byte format as the writer counts it).
constexpr uint64_t kMaxData = 0x7FFFFFFE;

}  // namespace

std::optional<uint64_t> FreeSpaceForCaller(const std::filesystem::path& folder) {
    platform::fs::DiskSpace space;
    if (platform::fs::disk_space(folder, space)) return std::nullopt;
    return space.free_to_caller;
}

uint32_t TickMs(const platform::clock::Clock& clock) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock.monotonic_now().time_since_epoch());
    return uint32_t(uint64_t(ms.count()));
}

int WaveFileWriter::Open(const MediaPicture*, const SoundFileFormat& sound_format, int, int, int, int raw) {
    Close();
    format_ = sound_format;
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) return kMediaFailed;
    std::array<uint8_t, kHeaderBytes> h{};
    std::copy_n("RIFF", 4, h.begin());
    std::copy_n("WAVEfmt ", 8, h.begin() + 8);
    store_le32(&h[16], 18);
    store_le16(&h[20], format_.format_tag);
    store_le16(&h[22], format_.channels);
    store_le32(&h[24], format_.samples_per_sec);
    store_le32(&h[28], format_.avg_bytes_per_sec);
    store_le16(&h[32], format_.block_align);
    store_le16(&h[34], format_.bits_per_sample);
    store_le16(&h[36], format_.extra_size);
    std::copy_n("data", 4, h.begin() + 38);
    // Sizes as for an empty file until Close writes the real ones.
    store_le32(&h[kRiffSizeAt], uint32_t(kHeaderBytes - 8));
    if (platform::fs::write_full(fd_, h.data(), h.size())) {
        ::close(fd_);
        fd_ = -1;
        return kMediaFailed;
    }
    open_ = true;
    open_tick_ = TickMs(clock_);
    writes_ = 0;
    data_bytes_ = 0;
    gap_mode_ = raw;
    silence_ = format_.format_tag == 6 ? &kALawCodec : &kMuLawCodec;
    return kMediaOk;
}

void WaveFileWriter::Close() {
    open_ = false;
    if (fd_ < 0) return;
    // The file ends with the data counted (a failed write may have left
    // part of its bytes behind), padded to an even length as RIFF wants.
    const uint64_t end = kHeaderBytes + data_bytes_;
    (void)::ftruncate(fd_, off_t(end));
    const uint8_t pad = 0;
    if (data_bytes_ & 1) (void)platform::fs::pwrite_full(fd_, &pad, 1, end);
    uint8_t size[4];
    store_le32(size, uint32_t(kHeaderBytes - 8 + data_bytes_ + (data_bytes_ & 1)));
    (void)platform::fs::pwrite_full(fd_, size, 4, kRiffSizeAt);
    store_le32(size, uint32_t(data_bytes_));
    (void)platform::fs::pwrite_full(fd_, size, 4, kDataSizeAt);
    (void)::fsync(fd_);
    ::close(fd_);
    fd_ = -1;
}

int WaveFileWriter::WriteGap(uint64_t n) {
    uint8_t fill = 0;
    if (!gap_mode_) {
        const int16_t level = 128;
        int len = 0;
        silence_->encode(&level, 1, &fill, &len);
    }
    const std::vector<uint8_t> block(size_t(std::min<uint64_t>(n, 65536)), fill);
    while (n > 0) {
        const size_t k = size_t(std::min<uint64_t>(n, block.size()));
        if (platform::fs::write_full(fd_, block.data(), k)) return kMediaFailed;
        data_bytes_ += k;
        n -= k;
    }
    return kMediaOk;
}

int WaveFileWriter::WriteSound(const uint8_t* bytes, int length) {
    if (!open_ || fd_ < 0 || !bytes || length <= 0) return kMediaFailed;
    if (writes_++ % 100 == 0) {
        const std::optional<uint64_t> free = free_space_ ? free_space_(folder_) : std::nullopt;
        if (!free) return kMediaFailed;
        if (*free <= kMinFreeBytes) return kMediaDiskFull;
    }
    // Where the wall clock says the sound stands: 8 samples a millisecond.
    const uint64_t expected = uint64_t(uint32_t(TickMs(clock_) - open_tick_)) * 8;
    const uint64_t gap = expected > data_bytes_ ? expected - data_bytes_ : 0;
    if (data_bytes_ + gap + uint64_t(length) + 18 > kMaxData) return kMediaTooLarge;
    if (gap && WriteGap(gap)) return kMediaFailed;
    if (platform::fs::write_full(fd_, bytes, size_t(length))) return kMediaFailed;
    data_bytes_ += uint64_t(length);
    return kMediaOk;
}

}  // namespace soundport
