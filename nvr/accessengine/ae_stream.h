// The stream thread of a data connection: checks its data request, sends the
// headers and the start packet, runs the playback tasks of its connection,
// keeps the connection alive, and ends with the close packet.
#pragma once

#include <cstdint>
#include <memory>

#include "nvr/accessengine/ae_context.h"

inline constexpr int64_t AE_KEEPALIVE_MS = 5000;
inline constexpr int AE_STREAM_WAIT_MS = 25;
inline constexpr uint32_t AE_TRANSFER_BUDGET = 0x200000;  // bytes per second and task

// Starts the stream thread (the AeStreamStart of the engine).
int ae_stream_start(std::unique_ptr<AeStreamParams>& params, uint32_t* thread_id);
// The thread's body; returns when the stream has ended.
void ae_stream_thread(AeStreamParams& params);
