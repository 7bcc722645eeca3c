// MPEG-4 fragment files of the recordings: the writer that stores each frame group
// as moof (with 28 link bytes) + 28-byte 'uuid' time box + mdat, and the reader of the same layout.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

// Error codes of this module; any other non-zero code is a system (errno) code,
// except hnvmp4_err_no_memory which keeps the value callers test for.
inline constexpr uint32_t hnvmp4_err_invalid_data = 0x40000001;
inline constexpr uint32_t hnvmp4_err_sample_order = 0x40000002;
inline constexpr uint32_t hnvmp4_err_no_init_part = 0x40000004;
inline constexpr uint32_t hnvmp4_err_no_memory = 14;

// Text of an error code; valid until the next call on the same thread.
const char* hnvmp4_strerror(uint32_t code);

// Seconds since 1970, milliseconds and the zone value carried with a frame group.
struct hnvmp4_time {
    int64_t seconds = 0;
    uint16_t ms = 0;
    uint16_t zone = 0;
};

// The initialisation part ('moov' as stored) that the writer saves for the caller;
// it belongs to the caller (kept per camera across files).
struct hnvmp4_init_part {
    std::vector<uint8_t> bytes;
};

struct hnvmp4_writer_state {
    uint32_t header_pos = 0;       // file position of the 14-byte file header inside 'moov'; 0: none
    uint32_t minute_link_pos = 0;  // slot that receives the next one-minute link; 0: none
    uint32_t ten_minute_link_pos = 0;
    uint64_t minute_counter = 0;  // ms of media since the last one-minute link
    uint64_t ten_minute_counter = 0;
    uint32_t time_low = 0;  // end time of the last frame group, seconds since 1970
    uint32_t time_high = 0;
    uint32_t ms_zone = 0;  // low 16 bits ms of the end time, high 16 bits the zone value
    uint32_t extra = 0;
};

struct hnvmp4_read_state {
    bool positioned = false;
    bool at_end = false;
    uint32_t sample_number = 0;  // current sample of the current fragment, from 1
    uint32_t sample_count = 0;   // samples of the current fragment (sum of its 'trun' counts)
    uint32_t timescale = 0;      // from 'mdhd'
    uint32_t default_duration = 0;  // from 'trex'
    uint32_t default_size = 0;
    uint64_t config_pos = 0;  // decoder configuration bytes inside 'esds'
    uint32_t config_len = 0;
    uint64_t moof_pos = 0;  // current fragment: its 'moof', time box and 'mdat'
    uint64_t timebox_pos = 0;
    uint64_t mdat_pos = 0;
    uint64_t first_moof_pos = 0;  // the file's first fragment; 0 until found
};

// The file object: one open fragment file, written by the recording engine or read
// by the access engine.
struct hnvmp4_file {
    int fd = -1;
    hnvmp4_writer_state w;
    hnvmp4_read_state r;
};

// ---- writing ------------------------------------------------------------------------

// Opens or creates the file for reading and writing. nullptr with *err set on failure.
[[nodiscard]] hnvmp4_file* hnvmp4_open(const std::string& path, uint32_t* err);

// Appends one frame group (or, with init set, an initialisation part, optionally
// followed by a small complete movie to convert). On success returns true and
// *len becomes the number of bytes written.
[[nodiscard]] bool hnvmp4_write_frame(hnvmp4_file* f, const uint8_t* in, uint32_t* len, uint32_t time_low,
                                      uint32_t time_high, uint32_t ms_zone, uint32_t extra,
                                      uint32_t duration_ms, uint32_t caller_value, bool init, bool convert,
                                      hnvmp4_init_part* saved_init, uint32_t* err);

// Writes the end time and end position into the file header; true when written.
[[nodiscard]] bool hnvmp4_write_header(hnvmp4_file* f);

// Writes the header, closes and frees the object; clears the saved part unless keep.
void hnvmp4_close(hnvmp4_file* f, hnvmp4_init_part* saved_init = nullptr, bool keep = true);

// True when a chain of valid boxes from the start holds a 'uuid' box.
[[nodiscard]] bool hnvmp4_check(hnvmp4_file* f);

// Reads the body of the box at pos into body; its length, or 0 on failure.
[[nodiscard]] uint32_t hnvmp4_read_box(hnvmp4_file* f, std::vector<uint8_t>& body, uint64_t pos);

// Reads the 28-byte time box at pos; all outputs zero on failure.
[[nodiscard]] bool hnvmp4_read_uuid_header(hnvmp4_file* f, uint64_t pos, hnvmp4_time* time,
                                           uint32_t* duration_ms, uint32_t* caller_value);

// Scans the file after a crash, cuts a damaged tail and returns the first and last
// times as broken-down UTC. true when the file holds at least one whole frame group.
[[nodiscard]] bool hnvmp4_scan(hnvmp4_file* f, std::tm* first, std::tm* last);

// ---- reading --------------------------------------------------------------------------

struct hnvmp4_frame {
    std::vector<uint8_t> data;  // decoder configuration (when asked) + the sample's bytes
    int64_t seconds = 0;
    uint16_t ms = 0;
    uint16_t zone = 0;
    bool key = false;  // intra-coded picture
};

// Opens an existing file for reading (the writer may go on appending).
[[nodiscard]] hnvmp4_file* hnvmp4_open_read(std::u16string_view path);

// Positions at the first fragment not earlier than the first fragment's time + offset_ms.
[[nodiscard]] int hnvmp4_seek_offset(hnvmp4_file* f, uint32_t offset_ms);

inline constexpr int hnvmp4_restarted =
    -1;  // a new head ('ftyp'/'moov') met: a new run on the fragment after it
inline constexpr int hnvmp4_end = -2;        // end of the written data, or a read failed
inline constexpr int hnvmp4_bad_box = -3;    // a box does not fit the file, or a malformed table

// Moves to the next fragment: 0, or one of the codes above.
[[nodiscard]] int hnvmp4_next_fragment(hnvmp4_file* f);

// Time of the index-th fragment (from 0) without moving the reader.
[[nodiscard]] bool hnvmp4_fragment_time(hnvmp4_file* f, uint32_t index, hnvmp4_time* out);

// Moves to the next fragment and reads its time.
[[nodiscard]] bool hnvmp4_next_time(hnvmp4_file* f, hnvmp4_time* out);

// Reads up to *count frames into frames[0..]; *count becomes the number delivered
// (they stay delivered also when the call fails). 0, hnvmp4_end, hnvmp4_bad_box or
// hnvmp4_restarted.
[[nodiscard]] int hnvmp4_read_frames(hnvmp4_file* f, hnvmp4_frame** frames, uint32_t* count, bool with_config,
                                     bool key_only);

void hnvmp4_free_frames(hnvmp4_frame** frames, uint32_t count);
