// What the stream client hands its users: the time of a frame, the callbacks
// of video and event streams and of a connection's state, and the codes a
// frame callback gets without data.
#pragma once

#include <cstdint>

// The time of a frame: seconds since 1970-01-01 00:00 UTC and milliseconds.
// An invalid recorder time from the server gives seconds -1 and milliseconds
// 0xFFFF; state notices carry an all-zero time.
struct VSP_TimeStamp {
    int64_t seconds = 0;
    uint16_t milliseconds = 0;
    friend bool operator==(const VSP_TimeStamp&, const VSP_TimeStamp&) = default;
};

inline constexpr int64_t VSP_INVALID_SECONDS = -1;
inline constexpr uint16_t VSP_INVALID_MILLISECONDS = 0xFFFF;

// Called for every frame and state notice of a video stream, on the data
// connection's thread (frames, markers, end of stream) or the command thread
// (state codes 2 and 3), with the connection's client lock held. With data:
// one recorded frame, `info` the packet's zone word. Without data `size` is
// one of the VSP_FRAME_* codes. The result is ignored.
using VSP_FrameCallback = int (*)(void* context, const VSP_TimeStamp& time, uint32_t info,
                                  const uint8_t* data, uint32_t size);

inline constexpr uint32_t VSP_FRAME_END_OF_STREAM = 0;  // the server ended the stream
inline constexpr uint32_t VSP_FRAME_MARKER = 1;         // position marker: `time` is the play position
inline constexpr uint32_t VSP_FRAME_CONNECTION_LOST = 2;
inline constexpr uint32_t VSP_FRAME_CONNECTION_SET_UP = 3;

// Called with the body of one event-list packet (a big-endian 32-bit count,
// then that many NUL-terminated lines), and with no data and size 0 at the
// end of the stream. Same thread and lock as frame callbacks. Result ignored.
using VSP_EventCallback = int (*)(void* context, const uint8_t* data, uint32_t size);

// A connection's notices, on its command thread with its client lock held:
// VSP_NOTIFY_SET_UP after every successful setup, VSP_NOTIFY_DOWN in every
// round the connection spends without a server.
using VSP_NotifyCallback = void (*)(void* context, int32_t code);

inline constexpr int32_t VSP_NOTIFY_SET_UP = 0;
inline constexpr int32_t VSP_NOTIFY_DOWN = 1;

// The end of an event time range that stands for "no end": events still to
// come. Compared by equality only (it lies in 2029); the wire form of such a
// range is its start alone.
inline constexpr int64_t VSP_EVENT_OPEN_END = 1892160000;
