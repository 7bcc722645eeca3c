// The set of simulated camera servers one test or one camsim run hosts.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/discovery.h"
#include "sim/server.h"

namespace camsim {

class Simulator {
  public:
    Simulator() = default;
    ~Simulator() { stop(); }
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Starts one server per profile, and the discovery responder on the
    // largest `discovery_port` of the profiles (none when all are 0); on a
    // failure stops those already started.
    [[nodiscard]] bool start(const std::vector<ServerProfile>& profiles, std::string& error);
    void stop();

    size_t size() const { return servers_.size(); }
    CameraServer& server(size_t i) { return *servers_.at(i); }
    // Starts (or moves) the discovery responder; port 0 takes an ephemeral port.
    [[nodiscard]] bool startDiscovery(uint16_t port, std::string& error);
    uint16_t discoveryPort() const { return discovery_.port(); }

  private:
    std::vector<std::unique_ptr<CameraServer>> servers_;
    DiscoveryResponder discovery_;  // declared last: stops before the servers go
};

}  // namespace camsim
