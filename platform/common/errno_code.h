// The error of a failed system call as a std::error_code.
#pragma once

#include <cerrno>
#include <system_error>

namespace platform {

inline std::error_code errno_code(int err = errno) { return {err, std::generic_category()}; }

}  // namespace platform
