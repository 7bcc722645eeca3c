// Cameras of one camera server that is never reached, in the canvas system's configuration: for
// tests of layouts and tiles that need cameras to place but no pictures.
#pragma once

#include <string>
#include <vector>

#include "nvr/viewer/model/config/canvas_system.h"
#include "nvr/viewer/model/config/config_system.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/servers/camera_server.h"

namespace model_testing {

// Cameras named `names`, numbered from 1, of a new classic camera server ("server" at 192.0.2.1,
// where nothing answers) added to the canvas system's configuration, which owns them.
inline std::vector<Camera*> AddUnreachableCameras(const std::vector<std::u16string>& names) {
    auto* server = new CameraServer(u"server", u"192.0.2.1", NVR_CAMSVR_TYPE_KX_R1);
    theCanvasSystem->GetConfigSystem()->AddCameraServer(server);
    std::vector<Camera*> cameras;
    for (const std::u16string& name : names) {
        auto* camera = new Camera(name, u"", int32_t(cameras.size()) + 1, server);
        server->AddCamera(camera);
        cameras.push_back(camera);
    }
    return cameras;
}

// `count` such cameras named "Camera A", "Camera B" and so on.
inline std::vector<Camera*> AddLetteredCameras(int count) {
    std::vector<std::u16string> names;
    for (int i = 0; i < count; ++i) names.push_back(u"Camera " + std::u16string(1, char16_t(u'A' + i)));
    return AddUnreachableCameras(names);
}

}  // namespace model_testing
