// NetPrimer's settings file ("NetPrimer.INI", section "NetPrimer"): the log
// switch, the default mask and router, the default time zone and video
// signal, the time zone and video signal lists; the checks of its values.
// The file is optional and only read; values that fail their checks are
// replaced, never reported.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/profile/profile.h"

namespace netprimer {

inline constexpr const char* kSettingsSection = "NetPrimer";
inline constexpr const char* kSettingsFileName = "NetPrimer.INI";
inline constexpr size_t kMaxListEntries = 999;  // keys "001" to "999"

// An XDG base folder: the variable when it holds an absolute path, else
// `home_relative` below the home folder.
std::filesystem::path XdgFolder(const char* variable, const char* home_relative);

// The program's path with ".INI" when that file exists, else
// $XDG_CONFIG_HOME/halvi/NetPrimer.INI.
std::filesystem::path FindSettingsFile(const std::filesystem::path& program);

// Exactly three dots; four parts of 1 to 3 digits, each at most 255.
bool IsDottedQuad(std::string_view text);
// A dotted quad whose bits are set from the top without a gap.
bool IsContiguousMask(std::string_view text);

struct TimeZoneEntry {
    int32_t value;  // bias in minutes, UTC minus local time
    std::string text;
};
struct TimeZoneList {
    std::vector<TimeZoneEntry> entries;
    size_t selected = 0;
};
struct VideoSignalList {
    std::vector<std::string> entries;  // entry i has the value i + 1
    std::optional<size_t> selected;    // none for a camera without a video signal setting
};

class Settings {
  public:
    // A missing or unreadable file gives empty settings (exists() false).
    static Settings Load(const std::filesystem::path& file);
    static Settings FromText(std::string_view text);

    bool exists() const { return exists_; }
    // "logenable" is exactly "YES".
    bool LogEnabled() const;
    // "subnetmask": nothing when missing or empty; "0.0.0.0" (no mask) for a
    // text that is no dotted quad, is 255.255.255.255 or is not contiguous.
    std::optional<std::string> ReadIniSubnetMask() const;
    // "router": nothing when missing or empty; "0.0.0.0" (no gateway) for a
    // text that is no dotted quad or is 255.255.255.255.
    std::optional<std::string> ReadIniRouter() const;
    std::optional<int32_t> TimeZone() const;
    std::optional<int32_t> VideoSignal() const;
    // A list section's entries "001", "002", ... up to the first missing or
    // empty key; nothing unless the file exists and has "001" there.
    std::optional<std::vector<std::string>> ListSection(std::string_view section) const;

  private:
    std::optional<std::string> Value(std::string_view key) const;

    platform::profile::ProfileDocument doc_;
    bool exists_ = false;
};

// The PC's time zone bias now: UTC minus local time in minutes.
int32_t PcTimeZoneBias();

// `LoadTimeZoneList`: the file's "TimeZone" list (entries without "|" are
// skipped) or the built-in one; the default is the remembered time zone,
// else the file's "timezone", else the PC's bias. When no entry has it the
// first is selected and its value becomes the remembered one.
TimeZoneList LoadTimeZoneList(const Settings& settings, std::optional<int32_t>& remembered, int32_t pc_bias);

// `LoadVideoSignalList`: the file's "VideoSignal" list or the built-in one;
// for a camera with a video signal setting (not -1) the default is the file's
// "videosignal", else the camera's value (0 read as 1), and 1 when outside
// the list.
VideoSignalList LoadVideoSignalList(const Settings& settings, int32_t camera_video_signal);

}  // namespace netprimer
