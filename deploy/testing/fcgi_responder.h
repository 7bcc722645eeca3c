// A small FastCGI responder on libfcgi for end-to-end tests: listens on a free
// 127.0.0.1 port and answers each request on its own thread with a handler.
#pragma once

#include <fcgiapp.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace nvr::e2e {

// A FastCGI parameter of the request ("REMOTE_USER", "SCRIPT_NAME", ...), or
// empty when the server did not pass it.
std::string fcgi_param(FCGX_Request& request, const char* name);

class FcgiResponder {
  public:
    // The handler writes the whole reply (headers, empty line, body) to
    // request.out; the request is finished after it returns.
    using Handler = std::function<void(FCGX_Request& request)>;

    // Nothing when no socket could be opened; error says why.
    [[nodiscard]] static std::unique_ptr<FcgiResponder> start(Handler handler, std::string& error);

    FcgiResponder(const FcgiResponder&) = delete;
    FcgiResponder& operator=(const FcgiResponder&) = delete;
    ~FcgiResponder();  // stops accepting and joins the thread

    uint16_t port() const { return port_; }

  private:
    FcgiResponder(int listen_fd, uint16_t port, Handler handler);
    void serve();

    int listen_fd_;
    uint16_t port_;
    Handler handler_;
    std::thread thread_;
};

}  // namespace nvr::e2e
