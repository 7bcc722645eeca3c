// The sockets of the exchange: the listening socket on UDP port 67, read
// with the receiving interface and this PC's address there (IP_PKTINFO),
// and the replies, each from a fresh socket, broadcast out of that same
// interface. The driver watches fd() on its loop; the program with a socket
// notifier.
#pragma once

#include <cstdint>
#include <span>

#include "tools/netprimer/core/npr_bootp.h"
#include "tools/netprimer/core/npr_exchange.h"

namespace netprimer {

inline constexpr uint16_t kServerPort = 67;
inline constexpr uint16_t kClientPort = 68;

class BootpSocket {
  public:
    BootpSocket() = default;
    ~BootpSocket() { Close(); }
    BootpSocket(const BootpSocket&) = delete;
    BootpSocket& operator=(const BootpSocket&) = delete;

    // Opens the listening socket on all local addresses. 0, or the message
    // that ends the program: 2014 (socket), 2016 (setsockopt), 2008 (bind:
    // the port is taken, or this program may not bind it); `error` is errno.
    [[nodiscard]] uint32_t Open(uint16_t port, int& error);
    void Close();
    int fd() const { return fd_; }

    // Reads one waiting datagram into `d` (zero-filled first). 1 read, 0
    // nothing waiting, -1 a failure (errno in `error`: message 2017).
    [[nodiscard]] int Read(Datagram& d, int& error);

  private:
    int fd_ = -1;
};

// Broadcasts a reply to 255.255.255.255:`port` out of the route's
// interface, from its address, through a socket of its own.
SendOutcome SendBroadcastReply(std::span<const uint8_t> bytes, const ReplyRoute& route, uint16_t port = kClientPort);

}  // namespace netprimer
