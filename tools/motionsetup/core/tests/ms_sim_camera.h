// camsim's md camera for the setting client's and the document's tests: the camera on a
// loopback address, its connection record with the camera's account, and the setting requests
// it received.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/text/utf.h"
#include "sim/server.h"
#include "sim/tests/sim_test_util.h"
#include "tools/motionsetup/core/ms_host.h"

namespace ms_test {

// The prefix of MotionSetup's setting requests on camsim's camera.
inline const std::string kSettingPrefix = "/admin/-set-?em=1&lg=en&";

inline std::unique_ptr<camsim::CameraServer> start_md_camera(const std::string& address = "127.0.0.1",
                                                             size_t cameras = 1) {
    camsim::ServerProfile p = camsim::test::profile_of(camsim::Family::KxR3, address);
    p.md.enabled = true;
    p.cameras.resize(cameras);
    return camsim::test::start_server(p);
}

// The camera's connection record (account "admin", "admin").
inline std::unique_ptr<CKxsHost> host_of(const camsim::CameraServer& cam) {
    auto host = std::make_unique<CKxsHost>(platform::text::utf8_to_utf16(cam.address()), cam.port());
    (void)host->SetAccount(u"admin", u"admin");
    return host;
}

// The targets of the requests with the account (libcurl's first try of each draws the
// challenge), from index `from` on.
inline std::vector<std::string> authorised_targets(camsim::CameraServer& cam, size_t from = 0) {
    std::vector<std::string> out;
    for (const auto& r : cam.observation().requests())
        if (r.authorised) out.push_back(r.target);
    out.erase(out.begin(), out.begin() + std::ptrdiff_t(std::min(from, out.size())));
    return out;
}

// The setting requests among `targets`, without their common prefix.
inline std::vector<std::string> setting_requests(const std::vector<std::string>& targets) {
    std::vector<std::string> out;
    for (const auto& t : targets)
        if (t.rfind(kSettingPrefix, 0) == 0) out.push_back(t.substr(kSettingPrefix.size()));
    return out;
}

}  // namespace ms_test
