// LAN discovery responder: one UDP socket for a set of simulated servers.
// Each maker server answers the search datagram from its own loopback
// address; Sony and Axis servers stay silent, as the search is the maker's.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "sim/server.h"

namespace camsim {

// The 43-byte search datagram the responder answers.
inline constexpr char kDiscoverySearch[] = "MV-SEARCH * HTTPU\r\nST: KX\r\nOPTION: HOSTNAME";

// One server's reply text, shaped by its profile's `discovery_reply` knob.
std::string discovery_reply(const ServerProfile& profile, uint16_t port);

class DiscoveryResponder {
  public:
    DiscoveryResponder() = default;
    ~DiscoveryResponder() { stop(); }
    DiscoveryResponder(const DiscoveryResponder&) = delete;
    DiscoveryResponder& operator=(const DiscoveryResponder&) = delete;

    // Binds 0.0.0.0:<port> (0: an ephemeral port) and answers for `servers`,
    // which must outlive the responder.
    [[nodiscard]] bool start(uint16_t port, std::vector<const CameraServer*> servers, std::string& error);
    void stop();
    uint16_t port() const { return port_; }

  private:
    void loop();

    int fd_ = -1;
    uint16_t port_ = 0;
    std::vector<const CameraServer*> servers_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace camsim
