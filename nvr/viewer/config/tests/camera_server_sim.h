// The camera server the camera server dialogs' tests connect to: a simulated server of the older
// setting protocol (which names its multiplex mode) at 127.0.0.8 with two cameras named in both
// languages, and the count of its requests naming a text.
#pragma once

#include <string>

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

inline size_t RequestsNaming(camsim::CameraServer& server, const std::string& what) {
    size_t n = 0;
    for (const camsim::RequestRecord& r : server.observation().requests())
        if (r.target.find(what) != std::string::npos) ++n;
    return n;
}

}  // namespace cfg_testing
