// The camera server the camera server dialogs' tests connect to: a simulated server of the older
// setting protocol (which names its multiplex mode) at 127.0.0.8 with two cameras named in both
// languages; starting a server; waiting for a condition; the count of its requests naming a text.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/testing/tools.h"
#include "sim/observe.h"
#include "sim/server.h"

namespace cfg_testing {

inline camsim::ServerProfile TwoCameraServer() {
    camsim::ServerProfile p;
    p.family = camsim::Family::Classic;
    p.model = "KX-R1";
    p.firmware = "2.01";
    p.address = "127.0.0.8";
    p.multiCamera = true;
    p.cameras.assign(2, camsim::CameraProfile{});
    p.cameras[0].name = "Gate";
    p.cameras[0].nameJa = "正門";
    p.cameras[1].name = "Yard";
    p.cameras[1].nameJa = "中庭";
    return p;
}

// Until `done` holds or the bound passes (false), `step` between the looks: the session's and the
// search's threads work meanwhile, and a step that runs the event loop lets their posts through.
template <class Pred, class Step>
bool Eventually(Pred done, Step step) {
    const auto give_up = std::chrono::steady_clock::now() + platform::testing::kArrives;
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        step();
    }
    return true;
}

// Starts the simulated server, or says why it could not.
inline ::testing::AssertionResult Started(camsim::CameraServer& server) {
    std::string error;
    if (server.start(error)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the simulator did not start: " << error;
}

inline size_t RequestsNaming(camsim::CameraServer& server, const std::string& what) {
    size_t n = 0;
    for (const camsim::RequestRecord& r : server.observation().requests())
        if (r.target.find(what) != std::string::npos) ++n;
    return n;
}

}  // namespace cfg_testing
