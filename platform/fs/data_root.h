// The data folder of a storage server and its fixed sub-folders: $DAZ_ROOT, or
// /var/lib/halvi/pelorin/daz when it is unset, with conf/, logs/, eventfiles/, run/.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>
#include <system_error>

namespace platform::fs {

inline constexpr std::string_view kDefaultDataRoot = "/var/lib/halvi/pelorin/daz";

enum class DataDir { Conf, Logs, EventFiles, Run, Drives };

// The data folder, always absolute. Read from the environment at every call so
// that tests (and tools started with another DAZ_ROOT) see the current value.
std::filesystem::path data_root();

// data_root() plus "conf", "logs", "eventfiles", "run" or "drives".
std::filesystem::path data_dir(DataDir which);

// Creates the folder (and missing parents) with `mode` when absent.
[[nodiscard]] std::error_code ensure_data_dir(DataDir which, mode_t mode = 0755);

// Turns a data-folder relative Windows-style path ("conf\\re.cfg") into a
// path below data_root(). The same rules as for drive paths apply: no "..",
// no NUL, no drive letter or absolute form; '\\' and '/' both separate.
[[nodiscard]] std::error_code data_path(std::string_view relative, std::filesystem::path& out);

// Creates every missing folder of `path`; with leave_last the last component
// names a file and is not created. An existing folder is fine.
[[nodiscard]] std::error_code make_path(const std::filesystem::path& path, bool leave_last,
                                        mode_t mode = 0755);

}  // namespace platform::fs
