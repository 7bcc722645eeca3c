// Box and descriptor parsing shared by the fragment file writer and reader, and the
// positional file I/O both use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace hnvmp4 {

constexpr uint32_t fourcc(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
           uint32_t(uint8_t(s[3]));
}

inline constexpr uint32_t box_header_size = 8;
inline constexpr uint32_t time_box_size = 28;   // our 'uuid' time box, whole
inline constexpr uint32_t link_area_size = 28;  // two 14-byte link slots after a 'moof' header
inline constexpr uint32_t link_slot_size = 14;
inline constexpr uint32_t file_header_size = 14;  // inserted after the 'moov' header

struct BoxHeader {
    uint32_t size = 0;  // whole box, header included
    uint32_t type = 0;
};

// One sample of a track run: its duration in the track's time scale and its size in bytes.
struct Sample {
    uint32_t duration = 0;
    uint32_t size = 0;
};

// Reads the header of the box at pos inside data. Refuses sizes below 8 (0 "to the end"
// and 1 "64-bit size" included), a type of 0 and a box reaching past the data.
[[nodiscard]] bool parse_box(std::span<const uint8_t> data, size_t pos, BoxHeader* out);

// Where the decoder configuration (DecoderSpecificInfo) lies inside an 'esds' box body
// (the bytes after its 8-byte header). Descriptor lengths are read in their expandable
// form (1 to 4 bytes of 7 bits), each bounded by its parent.
struct ByteRange {
    size_t offset = 0;
    size_t length = 0;
};
[[nodiscard]] std::optional<ByteRange> esds_decoder_config(std::span<const uint8_t> esds_body);

// Positional I/O: whole transfers or failure (errno set; a short read sets EIO).
[[nodiscard]] bool pread_all(int fd, void* buf, size_t n, uint64_t pos);
[[nodiscard]] bool pwrite_all(int fd, const void* buf, size_t n, uint64_t pos);
// Size of the open file, or nullopt (errno set).
[[nodiscard]] std::optional<uint64_t> file_size(int fd);

}  // namespace hnvmp4
