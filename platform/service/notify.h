// Readiness and stop notes to systemd by its notify protocol: one datagram to
// the socket named in $NOTIFY_SOCKET; nothing at all when it is unset.
#pragma once

#include <string_view>
#include <system_error>

namespace platform::service {

// Sends `state` (newline-separated "KEY=value" lines). `sent` tells whether a
// service manager was there to receive it.
[[nodiscard]] std::error_code notify(std::string_view state, bool* sent = nullptr);
[[nodiscard]] inline std::error_code notify_ready() {
    return notify("READY=1");
}
[[nodiscard]] inline std::error_code notify_stopping() {
    return notify("STOPPING=1");
}

}  // namespace platform::service
