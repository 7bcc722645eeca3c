// Message numbers of the thread message queues. The numbers are the ones the
// message-driven code was written against, so they keep their values and names.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::thread {

inline constexpr uint32_t WM_NULL = 0x0000;
inline constexpr uint32_t WM_DESTROY = 0x0002;
inline constexpr uint32_t WM_QUIT = 0x0012;
inline constexpr uint32_t WM_TIMECHANGE = 0x001E;
inline constexpr uint32_t WM_COMMAND = 0x0111;
inline constexpr uint32_t WM_TIMER = 0x0113;
inline constexpr uint32_t WM_POWERBROADCAST = 0x0218;
inline constexpr uint32_t WM_DEVICECHANGE = 0x0219;
// First number free for a program's own messages (1024); engine requests
// count up from WM_USER + 1 (1025).
inline constexpr uint32_t WM_USER = 0x0400;
inline constexpr uint32_t WM_APP = 0x8000;

// Default number of messages a queue holds before posts are refused.
inline constexpr size_t kPostedMessageLimit = 10000;

}  // namespace platform::thread
