// The camera summary's reading of a camera's recording status record: which position of
// CS_RecordingStats holds which figure, and the record a camera details reply (the engine's
// STATE block) makes. The model only keeps the positions; their meaning lives here.
#pragma once

#include <cstdint>

#include "nvr/lib/recording/document/document.h"
#include "nvr/viewer/model/servers/server_stats.h"

class CameraServer;

// Recording states of the record (position 1).
enum CFG_RecordingState : int32_t {
    kCFG_StateError = 0,
    kCFG_StateUnknown = 1,
    kCFG_StateNotConnected = 2,
    kCFG_StateIdle = 3,
    kCFG_StateRecording = 4,
    kCFG_StateMonitoring = 5,
    kCFG_StateDisabled = 6,
};

// The figures by name. Positions: 2 picture width and height, 3 error code, 4 stream kind,
// 5 frame rate, 6 quality, 7 recording mode (99 at construction: shown as nothing), 9 bit rate in
// Mbit/s, 10 frames waiting to be written.
struct CFG_RecordingFigures {
    int32_t state = kCFG_StateUnknown;
    int32_t error_code = 0;
    int32_t mode = 99;
    float frame_rate = 0;
    int32_t quality = 50;
    int32_t stream_kind = 2;
    int32_t width = 0;
    int32_t height = 0;
    float bit_rate = 0;
    int32_t waiting_frames = 0;
};

CFG_RecordingFigures CFG_ReadFigures(const CS_RecordingStats& stats);
CS_RecordingStats CFG_MakeStats(const CFG_RecordingFigures& figures);

// STATUS -> state: error 0, disconnected 2, idle and starting 3, monitoring 5, recording 4,
// disabled 6, anything else 2.
int32_t CFG_StateOfStatus(uint32_t status);
// MODE -> recording mode (1->3, 2->5, 3->7, 4->4, 5->6, 6->9, 7->8, 9->10, 10->12, 11->14, 12->11,
// 13->13, 14->15, 15->16, other 0).
int32_t CFG_ModeOfEngineMode(uint32_t mode);
// The figures of a camera details STATE block; R goes through the camera server's stream kinds.
CFG_RecordingFigures CFG_FiguresOfState(const NvrCameraState& state, const CameraServer& server);
