// The set of simulated camera servers one test or one camsim run hosts.
#include "sim/simulator.h"

namespace camsim {

bool Simulator::start(const std::vector<ServerProfile>& profiles, std::string& error) {
    stop();
    if (profiles.size() > 4) {
        error = "at most 4 camera servers";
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
    return true;
}

void Simulator::stop() {
    for (auto& s : servers_) s->stop();
    servers_.clear();
}

}  // namespace camsim
