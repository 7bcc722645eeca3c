// Camera request tables: five tables of slots 1..36 (session, classic, KX-R3,
// Sony, Axis), chosen by the camera-server type on every use, and the two
// request-table plug-ins that fill the Sony and Axis rows.
#pragma once

#include <cstdint>

#include "nvr/recordingengine/include/camera_request_slot.h"

enum class ReTableKind { Session, Classic, KxR3, Sony, Axis };

ReTableKind re_ReqTableKind(uint32_t type);
// The table (37 rows, slot s at row s) serving a camera-server type.
const CameraRequestSlot* re_ReqTableFor(uint32_t type);
// Loads "SonyChannel.dll" and "AxisChannel.dll"; a missing module only
// leaves its servers unconnected.
void re_ReqTableLoadPlugins();
void re_ReqTableUnloadPlugins();
// False for a Sony or Axis type whose module is not loaded.
bool re_ReqTableUsable(uint32_t type);
int32_t re_ReqTableImageTimeout();
void re_ReqTableSetImageTimeout(int32_t ms);
