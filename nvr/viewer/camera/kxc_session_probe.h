// A camera session's opening as its main thread runs it, on one command
// object: open and identify the server, read both camera lists, the camera
// information, both preset lists, the panorama list and pictures. The
// headless probe and the tests use it to see the record the viewer holds.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "nvr/viewer/camera/kxc_http_command.h"

struct kxc_SessionProbe {
    int32_t opened = 0;  // 1 when the session opened
    int32_t server_class = 0;  // the command layer's class of the server at the end
    KXC_CameraServerInfo record;
    kxc_CameraNameMap names1033, names1041;
    std::array<std::unique_ptr<uint8_t[]>, 4> panorama_bytes;  // by panorama entry
    std::array<int32_t, 4> panorama_sizes{};
    // Results of the steps after the opening, for tests and the probe's report.
    int32_t lists = 0, infos = 0, presets = 0, panoramas = 0;
};

// Runs the opening on `cmd` for `record` (host, port, user, password and the
// model hint set). Steps after a failed open are not run.
void kxc_ProbeSession(kxc_HttpCommand& cmd, KXC_CameraServerInfo record, kxc_SessionProbe& out);

// The record as JSON (names as UTF-8; panorama pictures by size and the
// lower-case hex SHA-256 the caller computes).
std::string kxc_ProbeJson(const kxc_SessionProbe& probe, const std::array<std::string, 4>& panorama_sha256);
