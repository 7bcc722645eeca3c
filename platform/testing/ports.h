// A TCP port on the loopback interface for a server a test starts (Apache,
// SMTP, simulators, engines), kept for this process until it ends.
//
// A port the kernel hands out for bind(0) is free only for a moment: until the
// server binds it, another test running in parallel can be given the same one,
// and outgoing connections take ports from that same range. So the ports come
// from below the kernel's ephemeral range, and each is claimed with an
// exclusive lock on a file named after it, held (close-on-exec) for the life of
// the process: two test processes never pick one port, and no connection is
// ever given it by the kernel.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <random>
#include <string>

namespace platform::testing {

// Whether a listening socket could bind the port on 127.0.0.1 right now
// (without SO_REUSEADDR: a port with connections in TIME_WAIT is passed over).
inline bool loopback_port_bindable(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// A port from the kernel's ephemeral range (0 when no socket could be bound):
// the fallback when no lock folder can be made.
inline uint16_t ephemeral_loopback_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        port = ntohs(addr.sin_port);
    }
    ::close(fd);
    return port;
}

// The lowest port of the kernel's ephemeral range (32768 when unreadable).
inline unsigned ephemeral_range_start() {
    unsigned low = 32768, high = 60999;
    if (FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        if (std::fscanf(f, "%u %u", &low, &high) != 2) low = 32768;
        std::fclose(f);
    }
    return low;
}

// 0 when no port could be found.
inline uint16_t free_loopback_port() {
    static std::mutex mutex;
    const std::lock_guard<std::mutex> hold(mutex);
    const unsigned top = ephemeral_range_start();
    constexpr unsigned kLowest = 10000;
    if (top <= kLowest + 1000) return ephemeral_loopback_port();
    const std::string folder = "/tmp/nvr-test-ports";
    if (::mkdir(folder.c_str(), 0777) == 0) (void)::chmod(folder.c_str(), 01777);  // every user's tests
    static std::mt19937 random{std::random_device{}()};
    const unsigned span = top - kLowest;
    unsigned port = kLowest + unsigned(random() % span);
    for (unsigned tries = 0; tries < 2000; ++tries, port = kLowest + (port - kLowest + 1) % span) {
        const std::string name = folder + "/" + std::to_string(port);
        const int fd = ::open(name.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) return ephemeral_loopback_port();
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            continue;
        }
        if (loopback_port_bindable(uint16_t(port))) return uint16_t(port);  // fd stays open: the claim
        ::close(fd);
    }
    return 0;
}

}  // namespace platform::testing
