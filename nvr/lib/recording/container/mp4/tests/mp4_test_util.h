// Test helpers for fragment files: synthetic boxes, an independent reader of the
// standard fragmented layout, the stripper of our insertions and outside-tool runners.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "hnvmp4.h"
#include "platform/testing/temp_dir.h"
#include "platform/testing/tools.h"

namespace mp4test {

using Bytes = std::vector<uint8_t>;

Bytes read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const Bytes& b);

// A box from a type and body.
Bytes box(const char (&type)[5], const Bytes& body);
Bytes cat(std::initializer_list<Bytes> parts);
Bytes be32(uint32_t v);

struct TopBox {
    uint32_t type;
    size_t pos;
    size_t size;
};
// Top-level boxes of a byte string (stops at the first impossible header).
std::vector<TopBox> top_boxes(const Bytes& b);
std::string type_name(uint32_t type);

// A standard fragmented movie cut into its head (everything before the first 'moof')
// and its groups ('moof' + 'mdat' and anything between).
struct Fragmented {
    Bytes head;
    std::vector<Bytes> groups;
};
Fragmented split_fragmented(const Bytes& file);

// Samples of one standard group ('moof' without our link bytes), read independently
// of the library: trex defaults given, tfhd defaults and trun entries applied.
struct StdSample {
    Bytes data;
    uint32_t duration;
};
std::vector<StdSample> group_samples(const Bytes& group, uint32_t trex_duration, uint32_t trex_size);

// Synthetic head: ftyp + moov (mvhd, one mp4v track with empty sample tables, mvex/trex).
// long_lengths writes 4-byte descriptor lengths in 'esds' as ffmpeg does; tables replace
// the empty sample tables.
Bytes make_head(uint32_t timescale, const Bytes& config, bool long_lengths, const Bytes* tables = nullptr);
// Synthetic group: moof (mfhd, traf with tfhd and a trun of durations and sizes) + mdat
// whose samples start with a VOP start code of the given coding types ('I' or 'P').
Bytes make_group(const std::vector<uint32_t>& sizes, const std::vector<uint32_t>& durations, const std::string& types,
                 uint8_t fill);

// Removes our insertions: the 14 bytes in 'moov', the 28 in 'moof' and the time boxes.
Bytes strip_insertions(const Bytes& file);

uint32_t adler32(const uint8_t* p, size_t n);
std::u16string u16(const std::string& path);

// A temporary folder removed at the end of the test.
using ::platform::testing::TempDir;

// Runs a shell command; its standard output, or nullopt when it failed.
std::optional<std::string> run(const std::string& cmd);

struct ProbePacket {
    int64_t pts = 0;
    int64_t duration = 0;
    uint32_t size = 0;
    bool key = false;
    uint32_t adler = 0;
};
std::vector<ProbePacket> ffprobe_packets(const std::filesystem::path& file);

// The time each group of a standard fragmented file is given to the writer with: seconds
// and milliseconds of base_seconds + its first sample's time, its duration in milliseconds
// and (as the caller value) its number.
struct GroupStamp {
    uint64_t seconds = 0;
    uint16_t ms = 0;
    uint32_t duration_ms = 0;
};
std::vector<GroupStamp> group_stamps(const Fragmented& input, int64_t base_seconds);

// Writes a whole standard fragmented file through the writer, each group stamped as
// group_stamps says; returns false on a writer error.
bool write_fragmented(const std::filesystem::path& out, const Bytes& input, int64_t base_seconds);

// The recording file that write_fragmented must produce, laid out from the format's
// description without the library: the head with 14 header bytes after the 'moov' header
// (end time high, low, end milliseconds, file end) and its sample tables removed; per group
// 'moof' with 28 zero link bytes after its header, the 28-byte 'uuid' time box {seconds 64,
// ms 16, zone 16, duration ms 32, caller value 32}, then the 'mdat'.
Bytes layout_recording(const Bytes& input, int64_t base_seconds);

}  // namespace mp4test

