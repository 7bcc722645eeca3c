// The camera summary list's cell texts, as pure functions of a camera's recording figures:
// status (with the engine's and the cameras' error texts), recording mode, resolution, frame
// rate, quality class and frames waiting.
#pragma once

#include <cstdint>
#include <string>

#include "nvr/viewer/config/servers/recording_figures.h"

// The text of an error code ("Authentication required" for 20401), empty for an unknown code.
std::u16string CFG_ErrorCodeText(int32_t code);
// The same with its prefix: "HT%d : " (20000s, less 20000), "QV%d : " (30000s), "SN%d : "
// (40000s), "%d : " otherwise.
std::u16string CFG_PrefixedErrorCodeText(int32_t code);

// The status column; empty when the viewer works without storage servers.
std::u16string CFG_StatusText(const CFG_RecordingFigures& f, bool uses_storage_server);
std::u16string CFG_RecordingModeText(int32_t mode);
std::u16string CFG_ResolutionText(const CFG_RecordingFigures& f);
std::u16string CFG_FrameRateCellText(float rate);
std::u16string CFG_QualityText(int32_t quality);

// Columns 3 to 8 of a camera row (mode, status, resolution, f/sec, quality, waiting frames).
struct CFG_CameraRowTexts {
    std::u16string mode;
    std::u16string status;
    std::u16string resolution;
    std::u16string frame_rate;
    std::u16string quality;
    std::u16string waiting_frames;
};
// `server_version`: the storage server's SSCVER (waiting frames from 200 on).
CFG_CameraRowTexts CFG_CameraRow(const CFG_RecordingFigures& f, bool uses_storage_server, int32_t server_version);

// The image of a camera-server type in the configuration image list (5, 6 -> 16; 7..10 -> 17;
// 11 -> 18; 15 -> 20 on a single camera's row, else 4). `single_row` false: the picture drawn
// over a multi-camera server's camera row, which knows no 20.
int32_t CFG_CameraServerTypeImage(int32_t type, bool single_row = true);
