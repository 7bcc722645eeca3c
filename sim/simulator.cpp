// The set of simulated camera servers one test or one camsim run hosts.
#include "sim/simulator.h"

#include <algorithm>

namespace camsim {

// Runs a group of camera servers as one unit. start first stops whatever ran before, then starts
// one server per profile and, last, the discovery responder, which is given raw pointers to the
// servers. If a step fails, those already started are stopped too, so a false return leaves
// nothing running.
bool Simulator::start(const std::vector<ServerProfile>& profiles, std::string& error) {
    stop();
    if (profiles.size() > 8) {
        error = "at most 8 camera servers";
        return false;
    }
    for (const auto& p : profiles) {
        auto server = std::make_unique<CameraServer>(p);
        if (!server->start(error)) {
            stop();
            return false;
        }
        servers_.push_back(std::move(server));
    }
    uint16_t port = 0;
    for (const auto& p : profiles) port = std::max(port, p.discoveryPort);
    if (port != 0 && !startDiscovery(port, error)) {
        stop();
        return false;
    }
    return true;
}

bool Simulator::startDiscovery(uint16_t port, std::string& error) {
    std::vector<const CameraServer*> list;
    for (const auto& s : servers_) list.push_back(s.get());
    return discovery_.start(port, std::move(list), error);
}

void Simulator::stop() {
    // The responder was given pointers to the servers, so it ends before they are destroyed.
    discovery_.stop();
    for (auto& s : servers_) s->stop();
    servers_.clear();
}

}  // namespace camsim
