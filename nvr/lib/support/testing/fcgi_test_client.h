// A minimal FastCGI web-server side for tests: sends one request with its
// parameters over loopback and collects the STDOUT records of the answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class FcgiTestClient {
  public:
    // The socket is made at once; with connect_now false, connect() follows
    // later (a test that runs out of descriptors meanwhile still has it).
    explicit FcgiTestClient(uint16_t port, bool connect_now = true);
    // A Unix-domain socket, connected at once.
    explicit FcgiTestClient(const std::string& socket_path);
    bool connect();
    ~FcgiTestClient();
    FcgiTestClient(const FcgiTestClient&) = delete;
    FcgiTestClient& operator=(const FcgiTestClient&) = delete;

    bool connected() const { return connected_; }
    // BEGIN_REQUEST (responder), the parameters, empty PARAMS, the body as
    // STDIN records and (with end_input) the empty STDIN record that ends it.
    bool send_request(const std::vector<std::pair<std::string, std::string>>& params,
                      const std::string& body = {}, bool end_input = true);
    // Appends STDOUT bytes to `out` until the request ends (true), `needle`
    // shows up in `out`, the peer closes, or `bound` passes (false).
    bool read_stdout(std::string& out, const std::string& needle = {},
                     std::chrono::milliseconds bound = std::chrono::seconds(20));
    // Closes the connection as a web server does when its client went away.
    void close();

  private:
    bool record(uint8_t type, const std::string& body);
    bool read_exact(void* data, size_t n, std::chrono::steady_clock::time_point deadline);
    int fd_ = -1;
    uint16_t port_ = 0;
    std::string socket_path_;
    bool connected_ = false;
};
