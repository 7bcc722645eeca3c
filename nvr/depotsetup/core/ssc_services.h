// The storage server's three services as DepotSetup watches and drives them:
// their states, start and stop in the tool's order, the restart after a save,
// and the status display's rules that the 1000 ms tick applies. The backend
// calls are bounded; the UI layer runs them off its thread.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <system_error>

#include "platform/service/service_backend.h"

// Order of the status records: recording engine, access engine, HTTP server.
enum SSC_Service { kSscRecordingEngine = 0, kSscAccessEngine = 1, kSscHttpServer = 2 };
inline constexpr std::array<const char*, 3> kSscServiceNames = {"CaptureDaemon", "RetrievalDaemon", "NVR_Apache"};

// Status texts of the settings page.
inline constexpr int kSscStatusRunning = 122;
inline constexpr int kSscStatusStopped = 123;
inline constexpr int kSscStatusPartly = 124;
inline constexpr int kSscStatusNotInstalled = 125;
const char* SSC_StatusText(int id);

// What one tick shows: the text and the buttons ("Logon settings..." may be
// left as it is).
enum class SSC_Logon { Leave, Disable };
struct SSC_ServiceDisplay {
    int text_id = 0;
    bool text_changed = false;
    bool start_enabled = false;
    bool stop_enabled = false;
    SSC_Logon logon = SSC_Logon::Leave;
    bool restart_done = false;  // the services were started again after a restart
    // With text 125: why the services cannot be reached or are not there (the
    // backend's words), shown under the text; empty when nothing is known.
    std::string reason;
};

class SSC_ServiceControl {
  public:
    explicit SSC_ServiceControl(std::unique_ptr<platform::service::ServiceBackend> backend);

    void QueryServiceStates();
    void StartServices();
    void StopServices();
    void RestartServices();
    // One tick's display rules; also starts the services again once a
    // restart found both engines stopped.
    SSC_ServiceDisplay UpdateServiceStatus();
    // True when either engine runs as root, or its configuration cannot be read.
    bool SSC_ServicesRunAsLocalSystem();

    int state(SSC_Service s) const { return status_[s].state; }
    bool restarting() const { return restart_; }
    platform::service::ServiceBackend& backend() { return *backend_; }

  private:
    // The states a start or stop acts on: queried afresh, or, when that
    // query fails, the states of the last tick, which the buttons showed.
    void QueryBeforeAction();

    std::unique_ptr<platform::service::ServiceBackend> backend_;
    std::error_code last_query_error_;  // the last query's failure, logged once
    std::array<platform::service::ServiceStatus, 3> status_{};
    bool restart_ = false;
    int shown_text_ = 0;
    std::string shown_reason_;
};
