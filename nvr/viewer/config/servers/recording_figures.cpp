// The camera summary's figures in a recording status record (see recording_figures.h).
#include "nvr/viewer/config/servers/recording_figures.h"

#include "nvr/viewer/model/servers/camera_server.h"

// Translates between the numbered positions of a recording status record and named figures, and
// builds those figures from an engine camera state. CFG_FiguresOfState maps status and mode
// through the two table functions; CFG_MakeStats then packs the result into a record, and
// CFG_ReadFigures unpacks it for display. Reader and writer must agree on the positions, so a
// change to one needs the same change in the other.
CFG_RecordingFigures CFG_ReadFigures(const CS_RecordingStats& stats) {
    CFG_RecordingFigures f;
    f.state = stats.GetState();
    stats.GetPair(f.width, f.height);
    f.error_code = stats.GetValue3();
    f.stream_kind = stats.GetValue4();
    f.frame_rate = stats.GetValue5();
    f.quality = stats.GetValue6();
    f.mode = stats.GetValue7();
    f.bit_rate = stats.GetValue9();
    f.waiting_frames = stats.GetValue10();
    return f;
}

CS_RecordingStats CFG_MakeStats(const CFG_RecordingFigures& f) {
    CS_RecordingStats stats;
    stats.SetState(&f.state);
    stats.SetPair(f.width, f.height);
    stats.SetValue3(&f.error_code);
    stats.SetValue4(&f.stream_kind);
    stats.SetValue5(&f.frame_rate);
    stats.SetValue6(&f.quality);
    // The record keeps the mode in one byte, so a value outside 0 to 255 becomes 99, the mode
    // shown as nothing: 300 is stored as 99, not cut to 44.
    const uint8_t mode = uint8_t(f.mode < 0 || f.mode > 255 ? 99 : f.mode);
    stats.SetValue7(&mode);
    stats.SetValue9(f.bit_rate);
    stats.SetValue10(f.waiting_frames);
    return stats;
}

int32_t CFG_StateOfStatus(uint32_t status) {
    switch (status) {
        case NVR_CAMERA_ERROR: return kCFG_StateError;
        case NVR_CAMERA_IDLE:
        case NVR_CAMERA_STARTING: return kCFG_StateIdle;
        case NVR_CAMERA_MONITORING: return kCFG_StateMonitoring;
        case NVR_CAMERA_RECORDING: return kCFG_StateRecording;
        case NVR_CAMERA_DISABLED: return kCFG_StateDisabled;
        default: return kCFG_StateNotConnected;
    }
}

int32_t CFG_ModeOfEngineMode(uint32_t mode) {
    static constexpr int32_t kModes[16] = {0, 3, 5, 7, 4, 6, 9, 8, 0, 10, 12, 14, 11, 13, 15, 16};
    return mode < 16 ? kModes[mode] : 0;
}

CFG_RecordingFigures CFG_FiguresOfState(const NvrCameraState& state, const CameraServer& server) {
    CFG_RecordingFigures f;
    f.state = CFG_StateOfStatus(state.status);
    // In other states the code stays 0, so an old error does not show beside a camera that is
    // recording.
    if (state.status == NVR_CAMERA_ERROR || state.status == NVR_CAMERA_DISCONNECTED) f.error_code = int32_t(state.error_code);
    if (f.state == kCFG_StateRecording) f.bit_rate = float(state.rec_rate);
    f.mode = CFG_ModeOfEngineMode(state.mode);
    f.frame_rate = float(state.rate);
    f.quality = state.q;
    f.stream_kind = server.GetStreamKind(state.r);
    f.width = state.width;
    f.height = state.height;
    f.waiting_frames = state.wait_frames;
    return f;
}
