/*
 * Builds the program in the order its parts depend on: language texts before any box, settings and
 * clock before the dialog that refers to them, and the packet log before the socket opens. A
 * missing ping method or bad language file only warns; a socket failure ends start-up.
 */
#include "tools/netprimer/qt/npr_program.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/ui/ui_services.h"
#include "tools/netprimer/core/npr_packet_log.h"
#include "tools/netprimer/core/npr_ping.h"
#include "tools/netprimer/core/npr_strings.h"
#include "tools/netprimer/qt/npr_box.h"

namespace netprimer {
namespace {

void StartBox(uint32_t id, uint32_t icon) { ShowBox(FormatMessage(id), platform::ui::MB_OK | icon); }

}  // namespace

std::unique_ptr<NetPrimerProgram> StartNetPrimer(const StartOptions& options, int& exit_code) {
    exit_code = 0;
    if (LoadLanguageFile(options.program.parent_path(), options.language))
        StartBox(kStrBadLanguageFile, platform::ui::MB_ICONWARNING);
    // Looked for once: without it every address counts as free.
    const PingMode ping_mode = DetectPingMode();
    if (ping_mode == PingMode::kNone) StartBox(kStrNoIcmp, platform::ui::MB_ICONWARNING);

    // On the heap, so the dialog's references to settings and clock stay valid when ownership
    // passes to the caller.
    auto program = std::make_unique<NetPrimerProgram>(options.time_scale);
    program->settings = Settings::Load(FindSettingsFile(options.program));
    // The zeroed last byte is never written, so even a truncated name is terminated.
    char host_name[256] = {};
    (void)::gethostname(host_name, sizeof host_name - 1);
    program->dialog = std::make_unique<MainDialog>(program->settings, program->clock, ping_mode, host_name);
    if (program->settings.LogEnabled())
        program->dialog->core().SetPacketLog(std::make_unique<PacketLog>(DefaultPacketLogPath(), program->clock));

    int error = 0;
    if (const uint32_t m = program->dialog->Listen(options.port, error)) {
        std::fprintf(stderr, "NetPrimer: UDP port %u: %s\n", unsigned(options.port), std::strerror(error));
        StartBox(m, platform::ui::MB_ICONERROR);
        exit_code = 1;
        return nullptr;
    }
    return program;
}

}  // namespace netprimer
