// SonyChannel: writes the request paths and read time-outs of the Sony SNC
// camera protocol into the recording engine's Sony request table.
#include <cstddef>

#include "camera_request_slot.h"

namespace {

constexpr int32_t kTimeout = 15000;
constexpr int32_t kLongPoll = 120000;  // alarm data waits for the camera's next alarm
constexpr uint32_t kRequestRow = 32;

// Slot order; build and parse stay the engine's own.
constexpr CameraRequestSlot kRow(const char* path, int32_t timeout) {
    return CameraRequestSlot{path, nullptr, nullptr, timeout, kRequestRow};
}
constexpr CameraRequestSlot kNone{nullptr, nullptr, nullptr, 0, 0};

constexpr CameraRequestSlot kTable[CAMERA_REQUEST_SLOTS] = {
    kNone,                       // 0: unused
    kNone,                       // 1: protocol version (parse only)
    kRow("", kTimeout),          // 2: JPEG image stream (mjpeg)
    kNone,                       // 3: audio information
    kNone,                       // 4: audio stream
    kRow("command", kTimeout),   // 5: inquiry camera (quality)
    kNone,                       // 6
    kNone,                       // 7
    kNone,                       // 8: open session
    kNone,                       // 9: close session
    kNone,                       // 10: camera list
    kRow("command", kTimeout),   // 11: inquiry presetposition
    kRow("command", kTimeout),   // 12: inquiry system (model)
    kRow("command", kTimeout),   // 13: inquiry camera (image size)
    kRow("command", kTimeout),   // 14: inquiry camera (camera information)
    kNone,                       // 15: selected camera
    kNone,                       // 16: IO configuration
    kRow("command", kLongPoll),  // 17: alarm data (long poll)
    kNone,                       // 18: event notices
    kNone,                       // 19: priority
    kNone,                       // 20: request control
    kNone,                       // 21: release control
    kRow("command", kTimeout),   // 22: pan/tilt/zoom/focus
    kNone,                       // 23
    kNone,                       // 24
    kNone,                       // 25: night mode
    kNone,                       // 26
    kRow("command", kTimeout),   // 27: inquiry camera (codec)
    kNone,                       // 28: read exposure
    kNone,                       // 29
    kNone,                       // 30: pan/tilt/zoom speed
    kNone,                       // 31
    kNone,                       // 32: video information
    kNone,                       // 33: input check
    kNone,                       // 34
    kNone,                       // 35: shade correction
};

}  // namespace

extern "C" __attribute__((visibility("default"))) void NVR_SNC_SetRequest(CameraRequestSlot* slot0) {
    if (!slot0) return;
    // Every row 0 to 35 is written, so rows this table leaves empty end
    // without a path whatever they held; row 36 is not the plug-in's.
    for (size_t i = 0; i < CAMERA_REQUEST_SLOTS; ++i) {
        slot0[i].path = kTable[i].path;
        slot0[i].timeout_ms = kTable[i].timeout_ms;
        slot0[i].reserved = kTable[i].reserved;
    }
}
