// A camera session on the simulator for the operation tests: a recording
// callback, a profile per family, a session opened as the main thread opens
// it, and the simulator's request log since a point.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "nvr/viewer/camera/kxc_camera_callback.h"
#include "nvr/viewer/camera/kxc_camera_records.h"
#include "nvr/viewer/camera/kxc_http_command.h"
#include "nvr/viewer/camera/tests/utf_text.h"
#include "sim/server.h"

namespace kxc_testing {

inline kxc_BuilderSettings builder_settings() { return {}; }

// The record of the simulator's server as the operator enters it, with a model hint.
inline KXC_CameraServerInfo record_for(const camsim::CameraServer& server, std::u16string_view hint) {
    KXC_CameraServerInfo r;
    r.host = wide(server.address());
    r.port = server.port();
    r.user = u"admin";
    r.password = u"admin";
    r.server_model = hint;
    r.priority = 20;
    return r;
}

// Records what the session raises.
class RecordingCallback : public KXC_CameraCallbackIF {
  public:
    void ConnectionCallback(int32_t, int32_t) override {}
    void PtzCallback() override { ++ptz; }
    void ControlCallback(int32_t state) override {
        controls.push_back(state);
        if (on_control) on_control(state);
    }
    void ImageCallback(IB_ImageBuffer*, int32_t, int32_t) override {}
    void FocusCallback() override {}
    void CameraInfoCallback() override {}

    std::vector<int32_t> controls;
    int ptz = 0;
    std::function<void(int32_t)> on_control;
};

inline camsim::ServerProfile profile_of(camsim::Family family, const char* model) {
    camsim::ServerProfile p;
    p.family = family;
    p.model = model;
    p.firmware = family == camsim::Family::Sony ? "1.20" : "2.01";
    p.cameras.assign(1, camsim::CameraProfile{});
    return p;
}

// A session opened the way the main thread opens it, with camera 1 selected
// and its record read.
struct Session {
    explicit Session(camsim::CameraServer& server, const char16_t* hint = u"") : r(record_for(server, hint)) {
        r.callback = &callback;
        cmd.Connect(&r, r.host, r.port, r.address, r.user, r.password, 120000);
        opened = cmd.OpenCameraServer(&r, nullptr) == 1 && cmd.VH_Authenticate(r) == 1 && cmd.SetPriority(r, 20);
        (void)cmd.GetServerVersion(r, r.server_model);  // the 2008 servers' form carries no version line
        r.selected_camera = 1;
        r.cameras[0].present = 1;
        opened = opened && cmd.VH_GetCameraInfo(r, 1, r.cameras[0], true) == 1;
    }
    RecordingCallback callback;
    kxc_HttpCommand cmd{builder_settings};
    KXC_CameraServerInfo r;
    bool opened = false;
};

// The authorised requests from `from` on, with their Moonfield-Status.
inline std::vector<std::string> requests_since(camsim::CameraServer& server, size_t from) {
    std::vector<std::string> out;
    const auto log = server.observation().requests();
    for (size_t i = from; i < log.size(); ++i)
        if (log[i].authorised) out.push_back(log[i].target + " [" + log[i].moonfieldStatus + "]");
    return out;
}

inline std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& x : v) s += x + "\n";
    return s;
}

}  // namespace kxc_testing
