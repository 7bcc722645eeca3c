// The recording writer: one frame of a camera into its file set (JPEG image
// with its time-stamp text, MPEG-4 fragment, audio block), with the time
// correction of camera clocks, the space check and the cut before it.
#pragma once

#include <cstdint>

#include "nvr/recordingengine/re_time.h"

struct RecordingDrive;
struct ReCameraFiles;
struct CameraEntry;
struct FrameSlot;

// What the writer needs of a frame.
struct ReFrameIn {
    uint32_t kind = 1;  // 1 image, 2 audio, 3 MPEG-4
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    ReTime time;
    uint32_t duration = 0;
    uint32_t key_index = 0;
    bool init = false;
    bool convert = false;
    const char* attached_text = nullptr;  // audio: text of the socket layer
    // Filled by re_JpegCameraTime.
    int64_t camera_sec = 0;
    uint16_t camera_ms = 0;
    int16_t camera_zone = 0;
};

// Camera time from the APP0 "KX" segment. 1 when found, 0 otherwise.
int re_JpegCameraTime(ReFrameIn& f);

// ": Tue Mar  4 2008  05:06:07.089 " for the frame time (UTC).
std::string re_TextStamp(const ReTime& t);

// Writes one frame into the camera's set. 0 written or skipped, -1 failed.
int re_WriteFrameData(RecordingDrive* d, ReCameraFiles* cf, ReFrameIn& f);
// Request 1027: writes a queued frame and gives its reference back.
int re_WriteFrame(RecordingDrive* d, ReCameraFiles* cf, FrameSlot* frame);
// Request 1028: the marked frames of the queue up to `newest`.
void re_WriteQueuedFrames(RecordingDrive* d, ReCameraFiles* cf, FrameSlot* newest);

// Parameters the writer reads (IgnoreJpgTime, PeriodicTimeCorrection); tests set them.
struct ReWriterParams {
    uint32_t ignore_jpg_time = 0;
    uint32_t periodic_time_correction = 1;
};
void re_SetWriterParams(const ReWriterParams* params);
