// The frame-rate logs of a viewer started with -fpsrec=1: one line per live picture, appended to
// "<prefix><host>_<pid>.txt" in a folder (the current one). The prefix is "LiveFPSLog_" for JPEG
// pictures and "Mpeg4FPSLog_" for MPEG-4 ones. The host comes from the shared model, so every
// character outside [A-Za-z0-9._-] becomes "_": the name never leaves its folder.
//
// A line: the local standard time (UTC less the zone's standard offset, no daylight saving) as
// "YYYY/MM/DD hh:mm:ss.mmm\t", then the Unix seconds (lower 32 bits, signed) and the
// milliseconds as "<s>.<mmm>\n". The file is opened for appending and closed for every line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

inline constexpr const char* NVR_LIVE_FPS_LOG_PREFIX = "LiveFPSLog_";
inline constexpr const char* NVR_MPEG4_FPS_LOG_PREFIX = "Mpeg4FPSLog_";

// The host as it goes into a file name.
std::string nvr_FpsLogHost(std::u16string_view host);
// "<prefix><mapped host>_<pid>.txt".
std::string nvr_FpsLogName(std::string_view prefix, std::u16string_view host, int64_t pid);
// The line for a moment (Unix milliseconds) with the zone's standard offset east of UTC in seconds.
std::string nvr_FpsLogLine(int64_t unix_ms, int32_t standard_offset_east_seconds);
// The zone's standard offset east of UTC, in seconds (no daylight saving).
int32_t nvr_StandardZoneOffset();

class nvr_FrameRateLog {
  public:
    // The file "<prefix><host>_<this process id>.txt" in `folder`.
    nvr_FrameRateLog(std::string_view prefix, std::u16string_view host, std::filesystem::path folder = ".");
    // Appends the line of the current moment; false when the file could not be written.
    bool Write();
    // Appends the line of `unix_ms`.
    bool WriteAt(int64_t unix_ms);
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
    int32_t offset_;
    std::mutex lock_;  // lines from several threads stay whole
};
