// The one checker for Windows-style relative paths: shared by the drive-letter
// and data-folder conversions so both refuse the same escapes.
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace platform::fs::detail {

// Appends the components of `rest` ('\\' or '/' separated) to `out`.
[[nodiscard]] std::error_code append_windows_components(std::string_view rest, std::filesystem::path& out);

}  // namespace platform::fs::detail
