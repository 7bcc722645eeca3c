// A bounded RIFF AVI 1.0 reader for the files AviWriter writes (and any AVI
// of that shape): the first stream's header and format, and its samples
// through the 'idx1' index. A file is taken only when it is whole: a RIFF
// size that the file holds, the header list, the 'movi' list and an index
// whose every entry of the first stream names a chunk of its id and size
// inside 'movi', as many as the stream header counts. Every size read from
// the file is checked against the file and the limits before it is used.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace platform::avi {

// What the reader accepts; a file beyond one is refused (file_too_large).
struct ReaderLimits {
    uint32_t max_sample = 16u << 20;      // bytes of one sample
    uint32_t max_header_list = 1u << 20;  // bytes of the 'hdrl' list
    uint32_t max_samples = 1u << 22;      // samples of the first stream
};

// The first stream as its headers give it.
struct StreamHeader {
    uint32_t type = 0;  // fourcc: "vids", "auds"
    uint32_t handler = 0;
    uint32_t scale = 0, rate = 0;
    uint32_t length = 0;  // samples
    uint32_t suggested_buffer = 0;
    uint32_t quality = 0;
    int32_t width = 0, height = 0;  // the frame rectangle's right and bottom
    std::vector<uint8_t> format;    // the 'strf' bytes
    std::string name;               // the 'strn' text
};

class AviReader {
  public:
    AviReader() = default;
    ~AviReader();
    AviReader(const AviReader&) = delete;
    AviReader& operator=(const AviReader&) = delete;

    // Opens and checks the file (see above). invalid_argument for a file that
    // is not such an AVI (cut short, no index, an index entry that names no
    // chunk of its size), file_too_large beyond the limits; the file is closed
    // again on any refusal.
    [[nodiscard]] std::error_code open(const std::filesystem::path& path, const ReaderLimits& limits = {});
    void close();
    bool is_open() const { return fd_ >= 0; }

    const StreamHeader& stream() const { return stream_; }
    // Samples of the first stream; 0 when closed.
    uint32_t sample_count() const { return uint32_t(samples_.size()); }
    // The size of sample `index`; 0 for an index beyond the last.
    uint32_t sample_size(uint32_t index) const;
    // Reads sample `index` into `buffer`; `size` receives its length.
    // invalid_argument for an index beyond the last, value_too_large when the
    // sample does not fit the buffer (nothing is read then).
    [[nodiscard]] std::error_code read(uint32_t index, std::span<uint8_t> buffer, size_t& size) const;

  private:
    struct Sample {
        uint64_t offset;  // of the sample's bytes in the file
        uint32_t size;
    };
    std::error_code refuse(std::errc e);

    int fd_ = -1;
    StreamHeader stream_;
    std::vector<Sample> samples_;
};

}  // namespace platform::avi
