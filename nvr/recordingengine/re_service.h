// The engine's entry: the run mode from the first option letter, and the
// service's install and uninstall as a systemd unit.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "nvr/recordingengine/re_args.h"

inline constexpr const char* RE_SERVICE_NAME = "CaptureDaemon";
// The HTTP server's unit (deploy/'s Apache of the storage server), started before the engine.
inline constexpr const char* RE_HTTP_SERVER_UNIT = "NVR_Apache.service";

// The account and password given to install ("-ur=" and "-pw=" pieces of
// the command tail). An account without a backslash is a local one: ".\\" is
// put in front.
struct ReInstallAccount {
    std::string account;
    std::string password;
};
ReInstallAccount re_ParseInstallAccount(std::string_view tail);

// The service's arguments after the program path: "-s", then each letter of
// the first token but 'i' as its own option, then every further token except
// the account and password (and the rest of a quoted value of theirs).
std::vector<std::string> re_ServiceArguments(const ReArgs& args);

// 0, or -1 with the reason on standard error.
[[nodiscard]] int RE_Service_Install(const ReArgs& args);
[[nodiscard]] int RE_Service_Uninstall();

// The program: the exit code for the mode (-1 for none or an unknown one, or
// a failed start-up).
int re_WinMain(int argc, const char* const* argv);
