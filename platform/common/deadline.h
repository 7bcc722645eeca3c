// Deadlines for bounded waits.
#pragma once

#include <chrono>

namespace platform {

// now + timeout, saturating: a timeout of milliseconds::max() waits forever
// rather than overflowing; a timeout of zero or less is already due.
inline std::chrono::steady_clock::time_point deadline_after(std::chrono::milliseconds timeout) {
    using clock = std::chrono::steady_clock;
    const auto now = clock::now();
    if (timeout <= std::chrono::milliseconds::zero()) return now;
    if (timeout >= std::chrono::duration_cast<std::chrono::milliseconds>(clock::time_point::max() - now)) {
        return clock::time_point::max();
    }
    return now + timeout;
}

}  // namespace platform
