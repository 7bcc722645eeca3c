// A simulated camera server in the viewer's model: its camera server (logged in as "admin"), its
// first camera and a personal layout of that camera, all owned by the canvas system; or the
// camera server model alone.
#pragma once

#include <cstdint>
#include <string>

#include "nvr/viewer/model/config/canvas_system.h"
#include "nvr/viewer/model/config/config_system.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/iopoints/io_point_position.h"
#include "nvr/viewer/model/layouts/layout.h"
#include "nvr/viewer/model/layouts/layout_folder.h"
#include "nvr/viewer/model/servers/camera_server.h"
#include "platform/text/utf.h"
#include "sim/server.h"

namespace model_testing {

// A new model of the simulated `server` as a camera server of `type` named `name`, logged in as
// "admin"; the caller owns it (or hands it to the configuration).
inline CameraServer* NewSimulatedServerModel(const camsim::CameraServer& server, int32_t type,
                                             const std::u16string& name = u"server") {
    auto* model = new CameraServer(name, platform::text::utf8_to_utf16(server.address()), type);
    model->SetPort(platform::text::utf8_to_utf16(std::to_string(server.port())));
    model->SetUser(u"admin");
    model->SetPassword(u"admin");
    return model;
}

// The personal layout "Gate view": camera 1 ("Gate") of `server`, a classic camera server, placed
// at the top left in `width` x `height`.
inline Layout* AddCameraLayout(const camsim::CameraServer& server, int32_t width, int32_t height) {
    CameraServer* model = NewSimulatedServerModel(server, NVR_CAMSVR_TYPE_KX_R1);
    theCanvasSystem->GetConfigSystem()->AddCameraServer(model);
    auto* camera = new Camera(u"Gate", u"", 1, model);
    model->AddCamera(camera);
    auto* layout = new Layout;
    layout->SetName(u"Gate view");
    layout->AddPlacement(new IoPointPosition(camera->GetPointer(), 0, 0, width, height));
    theCanvasSystem->GetPersonalLayouts()->AddItem(layout);
    return layout;
}

}  // namespace model_testing
