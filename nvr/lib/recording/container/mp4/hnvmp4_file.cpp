// Whole-file operations on fragment files: the chain check, box and time-box reads,
// and the scan that cuts a crashed file back to its last whole frame group.
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "hnvmp4.h"
#include "hnvmp4_box.h"
#include "platform/endian/endian.h"

using hnvmp4::fourcc;
using platform::endian::load_be16;
using platform::endian::load_be32;
using platform::endian::load_be64;

namespace {

// Largest box body read into memory whole.
constexpr uint64_t kMaxBoxBody = 256u << 20;

struct Header {
    uint32_t size = 0;
    uint32_t type = 0;
};

// The header of the top-level box at pos, when it is valid and lies inside the file.
bool read_header(int fd, uint64_t pos, uint64_t file_size, Header* h) {
    uint8_t b[8];
    // The comparison with file_size comes first, so the unsigned subtraction after it cannot wrap.
    if (pos > file_size || file_size - pos < 8 || !hnvmp4::pread_all(fd, b, 8, pos)) return false;
    h->size = load_be32(b);
    h->type = load_be32(b + 4);
    // A size of at least 8 also guarantees that the walks below, which step by h.size, move
    // forward and end.
    return h->size >= 8 && h->type != 0 && h->size <= file_size - pos;
}

}  // namespace

// Accepts the file at the first top-level 'uuid' box of whatever size; an invalid or cut-off
// header before one ends the walk with false.
bool hnvmp4_check(hnvmp4_file* f) {
    if (!f || f->fd < 0) return false;
    const auto size = hnvmp4::file_size(f->fd);
    if (!size) return false;
    Header h;
    for (uint64_t pos = 0; read_header(f->fd, pos, *size, &h); pos += h.size) {
        if (h.type == fourcc("uuid")) return true;
    }
    return false;
}

// Returns the body's length, so 0 can mean a failure or a box with an empty body.
uint32_t hnvmp4_read_box(hnvmp4_file* f, std::vector<uint8_t>& body, uint64_t pos) {
    if (!f || f->fd < 0) return 0;
    const auto size = hnvmp4::file_size(f->fd);
    Header h;
    if (!size || !read_header(f->fd, pos, *size, &h) || h.size - 8 > kMaxBoxBody) return 0;
    try {
        // The bytes go into a local vector first, so a failed read or allocation leaves the
        // caller's body as it was.
        std::vector<uint8_t> b(h.size - 8);
        if (!hnvmp4::pread_all(f->fd, b.data(), b.size(), pos + 8)) return 0;
        body = std::move(b);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return uint32_t(body.size());
}

// The outputs are written on failure too, with a default time and zeros, so callers must test the
// result.
bool hnvmp4_read_uuid_header(hnvmp4_file* f, uint64_t pos, hnvmp4_time* time, uint32_t* duration_ms,
                             uint32_t* caller_value) {
    hnvmp4_time t;
    uint32_t dur = 0, value = 0;
    uint8_t b[hnvmp4::time_box_size];
    const bool ok = f && f->fd >= 0 && hnvmp4::pread_all(f->fd, b, sizeof b, pos) &&
                    load_be32(b) == hnvmp4::time_box_size && load_be32(b + 4) == fourcc("uuid");
    if (ok) {
        // The writer stores the high and low words of the seconds one after the other, big-endian,
        // so they read back as one 64-bit value.
        t.seconds = int64_t(load_be64(b + 8));
        t.ms = load_be16(b + 16);
        t.zone = load_be16(b + 18);
        dur = load_be32(b + 20);
        value = load_be32(b + 24);
    }
    if (time) *time = t;
    if (duration_ms) *duration_ms = dur;
    if (caller_value) *caller_value = value;
    return ok;
}

// A group counts once its 'mdat' lies wholly in the file after a readable time box. The walk stops
// at the first header that is invalid or reaches past the end.
bool hnvmp4_scan(hnvmp4_file* f, std::tm* first, std::tm* last) {
    if (!f || f->fd < 0) return false;
    const auto size = hnvmp4::file_size(f->fd);
    if (!size) return false;

    bool have_record = false, have_group = false;
    hnvmp4_time record;
    uint32_t record_duration = 0;
    int64_t first_s = 0, last_s = 0;
    uint64_t good_end = 0, moov_pos = 0;
    bool have_moov = false;
    uint64_t end_total_ms = 0;
    hnvmp4_time end_record;

    Header h;
    for (uint64_t pos = 0; read_header(f->fd, pos, *size, &h); pos += h.size) {
        if (h.type == fourcc("uuid") && h.size == hnvmp4::time_box_size) {
            have_record = hnvmp4_read_uuid_header(f, pos, &record, &record_duration, nullptr);
        } else if (h.type == fourcc("moov")) {
            moov_pos = pos;
            have_moov = true;
        } else if (h.type == fourcc("mdat") && have_record) {
            // 64-bit: a long group's duration carries into the seconds.
            const uint64_t total_ms = uint64_t(record.ms) + record_duration;
            if (!have_group) first_s = record.seconds + record.ms / 1000;
            // With seconds 100, ms 900 and a duration of 1250, total_ms is 2150: the group ends at
            // second 102, and the header later gets the remaining 150 ms.
            last_s = record.seconds + int64_t(total_ms / 1000);
            end_total_ms = total_ms;
            end_record = record;
            have_group = true;
            // Only a whole 'mdat' moves this mark, so a trailing 'moof' or time box without its
            // data falls into the cut.
            good_end = pos + h.size;
        }
    }
    // Without a single group the file is left uncut.
    if (!have_group) return false;
    // Cutting needs a descriptor open for writing; a file with no tail is not touched here.
    if (good_end < *size && ::ftruncate(f->fd, off_t(good_end)) != 0) return false;

    // The writer goes on from the cut file: its header now tells the true end.
    if (have_moov && moov_pos < good_end && good_end <= UINT32_MAX) {
        // This has to follow the truncation, because hnvmp4_write_header stores the file's current
        // size along with these fields.
        auto& w = f->w;
        const uint64_t end_s = uint64_t(end_record.seconds) + end_total_ms / 1000;
        w.header_pos = uint32_t(moov_pos + 8);
        w.time_high = uint32_t(end_s >> 32);
        w.time_low = uint32_t(end_s);
        // The zone sits in the upper 16 bits and the milliseconds in the lower, as in the writer's
        // ms_zone.
        w.ms_zone = uint32_t(end_record.zone) << 16 | uint32_t(end_total_ms % 1000);
        (void)hnvmp4_write_header(f);
    }

    const time_t a = time_t(first_s), b = time_t(last_s);
    std::tm tmp{};
    // The result is UTC, without the record's zone applied; a time gmtime_r cannot convert gives a
    // zeroed tm.
    if (first) *first = gmtime_r(&a, &tmp) ? tmp : std::tm{};
    if (last) *last = gmtime_r(&b, &tmp) ? tmp : std::tm{};
    return true;
}
