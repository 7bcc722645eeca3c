// A decode module for the tile tests, loaded as "FrameDecoderProbe.dll": every export passes to
// the real module beside the program, and the probe notes what the tiles asked of it. The
// recorded decoders' steering calls (pause, resume, step, fast play) are noted in order, the
// arguments of every Open apart, and a test may arm one SetBuffer answer that the next recorded
// feed gets instead of the real one (the real module answers -5 only when it runs out of memory).
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "nvr/lib/framedecoder/frame_decoder.h"
#include "platform/module/module.h"

#define PROBE_EXPORT __attribute__((visibility("default")))

namespace {

struct Real {
    platform::module::Module module;
    FD_OpenFn* open = nullptr;
    FD_CloseFn* close = nullptr;
    FD_SetBufferFn* set_buffer = nullptr;
    FD_GetImageFn* get_image = nullptr;
    FD_OnPauseFn* on_pause = nullptr;
    FD_OnResumeFn* on_resume = nullptr;
    FD_OnStepFn* on_step = nullptr;
    FD_OnFastForwardFn* on_fast_forward = nullptr;
    FD_GetStateFn* get_state = nullptr;
    FD_GetMPEG4BufferStateFn* buffer_state = nullptr;
};

Real& real() {
    static Real r = [] {
        Real m;
        m.module = platform::module::Module::load("FrameDecoder.dll");
        m.open = m.module.function<FD_OpenFn>("Open");
        m.close = m.module.function<FD_CloseFn>("Close");
        m.set_buffer = m.module.function<FD_SetBufferFn>("SetBuffer");
        m.get_image = m.module.function<FD_GetImageFn>("GetImage");
        m.on_pause = m.module.function<FD_OnPauseFn>("OnPause");
        m.on_resume = m.module.function<FD_OnResumeFn>("OnResume");
        m.on_step = m.module.function<FD_OnStepFn>("OnStep");
        m.on_fast_forward = m.module.function<FD_OnFastForwardFn>("OnFastForward");
        m.get_state = m.module.function<FD_GetStateFn>("GetState");
        m.buffer_state = m.module.function<FD_GetMPEG4BufferStateFn>("GetMPEG4BufferState");
        return m;
    }();
    return r;
}

std::mutex g_lock;
std::vector<std::string> g_calls;  // under g_lock
std::vector<std::string> g_opens;  // under g_lock
std::atomic<int32_t> g_armed_feed{0};

void Note(const std::string& call) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_calls.push_back(call);
}

// The notes of `list` joined by `separator` into `out` (up to `size` bytes with the terminating
// zero); the notes are cleared.
void TakeNotes(std::vector<std::string>& list, char separator, char* out, uint32_t size) {
    std::string joined;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        for (const std::string& c : list) {
            if (!joined.empty()) joined += separator;
            joined += c;
        }
        list.clear();
    }
    if (size == 0) return;
    const size_t n = std::min<size_t>(joined.size(), size - 1);
    std::memcpy(out, joined.data(), n);
    out[n] = 0;
}

}  // namespace

extern "C" {

PROBE_EXPORT int32_t Open(int32_t mode, const char* name, int32_t id, int32_t* handle, void** frameEvent, int32_t a5,
                          int32_t a6, int32_t a7, int32_t a8, int32_t a9) {
    {
        std::string note = std::to_string(mode) + " " + (name ? name : "null") + " " + std::to_string(id);
        for (const int32_t a : {a5, a6, a7, a8, a9}) note += " " + std::to_string(a);
        std::lock_guard<std::mutex> hold(g_lock);
        g_opens.push_back(std::move(note));
    }
    return real().open ? real().open(mode, name, id, handle, frameEvent, a5, a6, a7, a8, a9) : FD_OPEN_FAILED;
}

PROBE_EXPORT int32_t Close(int32_t mode, int32_t handle) {
    return real().close(mode, handle);
}

PROBE_EXPORT int32_t SetBuffer(int32_t mode, int32_t handle, const uint8_t* bytes, int32_t length,
                               const uint8_t* timeStamp) {
    if (mode == 0) {
        if (const int32_t armed = g_armed_feed.exchange(0)) return armed;
    }
    return real().set_buffer(mode, handle, bytes, length, timeStamp);
}

PROBE_EXPORT int32_t GetImage(int32_t mode, int32_t handle, uint8_t* pixels, uint32_t* size, uint8_t* header,
                              uint8_t* timeStampOut, int32_t resetFlag, int32_t* result) {
    return real().get_image(mode, handle, pixels, size, header, timeStampOut, resetFlag, result);
}

PROBE_EXPORT int32_t OnPause(int32_t handle) {
    Note("pause");
    return real().on_pause(handle);
}

PROBE_EXPORT int32_t OnResume(int32_t handle) {
    Note("resume");
    return real().on_resume(handle);
}

PROBE_EXPORT int32_t OnStep(int32_t handle) {
    Note("step");
    return real().on_step(handle);
}

PROBE_EXPORT int32_t OnFastForward(int32_t handle, int32_t factor) {
    Note("fast " + std::to_string(factor));
    return real().on_fast_forward(handle, factor);
}

PROBE_EXPORT int32_t GetState(int32_t mode, int32_t handle, int32_t* state) {
    return real().get_state(mode, handle, state);
}

PROBE_EXPORT int32_t GetMPEG4BufferState(int32_t mode, int32_t handle) {
    return real().buffer_state(mode, handle);
}

// The test's side: the next recorded SetBuffer answers `answer` (0: disarmed).
PROBE_EXPORT void ProbeArmRecordedFeed(int32_t answer) {
    g_armed_feed = answer;
}

// The steering calls noted since the last take, joined by ",", into `out` (up to `size` bytes
// with the terminating zero); the notes are cleared.
PROBE_EXPORT void ProbeTakeCalls(char* out, uint32_t size) {
    TakeNotes(g_calls, ',', out, size);
}

// The Opens since the last take, each "kind host camera a b c d e" (host "null" when none is
// given), joined by ";", in the same way.
PROBE_EXPORT void ProbeTakeOpens(char* out, uint32_t size) {
    TakeNotes(g_opens, ';', out, size);
}
}
