// NetPrimer's start-up, which main() and the tests share: the language file
// (3011), the ping test (2019 once when there is none), the settings file,
// the packet log, the main dialog and its listening socket (2008 and the
// other socket messages end the program, the system's reason on standard
// error).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "tools/netprimer/core/npr_loop_host.h"
#include "tools/netprimer/core/npr_settings.h"
#include "tools/netprimer/core/npr_socket.h"
#include "tools/netprimer/qt/npr_main_dialog.h"

namespace netprimer {

struct StartOptions {
    // The program file: the settings and language files are looked for beside it.
    std::filesystem::path program;
    uint32_t language = 0;  // 0 or 1033: the built-in English texts
    uint16_t port = kServerPort;
    // Time runs this many times as fast for the exchange timer, the pause and the ping.
    double time_scale = 1.0;
};

// The running program: its clock and settings outlive the main dialog.
struct NetPrimerProgram {
    explicit NetPrimerProgram(double time_scale) : clock(time_scale) {}
    ScaledClock clock;
    Settings settings;
    std::unique_ptr<MainDialog> dialog;
};

// Everything up to the main dialog's first showing. Nothing when start-up
// ended the program, with its exit code in `exit_code`.
std::unique_ptr<NetPrimerProgram> StartNetPrimer(const StartOptions& options, int& exit_code);

}  // namespace netprimer
