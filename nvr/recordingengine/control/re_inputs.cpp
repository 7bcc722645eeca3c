// Sensor inputs and camera-server motion reported by the camera protocol
// drivers: the per-input and per-area event state and the SENS/MOTN events.
#include "nvr/recordingengine/control/re_inputs.h"

#include <mutex>
#include <string>

#include "nvr/lib/recording/document/document.h"
#include "nvr/lib/support/log.h"
#include "nvr/recordingengine/control/re_record.h"
#include "nvr/recordingengine/control/re_registry.h"

int re_InputReport(CamsvrEntry* server, int32_t index, bool raw, const ReTime* time) {
    if (server == nullptr || index < 0 || index >= static_cast<int32_t>(RE_SENSORS)) return -1;
    CameraEntry* held[RE_CAMSVR_SLOTS] = {};
    bool on = raw;
    std::string host;
    uint16_t port = 0;
    {
        std::lock_guard slock(server->lock);
        // The configuration inverts an input whose contact is closed at rest.
        if (server->flags & (0x8u << index)) on = !on;
        ReCamsvrSensor& sensor = server->sensors[index];
        if (sensor.state == on) return 0;
        sensor.state = on;
        host = server->host;
        port = server->port;
        for (uint32_t i = 0; i < RE_CAMSVR_SLOTS; ++i) {
            CameraEntry* c = server->cameras[i];
            if (c == nullptr || re_CameraDeleting(c)) continue;
            re_CameraHold(c);
            held[i] = c;
        }
    }
    log_detail("Sensor %d of camera server %s:%u %s\n", int(index + 1), host.c_str(), unsigned(port), on ? "on" : "off");
    // The events are raised outside the server's lock where the caller does
    // not hold it; each camera stays alive through its reference.
    const ReTime when = time != nullptr && re_TimeSet(*time) ? *time : re_Now();
    for (CameraEntry* c : held) {
        if (c == nullptr) continue;
        re_CameraEvent(c, &when, NVR_EVENT_SENS, on ? 1 : 0, index);
        re_CameraRelease(c);
    }
    return 1;
}

int re_MotionReport(CameraEntry* camera, int32_t index, bool on, const ReTime* time) {
    if (camera == nullptr || index < 0 || index >= 4 || re_CameraDeleting(camera)) return -1;
    // No camera lock: a driver calls this holding its socket's lock, and the
    // camera's lock comes before a socket's.
    const uint32_t bit = 1u << index;
    const uint32_t before = on ? camera->camsvr_motion.fetch_or(bit) : camera->camsvr_motion.fetch_and(~bit);
    if (((before & bit) != 0) == on) return 0;
    const ReTime when = time != nullptr && re_TimeSet(*time) ? *time : re_Now();
    re_CameraEvent(camera, &when, NVR_EVENT_MOTN, on ? 1 : 0, index + 1);
    return 1;
}
