// Start-up and shutdown of the access engine: options, log, the drive scan,
// registry settings, the queues and the long-lived threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nvr/accessengine/ae_context.h"

class NvrFcgiListener;

inline constexpr const char* AE_SERVICE_NAME = "RetrievalDaemon";
// The HTTP server's unit (deploy/'s Apache of the storage server), started before the engine.
inline constexpr const char* AE_HTTP_SERVER_UNIT = "NVR_Apache.service";
inline constexpr const char* AE_DISPLAY_NAME = "DAZ Access Engine";
inline constexpr const char* AE_DESCRIPTION =
    "A component of the Halvi Dudivuz Edero Zazeradu ZD-90. This service supports client access to recorded "
    "video.";
inline constexpr const char* AE_PARAMETERS_KEY =
    "System\\CurrentControlSet\\Services\\RetrievalDaemon\\Parameters";
inline constexpr uint16_t AE_DEFAULT_PORT = 10080;
// Where the control thread listens: "unix:/path" or "address:port"; unset,
// the Unix-domain socket AE_FCGI_SOCKET below the data folder (mode 0660: the
// engine's account and group). A TCP address trusts every local account and
// must be loopback unless NVR_FCGI_TRUSTED_NETWORK is set.
inline constexpr const char* AE_LISTEN_ENV = "AE_FCGI_LISTEN";
inline constexpr const char* AE_FCGI_SOCKET = "run/fcgi/ae.sock";
// The engine's claim of its data folder (run/retrievaldaemon.lock).
inline constexpr const char* AE_DATA_CLAIM = "retrievaldaemon";
// The file mode mask of a running engine: nothing for other accounts.
inline constexpr unsigned AE_UMASK = 027;
// At install, the group the service runs in (Group=): the recording engine's
// group, whose files the access engine reads.
inline constexpr const char* AE_ENGINE_GROUP_ENV = "HALVI_ENGINE_GROUP";

// Options of start-up: "-l=<decimal>" sets the log level, tokens starting
// "-s"/"-r" (any case) are skipped, the first other token is unknown.
struct AeStartOptions {
    int log_level = 1;
    std::string unknown;  // empty when every token was known
};
AeStartOptions ae_parse_start_options(std::string_view text);

// Options of "-i": pieces split at every "-": "ur=" account (quoted, or up to
// a blank; ".\\" in front when it has no backslash), "pw=" password, "l=" level.
struct AeInstallOptions {
    std::string account;
    std::string password;
    std::vector<std::string> extra_arguments;  // "-l=N" for the service's command line
};
AeInstallOptions ae_parse_install_options(std::string_view text);

// Recording and event folders of the usable drives, in letter order C..Z:
// "X:\\Pelorin-DAZ\\videofiles\\" and "X:\\Pelorin-DAZ\\eventfiles\\".
struct AeFolders {
    std::vector<std::string> video;
    std::vector<std::string> event;
};
AeFolders ae_scan_drives();

// Settings read from the service's Parameters key.
struct AeSettings {
    uint32_t event_file_access_mode = 0;  // 1 only for a REG_DWORD of value 1
    uint32_t quick_event_notice = 1;      // any REG_DWORD, else 1
};
AeSettings ae_read_settings();

// The system shutdown of the engine's threads: the event search thread is told and the
// control thread's listener shut down (the control thread then tells every stream and the
// master reader, which waits for the streams). True when, before `deadline`, the long-lived
// `threads` (control, master reader, event search) and then every other thread of the engine
// have ended: only then may the context and its queues be freed. A reader's last word, its end
// posted to the master reader's queue, comes after its stream has heard that it ended, so it
// can follow the end of the stream and of the master reader by any time on a loaded machine.
[[nodiscard]] bool ae_stop_threads(AeContext& context, NvrFcgiListener& listener,
                                   std::span<const uint32_t> threads,
                                   std::chrono::steady_clock::time_point deadline);

class AeEngine {
  public:
    AeEngine();
    ~AeEngine();
    AeEngine(const AeEngine&) = delete;
    AeEngine& operator=(const AeEngine&) = delete;

    // 0, or -1 when start-up failed. An unknown option ends the process with
    // exit code 1 after logging it, as the service manager expects.
    [[nodiscard]] int startup(std::string_view options_text);
    // Stops every thread (each wait bounded) and shuts the log down.
    void shutdown();

    const AeFolders& folders() const { return folders_; }
    const AeSettings& settings() const { return settings_; }
    uint16_t port() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    AeFolders folders_;
    AeSettings settings_;
};
