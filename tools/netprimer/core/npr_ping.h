// `PingAddress`: whether a new address already answers an ICMP echo. ICMP
// datagram sockets where the system's ping group range admits this program,
// else a raw socket where it may open one, else no test at all (message 2019
// once, every address counts as free). The test blocks for three to six
// seconds (scaled in tests): the program runs it on a worker.
#pragma once

#include <chrono>
#include <string_view>

namespace netprimer {

enum class PingMode { kDatagram, kRaw, kNone };

// Which socket this process may ping with; kNone means message 2019.
PingMode DetectPingMode();

struct PingTiming {
    int attempts = 3;
    std::chrono::milliseconds reply_timeout{1000};
    std::chrono::milliseconds pause{1000};  // after each attempt
};

inline constexpr size_t kEchoDataSize = 18;  // 17 letters "E" and a zero

// True when the address (dotted or a host name) answered at least one of
// the attempts. An unresolvable text, address 0, kNone, and any failure but
// a time-out count as free.
bool PingAddress(std::string_view text, PingMode mode, const PingTiming& timing = {});

}  // namespace netprimer
