// Camera configuration files: conf/cameras.cfg with the times of
// conf/cameras.info.cfg, the older conf/cameras.xml, and each network
// drive's camera-server list; loading them into the registry and writing them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "nvr/lib/recording/document/document.h"

struct CameraEntry;
struct ReCamsvrConfig;
struct ReCameraConfig;

inline constexpr const char* RE_CAMERAS_FILE = "conf\\cameras.cfg";
inline constexpr const char* RE_CAMERA_INFO_FILE = "conf\\cameras.info.cfg";
inline constexpr const char* RE_DRIVE_CAMSVRS_FILE = "Pelorin-DAZ\\conf\\NVR_CameraServers.xml";

std::filesystem::path re_CamerasPath();
std::filesystem::path re_CameraInfoPath();
std::filesystem::path re_OldCamerasPath();

// The recording drive of a DIR path's letter, or 0. Tests replace the check.
char re_FindDrive(const char16_t* dir);
void re_SetDriveCheck(bool (*exists)(char letter));

void re_CamsvrFromDocument(const NvrCameraServer& rec, ReCamsvrConfig& server,
                           std::vector<ReCameraConfig>& cameras);
void re_AddCamsvrsFromDocument(const NvrDocument* doc, bool update_list);
void re_LoadDriveCamsvrs(const NvrDocument* doc, char drive);
// -1 when the file cannot be read.
[[nodiscard]] int re_LoadCamsvrFile(const std::filesystem::path& path, bool update_list);
[[nodiscard]] int re_LoadCameras();
// Start-up: cameras.cfg, else cameras.xml (then saved as cameras.cfg).
void re_LoadCamerasAtStartup();

// 0, or -1 when the file cannot be written (the old file then stays).
[[nodiscard]] int re_SaveCameras(const std::filesystem::path& path);
[[nodiscard]] int re_SaveDriveCamsvrs(const std::filesystem::path& path, char drive);
// cameras.info.cfg unless the engine is stopping or re_set is applying changes.
void re_SaveCameraInfo(CameraEntry* camera);
void re_SetConfigBusy(bool busy);
