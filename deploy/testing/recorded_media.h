// What the recording files of a drive hold, read independently of the engine:
// JPEG samples turned back from their stored form into the bytes the camera
// sent, the frames of an AVI by its chunks, a drive's files by name, and the
// simulator's frame log against them; a camera's event file lines. For
// end-to-end tests and benchmarks (recorded_media_tools.h reads the same
// through ffprobe and ffmpeg).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "sim/observe.h"

namespace recmedia {

// The stored form of a JPEG sample in an AVI: SOI and a 16-byte "AVI1" APP0
// segment (20 bytes) in place of the camera's SOI, then the camera's bytes
// after its SOI, then 0xFF padding to a multiple of 16 bytes.
inline constexpr size_t kStoredPrefix = 20;

// The bytes the camera sent, or empty when `stored` is not of that form.
inline std::string unstored_jpeg(std::string_view stored) {
    static constexpr unsigned char kHead[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'A', 'V', 'I', '1'};
    if (stored.size() < kStoredPrefix + 2 || stored.size() % 16 != 0) return {};
    if (!std::equal(std::begin(kHead), std::end(kHead), stored.begin(),
                    [](unsigned char a, char b) { return a == static_cast<unsigned char>(b); }))
        return {};
    size_t end = stored.size();
    // A JPEG ends in FF D9, so the padding is the run of FF after the last D9.
    for (size_t pad = 0;
         pad < 15 && end > kStoredPrefix && static_cast<unsigned char>(stored[end - 1]) == 0xFF; ++pad)
        --end;
    std::string out("\xFF\xD8", 2);
    out.append(stored.substr(kStoredPrefix, end - kStoredPrefix));
    return out;
}

// The whole file in one read (a recording's files are tens of MB: a byte at a
// time took seconds each); empty when it cannot be read.
inline std::string file_bytes(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary | std::ios::ate);
    if (!f) return {};
    const std::streamoff size = f.tellg();
    if (size <= 0) return {};
    std::string out(size_t(size), '\0');
    f.seekg(0);
    f.read(out.data(), size);
    out.resize(size_t(f.gcount()));
    return out;
}

// The JPEG frames of an AVI found by walking its chunks ('00dc' in the 'movi'
// list), turned back into the camera's bytes; a reader of our own for tools
// that run without ffprobe. `error` says what went wrong when the list is incomplete.
inline std::vector<std::string> avi_chunk_jpegs(const std::filesystem::path& avi, std::string& error) {
    std::vector<std::string> out;
    const std::string b = file_bytes(avi);
    auto le32 = [&](size_t at) {
        return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 |
               uint32_t(uint8_t(b[at + 2])) << 16 | uint32_t(uint8_t(b[at + 3])) << 24;
    };
    if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "AVI ") != 0) {
        error = avi.string() + " is not an AVI file";
        return out;
    }
    const size_t movi = b.find("movi");
    if (movi == std::string::npos) {
        error = avi.string() + " has no 'movi' list";
        return out;
    }
    for (size_t at = movi + 4; at + 8 <= b.size();) {
        const std::string id = b.substr(at, 4);
        const uint64_t size = le32(at + 4);
        if (id == "idx1" || id == "JUNK" || id == "LIST") break;  // the end of 'movi'
        if (at + 8 + size > b.size()) break;                      // a chunk cut by the end
        if (id == "00dc") {
            std::string jpeg = unstored_jpeg(std::string_view(b).substr(at + 8, size));
            if (jpeg.empty()) {
                error =
                    "a chunk not in the stored JPEG form at " + std::to_string(at) + " in " + avi.string();
                return out;
            }
            out.push_back(std::move(jpeg));
        }
        at += 8 + size;
        // The recording writes odd chunks without the RIFF pad byte; others pad with 0.
        if ((size & 1) && at < b.size() && b[at] == '\0') ++at;
    }
    return out;
}

// Files below `dir` whose name matches `pattern`, sorted by name (the final
// names of one camera sort by their first frame's time).
inline std::vector<std::filesystem::path> files_named(const std::filesystem::path& dir,
                                                      const std::string& pattern) {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    const std::regex re(pattern);
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (std::regex_match(it->path().filename().string(), re)) out.push_back(it->path());
    std::sort(out.begin(), out.end());
    return out;
}

// A camera id as its file names spell it: 16 lower-case hex digits.
inline std::string hex_id(uint64_t id) {
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(id));
    return hex;
}

inline std::string sha256(std::string_view bytes) {
    return camsim::sha256_hex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// SHA-256 of the JPEG frames in a simulator frame log, in order: those of
// camera number `camera` (1-4), or of every camera when it is 0.
inline std::vector<std::string> sent_jpegs(const std::vector<camsim::FrameRecord>& log, int camera = 0) {
    std::vector<std::string> out;
    for (const camsim::FrameRecord& r : log)
        if (r.kind == camsim::MediaKind::Jpeg && (camera == 0 || r.camera == camera)) out.push_back(r.sha256);
    return out;
}

// SHA-256 of the JPEG frames in camera `id`'s final AVI files below `videos`
// (avi_chunk_jpegs), in recording order; `error` set when a file is not whole.
inline std::vector<std::string> recorded_jpegs(const std::filesystem::path& videos, uint64_t id,
                                               std::string& error) {
    std::vector<std::string> out;
    for (const auto& avi : files_named(videos, "NVR_MEDIA_" + hex_id(id) + "_.*\\.avi")) {
        for (const std::string& jpeg : avi_chunk_jpegs(avi, error)) out.push_back(sha256(jpeg));
        if (!error.empty()) break;
    }
    return out;
}

// The lines of a camera's event files below `folder` ("NVR_EVENT_<camera
// id>_*.evt", the id in 16 hex digits), in file order, each without its CR LF
// and the files' leading signature.
inline std::vector<std::string> event_file_lines(const std::filesystem::path& folder, const std::string& camera) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        if (e.path().filename().string().rfind("NVR_EVENT_" + camera + "_", 0) == 0) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::vector<std::string> lines;
    for (const std::filesystem::path& f : files) {
        std::string text = file_bytes(f);
        if (text.rfind("\xEF\xBF\xBE", 0) == 0) text.erase(0, 3);
        for (size_t at = 0, eol; (eol = text.find("\r\n", at)) != std::string::npos; at = eol + 2)
            lines.push_back(text.substr(at, eol - at));
    }
    return lines;
}

// The UTC time of an event file line ("Thu Dec 17 08:30:11.012 2026 LOCAL=..."), in
// milliseconds since 1970; -1 for a line that does not start with one.
inline int64_t event_line_ms(const std::string& line) {
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char month[4] = {};
    unsigned day = 0, hour = 0, minute = 0, second = 0, ms = 0, year = 0;
    if (std::sscanf(line.c_str(), "%*3s %3s %u %u:%u:%u.%u %u", month, &day, &hour, &minute, &second, &ms,
                    &year) != 7)
        return -1;
    int mon = -1;
    for (int i = 0; i < 12; ++i)
        if (std::string_view(month) == kMonths[i]) mon = i;
    if (mon < 0) return -1;
    std::tm t{};
    t.tm_year = int(year) - 1900;
    t.tm_mon = mon;
    t.tm_mday = int(day);
    t.tm_hour = int(hour);
    t.tm_min = int(minute);
    t.tm_sec = int(second);
    return int64_t(timegm(&t)) * 1000 + ms;
}

// Whether `got` is one unbroken run of `sent`: its first item is found in
// `sent` (at `*start`), then each next one is the next one sent; with a
// `period`, `sent` repeats after that many items. Empty when it is, else what
// breaks the run, naming the items `what`.
inline std::string run_break(const std::vector<std::string>& got, const std::vector<std::string>& sent,
                             const std::string& what, size_t period = 0, size_t* start = nullptr) {
    if (got.empty()) return "no " + what;
    const auto first = std::find(sent.begin(), sent.end(), got[0]);
    if (first == sent.end()) return what + " 0 was never sent";
    const size_t from = size_t(first - sent.begin());
    if (start != nullptr) *start = from;
    for (size_t i = 1; i < got.size(); ++i) {
        size_t k = from + i;
        if (period != 0) k %= period;
        if (k >= sent.size()) return what + " " + std::to_string(i) + " beyond what was sent";
        if (got[i] != sent[k])
            return what + " " + std::to_string(i) + " is not the next one sent (" + std::to_string(k) + ")";
    }
    return {};
}

}  // namespace recmedia
