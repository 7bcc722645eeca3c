// Sensor inputs and camera-server motion as the camera protocol drivers report
// them: the event state kept per input and per motion area, and the SENS and
// MOTN camera events raised when it changes. One entry for every driver.
#pragma once

#include <cstdint>

#include "nvr/recordingengine/re_time.h"

struct CamsvrEntry;
struct CameraEntry;

// Input `index` (0..2) of `server` as the camera server reports it, before the
// configuration's inversion (server flags bits 3..5). The inverted value is the
// input's state; when it differs from the state last reported, every camera of
// the server raises SENS (state 1 on, 0 off; value `index`) at `time` (null:
// now). Proc records the event only where the camera's period uses the input.
// 1 when the state changed, 0 when it did not, -1 for an index outside 0..2.
// Takes the server's lock (recursive): call it where that lock is held already
// or may be taken, as in a driver's parse function, which the socket layer runs
// under the server's lock.
[[nodiscard]] int re_InputReport(CamsvrEntry* server, int32_t index, bool raw, const ReTime* time = nullptr);

// Camera-server motion of `camera` in area `index` (0..3): on a change of the
// area's reported state the camera raises MOTN with value index + 1 (the
// area numbering of the motion events, 1..4). 1 changed, 0 unchanged, -1 for
// a bad index or a camera being deleted. Takes no lock of its own.
[[nodiscard]] int re_MotionReport(CameraEntry* camera, int32_t index, bool on, const ReTime* time = nullptr);
