// The reader thread of a video task: finds the recordings covering the task,
// reads them in the play direction in batches the stream asks for, sleeps at
// the end of the recordings and wakes when the recording grows or new files
// come, and repositions itself on direction changes.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "nvr/accessengine/ae_playback.h"

// How often a sleeping reader looks for new frames and files.
inline constexpr std::chrono::milliseconds AE_READER_WAKE{5000};

// The most bytes of frames a transfer's reader reads ahead of the stream's next fetch.
inline constexpr uint64_t AE_READER_AHEAD_BYTES = 8u << 20;

// Starts a reader thread (the AeReaderStart of video tasks).
int ae_reader_start(std::unique_ptr<AeReaderParams>& params, uint32_t* thread_id);
// Runs a reader on the calling thread until it ends (for the thread and tests).
void ae_reader_run(AeReaderParams& params);
