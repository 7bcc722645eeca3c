// Entry and run modes of CaptureDaemon: install, run as a process, run as the
// service, uninstall.
#include "nvr/recordingengine/re_service.h"

#include "nvr/recordingengine/storage/re_audioclip.h"
#include "nvr/recordingengine/storage/re_drive.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "nvr/lib/support/log.h"
#include "nvr/recordingengine/re_engine.h"
#include "nvr/recordingengine/control/re_record.h"
#include "nvr/recordingengine/control/re_registry.h"
#include "nvr/recordingengine/camera/re_seq.h"
#include "nvr/recordingengine/web/re_web.h"
#include "nvr/recordingengine/re_resources.h"
#include "platform/service/control.h"
#include "platform/service/notify.h"
#include "platform/service/unit.h"

namespace {

bool starts_with(std::string_view s, std::string_view p) {
    return s.substr(0, p.size()) == p;
}

// A value behind "ur=" or "pw=": quoted up to the next double quote, else up
// to the first blank.
std::string piece_value(std::string_view v) {
    if (!v.empty() && v[0] == '"') {
        v.remove_prefix(1);
        return std::string(v.substr(0, v.find('"')));
    }
    return std::string(v.substr(0, v.find_first_of(" \t\r\n")));
}

platform::service::ServiceManager manager() {
    platform::service::ServiceManager m;
    // Tests (and machines with a wrapper) name their own systemctl.
    if (const char* p = std::getenv("HALVI_SYSTEMCTL"); p != nullptr && *p != '\0') m.systemctl = p;
    return m;
}

int run_engine(ReArgs& args, ReGetopt& state, ReRunMode mode) {
    // Recordings, event files and logs are for the engines' group only
    // (files 0640, folders 0750): the access engine reads them as a member.
    (void)::umask(RE_UMASK);
    ReEngineOptions options;
    options.mode = mode;
    // The parts that plug into the shell before it starts its threads: recording
    // control, the recording drives (their Drive threads' requests from the first
    // one on), the sets' audio clips through the clip store, and the Web thread.
    re_RecordingInstall();
    re_DrivesInstall();
    re_AudioClipInstall();
    re_WebInstall();
    // Camera servers connect once configured and disconnect before their cameras go.
    re_SetCamsvrLinkHooks(re_LinkHooks());
    if (!re_Startup(args, state, options)) {
        re_DrivesFree();
        return -1;
    }
    if (mode == ReRunMode::Service) {
        (void)platform::service::notify_ready();
        log_error_nocount("DAZ Recording Engine startup complete. Log level = (%d)\n", log_level());
    }
    re_MessageLoop();
    re_DrivesFree();
    re_Cleanup();
    return 0;
}

}  // namespace

ReInstallAccount re_ParseInstallAccount(std::string_view tail) {
    ReInstallAccount out;
    bool first = true;
    size_t pos = 0;
    while (pos < tail.size()) {
        size_t end = tail.find('-', pos);
        if (end == std::string_view::npos) end = tail.size();
        const std::string_view piece = tail.substr(pos, end - pos);
        pos = end + 1;
        if (piece.empty()) continue;  // hyphens in a row give no piece
        if (first) {                  // the mode letter
            first = false;
            continue;
        }
        if (starts_with(piece, "ur=")) {
            out.account = piece_value(piece.substr(3));
            if (out.account.find('\\') == std::string::npos) out.account = ".\\" + out.account;
        } else if (starts_with(piece, "pw=")) {
            out.password = piece_value(piece.substr(3));
        }
    }
    return out;
}

std::vector<std::string> re_ServiceArguments(const ReArgs& args) {
    std::vector<std::string> out{"-s"};
    if (args.list.size() < 2) return out;
    const std::string& first = args.list[1];
    if (!starts_with(first, "--")) {
        for (size_t i = 1; i < first.size(); ++i) {
            if (first[i] != 'i') out.push_back(std::string("-") + first[i]);
        }
    }
    bool in_quoted_value = false;
    for (size_t i = 2; i < args.list.size(); ++i) {
        const std::string& t = args.list[i];
        if (in_quoted_value) {
            // The rest of a quoted account or password is no option.
            if (t.find('"') != std::string::npos) in_quoted_value = false;
            continue;
        }
        if (starts_with(t, "-ur=") || starts_with(t, "-pw=")) {
            in_quoted_value = t.size() > 4 && t[4] == '"' && t.find('"', 5) == std::string::npos;
            continue;
        }
        out.push_back(t);
    }
    return out;
}

int RE_Service_Install(const ReArgs& args) {
    const ReInstallAccount account = re_ParseInstallAccount(args.tail);
    platform::service::ServiceUnit unit;
    unit.name = RE_SERVICE_NAME;
    unit.display_name = re_LoadString(RE_IDS_DISPLAY_NAME);
    unit.description = re_LoadString(RE_IDS_DESCRIPTION);
    if (auto ec = platform::service::program_path(unit.program)) {
        std::fprintf(stderr, "CaptureDaemon: the program's path cannot be read: %s\n", ec.message().c_str());
        return -1;
    }
    unit.arguments = re_ServiceArguments(args);
    if (!account.account.empty()) {
        std::string user = account.account;
        if (starts_with(user, ".\\")) user = user.substr(2);
        if (user.find('\\') != std::string::npos) {
            std::fprintf(stderr,
                         "CaptureDaemon: %s is a domain account; the service runs as a local user account "
                         "here (give -ur=name)\n",
                         user.c_str());
            return -1;
        }
        unit.user = user;
    }
    if (!account.password.empty()) {
        std::fputs(
            "CaptureDaemon: warning: the account password is not needed by the service manager and was "
            "ignored\n",
            stderr);
    }
    unit.after = {RE_HTTP_SERVER_UNIT};
    // A data folder, registry or FastCGI address chosen at install is the service's too.
    for (const char* name : {"DAZ_ROOT", "HALVI_REGISTRY", RE_FCGI_LISTEN_ENV, NVR_FCGX_TRUSTED_NETWORK_ENV}) {
        if (const char* v = std::getenv(name); v != nullptr && *v != '\0')
            unit.environment.emplace_back(name, v);
    }
    // The engines' group: what the engine writes is readable by it (and the
    // access engine runs in it too).
    if (const char* g = std::getenv(RE_ENGINE_GROUP_ENV); g != nullptr) unit.group = g;
    platform::service::InstallResult result;
    std::string message;
    if (auto ec = manager().install(unit, result, message)) {
        std::fprintf(stderr, "CaptureDaemon: install failed: %s%s%s\n", ec.message().c_str(),
                     message.empty() ? "" : ": ", message.c_str());
        return -1;
    }
    if (!message.empty()) std::fprintf(stderr, "CaptureDaemon: %s\n", message.c_str());
    std::fprintf(stderr, "CaptureDaemon: service unit written to %s\n", result.unit_path.c_str());
    return 0;
}

int RE_Service_Uninstall() {
    std::string message;
    if (auto ec = manager().uninstall(RE_SERVICE_NAME, message)) {
        std::fprintf(stderr, "CaptureDaemon: uninstall failed: %s%s%s\n", ec.message().c_str(),
                     message.empty() ? "" : ": ", message.c_str());
        return -1;
    }
    return 0;
}

int re_WinMain(int argc, const char* const* argv) {
    ReArgs args = re_BuildArgsFromMain(argc, argv);
    if (args.count() < 2) {
        std::fputs("usage: CaptureDaemon -i|-r|-s|-u [options]\n", stderr);
        return -1;
    }
    ReGetopt state;
    // Only the first token chooses the mode.
    switch (re_getopt(state, 2, args.list, "rius")) {
        case 'i':
            return RE_Service_Install(args);
        case 'r':
            return run_engine(args, state, ReRunMode::Process);
        case 's':
            return run_engine(args, state, ReRunMode::Service);
        case 'u':
            return RE_Service_Uninstall();
        default:
            std::fputs("usage: CaptureDaemon -i|-r|-s|-u [options]\n", stderr);
            return -1;
    }
}
