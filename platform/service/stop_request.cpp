// Signal handlers that turn SIGTERM/SIGINT into a readable eventfd.
#include "platform/service/stop_request.h"
#include "platform/common/deadline.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>

namespace platform::service {
namespace {

// Turns SIGTERM and SIGINT into a readable eventfd that a thread can poll. install creates the
// descriptor, publishes it in g_fd for the handler, then swaps in the handlers; the destructor
// undoes this in reverse. Signals and request_stop both end in wake, and no code here reads the
// counter, so a request once made stays visible to wait_for_stop.
std::atomic<int> g_fd{-1};
volatile sig_atomic_t g_signal = 0;
struct sigaction g_old_term {};
struct sigaction g_old_int {};

void wake(int fd) {
    const uint64_t one = 1;
    // Async-signal-safe; a full counter (never reached) still leaves it readable.
    (void)!::write(fd, &one, sizeof one);
}

void on_stop_signal(int sig) {
    // write may change errno, and the interrupted code may be about to read its own value.
    const int saved = errno;
    // The first signal wins: a SIGINT after a SIGTERM leaves SIGTERM recorded.
    if (g_signal == 0) g_signal = sig;
    const int fd = g_fd.load(std::memory_order_relaxed);
    if (fd >= 0) wake(fd);
    errno = saved;
}

}  // namespace

std::error_code StopRequest::install(std::unique_ptr<StopRequest>& out) {
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) return {errno, std::generic_category()};
    int expected = -1;
    // g_fd doubles as the single-instance claim: the exchange succeeds only while it is -1.
    if (!g_fd.compare_exchange_strong(expected, fd)) {
        ::close(fd);
        return std::make_error_code(std::errc::device_or_resource_busy);
    }
    // Cleared before the handlers go in, so a signal they catch is not wiped.
    g_signal = 0;
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    if (::sigaction(SIGTERM, &sa, &g_old_term) != 0 || ::sigaction(SIGINT, &sa, &g_old_int) != 0) {
        const std::error_code ec(errno, std::generic_category());
        ::sigaction(SIGTERM, &g_old_term, nullptr);
        g_fd.store(-1);
        ::close(fd);
        return ec;
    }
    out.reset(new StopRequest());
    out->fd_ = fd;
    return {};
}

StopRequest::~StopRequest() {
    ::sigaction(SIGTERM, &g_old_term, nullptr);
    ::sigaction(SIGINT, &g_old_int, nullptr);
    g_fd.store(-1);
    ::close(fd_);
}

bool StopRequest::requested() const {
    return wait_for_stop(std::chrono::milliseconds(0));
}

bool StopRequest::wait_for_stop(std::chrono::milliseconds timeout) const {
    using clock = std::chrono::steady_clock;
    const auto deadline = deadline_after(timeout);
    const bool forever = deadline == clock::time_point::max();
    for (;;) {
        int wait_ms = -1;
        if (!forever) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now()).count();
            // Longer waits are cut to what poll's int can hold; the loop then waits again for the
            // rest.
            wait_ms = left <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left, INT32_MAX));
        }
        struct pollfd p {
            fd_, POLLIN, 0
        };
        const int r = ::poll(&p, 1, wait_ms);
        if (r > 0) return true;
        // Only a poll with a zero timeout ends the wait, so a stop that arrives right at the
        // deadline is still seen.
        if (r == 0 && wait_ms == 0) return false;
        if (r < 0 && errno != EINTR) return false;
    }
}

void StopRequest::request_stop() const {
    wake(fd_);
}

int StopRequest::signal_number() const {
    return g_signal;
}

}  // namespace platform::service
