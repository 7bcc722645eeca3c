/*
 * Appends time-stamped lines to a text file, one line per call. The constructor fixes the path and
 * the zone offset once, so a later zone change is not noticed. Write reads the system clock and
 * passes milliseconds to WriteAt, which formats the line before taking the lock and opens, appends
 * and closes the file under it.
 */
#include "nvr/viewer/video/stream/nvr_frame_rate_log.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>

std::string nvr_FpsLogHost(std::u16string_view host) {
    std::string out;
    out.reserve(host.size());
    for (size_t i = 0; i < host.size(); ++i) {
        const char16_t c = host[i];
        const bool plain = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
                           c == u'.' || c == u'_' || c == u'-';
        out.push_back(plain ? char(c) : '_');
        // A character outside the basic plane is one "_", not two.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < host.size() && host[i + 1] >= 0xDC00 && host[i + 1] <= 0xDFFF) ++i;
    }
    return out;
}

std::string nvr_FpsLogName(std::string_view prefix, std::u16string_view host, int64_t pid) {
    std::string name(prefix);
    name += nvr_FpsLogHost(host);
    name += '_';
    name += std::to_string(pid);
    name += ".txt";
    return name;
}

std::string nvr_FpsLogLine(int64_t unix_ms, int32_t standard_offset_east_seconds) {
    // Rounds down for times before 1970 too, so millis stays in 0..999: -1 gives second -1 and 999
    // ms.
    const int64_t seconds = unix_ms >= 0 ? unix_ms / 1000 : (unix_ms - 999) / 1000;
    const uint32_t millis = uint32_t(unix_ms - seconds * 1000);
    // The shifted time goes through gmtime_r, which applies no zone rules of its own: 1500 ms at
    // offset 3600 prints 01:00:01.500, then the unshifted 1.500.
    const time_t local = time_t(seconds + standard_offset_east_seconds);
    std::tm t{};
    gmtime_r(&local, &t);
    char line[96];
    std::snprintf(line, sizeof line, "%04d/%02d/%02d %02d:%02d:%02d.%03u\t%d.%03u\n", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, millis, int32_t(uint32_t(uint64_t(seconds))), millis);
    return line;
}

int32_t nvr_StandardZoneOffset() {
    tzset();
    return int32_t(-timezone);  // seconds west of UTC in standard time
}

nvr_FrameRateLog::nvr_FrameRateLog(std::string_view prefix, std::u16string_view host, std::filesystem::path folder)
    : path_(std::move(folder) / nvr_FpsLogName(prefix, host, int64_t(getpid()))), offset_(nvr_StandardZoneOffset()) {}

bool nvr_FrameRateLog::Write() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return WriteAt(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

bool nvr_FrameRateLog::WriteAt(int64_t unix_ms) {
    const std::string line = nvr_FpsLogLine(unix_ms, offset_);
    std::lock_guard<std::mutex> hold(lock_);
    std::FILE* f = std::fopen(path_.c_str(), "ab");
    if (!f) return false;
    const bool written = std::fwrite(line.data(), 1, line.size(), f) == line.size();
    // fclose comes first so the file is closed even after a short write; its result counts because
    // buffered bytes may fail only then.
    return std::fclose(f) == 0 && written;
}
