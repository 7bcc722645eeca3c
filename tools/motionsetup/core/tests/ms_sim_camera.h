// camsim's md camera for the setting client's and the document's tests: the camera on a
// loopback address, its connection record with the camera's account, and the setting requests
// it received.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/text/utf.h"
#include "sim/server.h"
#include "sim/tests/sim_test_util.h"
#include "tools/motionsetup/core/data/ms_setup_data.h"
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

// What a listener reported, as text lines with a number each (what the test counts beside
// them), and the last parameters loaded; waited for from the test's thread.
class EventText {
  public:
    void Add(std::string e, size_t number = 0) {
        std::lock_guard g(m_);
        events_.push_back(std::move(e));
        numbers_.push_back(number);
        cv_.notify_all();
    }
    void AddLoaded(const CKxsData& data, bool first) {
        {
            std::lock_guard g(m_);
            loaded_ = data;
        }
        Add(std::string("loaded ") + (first ? "1" : "0"));
    }
    // `e` reported at least `n` times within 30 s.
    bool WaitFor(const std::string& e, size_t n = 1) {
        std::unique_lock l(m_);
        return cv_.wait_for(l, std::chrono::seconds(30),
                            [&] { return size_t(std::count(events_.begin(), events_.end(), e)) >= n; });
    }
    std::vector<std::string> Events() {
        std::lock_guard g(m_);
        return events_;
    }
    size_t NumberAt(size_t index) {
        std::lock_guard g(m_);
        return numbers_.at(index);
    }
    CKxsData Loaded() {
        std::lock_guard g(m_);
        return loaded_;
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::string> events_;
    std::vector<size_t> numbers_;
    CKxsData loaded_;
};

}  // namespace ms_test
