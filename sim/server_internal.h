// Connection and exchange records shared by the simulator's server sources.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "sim/server.h"

namespace camsim {

struct CameraServer::Connection {
    int fd = -1;
    uint64_t id = 0;
    uint16_t peerPort = 0;
    std::string inbuf;
    std::thread thread;
    std::atomic<bool> finished{false};
    bool peerEof = false;

    bool sendAll(std::string_view data) {
        while (!data.empty()) {
            ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            data.remove_prefix(size_t(n));
        }
        return true;
    }
    bool sendAll(const Bytes& data) {
        return sendAll(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    }
    // True when the client has closed or half-closed its side (EOF waiting).
    bool peerGone();
};

struct CameraServer::Exchange {
    Connection& conn;
    HttpRequest& req;
    std::optional<Fault> fault;
    bool keepAlive = false;
    uint64_t dropGen = 0;

    bool faultIs(FaultKind k) const { return fault && fault->kind == k; }
};

// The maker's error marker line.
inline constexpr const char* kErrorMarker = "--- Pelorin Moonfield Http Server Error ---";

}  // namespace camsim
