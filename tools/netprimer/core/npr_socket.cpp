// The listening socket and the replies.
#include "tools/netprimer/core/npr_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/netprimer/core/npr_strings.h"

namespace netprimer {

// Receives datagrams on one bound, non-blocking UDP socket and sends each reply from a short-lived
// socket of its own. Open stores the descriptor only after every step has succeeded, so a failed
// Open leaves the object closed. Read records the interface and local address a datagram came in
// on, and SendBroadcastReply takes the same two facts in its route to send out of that interface.
// System errors are handed back as errno values beside a message number or failure kind.
uint32_t BootpSocket::Open(uint16_t port, int& error) {
    Close();
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = errno;
        return kStrSocketError;
    }
    const int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 ||
        ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0) {
        // Saved before close, which may change errno.
        error = errno;
        ::close(fd);
        return kStrSetsockoptError;
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    sa.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        error = errno;
        ::close(fd);
        return kStrPortInUse;
    }
    fd_ = fd;
    return 0;
}

void BootpSocket::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// Returns 1 for a datagram, 0 when there is nothing to read now, and -1 with errno in `error`.
// After a 0 the bytes are already cleared, but the other fields still hold their earlier values.
int BootpSocket::Read(Datagram& d, int& error) {
    // Bytes behind a short datagram read as zero instead of showing the previous one's content.
    d.bytes.fill(0);
    sockaddr_in from{};
    iovec iov{d.bytes.data(), d.bytes.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
    msghdr m{};
    m.msg_name = &from;
    m.msg_namelen = sizeof from;
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd_, &m, 0);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
        error = errno;
        return -1;
    }
    d.length = size_t(n);  // a longer datagram was cut to the buffer (MSG_TRUNC)
    d.source = ntohl(from.sin_addr.s_addr);
    // These zeros stay when the kernel attaches no packet information; the send side then leaves
    // the choice of interface to routing.
    d.local_address = 0;
    d.interface_index = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
        if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_PKTINFO) continue;
        in_pktinfo info;
        std::memcpy(&info, CMSG_DATA(c), sizeof info);
        // ipi_spec_dst is the local address for the packet. The header's destination, ipi_addr,
        // would be the broadcast address for a broadcast datagram.
        d.local_address = ntohl(info.ipi_spec_dst.s_addr);
        d.interface_index = info.ipi_ifindex;
    }
    return 1;
}

SendOutcome SendBroadcastReply(std::span<const uint8_t> bytes, const ReplyRoute& route, uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {SendFailure::kSocket, errno};
    const int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
        const int e = errno;
        ::close(fd);
        return {SendFailure::kSetsockopt, e};
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    to.sin_port = htons(port);
    iovec iov{const_cast<uint8_t*>(bytes.data()), bytes.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr m{};
    m.msg_name = &to;
    m.msg_namelen = sizeof to;
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    // Out of the interface the camera was heard on, whatever the routing
    // table says (a set-up network often has no default route at all).
    if (route.interface_index > 0) {
        // The control buffer is attached only with a known interface; otherwise sendmsg gets no
        // control data at all.
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&m);
        c->cmsg_level = IPPROTO_IP;
        c->cmsg_type = IP_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo info{};
        info.ipi_ifindex = route.interface_index;
        // On sending, this field asks for the source address, so the reply carries the address of
        // the interface it leaves by.
        info.ipi_spec_dst.s_addr = htonl(route.local_address);
        std::memcpy(CMSG_DATA(c), &info, sizeof info);
    }
    SendOutcome out;
    // errno is taken here, before the close below can change it. A count other than the full size
    // is a failure as well.
    if (::sendmsg(fd, &m, 0) != ssize_t(bytes.size())) out = {SendFailure::kSend, errno};
    ::close(fd);
    return out;
}

}  // namespace netprimer
