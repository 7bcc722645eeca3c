// The access engine's control, media-reader and event threads started in-process around a
// loopback FastCGI listener, as the engine's main starts them; the event thread only drains its
// queue. A test fixture calls start() from SetUp and stop() from TearDown.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "nvr/accessengine/ae_control.h"
#include "nvr/accessengine/ae_engine.h"
#include "nvr/accessengine/ae_playback.h"
#include "nvr/accessengine/ae_stream.h"
#include "nvr/accessengine/ae_threads.h"
#include "nvr/lib/support/fcgi.h"
#include "nvr/lib/support/log.h"

namespace aetest {

// The engine's log in `dir` at its most detailed level, as the engine's own start opens it.
inline void open_engine_log(const std::filesystem::path& dir) {
    ASSERT_EQ(log_init(dir.string(), "retrievaldaemon", "DAZ Access Engine", "2.0.0.86", 0, LOG_FLAG_APPEND,
                       log_options_access_engine()),
              0);
    log_set_level(5);
}

struct EngineThreads {
    AeContext ctx;  // set ctx.clock before start() for a stream clock of the test's own
    std::unique_ptr<NvrFcgiListener> listener;
    uint32_t ids[3] = {};

    void start() {
        ctx.mreader_queue = MQueue::create();
        ctx.event_queue = MQueue::create();
        ctx.start_stream = ae_stream_start;
        ASSERT_FALSE(NvrFcgiListener::open("127.0.0.1", 0, 5, listener));
        ASSERT_TRUE(ae_thread_start("control", [this] { ae_control_thread(ctx, *listener); }, &ids[0]));
        ASSERT_TRUE(
            ae_thread_start("mreader", [this] { (void)ae_mreader_thread(*ctx.mreader_queue); }, &ids[1]));
        ASSERT_TRUE(ae_thread_start("event", [this] { ae_event_thread_empty(*ctx.event_queue); }, &ids[2]));
    }

    // The engine's own stop: the system shutdown reaches every stream and all threads end by
    // themselves. The context (its queues) goes with the fixture.
    void stop() {
        if (!listener) return;
        EXPECT_TRUE(
            ae_stop_threads(ctx, *listener, ids, std::chrono::steady_clock::now() + std::chrono::seconds(30)))
            << "a thread of the engine outlived its stop";
    }
};

}  // namespace aetest
