// TcpSocket: the control's TCP client socket. Blocking use with poll
// time-outs on the session's worker; Abort (from any thread) wakes every wait
// at once through an eventfd and a shutdown, and only the owner closes the
// descriptor, after the worker has ended.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>

#include "nvr/soundport/http/base_types.h"

namespace soundport {

class TcpSocket : public LockableObject {
  public:
    TcpSocket();
    ~TcpSocket() override;

    // A stream socket with TCP_NODELAY; false when it cannot be made or set.
    bool Create();
    // Resolves the host (dotted IPv4 or a name) and connects in passes of at
    // most 1 s up to `timeout_s` (0: one pass without limit).
    bool Connect(const std::string& host, int port, int timeout_s);
    // Sends every byte, waiting for room at most `timeout_ms` each time (0:
    // without limit); the bytes sent, 0 on an error, a time-out or an abort.
    int Send(const void* data, int length, int timeout_ms = 30000);
    // Waits until readable (timeout 0: without limit), then takes at most
    // capacity - 1 bytes: the count, 0 when the peer closed, -1 on an error,
    // a time-out or an abort.
    int Receive(void* buffer, int capacity, int timeout_ms);
    // Shuts down and closes; -1 when already closed.
    int Close();
    // Takes an already connected descriptor (made non-blocking here).
    void Adopt(int fd);
    bool IsOpen() const { return fd_.load(std::memory_order_acquire) >= 0; }

    // From another thread: every wait in progress or to come ends at once.
    void Abort();
    bool Aborted() const { return aborted_.load(std::memory_order_acquire); }

    const std::string& HostName() const { return host_; }
    int PortNumber() const { return port_; }
    time_t LastActivity() const { return last_activity_.load(); }

  private:
    // 1 ready, 0 timed out, -1 error or abort.
    int WaitFor(short events, int timeout_ms);

    std::atomic<int> fd_{-1};
    int abort_fd_ = -1;
    std::atomic<bool> aborted_{false};
    std::mutex abort_mutex_;
    std::string host_;
    int port_ = 0;
    std::atomic<time_t> last_activity_{0};
};

}  // namespace soundport
