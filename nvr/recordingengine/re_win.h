// The Win thread: an event loop that owns the engine's timers, watches the
// configuration-changed event, the stop request and clock and zone changes,
// and whose end starts the engine's stop.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>

#include "nvr/recordingengine/re_threads.h"
#include "platform/thread/message_queue.h"

// Timer ids on the Win loop.
inline constexpr uint32_t RE_TIMER_DRIVE_CHECK = 1;
inline constexpr uint32_t RE_TIMER_CAMERA_POLL = 2;
inline constexpr uint32_t RE_TIMER_ZONE_CHANGE = 3;
inline constexpr std::chrono::milliseconds RE_DRIVE_CHECK_INTERVAL{300000};

struct ReWinConfig {
    // Waited for before any timer is armed.
    const ReManualEvent* startup_complete = nullptr;
    // Readable when the configuration-changed event is set; -1 for none.
    int config_event_fd = -1;
    // Readable once a stop is requested (SIGTERM/SIGINT); -1 for none.
    int stop_fd = -1;
    // Runs on the Win thread for the stop request before the loop ends (the
    // service control handler's part).
    std::function<void()> on_stop_request;
    // Reads conf/re.cfg again; runs on the Win thread.
    std::function<void()> on_config_changed;
    // Every 300000 ms: file request 1041 to every drive.
    std::function<void()> on_drive_timer;
    // The camera poll timer, when its interval is not zero.
    std::chrono::milliseconds poll_interval{0};
    std::function<void()> on_poll_timer;
    // The zone file whose replacement is a time-zone change.
    std::filesystem::path zone_file = "/etc/localtime";
    // After the loop ended: raises engine event NVRR 0.
    std::function<void()> on_quit;
    // Gets WM_QUIT once Win has ended (the main thread's queue).
    platform::thread::MessageQueue* main_queue = nullptr;
};

// Starts Win (it waits for the start-up-complete event before arming timers).
[[nodiscard]] int re_StartWinThread(ReWinConfig config);
// Posts WM_QUIT to Win: the stop of the whole engine.
void re_StopWinThread();
// Waits at most `bound` for Win to end; frees its record when it did.
void re_JoinWinThread(std::chrono::milliseconds bound);
EngineThread* re_WinThread();

// One-shot timers of other parts of the engine on the Win loop, armed and
// killed from any thread (ids from RE_TIMER_FIRST_FREE on). `fn` runs on Win
// and must take no lock that the thread killing the timer may hold. False
// when Win does not run or the kernel refuses the timer.
inline constexpr uint32_t RE_TIMER_FIRST_FREE = 0x100;
[[nodiscard]] bool re_WinSetTimer(uint32_t id, std::chrono::milliseconds delay, std::function<void()> fn);
bool re_WinKillTimer(uint32_t id);

// Window procedure rows for thread messages below 1024 (WM_TIMECHANGE,
// WM_DEVICECHANGE, ...); the engine's parts add theirs before Win starts. The
// default row for WM_TIMECHANGE posts a re-evaluation of all cameras.
ReDispatch& re_WinProcTable();
void re_WinResetProcTable();

// The first second after `from` at which the local zone's offset or daylight
// flag differs from that at `from`, looking at most `horizon` seconds ahead;
// -1 when none. Daylight-saving changes send no notice here, so Win arms a
// timer for the next one.
int64_t re_NextZoneTransition(int64_t from, int64_t horizon);
