// The ten exports of libFrameDecoder.so, which the viewer binds by name after loading
// "FrameDecoder.dll" through the module loader. Mode 0 selects an independent (recorded)
// session, any other mode a shared (live) session keyed by name and id.
#pragma once

#include <cstdint>

extern "C" {

// Open results.
#define FD_OPEN_FAILED 0
#define FD_OPEN_OK 1
#define FD_OPEN_TABLE_FULL 2

// SetBuffer results.
#define FD_FEED_ACCEPTED 1
#define FD_FEED_SLOW_DOWN 2
#define FD_FEED_NOT_OPENED 0
#define FD_FEED_NO_ROOM (-1)
#define FD_FEED_STOPPED (-2)
#define FD_FEED_BAD_FORM (-3)
#define FD_FEED_NOT_SUPPORTED (-4)
#define FD_FEED_FAILED (-5)

// GetImage result values.
#define FD_IMAGE_NONE 1
#define FD_IMAGE_PICTURE 3

// Engine states.
#define FD_STATE_STOPPED 0
#define FD_STATE_STARTING 1
#define FD_STATE_RUNNING 2
#define FD_STATE_FAILED 3

// Mode 0: a5 largest block size (0 default), a6/a7 low/high halves of an input limit.
// Other modes: a5 lag limit in ms (0 default), a8 load control on when not 0, a9 load
// threshold in percent. name is UTF-8 (nullptr reads as ""). The frame event handle is a
// framedecoder::FrameEvent (frame_event.h), valid until the session's last Close.
typedef int32_t FD_OpenFn(int32_t mode, const char* name, int32_t id, int32_t* handle, void** frameEvent,
                          int32_t a5, int32_t a6, int32_t a7, int32_t a8, int32_t a9);
typedef int32_t FD_CloseFn(int32_t mode, int32_t handle);
// timeStamp: 16 bytes (seconds in bytes 0-3, milliseconds in bytes 8-9), mode 0 only.
typedef int32_t FD_SetBufferFn(int32_t mode, int32_t handle, const uint8_t* bytes, int32_t length,
                               const uint8_t* timeStamp);
// size: on entry the capacity of pixels in bytes, on exit the pixel bytes copied. A picture
// larger than the capacity copies only the 40-byte header (biSizeImage tells the size
// needed) and gives result 1.
typedef int32_t FD_GetImageFn(int32_t mode, int32_t handle, uint8_t* pixels, uint32_t* size, uint8_t* header,
                              uint8_t* timeStampOut, int32_t resetFlag, int32_t* result);
typedef int32_t FD_OnPauseFn(int32_t handle);
typedef int32_t FD_OnResumeFn(int32_t handle);
typedef int32_t FD_OnStepFn(int32_t handle);
typedef int32_t FD_OnFastForwardFn(int32_t handle, int32_t factor);
typedef int32_t FD_GetStateFn(int32_t mode, int32_t handle, int32_t* state);
typedef int32_t FD_GetMPEG4BufferStateFn(int32_t mode, int32_t handle);

FD_OpenFn Open;
FD_CloseFn Close;
FD_SetBufferFn SetBuffer;
FD_GetImageFn GetImage;
FD_OnPauseFn OnPause;
FD_OnResumeFn OnResume;
FD_OnStepFn OnStep;
FD_OnFastForwardFn OnFastForward;
FD_GetStateFn GetState;
FD_GetMPEG4BufferStateFn GetMPEG4BufferState;
}
