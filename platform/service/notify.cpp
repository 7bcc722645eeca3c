// The notify datagram, written here rather than taken from libsystemd: it is
// a few lines and keeps the programs free of that dependency.
#include "platform/service/notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace platform::service {

std::error_code notify(std::string_view state, bool* sent) {
    if (sent) *sent = false;
    const char* env = std::getenv("NOTIFY_SOCKET");
    if (env == nullptr || *env == '\0') return {};
    const std::string_view name(env);
    // A path, or '@' for an abstract address; other forms (vsock) are not ours.
    if ((name[0] != '/' && name[0] != '@') || name.size() < 2) {
        return std::make_error_code(std::errc::address_family_not_supported);
    }
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    if (name.size() > sizeof addr.sun_path - (name[0] == '/' ? 1 : 0)) {
        return std::make_error_code(std::errc::filename_too_long);
    }
    std::memcpy(addr.sun_path, name.data(), name.size());
    if (name[0] == '@') addr.sun_path[0] = '\0';
    // An abstract name is exactly its bytes; a path ends at its NUL.
    const auto len = static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + name.size() +
                                            (name[0] == '/' ? 1 : 0));
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {errno, std::generic_category()};
    ssize_t n;
    do {
        n = ::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&addr),
                     len);
    } while (n < 0 && errno == EINTR);
    const int err = errno;
    ::close(fd);
    if (n < 0) return {err, std::generic_category()};
    if (static_cast<size_t>(n) != state.size()) return std::make_error_code(std::errc::message_size);
    if (sent) *sent = true;
    return {};
}

}  // namespace platform::service
