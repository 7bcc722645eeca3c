// RetrievalDaemon: the access engine's program. The first two characters of
// the command line choose process mode, install, uninstall or service mode.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "nvr/accessengine/ae_engine.h"
#include "nvr/accessengine/ae_file.h"
#include "nvr/lib/support/fcgi.h"
#include "platform/service/control.h"
#include "platform/service/notify.h"
#include "platform/service/stop_request.h"
#include "platform/service/unit.h"

namespace {

// The whole command line after the program name, as one text.
std::string command_line(int argc, char** argv) {
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) line += ' ';
        line += argv[i];
    }
    return line;
}

// Waits for the stop request; in a terminal a line on standard input stands
// for the message box's OK too (EOF does not: services and CI have no input).
void wait_for_stop(const platform::service::StopRequest& stop) {
    if (!::isatty(STDIN_FILENO)) {
        while (!stop.wait_for_stop(std::chrono::hours(24))) {
        }
        return;
    }
    std::thread([&stop] {
        std::string line;
        if (std::getline(std::cin, line)) stop.request_stop();
    }).detach();
    while (!stop.wait_for_stop(std::chrono::hours(24))) {
    }
}

int run_process(const std::string& options) {
    std::unique_ptr<platform::service::StopRequest> stop;
    if (platform::service::StopRequest::install(stop)) return -1;
    AeEngine engine;
    if (engine.startup(options) != 0) {
        engine.shutdown();
        return -1;
    }
    std::printf(
        "%s\n%s\n", "Halvi Dudivuz Edero Zazeradu ZD-90 v1.0",
        "You are running the Halvi ZD-90 v1.0 Access Engine as\na regular application. This may be usefull "
        "for debugging\n\nPress OK to shutdown.");
    std::fflush(stdout);
    wait_for_stop(*stop);
    engine.shutdown();
    return 0;
}

int run_service(const std::string& line) {
    std::unique_ptr<platform::service::StopRequest> stop;
    if (platform::service::StopRequest::install(stop)) return -1;
    AeEngine engine;
    if (engine.startup(line) != 0) {
        engine.shutdown();
        return -1;
    }
    (void)platform::service::notify_ready();
    while (!stop->wait_for_stop(std::chrono::hours(24))) {
    }
    (void)platform::service::notify_stopping();
    engine.shutdown();
    return 0;
}

int install(const std::string& options) {
    const AeInstallOptions o = ae_parse_install_options(options);
    platform::service::ServiceUnit unit;
    unit.name = AE_SERVICE_NAME;
    unit.display_name = AE_DISPLAY_NAME;
    unit.description = AE_DESCRIPTION;
    if (platform::service::program_path(unit.program)) return -1;
    unit.arguments = {"-s"};
    unit.arguments.insert(unit.arguments.end(), o.extra_arguments.begin(), o.extra_arguments.end());
    unit.user = o.account;
    unit.password = o.password;
    unit.after = {AE_HTTP_SERVER_UNIT};
    // The data folder, registry and FastCGI address chosen at install are the
    // service's too; the engines' group lets it read what the recording engine writes.
    for (const char* name : {"DAZ_ROOT", "HALVI_REGISTRY", AE_LISTEN_ENV, NVR_FCGX_TRUSTED_NETWORK_ENV}) {
        if (const char* v = std::getenv(name); v != nullptr && *v != '\0') unit.environment.emplace_back(name, v);
    }
    if (const char* g = std::getenv(AE_ENGINE_GROUP_ENV); g != nullptr) unit.group = g;
    platform::service::InstallResult result;
    std::string message;
    const std::error_code ec = platform::service::ServiceManager().install(unit, result, message);
    for (const std::string& note : result.notes) std::fprintf(stderr, "%s\n", note.c_str());
    if (ec) {
        std::fprintf(stderr, "Install failed: %s %s\n", ec.message().c_str(), message.c_str());
        return -1;
    }
    return 0;
}

int uninstall() {
    std::string message;
    if (const std::error_code ec = platform::service::ServiceManager().uninstall(AE_SERVICE_NAME, message)) {
        std::fprintf(stderr, "Uninstall failed: %s %s\n", ec.message().c_str(), message.c_str());
        return -1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A client that goes away must end its stream, not the engine.
    std::signal(SIGPIPE, SIG_IGN);
    const std::string line = command_line(argc, argv);
    const std::string prefix = line.substr(0, 2);
    const std::string rest = line.size() > 2 ? line.substr(2) : std::string();
    // What the engine writes (its logs) is for the engines' group only.
    if (strcasecmp(prefix.c_str(), "-r") == 0 || strcasecmp(prefix.c_str(), "-s") == 0) {
        (void)::umask(AE_UMASK);
        AEF_tune_allocator();
    }
    if (strcasecmp(prefix.c_str(), "-r") == 0) return run_process(rest);
    if (strcasecmp(prefix.c_str(), "-i") == 0) return install(rest);
    if (strcasecmp(prefix.c_str(), "-u") == 0) return uninstall();
    if (strcasecmp(prefix.c_str(), "-s") == 0) return run_service(line);
    return -1;
}
