// Thread start helper: threads that the engines address later by their kernel id.
#pragma once

#include <cstdint>
#include <functional>
#include <thread>

// Starts routine on a new thread and stores its joinable handle. With thread_id
// given, waits until the thread has started and stores its kernel id (the id of
// log tags and thread names). 1 when started, 0 when the thread cannot be created.
[[nodiscard]] int UT_start_thread(std::function<void()> routine, std::thread& handle,
                                  uint32_t* thread_id = nullptr);
