// Start-up and stop of the recording engine: the fixed start order of its
// threads, the main thread's message loop, the stop sequence with bounded
// waits, and the state the whole engine shares (tuning values, drive-letter marks).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "nvr/recordingengine/re_args.h"
#include "nvr/recordingengine/re_params.h"
#include "nvr/recordingengine/re_threads.h"
#include "platform/sync/file_lock.h"

inline constexpr const char* RE_LOG_BASE_NAME = "capturedaemon";
inline constexpr const char* RE_PROGRAM_NAME = "DAZ Recording Engine";
inline constexpr const char* RE_VERSION = "2.0.0.86";
// The file mode mask of a running engine: nothing for other accounts.
inline constexpr unsigned RE_UMASK = 027;
// At install, the group both engines' services run in (Group=), so that the
// access engine reads what the recording engine writes.
inline constexpr const char* RE_ENGINE_GROUP_ENV = "HALVI_ENGINE_GROUP";
// The engine's claim of its data folder (run/capturedaemon.lock).
inline constexpr const char* RE_DATA_CLAIM = "capturedaemon";

enum class ReRunMode { Process, Service };

struct ReEngineOptions {
    ReRunMode mode = ReRunMode::Process;
    // Take SIGTERM/SIGINT as the stop request (the program does; in-process
    // tests stop the engine with re_StopWinThread instead).
    bool watch_signals = true;
    std::filesystem::path zone_file = "/etc/localtime";
    // Longest wait for any one thread at stop.
    std::chrono::milliseconds thread_stop_bound{20000};
};

// 1 when the engine runs, 0 when the data folder cannot be had. `state`
// continues the option scan after the mode letter.
[[nodiscard]] int re_Startup(ReArgs& args, ReGetopt& state, const ReEngineOptions& options);
// Runs the main thread's loop until Win has ended, then the stop sequence.
void re_MessageLoop();
void re_Stop();
void re_Cleanup();

// The start-up-complete event (manual reset): Win and Proc wait on it.
ReManualEvent& re_StartupComplete();

const ReParameters& re_Params();
const ReLoadReduction& re_LoadReductionValues();
uint32_t re_PostMessageLimit();
const ReStartOptions& re_Options();
const std::string& re_HostName();
bool re_RunsAsService();

// Drive-letter marks: letters whose network drive could not be mapped.
void re_MarkDriveLetter(char letter);
bool re_DriveLetterMarked(char letter);
void re_ClearDriveLetterMarks();

// Engine events raised by the shell (engine started and stopped, drive not
// mapped); the events part of the engine replaces the default, which logs.
using ReEngineEventHook = void (*)(const char* code, int state, uint32_t value);
void re_SetEngineEventHook(ReEngineEventHook hook);
void re_RaiseEngineEvent(const char* code, int state, uint32_t value);

// The camera poll timer's work (every PollCameraInterval seconds on the Win
// thread, once start-up has completed); set before start-up.
void re_SetCameraPollHandler(void (*handler)());

// Dispatch tables of the threads whose work the engine's parts bring.
ReDispatch& re_SockDispatchTable();
ReDispatch& re_EmailDispatchTable();
// The running Email thread (none before start-up and after stop).
EngineThread* re_EmailThread();
ReDispatch& re_RepairDispatchTable();
// The running Repair thread (none before start-up step 24 and after stop).
EngineThread* re_RepairThread();
ReDispatch& re_WebDispatchTable();
ReDispatch& re_DriveDispatchTable();

// The FastCGI interface's part of start and stop: `open` right after the
// log starts, before any camera or drive (0, or -1 when the listener cannot
// be had: start-up then fails, so that no engine records without its web
// face); `started` once the Web thread runs (it hands the thread its accept
// loop), `stopping` before the Web thread is asked to end (it ends a blocked
// accept). Set before start-up.
struct ReWebHooks {
    int (*open)() = nullptr;
    void (*started)(EngineThread& web) = nullptr;
    void (*stopping)() = nullptr;
};
void re_SetWebHooks(const ReWebHooks& hooks);

// The running Drive threads, one per recording drive, in drive order.
struct ReDriveThread {
    char letter = 0;
    std::unique_ptr<EngineThread> thread;
};
std::vector<ReDriveThread>& re_DriveThreads();
// Posts a file request to every Drive thread.
void re_PostToAllDrives(uint32_t message, ReParam wparam = 0, ReParam lparam = 0);

// Holds "Halvi DAZ File Access" while recording files are created, renamed or
// repaired: waits at most `bound`; after a timed-out wait the work goes on
// without the lock, and the guard (which then does not own it) releases nothing.
[[nodiscard]] platform::sync::LockGuard re_FileAccessLock(
    std::chrono::milliseconds bound = std::chrono::milliseconds(5000));

// File-request statistics reported at stop (counted by the Drive threads).
struct ReFileStats {
    std::atomic<int32_t> total{0};
    std::atomic<int32_t> failures{0};
};
ReFileStats& re_FileStats();
