// Named objects shared between processes (the file-access lock, the named
// events) live as files in <DAZ_ROOT>/run; this maps an object name to its file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace platform::sync {

// Names the engines and the configuration tool share.
inline constexpr std::string_view kFileAccessLockName = "Halvi DAZ File Access";
inline constexpr std::string_view kStandbyFileChangedEventName = "Halvi DAZ Standby File Changed";
inline constexpr std::string_view kConfigChangedEventName =
    "Halvi DAZ Recording Engine Configuration Changed";

// File name for an object name: a "Global\\" or "Local\\" namespace prefix is
// dropped (both name the one object here); letters, digits, '-' and '.' stay,
// a blank becomes '_', every other byte (and a leading '.') becomes %XX, so
// distinct names never share a file. Empty when the name is empty or too long.
std::string object_file_name(std::string_view name);

// <DAZ_ROOT>/run/<file name><suffix>, creating run/ when missing.
[[nodiscard]] std::error_code object_path(std::string_view name, std::string_view suffix,
                                          std::filesystem::path& out);

}  // namespace platform::sync
