// Axis video server driver: build and parse functions of the Axis request
// table (parameter lists, image size, MJPEG per camera, input check and the
// input-monitor stream).
#pragma once

#include <cstdint>

#include "nvr/recordingengine/include/camera_request_slot.h"

struct CamSocket;
struct ReCamLink;

// Fills build and parse of the Axis table's rows 1..36 (paths stay the plug-in's).
void re_AxisFillTable(CameraRequestSlot* table);
// Whether any input of the server is present (the input requests name them).
bool re_AxisAnyInput(const CamSocket* s);

int32_t re_AxisBuildStream(CamSocket* s, int32_t* auth);
int32_t re_AxisBuildBrand(CamSocket* s, int32_t* auth);
int32_t re_AxisBuildImageSize(CamSocket* s, int32_t* auth);
int32_t re_AxisBuildInputCount(CamSocket* s, int32_t* auth);
int32_t re_AxisBuildMonitor(CamSocket* s, int32_t* auth);
int32_t re_AxisBuildCompression(CamSocket* s, int32_t* auth);
int32_t re_AxisBuildCheck(CamSocket* s, int32_t* auth);
int32_t re_AxisParseSettings(CamSocket* s);
int32_t re_AxisParsePresets(CamSocket* s);
int32_t re_AxisParseBrand(CamSocket* s);
int32_t re_AxisParseServerInfo(CamSocket* s);
int32_t re_AxisParseImageSize(CamSocket* s);
int32_t re_AxisParseInputCount(CamSocket* s);
int32_t re_AxisParseMonitor(CamSocket* s);
int32_t re_AxisParseCodec(CamSocket* s);
int32_t re_AxisParseExposure(CamSocket* s);
int32_t re_AxisParseCompression(CamSocket* s);
int32_t re_AxisParseCheck(CamSocket* s);
