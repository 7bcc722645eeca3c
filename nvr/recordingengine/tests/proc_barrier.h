// A Proc request of the tests: its handler sets the flag it carries. Proc
// handles requests in order, so once it has run every earlier one has too.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "nvr/recordingengine/re_proc.h"
#include "nvr/recordingengine/re_threads.h"

namespace rectest {

inline constexpr uint32_t kBarrier = 0x7F00;
inline void barrier_handler(EngineThread*, ReMessage& m) {
    reinterpret_cast<std::atomic<bool>*>(m.lparam)->store(true);
}

// Every request posted to Proc before this call has been handled (Proc's
// table needs the barrier row: re_ProcDispatchTable().set(kBarrier, barrier_handler)).
inline bool wait_idle() {
    std::atomic<bool> done{false};
    if (re_PostProcRequest(kBarrier, nullptr, &done, ReProcLimit::None) != 0) return false;
    for (int i = 0; i < 4000; ++i) {
        if (done.load()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

}  // namespace rectest
