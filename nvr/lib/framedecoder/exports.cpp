// The ten exports of libFrameDecoder.so over the module's one session table, which is built
// when the library is loaded and takes every session down when it is unloaded.
#include "nvr/lib/framedecoder/frame_decoder.h"
#include "nvr/lib/framedecoder/session_table.h"

#define FD_EXPORT __attribute__((visibility("default")))

namespace {

using framedecoder::playback::CpuLoadMeter;
using framedecoder::playback::EngineConfig;
using framedecoder::playback::SessionTable;

// The meter is declared first so that it outlives the table at unload.
CpuLoadMeter g_meter;
SessionTable g_table(EngineConfig{}, &g_meter);

}  // namespace

extern "C" {

FD_EXPORT int32_t Open(int32_t mode, const char* name, int32_t id, int32_t* handle, void** frameEvent,
                       int32_t a5, int32_t a6, int32_t a7, int32_t a8, int32_t a9) {
    return g_table.Open(mode, name, id, handle, frameEvent, a5, a6, a7, a8, a9);
}

FD_EXPORT int32_t Close(int32_t mode, int32_t handle) {
    return g_table.Close(mode, handle);
}

FD_EXPORT int32_t SetBuffer(int32_t mode, int32_t handle, const uint8_t* bytes, int32_t length,
                            const uint8_t* timeStamp) {
    return g_table.SetBuffer(mode, handle, bytes, length, timeStamp);
}

FD_EXPORT int32_t GetImage(int32_t mode, int32_t handle, uint8_t* pixels, uint32_t* size, uint8_t* header,
                           uint8_t* timeStampOut, int32_t resetFlag, int32_t* result) {
    return g_table.GetImage(mode, handle, pixels, size, header, timeStampOut, resetFlag, result);
}

FD_EXPORT int32_t OnPause(int32_t handle) {
    return g_table.Pause(handle);
}
FD_EXPORT int32_t OnResume(int32_t handle) {
    return g_table.Resume(handle);
}
FD_EXPORT int32_t OnStep(int32_t handle) {
    return g_table.Step(handle);
}
FD_EXPORT int32_t OnFastForward(int32_t handle, int32_t factor) {
    return g_table.FastForward(handle, factor);
}

FD_EXPORT int32_t GetState(int32_t mode, int32_t handle, int32_t* state) {
    return g_table.GetState(mode, handle, state);
}

FD_EXPORT int32_t GetMPEG4BufferState(int32_t mode, int32_t handle) {
    return g_table.GetBufferState(mode, handle);
}
}
