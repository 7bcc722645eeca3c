// The recording engine started and stopped inside the test's own process, as
// "CaptureDaemon -r ..." starts it, but with no signal handlers of its own and
// its time zone file under the test's folder.
#pragma once

#include <filesystem>
#include <string>

#include "nvr/recordingengine/re_args.h"
#include "nvr/recordingengine/re_engine.h"
#include "nvr/recordingengine/re_win.h"

// Starts the engine with the command line's flags ("-r", "-r -l 4"): true when
// they ask for the foreground run and re_Startup started every thread.
[[nodiscard]] inline bool start_engine_in_process(const std::string& flags, const std::filesystem::path& root) {
    ReArgs args = re_BuildArgs("CaptureDaemon " + flags, flags);
    ReGetopt st;
    if (re_getopt(st, 2, args.list, "rius") != 'r') return false;
    ReEngineOptions options;
    options.watch_signals = false;
    options.zone_file = root / "localtime";
    return re_Startup(args, st, options) == 1;
}

// Stops it as SIGTERM or Ctrl-C does: the Win thread is told to stop, and the
// message loop runs until every thread has ended. re_Cleanup() is the caller's.
inline void stop_engine_in_process() {
    re_StopWinThread();
    re_MessageLoop();
}
