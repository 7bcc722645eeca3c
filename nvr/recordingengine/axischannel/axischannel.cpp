// AxisChannel: writes the request paths and read time-outs of the Axis video
// server protocol into the recording engine's Axis request table.
#include <cstddef>

#include "camera_request_slot.h"

namespace {

// Every Axis request lives under the server's CGI folder; the engine's build
// functions append the rest ("mjpg/video.cgi?...", "admin/param.cgi?...").
constexpr const char* kCgi = "axis-cgi";
constexpr int32_t kTimeout = 15000;
// The input monitor answers only when an input changes: a long read bound, as
// for the other protocols' long polls, so that a dead server is still noticed.
constexpr int32_t kLongPoll = 120000;
constexpr uint32_t kRequestRow = 32;

constexpr CameraRequestSlot kRow(int32_t timeout) {
    return CameraRequestSlot{kCgi, nullptr, nullptr, timeout, kRequestRow};
}
constexpr CameraRequestSlot kNone{nullptr, nullptr, nullptr, 0, 0};

// Slot order; the slots with a build function (2, 12, 14, 16, 17, 32, 33)
// have a path, every other slot is parse only.
constexpr CameraRequestSlot kTable[CAMERA_REQUEST_SLOTS] = {
    kNone,           // 0: unused
    kNone,           // 1: protocol version
    kRow(kTimeout),  // 2: motion JPEG stream (the engine's image time-out applies)
    kNone,           // 3: audio information
    kNone,           // 4: audio stream
    kNone,           // 5: default settings
    kNone,           // 6
    kNone,           // 7
    kNone,           // 8: open session
    kNone,           // 9: close session
    kNone,           // 10: camera list
    kNone,           // 11: presets
    kRow(kTimeout),  // 12: brand (model)
    kNone,           // 13: server information
    kRow(kTimeout),  // 14: image size
    kNone,           // 15: selected camera
    kRow(kTimeout),  // 16: number of inputs
    kRow(kLongPoll), // 17: input monitor (long poll)
    kNone,           // 18: event notices
    kNone,           // 19: priority
    kNone,           // 20: request control
    kNone,           // 21: release control
    kNone,           // 22
    kNone,           // 23
    kNone,           // 24
    kNone,           // 25: night mode
    kNone,           // 26
    kNone,           // 27: codec check
    kNone,           // 28: read exposure
    kNone,           // 29
    kNone,           // 30: pan/tilt/zoom speed
    kNone,           // 31
    kRow(kTimeout),  // 32: image compression
    kRow(kTimeout),  // 33: input check
    kNone,           // 34
    kNone,           // 35: shade correction
};

}  // namespace

extern "C" __attribute__((visibility("default"))) void NVR_AXIS_SetRequest(CameraRequestSlot* slot0) {
    if (!slot0) return;
    // Every row 0 to 35 is written, so rows this table leaves empty end
    // without a path whatever they held; row 36 is not the plug-in's.
    for (size_t i = 0; i < CAMERA_REQUEST_SLOTS; ++i) {
        slot0[i].path = kTable[i].path;
        slot0[i].timeout_ms = kTable[i].timeout_ms;
        slot0[i].reserved = kTable[i].reserved;
    }
}
