// Document records built from the live registry: camera-server and camera
// records for the configuration files and the re_get replies.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "nvr/lib/recording/document/document.h"
#include "nvr/lib/recording/document/writer.h"

struct CameraEntry;
struct CamsvrEntry;

// Fills `out` (cleared first) from a camera. With NVR_WRITE_SCHEDULES the
// weekdays named in `days` (all when empty; case ignored) and the special
// days; with NVR_WRITE_STATE the status. The days are heap lists: free them
// with nvrxml_free_camera(out, 0). 0, or -1 when memory ran out.
[[nodiscard]] int re_BuildCameraDocument(CameraEntry* camera, NvrCamera* out, uint32_t flags,
                                         const std::vector<std::u16string>* days);
[[nodiscard]] int64_t re_WriteCameraDocument(CameraEntry* camera, NvrOutputFn cb, void* user, uint32_t flags,
                                             const std::vector<std::u16string>* days);
void re_BuildCamsvrDocument(CamsvrEntry* server, NvrCameraServer* out, uint32_t flags);
[[nodiscard]] int64_t re_WriteCamsvrDocument(CamsvrEntry* server, NvrOutputFn cb, void* user, uint32_t flags);
// STATUS of re_CameraStatus's code.
uint32_t re_StatusName(int code);
