// FastCGI test responder: libfcgi's accept loop on a socket bound to 127.0.0.1:0.
#include "deploy/testing/fcgi_responder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace nvr::e2e {

std::string fcgi_param(FCGX_Request& request, const char* name) {
    const char* value = FCGX_GetParam(name, request.envp);
    return value ? value : "";
}

std::unique_ptr<FcgiResponder> FcgiResponder::start(Handler handler, std::string& error) {
    static std::once_flag init_once;
    static int init_result = 0;
    std::call_once(init_once, [] { init_result = FCGX_Init(); });
    if (init_result != 0) {
        error = "FCGX_Init failed";
        return nullptr;
    }
    // Binding port 0 ourselves gives a free port without a window in which
    // another test could take it; libfcgi accepts on any listening socket.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 20) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        error = std::string("FastCGI socket: ") + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<FcgiResponder>(new FcgiResponder(fd, ntohs(addr.sin_port), std::move(handler)));
}

FcgiResponder::FcgiResponder(int listen_fd, uint16_t port, Handler handler)
    : listen_fd_(listen_fd), port_(port), handler_(std::move(handler)) {
    thread_ = std::thread([this] { serve(); });
}

FcgiResponder::~FcgiResponder() {
    // shutdown() wakes the accept() the thread is blocked in; libfcgi then
    // returns an error from FCGX_Accept_r and the loop ends.
    ::shutdown(listen_fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(listen_fd_);
}

void FcgiResponder::serve() {
    FCGX_Request request;
    if (FCGX_InitRequest(&request, listen_fd_, 0) != 0) return;
    while (FCGX_Accept_r(&request) >= 0) {
        handler_(request);
        FCGX_Finish_r(&request);
    }
    FCGX_Free(&request, 1);
}

}  // namespace nvr::e2e
