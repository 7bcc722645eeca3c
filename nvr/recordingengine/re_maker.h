// The maker's HTTP camera interface driver: build and parse functions of the
// classic and KX-R3 request tables ("-qvhttp-01-" requests and replies).
#pragma once

#include <cstddef>
#include <cstdint>

struct CamSocket;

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
// The reply body as zero-separated lines: start and length.
char* re_MakerBody(CamSocket* s, size_t* length);
