// Recording file names: building and parsing the standby and final names.
#include "nvr/lib/support/recording_names.h"

#include <strings.h>

#include <cinttypes>
#include <cstdio>
#include <ctime>

namespace {

// Builds recording file names from a kind, a folder and a stem, and takes them apart again. One
// prefix table, indexed by kind, serves the builders, rn_parse and rn_sibling, so a changed prefix
// changes both directions at once. A set starts under a standby stem of camera id and start time;
// the final stem is the same text with the end time added. rn_parse reads these parts from left to
// right and hands out a result only when the whole name fits.
struct Prefixes {
    const char* standby;
    const char* final_;
    const char* ext;
};

const Prefixes& prefixes(RnKind kind) {
    // The rows must stay in the order of RnKind, since the enumerator's value is the index.
    static const Prefixes table[] = {
        {"NVR_STANDBY_MEDIA_", "NVR_MEDIA_", ".avi"},
        {"NVR_STANDBY_INDEX_", "NVR_INDEX_", ".mov"},
        {"NVR_STANDBY_MPEG4_", "NVR_MPEG4_", ".mov"},
        {"NVR_STANDBY_AUDIO_", "SOUNDPORT_", ".mov"},
    };
    return table[static_cast<int>(kind)];
}

std::string time_text(int64_t seconds) {
    // Broken down in UTC, so names do not depend on the PC's time zone; parse_time reads the same
    // digits back without a zone shift.
    const time_t t = time_t(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04u%02u%02u_%02u%02u%02u", unsigned(tm.tm_year + 1900),
                  unsigned(tm.tm_mon + 1), unsigned(tm.tm_mday), unsigned(tm.tm_hour), unsigned(tm.tm_min),
                  unsigned(tm.tm_sec));
    return buf;
}

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
    // The length test comes first because a string_view need not end in a zero byte where
    // strncasecmp could stop.
    return s.size() >= prefix.size() && strncasecmp(s.data(), prefix.data(), prefix.size()) == 0;
}

bool digits(std::string_view s, size_t at, size_t n, int* value) {
    if (at + n > s.size()) return false;
    int v = 0;
    for (size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    *value = v;
    return true;
}

// "YYYYMMDD_HHMMSS[mmm]" at the start of s; the characters used, 0 when invalid.
size_t parse_time(std::string_view s, NvrTime* out) {
    int y, mo, d, h, mi, se, ms = 0;
    // The length test must stand before s[8], which is read directly; digits checks its own
    // bounds.
    if (!digits(s, 0, 4, &y) || !digits(s, 4, 2, &mo) || !digits(s, 6, 2, &d) || s.size() < 15 || s[8] != '_' ||
        !digits(s, 9, 2, &h) || !digits(s, 11, 2, &mi) || !digits(s, 13, 2, &se))
        return 0;
    size_t used = 15;
    // Without three more digits ms stays 0 and only 15 characters count. In
    // "20071231_235959_2008..." the '_' at position 15 ends the time, and the caller judges what
    // follows.
    if (s.size() >= 18 && digits(s, 15, 3, &ms)) used = 18;
    // digits yields no negative values, so the clock fields need only upper limits. 20070229 fails
    // here by the length of its month.
    if (mo < 1 || mo > 12 || d < 1 || d > UT_days_in_month(y, mo) || h > 23 || mi > 59 || se > 59) return 0;
    out->year = int16_t(y);
    out->day = int16_t(UT_day_of_year(y, mo, d));
    out->ms = ((h * 60 + mi) * 60 + se) * 1000 + ms;
    return used;
}

std::string_view file_part(std::string_view path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string rn_standby_stem(uint64_t camera_id, int64_t start_seconds) {
    char id[24];
    // Zero-padded to 16 digits: id 0x1a started at second 1199145600 gives
    // "000000000000001a_20080101_000000".
    std::snprintf(id, sizeof id, "%016" PRIx64 "_", camera_id);
    return id + time_text(start_seconds);
}

std::string rn_final_stem(uint64_t camera_id, int64_t first_seconds, int64_t end_seconds) {
    return rn_standby_stem(camera_id, first_seconds) + "_" + time_text(end_seconds);
}

std::string rn_standby_name(RnKind kind, std::string_view folder, std::string_view stem) {
    const Prefixes& p = prefixes(kind);
    // Nothing is put between folder and prefix, so the folder must bring its own trailing
    // separator.
    return std::string(folder) + p.standby + std::string(stem) + p.ext;
}

std::string rn_final_name(RnKind kind, std::string_view folder, std::string_view final_stem) {
    const Prefixes& p = prefixes(kind);
    return std::string(folder) + p.final_ + std::string(final_stem) + p.ext;
}

bool rn_is_standby(std::string_view name) {
    // Accepts a full path and looks only at the start of the file name, so a true result does not
    // mean that rn_parse would accept the name.
    const std::string_view f = file_part(name);
    return starts_with_nocase(f, "nvr_standby") || starts_with_nocase(f, "standby");
}

bool rn_parse(std::string_view name, RnName& out) {
    if (const size_t dot = name.rfind('.'); dot != std::string_view::npos) name = name.substr(0, dot);
    // Filled separately and moved to out at the end, so a failed parse leaves the caller's value
    // untouched.
    RnName r;
    std::string_view rest;
    bool found = false;
    for (RnKind kind : {RnKind::Media, RnKind::Index, RnKind::Mpeg4, RnKind::Audio}) {
        const Prefixes& p = prefixes(kind);
        if (starts_with_nocase(name, p.standby)) {
            r.kind = kind;
            r.standby = true;
            rest = name.substr(std::string_view(p.standby).size());
            found = true;
            break;
        }
        if (starts_with_nocase(name, p.final_)) {
            r.kind = kind;
            rest = name.substr(std::string_view(p.final_).size());
            found = true;
            break;
        }
    }
    if (!found) return false;
    const size_t us = rest.find('_');
    // The id runs to the first '_' and must have 1 to 19 characters; they are not checked to be
    // hexadecimal.
    if (us == 0 || us == std::string_view::npos || us > RN_MAX_CAMERA_ID) return false;
    r.camera_id = std::string(rest.substr(0, us));
    rest = rest.substr(us + 1);
    const size_t n1 = parse_time(rest, &r.start);
    if (n1 == 0) return false;
    rest = rest.substr(n1);
    if (r.standby) {
        if (!rest.empty()) return false;
    } else {
        if (rest.size() < 2 || rest[0] != '_') return false;
        const size_t n2 = parse_time(rest.substr(1), &r.end);
        // The end time must use up the rest exactly: "_20080101_000000" has 16 characters, the '_'
        // and the 15 parsed. Trailing text makes the name invalid.
        if (n2 == 0 || rest.size() != 1 + n2) return false;
    }
    out = std::move(r);
    return true;
}

std::string rn_sibling(std::string_view index_path, RnKind kind) {
    const std::string_view f = file_part(index_path);
    // The folder is all that precedes the file name, including its separator, so the new name can
    // be appended directly.
    const std::string folder(index_path.substr(0, index_path.size() - f.size()));
    std::string_view stem = f;
    if (const size_t dot = stem.rfind('.'); dot != std::string_view::npos) stem = stem.substr(0, dot);
    const Prefixes& p = prefixes(kind);
    const Prefixes& idx = prefixes(RnKind::Index);
    // Only the prefix is checked; the rest of the stem is copied as written. "/v/nvr_index_1a.mov"
    // with Audio gives "/v/SOUNDPORT_1a.mov", the new prefix in the table's spelling.
    if (starts_with_nocase(stem, idx.standby))
        return folder + p.standby + std::string(stem.substr(std::string_view(idx.standby).size())) + p.ext;
    if (starts_with_nocase(stem, idx.final_))
        return folder + p.final_ + std::string(stem.substr(std::string_view(idx.final_).size())) + p.ext;
    return {};
}
