// The maker's HTTP camera interface driver: build and parse functions of the
// classic and KX-R3 request tables ("-qvhttp-01-" requests and replies).
#pragma once

#include <cstddef>
#include <cstdint>

struct CamSocket;
struct ReCamLink;

int32_t re_MakerBuildVersion(CamSocket* s, int32_t* auth);
int32_t re_MakerParseVersion(CamSocket* s);
int32_t re_MakerBuildOneShot(CamSocket* s, int32_t* auth);
int32_t re_MakerParseOneShot(CamSocket* s);
int32_t re_MakerBuildSystemInfo(CamSocket* s, int32_t* auth);
int32_t re_MakerParseSystemInfo(CamSocket* s);
int32_t re_MakerBuildServerInfo(CamSocket* s, int32_t* auth);
int32_t re_MakerParseServerInfo(CamSocket* s);
int32_t re_MakerParseNothing(CamSocket* s);
// Model type from a "version" text of the classic table.
uint32_t re_MakerModelType(const char* version);
// The image size entry (0..2) nearest to `code`, the smaller first; -1 none.
int32_t re_MakerNearestSize(const ReCamLink* link, int32_t code);
// The reply body as zero-separated lines: start and length.
char* re_MakerBody(CamSocket* s, size_t* length);

// Event socket requests.
int32_t re_MakerBuildOpen(CamSocket* s, int32_t* auth);
int32_t re_MakerParseOpen(CamSocket* s);
int32_t re_MakerBuildClose(CamSocket* s, int32_t* auth);
int32_t re_MakerParseClose(CamSocket* s);
int32_t re_MakerBuildSelected(CamSocket* s, int32_t* auth);
int32_t re_MakerParseSelected(CamSocket* s);
int32_t re_MakerBuildIoConfig(CamSocket* s, int32_t* auth);
int32_t re_MakerParseIoConfig(CamSocket* s);
int32_t re_MakerBuildIoStatus(CamSocket* s, int32_t* auth);
int32_t re_MakerParseIoStatus(CamSocket* s);
int32_t re_MakerBuildNotice(CamSocket* s, int32_t* auth);
int32_t re_MakerParseNotice(CamSocket* s);
// Command socket requests.
int32_t re_MakerBuildPresets(CamSocket* s, int32_t* auth);
int32_t re_MakerParsePresets(CamSocket* s);
int32_t re_MakerBuildPriority(CamSocket* s, int32_t* auth);
int32_t re_MakerParsePriority(CamSocket* s);
int32_t re_MakerBuildCameraInfo(CamSocket* s, int32_t* auth);
int32_t re_MakerParseCameraInfo(CamSocket* s);
int32_t re_MakerBuildExposure(CamSocket* s, int32_t* auth);
int32_t re_MakerParseExposure(CamSocket* s);
int32_t re_MakerParseVideoInfo(CamSocket* s);
// Audio interface ("-qvaudio-01-"): slot 3 information, slot 4 stream.
int32_t re_AudioBuildInfo(CamSocket* s, int32_t* auth);
int32_t re_AudioBuildSend(CamSocket* s, int32_t* auth);
// Setting protocol ("admin"): slot 5 read.
int32_t re_CamsetBuildRead(CamSocket* s, int32_t* auth);
int32_t re_CamsetParseRead(CamSocket* s);
