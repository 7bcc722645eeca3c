// The set of simulated camera servers one test or one camsim run hosts.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/server.h"

namespace camsim {

class Simulator {
  public:
    Simulator() = default;
    ~Simulator() { stop(); }
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Starts one server per profile; on a failure stops those already started.
    [[nodiscard]] bool start(const std::vector<ServerProfile>& profiles, std::string& error);
    void stop();

    size_t size() const { return servers_.size(); }
    CameraServer& server(size_t i) { return *servers_.at(i); }

  private:
    std::vector<std::unique_ptr<CameraServer>> servers_;
};

}  // namespace camsim
