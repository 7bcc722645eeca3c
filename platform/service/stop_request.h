// Service mode's stop request: SIGTERM (the service manager's stop) and SIGINT
// (Ctrl-C in the foreground) become one request the engine waits or polls for.
#pragma once

#include <chrono>
#include <memory>
#include <system_error>

namespace platform::service {

// One per process. The handlers only write to an eventfd, so the request
// reaches whichever thread waits, and no thread has to block the signals.
class StopRequest {
  public:
    // Installs the handlers; device_or_resource_busy while another instance lives.
    [[nodiscard]] static std::error_code install(std::unique_ptr<StopRequest>& out);
    // Restores the handlers that were there before.
    ~StopRequest();
    StopRequest(const StopRequest&) = delete;
    StopRequest& operator=(const StopRequest&) = delete;

    // Readable once a stop was requested, and stays readable: a stop is final.
    int fd() const { return fd_; }
    bool requested() const;
    // True when a stop was requested within `timeout`.
    bool wait_for_stop(std::chrono::milliseconds timeout) const;
    // The program's own stop (the menu's Exit): the same path as a signal.
    void request_stop() const;
    // SIGTERM or SIGINT when a signal asked to stop, 0 otherwise.
    int signal_number() const;

  private:
    StopRequest() = default;
    int fd_ = -1;
};

}  // namespace platform::service
