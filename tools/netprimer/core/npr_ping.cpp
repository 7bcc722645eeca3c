// The ping test over ICMP datagram or raw sockets.
#include "tools/netprimer/core/npr_ping.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "platform/endian/endian.h"

namespace netprimer {
namespace {

using Clock = std::chrono::steady_clock;
using platform::endian::load_be16;
using platform::endian::store_be16;

// Tests whether an IPv4 address answers ICMP echo requests. PingAddress resolves the text once and
// then calls Echo for each attempt, and Echo opens and closes a socket of its own and matches
// replies by sender, type and sequence. The mode from DetectPingMode decides the socket type and
// also how a received packet is parsed. Everything blocks the calling thread.
constexpr uint8_t kEchoRequest = 8;
constexpr uint8_t kEchoReply = 0;
constexpr size_t kIcmpHeader = 8;

int OpenIcmp(PingMode mode) {
    return ::socket(AF_INET, (mode == PingMode::kDatagram ? SOCK_DGRAM : SOCK_RAW) | SOCK_CLOEXEC, IPPROTO_ICMP);
}

// The Internet checksum over big-endian 16-bit words, with an odd last byte taken as a high byte.
// The words 0x0800 and 0xFFFF add up to 0x107FF, the carry folds back to give 0x0800, and the
// result is 0xF7FF.
uint16_t Checksum(const uint8_t* p, size_t n) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < n; i += 2) sum += load_be16(p + i);
    if (n & 1) sum += uint32_t(p[n - 1]) << 8;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

std::optional<in_addr> Resolve(std::string_view text) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (::getaddrinfo(std::string(text).c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
        return std::nullopt;
    // The address is copied out before freeaddrinfo releases the list. The cast holds because the
    // hints ask for AF_INET only.
    const in_addr a = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    ::freeaddrinfo(found);
    return a;
}

enum class Attempt { kAnswered, kTimedOut, kFailed };

// One echo on a socket of its own; waits up to the time-out for its reply.
Attempt Echo(PingMode mode, in_addr to, uint16_t id, uint16_t sequence, std::chrono::milliseconds timeout) {
    const int fd = OpenIcmp(mode);
    if (fd < 0) return Attempt::kFailed;
    uint8_t packet[kIcmpHeader + kEchoDataSize] = {kEchoRequest, 0};
    store_be16(packet + 4, id);  // a datagram socket puts its own identifier here
    store_be16(packet + 6, sequence);
    // The last data byte keeps the zero from the array's initializer.
    std::memset(packet + kIcmpHeader, 'E', kEchoDataSize - 1);
    // Must come after all other fields are set and while the checksum field itself is still zero.
    store_be16(packet + 2, Checksum(packet, sizeof packet));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr = to;
    if (::sendto(fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != ssize_t(sizeof packet)) {
        ::close(fd);
        return Attempt::kFailed;
    }
    const auto end = Clock::now() + timeout;
    Attempt result = Attempt::kTimedOut;
    for (;;) {
        // Measured against a fixed end, so unrelated packets can't prolong the wait. Rounding up
        // turns a remaining 0.3 ms into 1 ms; rounding down would give 0 and stop too early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, int(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        uint8_t buf[1500];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) {
            result = Attempt::kFailed;  // an ICMP error such as "host unreachable"
            break;
        }
        // A raw socket also receives ICMP packets from other hosts, which are passed over without
        // ending the wait.
        if (from.sin_addr.s_addr != to.s_addr) continue;
        size_t at = 0;
        if (mode == PingMode::kRaw) {
            if (n < 20) continue;
            // The low four bits of the first byte give the IP header's length in 32-bit words:
            // 0x45 gives 5 * 4 = 20 bytes.
            at = size_t(buf[0] & 15) * 4;  // past the IP header
        }
        if (size_t(n) < at + kIcmpHeader || buf[at] != kEchoReply) continue;
        // Drops a late reply to an earlier attempt, which had another sequence number.
        if (load_be16(buf + at + 6) != sequence) continue;
        if (mode == PingMode::kRaw && load_be16(buf + at + 4) != id) continue;
        result = Attempt::kAnswered;
        break;
    }
    ::close(fd);
    return result;
}

}  // namespace

PingMode DetectPingMode() {
    for (PingMode mode : {PingMode::kDatagram, PingMode::kRaw}) {
        const int fd = OpenIcmp(mode);
        if (fd >= 0) {
            ::close(fd);
            return mode;
        }
    }
    return PingMode::kNone;
}

bool PingAddress(std::string_view text, PingMode mode, const PingTiming& timing) {
    if (mode == PingMode::kNone) return false;
    const auto to = Resolve(text);
    if (!to || to->s_addr == 0) return false;
    // Starts at the process ID and counts up atomically, so tests running at the same time in this
    // process use different identifiers.
    static std::atomic<uint16_t> next_id{uint16_t(::getpid())};
    const uint16_t id = next_id++;
    int answered = 0;
    for (int i = 0; i < timing.attempts; ++i) {
        const Attempt a = Echo(mode, *to, id, uint16_t(i + 1), timing.reply_timeout);
        // A failure ends the test at once with "free", even when an earlier attempt was answered;
        // a time-out only moves on to the next attempt.
        if (a == Attempt::kFailed) return false;
        if (a == Attempt::kAnswered) ++answered;
        // Runs after the last attempt too. With the default timing the pauses take 3 seconds, and
        // unanswered attempts add up to 1 second each.
        std::this_thread::sleep_for(timing.pause);
    }
    return answered > 0;
}

}  // namespace netprimer
