// Threads of the access engine that others wait for by their kernel id (the
// master reader waits for the stream threads, shutdown for the long-lived ones).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>

// Starts routine on a detached thread; its kernel id in *id. `name` is its tag
// in the log; null tags its lines with its id, which tells one connection's
// stream or reader from another's. 1 when started, 0 when no thread could be created.
[[nodiscard]] int ae_thread_start(const char* name, std::function<void()> routine, uint32_t* id);
// Whether the thread started by ae_thread_start is still running.
bool ae_thread_running(uint32_t id);
// Waits until every listed thread has ended (ids of no running thread count as
// ended) or the deadline passes; true when all have ended.
bool ae_thread_wait(std::span<const uint32_t> ids, std::chrono::steady_clock::time_point deadline);
// Waits until no thread started by ae_thread_start is running, or the deadline passes; true
// when none is. For those that free what the engine's threads use (the engine's stop, and so an
// in-process engine in a test): a reader or stream still ending may post to its master reader's
// queue until it returns.
bool ae_thread_wait_all(std::chrono::steady_clock::time_point deadline);
