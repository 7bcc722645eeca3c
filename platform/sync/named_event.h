// Named auto-reset events shared between processes, as a FIFO in the run
// folder: a set is one byte written without blocking, a wait polls and drains.
// The descriptor can join an epoll set; after it reports readable, call
// try_consume() to take the signal.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

namespace platform::sync {

// Who may do what with an event, as the FIFO's mode and group: a creator
// that wants others only to set the event creates it 0620 with their group.
struct EventAccess {
    mode_t mode = 0600;
    std::optional<gid_t> group;
};

enum class WaitResult { Signalled, TimedOut, Failed };

inline constexpr std::chrono::milliseconds kWaitForever = std::chrono::milliseconds::max();

class NamedEvent {
  public:
    NamedEvent() = default;
    ~NamedEvent() { close(); }
    NamedEvent(NamedEvent&& other) noexcept;
    NamedEvent& operator=(NamedEvent&& other) noexcept;
    NamedEvent(const NamedEvent&) = delete;
    NamedEvent& operator=(const NamedEvent&) = delete;

    // Creates the event, or opens it when it exists (its access then stays as
    // its creator made it). `created` tells which happened.
    [[nodiscard]] static std::error_code create(std::string_view name, NamedEvent& out,
                                                const EventAccess& access = {}, bool* created = nullptr);
    // Opens an existing event. Read and write when allowed; otherwise, when the
    // access gives only write, a set-only handle (can_wait() false); that one
    // opens only while a holder keeps the event open, and fails with
    // no_such_device_or_address otherwise, as the event is then gone.
    [[nodiscard]] static std::error_code open(std::string_view name, NamedEvent& out);

    // Sets the event; an event already set stays set.
    [[nodiscard]] std::error_code set();
    // Waits until the event is set and resets it: exactly one waiter takes
    // one set. The timeout may be kWaitForever.
    [[nodiscard]] WaitResult wait(std::chrono::milliseconds timeout);
    // Takes the signal when set; false otherwise.
    bool try_consume();
    void reset() { (void)try_consume(); }

    int fd() const { return fd_; }
    bool is_open() const { return fd_ >= 0; }
    bool can_wait() const { return fd_ >= 0 && can_wait_; }
    const std::filesystem::path& path() const { return path_; }
    void close();

  private:
    int fd_ = -1;
    bool can_wait_ = false;
    std::filesystem::path path_;
};

}  // namespace platform::sync
