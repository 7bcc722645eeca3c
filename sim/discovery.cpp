// LAN discovery responder of the camera simulator.
#include "sim/discovery.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace camsim {

// Answers LAN search datagrams on behalf of a set of simulated servers. start() binds one UDP
// socket and launches a thread in loop(), which filters what arrives and replies for each maker
// server through a short-lived socket bound to that server's own address; discovery_reply() builds
// the text in the variant the profile asks for. The thread reads fd_ and servers_ without a lock,
// so start() fills them before it creates the thread, and stop() joins before it closes the
// descriptor.
std::string discovery_reply(const ServerProfile& p, uint16_t port) {
    const std::string portText = std::to_string(port);
    std::string server = p.model_or_default() + "/" + p.firmware;
    if (p.discoveryReply == DiscoveryReply::ServerNoSlash) server = p.model_or_default() + " " + p.firmware;
    std::string text = "HTTPU 200 OK\r\nLOCATION: http://" + p.address + ":" + portText + "/\r\nSERVER: " + server +
                       "\r\nST: " + (p.discoveryReply == DiscoveryReply::StOther ? "XX" : "KX") + "\r\n";
    if (p.discoveryReply == DiscoveryReply::PortZero)
        text += "PORT: 0\r\n";
    else if (p.discoveryReply != DiscoveryReply::NoPort)
        text += "PORT: " + portText + "\r\n";
    text += "HOSTNAME: " + p.serverName + "\r\n";
    return text;
}

bool DiscoveryResponder::start(uint16_t port, std::vector<const CameraServer*> servers, std::string& error) {
    // A running responder is stopped first, so a restart does not replace fd_ or servers_ under a
    // live thread.
    stop();
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("discovery socket: ") + std::strerror(errno);
        return false;
    }
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_ANY);  // broadcasts reach only a socket bound to any address
    sa.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        error = "discovery port " + std::to_string(port) + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    // With port 0 the kernel picks the port, so the bound address is read back to learn it.
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    fd_ = fd;
    servers_ = std::move(servers);
    // The stop() above left the flag set; uncleared, it would end the new thread's loop at once.
    stopping_ = false;
    thread_ = std::thread([this] { loop(); });
    return true;
}

void DiscoveryResponder::stop() {
    stopping_ = true;
    // poll() in loop() wakes at least every 100 ms to look at the flag, which bounds the wait
    // here.
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void DiscoveryResponder::loop() {
    // sizeof counts the array's closing null, which is no part of the datagram.
    const std::string_view search(kDiscoverySearch, sizeof kDiscoverySearch - 1);
    while (!stopping_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buf[1500];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) continue;
        // Only the exact search from a loopback sender: the simulator never
        // answers the machine's real network.
        if (std::string_view(buf, size_t(n)) != search || (ntohl(from.sin_addr.s_addr) >> 24) != 127) continue;
        for (const CameraServer* s : servers_) {
            const ServerProfile& prof = s->profile();
            if (!is_maker(prof.family)) continue;
            int out = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            if (out < 0) continue;
            sockaddr_in own{};
            own.sin_family = AF_INET;
            inet_pton(AF_INET, prof.address.c_str(), &own.sin_addr);
            if (::bind(out, reinterpret_cast<sockaddr*>(&own), sizeof own) == 0) {
                const std::string reply = discovery_reply(prof, s->port());
                const int times = prof.discoveryReply == DiscoveryReply::Twice ? 2 : 1;
                for (int i = 0; i < times; ++i)
                    ::sendto(out, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
            }
            ::close(out);
        }
    }
}

}  // namespace camsim
