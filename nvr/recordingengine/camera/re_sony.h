// Sony SNC camera driver: build and parse functions of the Sony request table
// (inquiry, mjpeg, alarm data, absolute pan/tilt/zoom), plus what the Axis
// driver shares with it: input names, input changes as sensor events and the
// event-stream reader of both families.
#pragma once

#include <cstdint>
#include <string>

#include "nvr/recordingengine/include/camera_request_slot.h"

struct CamSocket;
struct CamsvrEntry;

// Fills build and parse of the Sony table's rows 1..36 (paths stay the plug-in's).
void re_SonyFillTable(CameraRequestSlot* table);

int32_t re_SonyBuildStream(CamSocket* s, int32_t* auth);
int32_t re_SonyBuildCamera(CamSocket* s, int32_t* auth);
int32_t re_SonyBuildPresets(CamSocket* s, int32_t* auth);
int32_t re_SonyBuildSystem(CamSocket* s, int32_t* auth);
int32_t re_SonyBuildAlarm(CamSocket* s, int32_t* auth);
int32_t re_SonyBuildPtz(CamSocket* s, int32_t* auth);
int32_t re_SonyParseSettings(CamSocket* s);
int32_t re_SonyParsePresets(CamSocket* s);
int32_t re_SonyParseSystem(CamSocket* s);
int32_t re_SonyParseServerInfo(CamSocket* s);
int32_t re_SonyParseCameraInfo(CamSocket* s);
int32_t re_SonyParseAlarm(CamSocket* s);
int32_t re_SonyParseCodec(CamSocket* s);
int32_t re_SonyParsePtz(CamSocket* s);

// Model type of a Sony "ModelName" value; `type` when the name is not a Sony model.
uint32_t re_SonyModelType(const char* model, uint32_t type);
// The value of `name` (with its "=") in "a=1&b=2" text: up to "&", a line end
// or the end, at most 255 characters. False when the item is missing.
bool re_SonyItem(const char* text, size_t length, const char* name, std::string* value);

// Shared with the Axis driver.
// The text of the socket's current reply: the event part being parsed on a
// multipart event stream, else the body.
const char* re_DriverText(CamSocket* s, size_t* length);
// Names of inputs 1..3 from string resources 2000 (first language) and 2001
// (second language; a full-width digit when that text does not start ASCII).
void re_DriverInputNames(CamsvrEntry* server);
// Input n (0..2) reads `raw` (before inversion): the input is present, and
// re_InputReport takes the state (SENS from every camera of the server on a change).
void re_DriverInputState(CamSocket* s, int n, bool raw);
// Reads inputs 1..3 from a reply: `item` finds the value of the name made from
// `name_format` and the input's number; a missing or empty value leaves the
// input alone, any other reports it (a number other than 0 is active).
using ReDriverItem = bool (*)(const char* text, size_t length, const char* name, std::string* value);
void re_DriverReadInputs(CamSocket* s, const char* name_format, ReDriverItem item);
// The socket's camera of the request: the lowest mask bit, -1 when none.
int re_DriverMaskCamera(const CamSocket* s);
// Pumps socket `which` of the link when it is idle and not `s` itself (whose own
// pump goes on).
void re_DriverPump(CamSocket* s, int which);
// Progress and camera flags of the parse-only slots both families share.
int32_t re_DriverParseOnly(CamSocket* s);

// Event socket reader of Sony and Axis servers (their alarm and input-monitor
// streams); other families go to the generic reader.
int32_t re_VendorEventRead(CamSocket* s);
